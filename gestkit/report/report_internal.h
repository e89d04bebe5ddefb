// The pieces of gestkit report, shared by its files: the page being
// written (report.cc) and its charts (report_charts.cc).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gestkit/check/check.h"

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
  // Writes what is buffered; false, with the reason in *err, if any write
  // failed.
  bool finish(std::string* err);
  uint64_t bytes() const { return bytes_; }

 private:
  void flush();

  int fd_;
  std::string buffer_;
  std::string err_;
  uint64_t bytes_ = 0;
};

// What the page says about one example of check's summary.
struct ExampleView {
  const ExampleSummary* summary = nullptr;
  std::string anchor;                    // the id of its place on the page
  std::vector<const Finding*> findings;  // those about it, in check's order
  bool hasError = false;
};

// The examples of one gesture, in check's order.
struct GestureView {
  const GestureSummary* summary = nullptr;
  std::string anchor;
  std::vector<const ExampleView*> examples;
};

// The charts. Each adds one inline SVG or canvas, with its caption.
void add_examples_chart(const std::vector<GestureView>& gestures, Page* page);
void add_lengths_chart(const std::vector<GestureView>& gestures, Page* page);
void add_mean_map(const CheckResult& result, const std::vector<GestureView>& gestures, Page* page);

// A canvas the page's script draws: width x height cells, one code (see
// colour_code) each, row after row; cssClass names how it is shown.
void add_canvas(const std::vector<uint8_t>& codes, std::size_t width, std::size_t height,
                const std::string& cssClass, const std::string& extraAttributes, Page* page);

}  // namespace report_detail
}  // namespace gestkit
