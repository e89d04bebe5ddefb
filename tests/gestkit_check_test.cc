// gestkit check on a training set made by the suite's own programs: clean,
// then damaged copies with one fault each, then files named one by one, the
// text and JSON output, and the exit statuses of the program.
#include "gestkit/check/check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "gestkit/common/strings.h"
#include "gestkit_support.h"
#include "htk/byte_order.h"
#include "htk/param_file.h"
#include "test_support.h"

using testing_support::Captured;
using testing_support::kSetExamples;
using testing_support::RunResult;
using testing_support::unhex;

namespace {

Captured run_check_captured(const gestkit::CheckOptions& options) {
  return testing_support::run_captured(
      [&options](std::FILE* out, std::FILE* err) { return gestkit::run_check(options, out, err); });
}

std::string findings_text(const gestkit::CheckResult& r) {
  std::string s;
  for (const gestkit::Finding& f : r.findings) {
    s += f.file + " [" + f.kind + "] " + f.message + "\n";
  }
  return s;
}

class CheckSet : public testing_support::TrainingSetTest {
 protected:

  std::string read_set(const std::string& name) const {
    return testing_support::read_file(in_set(name));
  }
  void write_set(const std::string& name, const std::string& content) const {
    testing_support::write_file(in_set(name), content);
  }
  // Overwrites bytes of a file at offset with the bytes of a hex string.
  void patch(const std::string& name, std::size_t offset, const std::string& hexBytes) const {
    std::string bytes = read_set(name);
    const std::string with = unhex(hexBytes);
    ASSERT_LE(offset + with.size(), bytes.size());
    bytes.replace(offset, with.size(), with);
    write_set(name, bytes);
  }
  // The offset of value k of frame f (both from 0) in a file of 16 values a frame.
  static std::size_t value_at(int f, int k) { return 12 + 64 * f + 4 * k; }

  gestkit::CheckResult check(const std::vector<std::string>& inputs, int64_t minFrames = 1) {
    gestkit::CheckOptions o;
    o.inputs = inputs;
    o.minFrames = minFrames;
    gestkit::CheckResult r;
    htk::Error err;
    EXPECT_TRUE(gestkit::check_set(o, &r, &err)) << err;
    return r;
  }

};

TEST_F(CheckSet, ACleanSetChecksCleanAndIsSummedUpPerGesture) {
  gestkit::CheckOptions o;
  o.inputs = {set_};
  gestkit::CheckResult r;
  htk::Error err;
  ASSERT_TRUE(gestkit::check_set(o, &r, &err)) << err;
  EXPECT_EQ("", findings_text(r));
  EXPECT_EQ(0u, r.errors);
  EXPECT_EQ(0u, r.warnings);
  EXPECT_EQ(16u, r.vectorSize);
  EXPECT_EQ(125u, r.frames);  // 25 + 30 + 27 + 21 + 22

  // Sorted by name; seconds are frames x sampPeriod.
  ASSERT_EQ(4u, r.gestures.size());
  struct Row {
    const char* name;
    std::size_t examples;
    double framesMin, framesMedian, framesMax, secondsMin, secondsMedian, secondsMax;
  };
  const Row kRows[] = {
      {"lineup", 1, 21, 21, 21, 0.7007007, 0.7007007, 0.7007007},
      {"other", 1, 22, 22, 22, 0.7340674, 0.7340674, 0.7340674},
      {"point", 1, 27, 27, 27, 0.8999991, 0.8999991, 0.8999991},
      {"wave", 2, 25, 27.5, 30, 1.0, 1.117283, 1.234566},  // 30 x 411522 = 12345660
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const Row& w = kRows[i];
    const gestkit::GestureSummary& g = r.gestures[i];
    SCOPED_TRACE(w.name);
    EXPECT_EQ(w.name, g.name);
    EXPECT_EQ(w.examples, g.examples);
    EXPECT_EQ(w.framesMin, g.frames.min);
    EXPECT_EQ(w.framesMedian, g.frames.median);
    EXPECT_EQ(w.framesMax, g.frames.max);
    EXPECT_DOUBLE_EQ(w.secondsMin, g.seconds.min);
    EXPECT_DOUBLE_EQ(w.secondsMedian, g.seconds.median);
    EXPECT_DOUBLE_EQ(w.secondsMax, g.seconds.max);
    EXPECT_EQ(16u, g.mean.size());
  }
  // lineup: frames j = 1..21 hold 0.25 j + k, a mean of 2.75 + k; other:
  // j = 22..43, 8.125 + k. point (example 2): 2000 + 18 r + k + 1 over
  // r = 0..26, a mean of 2235 + k.
  for (int k = 0; k < 16; ++k) {
    EXPECT_DOUBLE_EQ(2.75 + k, r.gestures[0].mean[k]);
    EXPECT_DOUBLE_EQ(8.125 + k, r.gestures[1].mean[k]);
    EXPECT_DOUBLE_EQ(2235.0 + k, r.gestures[2].mean[k]);
  }
  EXPECT_EQ(21u, r.gestures[0].meanFrames);

  ASSERT_EQ(5u, r.examples.size());
  EXPECT_EQ("0_00001_000001", r.examples[0].name);
  EXPECT_EQ("lineup", r.examples[0].gesture);
  EXPECT_EQ(in_set("0_00001_000001.ext"), r.examples[0].extPath);
  EXPECT_EQ(21, r.examples[0].frames);
  EXPECT_EQ("w2", r.examples[4].name);
  EXPECT_DOUBLE_EQ(1.234566, r.examples[4].seconds);
}

// One fault injected into a copy of the set, and what check must find:
// every (file, kind) pair, nothing more.
class CheckFault;
struct FaultCase {
  const char* name;
  std::function<void(CheckFault*)> damage;
  std::vector<std::pair<std::string, std::string>> expected;  // file in the set, kind
  const char* messagePart;  // in the first expected finding's message
  int64_t minFrames;
};
// How gtest names a case in its output.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CheckFault : public CheckSet, public testing::WithParamInterface<FaultCase> {
 public:
  // Public for the table's lambdas.
  using CheckSet::patch;
  using CheckSet::read_set;
  using CheckSet::value_at;
  using CheckSet::write_set;
  void recollate() { testing_support::recollate(set_); }
  void remove(const std::string& name) { std::remove(in_set(name).c_str()); }
  void make_outside_file(const std::string& name) { write(name, "x"); }

  void run_case(const FaultCase& c) {
    c.damage(this);
    gestkit::CheckResult r = check({set_}, c.minFrames);
    std::multiset<std::pair<std::string, std::string>> got, want;
    for (const gestkit::Finding& f : r.findings) got.insert({f.file, f.kind});
    // "" is the set itself.
    auto file_of = [this](const std::string& name) { return name.empty() ? set_ : in_set(name); };
    for (const auto& [file, kind] : c.expected) want.insert({file_of(file), kind});
    EXPECT_EQ(want, got) << findings_text(r);
    bool anyError = false;
    for (const gestkit::Finding& f : r.findings) {
      anyError = anyError || f.severity == gestkit::Severity::kError;
      if (f.file == file_of(c.expected.front().first) && f.kind == c.expected.front().second) {
        EXPECT_NE(std::string::npos, f.message.find(c.messagePart)) << f.message;
      }
    }
    EXPECT_EQ(anyError, r.errors > 0);
  }
};

const FaultCase kFaultCases[] = {
    // Parameter files.
    {"truncated", [](CheckFault* t) {
       std::string b = t->read_set("w1.ext");
       t->write_set("w1.ext", b.substr(0, b.size() - 3));
     }, {{"w1.ext", "truncated"}}, "file holds 1609 bytes", 1},
    {"padded", [](CheckFault* t) { t->write_set("w1.ext", t->read_set("w1.ext") + "pad!"); },
     {{"w1.ext", "padded"}}, "file holds 1616 bytes", 1},
    {"shorter than its header",
     [](CheckFault* t) { t->write_set("w1.ext", std::string("\0\0\0\x19", 4)); },
     {{"w1.ext", "truncated"}}, "shorter than the 12-byte header", 1},
    {"nSamples 0", [](CheckFault* t) {
       t->write_set("w1.ext", unhex("00 00 00 00 00 06 1A 80 00 40 00 09"));
       t->write_set("w1.lab", "0 0 wave\n");  // so that the end time still fits
       t->recollate();
     }, {{"w1.ext", "no-samples"}}, "nSamples is 0", 1},
    {"sampPeriod 0", [](CheckFault* t) { t->patch("w1.ext", 4, "00 00 00 00"); },
     {{"w1.ext", "bad-period"}}, "sampPeriod is 0", 1},
    {"sampPeriod negative", [](CheckFault* t) { t->patch("w1.ext", 4, "FF FF FE B3"); },
     {{"w1.ext", "bad-period"}}, "sampPeriod is -333", 1},
    {"sampSize not a multiple of 4", [](CheckFault* t) { t->patch("w1.ext", 8, "00 3E"); },
     {{"w1.ext", "bad-sample-size"}}, "sampSize is 62", 1},
    {"sampSize 0", [](CheckFault* t) { t->patch("w1.ext", 8, "00 00"); },
     {{"w1.ext", "bad-sample-size"}}, "sampSize is 0", 1},
    {"kind MFCC among USER", [](CheckFault* t) { t->patch("w1.ext", 10, "00 06"); },
     {{"w1.ext", "kind-differs"}}, "frames of kind MFCC, but most of the set has USER", 1},
    {"kind unknown", [](CheckFault* t) { t->patch("w1.ext", 10, "00 0D"); },
     {{"w1.ext", "bad-kind"}}, "KIND13", 1},
    {"kind USER with a qualifier", [](CheckFault* t) { t->patch("w1.ext", 10, "01 09"); },
     {{"w1.ext", "kind-differs"}}, "frames of kind USER_D, but most of the set has USER", 1},
    {"a checksum after the samples", [](CheckFault* t) {
       t->write_set("w1.ext", t->read_set("w1.ext") + std::string(2, '\0'));
       t->patch("w1.ext", 10, "10 09");
     }, {{"w1.ext", "checksum"}},
     "parameter kind USER_K: the checksum of a _K file cannot be checked: write the file without "
     "it", 1},
    {"waveform", [](CheckFault* t) { t->patch("w1.ext", 10, "00 00"); },
     {{"w1.ext", "bad-kind"}}, "WAVEFORM (parmKind 0) holds no vectors of floats", 1},
    {"a kind whose parts do not divide the frame",
     [](CheckFault* t) { t->patch("w1.ext", 10, "03 09"); },
     {{"w1.ext", "bad-kind"}}, "16 values a frame do not divide into the 3 equal parts", 1},
    {"compressed, fewer than 4 samples",
     [](CheckFault* t) { t->write_set("w1.ext", unhex("00 00 00 02 00 06 1A 80 00 04 04 09") +
                                                    std::string(8, '\0')); },
     {{"w1.ext", "bad-compression"}, {"w1.ext", "no-samples"}}, "leaves no room", 1},
    {"NaN", [](CheckFault* t) { t->patch("w2.ext", CheckFault::value_at(2, 5), "7F C0 00 00"); },
     {{"w2.ext", "not-finite"}}, "frame 2, value 5 (both from 0) is nan", 1},
    {"infinity", [](CheckFault* t) {
       t->patch("0_00001_000001.ext", CheckFault::value_at(20, 15), "FF 80 00 00");
       t->patch("0_00001_000001.ext", CheckFault::value_at(20, 14), "7F 80 00 00");
     }, {{"0_00001_000001.ext", "not-finite"}}, "frame 20, value 14 (both from 0) is inf", 1},
    {"a feature that never changes", [](CheckFault* t) {
       for (const testing_support::SetExample& e : kSetExamples) {
         for (int f = 0; f < e.frames; ++f) {
           t->patch(std::string(e.name) + ".ext", CheckFault::value_at(f, 3), "3F 80 00 00");
         }
       }
     }, {{"", "constant-feature"}}, "feature 3 (always 1)", 1},
    {"fewer frames than --min-frames", [](CheckFault*) {},
     {{"0_00001_000001.ext", "too-few-frames"}}, "21 frames, fewer than --min-frames 22", 22},
    {"another vector length", [](CheckFault* t) {
       // The same bytes as 50 frames of 8 values, 200000 each: the label's
       // end time still fits.
       t->patch("w1.ext", 0, "00 00 00 32 00 03 0D 40 00 20 00 09");
     }, {{"w1.ext", "vector-size"}}, "frames of 8 values, but most of the set has 16", 1},
    // Label files.
    {"a label line of two fields", [](CheckFault* t) { t->write_set("w1.lab", "0 wave\n"); },
     {{"w1.lab", "label-syntax"}}, "line 1: expected \"start end name\"", 1},
    {"an empty name", [](CheckFault* t) { t->write_set("w1.lab", "0 10000000 \n"); },
     {{"w1.lab", "label-syntax"}}, "line 1:", 1},
    {"a name with a space", [](CheckFault* t) { t->write_set("w1.lab", "0 10000000 wa ve\n"); },
     {{"w1.lab", "label-syntax"}}, "line 1:", 1},
    {"an empty label file", [](CheckFault* t) { t->write_set("w1.lab", ""); },
     {{"w1.lab", "label-syntax"}}, "no label line", 1},
    {"start after end", [](CheckFault* t) {
       t->write_set("w1.lab", "10000001 10000000 wave\n");
       t->recollate();
     }, {{"w1.lab", "start-after-end"}}, "start time 10000001 comes after the end time", 1},
    {"gestconv end time at the first duration that does not fit", [](CheckFault* t) {
       // 25 frames of 400000 come from 25 x 400000 = 10000000 up to 25 x
       // 400001 = 10000025, not included.
       t->write_set("w1.lab", "0 10000025 wave\n");
       t->recollate();
     }, {{"w1.lab", "end-time"}}, "from 10000000 up to 10000025 (not included)", 1},
    {"gestconv end time short", [](CheckFault* t) {
       t->write_set("w2.lab", "0 12345659 wave\n");  // 30 x 411522 = 12345660
       t->recollate();
     }, {{"w2.lab", "end-time"}}, "the end time 12345659 does not fit", 1},
    {"framekeep end time off by one", [](CheckFault* t) {
       t->write_set("0_00001_000001.lab", "0   7007008   lineup\n");
       t->recollate();
     }, {{"0_00001_000001.lab", "end-time"}}, "x 333667 = 7007007", 1},
    {"a parameter file without its label file", [](CheckFault* t) { t->remove("w1.lab"); },
     {{"w1.ext", "no-label-file"}}, "no label file w1.lab", 1},
    {"a label file without its parameter file", [](CheckFault* t) { t->remove("w1.ext"); },
     {{"w1.lab", "no-param-file"}, {"labels.mlf", "orphan-entry"}, {"train.scp", "scp-missing"}},
     "no parameter file w1.ext", 1},
    // The master label file.
    {"a master label file that does not parse", [](CheckFault* t) {
       std::string m = t->read_set("labels.mlf");
       m.replace(m.find(" .\n"), 3, "x\n");
       t->write_set("labels.mlf", m);
     }, {{"labels.mlf", "mlf-syntax"}}, "line 4:", 1},
    {"two entries with one pattern", [](CheckFault* t) {
       t->write_set("labels.mlf", t->read_set("labels.mlf") + "\"*/w2.lab\"\n0 1 wave\n .\n");
     }, {{"labels.mlf", "duplicate-pattern"}}, "\"*/w2.lab\" stands already at line 5", 1},
    {"a stale entry", [](CheckFault* t) {
       std::string m = t->read_set("labels.mlf");
       m.replace(m.find("9000001"), 7, "9000002");
       t->write_set("labels.mlf", m);
     }, {{"labels.mlf", "stale-entry"}}, "\"0 9000002 point\"", 1},
    {"an entry of no parameter file", [](CheckFault* t) {
       t->write_set("labels.mlf", t->read_set("labels.mlf") + "\"*/ghost.lab\"\n0 1 wave\n .\n");
     }, {{"labels.mlf", "orphan-entry"}}, "\"*/ghost.lab\" matches no parameter file", 1},
    {"a parameter file without an entry", [](CheckFault* t) {
       std::string m = t->read_set("labels.mlf");
       m.erase(m.find("\"*/p1.lab\""), std::string("\"*/p1.lab\"\n0 9000001 point\n .\n").size());
       t->write_set("labels.mlf", m);
     }, {{"p1.ext", "no-entry"}, {"gestures", "gesture-unused"}}, "matches p1.lab", 1},
    // The script file.
    {"a listed file that is missing", [](CheckFault* t) {
       t->write_set("train.scp", t->read_set("train.scp") + "ghost.ext\n");
     }, {{"train.scp", "scp-missing"}}, "line 6: ghost.ext: No such file", 1},
    {"a listed file without an entry", [](CheckFault* t) {
       t->make_outside_file("x.ext");
       t->write_set("train.scp", t->read_set("train.scp") + "../x.ext\n");
     }, {{"train.scp", "scp-no-entry"}}, "line 6: ../x.ext: no entry", 1},
    {"a parameter file not listed", [](CheckFault* t) {
       std::string s = t->read_set("train.scp");
       s.erase(s.find("p1.ext\n"), 7);
       t->write_set("train.scp", s);
     }, {{"p1.ext", "not-in-scp"}}, "not listed in", 1},
    // The gesture list.
    {"a label that is not listed", [](CheckFault* t) {
       t->write_set("gestures", "lineup\nother\nwave\n");
     }, {{"gestures", "gesture-unlisted"}}, "\"point\" is used", 1},
    {"a listed gesture that no example uses", [](CheckFault* t) {
       t->write_set("gestures", "jump\nlineup\nother\npoint\nwave\n");
     }, {{"gestures", "gesture-unused"}}, "line 1: \"jump\" is listed", 1},
};

// Each case is a test of its own, on a set of its own, so they run in
// parallel.
TEST_P(CheckFault, IsFoundOnItsFile) { run_case(GetParam()); }

// "a label line of two fields" as a test name: aALabelLineOfTwoFields.
std::string case_name(const testing::TestParamInfo<FaultCase>& info) {
  std::string name;
  bool upper = true;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EachFault, CheckFault, testing::ValuesIn(kFaultCases), case_name);

TEST_F(CheckSet, SetFindingsNameTheFolder) {
  for (const testing_support::SetExample& e : kSetExamples) {
    for (int f = 0; f < e.frames; ++f) {
      patch(std::string(e.name) + ".ext", value_at(f, 0), "00 00 00 00");
    }
  }
  gestkit::CheckResult r = check({set_});
  ASSERT_EQ(1u, r.findings.size()) << findings_text(r);
  EXPECT_EQ(set_, r.findings[0].file);
  EXPECT_EQ("", r.findings[0].example);
  EXPECT_EQ(gestkit::Severity::kWarning, r.findings[0].severity);
  EXPECT_EQ("feature 0 (always 0), counted from 0, never changes over the 125 frames of the set: "
            "HTK's variance estimate for it is 0",
            r.findings[0].message);
}

TEST_F(CheckSet, ExamplesOfAFaultyFileStayOutOfTheMeans) {
  // A NaN in p1: point keeps its example in the summary but has no mean.
  patch("p1.ext", value_at(0, 0), "7F C0 00 00");
  gestkit::CheckResult r = check({set_});
  ASSERT_EQ(4u, r.gestures.size());
  EXPECT_EQ("point", r.gestures[2].name);
  EXPECT_EQ(1u, r.gestures[2].examples);
  EXPECT_TRUE(r.gestures[2].mean.empty());
  EXPECT_EQ(0u, r.gestures[2].meanFrames);
}

// An example takes the first entry of the master label file that matches
// it, as HTK does; "?" stands for one character. p1's own label line is
// "0 9000001 point": the entry it takes must hold that, or it is stale.
TEST_F(CheckSet, AnExampleTakesTheFirstMatchingEntry) {
  std::string mlf = read_set("labels.mlf");
  const std::string own = "\"*/p1.lab\"\n0 9000001 point\n .\n";
  ASSERT_NE(std::string::npos, mlf.find(own));
  mlf.erase(mlf.find(own), own.size());
  struct Case {
    const char* what;
    const char* entries;  // in place of p1's own entry, at the end
    bool stale;
  };
  const Case kCases[] = {
      {"a ? pattern first", "\"*/p?.lab\"\n0 9000001 point\n.\n\"*/p1.lab\"\n0 9000002 point\n.\n",
       false},
      {"a literal first", "\"*/p1.lab\"\n0 9000002 point\n.\n\"*/p?.lab\"\n0 9000001 point\n.\n",
       true},
      {"a ? that does not match first",
       "\"*/p??.lab\"\n0 9000002 point\n.\n\"*/p1.lab\"\n0 9000001 point\n.\n", false},
      {"a * pattern first", "\"*/?1.lab\"\n0 9000002 point\n.\n\"*/p1.lab\"\n0 9000001 point\n.\n",
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    write_set("labels.mlf", mlf + c.entries);
    const gestkit::CheckResult r = check({set_});
    std::size_t stale = 0, other = 0;
    for (const gestkit::Finding& f : r.findings) {
      if (f.kind == "stale-entry") {
        ++stale;
      } else if (f.kind != "orphan-entry") {  // "*/p??.lab" and "*/?1.lab" match nothing else
        ++other;
      }
    }
    EXPECT_EQ(c.stale ? 1u : 0u, stale) << findings_text(r);
    EXPECT_EQ(0u, other) << findings_text(r);
  }
}

TEST_F(CheckSet, NamedFilesAreCheckedAgainstEachOther) {
  write_set("w1.lab", "0 10400000 wave\n");
  gestkit::CheckResult r = check({in_set("w1.ext"), in_set("w1.lab"), in_set("w2.ext")});
  std::multiset<std::pair<std::string, std::string>> got;
  for (const gestkit::Finding& f : r.findings) got.insert({f.file, f.kind});
  EXPECT_EQ((std::multiset<std::pair<std::string, std::string>>{{in_set("w1.lab"), "end-time"}}),
            got) << findings_text(r);
  EXPECT_EQ(2u, r.examples.size());

  // With the master label file: its entry for w1 is stale; the entries of
  // files not named are no finding.
  r = check({in_set("w1.ext"), in_set("w1.lab"), in_set("labels.mlf")});
  got.clear();
  for (const gestkit::Finding& f : r.findings) got.insert({f.file, f.kind});
  EXPECT_EQ(1u, got.count({in_set("labels.mlf"), "stale-entry"})) << findings_text(r);
  EXPECT_EQ(1u, got.count({in_set("w1.lab"), "end-time"})) << findings_text(r);
  EXPECT_EQ(2u, r.findings.size()) << findings_text(r);
}

TEST_F(CheckSet, ThingsThatCannotBeCheckedAreTrouble) {
  ASSERT_EQ(0, ::mkdir(path("empty").c_str(), 0777));
  write("notes.txt", "x");
  struct Case { std::vector<std::string> inputs; const char* error; };
  const Case kCases[] = {
      {{path("missing")}, "missing: No such file or directory"},
      {{path("empty")}, "nothing to check"},
      {{path("notes.txt")}, "not a .ext, .lab, .mlf or .scp file"},
      {{path("a.ext"), path("b.lab")}, "nothing could be read"},
      {{set_, in_set("w1.ext")}, "checked on its own"},
      {{in_set("labels.mlf"), in_set("labels.mlf")}, "more than one master label file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    gestkit::CheckOptions o;
    o.inputs = c.inputs;
    Captured out = run_check_captured(o);
    EXPECT_EQ(gestkit::kExitTrouble, out.status);
    EXPECT_EQ("", out.out);
    EXPECT_NE(std::string::npos, out.err.find(c.error)) << out.err;
  }
}

TEST_F(CheckSet, LinesTableAndTotals) {
  std::remove(in_set("w1.lab").c_str());  // a warning
  patch("w2.ext", 4, "00 00 00 00");      // an error
  gestkit::CheckOptions o;
  o.inputs = {set_};
  Captured c = run_check_captured(o);
  EXPECT_EQ(gestkit::kExitFound, c.status);
  EXPECT_EQ("", c.err);
  EXPECT_EQ("gestkit: " + in_set("w1.ext") + ": warning: no label file w1.lab beside it\n"
            "gestkit: " + in_set("w2.ext") + ": error: sampPeriod is 0, not a positive time\n"
            "\n"
            "gesture  examples  frames min  median  max  seconds min  median    max\n"
            "lineup          1          21      21   21        0.701   0.701  0.701\n"
            "other           1          22      22   22        0.734   0.734  0.734\n"
            "point           1          27      27   27        0.900   0.900  0.900\n"
            "wave            2          25    27.5   30        0.000   0.500  1.000\n"
            "5 examples of 4 gestures, 125 frames, 3.335 s; 1 error, 1 warning\n",
            c.out);
}

TEST_F(CheckSet, JsonReadsBack) {
  patch("w2.ext", CheckSet::value_at(0, 0), "7F 80 00 00");
  gestkit::CheckOptions o;
  o.inputs = {set_};
  o.json = true;
  Captured c = run_check_captured(o);
  EXPECT_EQ(gestkit::kExitFound, c.status);
  const nlohmann::json j = nlohmann::json::parse(c.out);
  ASSERT_EQ(1u, j["findings"].size());
  EXPECT_EQ(in_set("w2.ext"), j["findings"][0]["file"]);
  EXPECT_EQ("w2", j["findings"][0]["example"]);
  EXPECT_EQ("error", j["findings"][0]["severity"]);
  EXPECT_EQ("not-finite", j["findings"][0]["kind"]);
  EXPECT_EQ(4u, j["gestures"].size());
  EXPECT_EQ("wave", j["gestures"][3]["name"]);
  EXPECT_EQ(27.5, j["gestures"][3]["frames"]["median"]);
  EXPECT_EQ(25u, j["gestures"][3]["meanFrames"]);  // w1 only
  EXPECT_EQ(16u, j["gestures"][0]["mean"].size());
  EXPECT_EQ(2.75, j["gestures"][0]["mean"][0]);
  EXPECT_EQ(5u, j["examples"].size());
  EXPECT_EQ(16, j["vectorSize"]);
  EXPECT_EQ(125, j["totals"]["frames"]);
  EXPECT_EQ(1, j["totals"]["errors"]);
  EXPECT_EQ(0, j["totals"]["warnings"]);
}

TEST_F(CheckSet, TheProgramPrintsFindingsOnStandardOutput) {
  RunResult clean = testing_support::run(GESTKIT_PATH, {"check", "set"}, dir());
  EXPECT_EQ(0, clean.status) << clean.err;
  EXPECT_EQ("", clean.err);
  EXPECT_NE(std::string::npos, clean.out.find("; 0 errors, 0 warnings\n")) << clean.out;

  write_set("w1.ext", "");
  RunResult bad =
      testing_support::run(GESTKIT_PATH, {"check", "--min-frames", "22", "set"}, dir());
  EXPECT_EQ(1, bad.status);
  EXPECT_NE(std::string::npos, bad.out.find("gestkit: set/w1.ext: error: truncated")) << bad.out;
  EXPECT_NE(std::string::npos,
            bad.out.find("gestkit: set/0_00001_000001.ext: error: 21 frames, fewer than"))
      << bad.out;

  RunResult usage =
      testing_support::run(GESTKIT_PATH, {"check", "--min-frames", "x", "set"}, dir());
  EXPECT_EQ(2, usage.status);
  RunResult none = testing_support::run(GESTKIT_PATH, {"check", "nowhere"}, dir());
  EXPECT_EQ(2, none.status);
  EXPECT_EQ("", none.out);
  EXPECT_NE(std::string::npos, none.err.find("gestkit: nowhere: No such file or directory"))
      << none.err;
}

// A parameter file of frames x size values, value k of frame f being
// value(f, k), and its label file "0 END GESTURE".
void write_example(const std::string& stem, int frames, int32_t sampPeriod, int size,
                   const std::function<float(int, int)>& value, int64_t end,
                   const std::string& gesture) {
  htk::ParamHeader h;
  h.nSamples = frames;
  h.sampPeriod = sampPeriod;
  h.sampSize = static_cast<uint16_t>(4 * size);
  h.parmKind = htk::kParmKindUser;
  std::string bytes(htk::kHeaderBytes + std::size_t{4} * frames * size, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(bytes.data());
  htk::encode_header(h, out);
  for (int f = 0; f < frames; ++f) {
    for (int k = 0; k < size; ++k) {
      htk::put_be_float(out + htk::kHeaderBytes + 4 * (f * size + k), value(f, k));
    }
  }
  testing_support::write_file(stem + ".ext", bytes);
  testing_support::write_file(stem + ".lab", "0 " + std::to_string(end) + " " + gesture + "\n");
}

std::vector<std::string> kinds_of(const gestkit::CheckResult& r) {
  std::vector<std::string> kinds;
  for (const gestkit::Finding& f : r.findings) kinds.push_back(f.kind);
  return kinds;
}

class CheckFiles : public testing_support::TempDirTest {
 protected:
  gestkit::CheckResult check(const std::vector<std::string>& inputs) {
    gestkit::CheckOptions o;
    o.inputs = inputs;
    gestkit::CheckResult r;
    htk::Error err;
    EXPECT_TRUE(gestkit::check_set(o, &r, &err)) << err;
    return r;
  }
};

// gestconv makes sampPeriod the duration over the frames, truncated: 200
// rows and a duration of 6673 give 33, and 6673 lies in [200 x 33, 200 x
// 34). Whatever the converter accepts, check accepts.
TEST_F(CheckFiles, TheEndTimeFitsAsTheConverterMakesThePeriod) {
  std::string rows;
  for (int r = 0; r < 200; ++r) {
    for (int k = 0; k < 18; ++k) rows += std::to_string(r * 18 + k) + (k < 17 ? " " : "\n");
  }
  ASSERT_EQ(0, ::mkdir(path("rec").c_str(), 0777));
  write("rec/e1", rows);
  write("rec/time_e1", "6673\n");
  RunResult g = testing_support::run(GESTCONV_PATH, {"walk", "rec/e1"}, dir());
  ASSERT_EQ(1, g.status) << g.out;
  ASSERT_EQ("00 00 00 C8 00 00 00 21", testing_support::hex(read("e1.ext").substr(0, 8)));
  gestkit::CheckResult r = check({path("e1.ext"), path("e1.lab")});
  EXPECT_EQ(std::vector<std::string>{}, kinds_of(r)) << findings_text(r);

  struct Case {
    int64_t end;
    bool fits;
  };
  const Case kCases[] = {{6599, false}, {6600, true}, {6673, true}, {6799, true}, {6800, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.end);
    write_example(path("x"), 200, 33, 2, [](int f, int k) { return f + k; }, c.end, "walk");
    r = check({path("x.ext"), path("x.lab")});
    EXPECT_EQ(c.fits ? std::vector<std::string>{} : std::vector<std::string>{"end-time"},
              kinds_of(r))
        << findings_text(r);
    if (!c.fits) {
      EXPECT_NE(std::string::npos,
                r.findings[0].message.find("200 frames of 33 come from a duration from 6600 up to "
                                           "6800 (not included)"))
          << r.findings[0].message;
    }
  }
}

// A gesture with under a third of the median count of examples per
// gesture is a warning; examples without a label do not count.
TEST_F(CheckFiles, ClassBalance) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> counts;
    std::vector<std::string> few;
  };
  const Case kCases[] = {
      {"a third of the median is enough", {{"a", 9}, {"b", 9}, {"c", 3}}, {}},
      {"under a third", {{"a", 9}, {"b", 9}, {"c", 2}}, {"c"}},
      {"an even count: the median between", {{"a", 2}, {"b", 4}, {"c", 10}, {"d", 12}}, {"a"}},
      {"one gesture", {{"a", 1}}, {}},
      {"all alike", {{"a", 2}, {"b", 2}}, {}},
  };
  int set = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string folder = path("set" + std::to_string(set++));
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0777));
    int n = 0;
    for (const auto& [gesture, count] : c.counts) {
      for (int i = 0; i < count; ++i, ++n) {
        write_example(folder + "/" + gesture + std::to_string(i), 2, 100000, 2,
                      [n](int f, int k) { return n + f + k; }, 200000, gesture);
      }
    }
    const gestkit::CheckResult r = check({folder});
    std::vector<std::string> flagged, warned;
    for (const gestkit::GestureSummary& g : r.gestures) {
      if (g.fewExamples) flagged.push_back(g.name);
    }
    for (const gestkit::Finding& f : r.findings) {
      EXPECT_EQ("few-examples", f.kind) << f.message;
      EXPECT_EQ(gestkit::Severity::kWarning, f.severity);
      EXPECT_EQ(folder, f.file);
      warned.push_back(f.message);
    }
    EXPECT_EQ(c.few, flagged);
    EXPECT_EQ(c.few.size(), warned.size());
  }
  // The message of "under a third": 2 examples against a median of 9.
  const gestkit::CheckResult r = check({path("set1")});
  ASSERT_EQ(1u, r.findings.size());
  EXPECT_EQ("the gesture \"c\" has 2 examples, fewer than a third of the 9 of the median gesture: "
            "its model has little to learn from",
            r.findings[0].message);
}

// Brute force over the values of the set (gestkit_support.h): every
// feature's mean and population deviation over all 125 frames, each
// gesture's mean as a z-score; and the frame rates, 10^7 / sampPeriod.
TEST_F(CheckSet, FrameRatesAndZScoresPerGesture) {
  const gestkit::CheckResult r = check({set_});
  ASSERT_EQ(4u, r.gestures.size());  // lineup, other, point, wave
  struct Frames {
    const char* gesture;
    std::vector<double> first;  // each frame's value 0; value k is that + k
  };
  std::vector<Frames> frames = {{"lineup", {}}, {"other", {}}, {"point", {}}, {"wave", {}}};
  for (int j = 1; j <= 21; ++j) frames[0].first.push_back(0.25 * j);
  for (int j = 22; j <= 43; ++j) frames[1].first.push_back(0.25 * j);
  for (int row = 0; row < 27; ++row) frames[2].first.push_back(2000 + 18 * row + 1);
  for (int row = 0; row < 25; ++row) frames[3].first.push_back(18 * row + 1);
  for (int row = 0; row < 30; ++row) frames[3].first.push_back(1000 + 18 * row + 1);
  ASSERT_EQ(16u, r.featureMean.size());
  EXPECT_EQ(125u, r.featureFrames);
  for (int k : {0, 7, 15}) {
    SCOPED_TRACE(k);
    double sum = 0, squares = 0;
    for (const Frames& g : frames) {
      for (double v : g.first) sum += v + k;
    }
    const double mean = sum / 125;
    for (const Frames& g : frames) {
      for (double v : g.first) squares += (v + k - mean) * (v + k - mean);
    }
    const double sd = std::sqrt(squares / 125);
    EXPECT_NEAR(mean, r.featureMean[k], 1e-9 * mean);
    EXPECT_NEAR(sd, r.featureDeviation[k], 1e-9 * sd);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      double gestureSum = 0;
      for (double v : frames[i].first) gestureSum += v + k;
      const double z = (gestureSum / frames[i].first.size() - mean) / sd;
      EXPECT_EQ(frames[i].gesture, r.gestures[i].name);
      EXPECT_NEAR(z, r.gestures[i].z[k], 1e-9);
    }
  }
  // lineup and other 333667 (29.97...), point 333333, wave 400000 and
  // 411522: wave's median (25 + 24.3) / 2 lies 18% under the median of the
  // four gestures' (29.97...).
  const double framekeep = 1e7 / 333667, slow = 1e7 / 411522;
  EXPECT_DOUBLE_EQ(framekeep, r.gestures[0].framesPerSecond.median);
  EXPECT_DOUBLE_EQ(1e7 / 333333, r.gestures[2].framesPerSecond.max);
  EXPECT_DOUBLE_EQ(slow, r.gestures[3].framesPerSecond.min);
  EXPECT_DOUBLE_EQ(25, r.gestures[3].framesPerSecond.max);
  EXPECT_DOUBLE_EQ((25 + slow) / 2, r.gestures[3].framesPerSecond.median);
  EXPECT_EQ(2u, r.gestures[3].timedExamples);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(i == 3, r.gestures[i].rateDiffers) << i;
}

// Names padded by the columns a terminal gives them, not by their bytes.
TEST_F(CheckFiles, TheTableAlignsNamesByDisplayWidth) {
  const std::string cafe = "caf\xC3\xA9";                                        // 4 columns
  const std::string hand = "\xE6\x89\x8B\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 10
  ASSERT_EQ(0, ::mkdir(path("set").c_str(), 0777));
  int n = 0;
  for (const std::string& g : {cafe, std::string("wave"), hand}) {
    write_example(path("set/e" + std::to_string(n)), 2, 100000, 2,
                  [n](int f, int k) { return n + f + k; }, 200000, g);
    ++n;
  }
  gestkit::CheckOptions o;
  o.inputs = {path("set")};
  const Captured c = run_check_captured(o);
  EXPECT_EQ(0, c.status) << c.out;
  EXPECT_EQ("gesture     examples  frames min  median  max  seconds min  median    max\n" +
                cafe + "               1           2       2    2        0.020   0.020  0.020\n"
                "wave               1           2       2    2        0.020   0.020  0.020\n" +
                hand + "         1           2       2    2        0.020   0.020  0.020\n"
                "3 examples of 3 gestures, 6 frames, 0.060 s; 0 errors, 0 warnings\n",
            c.out);
}

TEST(CheckTable, NumbersArePlain) {
  gestkit::CheckResult r;
  gestkit::GestureSummary g;
  g.name = "long";
  g.examples = 2;
  g.frames = {11930000, 11930500, 11931000};
  g.seconds = {397.6666, 397.6833, 397.7};
  r.gestures.push_back(g);
  g.name = "half";
  g.frames = {25, 27.5, 30};
  r.gestures.push_back(g);
  const auto rows = gestkit::gesture_table(r);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ((std::vector<std::string>{"long", "2", "11930000", "11930500", "11931000", "397.667",
                                      "397.683", "397.700"}),
            rows[1]);
  EXPECT_EQ("27.5", rows[2][3]);
}

// Two examples whose names differ only in a byte that is not UTF-8: in the
// JSON both read "bad" and U+FFFD, and their Bytes fields tell them apart.
TEST_F(CheckFiles, JsonKeepsNamesThatAreNotUtf8Distinct) {
  ASSERT_EQ(0, ::mkdir(path("set").c_str(), 0777));
  write_example(path("set/bad\xFE"), 2, 100000, 2, [](int f, int k) { return f + k; }, 200000,
                "wave");
  write_example(path("set/bad\xFF"), 2, 100000, 2, [](int f, int k) { return f * k; }, 200000,
                "wave");
  write("set/train.scp", "bad\xFE.ext\n");  // bad\xFF is not listed: a finding
  gestkit::CheckOptions o;
  o.inputs = {path("set")};
  o.json = true;
  const Captured c = run_check_captured(o);
  ASSERT_EQ(0, c.status) << c.err;
  const nlohmann::json j = nlohmann::json::parse(c.out);
  ASSERT_EQ(2u, j["examples"].size());
  EXPECT_EQ("bad\xEF\xBF\xBD", j["examples"][0]["name"]);
  EXPECT_EQ(j["examples"][0]["name"], j["examples"][1]["name"]);
  EXPECT_EQ("626164fe", j["examples"][0]["nameBytes"]);
  EXPECT_EQ("626164ff", j["examples"][1]["nameBytes"]);
  std::string extHex;  // lower-case hex of the path's bytes
  for (unsigned char b : path("set/bad\xFF.ext")) {
    extHex += "0123456789abcdef"[b >> 4];
    extHex += "0123456789abcdef"[b & 15];
  }
  EXPECT_EQ(extHex, j["examples"][1]["extBytes"]);
  EXPECT_FALSE(j["examples"][0].contains("gestureBytes"));
  ASSERT_EQ(1u, j["findings"].size());
  EXPECT_EQ("not-in-scp", j["findings"][0]["kind"]);
  EXPECT_EQ("626164ff", j["findings"][0]["exampleBytes"]);
}

// Names from outside reach the terminal with their control bytes escaped:
// an escape sequence in a file name cannot drive it, a line feed cannot
// split a message.
TEST_F(CheckFiles, ControlBytesInNamesAreEscapedInTheText) {
  ASSERT_EQ(0, ::mkdir(path("set").c_str(), 0777));
  write_example(path("set/e1"), 2, 100000, 2, [](int f, int k) { return f + k; }, 200000,
                "wave");
  write_example(path("set/bad\x1B]0;x\x07"), 2, 100000, 2, [](int f, int k) { return f * k; },
                200000, "wave");
  write("set/train.scp", "e1.ext\n");
  gestkit::CheckOptions o;
  o.inputs = {path("set")};
  const Captured c = run_check_captured(o);
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_EQ(std::string::npos, c.out.find_first_of("\x1B\x07")) << c.out;
  EXPECT_NE(std::string::npos, c.out.find("bad\\x1B]0;x\\x07.ext: warning: ")) << c.out;

  RunResult shown = testing_support::run(GESTKIT_PATH, {"show", "set/no\nsuch.ext"}, dir());
  EXPECT_EQ(2, shown.status);
  EXPECT_EQ("gestkit: set/no\\x0Asuch.ext: No such file or directory\n", shown.err);
}

// A recordings tree given to check, as a newcomer would: the reason says
// what it is and gives the build command.
TEST_F(CheckFiles, ARecordingsTreeIsToldApartAndGetsTheBuildCommand) {
  ASSERT_EQ(0, ::mkdir(path("my recs").c_str(), 0777));
  ASSERT_EQ(0, ::mkdir(path("my recs/wave").c_str(), 0777));
  ASSERT_EQ(0, ::mkdir(path("other").c_str(), 0777));
  ASSERT_EQ(0, ::mkdir(path("other/wave").c_str(), 0777));
  write("my recs/wave/w1", "1 2 3\n");
  write("my recs/wave/time_w1", "100\n");
  write("other/wave/notes", "x\n");  // a folder, but no recording in it
  struct Case {
    std::string dir;
    std::string reason;
  };
  const Case kCases[] = {
      {path("my recs"),
       path("my recs") +
           ": this looks like a recordings tree (a folder per gesture of recordings and their "
           "time_ files), not a training set; make one with \"gestkit build '" +
           path("my recs") + "' OUT\" (OUT a new folder outside it), then check OUT"},
      {path("other"), path("other") + ": nothing to check: no .ext or .lab file, no labels.mlf, "
                                      "train.scp or gestures"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.dir);
    gestkit::CheckOptions o;
    o.inputs = {k.dir};
    const Captured c = run_check_captured(o);
    EXPECT_EQ(gestkit::kExitTrouble, c.status);
    EXPECT_EQ("gestkit: " + k.reason + "\n", c.err);
  }
}

// Past ten findings of a kind, the others are counted: one line says how
// many, after the last one shown, and the counts of every example still
// hold them.
TEST_F(CheckFiles, FindingsPastTenOfAKindAreCounted) {
  ASSERT_EQ(0, ::mkdir(path("set").c_str(), 0777));
  for (int i = 0; i < 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "e%02d", i);
    write_example(path("set/") + name, 2, 100000, 2,
                  [i](int f, int k) { return f == 1 && k == 0 ? NAN : i + f + k; }, 200000, "wave");
  }
  gestkit::CheckResult r = check({path("set")});
  EXPECT_EQ(12u, r.errors);
  ASSERT_EQ(10u, r.findings.size());
  ASSERT_EQ(1u, r.more.size());
  EXPECT_EQ("not-finite", r.more[0].kind);
  EXPECT_EQ(2u, r.more[0].count);
  EXPECT_EQ(path("set"), r.more[0].file);  // they are about two files
  ASSERT_EQ(12u, r.examples.size());
  for (const gestkit::ExampleSummary& e : r.examples) EXPECT_EQ(1u, e.errors) << e.name;

  // One fault repeated in one file: its counted findings name that file.
  std::string mlf = "#!MLF!#\n";
  for (int i = 0; i < 25; ++i) mlf += "\"*/e00.lab\"\n0 200000 wave\n.\n";
  for (int i = 1; i < 12; ++i) {
    mlf += "\"*/e" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
           ".lab\"\n0 200000 wave\n.\n";
  }
  write("set/labels.mlf", mlf);
  gestkit::CheckOptions o;
  o.inputs = {path("set")};
  const Captured c = run_check_captured(o);
  EXPECT_EQ(1, c.status);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < c.out.size();) {
    const std::size_t end = c.out.find('\n', at);
    lines.push_back(c.out.substr(at, end - at));
    at = end + 1;
  }
  // The files sort e00.ext ... e09.ext, labels.mlf: ten NaNs and their
  // count, then ten repeated patterns and theirs.
  const std::string prefix = "gestkit: " + path("set/labels.mlf") + ": error: ";
  ASSERT_GE(lines.size(), 22u) << c.out;
  EXPECT_EQ("gestkit: " + path("set") + ": error: and 2 more like it", lines[10]);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(prefix + "line " + std::to_string(3 * i + 5) +
                  ": the pattern \"*/e00.lab\" stands already at line 2; HTK takes the first",
              lines[11 + i]);
  }
  EXPECT_EQ(prefix + "and 14 more like it", lines[21]);
  EXPECT_NE(std::string::npos, c.out.find("; 36 errors, 0 warnings\n")) << c.out;
  o.json = true;
  const nlohmann::json j = nlohmann::json::parse(run_check_captured(o).out);
  ASSERT_EQ(2u, j["more"].size());  // sorted by kind
  EXPECT_EQ(nlohmann::json::parse(R"({"kind": "duplicate-pattern", "severity": "error",
      "count": 14, "message": "and 14 more like it"})")
                .dump(),
            [&] {
              nlohmann::json m = j["more"][0];
              m.erase("file");
              return m.dump();
            }());
  EXPECT_EQ(path("set/labels.mlf"), j["more"][0]["file"]);
  EXPECT_EQ(36, j["totals"]["errors"]);
}

}  // namespace
