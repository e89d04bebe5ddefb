// gestkit under inputs that once cost it gigabytes or hung it: a master
// label file of a million entries, or one entry a million times, checked
// under a limit of 256 MB on the address space, with a few lines of output;
// FIFOs and devices where files are expected, refused by every verb
// without waiting. Each run is a child process with a time limit.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "gestkit_support.h"
#include "test_support.h"

namespace {

constexpr rlim_t kAddressSpace = rlim_t{256} << 20;

bool address_limit_works() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  return true;
}

std::size_t lines_of(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class Limits : public testing_support::TrainingSetTest {
 protected:
  // Appends count copies of entry (made by make(i)) to the set's labels.mlf.
  void append_entries(int count, const std::function<std::string(int)>& make) {
    std::FILE* f = std::fopen(in_set("labels.mlf").c_str(), "a");
    ASSERT_NE(nullptr, f);
    for (int i = 0; i < count; ++i) std::fputs(make(i).c_str(), f);
    ASSERT_EQ(0, std::fclose(f));
  }

  testing_support::RunResult check(const std::vector<std::string>& args) {
    testing_support::ChildSetup setup;
    setup.addressSpace = kAddressSpace;
    std::vector<std::string> all = {"check"};
    all.insert(all.end(), args.begin(), args.end());
    testing_support::Child child(GESTKIT_PATH, all, dir(), setup);
    testing_support::RunResult r;
    r.status = child.wait(120000);
    EXPECT_FALSE(child.timed_out());
    r.out = child.out();
    r.err = child.err();
    return r;
  }
};

TEST_F(Limits, AMillionEntriesAreCheckedIn256MegabytesWithAFewLines) {
  if (!address_limit_works()) GTEST_SKIP() << "an address space limit does not work with ASan";
  append_entries(1000000, [](int i) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "\"*/ghost%07d.lab\"\n0 100 wave\n.\n", i);
    return std::string(entry);
  });
  const testing_support::RunResult r = check({"set"});
  EXPECT_EQ(0, r.status) << r.err;  // warnings only
  EXPECT_EQ("", r.err);
  EXPECT_NE(std::string::npos,
            r.out.find("gestkit: set/labels.mlf: warning: line 44: the pattern "
                       "\"*/ghost0000009.lab\" matches no parameter file of the set\n"
                       "gestkit: set/labels.mlf: warning: and 999,990 more like it\n"))
      << r.out.substr(0, 2000);
  EXPECT_LT(lines_of(r.out), 20u);
  EXPECT_NE(std::string::npos, r.out.find("; 0 errors, 1000000 warnings\n"));

  const testing_support::RunResult j = check({"--json", "set"});
  EXPECT_EQ(0, j.status) << j.err;
  const nlohmann::json doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(10u, doc["findings"].size());
  EXPECT_EQ(nlohmann::json::parse(R"([{"kind": "orphan-entry", "severity": "warning",
      "count": 999990, "file": "set/labels.mlf", "message": "and 999,990 more like it"}])"),
            doc["more"]);
}

TEST_F(Limits, OneEntryAMillionTimesIsCheckedIn256MegabytesWithAFewLines) {
  if (!address_limit_works()) GTEST_SKIP() << "an address space limit does not work with ASan";
  append_entries(1000000, [](int) { return std::string("\"*/p1.lab\"\n0 9000001 point\n.\n"); });
  const testing_support::RunResult r = check({"set"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // p1's own entry stands at line 8; the copies from line 17 on.
  EXPECT_NE(std::string::npos,
            r.out.find("gestkit: set/labels.mlf: error: line 44: the pattern \"*/p1.lab\" "
                       "stands already at line 8; HTK takes the first\n"
                       "gestkit: set/labels.mlf: error: and 999,990 more like it\n"))
      << r.out.substr(0, 2000);
  EXPECT_LT(lines_of(r.out), 20u);
  EXPECT_NE(std::string::npos, r.out.find("; 1000000 errors, 0 warnings\n"));
}

// What stands where a file is expected, and what each verb says of it.
struct NotAFile {
  const char* what;
  const char* replaced;  // the file of the set a FIFO stands in for, or ""
  std::vector<std::string> args;
  int status;
  const char* says;  // in the output or the error stream
};

TEST_F(Limits, FifosAndDevicesAreRefusedWithoutWaiting) {
  testing_support::make_fifo(path("fifo.ext"));
  testing_support::make_fifo(path("fifo.lab"));
  testing_support::make_fifo(path("fifo.mlf"));
  ASSERT_EQ(0, ::symlink("/dev/zero", path("zero.mlf").c_str()));
  ASSERT_EQ(0, ::symlink("/dev/zero", path("zero.ext").c_str()));
  const char kFifo[] = "is a FIFO, not a regular file";
  const NotAFile kCases[] = {
      {"labels.mlf in a set", "labels.mlf", {"check", "set"}, 1,
       "gestkit: set/labels.mlf: error: is a FIFO, not a regular file\n"},
      {"train.scp in a set", "train.scp", {"check", "set"}, 1,
       "gestkit: set/train.scp: error: is a FIFO, not a regular file\n"},
      {"gestures in a set", "gestures", {"check", "set"}, 1,
       "gestkit: set/gestures: error: is a FIFO, not a regular file\n"},
      {"a label file in a set", "w1.lab", {"check", "set"}, 1,
       "gestkit: set/w1.lab: error: is a FIFO, not a regular file\n"},
      {"a parameter file in a set", "w1.ext", {"check", "set"}, 1,
       "gestkit: set/w1.ext: error: is a FIFO, not a regular file\n"},
      {"a named master label file", "", {"check", "fifo.mlf", "set/w1.ext"}, 1,
       "gestkit: fifo.mlf: error: is a FIFO, not a regular file\n"},
      {"a named device", "", {"check", "zero.mlf", "set/w1.ext"}, 1,
       "gestkit: zero.mlf: error: is a device, not a regular file\n"},
      {"show of a FIFO", "", {"show", "fifo.ext"}, 2,
       "gestkit: fifo.ext: is a FIFO, not a regular file\n"},
      {"show of a device", "", {"show", "zero.ext"}, 2,
       "gestkit: zero.ext: is a device, not a regular file\n"},
      {"show of a FIFO label file", "", {"show", "fifo.lab"}, 2,
       "gestkit: fifo.lab: is a FIFO, not a regular file\n"},
      {"plot of a FIFO", "", {"plot", "fifo.ext", "-o", "x.png"}, 2,
       "gestkit: fifo.ext: is a FIFO, not a regular file\n"},
      {"report of a set with a FIFO", "labels.mlf", {"report", "set", "-o", "r.html"}, 1,
       "r.html: 5 examples of 4 gestures"},
  };
  for (const NotAFile& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string replaced = c.replaced[0] == '\0' ? "" : in_set(c.replaced);
    if (!replaced.empty()) {
      ASSERT_EQ(0, std::rename(replaced.c_str(), path("aside").c_str()));
      testing_support::make_fifo(replaced);
    }
    testing_support::Child child(GESTKIT_PATH, c.args, dir());
    const int status = child.wait(20000);
    ASSERT_FALSE(child.timed_out()) << "it waited";
    EXPECT_EQ(c.status, status) << child.out() << child.err();
    const std::string said = child.out() + child.err();
    EXPECT_NE(std::string::npos, said.find(c.says)) << said;
    if (!replaced.empty()) {
      ASSERT_EQ(0, std::rename(path("aside").c_str(), replaced.c_str()));
    }
  }
  EXPECT_FALSE(testing_support::file_exists(path("x.png")));
  EXPECT_NE(std::string::npos, read("r.html").find(std::string("<td>") + kFifo + "</td>"));
}

}  // namespace
