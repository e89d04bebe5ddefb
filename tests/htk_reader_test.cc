// Our parameter and label files read back with the independent HTK reader
// of speech-tools. The reader also takes little-endian files and any
// parameter kind, so the header bytes are checked directly, and the samples
// are compared with what the reader itself writes from the same values.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "htk_reader.h"
#include "test_support.h"

using testing_support::find_on_path;
using testing_support::hex;
using testing_support::RunResult;

namespace {

class IndependentReader : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    chTrack_ = find_on_path("ch_track");
    chLab_ = find_on_path("ch_lab");
    if (chTrack_.empty() || chLab_.empty()) GTEST_SKIP() << "speech-tools is not installed";
  }

  RunResult tool(const std::string& exe, const std::vector<std::string>& args) {
    return testing_support::run(exe, args, dir());
  }

  // The samples that the reader writes as an HTK file from rows of values.
  std::string reader_samples(const std::string& asciiRows, const std::string& shift) {
    write("values.txt", asciiRows);
    RunResult r = tool(chTrack_, {"-itype", "ascii", "-s", shift, "values.txt", "-otype",
                                  "htk_user", "-o", "reader.ext"});
    EXPECT_EQ(0, r.status) << r.err;
    return read("reader.ext").substr(12);
  }

  // Frames, channels and frame shift as the reader reports them.
  std::string info(const std::string& file) {
    RunResult r = tool(chTrack_, {file, "-info"});
    EXPECT_EQ(0, r.status) << r.err;
    std::istringstream lines(r.out);
    std::string line, summary;
    while (std::getline(lines, line)) {
      if (line.rfind("Number of", 0) == 0 || line.rfind("Frame shift", 0) == 0) {
        summary += line + "\n";
      }
    }
    return summary;
  }

  void expect_label_read_back(const std::string& file) {
    RunResult r = tool(chLab_, {"-itype", "htk", file, "-otype", "htk"});
    EXPECT_EQ(0, r.status) << r.err;
    testing_support::expect_same_labels(read(file), r.out);
  }

  std::string chTrack_, chLab_;
};

TEST_F(IndependentReader, GestconvExample) {
  std::string data, ascii;
  for (int r = 0; r < 5; ++r) {
    for (int i = 0; i < 18; ++i) {
      std::string v = std::to_string((r * 37 + i * 11) % 300 - 40);
      data += v + (i == 17 ? "\n" : " ");
      if (i < 16) ascii += v + (i == 15 ? "\n" : " ");
    }
  }
  write("ex", data);
  write("time_ex", "1668335\n");  // 5 rows of 333667
  ASSERT_EQ(1, testing_support::run(GESTCONV_PATH, {"walk", "ex"}, dir()).status);
  const std::string ext = read("ex.ext");
  EXPECT_EQ("00 00 00 05 00 05 17 63 00 40 00 09", hex(ext.substr(0, 12)));
  EXPECT_EQ("Number of frames: 5\nNumber of channels: 16\nFrame shift: 0.0333667\n",
            info("ex.ext"));
  EXPECT_EQ(reader_samples(ascii, "0.0333667"), ext.substr(12));
  expect_label_read_back("ex.lab");
}

TEST_F(IndependentReader, FramekeepExamplesOfBothClasses) {
  std::string input, oldestFirst, newestFirst;
  for (int f = 1; f <= 22; ++f) {
    std::string line = std::to_string(f) + " " + std::to_string(-f) + " 0.5 " +
                       std::to_string(f * 1000);
    input += line + "\n";
    oldestFirst += line + "\n";
    newestFirst = line + "\n" + newestFirst;
  }
  input += "write 1 7 1\nwrite 0 7 2\n";
  RunResult r = testing_support::run(REPLAY_PATH, {"--store", "hist", "--vec", "4"}, dir(), input);
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ("written 1 7 1\nwritten 0 7 2\n", r.out);

  const std::string other = read("1_00007_000001.ext");
  EXPECT_EQ("00 00 00 16 00 05 17 63 00 10 00 09", hex(other.substr(0, 12)));
  EXPECT_EQ("Number of frames: 22\nNumber of channels: 4\nFrame shift: 0.0333667\n",
            info("1_00007_000001.ext"));
  EXPECT_EQ(reader_samples(newestFirst, "0.0333667"), other.substr(12));
  expect_label_read_back("1_00007_000001.lab");

  // The lineup holds the 21 frames the other left queued: 2 to 22, oldest first.
  const std::string lineup = read("0_00007_000002.ext");
  EXPECT_EQ("00 00 00 15 00 05 17 63 00 10 00 09", hex(lineup.substr(0, 12)));
  EXPECT_EQ(reader_samples(oldestFirst.substr(oldestFirst.find('\n') + 1), "0.0333667"),
            lineup.substr(12));
  expect_label_read_back("0_00007_000002.lab");
}

}  // namespace
