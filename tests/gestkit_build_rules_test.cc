// gestkit build over time: what it remembers (moved, renamed and removed
// recordings, another --names mode), what it refuses or warns of (names
// that change a pattern, suspect data, frame rates, copies, files that are
// no recording), and how it speaks (in order, escaped, its status when the
// output fails).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "gestkit_build_support.h"
#include "test_support.h"

using testing_support::rows;
using testing_support::RunResult;
using testing_support::summary;

namespace {

class BuildRules : public testing_support::GestkitBuildTest {
 protected:
  void move(const std::string& from, const std::string& to) {
    std::filesystem::rename(path(from), path(to));
  }
  struct stat stat_of(const std::string& name) {
    struct stat st {};
    ::stat(path(name).c_str(), &st);
    return st;
  }
};

bool same_file_unchanged(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

TEST_F(BuildRules, AMovedRecordingOrARenamedGestureFolderGetsItsNewLabel) {
  small_tree();
  ASSERT_EQ(0, build({"rec", "out"}).status);
  // mv keeps the mtime: only the state can tell the recording moved.
  move("rec/walk/ex02", "rec/run/ex02");
  move("rec/walk/time_ex02", "rec/run/time_ex02");
  RunResult r = build({"rec", "out"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(summary(1, 2, 0, 0), r.out);
  EXPECT_EQ("0 1200 run\n", read("out/ex02.lab"));
  EXPECT_EQ("ex02.lab\nex03.lab\nex01.lab\n", read("out/labfiles"));

  move("rec/run", "rec/jog");
  r = build({"rec", "out"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(summary(2, 1, 0, 0), r.out);
  EXPECT_EQ("0 1200 jog\n", read("out/ex02.lab"));
  EXPECT_EQ("0 600 jog\n", read("out/ex03.lab"));
  EXPECT_EQ("jog\nwalk\n", read("out/gestures"));
  EXPECT_NE(std::string::npos, read("out/labels.mlf").find("\"*/ex03.lab\"\n0 600 jog\n .\n"));
}

TEST_F(BuildRules, OutputsOfGoneRecordingsGoAndOnlyThose) {
  small_tree();
  record("walk", "ex04", rows(2, 4), "500");
  ASSERT_EQ(0, build({"rec", "out"}).status);
  // A file of the user's, and an output the user replaced: build did not
  // write them as they stand, so they stay.
  write("out/notes.ext", "mine");
  write("out/ex04.lab", "0 500 mine\n");
  for (const char* gone : {"rec/walk/ex02", "rec/walk/time_ex02", "rec/walk/ex04",
                           "rec/walk/time_ex04"}) {
    std::remove(path(gone).c_str());
  }
  RunResult r = build({"rec", "out"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(summary(0, 2, 0, 0), r.out);
  EXPECT_FALSE(exists("out/ex02.ext"));
  EXPECT_FALSE(exists("out/ex02.lab"));
  EXPECT_FALSE(exists("out/ex04.ext"));  // as build left it
  EXPECT_EQ("0 500 mine\n", read("out/ex04.lab"));
  EXPECT_EQ("mine", read("out/notes.ext"));
  EXPECT_EQ("ex03.lab\nex01.lab\n", read("out/labfiles"));

  // The other names mode: the outputs of the first go, the new ones stand.
  r = build({"--names", "gesture-example", "rec", "out"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(summary(2, 0, 0, 0), r.out);
  EXPECT_FALSE(exists("out/ex01.ext"));
  EXPECT_FALSE(exists("out/ex03.lab"));
  EXPECT_TRUE(exists("out/walk_ex01.ext"));
  EXPECT_EQ("run_ex03.lab\nwalk_ex01.lab\n", read("out/labfiles"));
}

TEST_F(BuildRules, AChangedTimeFileOrAnEqualMtimeConvertsAgain) {
  small_tree();
  ASSERT_EQ(0, build({"rec", "out"}).status);
  write("rec/walk/time_ex01", "1300\n");
  RunResult r = build({"rec", "out"});
  EXPECT_EQ(summary(1, 2, 0, 0), r.out);
  EXPECT_EQ("0 1300 walk\n", read("out/ex01.lab"));

  // The data file given the very mtime of its outputs: touched, so changed.
  const struct stat out = stat_of("out/ex02.ext");
  const struct timespec times[2] = {out.st_mtim, out.st_mtim};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path("rec/walk/ex02").c_str(), times, 0));
  r = build({"rec", "out"});
  EXPECT_EQ(summary(1, 2, 0, 0), r.out);
}

TEST_F(BuildRules, ANoOpBuildRewritesNothingAndAChangeRewritesTheListsAsCollateWould) {
  small_tree();
  ASSERT_EQ(0, build({"rec", "out"}).status);
  const char* kept[] = {"out/labels.mlf", "out/labfiles", "out/train.scp", "out/gestures",
                        "out/.gestkit/state", "out/.gestkit/lists", "out/ex01.ext"};
  std::vector<struct stat> before;
  for (const char* name : kept) before.push_back(stat_of(name));
  RunResult r = build({"rec", "out"});
  EXPECT_EQ(summary(0, 3, 0, 0), r.out);
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(kept[i]);
    EXPECT_TRUE(same_file_unchanged(before[i], stat_of(kept[i])));
  }
  EXPECT_FALSE(exists("out/.gestkit/journal"));
  EXPECT_EQ("complete 1\n", read("out/.gestkit/lists"));

  record("walk", "ex05", rows(3, 5), "900");
  r = build({"rec", "out"});
  EXPECT_EQ(summary(1, 3, 0, 0), r.out);
  EXPECT_EQ("complete 2\n", read("out/.gestkit/lists"));
  // labels.mlf is what collate writes from labfiles.
  const std::string built = read("out/labels.mlf");
  ASSERT_EQ(0, testing_support::run(COLLATE_PATH, {}, path("out")).status);
  EXPECT_EQ(built, read("out/labels.mlf"));
}

TEST_F(BuildRules, NamesThatWouldChangeAPatternAreRefused) {
  record("walk", "ex01", rows(2, 1), "100");
  record("walk", "ex*1", rows(2, 2), "100");
  record("walk", "ex?2", rows(2, 3), "100");
  record("walk", "back\\slash", rows(2, 4), "100");
  record("ru*n", "ex05", rows(2, 5), "100");
  RunResult r = build({"rec", "out"});
  EXPECT_EQ(1, r.status);
  for (const char* name : {"rec/walk/ex*1", "rec/walk/ex?2", "rec/walk/back\\slash"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::string::npos, r.err.find(std::string("gestkit: ") + name +
                                            ": the name")) << r.err;
  }
  EXPECT_NE(std::string::npos,
            r.err.find("gestkit: rec/ru*n/ex05: the gesture name \"ru*n\" cannot be a label: a "
                       "double quote, \"*\", \"?\" or \"\\\" would change what its pattern in "
                       "labels.mlf matches\n"))
      << r.err;
  EXPECT_EQ("ex01.lab\n", read("out/labfiles"));
  EXPECT_EQ(summary(1, 0, 4, 0), r.out);
}

TEST_F(BuildRules, TheTrainingSetAndTheRecordingsStayApart) {
  small_tree();
  // OUT inside RECORDINGS: skipped by the scan, said once.
  RunResult r = build({"rec", "rec/set"});
  ASSERT_EQ(0, r.status) << r.err;
  r = build({"rec", "rec/set"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("gestkit: rec/set: warning: the training set being built, not a gesture folder; "
            "skipped\n",
            r.err);
  EXPECT_EQ(summary(0, 3, 0, 1, "rec/set"), r.out);
  EXPECT_EQ("run\nwalk\n", read("rec/set/gestures"));

  struct Case {
    const char* recordings;
    const char* out;
    const char* error;
  };
  ASSERT_EQ(0, ::mkdir(path("outer").c_str(), 0777));
  ASSERT_EQ(0, ::symlink("rec", path("link").c_str()));
  ASSERT_EQ(0, ::symlink("rec/walk", path("walklink").c_str()));
  ASSERT_EQ(0, ::symlink("nowhere/set", path("dangling").c_str()));
  const Case kCases[] = {
      {"rec", "rec", "gestkit: rec: the training set cannot be the recordings folder itself"},
      {"rec", "link", "gestkit: link: the training set cannot be the recordings folder itself"},
      {"rec/walk", "rec", "gestkit: rec: the training set folder holds the recordings rec/walk"},
      {"rec", "rec/walk",
       "gestkit: rec/walk: the training set cannot be a gesture folder of the recordings rec: "
       "name an OUT outside them\n"},
      {"rec", "walklink",
       "gestkit: walklink: the training set cannot be a gesture folder of the recordings rec"},
      {"rec", "dangling",
       "gestkit: dangling: a link to nowhere/set, which does not exist: make the folder it "
       "names, or name another OUT\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    const std::vector<std::string> before = testing_support::folder_names(path("rec/walk"));
    r = build({c.recordings, c.out});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(0u, r.err.find(c.error)) << r.err;
    EXPECT_EQ(before, testing_support::folder_names(path("rec/walk")));
  }
}

// A name as long as its time file allows (250 bytes, and "time_") builds
// on every run, also when its outputs are replaced.
TEST_F(BuildRules, TheLongestNameBuildsOnEveryRun) {
  const std::string name(250, 'x');
  record("g", name, rows(3, 1), "300");
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    if (run == 2) write("rec/g/" + name, rows(4, 2));
    RunResult r = build({"--force", "rec", "out"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(summary(1, 0, 0, 0), r.out);
    EXPECT_EQ(12u + (run == 2 ? 4 : 3) * 64, read("out/" + name + ".ext").size());
    EXPECT_TRUE(temporaries("out").empty());
  }
}

// An output that cannot stand for a reason of its own -- a FIFO or a
// folder under its name, a name longer than the file system takes -- fails
// its example with one line, and the build goes on with the others: every
// example counted, status 1, and the same on the next build. What stands in
// the way stays.
TEST_F(BuildRules, AnOutputThatCannotStandFailsItsExampleAlone) {
  for (int i = 0; i < 8; ++i) record("g", "ex" + std::to_string(i), rows(3, i), "300");
  const std::string longName(250, 'x');  // g_ and .ext make it 256 bytes
  record("g", longName, rows(3, 9), "300");
  ASSERT_EQ(0, ::mkdir(path("out").c_str(), 0777));
  ASSERT_EQ(0, ::mkfifo(path("out/g_ex3.ext").c_str(), 0666));
  ASSERT_EQ(0, ::mkdir(path("out/g_ex5.lab").c_str(), 0777));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const RunResult r = build({"--names", "gesture-example", "rec", "out"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(run == 0 ? summary(6, 0, 3, 0) : summary(0, 6, 3, 0), r.out);
    EXPECT_EQ("gestkit: rec/g/ex3: out/g_ex3.ext: is a FIFO, not a regular file, which its "
              "output cannot replace\n"
              "gestkit: rec/g/ex5: out/g_ex5.lab: is a folder, which its output cannot replace\n"
              "gestkit: rec/g/" + longName + ": the output name g_" + longName +
                  ".ext is longer than the 255 bytes a file name may have in out\n",
              r.err);
    EXPECT_EQ(6u, listed("out/labfiles").size());
    EXPECT_TRUE(testing_support::is_folder(path("out/g_ex5.lab")));
    struct stat st;
    EXPECT_TRUE(::lstat(path("out/g_ex3.ext").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_FALSE(exists("out/g_ex3.lab"));
    EXPECT_EQ("complete 1\n", read("out/.gestkit/lists"));
  }
}

// A list edited by hand is put back by the next build, which otherwise
// changes nothing.
TEST_F(BuildRules, AListEditedByHandIsRewrittenByTheNextBuild) {
  small_tree();
  ASSERT_EQ(0, build({"rec", "out"}).status);
  for (const char* list : {"labfiles", "labels.mlf", "train.scp", "gestures"}) {
    SCOPED_TRACE(list);
    const std::string before = read("out/" + std::string(list));
    write("out/" + std::string(list), before + "edited by hand\n");
    const RunResult r = build({"rec", "out"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(summary(0, 3, 0, 0), r.out);
    EXPECT_EQ(before, read("out/" + std::string(list)));
  }
}

// What a killed build left under temporary names of its own is removed by
// the next; nothing else of OUT is, whatever its name.
TEST_F(BuildRules, TheNextBuildRemovesAKilledBuildsTemporariesAndNothingElse) {
  small_tree();
  const std::string longName(250, 'x');
  record("walk", longName, rows(2, 5), "600");
  ASSERT_EQ(0, build({"rec", "out"}).status);
  const std::string cut = std::string(245, 'x') + ".tmpQwErTy";  // a name too long to wait whole
  const std::vector<std::string> ours = {"ex01.ext.tmpAbC123", "labels.mlf.tmpzz9ZZ9",
                                         "gone.lab.tmp000000", cut};
  const std::vector<std::string> theirs = {"notes.tmpAbC123", "ex01.ext.tmpAbC12", "keep.txt"};
  for (const std::string& name : ours) write("out/" + name, "half a file");
  for (const std::string& name : theirs) write("out/" + name, "mine");
  ASSERT_EQ(0, ::mkdir(path("out/ex02.lab.tmpFolder").c_str(), 0777));
  write("out/.gestkit/state.tmpSt4te1", "half a state");
  write("out/.gestkit/lists", "writing 2\n");  // as a killed build leaves it
  const RunResult r = build({"rec", "out"});
  ASSERT_EQ(0, r.status) << r.err;
  for (const std::string& name : ours) EXPECT_FALSE(exists("out/" + name)) << name;
  for (const std::string& name : theirs) EXPECT_EQ("mine", read("out/" + name)) << name;
  EXPECT_TRUE(testing_support::is_folder(path("out/ex02.lab.tmpFolder")));
  EXPECT_FALSE(exists("out/.gestkit/state.tmpSt4te1"));
  EXPECT_EQ("complete 1\n", read("out/.gestkit/lists"));
}

TEST_F(BuildRules, SuspectDataIsLeftOutUnlessKept) {
  std::string shifted = rows(2, 1);  // line 3 holds 17 values, line 4 one
  for (int i = 0; i < 17; ++i) shifted += "7" + std::string(i == 16 ? "\n" : " ");
  shifted += "7\n" + rows(1, 2);
  std::string cut = rows(3, 3);  // the last row holds 9 values
  for (int i = 0; i < 9; ++i) cut += "5" + std::string(i == 8 ? "\n" : " ");
  record("walk", "ex01", rows(3, 4), "300");
  record("walk", "ex02", shifted, "400");
  record("walk", "ex03", cut, "400");
  RunResult r = build({"rec", "out"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("gestkit: rec/walk/ex02: line 3 holds 17 values, not 18: every later frame is "
            "shifted; left out (--keep-suspect keeps it)\n"
            "gestkit: rec/walk/ex03: the last row holds 9 of 18 values (the rest taken as 0); "
            "left out (--keep-suspect keeps it)\n",
            r.err);
  EXPECT_EQ("ex01.lab\n", read("out/labfiles"));
  EXPECT_FALSE(exists("out/ex02.ext"));
  EXPECT_FALSE(exists("out/ex03.ext"));

  r = build({"--keep-suspect", "rec", "out"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("gestkit: rec/walk/ex02: warning: line 3 holds 17 values, not 18: every later frame "
            "is shifted\n"
            "gestkit: rec/walk/ex03: warning: the last row holds 9 of 18 values (the rest taken "
            "as 0)\n",
            r.err);
  EXPECT_EQ(summary(2, 1, 0, 2), r.out);
  EXPECT_EQ(12u + 4 * 64, read("out/ex03.ext").size());  // as gestconv writes it
}

TEST_F(BuildRules, AFrameRateFarFromTheSetsIsAWarningThatNamesTheLikelyCause) {
  // Five examples at 30 frames a second: 30 frames in 10,000,000 x 100 ns.
  for (int i = 1; i <= 5; ++i) {
    record("walk", "ex0" + std::to_string(i), rows(30, i), std::to_string(10000000 + i));
  }
  record("walk", "ms", rows(30, 6), "1000");       // one second in milliseconds
  record("walk", "short", rows(30, 7), "1000000");  // a tenth of the others
  RunResult r = build({"rec", "out"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("gestkit: rec/walk/ms: warning: 300000 frames a second (30 frames in 1000 x 100 "
            "ns), over 2 times the set's median of 30: the duration looks like milliseconds, "
            "not units of 100 ns\n"
            "gestkit: rec/walk/short: warning: 300 frames a second (30 frames in 1000000 x 100 "
            "ns), over 2 times the set's median of 30: the duration looks like microseconds, not "
            "units of 100 ns\n",
            r.err);
  EXPECT_EQ(summary(7, 0, 0, 2), r.out);
  // Up to date, the warnings are found again; a wider tolerance has none.
  r = build({"rec", "out"});
  EXPECT_EQ(summary(0, 7, 0, 2), r.out);
  r = build({"--rate-tolerance", "100000", "rec", "out"});
  EXPECT_EQ("", r.err);
  EXPECT_EQ(summary(0, 7, 0, 0), r.out);
}

TEST_F(BuildRules, ByteIdenticalDataUnderOneGestureIsADuplicateNamingTheLaterOne) {
  small_tree();
  record("walk", "ex04", rows(4, 2), "1200");  // the bytes of walk/ex02
  RunResult r = build({"rec", "out"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("gestkit: rec/walk/ex04: warning: its data file holds the same bytes as "
            "rec/walk/ex02's: one recording under two names?\n",
            r.err);
  EXPECT_EQ(summary(4, 0, 0, 1), r.out);
}

// One recording under two gestures: one finding naming both files and both
// gestures, a warning on each of them, so that --strict keeps neither.
TEST_F(BuildRules, ByteIdenticalDataUnderTwoGesturesIsOneLabelConflictNamingBoth) {
  small_tree();
  record("run", "ex04", rows(4, 2), "1200");  // the bytes of walk/ex02
  const char kConflict[] =
      "gestkit: rec/run/ex04, rec/walk/ex02: warning: the same recording is filed as run and "
      "as walk: one of them is wrong\n";
  RunResult r = build({"rec", "out"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(kConflict, r.err);
  EXPECT_EQ(summary(4, 0, 0, 1), r.out);
  // check says it once, and of each recording that it is in the conflict.
  r = testing_support::run(GESTKIT_PATH, {"check", "out"}, dir());
  EXPECT_EQ(0u, r.out.find("label conflicts, one recording filed as two gestures: 1\n"
                           "  rec/run/ex04, rec/walk/ex02: the same recording is filed as run "
                           "and as walk: one of them is wrong\n"
                           "in the set with warnings: 2\n"
                           "  rec/run/ex04: in a label conflict with rec/walk/ex02\n"
                           "  rec/walk/ex02: in a label conflict with rec/run/ex04\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find(", 2 in with warnings, 1 label conflict\n")) << r.out;
  r = build({"--strict", "rec", "out"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string(kConflict) +
                "gestkit: rec/run/ex04: left out: --strict counts warnings as failures\n"
                "gestkit: rec/walk/ex02: left out: --strict counts warnings as failures\n",
            r.err);
  EXPECT_EQ((std::vector<std::string>{"ex03.lab", "ex01.lab"}), listed("out/labfiles"));
}

// A recording far shorter or longer than its gesture's others is said,
// even when its time file agrees with its length (the same frame rate).
TEST_F(BuildRules, ALengthFarFromItsGesturesIsAWarningWhateverItsTimeFile) {
  for (int i = 1; i <= 4; ++i) {
    record("walk", "ex0" + std::to_string(i), rows(30, i), std::to_string(30 * 333667));
  }
  record("walk", "short", rows(9, 5), std::to_string(9 * 333667));
  record("walk", "long", rows(91, 6), std::to_string(91 * 333667));
  record("run", "r01", rows(3, 7), std::to_string(3 * 333667));  // two: no median to go by
  record("run", "r02", rows(30, 8), std::to_string(30 * 333667));
  RunResult r = build({"rec", "out"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("gestkit: rec/walk/long: warning: 91 frames, over 3 times its gesture's median of "
            "30 frames: two takes in one, or another gesture's recording?\n"
            "gestkit: rec/walk/short: warning: 9 frames, under 1/3 of its gesture's median of "
            "30 frames: cut short, or another gesture's recording?\n",
            r.err);
  EXPECT_EQ(summary(8, 0, 0, 2), r.out);
  // 91 frames is under 3.2 times 30; check says the same.
  r = build({"--length-tolerance", "3.2", "rec", "out"});
  EXPECT_EQ("gestkit: rec/walk/short: warning: 9 frames, under 1/3.2 of its gesture's median "
            "of 30 frames: cut short, or another gesture's recording?\n",
            r.err);
  r = testing_support::run(GESTKIT_PATH, {"check", "--json", "out"}, dir());
  const std::string out = r.out;
  EXPECT_NE(std::string::npos, out.find("\"kind\":\"length-outlier\",\"message\":\"9 frames, "
                                        "under 1/3 of its gesture's median of 30 frames: cut "
                                        "short, or another gesture's recording?\""))
      << out;
  EXPECT_NE(std::string::npos, out.find("\"kind\":\"length-outlier\",\"message\":\"91 frames"));
  r = testing_support::run(GESTKIT_PATH, {"check", "--length-tolerance", "3.2", "out"}, dir());
  EXPECT_EQ(std::string::npos, r.out.find("gestkit: out/long.ext: warning: 91 frames")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("gestkit: out/short.ext: warning: 9 frames, under "
                                          "1/3.2 of its gesture's median of 30 frames"))
      << r.out;
}

TEST_F(BuildRules, AFileThatIsNoRecordingIsAWarning) {
  small_tree();
  write("rec/walk/README", "Recorded on 3 May with the left glove.\n");
  write("rec/walk/ex09", rows(2, 9));  // a recording without its time file
  RunResult r = build({"rec", "out"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("gestkit: rec/walk/README: warning: not a recording (no time file, and it holds "
            "more than integers); skipped\n"
            "gestkit: rec/walk/ex09: no time file rec/walk/time_ex09\n",
            r.err);
  EXPECT_EQ(summary(3, 0, 1, 1), r.out);
}

TEST_F(BuildRules, MessagesComeInTheOrderOfTheExamplesWhateverTheJobs) {
  for (int i = 0; i < 60; ++i) {
    const std::string name = "ex" + std::to_string(100 + i);
    record("g" + std::to_string(i % 4), name, i % 7 == 0 ? "1 2 x\n" : rows(200, i),
           i % 5 == 0 ? "x" : "2000000");
  }
  RunResult one = build({"--jobs", "1", "rec", "out1"});
  RunResult many = build({"--jobs", "16", "rec", "out16"});
  ASSERT_EQ(1, one.status);
  EXPECT_EQ(one.err, many.err);
  EXPECT_EQ(summary(41, 0, 19, 0, "out1"), one.out);  // 9 bad data files, 12 bad time files
}

TEST_F(BuildRules, ControlCharactersInNamesAreEscaped) {
  record("wa\nlk", "ex\x1b[2J01", rows(2, 1), "100");
  RunResult r = build({"rec", "out"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("gestkit: rec/wa\\x0Alk/ex\\x1B[2J01: the gesture name \"wa\\x0Alk\" cannot be a "
            "label: it must be one word, with no white space or control character\n",
            r.err);
}

TEST_F(BuildRules, AStandardOutputThatFailsIsTrouble) {
  small_tree();
  // The build is written before its summary meets the full output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build", "rec", "out"}, {"build", "--help"}, {"--help"},
        {"--version"}, {"check", "out"}}) {
    SCOPED_TRACE(args[args.size() - 1]);
    testing_support::ChildSetup setup;
    setup.outputToFull = true;
    testing_support::Child c(GESTKIT_PATH, args, dir(), setup);
    EXPECT_EQ(2, c.wait());
  }
}

TEST_F(BuildRules, ThreadsThatCannotStartAreNoCrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address space limit";
#endif
#endif
  for (int i = 0; i < 100; ++i) record("g", "ex" + std::to_string(i), rows(2, i), "20000");
  testing_support::ChildSetup setup;
  setup.addressSpace = 256ul << 20;  // room for a few thread stacks of 8 MB, not 100
  testing_support::Child c(GESTKIT_PATH, {"build", "--jobs", "200", "rec", "out"}, dir(), setup);
  EXPECT_EQ(0, c.wait()) << c.err();
  EXPECT_NE(std::string::npos, c.err().find("carried on with fewer")) << c.err();
  EXPECT_EQ(100u, listed("out/labfiles").size());
}

// Memory that runs out in any thread of a build -- the scan's, a
// conversion's -- hands the work to another thread or fails the build
// cleanly (status 2, its journal kept): it never aborts.
TEST_F(BuildRules, OutOfMemoryNeverAborts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address space limit";
#endif
#endif
  // A gesture folder a thread of the scan: their stacks leave memory short.
  for (int g = 0; g < 64; ++g) {
    record("g" + std::to_string(g), "ex0", rows(40, g), "40000");
  }
  testing_support::ChildSetup setup;
  setup.addressSpace = 100000ul << 10;  // as ulimit -v 100000
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    testing_support::Child c(GESTKIT_PATH, {"build", "--force", "--jobs", "64", "rec", "out"},
                             dir(), setup);
    const int status = c.wait(60000);
    ASSERT_TRUE(status == 0 || status == 2) << status << "\n" << c.err();
    if (status == 0) {
      EXPECT_EQ(64u, listed("out/labfiles").size());
    }
    EXPECT_TRUE(temporaries("out").empty());
  }
}

TEST_F(BuildRules, ASignalIgnoredAtTheStartStaysIgnored) {
  for (int i = 0; i < 40; ++i) record("g", "ex" + std::to_string(i), rows(3000, i), "3000000");
  // As under nohup: SIGHUP ignored when the build starts. The build stops
  // itself as it opens the 21st recording, so the signal comes mid-build
  // however busy the machine, and takes effect when it goes on.
  testing_support::ChildSetup nohup;
  nohup.ignoreHangup = true;
  testing_support::Child c(GESTKIT_PATH, {"build", "--jobs", "2", "rec", "out"}, dir(),
                           testing_support::stopping_at("open:/g/ex20", nohup));
  ASSERT_TRUE(testing_support::wait_until_stopped(c.pid(), 60000)) << c.err();
  c.kill(SIGHUP);
  c.kill(SIGCONT);
  EXPECT_EQ(0, c.wait(60000)) << c.err();
  EXPECT_EQ(40u, listed("out/labfiles").size());
}

}  // namespace
