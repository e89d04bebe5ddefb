// gestkit spot: the gestures of continuous recordings found with the loop
// of every model of a MODELS folder, by the live spotter's own decoder
// (spot/spotter.h) fed the recording's frames as they are read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gestkit {

// gestkit spot [--json] [-o REC.mlf] [--penalty P] [--rest NAME] [--jobs N]
//              [--quiet] MODELS FILE...
struct SpotVerbOptions {
  bool json = false;
  std::string output;  // REC.mlf; empty for none
  double penalty = 0;
  std::string rest = "rest";
  unsigned jobs = 0;  // 0: one thread a CPU
  bool quiet = false;
  std::string models;
  std::vector<std::string> files;
};

// The name of a file's entry in a master label file of results: its name
// without folders and without its last suffix ("a/b.ext" gives "b").
std::string result_entry_name(const std::string& file);

// Runs gestkit spot. Each FILE is an HTK parameter file of any kind of
// floats (a compressed one decoded), or a text recording as gestkit build
// reads it (its time file beside it, USER frames of 16 values), read as a
// stream, several at once on options.jobs threads; its frames become the
// features MODELS/config names (TARGETKIND and the windows) as recognize
// derives them, a few frames behind the reading, which needs the frames of
// the regression windows ahead: a file whose features subtract its mean
// (_Z) is read twice, first for that mean, never held whole. Writes to
// out, in the order of the files, a table of the gestures found (file,
// start and end in seconds, gesture, score a frame; rest left out) and a
// summary line, or with options.json one
// document {"files": [{"file", "frames", "segments": [{"gesture", "start",
// "end", "score"}]}]} (every segment, rest included, start and end in
// frames, end exclusive, score the log-likelihood a frame); with
// options.output a master label file as HVite writes it, an entry
// "*/NAME.rec" a file and a line "START END LABEL SCORE" a segment (times
// in 100 ns, SCORE the segment's log-likelihood), written whole at the end.
//
// A file is refused, with a line "gestkit: FILE: ..." on err, and the
// others still spotted: what recognize refuses of a file (a kind of no
// floats, a kind or size the models' features cannot be derived from or
// that is not theirs: "FILE: frames of kind USER_D, the models are for
// USER_D_A"), a NaN or an infinite value (its frame named), no frame,
// fewer frames than the shortest path through any model, no path of the
// loop that ends with its last frame, a sample period of 0 or less, a file
// that changed between its two readings. Returns kExitOk when every file
// was spotted, kExitFound when one was refused, kExitTrouble for models,
// their config or options that cannot be used (no rest model, a tee
// transition), a usage error, or an output that cannot be written.
int run_spot(const SpotVerbOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
