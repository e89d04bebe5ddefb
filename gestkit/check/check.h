// gestkit check: finds what would break HTK training in a training set (a
// folder as gestkit build writes it) or in files named one by one, and sums
// up the set per gesture. check_set does the work and fills a CheckResult
// that callers format (run_check as lines and a table or as JSON; gestkit
// report as a page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gestkit/common/exit_status.h"
#include "gestkit/state/build_state.h"
#include "htk/error.h"

namespace gestkit {

// The largest length tolerance taken.
constexpr double kMaxLengthTolerance = 1e9;

// gestkit check [--json] [--min-frames N] [--length-tolerance F] DIR | FILE...
struct CheckOptions {
  bool json = false;
  int64_t minFrames = 1;
  double lengthTolerance = 3;  // frames within the gesture's median / F to median x F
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
// Codes. An example: "length-outlier" (warning: its frames under its
// gesture's median over CheckOptions::lengthTolerance, or over the median
// times it). The set: "interrupted-build" (error: the lists mark says a build
// was killed while it renamed the lists; then the findings that compare
// the lists and the examples with one another are left out),
// "few-examples" (warning: a gesture with under a third of the median
// count of examples per gesture), "build-state" (warning: gestkit build's
// state or lists mark cannot be read). Parameter files: "unreadable",
// "truncated", "padded", "bad-kind"
// (no vectors of floats, unknown, or qualifiers that do not go together or
// do not divide the frame), "checksum" (a _K file, whose checksum cannot
// be checked: its frames are not read), "bad-compression" (a compressed
// file of fewer than 4 samples, or a scale or offset that decodes
// nothing), "no-samples"
// (no frame), "bad-period" (sampPeriod 0 or negative), "bad-sample-size"
// (not a positive multiple of 4, of 2 when compressed), "vector-size"
// (differs from most of the set), "kind-differs" (the kind differs from
// most of the set's),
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
// "orphan-entry", "not-in-scp", "few-examples" and the build's state are
// looked for in a set folder only: files named one by one are taken as a
// part of a set.
struct Finding {
  std::string file;
  std::string example;
  Severity severity = Severity::kError;
  std::string kind;
  std::string message;
};

// What to do about a finding of this kind, as one short sentence ("Run
// gestkit build again: it rewrites labels.mlf."); "" for an unknown kind.
const char* fix_for(const std::string& kind);

// The findings of one kind kept whole; the others of the kind are counted
// in a FoldedFindings.
constexpr std::size_t kFindingsPerKind = 10;

// The findings of one kind beyond the first kFindingsPerKind: "and 999,990
// more like it". file is the file of them all, or the set's folder (the
// first parameter file named) when they are about several.
struct FoldedFindings {
  std::string kind;
  Severity severity = Severity::kError;
  std::string file;
  uint64_t count = 0;
};

// "and 999,990 more like it".
std::string folded_text(const FoldedFindings& f);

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
  int64_t frames = 0;   // nSamples, less 4 for a compressed file
  int32_t sampPeriod = 0;
  double seconds = 0;   // frames x sampPeriod, in seconds
  std::size_t errors = 0;    // findings about it (by its name), kept or counted
  std::size_t warnings = 0;
};

// A gesture's frame rate is marked as differing when its median lies more
// than this share away from the median of the gestures' medians.
constexpr double kRateTolerance = 0.1;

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
  // Each mean as a z-score: its distance from the set's mean of the feature
  // (CheckResult::featureMean) in the feature's standard deviation over
  // every frame of the set (0 for a feature that never changes). Empty
  // when mean is.
  std::vector<double> z;
  // Frames per second (10^7 / sampPeriod) of its examples with a positive
  // sampPeriod, and their number.
  Spread framesPerSecond;
  std::size_t timedExamples = 0;
  // Its median rate lies outside kRateTolerance of the median of every
  // timed gesture's median (needs two gestures with a rate).
  bool rateDiffers = false;
  // It has under a third of the median count of examples per gesture (a
  // set folder only; "few-examples").
  bool fewExamples = false;
};

// What gestkit build said of one recording, from the set's build state.
struct RecordingVerdict {
  std::string recording;  // the build's RECORDINGS joined with GESTURE/EXAMPLE
  std::string gesture;
  std::string name;                // NAME of NAME.ext and NAME.lab in the set
  std::vector<std::string> notes;  // why it was left out, or its warnings
};

// One recording filed under two gestures, as the build found it: two
// examples whose data files hold the same bytes, each with the same note.
struct BuildConflict {
  RecordingVerdict first, second;  // the earlier in the build's order first; notes empty
  std::string note;                // as the build noted it on both
  std::string words;               // "the same recording is filed as A and as B"
};

// The verdicts of the build that wrote the set, when it kept a state (OUT/
// .gestkit/state): the recordings it left out, those it put in with
// warnings, and what it said about files of the tree that are no examples.
struct BuildVerdicts {
  bool present = false;
  std::string stateFile;
  std::string recordings;  // RECORDINGS as given to the build
  std::vector<RecordingVerdict> leftOut;
  std::vector<RecordingVerdict> warned;
  std::vector<TreeNote> tree;
  // For every example the build put in the set, the recording it was made
  // from: NAME to RECORDINGS/GESTURE/EXAMPLE.
  std::map<std::string, std::string> recordingOf;
  // The label conflicts, whose recordings are among leftOut or warned too.
  std::vector<BuildConflict> conflicts;
};

// A note of v as a list of the build's verdicts shows it: the note of a
// label conflict, which stands apart, becomes "in a label conflict with
// OTHER"; any other note as it is.
std::string shown_note(const BuildVerdicts& b, const RecordingVerdict& v, const std::string& note);

// Everything check_set found, and the set summed up. Findings stand sorted
// by file, and in the order found within a file, at most kFindingsPerKind
// of a kind (the others counted in more, sorted by kind); gestures sorted
// by name; examples sorted by their parameter file's path.
struct CheckResult {
  std::vector<Finding> findings;
  std::vector<FoldedFindings> more;
  BuildVerdicts build;
  std::vector<GestureSummary> gestures;
  std::vector<ExampleSummary> examples;
  std::size_t vectorSize = 0;  // values per frame of most parameter files; 0 if none read
  // The mean and the standard deviation of each feature over every frame
  // summed into the gestures' means, and the number of those frames.
  std::vector<double> featureMean;
  std::vector<double> featureDeviation;
  uint64_t featureFrames = 0;
  uint64_t frames = 0;         // over all examples
  double seconds = 0;          // over all examples
  std::size_t errors = 0;      // kept and counted
  std::size_t warnings = 0;
};

// "error" or "warning", as findings print it.
const char* severity_name(Severity s);

// A gesture's name as tables and pages show it: "(none)" for examples
// without a label.
std::string gesture_label(const std::string& name);

// One sentence of the totals: "12 examples of 3 gestures, 2400 frames,
// 24.024 s; 0 errors, 1 warning", and when the build's state says so, "; 9
// recordings left out by gestkit build, 2 in with warnings".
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
// per-feature sums per gesture, a few numbers per example and the bytes of
// the master label file's patterns; at most kFindingsPerKind findings of a
// kind are kept. Of a folder, the build's state is read too
// (CheckResult::build), and a lists mark that says the build was killed
// while it wrote the lists makes one "interrupted-build" finding instead of
// the disagreements between them. A folder that holds no file of a set but
// gesture folders of recordings is refused with a reason that says so and
// gives the build command.
//
// Master label file patterns are matched as HTK's "*/NAME.lab" patterns
// are meant: "*" and "?" as in the shell, "*" crossing folders, against a
// parameter file's path with ".lab" for its suffix; "*/" at the front also
// matches a path without folders. An example takes the first entry that
// matches it. A script file's names are taken from the script file's folder.
//
// Returns true with *result filled (findings included), or false with the
// reason in *err (options refused: minFrames below 0, lengthTolerance
// outside 1 to kMaxLengthTolerance, kInvalid; nothing to check: a folder
// or an operand that cannot be looked at, kSystem with its errno; a folder
// that holds no file of a set, no named file readable, an operand of an
// unknown kind, or more than one folder or master label file, script file
// or gesture list, kInvalid);
// *result is then unspecified.
bool check_set(const CheckOptions& options, CheckResult* result, htk::Error* err);

// Runs gestkit check: check_set, then to out either the build's verdicts
// ("not in the set: N" and a line "  RECORDING: REASON" each, "in the set
// with warnings: N", "notes on the recordings tree: N"; at most
// kFindingsPerKind lines each, then "  and N more"), one line per finding
// "gestkit: FILE: error: MESSAGE" (or "warning:") with a line "gestkit:
// FILE: error: and N more like it" after the last kept one of a kind, a
// table per gesture (names padded to their display width) and a totals
// line; or (options.json) one JSON document of the same, every text from
// the data put as put_text puts it. A reason
// why nothing could be checked goes to err. Returns kExitOk when there are
// no errors (warnings allowed), kExitFound when there are, kExitTrouble when
// nothing could be checked or the output could not be written.
int run_check(const CheckOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
