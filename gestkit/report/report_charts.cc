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
void add_dot(const ExampleView& e, double x, double y, bool outlier, Page* page) {
  const char* cls = outlier ? "dot bad out" : e.bad() ? "dot bad" : "dot";
  page->add("<a href=\"#" + e.anchor + "\"><circle class=\"" + std::string(cls) + "\" cx=\"" +
            px(x) + "\" cy=\"" + px(y) + "\" r=\"" + (outlier ? "4.5" : "3.5") + "\"><title>");
  page->text(e.summary->name + ": " + format_number(e.summary->seconds, "%.3f") + " s, " +
             std::to_string(e.summary->frames) + " frames");
  page->add("</title></circle></a>");
}

// The legend of the mean map: the diverging scale from -kZScoreEnd to
// kZScoreEnd standard deviations, with its numbers.
void add_diverging_legend(Page* page) {
  constexpr int kSteps = 40, kWidth = 400, kLeft = 60, kHeight = 40;
  static_assert(kZScoreEnd == 2, "the labels name the ends and every whole SD between");
  const char* const kLabels[] = {"\u2264 \u22122 SD", "\u22121 SD", "0: the set's mean", "+1 SD",
                                 "\u2265 +2 SD"};
  page->add("<svg class=\"chart zlegend\" width=\"" + std::to_string(kLeft * 2 + kWidth) +
            "\" height=\"" + std::to_string(kHeight) +
            "\" role=\"img\" aria-label=\"Colour scale of the z-scores\">");
  for (int i = 0; i < kSteps; ++i) {
    const Rgb c = diverging_colour((i + 0.5) / kSteps);
    char fill[8];
    std::snprintf(fill, sizeof fill, "#%02x%02x%02x", c.r, c.g, c.b);
    page->add("<rect x=\"" + px(kLeft + static_cast<double>(i) * kWidth / kSteps) +
              "\" y=\"2\" width=\"" + px(kWidth / static_cast<double>(kSteps) + 0.3) +
              "\" height=\"14\" fill=\"" + fill + "\"/>");
  }
  for (int i = 0; i < 5; ++i) {
    const double x = kLeft + i / 4.0 * kWidth;
    page->add("<line class=\"axis\" x1=\"" + px(x) + "\" y1=\"16\" x2=\"" + px(x) +
              "\" y2=\"21\"/><text class=\"tick\" x=\"" + px(x) + "\" y=\"31\">" +
              kLabels[i] + "</text>");
  }
  page->add("</svg>\n");
}

// The examples too long for the axis, with their lengths, longest first.
void add_outlier_list(std::vector<const ExampleView*> outliers, double top, Page* page) {
  if (outliers.empty()) return;
  constexpr std::size_t kListed = 100;
  std::stable_sort(outliers.begin(), outliers.end(),
                   [](const ExampleView* a, const ExampleView* b) {
                     return a->summary->seconds > b->summary->seconds;
                   });
  page->add("<p class=\"outliers\" id=\"outliers\">The axis ends at " + plain_number(top, 3) +
            " s (three times the upper quartile of every example's length, rounded up), so that " +
            counted(outliers.size(), "longer example", "longer examples") +
            " cannot squash it; drawn in red at its end: ");
  for (std::size_t i = 0; i < outliers.size() && i < kListed; ++i) {
    const ExampleView& e = *outliers[i];
    page->add(std::string(i == 0 ? "" : ", ") + "<a href=\"#" + e.anchor + "\">");
    page->text(e.summary->name);
    page->add("</a> (");
    page->text(gesture_label(e.summary->gesture));
    page->add(") " + format_number(e.summary->seconds, "%.3f") + " s");
  }
  if (outliers.size() > kListed) {
    page->add(" and " + grouped_number(outliers.size() - kListed) + " more");
  }
  page->add(".</p>\n");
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
    const char* bar = gestures[i].summary->fewExamples ? "bar few" : "bar";
    page->add(std::string("<rect class=\"") + bar + "\" x=\"" + px(kNameColumn) + "\" y=\"" +
              px(y + 3) + "\" width=\"" +
              px(w) + "\" height=\"" + px(kRow - 6) + "\"/><text class=\"count\" x=\"" +
              px(kNameColumn + w + 6) + "\" y=\"" + px(y + kRow / 2.0) + "\">" + std::to_string(n) +
              "</text>");
  }
  add_axis(6 + static_cast<double>(gestures.size()) * kRow, top, 1, "examples", page);
  page->add("</svg>\n");
}

LengthAxis length_axis(const std::vector<GestureView>& gestures) {
  std::vector<double> all;
  for (const GestureView& g : gestures) {
    for (const ExampleView* e : g.examples) all.push_back(e->summary->seconds);
  }
  LengthAxis axis;
  if (all.empty()) return axis;
  std::sort(all.begin(), all.end());
  // The upper quartile by rank: the value three quarters of the way up.
  const double q3 = all[(3 * all.size() + 3) / 4 - 1];
  axis.top = axis_top(all.back(), 0);
  const double cut = kOutlierFactor * q3;
  if (cut > 0 && all.back() > cut) {
    axis.top = axis_top(cut, 0);
    axis.cut = all.back() > axis.top;
  }
  return axis;
}

void add_lengths_chart(const std::vector<GestureView>& gestures, Page* page) {
  constexpr int kRow = 34;
  const LengthAxis axis = length_axis(gestures);
  const double top = axis.top;
  const auto xOf = [&](double s) { return kNameColumn + std::min(s, top) / top * kPlotWidth; };
  const int height = static_cast<int>(gestures.size()) * kRow + 50;
  std::vector<const ExampleView*> outliers;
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
    // Those past the axis stand just right of its end.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t k = 0; k < g.examples.size(); ++k) {
        const ExampleView& e = *g.examples[k];
        const bool outlier = axis.cut && e.summary->seconds > top;
        if ((e.bad() || outlier) != (pass == 1)) continue;
        if (outlier) outliers.push_back(&e);
        const double jitter = std::fmod(static_cast<double>(k) * 0.6180339887, 1.0) - 0.5;
        const double x = outlier ? kNameColumn + kPlotWidth + 10 : xOf(e.summary->seconds);
        add_dot(e, x, mid + jitter * (kRow - 14), outlier, page);
      }
    }
  }
  const double bottom = 6 + static_cast<double>(gestures.size()) * kRow;
  add_axis(bottom, top, 0, axis.cut ? "seconds (cut; longer examples at the right)" : "seconds",
           page);
  if (axis.cut) {
    const double x = kNameColumn + kPlotWidth + 10;
    page->add("<line class=\"cut\" x1=\"" + px(x - 5) + "\" y1=\"2\" x2=\"" + px(x - 5) +
              "\" y2=\"" + px(bottom) + "\"/>");
  }
  page->add("</svg>\n");
  add_outlier_list(outliers, top, page);
}

void add_mean_map(const CheckResult& result, const std::vector<GestureView>& gestures, Page* page) {
  const std::size_t features = result.vectorSize;
  bool any = false;
  for (const GestureView& g : gestures) any = any || g.summary->z.size() == features;
  if (features == 0 || !any || result.featureDeviation.size() != features) {
    page->add(
        "<p>No means: no example has frames of the set's length with only finite "
        "values.</p>\n");
    return;
  }
  page->add("<p class=\"legend\">Each cell: the gesture's mean of the feature less the set's "
            "mean of it, in standard deviations of that feature over all " +
            grouped_number(result.featureFrames) +
            " frames of the set (a z-score). One scale for every feature, so a pale cell is a "
            "small difference whatever the feature's units.</p>\n");
  add_diverging_legend(page);
  const ColourRange range = {-kZScoreEnd, kZScoreEnd};
  std::vector<uint8_t> codes;
  nlohmann::json means = nlohmann::json::array(), zs = nlohmann::json::array(),
                 names = nlohmann::json::array();
  for (const GestureView& g : gestures) {
    const bool has = g.summary->z.size() == features;
    nlohmann::json meanRow = nlohmann::json::array(), zRow = nlohmann::json::array();
    for (std::size_t k = 0; k < features; ++k) {
      codes.push_back(has ? colour_code(g.summary->z[k], range) : kNotFiniteCode);
      meanRow.push_back(has ? nlohmann::json(g.summary->mean[k]) : nlohmann::json(nullptr));
      // Three decimals are more than the readout shows (two).
      zRow.push_back(has ? nlohmann::json(std::round(g.summary->z[k] * 1000) / 1000)
                         : nlohmann::json(nullptr));
    }
    means.push_back(std::move(meanRow));
    zs.push_back(std::move(zRow));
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
  const std::string attributes =
      "style=\"width:" + std::to_string(width) + "px;height:" +
      std::to_string(gestures.size() * kRow) + "px\" data-palette=\"diverging\" data-v=\"" +
      html_escape(json_text(means)) + "\" data-z=\"" + html_escape(json_text(zs)) +
      "\" data-names=\"" + html_escape(json_text(names)) + "\"";
  add_canvas(codes, features, gestures.size(), "mean", attributes, page);
  page->add("</div>\n<p class=\"axisnote\">features 0 to " + std::to_string(features - 1) +
            ", left to right</p>\n<p id=\"mean-readout\" class=\"readout\">Point at a cell for "
            "its mean and z-score.</p>\n");
}

}  // namespace report_detail
}  // namespace gestkit
