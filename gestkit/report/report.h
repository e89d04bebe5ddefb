// gestkit report: one self-contained HTML page to review a training set by
// eye, built on check_set.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "gestkit/common/exit_status.h"
#include "gestkit/evaluation/evaluation.h"

namespace gestkit {

// gestkit report DIR -o report.html
struct ReportOptions {
  std::string dir;
  std::string output;
  bool evaluate = false;            // --evaluate: the cross-validation at the top
  EvaluateSetOptions evaluation;    // its folds and training options
  // --trained-on SET: with evaluate, dir recognised once by models trained
  // on SET (evaluate_held_out) instead of its cross-validation.
  std::string trainedOn;
};

// Thumbnails drawn per gesture; the others are listed by name.
constexpr std::size_t kThumbnailsPerGesture = 24;
// The most cells of a thumbnail: frames across, features down (a file with
// more is averaged into this many).
constexpr std::size_t kThumbnailCols = 200;
constexpr std::size_t kThumbnailRows = 32;

// Runs gestkit report: check_set on the folder options.dir, then writes
// options.output, whole or not at all, as one HTML page that loads nothing
// from anywhere (a Content-Security-Policy forbids it; its style and its
// small script are inline). It holds:
//  - the totals and the findings of check, errors first, each linked to
//    its example on the page;
//  - check's table per gesture and a bar chart of examples per gesture;
//  - a strip plot of the examples' lengths in seconds per gesture, with the
//    middle half of each gesture as a box and its median as a line;
//  - a heatmap of each gesture's mean of each feature (gestures down,
//    features across; each feature coloured from its lowest gesture mean to
//    its highest), with the values on hover;
//  - per gesture, a thumbnail heatmap of each example (those with a finding
//    first, at most kThumbnailsPerGesture, the rest listed by name), drawn
//    as gestkit plot draws (each from its own smallest to its largest
//    value), with its name, frames and seconds; an example with a finding
//    has a red mark and its findings as a tooltip;
//  - the examples whose parameter file could not be read, by name.
// Every text from the data is escaped for HTML. The heatmaps are embedded
// as one byte a cell (base64) and drawn by the inline script.
//
// Writes one line to out: the page's name and the totals. Returns check's
// exit status (kExitOk with no errors, kExitFound with errors; the page is
// written either way), or kExitTrouble with a line "gestkit: ..." on err and
// nothing written when nothing could be checked (check's reason), dir is
// not a folder, or the page could not be written.
int run_report(const ReportOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
