// The steps of gestkit build taken one at a time, without the program:
// what a journal adds to the state, the lists written under their mark,
// and the order in which a build's bytes and names reach the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gestkit/build/build.h"
#include "gestkit/build/build_lists.h"
#include "gestkit/build/build_prior.h"
#include "gestkit/state/build_state.h"
#include "gestkit_build_support.h"
#include "htk/whole_file.h"
#include "htk/whole_file_calls.h"
#include "test_support.h"
#include "whole_file_faults.h"

namespace {

using testing_support::rows;

gestkit::ExampleRecord rec(const char* recording, const char* outName, int32_t duration) {
  gestkit::ExampleRecord r;
  r.recording = recording;
  r.gesture = "g";
  r.outName = outName;
  r.verdict = gestkit::Verdict::kConverted;
  r.duration = duration;
  return r;
}

// "recording=duration" of each record, in order.
std::string durations(const std::vector<gestkit::ExampleRecord>& records) {
  std::string s;
  for (const gestkit::ExampleRecord& r : records) {
    s += r.recording + "=" + std::to_string(r.duration) + " ";
  }
  return s;
}

// A journal's records go over the state's; of two for one recording (two
// builds killed in a row), the last written wins.
TEST(JournalMerge, TheLastRecordOfARecordingWins) {
  struct Case {
    const char* name;
    std::vector<gestkit::ExampleRecord> state, journal;
    const char* merged;
  };
  const Case kCases[] = {
      {"nothing journaled", {rec("a/1", "1", 1), rec("a/2", "2", 2)}, {}, "a/1=1 a/2=2 "},
      {"a new recording between two", {rec("a/1", "1", 1), rec("a/3", "3", 3)},
       {rec("a/2", "2", 20)}, "a/1=1 a/2=20 a/3=3 "},
      {"two kills in a row", {rec("a/1", "1", 1), rec("a/2", "2", 2)},
       {rec("a/2", "2", 21), rec("a/1", "1", 11), rec("a/2", "2", 22)}, "a/1=11 a/2=22 "},
      {"three records of one, none in the state", {},
       {rec("b/9", "9", 1), rec("b/9", "9", 2), rec("b/9", "9", 3)}, "b/9=3 "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<gestkit::ExampleRecord> examples = c.state;
    gestkit::merge_journal(c.journal, &examples);
    EXPECT_EQ(c.merged, durations(examples));
  }
}

class BuildSteps : public testing_support::GestkitBuildTest {
 protected:
  void SetUp() override {
    GestkitBuildTest::SetUp();
    ASSERT_EQ(0, ::mkdir(path("out").c_str(), 0777));
    ASSERT_EQ(0, ::mkdir(path("out/.gestkit").c_str(), 0777));
  }
  std::string journal_of(const std::string& boot,
                         const std::vector<gestkit::ExampleRecord>& records) {
    std::string text = gestkit::journal_header(boot);
    for (const gestkit::ExampleRecord& r : records) text += gestkit::example_line(r);
    return text;
  }
};

// The journal of a build killed in this boot is taken up; one of another
// boot (a power cut since: its lines may name bytes that never reached the
// disk) is not.
TEST_F(BuildSteps, OnlyAJournalOfThisBootIsTakenUp) {
  gestkit::BuildState state;
  state.names = "example";
  state.examples = {rec("a/1", "1", 1), rec("a/2", "2", 2)};
  htk::Error err;
  ASSERT_TRUE(gestkit::write_build_state(path("out"), state, &err)) << err.message;
  const std::vector<gestkit::ExampleRecord> journaled = {rec("a/2", "2", 21), rec("a/2", "2", 22)};
  for (const std::string& boot : {std::string("this"), std::string("another")}) {
    SCOPED_TRACE(boot);
    write("out/.gestkit/journal", journal_of(boot, journaled));
    gestkit::Prior prior;
    ASSERT_TRUE(gestkit::read_prior(path("out"), "this", &prior, &err)) << err.message;
    EXPECT_TRUE(prior.found);
    EXPECT_EQ(boot == "this", prior.journalKept);
    EXPECT_EQ(boot != "this", prior.onDisk);
    EXPECT_EQ(boot == "this" ? "a/1=1 a/2=22 " : "a/1=1 a/2=2 ", durations(prior.state.examples));
  }
}

// A rename of the lists that fails half way leaves the mark saying
// "writing", and gestkit check then says the build was interrupted, not
// that the lists disagree.
TEST_F(BuildSteps, AListsRenameFailingHalfWayIsSeenAsAnInterruptedBuild) {
  small_tree();
  ASSERT_EQ(0, build({"rec", "out"}).status);
  const std::string labfiles = read("out/labfiles");
  // A fourth example, as a build would list it; labels.mlf goes first,
  // labfiles fails.
  record("walk", "ex04", rows(2, 4), "800");
  write("out/ex04.lab", "0 800 walk\n");
  write("out/ex04.ext", read("out/ex01.ext"));
  const std::vector<gestkit::ListedExample> listed = {
      {"ex03", "run", 600}, {"ex01", "walk", 1000}, {"ex02", "walk", 1200}, {"ex04", "walk", 800}};
  gestkit::ListsMarker marker(path("out"), 2, false);
  bool written = false;
  htk::Error err;
  {
    testing_support::NamingCalls calls("labfiles");
    EXPECT_FALSE(gestkit::write_lists(path("out"), gestkit::make_lists(listed), &marker,
                                      &written, &err));
    EXPECT_EQ((std::vector<std::string>{"lists", "labels.mlf"}), calls.named());
  }
  EXPECT_NE(std::string::npos, err.message.find("labfiles: ")) << err.message;
  EXPECT_EQ(labfiles, read("out/labfiles"));
  EXPECT_EQ("writing 2\n", read("out/.gestkit/lists"));
  const testing_support::RunResult c =
      testing_support::run(GESTKIT_PATH, {"check", "out"}, dir());
  EXPECT_EQ(1, c.status);
  EXPECT_NE(std::string::npos, c.out.find("error: an interrupted build: run gestkit build again"))
      << c.out;
  EXPECT_EQ(std::string::npos, c.out.find("no entry")) << c.out;
}

// The lists mark says "writing" once, however many ask, and "complete"
// only where it said "writing".
TEST_F(BuildSteps, TheListsMarkerWritesEachWordOnce) {
  htk::Error err;
  {
    gestkit::ListsMarker idle(path("out"), 5, false);
    ASSERT_TRUE(idle.complete(5, &err)) << err.message;
    EXPECT_FALSE(exists("out/.gestkit/lists")) << "a build that changed nothing writes no mark";
  }
  gestkit::ListsMarker marker(path("out"), 5, false);
  testing_support::NamingCalls calls;
  ASSERT_TRUE(marker.begin(&err) && marker.begin(&err) && marker.begin(&err)) << err.message;
  EXPECT_EQ("writing 5\n", read("out/.gestkit/lists"));
  ASSERT_TRUE(marker.complete(4, &err)) << err.message;
  EXPECT_EQ("complete 4\n", read("out/.gestkit/lists"));
  EXPECT_EQ((std::vector<std::string>{"lists", "lists"}), calls.named());
  gestkit::ListsMarker afterAKill(path("out"), 6, true);
  ASSERT_TRUE(afterAKill.complete(6, &err)) << err.message;
  EXPECT_EQ("complete 6\n", read("out/.gestkit/lists"));
}

// The calls of a whole build in order, each with the path it names (for a
// descriptor, the file it is open on): bytes are flushed before the names
// that stand for them, so that a power cut never leaves a list or the
// state naming what is not on the disk.
class CallLog {
 public:
  CallLog() {
    saved_ = gSaved = htk::detail::gWholeFileCalls;
    gLog.clear();
    htk::detail::WholeFileCalls& c = htk::detail::gWholeFileCalls;
    c.link = [](int fromDir, const char* from, int toDir, const char* to, int flags) {
      const int r = gSaved.link(fromDir, from, toDir, to, flags);
      if (r == 0 && !htk::is_temp_name(base(to))) note("name " + base(to));
      return r;
    };
    c.rename = [](const char* from, const char* to) {
      const int r = gSaved.rename(from, to);
      if (r == 0 && !htk::is_temp_name(base(to))) note("name " + base(to));
      return r;
    };
    c.fdatasync = [](int fd) {
      // A file with no name yet shows as "#INODE (deleted)" in its folder.
      const std::string name = base(path_of(fd));
      note(name[0] == '#' ? "flush a new file in " + folder_of(fd) : "flush " + name);
      return gSaved.fdatasync(fd);
    };
    c.fsync = [](int fd) {
      note("flush folder " + base(path_of(fd)));
      return gSaved.fsync(fd);
    };
    c.syncfs = [](int fd) {
      note("flush all of " + base(path_of(fd)));
      return gSaved.syncfs(fd);
    };
  }
  ~CallLog() { htk::detail::gWholeFileCalls = saved_; }
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  const std::vector<std::string>& log() const { return gLog; }
  // Notes a call; the outputs are flushed by the build's worker threads.
  static void note(const std::string& entry) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLog.push_back(entry);
  }
  // The index of the first entry equal to what, or for which is holds, or
  // of the last; -1 if none.
  long first(const std::string& what) const {
    return first([&what](const std::string& e) { return e == what; });
  }
  long first(const std::function<bool(const std::string&)>& is) const {
    const auto it = std::find_if(gLog.begin(), gLog.end(), is);
    return it == gLog.end() ? -1 : it - gLog.begin();
  }
  long last(const std::function<bool(const std::string&)>& is) const {
    for (long i = static_cast<long>(gLog.size()) - 1; i >= 0; --i) {
      if (is(gLog[static_cast<std::size_t>(i)])) return i;
    }
    return -1;
  }

 private:
  static std::string base(const std::string& p) { return p.substr(p.rfind('/') + 1); }
  static std::string path_of(int fd) {
    char target[4096];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
  }
  static std::string folder_of(int fd) {
    const std::string p = path_of(fd);
    const std::string folder = p.substr(0, p.rfind('/'));
    return base(folder);
  }

  htk::detail::WholeFileCalls saved_;
  static inline htk::detail::WholeFileCalls gSaved;
  static inline std::vector<std::string> gLog;
  static inline std::mutex gMutex;
};

bool is_output_name(const std::string& entry) {
  return entry.rfind("name ", 0) == 0 &&
         (entry.find(".ext") == entry.size() - 4 || entry.find(".lab") == entry.size() - 4);
}

TEST_F(BuildSteps, BytesReachTheDiskBeforeTheNamesThatStandForThem) {
  small_tree();
  gestkit::BuildOptions o;
  o.recordings = path("rec");
  o.out = path("out");
  o.quiet = true;
  CallLog calls;
  std::FILE* sink = std::tmpfile();
  ASSERT_EQ(0, gestkit::run_build(o, sink, sink));
  std::fclose(sink);
  std::string all;
  for (const std::string& e : calls.log()) all += e + "\n";
  SCOPED_TRACE(all);
  const long writing = calls.first("name lists");
  const long lists = calls.first("name labels.mlf");
  const long state = calls.first("name state");
  const long complete = calls.last([](const std::string& e) { return e == "name lists"; });
  ASSERT_NE(-1, writing);
  ASSERT_NE(-1, lists);
  // The mark says "writing" (flushed) before the first output is named ...
  EXPECT_EQ("flush a new file in .gestkit", calls.log()[static_cast<std::size_t>(writing) - 1]);
  EXPECT_EQ("flush folder .gestkit", calls.log()[static_cast<std::size_t>(writing) + 1]);
  EXPECT_LT(writing, calls.first(is_output_name));
  // ... every output, its name with it, reaches the disk (one flush of the
  // file system) before a list names it; each list before its name ...
  const long flushAll = calls.first("flush all of out");
  EXPECT_LT(calls.last(is_output_name), flushAll);
  EXPECT_LT(flushAll, lists);
  for (long i = flushAll + 1; i < flushAll + 5; ++i) {
    EXPECT_EQ("flush a new file in out", calls.log()[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(flushAll + 5, lists);
  // ... the lists' names before the state, which is flushed before its name,
  EXPECT_LT(calls.last([](const std::string& e) { return e == "flush folder out"; }), state);
  EXPECT_EQ("flush a new file in .gestkit", calls.log()[static_cast<std::size_t>(state) - 1]);
  // ... and the mark says "complete" last.
  EXPECT_LT(state, complete);
  EXPECT_EQ(static_cast<long>(calls.log().size()) - 2, complete);
  EXPECT_EQ("flush folder .gestkit", calls.log().back());
}

// Outputs whose bytes cannot be flushed to the disk may be lost to a power
// cut: the build names them nowhere (status 2, the lists and the state
// as they were, the mark saying the set is being rewritten), and the next
// build converts it again.
TEST_F(BuildSteps, AnOutputThatCannotBeFlushedIsNamedNowhere) {
  small_tree();
  gestkit::BuildOptions o;
  o.recordings = path("rec");
  o.out = path("out");
  o.quiet = true;
  const htk::detail::WholeFileCalls saved = htk::detail::gWholeFileCalls;
  htk::detail::gWholeFileCalls.syncfs = [](int) {
    errno = EIO;  // as writeback that failed reports it
    return -1;
  };
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = gestkit::run_build(o, out, err);
  htk::detail::gWholeFileCalls = saved;
  std::rewind(err);
  char line[4096] = "";
  const bool said = std::fgets(line, sizeof line, err) != nullptr;
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(2, status);
  ASSERT_TRUE(said);
  EXPECT_EQ("gestkit: " + path("out") +
                ": cannot write: Input/output error; the lists and the state stay as they were\n",
            std::string(line));
  EXPECT_FALSE(exists("out/labfiles"));
  EXPECT_FALSE(exists("out/.gestkit/state"));
  EXPECT_EQ("writing 1\n", read("out/.gestkit/lists"));
  const testing_support::RunResult again = build({"rec", "out"});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ(testing_support::summary(3, 0, 0, 0), again.out);
}

// Points the whole-file calls at a fault for the life of the object: the
// temporary (step "create", on a file system without files that wait with
// no name) or the final name (step "name") of the output failName fails
// with errnum; or (step "out") every new file in the folder failName but
// the first, which the build makes to see that OUT takes files before it
// begins. Every other file is made and named as usual.
class OutputFault {
 public:
  OutputFault(const std::string& step, std::string failName, int errnum) {
    saved_ = gSaved = htk::detail::gWholeFileCalls;
    gFailName = std::move(failName);
    gErrno = errnum;
    gMade = 0;
    htk::detail::WholeFileCalls& c = htk::detail::gWholeFileCalls;
    if (step == "out") {
      c.open = [](const char* path, int flags, mode_t mode) {
        const bool made = (flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT) != 0;
        const std::string p = path;
        const bool inFolder = p.compare(0, gFailName.size() + 1, gFailName + "/") == 0 &&
                              p.find('/', gFailName.size() + 1) == std::string::npos;
        if (made && inFolder && gMade++ > 0) return refuse(gErrno);
        return gSaved.open(path, flags, mode);
      };
    } else if (step == "create") {
      c.open = [](const char* path, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) return refuse(EOPNOTSUPP);
        if (base(path).rfind(gFailName + htk::kTempInfix, 0) == 0) return refuse(gErrno);
        return gSaved.open(path, flags, mode);
      };
    } else {
      c.link = [](int fromDir, const char* from, int toDir, const char* to, int flags) {
        if (base(to) == gFailName) return refuse(gErrno);
        return gSaved.link(fromDir, from, toDir, to, flags);
      };
      c.rename = [](const char* from, const char* to) {
        return base(to) == gFailName ? refuse(gErrno) : gSaved.rename(from, to);
      };
    }
  }
  ~OutputFault() { htk::detail::gWholeFileCalls = saved_; }
  OutputFault(const OutputFault&) = delete;
  OutputFault& operator=(const OutputFault&) = delete;

 private:
  static std::string base(const std::string& p) { return p.substr(p.rfind('/') + 1); }
  static int refuse(int errnum) {
    errno = errnum;
    return -1;
  }

  htk::detail::WholeFileCalls saved_;
  static inline htk::detail::WholeFileCalls gSaved;
  static inline std::string gFailName;
  static inline int gErrno = 0;
  static inline int gMade = 0;
};

std::string text_of(std::FILE* f) {
  std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  text.resize(std::fread(text.data(), 1, text.size(), f));
  return text;
}

// The converter's errno tells a fault of one output from one of OUT as a
// whole. A permission refused on one output's file (its create or its
// rename, while OUT takes the other files) fails that example alone: one
// line, the build goes on, status 1. No space, no inodes, a quota, a
// read-only file system or an OUT that no longer takes a new file stop the
// build with status 2 and the example's earlier outputs kept. Nothing
// stands in the way under the names, so only the errno (and whether OUT
// takes other files) can tell them apart.
TEST_F(BuildSteps, AnOutputsOwnFaultFailsItsExampleAndOutsStopsTheBuild) {
  struct Case {
    const char* step;
    int errnum;
    int status;
    const char* reason;
  };
  const Case kCases[] = {
      {"name", EACCES, 1, "Permission denied"},
      {"name", EPERM, 1, "Operation not permitted"},
      {"create", EACCES, 1, "Permission denied"},
      {"name", ENOSPC, 2, "No space left on device"},
      {"create", ENOSPC, 2, "No space left on device"},
      {"create", EDQUOT, 2, "Disk quota exceeded"},
      {"name", EROFS, 2, "Read-only file system"},
      {"out", EACCES, 2, "Permission denied"},
  };
  small_tree();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.reason);
    std::filesystem::remove_all(path("out"));
    gestkit::BuildOptions o;
    o.recordings = path("rec");
    o.out = path("out");
    o.quiet = true;
    o.jobs = 1;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int status;
    {
      const std::string step = c.step;
      OutputFault fault(step, step == "out" ? path("out") : "ex02.ext", c.errnum);
      status = gestkit::run_build(o, out, err);
    }
    const std::string said = text_of(err), summary = text_of(out);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(c.status, status) << said;
    EXPECT_TRUE(temporaries("out").empty());
    if (std::string(c.step) == "out") {
      // The first example's label file, the first output made, fails.
      EXPECT_EQ(0u, said.find("gestkit: " + path("rec/run/ex03") + ": " + path("out/ex03.lab") +
                              ": " + c.reason + "; its earlier outputs stay\n"))
          << said;
      EXPECT_FALSE(exists("out/labfiles"));
      continue;
    }
    const std::string line =
        "gestkit: " + path("rec/walk/ex02") + ": " + path("out/ex02.ext") + ": " + c.reason;
    const std::vector<std::string> labs = listed("out/labfiles");
    EXPECT_EQ(labs.end(), std::find(labs.begin(), labs.end(), "ex02.lab"));
    EXPECT_FALSE(exists("out/ex02.ext"));
    if (c.status == 1) {
      EXPECT_EQ(line + "\n", said);
      EXPECT_EQ(testing_support::summary(2, 0, 1, 0, path("out")), summary);
      EXPECT_EQ((std::vector<std::string>{"ex03.lab", "ex01.lab"}), labs);
    } else {
      EXPECT_EQ(0u, said.find(line + "; its earlier outputs stay\n")) << said;
    }
  }
}

}  // namespace
