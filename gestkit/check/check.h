// gestkit check: finds what would break HTK training in a training set (a
// folder as gestkit build writes it) or in files named one by one, and sums
// up the set per gesture. check_set does the work and fills a CheckResult
// that callers format (run_check as lines and a table or as JSON; gestkit
// report as a page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gestkit/common/exit_status.h"

namespace gestkit {

// gestkit check [--json] [--min-frames N] DIR | FILE...
struct CheckOptions {
  bool json = false;
  int64_t minFrames = 1;
  std::vector<std::string> inputs;  // one training set folder, or files
};

enum class Severity { kError, kWarning };

// One thing found wrong. file is the path as the user would type it (the
// folder joined with the name in a set, a named file as given); for a
// finding about the whole set it is the set's folder, or in files mode the
// first parameter file named. example is the name of the example the finding
// belongs to (the file name without folders and suffix), or "" for the
// master label file, the script file, the gesture list and the whole set.
// kind is a short fixed code (below) that scripts and tests can match;
// message is one line of prose without the file name, starting with "line
// N: " where a line of a text file is meant.
//
// Codes. Parameter files: "unreadable", "truncated", "padded", "bad-kind"
// (not USER, or unknown), "no-samples" (nSamples 0 or negative),
// "bad-period" (sampPeriod 0 or negative), "bad-sample-size" (not a
// positive multiple of 4), "vector-size" (differs from most of the set),
// "not-finite" (NaN or infinity), "too-few-frames", "no-label-file"
// (warning). Label files: "unreadable", "label-syntax" (not "start end
// name", an empty name or one with blanks, no line at all),
// "start-after-end", "end-time" (disagrees with the parameter file),
// "no-param-file" (warning). Master label file: "unreadable", "mlf-syntax",
// "duplicate-pattern", "stale-entry", "orphan-entry" (warning: matches no
// parameter file), "no-entry" (on the parameter file that has none). Script
// file: "unreadable", "scp-missing", "scp-no-entry", "not-in-scp" (warning,
// on a parameter file of the set it does not list). Gesture list:
// "unreadable", "gesture-unlisted", "gesture-unused" (warning). The set:
// "constant-feature" (warning). "no-label-file", "no-param-file",
// "orphan-entry" and "not-in-scp" are looked for in a set folder only:
// files named one by one are taken as a part of a set.
struct Finding {
  std::string file;
  std::string example;
  Severity severity = Severity::kError;
  std::string kind;
  std::string message;
};

// Smallest, median (the mean of the two middle values for an even count)
// and largest of a list of values.
struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

// One example whose parameter file could be read (its header and size
// agree): those with an unreadable parameter file are in the findings only.
struct ExampleSummary {
  std::string name;     // file name without folders and suffix
  std::string gesture;  // first label of its label file, else of its master label
                        // file entry; "" when it has neither
  std::string extPath;  // as in Finding::file
  int64_t frames = 0;   // nSamples
  double seconds = 0;   // nSamples x sampPeriod, in seconds
};

// The examples of one gesture (label), in ExampleSummary's terms.
struct GestureSummary {
  std::string name;  // "" for examples without a label
  std::size_t examples = 0;
  Spread frames;
  Spread seconds;
  // The mean of each feature over the frames of this gesture's examples
  // whose vectors have the set's length (CheckResult::vectorSize) and hold
  // only finite values; meanFrames counts those frames. Empty (and 0) when
  // there are none. Summed while the files are read, not in a second pass.
  std::vector<double> mean;
  uint64_t meanFrames = 0;
};

// Everything check_set found, and the set summed up. Findings stand sorted
// by file, and in the order found within a file; gestures sorted by name;
// examples sorted by their parameter file's path.
struct CheckResult {
  std::vector<Finding> findings;
  std::vector<GestureSummary> gestures;
  std::vector<ExampleSummary> examples;
  std::size_t vectorSize = 0;  // values per frame of most parameter files; 0 if none read
  uint64_t frames = 0;         // over all examples
  double seconds = 0;          // over all examples
  std::size_t errors = 0;
  std::size_t warnings = 0;
};

// "error" or "warning", as findings print it.
const char* severity_name(Severity s);

// A gesture's name as tables and pages show it: "(none)" for examples
// without a label.
std::string gesture_label(const std::string& name);

// One sentence of the totals: "12 examples of 3 gestures, 2400 frames,
// 24.024 s; 0 errors, 1 warning".
std::string totals_text(const CheckResult& result);

// The table per gesture as cells: a header row ("gesture", "examples",
// "frames min", "median", "max", "seconds min", "median", "max"), then a row
// per gesture of result.gestures, in order.
std::vector<std::vector<std::string>> gesture_table(const CheckResult& result);

// Checks options.inputs: one folder, a training set whose every .ext and
// .lab, and labels.mlf, train.scp and gestures where present, are read; or
// files named one by one (.ext, .lab, .mlf, .scp, and a file named
// gestures), which are checked against each other as far as they go. Reads
// every file once and holds one parameter file's frame at a time, plus
// per-feature sums per gesture and a few numbers per example.
//
// Master label file patterns are matched as HTK's "*/NAME.lab" patterns
// are meant: "*" and "?" as in the shell, "*" crossing folders, against a
// parameter file's path with ".lab" for its suffix; "*/" at the front also
// matches a path without folders. An example takes the first entry that
// matches it. A script file's names are taken from the script file's folder.
//
// Returns true with *result filled (findings included), or false with the
// reason in *err (nothing to check: a folder that cannot be listed or holds
// no file of a set, no named file readable, an operand of an unknown kind,
// or more than one folder or master label file, script file or gesture
// list); *result is then unspecified.
bool check_set(const CheckOptions& options, CheckResult* result, std::string* err);

// Runs gestkit check: check_set, then to out either one line per finding
// "gestkit: FILE: error: MESSAGE" (or "warning:"), a table per gesture and
// a totals line, or (options.json) one JSON document of the same. A reason
// why nothing could be checked goes to err. Returns kExitOk when there are
// no errors (warnings allowed), kExitFound when there are, kExitTrouble when
// nothing could be checked or the output could not be written.
int run_check(const CheckOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
