// run_gestconv in process, as the benchmark and the corpus builder call it:
// every path out of a run closes what the run opened, and the two outputs
// are named in order, as one.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "converter/gestconv.h"
#include "test_support.h"
#include "whole_file_faults.h"

namespace {

int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

class GestconvRun : public testing_support::InTempDirTest {};

TEST_F(GestconvRun, ClosesEveryFileOnEveryPath) {
  const std::string row = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n";
  struct Case { const char* name; const char* data; const char* time; int status; };
  const Case kCases[] = {
      {"converted", "row", "1000", gestconv::kExitConverted},
      {"no data file", nullptr, "1000", gestconv::kExitFailed},
      {"no time file", "row", nullptr, gestconv::kExitFailed},
      {"bad time file", "row", "x", gestconv::kExitFailed},
      {"bad data", "1 2 x", "1000", gestconv::kExitFailed},
      {"no frames", "", "1000", gestconv::kExitFailed},
  };
  std::FILE* out = std::tmpfile();
  const int before = open_descriptors();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::remove("ex");
    std::remove("time_ex");
    if (c.data) write("ex", std::string(c.data) == "row" ? row : c.data);
    if (c.time) write("time_ex", c.time);
    const char* argv[] = {"gestconv", "g", "ex", nullptr};
    EXPECT_EQ(c.status, gestconv::run_gestconv(3, argv, out));
    EXPECT_EQ(before, open_descriptors());
  }
  // A label file that cannot be made (its folder is missing).
  const char* argv[] = {"gestconv", "g", "a/b/c", nullptr};
  ::mkdir("a", 0777);
  ::mkdir("a/b", 0777);
  write("a/b/c", row);
  EXPECT_EQ(gestconv::kExitFailed, gestconv::run_gestconv(3, argv, out));
  EXPECT_EQ(before, open_descriptors());
  std::fclose(out);
}

// Beside the file and the reason, each failure says what kind it is, so
// that a caller (gestkit build) tells a fault of one example from one of
// its folder without reading the text.
TEST_F(GestconvRun, EachFailureSaysItsKind) {
  const std::string row = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n";
  using C = htk::ErrorCode;
  using S = gestconv::Stage;
  struct Case {
    const char* name;
    const char* data;  // nullptr: none; "fifo": a FIFO
    const char* time;
    const char* label;  // nullptr: none; "folder", "fifo": a folder or a FIFO in its place
    S stage;
    C code;
    int errnum;
  };
  const Case kCases[] = {
      {"no data file", nullptr, "1000", nullptr, S::kOpenData, C::kSystem, ENOENT},
      {"a FIFO as data", "fifo", "1000", nullptr, S::kOpenData, C::kNotRegular, EINVAL},
      {"a folder in the label's place", "row", "1000", "folder", S::kOpenLabel, C::kNotRegular,
       EISDIR},
      // Refused only when the pair is named, by the whole-file layer.
      {"a FIFO in the label's place", "row", "1000", "fifo", S::kWrite, C::kNotRegular, EINVAL},
      {"no time file", "row", nullptr, nullptr, S::kOpenTime, C::kSystem, ENOENT},
      {"a time file of no integer", "row", "x", nullptr, S::kReadTime, C::kMalformed, 0},
      {"a duration out of range", "row", "2147483648", nullptr, S::kReadTime, C::kLimit, 0},
      {"a word in the data", "1 2 x", "1000", nullptr, S::kReadRows, C::kMalformed, 0},
      {"a value out of range", "1 2 2147483648", "1000", nullptr, S::kReadRows, C::kLimit, 0},
      {"converted", "row", "1000", nullptr, S::kDone, C::kNone, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"ex", "time_ex", "ex.lab", "ex.ext"}) {
      std::remove(name);
      ::rmdir(name);
    }
    const std::string data = c.data == nullptr ? "" : c.data;
    if (data == "fifo") {
      ASSERT_EQ(0, ::mkfifo("ex", 0666));
    } else if (c.data != nullptr) {
      write("ex", data == "row" ? row : data);
    }
    if (c.time) write("time_ex", c.time);
    if (c.label && std::string(c.label) == "folder") {
      ASSERT_EQ(0, ::mkdir("ex.lab", 0777));
    } else if (c.label) {
      ASSERT_EQ(0, ::mkfifo("ex.lab", 0666));
    }
    gestconv::ConversionResult result;
    EXPECT_EQ(c.stage == S::kDone,
              gestconv::convert_example("g", {"ex", "time_ex", "ex.lab", "ex.ext"}, &result));
    EXPECT_EQ(c.stage, result.stage) << result.error.what;
    EXPECT_EQ(c.code, result.code) << result.error.what;
    EXPECT_EQ(c.errnum, result.errnum) << result.error.what;
  }
  // An output that is one of the inputs, through a link.
  ASSERT_EQ(0, ::symlink("ex", "same.ext"));
  gestconv::ConversionResult result;
  EXPECT_FALSE(gestconv::convert_example("g", {"ex", "time_ex", "ex.lab", "same.ext"}, &result));
  EXPECT_EQ(S::kSameFile, result.stage);
  EXPECT_EQ(C::kInvalid, result.code);
}

// What a run prints last: its line "gestconv: FILE: REASON" on failure.
std::string last_line(std::FILE* out) {
  std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// The parameter file is named before the label file; a label file that
// cannot be named leaves the earlier pair, or no output at all, whether
// the outputs waited with no name or under temporary names.
TEST_F(GestconvRun, NamesTheParameterFileFirstAndBothOrNeither) {
  const std::string row = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n";
  write("ex", row);
  write("time_ex", "1000\n");
  for (bool noTmpfile : {false, true}) {
    for (bool earlier : {false, true}) {
      for (const char* failName : {"", "ex.lab"}) {
        SCOPED_TRACE(std::string(noTmpfile ? "named temporaries" : "files with no name") +
                     (earlier ? ", over an earlier pair" : ", new") + ", failing " + failName);
        std::remove("ex.ext");
        std::remove("ex.lab");
        if (earlier) {
          write("ex.ext", "earlier parameters");
          write("ex.lab", "earlier label");
        }
        std::FILE* out = std::tmpfile();
        const char* argv[] = {"gestconv", "g", "ex", nullptr};
        int status;
        std::vector<std::string> named;
        {
          testing_support::NamingCalls calls(failName, noTmpfile);
          status = gestconv::run_gestconv(3, argv, out);
          named = calls.named();
        }
        std::vector<std::string> names = {"ex", "time_ex"};
        if (*failName == '\0') {
          EXPECT_EQ(gestconv::kExitConverted, status);
          EXPECT_EQ((std::vector<std::string>{"ex.ext", "ex.lab"}), named);
          EXPECT_EQ(12u + 64, read("ex.ext").size());
          EXPECT_EQ("0 1000 g\n", read("ex.lab"));
        } else {
          EXPECT_EQ(gestconv::kExitFailed, status);
          EXPECT_EQ("gestconv: ex.lab: Input/output error", last_line(out));
          EXPECT_EQ(earlier ? "earlier parameters" : "", read("ex.ext"));
          EXPECT_EQ(earlier ? "earlier label" : "", read("ex.lab"));
        }
        if (*failName == '\0' || earlier) names.insert(names.begin() + 1, {"ex.ext", "ex.lab"});
        EXPECT_EQ(names, testing_support::folder_names(dir()));
        std::fclose(out);
      }
    }
  }
}

}  // namespace
