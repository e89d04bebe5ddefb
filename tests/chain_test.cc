// The whole chain on the shipped samples: gestconv on every example, then
// collate over the label files it wrote.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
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

// The samples script into each kind of output folder: it makes a new one,
// fills an empty one, replaces one it made before, and refuses anything
// else, removing nothing that it did not make.
class Samples : public testing_support::TempDirTest {
 protected:
  RunResult samples(const std::string& out, const std::string& build = BUILD_DIR) {
    return testing_support::run("/bin/bash", {SAMPLES_SCRIPT, build, out}, dir());
  }
  // The names a run leaves in its output folder: three for each example
  // of the samples.
  static std::vector<std::string> outputs() {
    std::vector<std::string> names = {".run_samples", "labels.mlf", "labfiles"};
    const std::string samples = std::string(SAMPLES_SCRIPT);
    const std::string recordings = samples.substr(0, samples.rfind('/')) + "/recordings";
    for (const std::string& gesture : entries(recordings)) {
      for (const std::string& example : entries(recordings + "/" + gesture)) {
        if (example.rfind("time_", 0) == 0) continue;
        for (const char* suffix : {".ext", ".lab", ".log"}) names.push_back(example + suffix);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Samples, MakesFillsOrReplacesOnlyItsOwnFolders) {
  struct Case {
    const char* what;
    void (*setup)(const std::string& out);
    int status;
    std::string refusal;  // the message after "run_samples.sh: OUT"
    const char* kept;     // for a refusal: a file of the user's ("" is OUT itself)
  };
  const Case kCases[] = {
      {"a new folder", [](const std::string&) {}, 0, "", nullptr},
      {"an empty folder", [](const std::string& out) { ::mkdir(out.c_str(), 0777); }, 0, "",
       nullptr},
      {"its own folder of an earlier run",
       [](const std::string& out) {
         ::mkdir(out.c_str(), 0777);
         testing_support::write_file(out + "/.run_samples", "");
         testing_support::write_file(out + "/stale.lab", "old");
       },
       0, "", nullptr},
      {"the outputs of a run before the marker",
       [](const std::string& out) {
         ::mkdir(out.c_str(), 0777);
         testing_support::write_file(out + "/labels.mlf", "old");
         testing_support::write_file(out + "/wave01.lab", "old");
       },
       0, "", nullptr},
      {"a folder of other files",
       [](const std::string& out) {
         ::mkdir(out.c_str(), 0777);
         testing_support::write_file(out + "/keep.txt", "mine");
         testing_support::write_file(out + "/wave01.lab", "mine");
       },
       2, ": is not empty and was not made by this script; give a new or empty folder\n",
       "/keep.txt"},
      {"a file", [](const std::string& out) { testing_support::write_file(out, "mine"); }, 2,
       ": exists and is not a folder; give a new or empty folder\n", ""},
      {"a link to a folder",
       [](const std::string& out) {
         ::mkdir((out + ".target").c_str(), 0777);
         testing_support::write_file(out + ".target/keep.txt", "mine");
         ::symlink((out + ".target").c_str(), out.c_str());
       },
       2, ": is a symbolic link; give a new or empty folder\n", "/keep.txt"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string out = path("out" + std::to_string(&c - kCases));
    c.setup(out);
    const std::vector<std::string> before = testing_support::folder_names(out);
    struct stat was = {};
    ::lstat(out.c_str(), &was);
    RunResult r = samples(out);
    EXPECT_EQ(c.status, r.status) << r.err;
    struct stat now = {};
    ::lstat(out.c_str(), &now);
    if (c.status == 0) {
      EXPECT_EQ("", r.err);
      EXPECT_EQ(outputs(), testing_support::folder_names(out));
      EXPECT_NE("old", read_file(out + "/wave01.lab"));
      if (std::string(c.what) == "an empty folder") {
        EXPECT_EQ(was.st_ino, now.st_ino);  // filled, not replaced
      }
    } else {
      EXPECT_EQ("run_samples.sh: " + out + c.refusal, r.err);
      EXPECT_EQ(before, testing_support::folder_names(out));
      EXPECT_EQ(was.st_ino, now.st_ino);
      EXPECT_EQ("mine", read_file(out + c.kept));
    }
  }
  // Nothing left beside the output folders: no working folder of a run.
  for (const std::string& name : testing_support::folder_names(dir())) {
    EXPECT_EQ(0u, name.rfind("out", 0)) << "left behind: " << name;
  }
}

// A run that fails (here gestconv fails on the first example) leaves the
// earlier output as it was and nothing beside it.
TEST_F(Samples, FailedRunLeavesTheEarlierOutput) {
  const std::string out = path("out");
  ASSERT_EQ(0, samples(out).status);
  const std::string earlier = read_file(out + "/labels.mlf");
  ::mkdir(path("build").c_str(), 0777);
  ::mkdir(path("build/converter").c_str(), 0777);
  testing_support::write_file(path("build/converter/gestconv"), "#!/bin/sh\necho broken\nexit 255\n");
  ::chmod(path("build/converter/gestconv").c_str(), 0755);
  RunResult r = samples(out, path("build"));
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("gestconv failed on")) << r.err;
  EXPECT_EQ(earlier, read_file(out + "/labels.mlf"));
  EXPECT_EQ(outputs(), testing_support::folder_names(out));
  EXPECT_EQ((std::vector<std::string>{"build", "out"}), testing_support::folder_names(dir()));
}

}  // namespace
