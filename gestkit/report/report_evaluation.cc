// gestkit report: the evaluation at the top of the page, where a reader
// looks first. Whether the gestures can be told apart (the accuracy, with
// the DTW peer's beside it), which are taken for which (the confusion
// matrix as a heatmap), and which recordings to look at first (the
// suspects, with their thumbnails).
#include <algorithm>
#include <cmath>

#include "gestkit/common/strings.h"
#include "gestkit/report/report_internal.h"
#include "gestkit/view/heatmap.h"

namespace gestkit {
namespace report_detail {
namespace {

std::string accuracy_text(const models::Evaluation& e) {
  return fixed_number(e.accuracy, 3) + " (95% interval " + fixed_number(e.interval.low, 3) +
         " to " + fixed_number(e.interval.high, 3) + "), " + std::to_string(e.correct) + " of " +
         counted(e.scored, "example", "examples") + " recognised";
}

void add_figures(const SetEvaluation& e, Page* page) {
  page->add("<p id=\"accuracy\"><b>HMMs</b> (" + std::to_string(e.states) + " states, " +
            counted(e.mixes, "component", "components") + " a state, " +
            (e.targeted ? "features " + e.kind + ", " : std::string()));
  if (e.trainedOn.empty()) {
    page->add(std::to_string(e.hmm.folds) + "-fold cross-validation): accuracy ");
  } else {
    page->add("trained on ");
    page->text(e.trainedOn + ", " + counted(e.trainingExamples, "example", "examples"));
    page->add(", this set recognised once): accuracy ");
  }
  page->text(accuracy_text(e.hmm));
  if (e.peer) {
    page->add(e.trainedOn.empty() ? ".<br><b>DTW nearest neighbour</b> on the same folds: "
                                  : ".<br><b>DTW nearest neighbour</b> among the examples "
                                    "trained on: ");
    page->text(accuracy_text(e.dtw));
  }
  page->add(".</p>\n");
}

// The sweep's topologies, the most accurate first, as evaluate prints them.
void add_sweep(const SetEvaluation& e, Page* page) {
  if (e.sweep.empty()) return;
  page->add("<h3>Topologies</h3>\n<p class=\"legend\">Each cross-validated on the same " +
            std::to_string(e.hmm.folds) +
            " folds, the most accurate first; the figures above are of the first.</p>\n"
            "<table class=\"sweep\" id=\"sweep\"><tr><th>states</th><th>mixes</th>"
            "<th>accuracy</th><th>95% interval</th><th>recognised</th></tr>\n");
  for (const SweepRow& r : e.sweep) {
    page->add("<tr><td>" + std::to_string(r.states) + "</td><td>" + std::to_string(r.mixes) +
              "</td>");
    if (!r.evaluated) {
      page->add("<td>-</td><td>-</td><td title=\"");
      page->text(r.error.message);
      page->add("\">cannot be trained</td></tr>\n");
      continue;
    }
    page->add("<td>" + fixed_number(r.accuracy, 3) + "</td><td>" +
              fixed_number(r.interval.low, 3) + " to " + fixed_number(r.interval.high, 3) +
              "</td><td>" + std::to_string(r.correct) + " of " + std::to_string(r.scored) +
              "</td></tr>\n");
  }
  page->add("</table>\n");
}

}  // namespace

void add_evaluation(const SetEvaluation* e, const htk::Error& failure, const Views& v,
                    htk::ParamReader* reader, Page* page) {
  page->add("<h2 id=\"evaluation\">Can the gestures be told apart?</h2>\n");
  if (e == nullptr) {
    page->add("<p class=\"error\">Cannot evaluate: ");
    const std::vector<std::string> reasons = failure.lines();
    for (std::size_t i = 0; i < reasons.size(); ++i) {
      if (i > 0) page->add("<br>\n");
      page->text(reasons[i]);
    }
    page->add("</p>\n");
    return;
  }
  add_figures(*e, page);
  add_sweep(*e, page);
  add_confusion_matrix(e->hmm, page);
  add_evaluation_conflicts(*e, v, page);
  add_graded_suspects(*e, v, reader, page);
}

}  // namespace report_detail
}  // namespace gestkit
