#include "gestkit/view/plot.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

#include "corpus/text_files.h"
#include "gestkit/common/frame_source.h"
#include "gestkit/common/markup.h"
#include "gestkit/common/param_input.h"
#include "gestkit/common/strings.h"
#include "gestkit/common/text_io.h"
#include "gestkit/view/heatmap.h"
#include "gestkit/view/segment_bands.h"
#include "htk/htk_format.h"
#include "htk/label_file.h"
#include "htk/text.h"
#include "htk/whole_file.h"

namespace gestkit {
namespace {

// Margins around the heatmap: the title and the frame axis above, the
// feature axis left, the legend right, the time axis below.
constexpr int kLeft = 80;
constexpr int kTop = 78;
constexpr int kRight = 130;
constexpr int kBottom = 56;

// Finer cells than this are averaged, whatever the picture's size, so the
// grid's memory stays bounded (4096 x 512 cells of 8 bytes).
constexpr std::size_t kMaxGridCols = 4096;
constexpr std::size_t kMaxGridRows = 512;

const char kFont[] = "sans-serif";

struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;
using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter>;

// What the picture shows.
struct Picture {
  int width = 0;
  int height = 0;
  std::string title;
  std::string facts;  // a line under the title
  int32_t sampPeriod = 0;
  HeatGrid grid;
  SegmentBands bands;
  int bandsHeight = 0;
};

double text_width(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text.c_str(), &ext);
  return ext.x_advance;
}

// The longest start of text (whole characters) that fits maxWidth with an
// ellipsis after it, or text itself when it fits.
std::string fit_text(cairo_t* cr, const std::string& text, double maxWidth) {
  if (maxWidth <= 0 || text_width(cr, text) <= maxWidth) return text;
  const std::string ellipsis = "\xE2\x80\xA6";
  std::vector<std::size_t> ends;  // where each character ends
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
  }
  std::size_t lo = 0, hi = ends.size();  // the answer keeps ends[0..lo) characters
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (text_width(cr, text.substr(0, ends[mid - 1]) + ellipsis) <= maxWidth) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return (lo == 0 ? std::string() : text.substr(0, ends[lo - 1])) + ellipsis;
}

// Draws text with its anchor at (x, y): align 0 left, 0.5 centred, 1 right;
// y the middle of a capital letter. Text too wide for maxWidth (when
// positive) is cut and ends in an ellipsis.
void draw_text(cairo_t* cr, const std::string& raw, double x, double y, double align,
               double maxWidth = 0) {
  const std::string text = fit_text(cr, clean_utf8(raw), maxWidth);
  cairo_text_extents_t capital;
  cairo_text_extents(cr, "H", &capital);
  cairo_move_to(cr, x - align * text_width(cr, text), y - capital.y_bearing / 2);
  cairo_show_text(cr, text.c_str());
}

void set_font(cairo_t* cr, double size, bool bold = false) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

uint32_t pixel(const Rgb& c) { return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b; }

// An RGB image of width x height pixels, each the colour colourAt(x, y).
template <typename ColourAt>
Surface raster(int width, int height, ColourAt colourAt) {
  Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return image;
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  for (int y = 0; y < height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x) row[x] = pixel(colourAt(x, y));
  }
  cairo_surface_mark_dirty(image.get());
  return image;
}

void paint_image(cairo_t* cr, cairo_surface_t* image, int x, int y) {
  cairo_set_source_surface(cr, image, x, y);
  cairo_paint(cr);
}

// The cells, one pixel each at the pixel's centre, so the picture needs no
// resampling (in SVG neither) and every cell keeps its exact colour.
void draw_cells(cairo_t* cr, const HeatGrid& g, const PlotArea& a) {
  const ColourRange range = g.range();
  std::vector<Rgb> colours(g.cells.size());
  for (std::size_t i = 0; i < g.cells.size(); ++i) {
    const double v = g.cells[i];
    colours[i] = std::isfinite(v) ? scale_colour(range.position(v)) : kNotFiniteColour;
  }
  std::vector<std::size_t> colOf(static_cast<std::size_t>(a.width));
  for (int x = 0; x < a.width; ++x) colOf[x] = (2 * x + 1) * g.cols / (2 * a.width);
  Surface image = raster(a.width, a.height, [&](int x, int y) {
    const std::size_t row = (2 * static_cast<std::size_t>(y) + 1) * g.rows / (2 * a.height);
    return colours[row * g.cols + colOf[x]];
  });
  paint_image(cr, image.get(), a.x, a.y);
}

void draw_empty(cairo_t* cr, const PlotArea& a, const char* why) {
  cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
  cairo_rectangle(cr, a.x, a.y, a.width, a.height);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  set_font(cr, 14);
  draw_text(cr, why, a.x + a.width / 2.0, a.y + a.height / 2.0, 0.5);
}

// Frame numbers along the top edge, at the middle of each frame's cells.
void draw_frame_axis(cairo_t* cr, const PlotArea& a, int64_t frames, bool top) {
  if (frames <= 0) return;
  int decimals;
  const double edge = top ? a.y : a.y + a.height;
  const double dir = top ? -1 : 1;
  for (double f : axis_ticks(0, static_cast<double>(frames - 1), a.width / 70.0, 1, &decimals)) {
    const double x = a.x + (f + 0.5) / static_cast<double>(frames) * a.width;
    line(cr, x, edge, x, edge + 5 * dir);
    draw_text(cr, tick_text(f, 0), x, edge + 13 * dir, 0.5);
  }
  draw_text(cr, top ? "frame" : "frame (no sample period: time unknown)",
            top ? a.x - 10 : a.x + a.width / 2.0, top ? edge - 13 : edge + 32, top ? 1 : 0.5);
}

// Seconds along the bottom edge: frame f spans f to f + 1 sample periods.
void draw_time_axis(cairo_t* cr, const PlotArea& a, int64_t frames, int32_t sampPeriod) {
  const double seconds = to_seconds(frames * int64_t{sampPeriod});
  const double edge = a.y + a.height;
  int decimals;
  for (double t : axis_ticks(0, seconds, a.width / 80.0, 0, &decimals)) {
    const double x = a.x + t / seconds * a.width;
    line(cr, x, edge, x, edge + 5);
    draw_text(cr, tick_text(t, decimals), x, edge + 13, 0.5);
  }
  draw_text(cr, "time (s)", a.x + a.width / 2.0, edge + 32, 0.5);
}

// Feature numbers down the left edge; every one where there is room.
void draw_feature_axis(cairo_t* cr, const PlotArea& a, std::size_t features) {
  if (features == 0) return;
  int decimals;
  const double n = static_cast<double>(features);
  for (double k : axis_ticks(0, n - 1, a.height / 16.0, 1, &decimals)) {
    const double y = a.y + (k + 0.5) / n * a.height;
    line(cr, a.x, y, a.x - 5, y);
    draw_text(cr, tick_text(k, 0), a.x - 8, y, 1);
  }
  cairo_save(cr);
  cairo_translate(cr, 18, a.y + a.height / 2.0);
  cairo_rotate(cr, -M_PI / 2);
  draw_text(cr, "feature", 0, 0, 0.5);
  cairo_restore(cr);
}

// The colour bar right of the cells: the largest value on top, the smallest
// below, and the grey of values that are not finite when there are any.
void draw_legend(cairo_t* cr, const PlotArea& a, const HeatGrid& g) {
  const int x = a.x + a.width + 22;
  const int width = 16;
  const int swatch = g.notFinite ? 30 : 0;
  const int height = std::max(a.height - swatch, 10);
  const double tx = x + width + 6;
  const double room = kRight - 22 - width - 8;
  if (g.hasValues) {
    Surface bar =
        raster(width, height, [&](int, int y) { return scale_colour(1.0 - (y + 0.5) / height); });
    paint_image(cr, bar.get(), x, a.y);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  if (!g.hasValues) {
    draw_text(cr, "no finite", x, a.y + 6, 0, room + width + 6);
    draw_text(cr, "values", x, a.y + 20, 0, room + width + 6);
  } else if (g.min == g.max) {
    draw_text(cr, "all " + significant_number(g.min, 4), tx, a.y + height / 2.0, 0, room);
  } else {
    draw_text(cr, "max " + significant_number(g.max, 4), tx, a.y + 6, 0, room);
    draw_text(cr, "min " + significant_number(g.min, 4), tx, a.y + height - 6, 0, room);
  }
  if (g.notFinite) {
    const Rgb c = kNotFiniteColour;
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
    cairo_rectangle(cr, x, a.y + a.height - 16, width, 16);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    draw_text(cr, "not finite", tx, a.y + a.height - 8, 0, room);
  }
}

void draw_picture(cairo_t* cr, const Picture& p) {
  const PlotArea a = plot_area(p.width, p.height, p.bandsHeight);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  set_font(cr, 15, true);
  draw_text(cr, p.title, 12, 20, 0, p.width - 24);
  set_font(cr, 11);
  draw_text(cr, p.facts, 12, 40, 0, p.width - 24);
  const HeatGrid& g = p.grid;
  if (g.cols > 0) {
    draw_cells(cr, g, a);
  } else {
    draw_empty(cr, a, g.frames == 0 ? "no frames" : "no features");
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, a.x - 0.5, a.y - 0.5, a.width + 1, a.height + 1);
  cairo_stroke(cr);
  set_font(cr, 11);
  const bool timed = p.sampPeriod > 0;
  draw_frame_axis(cr, a, g.frames, timed);
  if (timed && g.frames > 0) draw_time_axis(cr, a, g.frames, p.sampPeriod);
  draw_feature_axis(cr, a, g.features);
  draw_legend(cr, a, g);
  draw_segment_bands(cr, p.bands, a.x, a.width, a.y + a.height + kTimeAxisHeight, p.width);
}

// cairo's output, written to a file descriptor; the first failure is kept.
struct Sink {
  int fd = -1;
  htk::Error err;
};

cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
  Sink* sink = static_cast<Sink*>(closure);
  if (sink->err.failed()) return CAIRO_STATUS_WRITE_ERROR;
  if (htk::write_all(sink->fd, data, length, &sink->err)) return CAIRO_STATUS_SUCCESS;
  return CAIRO_STATUS_WRITE_ERROR;
}

// The reason a cairo step failed: the sink's own when writing failed.
bool cairo_ok(cairo_status_t status, const Sink& sink, htk::Error* err) {
  if (status == CAIRO_STATUS_SUCCESS && !sink.err.failed()) return true;
  if (sink.err.failed()) {
    *err = sink.err;
    return false;
  }
  return htk::fail(err,
                   status == CAIRO_STATUS_NO_MEMORY ? htk::ErrorCode::kOutOfMemory
                                                    : htk::ErrorCode::kInvalid,
                   cairo_status_to_string(status));
}

bool render(const Picture& p, bool svg, int fd, htk::Error* err) {
  Sink sink;
  sink.fd = fd;
  if (svg) {
    Surface surface(cairo_svg_surface_create_for_stream(write_to_sink, &sink, p.width, p.height));
    if (!cairo_ok(cairo_surface_status(surface.get()), sink, err)) return false;
    cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
    Cairo cr(cairo_create(surface.get()));
    draw_picture(cr.get(), p);
    if (!cairo_ok(cairo_status(cr.get()), sink, err)) return false;
    cr.reset();
    cairo_surface_finish(surface.get());
    return cairo_ok(cairo_surface_status(surface.get()), sink, err);
  }
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height));
  if (!cairo_ok(cairo_surface_status(surface.get()), sink, err)) return false;
  Cairo cr(cairo_create(surface.get()));
  draw_picture(cr.get(), p);
  if (!cairo_ok(cairo_status(cr.get()), sink, err)) return false;
  cr.reset();
  cairo_surface_flush(surface.get());
  return cairo_ok(cairo_surface_write_to_png_stream(surface.get(), write_to_sink, &sink), sink,
                  err);
}

bool write_picture(const Picture& p, const std::string& path, bool svg, htk::Error* err) {
  htk::TempOutput out;
  return out.create(path, err) && render(p, svg, out.fd(), err) && out.commit(err);
}

std::string facts_line(const htk::ParamHeader& h, int64_t frames, std::size_t features,
                       uint16_t kind) {
  std::string facts = counted(static_cast<uint64_t>(frames), "frame", "frames") + " of " +
                      counted(features, "feature", "features");
  if (h.sampPeriod > 0) {
    facts += ", " + seconds_text(frames * h.sampPeriod) + " s (a frame every " +
             std::to_string(h.sampPeriod) + " x 100 ns)";
  } else {
    facts += ", sampPeriod " + std::to_string(h.sampPeriod) + ": no time scale";
  }
  facts += "; kind " + htk::kind_name(h.parmKind);
  if (kind != h.parmKind) facts += ", drawn as " + htk::kind_name(kind);
  return facts;
}

// The features pipeline (planned) gives of frames frames (frame after
// frame at values), as a grid.
void features_grid(const models::FeaturePipeline& pipeline, const float* values, int64_t frames,
                   std::size_t maxCols, std::size_t maxRows, HeatGrid* grid) {
  std::vector<float> features;
  pipeline.apply(values, static_cast<std::size_t>(frames), &features);
  heat_grid_of(features.data(), frames, pipeline.vec_size(), maxCols, maxRows, grid);
}

// Every frame of the file open in reader, into frames: false on a read
// error (with why, cleared when the file ended early).
bool read_all_frames(htk::ParamReader* reader, std::vector<float>* frames, htk::Error* why) {
  frames->resize(static_cast<std::size_t>(reader->frames()) * reader->vector_size());
  for (float* at = frames->data(); reader->next(at, why);) at += reader->vector_size();
  return !why->failed() && reader->samples_read() >= reader->frames();
}

// A text recording (frame_source.h, as gestkit spot and build read it) is
// read once to its end for its frames, its period and its rows' warnings,
// then again into the grid, so that memory is the grid and a read buffer
// whatever its length; with --target its frames are held whole, as a
// parameter file's are.

// The second reading, into the grid: the same frames as the first found.
bool text_grid(const std::string& path, const TextRecordingScan& in, std::size_t maxCols,
               std::size_t maxRows, HeatGrid* grid, htk::Error* why) {
  FrameSource source;
  if (!reopen_text_recording(path, &source, why)) return false;
  const auto next = [&](float* frame, htk::Error* e) {
    std::size_t got = 0;
    return source.read(frame, 1, &got, e) && (got == 1 || changed_between_readings(path, e));
  };
  if (!read_heat_grid(in.frames, in.vecSize, maxCols, maxRows, next, grid, why)) return false;
  std::vector<float> more(in.vecSize);
  std::size_t got = 0;
  return source.read(more.data(), 1, &got, why) &&
         (got == 0 || changed_between_readings(path, why));
}

// The status for a file that could not be read: kExitTrouble when a system
// call failed or it is no regular file, kExitFound when it is malformed.
int input_status(const htk::Error& why) {
  return why.code == htk::ErrorCode::kSystem || why.code == htk::ErrorCode::kNotRegular
             ? kExitTrouble
             : kExitFound;
}

// Reads the text recording o.file to its end into *in (its rows' warnings
// written to err): kExitOk, or the status of its fault, with its line on err.
int scan_text_input(const PlotOptions& o, TextRecordingScan* in, std::FILE* err) {
  htk::Error why;
  const bool scanned = scan_text_recording(o.file, o.target.given, in, &why);
  for (const std::string& w : in->warnings) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(w).c_str());
  }
  if (scanned) return kExitOk;
  std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
  return input_status(why);
}

// The frames of the file drawn: into the grid, or with a target held whole
// in *held (a parameter file's; a text recording's are in in.values).
bool read_frames(const PlotOptions& o, bool text, const TextRecordingScan& in, htk::ParamReader* reader,
                 std::size_t cols, std::size_t rows, HeatGrid* grid, std::vector<float>* held,
                 htk::Error* why) {
  if (text) return o.target.given || text_grid(o.file, in, cols, rows, grid, why);
  if (o.target.given) return read_all_frames(reader, held, why);
  return read_heat_grid(reader, cols, rows, grid, why);
}

int trouble(std::FILE* err, const std::string& what) {
  std::fprintf(err, "gestkit: plot: %s\n", htk::printable(what).c_str());
  return kExitTrouble;
}

}  // namespace

PlotArea plot_area(int width, int height, int below) {
  return {kLeft, kTop, std::max(width - kLeft - kRight, 1),
          std::max(height - kTop - kBottom - below, 1)};
}

std::string default_title(const std::string& file) {
  const std::string name = base_name(file);
  const std::string labPath = label_path_of(file);
  std::string text;
  htk::Error why;
  if (!corpus::read_small_file(labPath, corpus::kMaxLabelFileBytes, &text, &why)) return name;
  std::vector<htk::LabelLine> lines;
  std::vector<htk::LabelProblem> problems;
  if (!htk::parse_labels(text, &lines, &problems) || lines.empty()) return name;
  return name + ": " + lines.front().name;
}

int run_plot(const PlotOptions& o, std::FILE*, std::FILE* err) {
  const bool svg = ends_with_folded(o.output, ".svg");
  if (!svg && !ends_with_folded(o.output, ".png")) {
    return trouble(err, o.output + ": the output's name must end in .png or .svg");
  }
  // As gestkit show tells the two kinds of file apart.
  if (ends_with(o.file, htk::kLabelSuffix)) {
    return trouble(err, o.file + ": a label file; plot draws a parameter file (.ext)");
  }
  if (o.width < kMinPlotWidth || o.height < kMinPlotHeight || o.width > kMaxPlotSide ||
      o.height > kMaxPlotSide) {
    return trouble(err, "--size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                            " is out of range");
  }
  if (!o.reference.empty() && o.segments.empty()) {
    return trouble(err, "--reference goes with --segments, the segments it is compared with");
  }
  htk::ParamReader reader;
  bool text = false;
  const int refused = open_param_input(o.file, &reader, err, &text);
  if (refused != kExitOk) return refused;
  TextRecordingScan textInput;
  if (text) {
    const int status = scan_text_input(o, &textInput, err);
    if (status != kExitOk) return status;
  }
  htk::Error why;
  const htk::ParamHeader h = text ? textInput.header() : reader.header();
  const int64_t frames = text ? textInput.frames : int64_t{reader.frames()};
  Picture p;
  p.width = o.width;
  p.height = o.height;
  if (!o.segments.empty()) {
    if (h.sampPeriod <= 0) {
      return trouble(err, o.file + ": its sampPeriod, " + std::to_string(h.sampPeriod) +
                              ", gives no time to place segments at");
    }
    if (!read_segment_bands(o.file, o.segments, o.reference, o.rest, &p.bands, &why)) {
      return trouble(err, why.message);
    }
    p.bands.duration = frames * h.sampPeriod;
    p.bandsHeight = bands_height(p.bands, o.width);
  }
  const PlotArea a = plot_area(o.width, o.height, p.bandsHeight);
  const std::size_t cols = std::min<std::size_t>(a.width, kMaxGridCols);
  const std::size_t rows = std::min<std::size_t>(a.height, kMaxGridRows);
  models::FeaturePipeline pipeline;
  const std::size_t vecSize = text ? textInput.vecSize : reader.vector_size();
  if (o.target.given &&
      !pipeline.plan(models::frame_kind(h.parmKind), vecSize, o.target, &why)) {
    return trouble(err, o.file + ": target " + htk::kind_name(o.target.kind) + ": " +
                            why.message);
  }
  std::vector<float> held;
  if (!read_frames(o, text, textInput, &reader, cols, rows, &p.grid, &held, &why)) {
    const std::string message = text ? why.message : frame_read_message(o.file, why);
    std::fprintf(err, "gestkit: %s\n", htk::printable(message).c_str());
    return text ? input_status(why) : kExitFound;
  }
  if (o.target.given) {
    features_grid(pipeline, (text ? textInput.values : held).data(), frames, cols, rows, &p.grid);
  }
  p.title = o.title.empty() ? default_title(o.file) : o.title;
  p.facts = facts_line(h, frames, p.grid.features, o.target.given ? pipeline.kind() : h.parmKind);
  p.sampPeriod = h.sampPeriod;
  if (!write_picture(p, o.output, svg, &why)) return trouble(err, o.output + ": " + why.message);
  return kExitOk;
}

void release_drawing_caches() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace gestkit
