// gestkit plot: one example or continuous recording (a parameter file or a
// text recording) drawn as a heatmap, PNG or SVG, with cairo.
#pragma once

#include <cstdio>
#include <string>

#include "gestkit/common/exit_status.h"
#include "models/features.h"

namespace gestkit {

// gestkit plot [--title TEXT] [--size WxH] [--target KIND [--delta-window N]
//              [--acc-window N] [--third-window N]] FILE -o OUT.png|OUT.svg
struct PlotOptions {
  std::string title;  // empty: the file's name and its label
  int width = 1200;
  int height = 700;
  models::FeatureTarget target;  // given: the features models of that kind see
  std::string file;
  std::string output;
  // A continuous recording's segments, drawn as bands under the time axis:
  // the master label file gestkit spot -o wrote and, when given, the
  // reference (a master label file or a folder of .lab files).
  std::string segments;
  std::string reference;
  std::string rest = "rest";
};

// The sizes a picture may have, in pixels.
constexpr int kMinPlotWidth = 320;
constexpr int kMinPlotHeight = 200;
constexpr int kMaxPlotSide = 10000;

// Where the heatmap stands in a picture of width x height pixels: frames
// across from x (time running right), features down from y (feature 0 on
// top), each frame and feature an equal share of the width and height.
struct PlotArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// below: the pixels that segment bands take under the time axis.
PlotArea plot_area(int width, int height, int below = 0);
// The pixels the time axis takes under the cells; segment bands come after.
constexpr int kTimeAxisHeight = 40;

// The title drawn when none is given: the file's name without its folders
// and, when the label file beside it (label_path_of) parses as "start end
// name" lines, ": " and the name on its first line.
std::string default_title(const std::string& file);

// Runs gestkit plot: draws options.file as options.width x options.height
// pixels into options.output, a PNG or an SVG file by the output's suffix
// (".png" or ".svg", in any case). Time runs across, in seconds from
// sampPeriod below and in frames above (frames only when sampPeriod is not
// positive); one row a feature; each cell coloured on a perceptually
// uniform scale from the file's smallest value to its largest (a constant
// file all in the middle colour), cells holding a value that is not finite
// in grey; a legend says what the ends are. A file with more frames or
// features than the picture has pixels gets cells that average several.
// With a target, the rows are the features models of that kind see
// (models/features.h), derived from the whole file, and the line under the
// title says so; a target the file's kind cannot give is a usage error.
//
// With options.segments, the entry "*/NAME.rec" of that master label file
// for FILE's NAME is drawn as a band of coloured, labelled segments under
// the time axis, and below it the reference's entry NAME.lab, one colour a
// gesture with a legend, rest in light grey; a file with no positive
// sampPeriod, or a label file with no entry for it, is refused
// (kExitTrouble).
//
// options.file may also be a text recording (rows of 18 integers, its
// duration in time_NAME beside it), read with gestkit spot's reader
// (gestkit/common/frame_source.h): drawn as the parameter file gestconv
// makes of it, of USER frames of 16 values. It is read twice, to count its
// frames and then into the grid, so that memory is the grid (at most
// kMaxGridCols x kMaxGridRows cells) and a read buffer whatever its length,
// as for a parameter file; with a target its frames are held whole, as a
// parameter file's are. Its rows' warnings go to err as "gestkit: FILE:
// warning: ..."; its faults with spot's messages: kExitTrouble for a time
// file or data file that cannot be read, kExitFound for text that is not
// rows of integers, a time file that does not begin with the duration, no
// frame, or a file that changed between the two readings.
//
// The output appears whole or not at all. A parameter file that gestkit
// show would refuse is refused with show's message and exit status
// (kExitFound for a malformed one, kExitTrouble for one that cannot be
// read), and nothing is written. kExitTrouble also for a usage error (an output of another suffix,
// a label file, a size out of range) and an output that cannot be written,
// with a line "gestkit: plot: ..." on err. Writes nothing to out; returns
// kExitOk when the picture is written.
int run_plot(const PlotOptions& options, std::FILE* out, std::FILE* err);

// Frees what cairo and fontconfig keep for the whole process once text has
// been drawn (fonts, their caches), so that a leak checker sees a clean
// end. For the end of a process, when nothing draws any more.
void release_drawing_caches();

}  // namespace gestkit
