// The sample recordings under examples/: the generator kept beside them
// writes them again byte for byte, and the Quick start's set made of them
// trains and cross-validates as the README says it does.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

using testing_support::read_file;
using testing_support::RunResult;

namespace {

namespace fs = std::filesystem;

const std::string kExamples = EXAMPLES_DIR;

// Every regular file below dir, by its path from dir, with its bytes.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(dir)) return files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), dir).string()] = read_file(e.path().string());
    } else if (!e.is_directory()) {
      files[fs::relative(e.path(), dir).string()] = "(not a regular file)";
    }
  }
  return files;
}

// The lines of the first fenced block of the README whose first line
// starts with head, or "" when there is none.
std::string readme_block_starting(const std::string& head) {
  const std::string readme = read_file(kExamples + "/../README.md");
  std::size_t at = 0;
  while ((at = readme.find("```\n", at)) != std::string::npos) {
    const std::size_t body = at + 4;
    const std::size_t end = readme.find("```\n", body);
    if (end == std::string::npos) return "";
    if (readme.compare(body, head.size(), head) == 0) return readme.substr(body, end - body);
    at = end + 4;
  }
  return "";
}

class SampleRecordings : public testing_support::TempDirTest {
 protected:
  // The Quick start's first command: the set at build/training-set below
  // the test's folder.
  void build_set() {
    fs::create_directories(path("build"));
    RunResult r = testing_support::run(
        GESTKIT_PATH, {"build", "--quiet", kExamples + "/recordings", "build/training-set"}, dir());
    ASSERT_EQ(0, r.status) << r.out << r.err;
  }
};

TEST_F(SampleRecordings, GeneratorWritesTheShippedFilesByteForByte) {
  RunResult r = testing_support::run(MAKE_RECORDINGS_PATH, {path("again")}, dir());
  ASSERT_EQ(0, r.status) << r.err;
  for (const char* part : {"recordings", "sessions"}) {
    SCOPED_TRACE(part);
    const std::map<std::string, std::string> shipped = tree(kExamples + "/" + part);
    const std::map<std::string, std::string> made = tree(path("again/") + part);
    ASSERT_FALSE(made.empty());
    for (const auto& f : made) {
      const auto s = shipped.find(f.first);
      if (s == shipped.end()) {
        ADD_FAILURE() << f.first << " is made but not shipped";
      } else {
        EXPECT_TRUE(s->second == f.second) << f.first << " differs from what the generator makes";
      }
    }
    for (const auto& s : shipped) {
      EXPECT_TRUE(made.count(s.first)) << s.first << " is shipped but not made by the generator";
    }
  }
}

TEST_F(SampleRecordings, HoldRestAndAtLeastTwentyExamples) {
  std::size_t examples = 0;
  for (const auto& f : tree(kExamples + "/recordings")) {
    if (fs::path(f.first).filename().string().compare(0, 5, "time_") != 0) ++examples;
  }
  EXPECT_GE(examples, 20u);
  EXPECT_TRUE(fs::is_directory(kExamples + "/recordings/rest"));
}

TEST_F(SampleRecordings, QuickStartSetCrossValidatesAtNinetyPercentOrMore) {
  build_set();
  RunResult r = testing_support::run(GESTKIT_PATH, {"evaluate", "--json", "build/training-set"},
                                     dir());
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_GE(doc.at("accuracy").get<double>(), 0.9) << r.out;
  EXPECT_EQ(4u, doc.at("gestures").size()) << r.out;
}

TEST_F(SampleRecordings, ReadmeShowsWhatEvaluateSaysOnThem) {
  build_set();
  RunResult r = testing_support::run(GESTKIT_PATH, {"evaluate", "build/training-set"}, dir());
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string shown = readme_block_starting("build/training-set: ");
  ASSERT_FALSE(shown.empty()) << "no block of evaluate's output in the README";
  EXPECT_EQ(shown, r.out) << "the README's tutorial shows another output than evaluate's";
}

// The session shipped for spot: each gesture found where it was made.
TEST_F(SampleRecordings, SessionSpotsAsItsReferenceSays) {
  build_set();
  RunResult r = testing_support::run(GESTKIT_PATH,
                                     {"train", "--quiet", "build/training-set", "models"}, dir());
  ASSERT_EQ(0, r.status) << r.out << r.err;
  r = testing_support::run(
      GESTKIT_PATH,
      {"spot", "--quiet", "-o", "rec.mlf", "models", kExamples + "/sessions/session01"}, dir());
  ASSERT_EQ(0, r.status) << r.out << r.err;
  r = testing_support::run(GESTKIT_PATH,
                           {"results", "--json", kExamples + "/sessions/sessions.mlf", "rec.mlf"},
                           dir());
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const nlohmann::json words = nlohmann::json::parse(r.out).at("words");
  EXPECT_EQ(3, words.at("hits").get<int>()) << r.out;
  EXPECT_EQ(1.0, words.at("accuracy").get<double>()) << r.out;
}

}  // namespace
