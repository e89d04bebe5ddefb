// gestkit check on a set whose build kept a state (OUT/.gestkit/): the
// recordings the build left out or took with warnings, in text and JSON;
// the lists mark of a build killed while it renamed the lists; a state
// that cannot be read.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "gestkit/check/check.h"
#include "gestkit/state/build_state.h"
#include "gestkit_support.h"
#include "test_support.h"

using testing_support::Captured;

namespace {

gestkit::ExampleRecord record(const char* recording, const char* gesture, const char* name,
                              gestkit::Verdict verdict, std::vector<std::string> notes = {}) {
  gestkit::ExampleRecord e;
  e.recording = recording;
  e.gesture = gesture;
  e.outName = name;
  e.verdict = verdict;
  e.notes = std::move(notes);
  return e;
}

class CheckState : public testing_support::TrainingSetTest {
 protected:
  void SetUp() override {
    TrainingSetTest::SetUp();
    ASSERT_EQ(0, ::mkdir(gestkit::state_folder(set_).c_str(), 0777));
  }

  // The state of a build of "rec" into the set: p1, w2 and the framekeep
  // examples converted, w1 with a warning, two recordings left out, and a
  // note on the tree.
  gestkit::BuildState state() const {
    using gestkit::Verdict;
    gestkit::BuildState s;
    s.recordings = "rec";
    s.names = "example";
    s.generation = 3;
    s.tree = {{"rec/README", "not a recording: no time file"}};
    s.examples = {
        record("lineup/0_00001_000001", "lineup", "0_00001_000001", Verdict::kConverted),
        record("other/1_00001_000002", "other", "1_00001_000002", Verdict::kConverted),
        record("point/p1", "point", "p1", Verdict::kConverted),
        record("walk/k1", "walk", "k1", Verdict::kFailed, {"no time file time_k1"}),
        record("wave/w1", "wave", "w1", Verdict::kWarned,
               {"line 10 holds 17 values: every later frame is shifted"}),
        record("wave/w2", "wave", "w2", Verdict::kConverted),
        record("wave/w9", "wave", "w9", Verdict::kFailed,
               {"the last row holds 9 of 18 values", "a second reason"}),
    };
    return s;
  }

  void write_state(const gestkit::BuildState& s) const {
    htk::Error err;
    ASSERT_TRUE(gestkit::write_build_state(set_, s, &err)) << err.message;
  }

  void write_mark(bool complete) const {
    htk::Error err;
    ASSERT_TRUE(gestkit::write_lists_mark(set_, {complete, 4}, &err)) << err.message;
  }

  Captured check(bool json = false) const {
    gestkit::CheckOptions o;
    o.inputs = {set_};
    o.json = json;
    return testing_support::run_captured(
        [&o](std::FILE* out, std::FILE* err) { return gestkit::run_check(o, out, err); });
  }

  std::multiset<std::pair<std::string, std::string>> findings() const {
    gestkit::CheckOptions o;
    o.inputs = {set_};
    gestkit::CheckResult r;
    htk::Error err;
    EXPECT_TRUE(gestkit::check_set(o, &r, &err)) << err;
    std::multiset<std::pair<std::string, std::string>> got;
    for (const gestkit::Finding& f : r.findings) got.insert({f.file, f.kind});
    return got;
  }
};

// The build's verdicts come first, then the table; they do not make the
// set's exit status, which stays check's own.
TEST_F(CheckState, TheBuildsVerdictsComeFirstInText) {
  write_state(state());
  const Captured c = check();
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_EQ("", c.err);
  const std::string head =
      "not in the set: 2\n"
      "  rec/walk/k1: no time file time_k1\n"
      "  rec/wave/w9: the last row holds 9 of 18 values; a second reason\n"
      "in the set with warnings: 1\n"
      "  rec/wave/w1: line 10 holds 17 values: every later frame is shifted\n"
      "notes on the recordings tree: 1\n"
      "  rec/README: not a recording: no time file\n"
      "\n"
      "gesture  examples";
  EXPECT_EQ(head, c.out.substr(0, head.size())) << c.out;
  const std::string tail =
      "; 0 errors, 0 warnings; 2 recordings left out by gestkit build, 1 in with warnings\n";
  ASSERT_GE(c.out.size(), tail.size());
  EXPECT_EQ(tail, c.out.substr(c.out.size() - tail.size()));
}

TEST_F(CheckState, TheBuildsVerdictsInJson) {
  write_state(state());
  const Captured c = check(true);
  EXPECT_EQ(0, c.status) << c.err;
  const nlohmann::json j = nlohmann::json::parse(c.out);
  const nlohmann::json& b = j["build"];
  EXPECT_EQ(gestkit::state_file(set_), b["stateFile"]);
  EXPECT_EQ("rec", b["recordings"]);
  EXPECT_EQ(nlohmann::json::parse(R"([
      {"recording": "rec/walk/k1", "gesture": "walk", "name": "k1",
       "reasons": ["no time file time_k1"]},
      {"recording": "rec/wave/w9", "gesture": "wave", "name": "w9",
       "reasons": ["the last row holds 9 of 18 values", "a second reason"]}])"),
            b["notInSet"]);
  EXPECT_EQ(nlohmann::json::parse(R"([
      {"recording": "rec/wave/w1", "gesture": "wave", "name": "w1",
       "warnings": ["line 10 holds 17 values: every later frame is shifted"]}])"),
            b["withWarnings"]);
  EXPECT_EQ(nlohmann::json::parse(
                R"([{"path": "rec/README", "message": "not a recording: no time file"}])"),
            b["treeNotes"]);
  EXPECT_EQ(2, j["totals"]["notInSet"]);
  EXPECT_EQ(1, j["totals"]["withWarnings"]);

  // Without a state there is nothing to say.
  std::remove(gestkit::state_file(set_).c_str());
  EXPECT_TRUE(nlohmann::json::parse(check(true).out)["build"].is_null());
  EXPECT_EQ(std::string::npos, check().out.find("not in the set"));
}

// Each of the build's lists prints ten recordings, then a count.
TEST_F(CheckState, LongListsEndInACount) {
  gestkit::BuildState s = state();
  for (int i = 10; i < 23; ++i) {
    s.examples.push_back(record(("wave/x" + std::to_string(i)).c_str(), "wave",
                                ("x" + std::to_string(i)).c_str(), gestkit::Verdict::kFailed,
                                {"no time file"}));
  }
  write_state(s);
  const Captured c = check();
  EXPECT_NE(std::string::npos, c.out.find("not in the set: 15\n")) << c.out;
  EXPECT_NE(std::string::npos, c.out.find("  rec/wave/x17: no time file\n  and 5 more\n"))
      << c.out;
  EXPECT_EQ(std::string::npos, c.out.find("rec/wave/x18")) << c.out;
  EXPECT_EQ(15u, nlohmann::json::parse(check(true).out)["build"]["notInSet"].size());
}

// A build killed while it renamed the lists leaves them disagreeing: one
// finding says so and what to do, in place of every disagreement; other
// faults are still found.
TEST_F(CheckState, AnInterruptedBuildIsOneFindingInPlaceOfTheDisagreements) {
  std::string mlf = testing_support::read_file(in_set("labels.mlf"));
  const std::string p1 = "\"*/p1.lab\"\n0 9000001 point\n .\n";
  ASSERT_NE(std::string::npos, mlf.find(p1));
  testing_support::write_file(in_set("labels.mlf"), mlf.erase(mlf.find(p1), p1.size()));
  std::string scp = testing_support::read_file(in_set("train.scp"));
  testing_support::write_file(in_set("train.scp"), scp.erase(scp.find("w1.ext\n"), 7));
  testing_support::write_file(in_set("gestures"), "jump\nlineup\nother\npoint\nwave\n");
  std::string w2 = testing_support::read_file(in_set("w2.ext"));
  w2.replace(12, 4, testing_support::unhex("7F C0 00 00"));  // a NaN
  testing_support::write_file(in_set("w2.ext"), w2);

  const std::multiset<std::pair<std::string, std::string>> disagreements = {
      {in_set("p1.ext"), "no-entry"},
      {in_set("w1.ext"), "not-in-scp"},
      {in_set("gestures"), "gesture-unused"},  // point: in no entry now
      {in_set("gestures"), "gesture-unused"},  // jump
      {in_set("w2.ext"), "not-finite"},
  };
  EXPECT_EQ(disagreements, findings()) << "with no mark";
  write_mark(true);
  EXPECT_EQ(disagreements, findings()) << "with a complete mark";

  write_mark(false);
  const std::multiset<std::pair<std::string, std::string>> interrupted = {
      {set_, "interrupted-build"}, {in_set("w2.ext"), "not-finite"}};
  EXPECT_EQ(interrupted, findings());
  const Captured c = check();
  EXPECT_EQ(1, c.status);
  EXPECT_NE(std::string::npos,
            c.out.find("gestkit: " + set_ +
                       ": error: an interrupted build: run gestkit build again (it was stopped "
                       "while it rewrote the set: "))
      << c.out;
  const nlohmann::json j = nlohmann::json::parse(check(true).out);
  EXPECT_EQ("interrupted-build", j["findings"][0]["kind"]);
  EXPECT_EQ("Run gestkit build again: it converts what the stopped build left undone and "
            "brings labfiles, labels.mlf, train.scp and gestures in line with the examples.",
            j["findings"][0]["fix"]);
}

// A state or a mark that cannot be read is a warning; the set is checked.
TEST_F(CheckState, AStateThatCannotBeReadIsAWarning) {
  testing_support::write_file(gestkit::state_file(set_), "not a state\n");
  testing_support::write_file(gestkit::lists_mark_file(set_), "half\n");
  gestkit::CheckOptions o;
  o.inputs = {set_};
  gestkit::CheckResult r;
  htk::Error err;
  ASSERT_TRUE(gestkit::check_set(o, &r, &err)) << err;
  EXPECT_FALSE(r.build.present);
  EXPECT_EQ(5u, r.examples.size());
  std::multiset<std::pair<std::string, std::string>> got;
  for (const gestkit::Finding& f : r.findings) {
    got.insert({f.file, f.kind});
    EXPECT_EQ(gestkit::Severity::kWarning, f.severity);
  }
  EXPECT_EQ((std::multiset<std::pair<std::string, std::string>>{
                {gestkit::state_file(set_), "build-state"},
                {gestkit::lists_mark_file(set_), "build-state"}}),
            got);
}

}  // namespace

namespace {

// What gestkit build itself leaves, read by check: a recording left out
// and one warned of against the set.
using CheckBuiltState = testing_support::TempDirTest;

TEST_F(CheckBuiltState, CheckSaysWhatTheBuildLeftOutAndWarnedOf) {
  ASSERT_EQ(0, ::mkdir(path("rec").c_str(), 0777));
  ASSERT_EQ(0, ::mkdir(path("rec/walk").c_str(), 0777));
  for (int i = 1; i <= 4; ++i) {
    std::string rows;
    for (int r = 0; r < 30; ++r) {
      for (int k = 0; k < 18; ++k) rows += std::to_string(100 * i + 18 * r + k) + " ";
      rows += "\n";
    }
    write("rec/walk/ex" + std::to_string(i), rows);
    // ex4's duration in milliseconds: 30 frames in 1000 x 100 ns.
    write("rec/walk/time_ex" + std::to_string(i), i == 4 ? "1000\n" : "10000000\n");
  }
  write("rec/walk/ex5", "1 2 x\n");
  write("rec/walk/time_ex5", "100\n");
  testing_support::RunResult b = testing_support::run(GESTKIT_PATH, {"build", "rec", "out"}, dir());
  ASSERT_EQ(1, b.status) << b.err;
  testing_support::RunResult c = testing_support::run(GESTKIT_PATH, {"check", "out"}, dir());
  EXPECT_EQ(0, c.status) << c.out;
  EXPECT_EQ(0u, c.out.find("not in the set: 1\n"
                           "  rec/walk/ex5: line 1: unexpected 'x'")) << c.out;
  EXPECT_NE(std::string::npos, c.out.find("in the set with warnings: 1\n"
                                          "  rec/walk/ex4: warning: 300000 frames a second"))
      << c.out;
}


// A build stopped while it rewrote the set: one finding, which counts the
// examples whose files are not as the last build that ended left them
// (replaced, new, gone), in place of the disagreements of each.
TEST_F(CheckBuiltState, AnInterruptedRebuildIsOneFindingThatCountsTheExamplesItConcerns) {
  for (int i = 1; i <= 6; ++i) {
    std::string rows;
    for (int r = 0; r < 10; ++r) {
      for (int k = 0; k < 18; ++k) rows += std::to_string(100 * i + 18 * r + k) + " ";
      rows += "\n";
    }
    ::mkdir(path("rec").c_str(), 0777);
    ::mkdir(path("rec/walk").c_str(), 0777);
    write("rec/walk/ex" + std::to_string(i), rows);
    write("rec/walk/time_ex" + std::to_string(i), "1000000\n");
  }
  ASSERT_EQ(0, testing_support::run(GESTKIT_PATH, {"build", "rec", "out"}, dir()).status);
  // As a rebuild stopped midway leaves it: two labels replaced, a new
  // pair that no list names, a pair gone, and the mark.
  write("out/ex1.lab", "0 1000000 run\n");
  write("out/ex2.lab", "0 1000000 run\n");
  write("rec/walk/ex7", read("rec/walk/ex3"));
  write("rec/walk/time_ex7", "1000000\n");
  write("out/ex7.ext", read("out/ex3.ext"));
  write("out/ex7.lab", "0 1000000 walk\n");
  ASSERT_EQ(0, std::remove(path("out/ex6.ext").c_str()));
  ASSERT_EQ(0, std::remove(path("out/ex6.lab").c_str()));
  write("out/.gestkit/lists", "writing 2\n");
  testing_support::RunResult c = testing_support::run(GESTKIT_PATH, {"check", "out"}, dir());
  EXPECT_EQ(1, c.status) << c.out;
  EXPECT_NE(std::string::npos,
            c.out.find("gestkit: out: error: an interrupted build: run gestkit build again (it "
                       "was stopped while it rewrote the set: 4 examples may disagree with "
                       "labfiles, labels.mlf, train.scp and gestures until then)\n"))
      << c.out;
  EXPECT_EQ(1u, nlohmann::json::parse(testing_support::run(GESTKIT_PATH, {"check", "--json", "out"},
                                                            dir()).out)["findings"].size());
  ASSERT_EQ(0, testing_support::run(GESTKIT_PATH, {"build", "rec", "out"}, dir()).status);
  EXPECT_EQ(0, testing_support::run(GESTKIT_PATH, {"check", "out"}, dir()).status);
}

}  // namespace
