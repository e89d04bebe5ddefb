// The whole chain on the shipped samples: gestconv on every example, then
// collate over the label files it wrote.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "htk_reader.h"
#include "test_support.h"

using testing_support::read_file;
using testing_support::RunResult;

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Chain : public testing_support::TempDirTest {};

TEST_F(Chain, SamplesBecomeOneMasterLabelFile) {
  const std::string out = path("out");
  RunResult r = testing_support::run("/bin/bash", {SAMPLES_SCRIPT, BUILD_DIR, out}, dir());
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find(out + "/labels.mlf")) << r.out;

  // Expected from the recordings themselves: gestures in name order, and
  // each label line holds the duration from the example's time file.
  const std::string recordings = std::string(SAMPLES_SCRIPT).substr(
      0, std::string(SAMPLES_SCRIPT).rfind('/')) + "/recordings";
  std::string mlf = "#!MLF!#\n";
  std::vector<std::pair<std::string, std::string>> labels;
  for (const std::string& gesture : entries(recordings)) {
    for (const std::string& name : entries(recordings + "/" + gesture)) {
      if (name.rfind("time_", 0) == 0) continue;
      std::string duration = read_file(recordings + "/" + gesture + "/time_" + name);
      duration.erase(duration.find_last_not_of(" \n") + 1);
      const std::string line = "0 " + duration + " " + gesture + "\n";
      EXPECT_EQ(line, read_file(out + "/" + name + ".lab"));
      mlf += "\"*/" + name + ".lab\"\n" + line + " .\n";
      labels.emplace_back(name + ".lab", line);
    }
  }
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(mlf, read_file(out + "/labels.mlf"));

  const std::string chLab = testing_support::find_on_path("ch_lab");
  if (chLab.empty()) GTEST_SKIP() << "ch_lab (speech-tools) is not installed";
  for (const auto& [name, line] : labels) {
    SCOPED_TRACE(name);
    RunResult back = testing_support::run(
        chLab, {"-itype", "mlf", "labels.mlf", "-extract", name, "-otype", "htk"}, out);
    ASSERT_FALSE(back.out.empty()) << back.err;
    testing_support::expect_same_labels(line, back.out);
  }
}

}  // namespace
