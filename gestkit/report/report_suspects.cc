// gestkit report: what the evaluation says of each gesture and recording.
// The confusion matrix with each gesture's recall and precision beside it,
// its mistakes on a colour scale of their own; the recordings stored under
// two gestures; and the suspects as cards graded by how likely each is to
// be filed under the wrong gesture, each with every other finding on its
// file and a link to its thumbnail among the examples.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gestkit/common/strings.h"
#include "gestkit/report/report_internal.h"
#include "gestkit/view/heatmap.h"

namespace gestkit {
namespace report_detail {
namespace {

// Suspects shown as cards; the others are listed with links.
constexpr std::size_t kSuspectCards = 48;

// The colour of a count off the diagonal: light orange for 1, deepening to
// dark red for the largest, on a log scale, so that a single confusion
// stands out from the near-white 0 at a glance.
constexpr Rgb kOneMistake = {0xFF, 0xC0, 0x60};
constexpr Rgb kMostMistakes = {0xB0, 0x00, 0x00};
constexpr char kNoMistake[] = "#fafafa";

std::string hex_colour(const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

Rgb mistake_colour(std::size_t n, std::size_t most) {
  const double t = most <= 1 ? 0 : std::log(static_cast<double>(n)) / std::log(static_cast<double>(most));
  auto mix = [t](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::lround(a + (b - a) * std::min(1.0, std::max(0.0, t))));
  };
  return {mix(kOneMistake.r, kMostMistakes.r), mix(kOneMistake.g, kMostMistakes.g),
          mix(kOneMistake.b, kMostMistakes.b)};
}

std::string ratio_cell(double v) { return v < 0 ? "-" : fixed_number(v, 3); }

const char* grade_title(models::SuspectGrade g) {
  switch (g) {
    case models::SuspectGrade::kLikely:
      return "likely misfiled";
    case models::SuspectGrade::kPossible:
      return "possibly misfiled";
    case models::SuspectGrade::kOrdinary:
      return "an ordinary error";
    case models::SuspectGrade::kNone:
      break;
  }
  return "";
}

// The example of the page that an evaluated file is, or null.
const ExampleView* view_of_file(const Views& v, const std::string& file) {
  const std::string name = base_name(file).substr(0, base_name(file).rfind('.'));
  auto it = v.byName.find(name);
  return it == v.byName.end() ? nullptr : &v.examples[it->second];
}

// Every finding on the example's file, and what the build said of its
// recording, a line each.
void add_other_findings(const ExampleView& view, const Views& v, Page* page) {
  std::vector<std::string> lines;
  for (const Finding* f : view.findings) {
    lines.push_back(std::string(severity_name(f->severity)) + " " + f->kind + ": " + f->message);
  }
  if (view.buildWarnings != nullptr) {
    RecordingVerdict self;
    self.recording = view.recording;
    for (const std::string& w : *view.buildWarnings) {
      lines.push_back("build: " + (v.build != nullptr ? shown_note(*v.build, self, w) : w));
    }
  }
  const std::size_t counted = view.errors + view.warnings;
  if (counted > view.findings.size()) {
    lines.push_back("and " + std::to_string(counted - view.findings.size()) +
                    " more (see the list to fix)");
  }
  if (lines.empty()) {
    page->add("<br><span class=\"also none\">no other finding on its file</span>");
    return;
  }
  page->add("<ul class=\"also\">");
  for (const std::string& line : lines) {
    page->add("<li>");
    page->text(line);
    page->add("</li>");
  }
  page->add("</ul>");
}

void add_card(const SetEvaluation& e, std::size_t index, const Views& v, htk::ParamReader* reader,
              Page* page) {
  const models::ExampleResult& r = e.hmm.examples[index];
  const EvaluatedExample& x = e.examples[index];
  const std::string resembles = r.resembles >= 0 ? e.hmm.gestures[r.resembles] : "?";
  const ExampleView* view = view_of_file(v, x.file);
  const std::string grade = models::grade_name(r.grade);
  page->add("<figure class=\"ex suspect " + grade + "\" id=\"suspect-" + std::to_string(index) +
            "\">");
  if (view != nullptr) {
    page->add("<a href=\"#" + view->anchor + "\">");
    add_thumbnail(*view, reader, page);
    page->add("</a>");
  }
  page->add("<figcaption><span class=\"grade " + grade + "\">");
  page->text(grade_title(r.grade));
  page->add("</span>, probability " + fixed_number(r.probability, 3));
  if (r.truth >= 0 && e.hmm.fewExamples.size() > static_cast<std::size_t>(r.truth) &&
      e.hmm.fewExamples[static_cast<std::size_t>(r.truth)] &&
      r.probability >= e.grades.likely) {
    page->add(" <span class=\"few\" title=\"its gesture has few examples\">(few examples: at "
              "most possible)</span>");
  }
  page->add("<br><b>");
  page->text(x.file);
  page->add("</b>, " + counted(x.frames, "frame", "frames"));
  const std::string path = view != nullptr && !view->recording.empty()
                               ? view->recording
                               : (view != nullptr ? view->summary->extPath : "");
  if (!path.empty()) {
    page->add("<br><span class=\"from\">");
    page->text(path);
    page->add("</span>");
  }
  page->add("<br>filed as ");
  page->text(x.gesture);
  page->add(", resembles <b>");
  page->text(resembles);
  page->add("</b>, margin " + fixed_number(r.margin, 3) + " a frame");
  if (view != nullptr) {
    add_other_findings(*view, v, page);
    page->add("<br><a class=\"show\" href=\"#" + view->anchor + "\">show it among the examples of ");
    page->text(x.gesture);
    page->add("</a>");
  }
  page->add("</figcaption></figure>\n");
}

std::size_t graded(const SetEvaluation& e, models::SuspectGrade g) {
  std::size_t n = 0;
  for (std::size_t i : e.hmm.suspects) n += e.hmm.examples[i].grade == g;
  return n;
}

}  // namespace

void add_confusion_matrix(const models::Evaluation& e, Page* page) {
  std::size_t most = 0;
  for (std::size_t t = 0; t < e.gestures.size(); ++t) {
    for (std::size_t r = 0; r < e.gestures.size(); ++r) {
      if (t != r) most = std::max(most, e.confusion[t][r]);
    }
  }
  page->add(
      "<h3>Confusion matrix</h3>\n<p class=\"legend\">Rows: the true gesture; columns: the "
      "gesture recognised; a cell's number is the count. On the diagonal the colour is the "
      "share of its row recognised, from none (dark) to all (bright); off it, the mistakes on "
      "a scale of their own: <span class=\"swatch0\" style=\"background:" +
      std::string(kNoMistake) + "\">0</span> none, <span class=\"swatch0\" style=\"background:" +
      hex_colour(mistake_colour(1, most)) + "\">1</span> one");
  if (most > 1) {
    page->add(" to <span class=\"swatch0\" style=\"background:" +
              hex_colour(mistake_colour(most, most)) + ";color:#fff\">" + std::to_string(most) +
              "</span> the most");
  }
  page->add(". Recall: the share of a gesture's examples recognised as it; precision: the "
            "share of those recognised as a gesture that are it.</p>\n<table class=\"confusion\" "
            "id=\"confusion\"><tr><th>true \\ recognised</th>");
  for (const std::string& g : e.gestures) {
    page->add("<th>");
    page->text(g);
    page->add("</th>");
  }
  page->add("<th class=\"recall\">recall</th></tr>\n");
  for (std::size_t t = 0; t < e.gestures.size(); ++t) {
    std::size_t total = 0;
    for (std::size_t c : e.confusion[t]) total += c;
    page->add("<tr><th>");
    page->text(e.gestures[t]);
    page->add("</th>");
    for (std::size_t r = 0; r < e.gestures.size(); ++r) {
      const std::size_t n = e.confusion[t][r];
      std::string style;
      if (t == r) {
        const double share = total == 0 ? 0 : static_cast<double>(n) / static_cast<double>(total);
        const Rgb c = code_colour(colour_code(share, {0, 1}));
        style = "background:" + hex_colour(c) + ";color:" + (share < 0.5 ? "#fff" : "#000");
      } else if (n == 0) {
        style = std::string("background:") + kNoMistake + ";color:#bbb";
      } else {
        const Rgb c = mistake_colour(n, most);
        style = "background:" + hex_colour(c) + ";color:" + (c.g < 0x70 ? "#fff" : "#000");
      }
      const double share = total == 0 ? 0 : static_cast<double>(n) / static_cast<double>(total);
      page->add(std::string("<td class=\"cell") + (t == r ? " diagonal" : n > 0 ? " mistake" : "") +
                "\" style=\"" + style + "\" title=\"" + fixed_number(share * 100, 1) +
                "% of its row\">" + std::to_string(n) + "</td>");
    }
    page->add("<td class=\"recall\">" + ratio_cell(e.recall[t]) + "</td></tr>\n");
  }
  page->add("<tr class=\"precision\"><th>precision</th>");
  for (std::size_t g = 0; g < e.gestures.size(); ++g) {
    page->add("<td class=\"precision\">" + ratio_cell(e.precision[g]) + "</td>");
  }
  page->add("<td></td></tr>\n</table>\n");
}

void add_evaluation_conflicts(const SetEvaluation& e, const Views& v, Page* page) {
  if (e.conflicts.empty()) return;
  page->add("<h3 id=\"conflicts\">The same recording under two gestures (" +
            std::to_string(e.conflicts.size()) + ")</h3>\n<ul class=\"conflicts\">\n");
  for (const LabelConflict& c : e.conflicts) {
    page->add("<li>The same recording is filed");
    for (std::size_t k = 0; k < c.examples.size(); ++k) {
      const EvaluatedExample& x = e.examples[c.examples[k]];
      page->add(k == 0 ? " as " : k + 1 == c.examples.size() ? " and as " : ", as ");
      page->text(x.gesture);
      page->add(" (");
      const ExampleView* view = view_of_file(v, x.file);
      if (view != nullptr) page->add("<a href=\"#" + view->anchor + "\">");
      page->text(x.file);
      if (view != nullptr) page->add("</a>");
      page->add(")");
    }
    page->add(": one of them is wrong.");
    if (c.recognized >= 0) {
      page->add(c.agrees ? " The models take it for <b>" : " The models take it for neither, but for <b>");
      page->text(e.hmm.gestures[static_cast<std::size_t>(c.recognized)]);
      page->add("</b>.");
    }
    page->add(" Find which gesture it is, and remove the other copy from the recordings "
              "tree.</li>\n");
  }
  page->add("</ul>\n");
}

void add_graded_suspects(const SetEvaluation& e, const Views& v, htk::ParamReader* reader,
                         Page* page) {
  const std::vector<std::size_t>& suspects = e.hmm.suspects;
  page->add("<h3 id=\"suspects\">Suspects (" + std::to_string(suspects.size()) + ")</h3>\n");
  if (suspects.empty()) {
    page->add("<p>None: every example is recognised as its own gesture by models that never "
              "saw it.</p>\n");
    return;
  }
  page->add("<p class=\"legend\" id=\"grades\">Examples that models trained without them take "
            "for another gesture, the likeliest misfiled first. The probability is that of the "
            "recording being filed under the wrong gesture, from the cross-validated scores. "
            "<span class=\"key likely\">likely</span> " +
            fixed_number(e.grades.likely, 2) +
            " or more: look at the recording first; <span class=\"key possible\">possible"
            "</span> " +
            fixed_number(e.grades.possible, 2) +
            " or more; <span class=\"key ordinary\">ordinary</span> below: an ordinary error "
            "of the models, which confuse these gestures now and then, no reason to look at the "
            "recording. " +
            std::to_string(graded(e, models::SuspectGrade::kLikely)) + " likely, " +
            std::to_string(graded(e, models::SuspectGrade::kPossible)) + " possible, " +
            std::to_string(graded(e, models::SuspectGrade::kOrdinary)) +
            " ordinary.</p>\n<div class=\"gallery\">\n");
  const std::size_t shown = std::min(suspects.size(), kSuspectCards);
  for (std::size_t k = 0; k < shown; ++k) add_card(e, suspects[k], v, reader, page);
  page->add("</div>\n");
  if (shown == suspects.size()) return;
  page->add("<details><summary>and " + std::to_string(suspects.size() - shown) +
            " more</summary><ul class=\"more\">\n");
  for (std::size_t k = shown; k < suspects.size(); ++k) {
    const std::size_t i = suspects[k];
    const models::ExampleResult& r = e.hmm.examples[i];
    const ExampleView* view = view_of_file(v, e.examples[i].file);
    page->add("<li>");
    if (view != nullptr) page->add("<a href=\"#" + view->anchor + "\">");
    page->text(e.examples[i].file);
    if (view != nullptr) page->add("</a>");
    page->text(": " + std::string(models::grade_name(r.grade)) + ", probability " +
               fixed_number(r.probability, 3) + ", " + e.examples[i].gesture + ", resembles " +
               (r.resembles >= 0 ? e.hmm.gestures[r.resembles] : std::string("?")));
    page->add("</li>\n");
  }
  page->add("</ul></details>\n");
}

void mark_suspects(const SetEvaluation& e, Views* v) {
  for (std::size_t i : e.hmm.suspects) {
    const std::string& file = e.examples[i].file;
    const std::string name = base_name(file).substr(0, base_name(file).rfind('.'));
    auto it = v->byName.find(name);
    if (it != v->byName.end()) v->examples[it->second].grade = e.hmm.examples[i].grade;
  }
}

}  // namespace report_detail
}  // namespace gestkit
