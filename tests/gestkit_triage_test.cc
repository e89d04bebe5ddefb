// What build, check, evaluate and report say of a corpus with the mistakes
// a lab makes, every one of them known (triage_corpus.h): 8 gestures, 6
// recordings misfiled, 3 cut short, 2 with a line missing a value, a
// gesture of 5 examples, a recording stored under a second gesture. The
// misfiled recordings are graded likely or possible, few untouched ones
// likely; each finding points at the right file; the page shows the grades.
//
// TRIAGE_SEEDS=N runs the measuring tests on the corpora of seeds 1 to N
// and prints the figures of each and their sums (one corpus, with its
// checks, by default); TRIAGE_LIKENESS=L makes the gestures more alike (the
// default 0.65 of models_synthetic.h's likeness).
#include <cairo.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "child_process.h"
#include "test_support.h"
#include "triage_corpus.h"

using nlohmann::json;
using testing_support::RunResult;

namespace {

class Triage : public testing_support::TempDirTest {
 protected:
  RunResult gestkit(const std::vector<std::string>& args) {
    return testing_support::run(GESTKIT_PATH, args, dir());
  }
  // The corpus in "rec" and its set in "set", built.
  testing_support::TriageCorpus make(const testing_support::TriageOptions& o) {
    std::filesystem::remove_all(path("rec"));
    std::filesystem::remove_all(path("set"));
    testing_support::TriageCorpus c = testing_support::make_triage_corpus(path("rec"), o);
    built_ = gestkit({"build", "--quiet", "rec", "set"});
    return c;
  }
  json evaluate() {
    const RunResult r = gestkit({"evaluate", "--json", "--no-peer", "set"});
    EXPECT_EQ(0, r.status) << r.err;
    return json::parse(r.out);
  }
  RunResult built_;
};

// GESTURE/NAME, as filed, of an example of evaluate's JSON.
std::string recording_of(const json& x) {
  const std::string file = x.at("file");
  return x.at("gesture").get<std::string>() + "/" + file.substr(0, file.size() - 4);
}

// How the suspects of one corpus came out against what is known of it.
struct Tally {
  std::size_t misfiled = 0, found = 0;  // found: graded likely or possible
  std::size_t misfiledLikely = 0;
  std::size_t untouched = 0, likely = 0, possible = 0, ordinary = 0;
  std::vector<std::string> missed;
};

Tally tally(const testing_support::TriageCorpus& c, const json& doc) {
  std::map<std::string, std::string> gradeOf;
  for (const json& s : doc.at("suspects")) gradeOf[recording_of(s)] = s.at("grade");
  Tally t;
  for (const std::string& m : c.misfiled) {
    ++t.misfiled;
    const std::string g = gradeOf.count(m) > 0 ? gradeOf[m] : "not a suspect";
    if (g == "likely" || g == "possible") {
      ++t.found;
      t.misfiledLikely += g == "likely";
    } else {
      t.missed.push_back(m + " (" + g + ")");
    }
  }
  const std::set<std::string> touched = c.touched();
  for (const json& x : doc.at("examples")) {
    const std::string rec = recording_of(x);
    if (touched.count(rec) > 0) continue;
    ++t.untouched;
    const std::string g = gradeOf.count(rec) > 0 ? gradeOf[rec] : "";
    t.likely += g == "likely";
    t.possible += g == "possible";
    t.ordinary += g == "ordinary";
  }
  return t;
}

TEST_F(Triage, MisfiledRecordingsAreLikelyOrPossibleAndFewUntouchedOnesLikely) {
  const char* seedsWanted = std::getenv("TRIAGE_SEEDS");
  const uint64_t seeds = seedsWanted != nullptr ? std::strtoull(seedsWanted, nullptr, 10) : 1;
  Tally all;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing_support::TriageOptions o;
    o.seed = seed;
    const testing_support::TriageCorpus c = make(o);
    ASSERT_EQ(1, built_.status) << built_.err;  // the two lines missing a value
    const json doc = evaluate();
    const Tally t = tally(c, doc);
    std::printf("seed %llu: %zu of %zu misfiled found (%zu likely); of %zu untouched, %zu "
                "likely, %zu possible, %zu ordinary; accuracy %.3f\n",
                static_cast<unsigned long long>(seed), t.found, t.misfiled, t.misfiledLikely,
                t.untouched,
                t.likely, t.possible, t.ordinary, doc.at("accuracy").get<double>());
    for (const std::string& m : t.missed) std::printf("  missed %s\n", m.c_str());
    all.misfiled += t.misfiled;
    all.found += t.found;
    all.misfiledLikely += t.misfiledLikely;
    all.untouched += t.untouched;
    all.likely += t.likely;
    all.possible += t.possible;
    all.ordinary += t.ordinary;
    if (seeds > 1) continue;
    EXPECT_EQ(6u, t.found) << testing::PrintToString(t.missed);
    EXPECT_LE(t.likely, 1u);
    // The copy under another gesture: a conflict whose models take it for
    // the original's gesture, and a suspect itself.
    ASSERT_EQ(1u, doc.at("conflicts").size());
    const json& conflict = doc["conflicts"][0];
    EXPECT_EQ(json({"gesture02_003.ext", "gesture04_020.ext"}), conflict.at("files"));
    EXPECT_EQ(json({"gesture02", "gesture04"}), conflict.at("gestures"));
    EXPECT_EQ("gesture02", conflict.at("agrees"));
    bool copyGraded = false;
    for (const json& s : doc.at("suspects")) {
      if (recording_of(s) == c.copy) copyGraded = s.at("grade") != "ordinary";
    }
    EXPECT_TRUE(copyGraded);
  }
  if (seeds > 1) {
    std::printf("all %llu: %zu of %zu misfiled found (%zu likely); of %zu untouched, %zu "
                "likely, %zu possible, %zu ordinary\n",
                static_cast<unsigned long long>(seeds), all.found, all.misfiled,
                all.misfiledLikely, all.untouched,
                all.likely, all.possible, all.ordinary);
  }
}

// On a clean set of correctly filed examples few reach the probability of
// "likely", and none is graded so.
TEST_F(Triage, OnACleanSetFewReachLikely) {
  const char* seedsWanted = std::getenv("TRIAGE_SEEDS");
  const uint64_t seeds = seedsWanted != nullptr ? std::strtoull(seedsWanted, nullptr, 10) : 1;
  std::size_t examples = 0, high = 0, suspects = 0, likely = 0, possible = 0;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing_support::TriageOptions o;
    o.misfiled = o.cutShort = o.missingValue = 0;
    o.fewGesture = o.storedTwice = false;
    o.seed = seed;
    make(o);
    ASSERT_EQ(0, built_.status) << built_.err;
    const json doc = evaluate();
    examples += doc.at("examples").size();
    for (const json& x : doc["examples"]) high += x.at("probability").get<double>() >= 0.9;
    for (const json& s : doc.at("suspects")) {
      ++suspects;
      likely += s.at("grade") == "likely";
      possible += s.at("grade") == "possible";
    }
  }
  std::printf("clean sets: of %zu examples %zu at 0.9 or more; %zu suspects, %zu likely, %zu "
              "possible\n",
              examples, high, suspects, likely, possible);
  EXPECT_LE(high, seeds);
  EXPECT_EQ(0u, likely);
}

// Each finding names the files to look at: the conflict both, once; the
// recordings cut short (their time files agree with them); the lines
// missing a value; the gesture of few examples.
TEST_F(Triage, BuildAndCheckPointAtTheRightFiles) {
  const testing_support::TriageCorpus c = make(testing_support::TriageOptions());
  const std::string& err = built_.err;
  EXPECT_NE(std::string::npos,
            err.find("gestkit: rec/" + c.original + ", rec/" + c.copy +
                     ": warning: the same recording is filed as gesture02 and as gesture04: one "
                     "of them is wrong\n"))
      << err;
  for (const std::string& r : c.cutShort) {
    EXPECT_NE(std::string::npos, err.find("gestkit: rec/" + r + ": warning: 10 frames, under 1/3 "
                                          "of its gesture's median of "))
        << r;
  }
  for (const std::string& r : c.missingValue) {
    EXPECT_NE(std::string::npos, err.find("gestkit: rec/" + r + ": line 10 holds 17 values, not "
                                          "18: every later frame is shifted"))
        << r;
  }
  EXPECT_EQ(std::string::npos, err.find("holds the same bytes")) << "a conflict is no duplicate";
  const RunResult check = gestkit({"check", "--json", "set"});
  const json doc = json::parse(check.out);
  const json& conflicts = doc.at("build").at("conflicts");
  ASSERT_EQ(1u, conflicts.size());
  EXPECT_EQ(json({"rec/" + c.original, "rec/" + c.copy}), conflicts[0].at("recordings"));
  std::set<std::string> outliers;
  bool few = false;
  for (const json& f : doc.at("findings")) {
    if (f.at("kind") == "length-outlier") outliers.insert(f.at("example"));
    few = few || (f.at("kind") == "few-examples" &&
                  f.at("message").get<std::string>().find("\"gesture07\" has 5 examples") !=
                      std::string::npos);
  }
  EXPECT_EQ((std::set<std::string>{"gesture00_006", "gesture01_006", "gesture04_006"}), outliers);
  EXPECT_TRUE(few);
}

// The page in a real browser: the cards' borders say their grade (red for
// likely, dashed orange for possible, grey for ordinary) and a confusion of
// 1 stands out in orange from the near-white 0; the script draws every
// canvas without a message.
TEST_F(Triage, ThePageShowsTheGradesByTheirBorders) {
  const std::string browser = testing_support::find_on_path("chromium");
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed";
  make(testing_support::TriageOptions());
  const RunResult r = gestkit({"report", "--evaluate", "--no-peer", "set", "-o", "page.html"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string page = read("page.html");
  for (const char* grade : {"likely", "possible", "ordinary"}) {
    EXPECT_NE(std::string::npos, page.find(std::string("<figure class=\"ex suspect ") + grade))
        << grade;
  }
  std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync",
                                   "--disable-dev-shm-usage", "--user-data-dir=" + path("profile"),
                                   "--enable-logging=stderr", "--v=0",
                                   "--virtual-time-budget=3000", "--hide-scrollbars",
                                   "--window-size=1300,2400", "--screenshot=" + path("shot.png"),
                                   "file://" + path("page.html")};
  if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
  testing_support::Child chromium(browser, args, dir());
  ASSERT_EQ(0, chromium.wait(60000)) << chromium.err();
  ASSERT_FALSE(chromium.timed_out()) << "chromium hung";
  EXPECT_EQ(std::string::npos, chromium.err().find(":CONSOLE")) << chromium.err();
  cairo_surface_t* png = cairo_image_surface_create_from_png(path("shot.png").c_str());
  ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(png)) << "no screenshot";
  std::map<uint32_t, std::size_t> pixels;
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  for (int y = 0; y < cairo_image_surface_get_height(png); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(png); ++x) {
      uint32_t p;
      std::memcpy(&p, data + static_cast<std::size_t>(y) * stride + 4 * x, 4);
      ++pixels[p & 0xFFFFFF];
    }
  }
  cairo_surface_destroy(png);
  // Borders of 3 pixels around 232-pixel cards, and cells of 3 em.
  EXPECT_GT(pixels[0xC00000], 1000u) << "no likely card's border";
  EXPECT_GT(pixels[0xE07B00], 500u) << "no possible card's border";
  EXPECT_GT(pixels[0x9A9A9A], 300u) << "no ordinary card's border";
  EXPECT_GT(pixels[0xFFC060], 300u) << "no confusion of 1 in orange";
}

}  // namespace
