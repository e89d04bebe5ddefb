// Runs the built gestconv in a temporary directory and checks its output,
// exit status and the exact bytes of both files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_support.h"

using testing_support::hex;
using testing_support::RunResult;
using testing_support::unhex;

namespace {

const std::string kGestconv = GESTCONV_PATH;

// n rows whose value at (r, i) is r * 18 + i + 1, each row ending in a line break.
std::string rows(int n) {
  std::string s;
  for (int r = 0; r < n; ++r) {
    for (int i = 0; i < 18; ++i) {
      s += std::to_string(r * 18 + i + 1);
      s += i == 17 ? "\n" : " ";
    }
  }
  return s;
}

std::string progress(const std::string& gesture, const std::string& example,
                     const std::string& data, const std::string& time) {
  return "gesture = " + gesture + "\nexample = " + example + "\ndatafilename = " + data +
         "\nStarting data conversion for file " + example + "\nLAB file is " + data +
         ".lab\nEXT file is " + data + ".ext\nTime file is " + time + "\n";
}

class Gestconv : public testing_support::TempDirTest {
 protected:
  RunResult convert(const std::vector<std::string>& args) { return testing_support::run(kGestconv, args, dir()); }

  // A walk/ex03 example with the given data and time file text.
  void example(const std::string& data, const std::string& time) {
    ::mkdir(path("walk").c_str(), 0777);
    write("walk/ex03", data);
    write("walk/time_ex03", time);
  }
};

TEST_F(Gestconv, ConvertsThreeRowsExactly) {
  example(rows(3), "1000\n");
  RunResult r = convert({"walk", "walk/ex03"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(progress("walk", "walk/ex03", "ex03", "walk/time_ex03") +
                "time = 1000\nWriting this data to .ext header: 3, 333, 64, 9\n",
            r.out);
  EXPECT_EQ("0 1000 walk\n", read("ex03.lab"));  // the duration, not 3 x 333
  const std::string ext = read("ex03.ext");
  ASSERT_EQ(204u, ext.size());
  EXPECT_EQ("00 00 00 03 00 00 01 4D 00 40 00 09", hex(ext.substr(0, 12)));
  // Row 0 is 1..16; row 2 starts at 37 and ends at 52 (0x42500000).
  EXPECT_EQ("3F 80 00 00 40 00 00 00 40 40 00 00", hex(ext.substr(12, 12)));
  EXPECT_EQ("41 80 00 00", hex(ext.substr(12 + 60, 4)));
  EXPECT_EQ("42 14 00 00", hex(ext.substr(12 + 128, 4)));  // row 2 position 0: 37
  EXPECT_EQ("42 50 00 00", hex(ext.substr(200, 4)));        // row 2 position 15: 52
  EXPECT_FALSE(exists("walk/ex03.ext"));
}

TEST_F(Gestconv, HeaderFromDurationAndRowCount) {
  struct Case { int rows; const char* time; const char* header; const char* label;
                const char* line9; };
  const Case kCases[] = {
      {50, "10000000", "00 00 00 32 00 03 0D 40 00 40 00 09", "0 10000000 g\n",
       "Writing this data to .ext header: 50, 200000, 64, 9\n"},
      {30, "1001001\n", "00 00 00 1E 00 00 82 56 00 40 00 09", "0 1001001 g\n",
       "Writing this data to .ext header: 30, 33366, 64, 9\n"},
      {3, "-1000\n", "00 00 00 03 FF FF FE B3 00 40 00 09", "0 -1000 g\n",
       "Writing this data to .ext header: 3, -333, 64, 9\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rows);
    write("ex", rows(c.rows));
    write("time_ex", c.time);
    RunResult r = convert({"g", "ex"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find(c.line9)) << r.out;
    std::string ext = read("ex.ext");
    EXPECT_EQ(12u + 64u * c.rows, ext.size());
    EXPECT_EQ(c.header, hex(ext.substr(0, 12)));
    EXPECT_EQ(c.label, read("ex.lab"));
  }
}

TEST_F(Gestconv, TrailingRowTestFollowsTheEndOfTheFile) {
  std::string zeroRow = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
  struct Case { const char* name; std::string data; const char* count; };
  const Case kCases[] = {
      {"final line break", rows(3), "00 00 00 03"},
      {"no final line break", rows(3).substr(0, rows(3).size() - 1), "00 00 00 03"},
      {"zero row then line break", rows(2) + zeroRow + "\n", "00 00 00 03"},
      {"zero row at end of file", rows(2) + zeroRow, "00 00 00 02"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write("ex", c.data);
    write("time_ex", "900");
    RunResult r = convert({"g", "ex"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ(c.count, hex(read("ex.ext").substr(0, 4)));
  }
}

TEST_F(Gestconv, LastValueLeftInExistingScratchFile) {
  write("ex", "5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 1 0 0\n");
  write("time_ex", "100");
  write("tempbin", "ABCDEFGH");
  EXPECT_EQ(1, convert({"g", "ex"}).status);
  EXPECT_EQ("00 00 80 3F 45 46 47 48", hex(read("tempbin")));  // 1.0 in host order, rest kept
}

TEST_F(Gestconv, ConvertsWithoutScratchFileAndCreatesNone) {
  write("ex", rows(2));
  write("time_ex", "100");
  EXPECT_EQ(1, convert({"g", "ex"}).status);
  EXPECT_FALSE(exists("tempbin"));
  EXPECT_EQ(12u + 128u, read("ex.ext").size());
  ::mkdir(path("tempbin").c_str(), 0777);  // unusable: a directory
  EXPECT_EQ(1, convert({"g", "ex"}).status);
  EXPECT_EQ(12u + 128u, read("ex.ext").size());
}

TEST_F(Gestconv, EmptiesAnEarlierLongerParameterFile) {
  write("ex.ext", std::string(10000, 'x'));
  write("ex.lab", std::string(500, 'y'));
  write("ex", rows(2));
  write("time_ex", "100");
  EXPECT_EQ(1, convert({"g", "ex"}).status);
  EXPECT_EQ(12u + 128u, read("ex.ext").size());
  EXPECT_EQ("0 100 g\n", read("ex.lab"));
}

// Each open fails in its turn, with its fixed message and then the reason;
// nothing is created, and an earlier pair stays as it was.
TEST_F(Gestconv, OpenFailuresInOrderWithTheirReasons) {
  const std::string lines = progress("g", "ex", "ex", "time_ex");
  struct Case { const char* name; std::vector<std::string> dirs; std::vector<std::string> files;
                const char* tail; };
  const Case kCases[] = {
      {"no data file", {}, {},
       "Error opening gesture data file.\ngestconv: ex: No such file or directory\n"},
      {"label name is a folder", {"ex.lab"}, {"ex"},
       "Error opening label file.\ngestconv: ex.lab: Is a directory\n"},
      {"parameter name is a folder", {"ex.ext"}, {"ex"},
       "Error opening binary file.\ngestconv: ex.ext: Is a directory\n"},
      {"no time file", {}, {"ex"},
       "Error opening time file.\ngestconv: time_ex: No such file or directory\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::string& d : c.dirs) ::mkdir(path(d).c_str(), 0777);
    for (const std::string& f : c.files) write(f, rows(1));
    RunResult r = convert({"g", "ex"});
    EXPECT_EQ(255, r.status);
    EXPECT_EQ(lines + c.tail, r.out);
    std::vector<std::string> left = testing_support::folder_names(dir());
    std::vector<std::string> expected = c.dirs;
    expected.insert(expected.end(), c.files.begin(), c.files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, left);  // no new file, no temporary
    for (const std::string& d : c.dirs) ::rmdir(path(d).c_str());
    for (const std::string& f : c.files) std::remove(path(f).c_str());
  }
}

TEST_F(Gestconv, NamesBelowTheWorkingDirectory) {
  ::mkdir(path("a").c_str(), 0777);
  ::mkdir(path("a/x").c_str(), 0777);
  write("a/x/y", rows(1));
  ::mkdir(path("a/time_x").c_str(), 0777);
  write("a/time_x/y", "64");
  RunResult r = convert({"g", "a/x/y"});
  EXPECT_EQ(255, r.status);  // there is no directory x in the working directory
  EXPECT_NE(std::string::npos, r.out.find("Time file is a/time_x/y\nError opening label file.\n"));
  ::mkdir(path("x").c_str(), 0777);
  r = convert({"g", "a/x/y"});
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_EQ("0 64 g\n", read("x/y.lab"));
  EXPECT_EQ(76u, read("x/y.ext").size());
}

// Faults of the old converter that this one mends.

TEST_F(Gestconv, UsageWithFewerThanTwoArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"walk"}}) {
    RunResult r = convert(args);
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("usage: gestconv GESTURE EXAMPLE\n", r.out);
  }
  EXPECT_EQ("", testing_support::run("/bin/ls", {"-A"}, dir()).out);  // no file created
}

TEST_F(Gestconv, LongPathsAndManyRows) {
  const std::string dirName(60, 'd'), name(200, 'n');
  ::mkdir(path(dirName).c_str(), 0777);
  write(dirName + "/" + name, rows(50001));
  write(dirName + "/time_" + name, "50001000");
  RunResult r = convert({"g", dirName + "/" + name});
  EXPECT_EQ(1, r.status) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
  const std::string ext = read(name + ".ext");
  ASSERT_EQ(12u + 64u * 50001, ext.size());
  EXPECT_EQ("00 00 C3 51 00 00 03 E8", hex(ext.substr(0, 8)));  // 50001 rows, 1000 each
  // The last row, 50000, starts with 900001 = 0x49 5B BA 10 as a float.
  EXPECT_EQ("49 5B BA 10", hex(ext.substr(12 + 64 * 50000, 4)));
}

TEST_F(Gestconv, BadInputIsAnErrorWithNoOutputLeft) {
  const std::string lines = progress("g", "ex", "ex", "time_ex");
  struct Case { const char* name; std::string data; std::string time; std::string tail; };
  const Case kCases[] = {
      {"letter in the data", rows(1) + "1 2 x\n", "100",
       "time = 100\ngestconv: ex: line 2: unexpected 'x'; only integers and white space may appear\n"},
      {"data out of range", "4294967296 1\n", "100",
       "time = 100\ngestconv: ex: line 1: integer outside the signed 32-bit range\n"},
      {"empty data", "", "100",
       "time = 100\ngestconv: ex: no frames to convert (the file is empty or holds no row "
       "with a value other than 0)\n"},
      {"white space only", " \n \n", "100",
       "time = 100\ngestconv: ex: no frames to convert (the file is empty or holds no row "
       "with a value other than 0)\n"},
      {"time not an integer", rows(1), "abc\n",
       "gestconv: time_ex: does not begin with an integer\n"},
      {"empty time file", rows(1), "",
       "gestconv: time_ex: does not begin with an integer\n"},
      {"time out of range", rows(1), "3000000000\n",
       "gestconv: time_ex: duration outside the signed 32-bit range\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write("ex", c.data);
    write("time_ex", c.time);
    RunResult r = convert({"g", "ex"});
    EXPECT_EQ(255, r.status);
    EXPECT_EQ(lines + c.tail, r.out);
    EXPECT_FALSE(exists("ex.lab"));
    EXPECT_FALSE(exists("ex.ext"));
  }
}

TEST_F(Gestconv, UnreadableDataFileEndsWithoutHanging) {
  ::mkdir(path("ex").c_str(), 0777);  // opens, but cannot be read
  write("time_ex", "100");
  RunResult r = convert({"g", "ex"});
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.out.find("gestconv: ex: cannot read: Is a directory\n")) << r.out;
}

TEST_F(Gestconv, ConcurrentRunsInOneDirectory) {
  write("tempbin", "0000");
  const int kRuns = 8;
  for (int i = 0; i < kRuns; ++i) {
    std::string data;
    for (int r = 0; r < 2000; ++r) data += rows(1).replace(0, 1, std::to_string(i + 1));
    write("ex" + std::to_string(i), data);
    write("time_ex" + std::to_string(i), "2000");
  }
  std::vector<std::thread> runs;
  std::vector<int> status(kRuns, -1);
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] { status[i] = convert({"g", "ex" + std::to_string(i)}).status; });
  }
  for (std::thread& t : runs) t.join();
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1, status[i]);
    const std::string ext = read("ex" + std::to_string(i) + ".ext");
    ASSERT_EQ(12u + 64u * 2000, ext.size());
    const std::string first = hex(ext.substr(12, 4));  // i + 1 as a float
    const char* kFirst[] = {"3F 80 00 00", "40 00 00 00", "40 40 00 00", "40 80 00 00",
                            "40 A0 00 00", "40 C0 00 00", "40 E0 00 00", "41 00 00 00"};
    EXPECT_EQ(kFirst[i], first);
    for (int r = 0; r < 2000; ++r) ASSERT_EQ(ext.substr(12, 64), ext.substr(12 + 64 * r, 64));
  }
}

}  // namespace
