// gestkit report: the charts of the page, as inline SVG (examples per
// gesture, example lengths) and as a canvas drawn by the page's script (the
// mean of each feature per gesture).
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "gestkit/common/json_text.h"
#include "gestkit/common/markup.h"
#include "gestkit/common/strings.h"
#include "gestkit/common/text_io.h"
#include "gestkit/report/report_internal.h"
#include "gestkit/view/heatmap.h"

namespace gestkit {
namespace report_detail {
namespace {

// The charts' layout in CSS pixels: a column of gesture names, then the
// plot.
constexpr int kNameColumn = 170;
constexpr int kPlotWidth = 620;
constexpr int kChartWidth = kNameColumn + kPlotWidth + 60;
constexpr std::size_t kNameChars = 24;  // longer names are cut (whole in the tooltip)

std::string px(double v) { return format_number(v, "%.1f"); }

// At most kNameChars characters of the name, with an ellipsis when cut.
std::string short_name(const std::string& name) {
  const std::string clean = clean_utf8(name);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) == 0x80) continue;
    if (++chars > kNameChars) return clean.substr(0, i) + "\xE2\x80\xA6";
  }
  return clean;
}

// A gesture's name at the left of row y (its middle), whole in a tooltip.
void add_row_name(const std::string& name, double y, Page* page) {
  page->add("<text class=\"name\" x=\"" + px(kNameColumn - 10) + "\" y=\"" + px(y) + "\"><title>");
  page->text(gesture_label(name));
  page->add("</title>");
  page->text(short_name(gesture_label(name)));
  page->add("</text>");
}

void open_svg(int height, const char* label, Page* page) {
  page->add("<svg class=\"chart\" width=\"" + std::to_string(kChartWidth) + "\" height=\"" +
            std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(kChartWidth) + " " +
            std::to_string(height) + "\" role=\"img\" aria-label=\"" + label + "\">");
}

// A horizontal axis under the rows, from 0 to top, ticks at least minStep
// apart, with its label.
void add_axis(double y, double top, double minStep, const char* label, Page* page) {
  page->add("<line class=\"axis\" x1=\"" + px(kNameColumn) + "\" y1=\"" + px(y) + "\" x2=\"" +
            px(kNameColumn + kPlotWidth) + "\" y2=\"" + px(y) + "\"/>");
  int decimals;
  for (double t : axis_ticks(0, top, 8, minStep, &decimals)) {
    const double x = kNameColumn + (top > 0 ? t / top * kPlotWidth : 0);
    page->add("<line class=\"axis\" x1=\"" + px(x) + "\" y1=\"" + px(y) + "\" x2=\"" + px(x) +
              "\" y2=\"" + px(y + 5) + "\"/><text class=\"tick\" x=\"" + px(x) + "\" y=\"" +
              px(y + 17) + "\">" + tick_text(t, decimals) + "</text>");
  }
  page->add("<text class=\"tick\" x=\"" + px(kNameColumn + kPlotWidth / 2.0) + "\" y=\"" +
            px(y + 34) + "\">" + label + "</text>");
}

// The value of the median of sorted values from..to (not included).
double median_of(const std::vector<double>& v, std::size_t from, std::size_t to) {
  const std::size_t n = to - from;
  if (n == 0) return 0;
  return n % 2 == 1 ? v[from + n / 2] : (v[from + n / 2 - 1] + v[from + n / 2]) / 2;
}

// A round top for an axis that holds max, ticks at least minStep apart.
double axis_top(double max, double minStep) {
  int decimals;
  const std::vector<double> ticks = axis_ticks(0, max, 8, minStep, &decimals);
  if (ticks.empty() || max <= 0) return 1;
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : max;
  return ticks.back() >= max ? ticks.back() : ticks.back() + step;
}

// One dot of the strip plot: an example's length, linked to its place.
void add_dot(const ExampleView& e, double x, double y, Page* page) {
  page->add("<a href=\"#" + e.anchor + "\"><circle class=\"" +
            std::string(e.findings.empty() ? "dot" : "dot bad") + "\" cx=\"" + px(x) + "\" cy=\"" +
            px(y) + "\" r=\"3.5\"><title>");
  page->text(e.summary->name + ": " + format_number(e.summary->seconds, "%.3f") + " s, " +
             std::to_string(e.summary->frames) + " frames");
  page->add("</title></circle></a>");
}

}  // namespace

void add_examples_chart(const std::vector<GestureView>& gestures, Page* page) {
  constexpr int kRow = 24;
  std::size_t most = 1;
  for (const GestureView& g : gestures) most = std::max(most, g.examples.size());
  const double top = axis_top(static_cast<double>(most), 1);
  const int height = static_cast<int>(gestures.size()) * kRow + 50;
  open_svg(height, "Examples per gesture", page);
  for (std::size_t i = 0; i < gestures.size(); ++i) {
    const double y = 6 + static_cast<double>(i) * kRow;
    const std::size_t n = gestures[i].examples.size();
    const double w = static_cast<double>(n) / top * kPlotWidth;
    add_row_name(gestures[i].summary->name, y + kRow / 2.0, page);
    page->add("<rect class=\"bar\" x=\"" + px(kNameColumn) + "\" y=\"" + px(y + 3) + "\" width=\"" +
              px(w) + "\" height=\"" + px(kRow - 6) + "\"/><text class=\"count\" x=\"" +
              px(kNameColumn + w + 6) + "\" y=\"" + px(y + kRow / 2.0) + "\">" + std::to_string(n) +
              "</text>");
  }
  add_axis(6 + static_cast<double>(gestures.size()) * kRow, top, 1, "examples", page);
  page->add("</svg>\n");
}

void add_lengths_chart(const std::vector<GestureView>& gestures, Page* page) {
  constexpr int kRow = 34;
  double longest = 0;
  for (const GestureView& g : gestures) longest = std::max(longest, g.summary->seconds.max);
  const double top = axis_top(longest, 0);
  const auto xOf = [&](double s) { return kNameColumn + s / top * kPlotWidth; };
  const int height = static_cast<int>(gestures.size()) * kRow + 50;
  open_svg(height, "Example lengths per gesture, in seconds", page);
  for (std::size_t i = 0; i < gestures.size(); ++i) {
    const GestureView& g = gestures[i];
    const double y = 6 + static_cast<double>(i) * kRow, mid = y + kRow / 2.0;
    add_row_name(g.summary->name, mid, page);
    std::vector<double> seconds;
    for (const ExampleView* e : g.examples) seconds.push_back(e->summary->seconds);
    std::sort(seconds.begin(), seconds.end());
    const std::size_t n = seconds.size();
    if (n == 0) continue;
    // The box: the medians of the lower and the upper half (the middle
    // value of an odd count in neither).
    const std::size_t half = n / 2;
    const double q1 = half == 0 ? seconds[0] : median_of(seconds, 0, half);
    const double q3 = half == 0 ? seconds[0] : median_of(seconds, n - half, n);
    page->add("<rect class=\"box\" x=\"" + px(xOf(q1)) + "\" y=\"" + px(y + 4) + "\" width=\"" +
              px(std::max(xOf(q3) - xOf(q1), 1.0)) + "\" height=\"" + px(kRow - 8) +
              "\"/><line class=\"median\" x1=\"" + px(xOf(g.summary->seconds.median)) + "\" y1=\"" +
              px(y + 2) + "\" x2=\"" + px(xOf(g.summary->seconds.median)) + "\" y2=\"" +
              px(y + kRow - 2) + "\"/>");
    // Dots spread up and down a little (golden-ratio steps), so that
    // examples of one length stay apart; those with findings last, on top.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t k = 0; k < g.examples.size(); ++k) {
        const ExampleView& e = *g.examples[k];
        if (e.findings.empty() != (pass == 0)) continue;
        const double jitter = std::fmod(static_cast<double>(k) * 0.6180339887, 1.0) - 0.5;
        add_dot(e, xOf(e.summary->seconds), mid + jitter * (kRow - 14), page);
      }
    }
  }
  add_axis(6 + static_cast<double>(gestures.size()) * kRow, top, 0, "seconds", page);
  page->add("</svg>\n");
}

void add_mean_map(const CheckResult& result, const std::vector<GestureView>& gestures, Page* page) {
  const std::size_t features = result.vectorSize;
  bool any = false;
  for (const GestureView& g : gestures) any = any || g.summary->mean.size() == features;
  if (features == 0 || !any) {
    page->add(
        "<p>No means: no example has frames of the set's length with only finite "
        "values.</p>\n");
    return;
  }
  // Each feature from its lowest gesture mean to its highest.
  std::vector<ColourRange> ranges(features, {INFINITY, -INFINITY});
  for (const GestureView& g : gestures) {
    if (g.summary->mean.size() != features) continue;
    for (std::size_t k = 0; k < features; ++k) {
      ranges[k].lo = std::min(ranges[k].lo, g.summary->mean[k]);
      ranges[k].hi = std::max(ranges[k].hi, g.summary->mean[k]);
    }
  }
  std::vector<uint8_t> codes;
  nlohmann::json values = nlohmann::json::array(), names = nlohmann::json::array();
  for (const GestureView& g : gestures) {
    const bool has = g.summary->mean.size() == features;
    nlohmann::json row = nlohmann::json::array();
    for (std::size_t k = 0; k < features; ++k) {
      codes.push_back(has ? colour_code(g.summary->mean[k], ranges[k]) : kNotFiniteCode);
      row.push_back(has ? nlohmann::json(g.summary->mean[k]) : nlohmann::json(nullptr));
    }
    values.push_back(row);
    names.push_back(gesture_label(g.summary->name));
  }
  constexpr int kRow = 22;
  const std::size_t width = std::min<std::size_t>(std::max<std::size_t>(features * 28, 240), 900);
  page->add("<div class=\"meanmap\"><div class=\"mlabels\">");
  for (const GestureView& g : gestures) {
    page->add("<div>");
    page->text(short_name(gesture_label(g.summary->name)));
    page->add("</div>");
  }
  page->add("</div>");
  std::string attributes = "style=\"width:" + std::to_string(width) +
                           "px;height:" + std::to_string(gestures.size() * kRow) + "px\" data-v=\"";
  attributes +=
      html_escape(json_text(values)) + "\" data-names=\"" + html_escape(json_text(names)) + "\"";
  add_canvas(codes, features, gestures.size(), "mean", attributes, page);
  page->add("</div>\n<p class=\"axisnote\">features 0 to " + std::to_string(features - 1) +
            ", left to right</p>\n<p id=\"mean-readout\" class=\"readout\">Point at a cell for "
            "its value.</p>\n");
}

}  // namespace report_detail
}  // namespace gestkit
