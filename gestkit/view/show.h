// gestkit show: the header and frames of one parameter file, or the label
// lines of one label file, as text or as one JSON object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "gestkit/common/exit_status.h"
#include "models/features.h"

namespace gestkit {

// gestkit show [--header] [--start N] [--end N] [--json] [--target KIND
//              [--delta-window N] [--acc-window N] [--third-window N]] FILE
struct ShowOptions {
  bool headerOnly = false;
  int64_t start = 0;
  int64_t end = -1;  // -1: to the last frame
  bool json = false;
  models::FeatureTarget target;  // given: the frames as models of that kind see them
  std::string file;
};

// Runs gestkit show on options.file: a label file when its name ends in
// ".lab", a parameter file otherwise.
//
// Parameter file, as text: a header block (samples, sample period in 100 ns
// and as frames per second, sample size, kind by name with its qualifiers
// and its number, vector length, duration in seconds), then unless
// headerOnly one line "INDEX: v0 v1 ..." per frame from start to end (both
// included, from 0; end -1 or past the last frame: to the last), each value
// the shortest text that reads back to the same float, "nan", "-nan", "inf"
// or "-inf" where it is not finite. As JSON (options.json): one object with
// the header fields under HTK's names (nSamples, sampPeriod, sampSize,
// parmKind), kind, framesPerSecond (null unless sampPeriod is positive),
// vectorSize, seconds, and unless headerOnly "start" and "frames", an
// array per frame; a value that is not finite is the string the text form
// prints, as JSON has no such numbers. Frames are written as they are read,
// so memory stays at one frame whatever the file's size. A compressed file's
// frames are decoded (the header block then says how many there are). With
// a target, each frame is the features models of that kind see
// (models/features.h: derived from the whole file, which is then held in
// memory), a line "features: KIND, N values a frame" (JSON: "target":
// {"kind", "vectorSize"}) follows the header, and a target the file's kind
// cannot give is a usage error.
//
// A text recording (rows of 18 integers, its duration in time_NAME beside
// it) is shown as the parameter file gestconv makes of it, read with
// gestkit spot's reader (gestkit/common/frame_source.h): once to its end
// for the header, then again frame by frame, so memory stays a frame and a
// read buffer (with a target its frames are held whole). Its rows'
// warnings go to err; its faults get spot's messages, kExitTrouble for a
// time file or data file that cannot be read, kExitFound for text that is
// not rows of integers or a file that changed between the readings.
//
// Label file: one line "START END NAME" per label line, or as JSON an
// object {"file", "labels": [{"start", "end", "name"}]}; headerOnly, start
// and end do not apply to it.
//
// Writes results to out and messages "gestkit: FILE: ..." to err. Returns
// kExitOk; kExitFound for a file that is malformed (its sizes disagree, its
// kind holds no floats, a label line is not "start end name"); kExitTrouble
// for a usage error, a file that cannot be read, or output that cannot be
// written.
int run_show(const ShowOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
