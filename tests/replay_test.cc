// The replay capture program end to end: frames and write commands from a
// text stream through the library into files.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using testing_support::hex;
using testing_support::RunResult;

namespace {

const std::string kReplay = REPLAY_PATH;

// n frames of two values each: i and -i for frame i.
std::string frames(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + " -" + std::to_string(i) + "\n";
  return s;
}

class Replay : public testing_support::TempDirTest {
 protected:
  RunResult replay(const std::vector<std::string>& args, const std::string& input) {
    return testing_support::run(kReplay, args, dir(), input);
  }
};

TEST_F(Replay, WritesExamplesOfBothClasses) {
  RunResult r = replay({"--store", "img", "--vec", "2", "--buffers", "30"},
                       "# a lineup, then an other\n" + frames(1, 21) + "write 0 3 4\n\n" +
                           frames(22, 43) + "write 1 3 5\nwrite 1 3 6\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("written 0 3 4\nwritten 1 3 5\nwritten 1 3 6\n", r.out);
  EXPECT_EQ("0 4:21 333667 8 9\n", r.err);
  EXPECT_EQ("0   7007007   lineup\n", read("0_00003_000004.lab"));
  const std::string lineup = read("0_00003_000004.ext");
  ASSERT_EQ(12u + 21 * 8, lineup.size());
  EXPECT_EQ("00 00 00 15 00 05 17 63 00 08 00 09", hex(lineup.substr(0, 12)));
  EXPECT_EQ("3F 80 00 00 BF 80 00 00", hex(lineup.substr(12, 8)));  // frame 1 first
  const std::string other = read("1_00003_000005.ext");
  ASSERT_EQ(12u + 22 * 8, other.size());
  EXPECT_EQ("42 2C 00 00 C2 2C 00 00", hex(other.substr(12, 8)));  // frame 43 first
  EXPECT_EQ("41 B0 00 00 C1 B0 00 00", hex(other.substr(other.size() - 8)));  // frame 22 last
  EXPECT_EQ("0   7007007   other\n", read("1_00003_000006.lab"));  // 21 left after the first
}

TEST_F(Replay, BadLinesAreReportedAndSkipped) {
  write("frames.txt", "1 2\n1 2 3\nwrite 0 x 1\nfoo bar\n1 2\nwrite 2 1 1\nwrite 0 1 1 9\n");
  RunResult r = replay({"--store", "hist", "--vec", "2", "frames.txt"}, "");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("refused 2 1 1\n", r.out);
  EXPECT_EQ("framekeep_replay: line 2: expected 2 numbers, found 3\n"
            "framekeep_replay: line 3: expected: write CLASS MAJOR MINOR (unsigned integers)\n"
            "framekeep_replay: line 4: not a number: foo\n"
            "framekeep_replay: line 7: unexpected text after: write CLASS MAJOR MINOR\n",
            r.err);
}

TEST_F(Replay, BadCommandLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--store", "video"}, {"--vec", "-1"}, {"--vec"}, {"--what"}}) {
    RunResult r = replay(args, "");
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("usage: framekeep_replay [--store hist|img] [--vec N] [--buffers N] [FILE]\n",
              r.err);
  }
  RunResult r = replay({"missing.txt"}, "");
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("framekeep_replay: missing.txt: No such file or directory\n", r.err);
}

}  // namespace
