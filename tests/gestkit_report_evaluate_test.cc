// gestkit report --evaluate: the cross-validation at the top of the page,
// on sets gestkit build makes from synthetic recordings: the accuracy, the
// confusion matrix, the suspects linked to their thumbnails; what it says
// when the folds cannot be trained on, and the set it cannot read.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "gestkit_models_support.h"
#include "models_synthetic.h"
#include "test_support.h"

using nlohmann::json;
using testing_support::RunResult;

namespace {

class ReportEvaluate : public testing_support::TempDirTest {
 protected:
  // Four gestures of 11 examples, told apart well, in "rec"; with
  // gesture01_004 filed under gesture03 when misfiled.
  void record(bool misfiled) {
    testing_support::write_recordings(synthetic::make_set(synthetic::clear_options()), path("rec"));
    if (!misfiled) return;
    for (const char* f : {"gesture01_004", "time_gesture01_004"}) {
      ASSERT_EQ(0, std::rename(path(std::string("rec/gesture01/") + f).c_str(),
                               path(std::string("rec/gesture03/") + f).c_str()));
    }
  }
  RunResult gestkit(const std::vector<std::string>& args) {
    return testing_support::run(GESTKIT_PATH, args, dir());
  }
  void build() { ASSERT_EQ(0, gestkit({"build", "--quiet", "rec", "set"}).status); }
};

std::string fixed3(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(ReportEvaluate, TheEvaluationComesFirstWithItsSuspectsLinked) {
  record(true);
  build();
  const RunResult r = gestkit({"report", "--evaluate", "set", "-o", "page.html"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("; accuracy 0.")) << r.out;
  const std::string page = read("page.html");
  const std::size_t evaluation = page.find("<h2 id=\"evaluation\">");
  ASSERT_NE(std::string::npos, evaluation);
  EXPECT_LT(evaluation, page.find("<h2 id=\"findings\">"));  // before everything else
  EXPECT_NE(std::string::npos, page.find("<p id=\"accuracy\"><b>HMMs</b> (6 states, 1 component "
                                         "a state, 5-fold cross-validation): accuracy "));
  EXPECT_NE(std::string::npos, page.find("<b>DTW nearest neighbour</b> on the same folds"));
  // The confusion matrix: a row and a column a gesture, 44 examples in all.
  const std::size_t table = page.find("<table class=\"confusion\"");
  const std::string matrix = page.substr(table, page.find("</table>", table) - table);
  EXPECT_EQ(4u, count_of(matrix, "<tr><th>gesture0"));
  EXPECT_EQ(16u, count_of(matrix, "<td class=\"cell"));
  EXPECT_EQ(4u, count_of(matrix, "<td class=\"cell diagonal\""));
  std::size_t total = 0;
  for (std::size_t at = matrix.find("\">", matrix.find("<td class=\"cell"));
       at != std::string::npos; at = matrix.find("<td class=\"cell", at + 1)) {
    const std::size_t open = matrix.find("\">", at) + 2;
    total += std::stoul(matrix.substr(open, matrix.find("</td>", open) - open));
  }
  EXPECT_EQ(44u, total);
  // Recall beside each row, precision under each column, as evaluate says.
  const json doc = json::parse(gestkit({"evaluate", "--json", "set"}).out);
  for (const char* g : {"gesture00", "gesture01", "gesture02", "gesture03"}) {
    SCOPED_TRACE(g);
    const std::size_t row = matrix.find(std::string("<tr><th>") + g + "</th>");
    ASSERT_NE(std::string::npos, row);
    const std::string line = matrix.substr(row, matrix.find("</tr>", row) - row);
    EXPECT_NE(std::string::npos, line.find("<td class=\"recall\">" +
                                           fixed3(doc["recall"][g].get<double>()) + "</td>"))
        << line;
  }
  EXPECT_NE(std::string::npos,
            matrix.find("<tr class=\"precision\"><th>precision</th><td class=\"precision\">" +
                        fixed3(doc["precision"]["gesture00"].get<double>()) + "</td>"));
  // The misfiled recording leads the suspects as likely, its card naming
  // its recording and frames, its thumbnail and its link to its place among
  // the examples, which is drawn there (not folded away).
  const std::size_t suspects = page.find("<h3 id=\"suspects\">");
  ASSERT_NE(std::string::npos, suspects);
  EXPECT_NE(std::string::npos, page.find("<span class=\"key likely\">likely</span> 0.90 or more",
                                         suspects));
  const std::size_t first = page.find("<figure class=\"ex suspect ", suspects);
  ASSERT_NE(std::string::npos, first);
  const std::string figure = page.substr(first, page.find("</figure>", first) - first);
  EXPECT_EQ(0u, figure.find("<figure class=\"ex suspect likely\"")) << figure;
  EXPECT_NE(std::string::npos, figure.find("<span class=\"grade likely\">likely misfiled</span>, "
                                           "probability 1.000<br><b>gesture01_004.ext</b>, "))
      << figure;
  EXPECT_NE(std::string::npos, figure.find("<span class=\"from\">rec/gesture03/gesture01_004"
                                           "</span><br>filed as gesture03, resembles <b>gesture01"
                                           "</b>"))
      << figure;
  EXPECT_NE(std::string::npos, figure.find("no other finding on its file")) << figure;
  const std::size_t href = figure.find("<a href=\"#");
  ASSERT_NE(std::string::npos, href);
  const std::string anchor = figure.substr(href + 10, figure.find('"', href + 10) - href - 10);
  const std::size_t target = page.find("id=\"" + anchor + "\"");
  ASSERT_NE(std::string::npos, target);
  const std::size_t figureStart = page.rfind("<figure class=\"ex", target);
  EXPECT_EQ(figureStart, page.rfind("<figure class=\"ex likely\" id=\"" + anchor + "\">", target))
      << page.substr(figureStart, 120);
  const std::size_t opened = page.rfind("<details>", target);
  const std::size_t closed = page.rfind("</details>", target);
  EXPECT_TRUE(opened == std::string::npos || (closed != std::string::npos && closed > opened))
      << "the example is inside a folded list";
  EXPECT_NE(std::string::npos, figure.find("<canvas class=\"thumb\""));
}

// A recording under two gestures opens the list to fix as one row naming
// both, with the models' opinion and no advice to keep either.
TEST_F(ReportEvaluate, ALabelConflictIsOneRowWithTheModelsOpinion) {
  record(false);
  for (const char* f : {"gesture01_004", "time_gesture01_004"}) {
    std::filesystem::copy_file(path(std::string("rec/gesture01/") + f),
                               path(std::string("rec/gesture03/") + f));
  }
  ASSERT_EQ(0, gestkit({"build", "--quiet", "--names", "gesture-example", "rec", "set"}).status);
  const RunResult r = gestkit({"report", "--evaluate", "--no-peer", "set", "-o", "page.html"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string page = read("page.html");
  const std::size_t row = page.find("<tr class=\"conflict\">");
  ASSERT_NE(std::string::npos, row);
  const std::string conflict = page.substr(row, page.find("</tr>", row) - row);
  EXPECT_NE(std::string::npos, conflict.find(">gesture01_gesture01_004</a> <span class=\"from\">("
                                             "gesture01)</span><br><a "))
      << conflict;
  EXPECT_NE(std::string::npos, conflict.find(">gesture03_gesture01_004</a>")) << conflict;
  EXPECT_NE(std::string::npos,
            conflict.find("<td>the same recording is filed as gesture01 and as gesture03: one of "
                          "them is wrong; the models take it for gesture01</td>"))
      << conflict;
  EXPECT_EQ(std::string::npos, conflict.find("--strict leaves it out")) << conflict;
  EXPECT_EQ(std::string::npos, page.find("it is in the set, but gestkit build --strict leaves it "
                                         "out.</td><td class=\"file\">rec/gesture0"))
      << "a row of the conflict advises keeping one";
  EXPECT_EQ(2u, count_of(page, "See the label conflict above: one of its two files is wrong."));
  // The evaluation says it too, and grades the misfiled copy.
  EXPECT_NE(std::string::npos, page.find("<h3 id=\"conflicts\">The same recording under two "
                                         "gestures (1)</h3>"));
  const std::size_t card = page.find("<figure class=\"ex suspect ");
  ASSERT_NE(std::string::npos, card);
  const std::string figure = page.substr(card, page.find("</figure>", card) - card);
  EXPECT_NE(std::string::npos, figure.find("<b>gesture03_gesture01_004.ext</b>")) << figure;
  EXPECT_NE(std::string::npos, figure.find("build: in a label conflict with "
                                           "rec/gesture01/gesture01_004"))
      << figure;
}

TEST_F(ReportEvaluate, FoldsThatCannotBeTrainedOnAreSaidOnThePage) {
  record(false);
  // gesture02 keeps one example: the fold that holds it has none to learn from.
  for (int i = 1; i < 11; ++i) {
    const std::string name = "gesture02_" + std::string(i < 10 ? "00" : "0") + std::to_string(i);
    ASSERT_EQ(0, std::remove(path("rec/gesture02/" + name).c_str())) << name;
    ASSERT_EQ(0, std::remove(path("rec/gesture02/time_" + name).c_str()));
  }
  build();
  RunResult r = gestkit({"report", "--evaluate", "--folds", "5", "set", "-o", "page.html"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("gestkit: report: cannot evaluate: ")) << r.err;
  EXPECT_NE(std::string::npos, read("page.html").find("<p class=\"error\">Cannot evaluate: "));
  // Without --evaluate the page has no such section.
  r = gestkit({"report", "set", "-o", "plain.html"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string::npos, read("plain.html").find("id=\"evaluation\""));
}

TEST_F(ReportEvaluate, ASetThatCannotBeEvaluatedWritesNoPage) {
  record(false);
  build();
  write("page.html", "the earlier page");
  // A NaN in a frame: check finds it, training refuses the set.
  std::string ext = read("set/gesture00_000.ext");
  ext.replace(12, 4, std::string("\x7F\xC0\x00\x00", 4));
  write("set/gesture00_000.ext", ext);
  const RunResult r = gestkit({"report", "--evaluate", "set", "-o", "page.html"});
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("gestkit: report: cannot evaluate: ")) << r.err;
  EXPECT_EQ("the earlier page", read("page.html"));
}

// The page with its evaluation opens in a real browser without a message,
// and its script draws every thumbnail, the suspects' too.
TEST_F(ReportEvaluate, ThePageOpensInABrowser) {
  const std::string browser = testing_support::find_on_path("chromium");
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed";
  record(true);
  build();
  ASSERT_EQ(0, gestkit({"report", "--evaluate", "set", "-o", "page.html"}).status);
  std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync",
                                   "--disable-dev-shm-usage", "--user-data-dir=" + path("profile"),
                                   "--enable-logging=stderr", "--v=0",
                                   "--virtual-time-budget=3000", "--dump-dom",
                                   "file://" + path("page.html")};
  if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
  testing_support::Child chromium(browser, args, dir());
  ASSERT_EQ(0, chromium.wait(60000)) << chromium.err();
  ASSERT_FALSE(chromium.timed_out()) << "chromium hung";
  EXPECT_EQ(std::string::npos, chromium.err().find(":CONSOLE")) << chromium.err();
  const std::string dom = chromium.out();
  ASSERT_NE(std::string::npos, dom.find("id=\"evaluation\"")) << dom.substr(0, 300);
  EXPECT_EQ(std::string::npos, dom.find("data-script-errors=\""));  // set by the page on an error
  const std::string drawn = "data-drawn=\"";
  const std::size_t at = dom.find(drawn);
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ(count_of(read("page.html"), "<canvas "),
            std::stoul(dom.substr(at + drawn.size())));
}

}  // namespace
