// The replay capture program end to end: frames and write commands from a
// text stream through the library into files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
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

// Every bad line is reported with its number and skipped; the run goes on
// and ends with status 3. Only decimal numbers make a frame.
TEST_F(Replay, BadLinesAreReportedAndSkipped) {
  struct Case { std::string line; std::string message; };
  const Case kCases[] = {
      {"1 2 3", "expected 2 numbers, found 3"},
      {"write 0 x 1", "expected: write CLASS MAJOR MINOR (unsigned integers)"},
      {"write 0 1", "expected: write CLASS MAJOR MINOR (unsigned integers)"},
      {"write 0 1 1 9", "unexpected text after: write CLASS MAJOR MINOR"},
      {"foo bar", "not a number: foo"},
      {"nan 1", "not a number: nan"},
      {"1 -inf", "not a number: -inf"},
      {"infinity 1", "not a number: infinity"},
      {"0x1p3 1", "not a number: 0x1p3"},
      {"1e 1", "not a number: 1e"},
      {". 1", "not a number: ."},
      {"1,5 2", "not a number: 1,5"},
      {"1e39 1", "out of range for a float: 1e39"},
      {"1 -3.5e38", "out of range for a float: -3.5e38"},
      {std::string(1100000, '1'), "longer than 1048704 bytes"},  // 1 MiB + 64 a number
  };
  std::string input, messages;
  std::size_t lineNo = 0;
  for (const Case& c : kCases) {
    input += "1 2\n" + c.line + "\n";
    lineNo += 2;
    messages += "framekeep_replay: line " + std::to_string(lineNo) + ": " + c.message + "\n";
  }
  write("frames.txt", input + "write 2 1 1\n");
  RunResult r = replay({"--store", "hist", "--vec", "2", "frames.txt"}, "");
  EXPECT_EQ(3, r.status);
  EXPECT_EQ("refused 2 1 1\n", r.out);
  EXPECT_EQ(messages, r.err);
}

// The decimal forms that make a frame, and the float each gives.
TEST_F(Replay, DecimalNumbersInEveryFormMakeFrames) {
  std::string input;
  for (int i = 0; i < 21; ++i) input += "+1. -.5\t1E+2  7\r\n";
  input += "  # a comment\n\n 2.5e-1 -0 0.1e1 3\n";
  RunResult r = replay({"--vec", "4", "--buffers", "30"}, input + "write 1 0 9\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("written 1 0 9\n", r.out);
  const std::string ext = read("1_00000_000009.ext");
  ASSERT_EQ(12u + 22 * 16, ext.size());
  // Newest first: 0.25, -0.0, 1.0, 3.0; the oldest last: 1.0, -0.5, 100.0, 7.0.
  EXPECT_EQ("3E 80 00 00 80 00 00 00 3F 80 00 00 40 40 00 00", hex(ext.substr(12, 16)));
  EXPECT_EQ("3F 80 00 00 BF 00 00 00 42 C8 00 00 40 E0 00 00", hex(ext.substr(ext.size() - 16)));
}

TEST_F(Replay, BadCommandLine) {
  const std::string usage =
      "usage: framekeep_replay [--store hist|img] [--vec N] [--buffers N] [--spot MODELS] "
      "[FILE]\n";
  write("a.txt", "");
  write("b.txt", "");
  ::mkdir(path("folder").c_str(), 0777);
  struct Case { std::vector<std::string> args; std::string err; };
  const Case kCases[] = {
      {{"--store", "video"}, "framekeep_replay: --store: video: expected hist or img\n" + usage},
      {{"--vec", "-1"}, "framekeep_replay: --vec: -1: expected an unsigned 32-bit integer\n" + usage},
      {{"--buffers", "4294967296"},
       "framekeep_replay: --buffers: 4294967296: expected an unsigned 32-bit integer\n" + usage},
      {{"--vec"}, "framekeep_replay: --vec: needs a value\n" + usage},
      {{"--what"}, "framekeep_replay: --what: unknown option\n" + usage},
      {{"a.txt", "b.txt"}, "framekeep_replay: b.txt: a second input file; one is read\n" + usage},
      {{"missing.txt"}, "framekeep_replay: missing.txt: No such file or directory\n"},
      {{"folder"}, "framekeep_replay: folder: Is a directory\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = replay(c.args, "");
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
  }
}

TEST_F(Replay, HelpGivesTheUsageAndTheDefaults) {
  for (const char* arg : {"--help", "-h"}) {
    RunResult r = replay({"--vec", "3", arg}, "1 2 3\n");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(
        "usage: framekeep_replay [--store hist|img] [--vec N] [--buffers N] [--spot MODELS] "
        "[FILE]\n"
        "Replays frames through a framekeep frame store and writes its examples\n"
        "(C_MMMMM_mmmmmm.ext and .lab) in the working directory.\n"
        "  --store hist|img  the store: FreqHistData (hist) or RawImgData (img); default img\n"
        "  --vec N           numbers in one frame; default 16\n"
        "  --buffers N       frame buffers of the store; default 60\n"
        "  --spot MODELS     spot gestures in the frames with the models of MODELS (as gestkit\n"
        "                    train writes them, a rest model among them; the features of\n"
        "                    MODELS/config derived from the frames, but for _Z) and print\n"
        "                    each when it is decided\n"
        "  FILE              the lines to replay; default standard input (also \"-\")\n"
        "Lines: N decimal numbers (one frame); write CLASS MAJOR MINOR (prints written or\n"
        "refused); blank lines and lines starting with # are skipped. With --spot, a line\n"
        "spotted GESTURE START END (seconds) +N (frames after its end it was decided).\n"
        "Exit status: 0 every line replayed; 1 an example could not be written (the\n"
        "library's message; the run ends there); 2 bad command line or input, models that\n"
        "cannot be used, standard output not written, or out of memory; 3 bad lines were\n"
        "skipped.\n",
        r.out);
  }
}

// A result that standard output cannot take ends the run with status 2:
// the caller would not learn which examples were written.
TEST_F(Replay, StandardOutputThatFailsIsAnError) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  testing_support::ChildSetup setup;
  setup.inputPipe = true;
  setup.outputToFull = true;
  testing_support::Child run(kReplay, {"--vec", "2"}, dir(), setup);
  run.feed(frames(1, 21) + "write 1 0 1\n" + frames(22, 22) + "write 1 0 2\n");
  run.close_input();
  EXPECT_EQ(2, run.wait());
  EXPECT_EQ("framekeep_replay: standard output: No space left on device\n", run.err());
  EXPECT_TRUE(testing_support::file_exists(path("1_00000_000001.lab")));
  EXPECT_FALSE(testing_support::file_exists(path("1_00000_000002.lab")));  // the run stopped
}

// Out of memory ends the run with a message and status 2, not an abort.
TEST_F(Replay, OutOfMemoryIsAnErrorNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a limit on the address space does not work with AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "a limit on the address space does not work with AddressSanitizer";
#endif
#endif
  testing_support::ChildSetup setup;
  setup.addressSpace = rlim_t{512} << 20;
  // A million buffers of 65532 bytes: 64 GB.
  testing_support::Child run(kReplay, {"--vec", "16383", "--buffers", "1000000"}, dir(), setup);
  EXPECT_EQ(2, run.wait());
  EXPECT_EQ("framekeep_replay: out of memory\n", run.err());
}

// A bad line and a failed example write end with different statuses: the
// library ends the process at once with 1 and its messages.
TEST_F(Replay, FailedExampleWriteEndsTheRunWithStatusOne) {
  ::mkdir(path("1_00000_000001.lab").c_str(), 0777);
  RunResult r = replay({"--vec", "2"}, "bad\n" + frames(1, 21) + "write 1 0 1\n" + "bad\n");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("framekeep_replay: line 1: not a number: bad\n"
            "could not open label file\n"
            "framekeep: 1_00000_000001.lab: Is a directory\n",
            r.err);
  EXPECT_EQ("", r.out);
  EXPECT_FALSE(testing_support::file_exists(path("1_00000_000001.ext")));
}

}  // namespace
