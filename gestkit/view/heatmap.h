// Heatmaps of parameter files, shared by gestkit plot and gestkit report:
// a perceptually uniform colour scale, and the frames of a file gathered
// into a grid of cells (time across, features down) of bounded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "htk/param_file.h"

namespace gestkit {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// Entries in the colour scale, from its dark end (low values) to its
// bright end (high values).
constexpr std::size_t kScaleColours = 256;

// The colour at position t of the scale, 0 the dark end and 1 the bright
// one; t outside [0, 1] is taken as the nearer end.
Rgb scale_colour(double t);

// Cells that hold a value that is not finite (NaN, infinity): a grey that
// the scale does not contain.
constexpr Rgb kNotFiniteColour = {0xB0, 0xB0, 0xB0};

// A diverging colour scale for values on both sides of a middle: t 0 a
// dark blue, 0.5 a near white, 1 a dark red, in even steps (ColorBrewer's
// red-blue scheme by Cynthia Brewer, its eleven colours joined by straight
// lines); t outside [0, 1] is taken as the nearer end.
Rgb diverging_colour(double t);

// Maps values onto the scale: lo to 0, hi to 1. A range of one value (a
// constant file) maps everything to the middle, 0.5.
struct ColourRange {
  double lo = 0;
  double hi = 0;
  double position(double value) const;
};

// A cell as one byte, for pages that draw heatmaps from embedded numbers:
// 0 to kLastScaleCode along the scale, kNotFiniteCode for a cell that is not
// finite.
constexpr uint8_t kLastScaleCode = 254;
constexpr uint8_t kNotFiniteCode = 255;
uint8_t colour_code(double value, const ColourRange& range);
// colour_code of each of count values, into codes.
void colour_codes(const double* values, std::size_t count, const ColourRange& range,
                  uint8_t* codes);
// The colour a code stands for: code_colour(colour_code(v, r)) is the
// scale's colour nearest to v's position.
Rgb code_colour(uint8_t code);
// The same on the diverging scale.
Rgb diverging_code_colour(uint8_t code);

// The frames of one parameter file as a grid: cols cells across, each the
// frames [first_frame(c), first_frame(c + 1)), rows cells down, each the
// features [first_feature(r), first_feature(r + 1)). A cell holds the mean
// of its values, or NaN when any of them is not finite. One cell a frame
// and a feature when the file is small enough.
struct HeatGrid {
  int64_t frames = 0;
  std::size_t features = 0;
  std::size_t cols = 0;
  std::size_t rows = 0;
  std::vector<double> cells;  // rows x cols, row after row
  bool hasValues = false;     // some value read is finite
  double min = 0;             // of the finite values read (not of the means)
  double max = 0;
  bool notFinite = false;  // some value read is not finite

  double cell(std::size_t row, std::size_t col) const { return cells[row * cols + col]; }
  int64_t first_frame(std::size_t col) const;
  std::size_t first_feature(std::size_t row) const;
  // min..max, the range of the colours.
  ColourRange range() const { return {min, max}; }
};

// Reads the frames of an open reader, from the first one, into *grid with
// at most maxCols cells across and maxRows down (both at least 1). Memory
// is the grid and one frame, whatever the file's size. Returns false with
// the reader's reason in *err when a frame cannot be read (cleared when the
// file ended early).
bool read_heat_grid(htk::ParamReader* reader, std::size_t maxCols, std::size_t maxRows,
                    HeatGrid* grid, htk::Error* err);

// The same grid of frames frames of features values each, read one frame
// at a time by next(frame, err) (false on a read error, with the reason in
// err), for a source that is no parameter file.
bool read_heat_grid(int64_t frames, std::size_t features, std::size_t maxCols,
                    std::size_t maxRows, const std::function<bool(float*, htk::Error*)>& next,
                    HeatGrid* grid, htk::Error* err);

// The same grid of frames frames of features values each, held in memory
// at values (frame after frame; the caller's).
void heat_grid_of(const float* values, int64_t frames, std::size_t features, std::size_t maxCols,
                  std::size_t maxRows, HeatGrid* grid);

// The ticks of an axis from lo to hi: round values, 1, 2 or 5 times a power
// of ten apart and at least minStep apart, about maxTicks of them at the
// most; *decimals is the number of decimals their text needs. Only lo when
// hi == lo; none when hi < lo or maxTicks < 1.
std::vector<double> axis_ticks(double lo, double hi, double maxTicks, double minStep,
                               int* decimals);

// A tick's text with that many decimals.
std::string tick_text(double value, int decimals);

}  // namespace gestkit
