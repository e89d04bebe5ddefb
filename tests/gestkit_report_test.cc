// gestkit report: the page of a training set made by the suite's own
// programs, clean and with faults (what it holds, errors first, links and
// marks), text from the data escaped, the thumbnail limit, refusals and
// failed writes; then the page opened in headless Chromium: no console
// message, the summary, the finding and a thumbnail per example in the
// DOM, and a screenshot that is not blank.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "gestkit/report/report.h"
#include "gestkit/report/report_internal.h"
#include "gestkit/state/build_state.h"
#include "gestkit_support.h"
#include "htk/byte_order.h"
#include "htk/htk_format.h"
#include "htk/param_file.h"
#include "test_support.h"

using testing_support::Captured;

namespace {

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

// The rows of the summary table, worked out by hand from the set (see
// gestkit_support.h): sorted by gesture; seconds are frames x sampPeriod.
const char* const kSummaryRows[] = {
    "<td><a href=\"#g-0\">lineup</a></td><td>1</td><td>21</td><td>21</td><td>21</td>"
    "<td>0.701</td><td>0.701</td><td>0.701</td>",
    "<td><a href=\"#g-1\">other</a></td><td>1</td><td>22</td><td>22</td><td>22</td>"
    "<td>0.734</td><td>0.734</td><td>0.734</td>",
    "<td><a href=\"#g-2\">point</a></td><td>1</td><td>27</td><td>27</td><td>27</td>"
    "<td>0.900</td><td>0.900</td><td>0.900</td>",
    // 25 x 400000 = 1 s, 30 x 411522 = 1.234566 s
    "<td><a href=\"#g-3\">wave</a></td><td>2</td><td>25</td><td>27.5</td><td>30</td>"
    "<td>1.000</td><td>1.117</td><td>1.235</td>",
};

// The examples sorted by path: their anchors on the page are ex-0 to ex-4.
const char* const kExamplesByPath[] = {"0_00001_000001", "1_00001_000002", "p1", "w1", "w2"};

class Report : public testing_support::TrainingSetTest {
 protected:

  Captured report(const std::string& dir, const std::string& output) {
    gestkit::ReportOptions o;
    o.dir = dir;
    o.output = output;
    return testing_support::run_captured(
        [&o](std::FILE* out, std::FILE* err) { return gestkit::run_report(o, out, err); });
  }

  // The faults: a NaN in p1 (an error) and "other" left out of train.scp
  // (a warning, on a file that sorts before p1.ext).
  void inject_faults() {
    const std::string p1 = set_ + "/p1.ext";
    std::string bytes = testing_support::read_file(p1);
    bytes.replace(htk::kHeaderBytes + 64 * 3 + 4 * 5, 4, testing_support::unhex("7F C0 00 00"));
    testing_support::write_file(p1, bytes);
    testing_support::write_file(set_ + "/train.scp",
                                "w1.ext\nw2.ext\np1.ext\n0_00001_000001.ext\n");
  }

};

TEST_F(Report, CleanSetHoldsTheSummaryAndEveryThumbnail) {
  Captured c = report(set_, path("report.html"));
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_EQ(path("report.html") +
                ": 5 examples of 4 gestures, 125 frames, 4.569 s; 0 errors, 0 warnings\n",
            c.out);
  EXPECT_EQ("", c.err);
  const std::string page = read("report.html");
  EXPECT_EQ("<!DOCTYPE html>", page.substr(0, 15));
  EXPECT_NE(std::string::npos,
            page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                      "'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline';"));
  // Nothing names a place outside the page.
  EXPECT_EQ(std::string::npos, page.find("http:"));
  EXPECT_EQ(std::string::npos, page.find("https:"));
  EXPECT_EQ(std::string::npos, page.find("src="));
  EXPECT_EQ(std::string::npos, page.find("url("));
  for (const char* row : kSummaryRows) EXPECT_NE(std::string::npos, page.find(row)) << row;
  EXPECT_NE(std::string::npos, page.find("None: gestkit check finds nothing wrong."));
  EXPECT_EQ(5u, count_of(page, "<canvas class=\"thumb\""));
  EXPECT_EQ(0u, count_of(page, "class=\"ex bad\""));
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(kExamplesByPath[i]);
    const std::string figure = "<figure class=\"ex\" id=\"ex-" + std::to_string(i) + "\">";
    const std::size_t at = page.find(figure);
    ASSERT_NE(std::string::npos, at);
    EXPECT_NE(std::string::npos, page.find(std::string("<b>") + kExamplesByPath[i] + "</b>", at));
  }
  // w1: 25 frames of 16 values, drawn as 25 x 16 cells.
  EXPECT_NE(std::string::npos, page.find("<canvas class=\"thumb\" width=\"25\" height=\"16\""));
  EXPECT_NE(std::string::npos, page.find("<b>w1</b><br>25 frames, 1.000 s</figcaption>"));
}

TEST_F(Report, FindingsComeErrorsFirstLinkedToTheirMarkedExamples) {
  inject_faults();
  Captured c = report(set_, path("report.html"));
  EXPECT_EQ(1, c.status) << c.err;
  EXPECT_NE(std::string::npos, c.out.find("; 1 error, 1 warning\n")) << c.out;
  const std::string page = read("report.html");
  const std::string error =
      "<tr class=\"finding\"><td class=\"error\">error</td><td><a href=\"#ex-2\">p1</a></td>"
      "<td>not-finite</td><td>frame 3, value 5 (both from 0) is nan; HTK cannot train on "
      "it</td><td class=\"fix\">Find the bad value in the recording, fix or remove the "
      "example.</td><td class=\"file\">" +
      set_ + "/p1.ext</td></tr>";
  const std::string warning =
      "<tr class=\"finding\"><td class=\"warning\">warning</td><td><a "
      "href=\"#ex-1\">1_00001_000002</a></td><td>not-in-scp</td>";
  const std::size_t e = page.find(error), w = page.find(warning);
  ASSERT_NE(std::string::npos, e) << "no error row";
  ASSERT_NE(std::string::npos, w) << "no warning row";
  EXPECT_LT(e, w);
  // Both examples are marked; p1's finding is its tooltip.
  EXPECT_NE(std::string::npos, page.find("<figure class=\"ex bad\" id=\"ex-2\">"));
  EXPECT_NE(std::string::npos, page.find("<figure class=\"ex bad\" id=\"ex-1\">"));
  EXPECT_EQ(2u, count_of(page, "class=\"ex bad\""));
  EXPECT_NE(std::string::npos,
            page.find("<span class=\"mark\" title=\"error not-finite: frame 3, value 5"));
  // Still a thumbnail for each of the five; p1's NaN cell is code 255, and
  // its strip plot dot is red.
  EXPECT_EQ(5u, count_of(page, "<canvas class=\"thumb\""));
  EXPECT_EQ(2u, count_of(page, "class=\"dot bad\""));
}

TEST_F(Report, TextFromTheDataIsEscaped) {
  // An example whose name and label hold markup, and a name that is not UTF-8.
  const std::string w1 = testing_support::read_file(set_ + "/w1.ext");
  testing_support::write_file(set_ + "/x<b>&\"'.ext", w1);
  testing_support::write_file(set_ + "/x<b>&\"'.lab", "0 10000000 <i>&amp\n");
  testing_support::write_file(set_ + "/bad\xFF.ext", w1);
  testing_support::write_file(set_ + "/bad\xFF.lab", "0 10000000 wave\n");
  Captured c = report(set_, path("report.html"));
  EXPECT_EQ(1, c.status) << c.err;  // neither is in labels.mlf
  const std::string page = read("report.html");
  EXPECT_EQ(std::string::npos, page.find("<b>&")) << "a raw name";
  EXPECT_EQ(std::string::npos, page.find("<i>")) << "a raw label";
  EXPECT_EQ(std::string::npos, page.find('\xFF'));
  EXPECT_NE(std::string::npos, page.find("<b>x&lt;b&gt;&amp;&quot;&#39;</b>"));
  EXPECT_NE(std::string::npos, page.find("&lt;i&gt;&amp;amp (1 example)</h3>"));
  EXPECT_NE(std::string::npos, page.find("<b>bad\xEF\xBF\xBD</b>"));  // U+FFFD
}

// A page stays small: at most 24 thumbnails a gesture, with the examples
// that have findings among them, the rest by name.
TEST_F(Report, AtMostTwentyFourThumbnailsPerGestureFaultsFirst) {
  const std::string many = path("many");
  std::filesystem::create_directory(many);
  for (int i = 0; i < 30; ++i) {
    htk::ParamHeader h;
    h.nSamples = 4;
    h.sampPeriod = 100000;
    h.sampSize = 8;
    h.parmKind = htk::kParmKindUser;
    std::string bytes(htk::kHeaderBytes + 4 * 8, '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(bytes.data());
    htk::encode_header(h, out);
    for (int v = 0; v < 8; ++v) {
      htk::put_be_float(out + htk::kHeaderBytes + 4 * v, i == 29 && v == 3 ? NAN : v + i);
    }
    char name[16];
    std::snprintf(name, sizeof name, "e%02d", i);
    testing_support::write_file(many + "/" + name + ".ext", bytes);
    testing_support::write_file(many + "/" + name + ".lab", "0 400000 swipe\n");
  }
  Captured c = report(many, path("many.html"));
  EXPECT_EQ(1, c.status) << c.err;
  const std::string page = read("many.html");
  EXPECT_EQ(24u, count_of(page, "<canvas class=\"thumb\""));
  EXPECT_NE(std::string::npos, page.find("<details><summary>and 6 more</summary>"));
  EXPECT_EQ(6u, count_of(page, "<li id=\"ex-"));
  EXPECT_NE(std::string::npos, page.find("<figure class=\"ex bad\" id=\"ex-29\">"));
  EXPECT_NE(std::string::npos, page.find("<li id=\"ex-28\">e28: 4 frames, 0.040 s</li>"));
}

TEST_F(Report, TroubleWritesNothingAndKeepsAnEarlierPage) {
  write("earlier.html", "an earlier page");
  struct Case {
    std::string dir, output, message;
  };
  const Case kCases[] = {
      {path("none"), path("earlier.html"),
       "gestkit: " + path("none") + ": No such file or directory\n"},
      {set_ + "/w1.ext", path("earlier.html"),
       "gestkit: report: " + set_ + "/w1.ext: not a folder; report reads a training set folder\n"},
      {set_, path("no/such/folder.html"),
       "gestkit: report: " + path("no/such/folder.html") + ": No such file or directory\n"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.message);
    Captured c = report(k.dir, k.output);
    EXPECT_EQ(2, c.status);
    EXPECT_EQ(k.message, c.err);
    EXPECT_EQ("", c.out);
    EXPECT_EQ("an earlier page", read("earlier.html"));
  }
  EXPECT_EQ((std::vector<std::string>{"earlier.html", "set"}), testing_support::folder_names(dir()));
}

// The page never replaces a file of the set it reads, under its own name
// or another (a hard link), nor a FIFO; a link to one is itself replaced,
// and what it points to stays.
TEST_F(Report, NeverReplacesAFileItReadsOrAFifo) {
  ASSERT_EQ(0, ::link((set_ + "/gestures").c_str(), path("gestures-too").c_str()));
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0666));
  struct Case {
    std::string output, message;
  };
  const Case kCases[] = {
      {set_ + "/labels.mlf", "a file the report reads; give another name"},
      {set_ + "/w1.ext", "a file the report reads; give another name"},
      {set_ + "/w1.lab", "a file the report reads; give another name"},
      {path("gestures-too"),
       "the file " + set_ + "/gestures, which the report reads; give another name"},
      {path("fifo"), "is a FIFO, not a regular file"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.output);
    const std::string before = testing_support::read_file(set_ + "/labels.mlf") +
                               testing_support::read_file(set_ + "/w1.ext") +
                               testing_support::read_file(set_ + "/w1.lab") +
                               testing_support::read_file(set_ + "/gestures");
    Captured c = report(set_, k.output);
    EXPECT_EQ(2, c.status);
    EXPECT_EQ("gestkit: report: " + k.output + ": " + k.message + "\n", c.err);
    EXPECT_EQ(before, testing_support::read_file(set_ + "/labels.mlf") +
                          testing_support::read_file(set_ + "/w1.ext") +
                          testing_support::read_file(set_ + "/w1.lab") +
                          testing_support::read_file(set_ + "/gestures"));
  }
  struct stat st;
  ASSERT_EQ(0, ::lstat(path("fifo").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  const std::string mlf = testing_support::read_file(set_ + "/labels.mlf");
  ASSERT_EQ(0, ::symlink((set_ + "/labels.mlf").c_str(), path("link.html").c_str()));
  Captured c = report(set_, path("link.html"));
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_EQ(mlf, testing_support::read_file(set_ + "/labels.mlf"));
  ASSERT_EQ(0, ::lstat(path("link.html").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(Report, FullDiskKeepsTheEarlierPage) {
  testing_support::SmallTmpfs fs(path("fs"), "size=256k");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  testing_support::write_file(fs.path() + "/report.html", "an earlier page");
  ASSERT_TRUE(fs.fill_leaving(2));
  Captured c = report(set_, fs.path() + "/report.html");
  EXPECT_EQ(2, c.status);
  EXPECT_EQ(
      "gestkit: report: " + fs.path() + "/report.html: cannot write: No space left on device\n",
      c.err);
  EXPECT_EQ("an earlier page", testing_support::read_file(fs.path() + "/report.html"));
  EXPECT_EQ((std::vector<std::string>{"filler", "report.html"}), fs.names());
}

// The state of a build of "rec" that left two recordings out and took w1
// with a warning, as gestkit build keeps it in the set.
void write_build_state(const std::string& set) {
  ASSERT_EQ(0, ::mkdir(gestkit::state_folder(set).c_str(), 0777));
  gestkit::BuildState s;
  s.recordings = "rec";
  s.names = "example";
  s.tree = {{"rec/notes.txt", "not a recording: no time file"}};
  const auto add = [&s](const char* recording, const char* name, gestkit::Verdict v,
                        std::vector<std::string> notes) {
    gestkit::ExampleRecord e;
    e.recording = recording;
    e.gesture = std::string(recording).substr(0, std::string(recording).find('/'));
    e.outName = name;
    e.verdict = v;
    e.notes = std::move(notes);
    s.examples.push_back(e);
  };
  add("lineup/0_00001_000001", "0_00001_000001", gestkit::Verdict::kConverted, {});
  add("other/1_00001_000002", "1_00001_000002", gestkit::Verdict::kConverted, {});
  add("point/p1", "p1", gestkit::Verdict::kConverted, {});
  add("wave/k1", "k1", gestkit::Verdict::kFailed, {"no time file time_k1"});
  add("wave/w1", "w1", gestkit::Verdict::kWarned, {"line 10 holds 17 values"});
  add("wave/w2", "w2", gestkit::Verdict::kConverted, {});
  htk::Error err;
  ASSERT_TRUE(gestkit::write_build_state(set, s, &err)) << err.message;
}

// What the build left out or took with warnings opens the page with check's
// findings, as one list: the build's failures, check's errors, the build's
// warnings and notes, check's warnings; each with what to do.
TEST_F(Report, TheListToFixHoldsTheBuildsVerdictsAndTheFindings) {
  inject_faults();
  write_build_state(set_);
  Captured c = report(set_, path("report.html"));
  EXPECT_EQ(1, c.status) << c.err;
  EXPECT_NE(std::string::npos,
            c.out.find("; 1 error, 1 warning; 1 recording left out by gestkit build, 1 in with "
                       "warnings\n"))
      << c.out;
  const std::string page = read("report.html");
  EXPECT_NE(std::string::npos,
            page.find("<p id=\"fix-intro\">gestkit build left 1 recording out of the set and put "
                      "1 in with warnings, with 1 note on the tree; gestkit check finds 1 error "
                      "and 1 warning.</p>"));
  const std::string rows[] = {
      "<tr class=\"left-out\"><td class=\"error\">not in the set</td><td>k1</td><td>left-out"
      "</td><td>no time file time_k1</td><td class=\"fix\">Fix the recording as the reason "
      "says, then run gestkit build again.</td><td class=\"file\">rec/wave/k1</td></tr>",
      "<tr class=\"finding\"><td class=\"error\">error</td><td><a href=\"#ex-2\">p1</a><br>"
      "<span class=\"from\">rec/point/p1</span></td><td>not-finite</td>",
      "<tr class=\"build-warning\"><td class=\"warning\">warning</td><td><a href=\"#ex-3\">w1"
      "</a></td><td>build-warning</td><td>line 10 holds 17 values</td><td class=\"fix\">Look at "
      "the recording: it is in the set, but gestkit build --strict leaves it out.</td><td "
      "class=\"file\">rec/wave/w1</td></tr>",
      "<tr class=\"tree-note\"><td class=\"warning\">warning</td><td></td><td>tree-note</td>"
      "<td>not a recording: no time file</td>",
      "<tr class=\"finding\"><td class=\"warning\">warning</td><td><a href=\"#ex-1\">"
      "1_00001_000002</a><br><span class=\"from\">rec/other/1_00001_000002</span></td><td>"
      "not-in-scp</td>",
  };
  std::size_t at = 0;
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    const std::size_t found = page.find(row);
    ASSERT_NE(std::string::npos, found);
    EXPECT_LT(at, found) << "out of order";
    at = found;
  }
  // w1, in the set with a warning, is marked among the thumbnails too.
  EXPECT_NE(std::string::npos, page.find("<figure class=\"ex bad\" id=\"ex-3\">"));
  EXPECT_NE(std::string::npos,
            page.find("<span class=\"mark\" title=\"build warning: line 10 holds 17 values\">"));
}

TEST_F(Report, ACleanSetWithAStateSaysBothAreClean) {
  write_build_state(set_);
  gestkit::BuildState s;
  bool found = false;
  htk::Error err;
  ASSERT_TRUE(gestkit::read_build_state(set_, &s, &found, &err)) << err.message;
  s.tree.clear();
  for (gestkit::ExampleRecord& e : s.examples) e.verdict = gestkit::Verdict::kConverted;
  ASSERT_TRUE(gestkit::write_build_state(set_, s, &err)) << err.message;
  EXPECT_EQ(0, report(set_, path("report.html")).status);
  EXPECT_NE(std::string::npos,
            read("report.html")
                .find("<p>None: gestkit build left no recording out, and gestkit check finds "
                      "nothing wrong.</p>"));
}

// The gesture table gives each gesture's frame rate and marks a rate off
// the others' and a gesture with few examples; so does the bar chart.
TEST_F(Report, GesturesShowTheirRatesAndTheirBalance) {
  Captured c = report(set_, path("report.html"));
  ASSERT_EQ(0, c.status) << c.err;
  std::string page = read("report.html");
  // lineup: 10^7 / 333667; wave: (25 + 10^7 / 411522) / 2, 18% under the
  // others' median.
  EXPECT_NE(std::string::npos, page.find("<td>0.701</td><td>29.97</td><td>29.97 to 29.97</td>"));
  EXPECT_NE(std::string::npos,
            page.find("<td class=\"off\" title=\"differs from the other gestures' rate by more "
                      "than 10%\">&#9670; 24.65</td><td>24.3 to 25</td>"));
  EXPECT_EQ(1u, count_of(page, "<td class=\"off\""));
  EXPECT_EQ(0u, count_of(page, "<td class=\"few\""));

  // 9, 9 and 2 examples: the third has under a third of the median.
  const std::string set = path("balance");
  std::filesystem::create_directory(set);
  for (int i = 0; i < 20; ++i) {
    const char* gesture = i < 9 ? "a" : i < 18 ? "b" : "c";
    htk::ParamHeader h;
    h.nSamples = 2;
    h.sampPeriod = 100000;
    h.sampSize = 4;
    h.parmKind = htk::kParmKindUser;
    std::string bytes(htk::kHeaderBytes + 8, '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(bytes.data());
    htk::encode_header(h, out);
    htk::put_be_float(out + htk::kHeaderBytes, static_cast<float>(i));
    htk::put_be_float(out + htk::kHeaderBytes + 4, static_cast<float>(i + 1));
    testing_support::write_file(set + "/e" + std::to_string(i) + ".ext", bytes);
    testing_support::write_file(set + "/e" + std::to_string(i) + ".lab",
                                std::string("0 200000 ") + gesture + "\n");
  }
  c = report(set, path("balance.html"));
  ASSERT_EQ(0, c.status) << c.err;
  page = read("balance.html");
  EXPECT_NE(std::string::npos,
            page.find("<td class=\"few\" title=\"under a third of the median count\">&#9650; 2"
                      "</td>"));
  EXPECT_EQ(1u, count_of(page, "<td class=\"few\""));
  EXPECT_EQ(1u, count_of(page, "<rect class=\"bar few\""));
  EXPECT_NE(std::string::npos, page.find("<td>few-examples</td><td>the gesture &quot;c&quot; has "
                                         "2 examples"));
}

// Examples of the given lengths in seconds, as views of one gesture.
struct Lengths {
  std::vector<gestkit::ExampleSummary> summaries;
  std::vector<gestkit::report_detail::ExampleView> views;
  gestkit::GestureSummary gesture;
  std::vector<gestkit::report_detail::GestureView> gestures;
  explicit Lengths(const std::vector<double>& seconds) {
    summaries.resize(seconds.size());
    views.resize(seconds.size());
    gestures.resize(1);
    gestures[0].summary = &gesture;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
      summaries[i].seconds = seconds[i];
      views[i].summary = &summaries[i];
      gestures[0].examples.push_back(&views[i]);
    }
  }
};

// An example longer than three times the upper quartile (the ceil(3n/4)-th
// shortest) of every length cuts the axis there, rounded up to a tick.
TEST(LengthAxis, OutliersCannotSquashTheAxis) {
  struct Case {
    std::vector<double> seconds;
    double top;
    bool cut;
  };
  const Case kCases[] = {
      {{1, 1, 1, 1, 100}, 3, true},    // quartile 1 (4th of 5): cut at 3
      {{1, 2, 3, 4}, 4, false},        // quartile 3 (3rd of 4): 9 is past every length
      {{2, 2, 2, 214}, 6, true},
      // Quartile 2.6 (6th of 7): cut at 7.8, rounded up to 8, which holds the
      // 8 s example.
      {{1.9, 2.1, 2.2, 2.3, 2.4, 2.6, 8}, 8, false},
      {{0, 0, 0}, 1, false},           // no length: the axis of 0 to 1
      {{5}, 5, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.seconds));
    const Lengths l(c.seconds);
    const gestkit::report_detail::LengthAxis axis = gestkit::report_detail::length_axis(l.gestures);
    EXPECT_DOUBLE_EQ(c.top, axis.top);
    EXPECT_EQ(c.cut, axis.cut);
  }
}

TEST_F(Report, AnOutlierIsDrawnAtTheAxisEndAndListed) {
  // w2 made 200 times longer: 30 frames of 82304400 (246.9 s).
  std::string w2 = read("set/w2.ext");
  w2.replace(4, 4, testing_support::unhex("04 E7 DD 90"));
  write("set/w2.ext", w2);
  Captured c = report(set_, path("report.html"));
  const std::string page = read("report.html");
  EXPECT_EQ(1u, count_of(page, "class=\"dot bad out\"")) << c.out;
  EXPECT_NE(std::string::npos, page.find("<p class=\"outliers\" id=\"outliers\">The axis ends "
                                         "at 3 s"));
  EXPECT_NE(std::string::npos,
            page.find("<a href=\"#ex-4\">w2</a> (wave) 246.913 s.</p>"));
  EXPECT_NE(std::string::npos, page.find("seconds (cut; longer examples at the right)"));
}

// The mean map: each gesture's mean as a z-score against the set, on one
// diverging scale from -2 to +2 standard deviations, with its numbers.
TEST_F(Report, TheMeanMapIsZScoresOnOneScale) {
  // One feature: a holds 0 and 0, b 2 and 2. The set's mean is 1 and its
  // deviation 1: a is at -1, b at +1, codes (z + 2) / 4 x 254 rounded:
  // 63.5 -> 64 (0x40) and 190.5 -> 191 (0xBF), "QL8=" in base64.
  const std::string set = path("two");
  std::filesystem::create_directory(set);
  for (int i = 0; i < 2; ++i) {
    htk::ParamHeader h;
    h.nSamples = 2;
    h.sampPeriod = 100000;
    h.sampSize = 4;
    h.parmKind = htk::kParmKindUser;
    std::string bytes(htk::kHeaderBytes + 8, '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(bytes.data());
    htk::encode_header(h, out);
    htk::put_be_float(out + htk::kHeaderBytes, 2.0f * i);
    htk::put_be_float(out + htk::kHeaderBytes + 4, 2.0f * i);
    testing_support::write_file(set + "/e" + std::to_string(i) + ".ext", bytes);
    testing_support::write_file(set + "/e" + std::to_string(i) + ".lab",
                                std::string("0 200000 ") + (i == 0 ? "a" : "b") + "\n");
  }
  Captured c = report(set, path("two.html"));
  ASSERT_EQ(0, c.status) << c.err << c.out;
  const std::string page = read("two.html");
  EXPECT_NE(std::string::npos,
            page.find("<canvas class=\"mean\" width=\"1\" height=\"2\" data-q=\"QL8=\""));
  EXPECT_NE(std::string::npos, page.find("data-palette=\"diverging\""));
  EXPECT_NE(std::string::npos, page.find("data-z=\"[[-1.0],[1.0]]\""));
  EXPECT_NE(std::string::npos, page.find("data-v=\"[[0.0],[2.0]]\""));
  EXPECT_NE(std::string::npos, page.find("in standard deviations of that feature over all 4 "
                                         "frames of the set (a z-score)"));
  for (const char* label : {"\u2264 \u22122 SD", "\u22121 SD", "0: the set's mean", "+1 SD",
                            "\u2265 +2 SD"}) {
    EXPECT_NE(std::string::npos, page.find(std::string(">") + label + "</text>")) << label;
  }
}

// Headless Chromium, run twice on the page (its DOM, then a screenshot),
// each with a fresh profile and a time limit.
class ReportInBrowser : public Report {
 protected:
  struct Run {
    int status = -1;
    bool timedOut = false;
    std::string out, err;
  };
  Run chromium(const std::string& chromiumPath, std::vector<std::string> args) {
    static int profiles = 0;
    const std::string profile = path("profile" + std::to_string(profiles++));
    std::vector<std::string> all = {"--headless",
                                    "--disable-gpu",
                                    "--disable-quic",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--disable-dev-shm-usage",
                                    "--user-data-dir=" + profile,
                                    "--enable-logging=stderr",
                                    "--v=0",
                                    "--virtual-time-budget=3000",
                                    "--timeout=15000"};
    if (::geteuid() == 0) all.push_back("--no-sandbox");
    all.insert(all.end(), args.begin(), args.end());
    testing_support::Child child(chromiumPath, all, dir());
    Run r;
    r.status = child.wait(30000);
    r.timedOut = child.timed_out();
    r.out = child.out();
    r.err = child.err();
    return r;
  }
  static std::vector<std::string> console_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < err.size()) {
      std::size_t end = err.find('\n', start);
      if (end == std::string::npos) end = err.size();
      const std::string line = err.substr(start, end - start);
      if (line.find(":CONSOLE") != std::string::npos) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }
};

TEST_F(ReportInBrowser, OpensWithoutErrorsAndShowsTheSet) {
  const std::string browser = testing_support::find_on_path("chromium");
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed";
  inject_faults();
  write_build_state(set_);
  ASSERT_EQ(1, report(set_, path("report.html")).status);
  const std::string url = "file://" + path("report.html");

  Run dom = chromium(browser, {"--dump-dom", url});
  ASSERT_FALSE(dom.timedOut) << "chromium hung";
  ASSERT_EQ(0, dom.status) << dom.err;
  EXPECT_EQ(std::vector<std::string>{}, console_lines(dom.err)) << "the page logged messages";
  const std::string& d = dom.out;
  ASSERT_NE(std::string::npos, d.find("<html lang=\"en\">"))
      << "no page, or a script error: " << d.substr(0, 300);
  // The script ran to its end and drew every canvas: 5 thumbnails, the
  // mean map and the thumbnails' colour scale.
  EXPECT_EQ(5u, count_of(d, "<canvas class=\"thumb\""));
  EXPECT_NE(std::string::npos, d.find("<body data-drawn=\"7\">"));
  for (const char* row : kSummaryRows) EXPECT_NE(std::string::npos, d.find(row)) << row;
  EXPECT_NE(std::string::npos, d.find("<td>not-finite</td><td>frame 3, value 5 (both from 0) is "
                                      "nan; HTK cannot train on it</td>"));
  EXPECT_NE(std::string::npos, d.find("<figure class=\"ex bad\" id=\"ex-2\">"));
  EXPECT_NE(std::string::npos, d.find("<tr class=\"left-out\"><td class=\"error\">not in the "
                                      "set</td><td>k1</td>"));
  EXPECT_NE(std::string::npos, d.find("<canvas class=\"mean\" width=\"16\" height=\"4\""));

  const std::string shotPath = path("shot.png");
  Run shot = chromium(browser, {"--screenshot=" + shotPath, "--window-size=1200,1600", url});
  ASSERT_FALSE(shot.timedOut) << "chromium hung";
  EXPECT_EQ(std::vector<std::string>{}, console_lines(shot.err));
  cairo_surface_t* png = cairo_image_surface_create_from_png(shotPath.c_str());
  ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(png)) << "no screenshot";
  EXPECT_EQ(1200, cairo_image_surface_get_width(png));
  EXPECT_EQ(1600, cairo_image_surface_get_height(png));
  // Text, charts and thumbnails: many colours, not one flat one.
  std::set<uint32_t> colours;
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  for (int y = 0; y < cairo_image_surface_get_height(png); y += 2) {
    for (int x = 0; x < cairo_image_surface_get_width(png); x += 2) {
      uint32_t p;
      std::memcpy(&p, data + static_cast<std::size_t>(y) * stride + 4 * x, 4);
      colours.insert(p & 0xFFFFFF);
    }
  }
  cairo_surface_destroy(png);
  EXPECT_GT(colours.size(), 100u);
}

}  // namespace
