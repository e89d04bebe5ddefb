// The pieces of gestkit report, shared by its files: the page being
// written (report.cc), the list of what to fix (report_fixes.cc) and the
// charts (report_charts.cc).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gestkit/check/check.h"
#include "gestkit/evaluation/evaluation.h"
#include "htk/error.h"
#include "htk/param_file.h"

namespace gestkit {
namespace report_detail {

// An HTML page written to a file descriptor as it is made, a piece at a
// time, so memory stays small whatever the page's size. The first failure
// to write is kept and ends the writing. Serves one writer.
class Page {
 public:
  explicit Page(int fd) : fd_(fd) {}
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Adds markup as it stands.
  void add(const std::string& markup);
  // Adds text from the data, escaped.
  void text(const std::string& text);
  // Writes what is buffered; false, with the reason in *err (kSystem), if
  // any write failed.
  bool finish(htk::Error* err);
  uint64_t bytes() const { return bytes_; }

 private:
  void flush();

  int fd_;
  std::string buffer_;
  htk::Error err_;
  uint64_t bytes_ = 0;
};

// What the page says about one example of check's summary.
struct ExampleView {
  const ExampleSummary* summary = nullptr;
  std::string anchor;                    // the id of its place on the page
  std::vector<const Finding*> findings;  // those kept about it, in check's order
  std::size_t errors = 0;                // those about it, kept or counted
  std::size_t warnings = 0;
  bool hasError = false;
  std::string recording;  // the recording it was made from, when the build's state says
  const std::vector<std::string>* buildWarnings = nullptr;  // when the build warned of it
  // What the evaluation makes of it, when the page has one and it is a suspect.
  models::SuspectGrade grade = models::SuspectGrade::kNone;
  bool bad() const { return errors + warnings > 0 || buildWarnings != nullptr; }
};

// The examples of one gesture, in check's order.
struct GestureView {
  const GestureSummary* summary = nullptr;
  std::string anchor;
  std::vector<const ExampleView*> examples;
};

// The views of the page: an example view per summary, anchors, findings
// sorted to their examples, examples by gesture.
struct Views {
  std::vector<ExampleView> examples;
  std::vector<ExampleView> unread;  // named by findings, with no summary (no picture)
  std::vector<std::string> unreadNames;
  std::vector<GestureView> gestures;
  std::map<std::string, std::size_t> byName;  // example name: index in examples
  std::map<std::string, std::size_t> unreadByName;
  const BuildVerdicts* build = nullptr;  // the check result's
};
void make_views(const CheckResult& r, Views* v);

// The anchor of an example on the page, or "" when it has none.
std::string anchor_of(const Views& v, const std::string& example);

// The list of what to fix, first on the page: the label conflicts (with
// the models' opinion when evaluation is given), the recordings the build
// left out, check's errors, the recordings the build put in with warnings
// and its notes on the tree, check's warnings; each with what to do.
void add_fix_list(const CheckResult& r, const Views& v, const SetEvaluation* evaluation,
                  Page* page);

// The axis of the length plot: from 0 to top seconds. An example longer
// than kOutlierFactor times the upper quartile of every example's length
// (the one three quarters of the way up: the ceil(3n/4)-th shortest) is an
// outlier: then the axis ends there (rounded up to a tick), so that one
// long example cannot squash the others, and cut says that some lie past
// it (they are drawn at its end, in red, and listed).
constexpr double kOutlierFactor = 3;
struct LengthAxis {
  double top = 1;
  bool cut = false;
};
LengthAxis length_axis(const std::vector<GestureView>& gestures);

// The mean map's colours span the z-scores from -kZScoreEnd to
// kZScoreEnd; those further out take the colour of the nearer end.
constexpr double kZScoreEnd = 2;

// The charts. Each adds one inline SVG or canvas, with its caption.
void add_examples_chart(const std::vector<GestureView>& gestures, Page* page);
void add_lengths_chart(const std::vector<GestureView>& gestures, Page* page);
void add_mean_map(const CheckResult& result, const std::vector<GestureView>& gestures, Page* page);

// The example's thumbnail: its frames as gestkit plot draws them (a note
// where they cannot be read). reader is kept from one call to the next.
void add_thumbnail(const ExampleView& e, htk::ParamReader* reader, Page* page);

// The evaluation at the top of the page (gestkit report --evaluate): the
// accuracy of the HMMs and of the DTW peer, the confusion matrix as a
// heatmap, and the suspects with their thumbnails, linked to their places
// on the page. e null: failure says why there is none, a line a reason.
void add_evaluation(const SetEvaluation* e, const htk::Error& failure, const Views& v,
                    htk::ParamReader* reader, Page* page);

// The evaluation's parts (report_suspects.cc): the confusion matrix with
// recall and precision beside it, its mistakes on a scale of their own; the
// recordings under two gestures; the suspects as cards, with their grade,
// path, frames and every other finding on their file, linked to their
// thumbnails; and the grade of each suspect put on its view.
void add_confusion_matrix(const models::Evaluation& e, Page* page);
void add_evaluation_conflicts(const SetEvaluation& e, const Views& v, Page* page);
void add_graded_suspects(const SetEvaluation& e, const Views& v, htk::ParamReader* reader,
                         Page* page);
void mark_suspects(const SetEvaluation& e, Views* v);

// A canvas the page's script draws: width x height cells, one code (see
// colour_code) each, row after row; cssClass names how it is shown.
void add_canvas(const std::vector<uint8_t>& codes, std::size_t width, std::size_t height,
                const std::string& cssClass, const std::string& extraAttributes, Page* page);

}  // namespace report_detail
}  // namespace gestkit
