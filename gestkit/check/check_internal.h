// The steps of gestkit check, shared by its files: what the inputs are
// (check_inputs.cc), the text files (check_texts.cc), the parameter files
// and the summary (check_params.cc). check.cc runs them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "gestkit/check/check.h"
#include "htk/error.h"
#include "htk/label_file.h"

namespace gestkit {
namespace check_detail {

// One example: a parameter file, a label file, or both, with one path
// before the suffix.
struct Example {
  std::string name;      // without folders and suffix
  std::string extPath;   // as in Finding::file; "" when there is none
  std::string labPath;   // likewise
  std::string labelKey;  // absolute, normalised path of its label file, for patterns
  std::string extKey;    // absolute, normalised path of its parameter file
  bool labelRead = false;              // its label file parsed without problems
  std::vector<htk::LabelLine> labels;  // its label file's lines
  long entry = -1;                     // the master label file entry it takes, or -1
  std::string gesture;                 // as ExampleSummary::gesture
};

// What is to be checked.
struct Inputs {
  bool setMode = false;
  std::string setFile;                // the file named on findings about the whole set
  std::vector<Example> examples;      // sorted by the path before the suffix
  std::string mlf, scp, gestureList;  // paths, "" when absent
};

// Collects findings and counts them, keeping the first kFindingsPerKind of
// each kind whole and only counting the others, so that a fault repeated a
// million times costs a number, not a million messages.
class Findings {
 public:
  explicit Findings(CheckResult* result) : result_(result) {}
  Findings(const Findings&) = delete;
  Findings& operator=(const Findings&) = delete;

  void error(const std::string& file, const std::string& example, const char* kind,
             const std::string& message) {
    add(file, example, Severity::kError, kind, message);
  }
  void warning(const std::string& file, const std::string& example, const char* kind,
               const std::string& message) {
    add(file, example, Severity::kWarning, kind, message);
  }
  // Findings added so far, kept or only counted (dropped ones not).
  std::size_t count() const { return added_; }
  // From now on drops the findings that compare labels.mlf, train.scp, the
  // gesture list and the examples with one another (a build killed while
  // it renamed them left them disagreeing; one finding says so instead).
  void drop_list_disagreements() { dropLists_ = true; }
  // The errors and warnings about each example, by its name.
  struct Counts {
    std::size_t errors = 0;
    std::size_t warnings = 0;
  };
  const std::unordered_map<std::string, Counts>& per_example() const { return perExample_; }
  // Fills result->more with the findings only counted; those of a kind
  // found in more than one file are put on setFile.
  void finish(const std::string& setFile);

 private:
  struct Fold {
    std::size_t kept = 0;
    uint64_t counted = 0;
    Severity severity = Severity::kError;
    std::string file;  // of the counted ones, while they are all of one file
    bool oneFile = true;
  };
  void add(const std::string& file, const std::string& example, Severity severity,
           const char* kind, const std::string& message);

  CheckResult* result_;
  std::size_t added_ = 0;
  bool dropLists_ = false;
  std::map<std::string, Fold> byKind_;
  std::unordered_map<std::string, Counts> perExample_;
};

// Finds the inputs: the files of a set folder, or the files named. False
// with the reason in *err for operands that cannot make a set (kInvalid),
// or a folder or an operand that cannot be looked at (kSystem).
bool gather_inputs(const CheckOptions& options, Inputs* inputs, htk::Error* err);

// Reads every label file, then the script file, the master label file and
// the gesture list, and checks them against one another. Fills each
// example's labels, entry and gesture. Says in *readAny whether any of
// these files could be read. The master label file is read as a stream:
// memory grows with its patterns' bytes (to find a pattern that stands
// twice) and the labels it uses, not with its entries.
void check_texts(Inputs* inputs, Findings* findings, bool* readAny);

// Reads every parameter file once, checks it and its label file's end
// time, and fills the summary of *result. Says in *readAny whether any
// parameter file could be read.
void check_params(const CheckOptions& options, const Inputs& inputs, Findings* findings,
                  CheckResult* result, bool* readAny);

// Of a set folder: one "interrupted-build" finding, and from then on no
// disagreement between the lists, when the lists mark says a build was
// killed while it wrote them.
void check_lists_mark(const Inputs& inputs, Findings* findings);

// Of a set folder: the verdicts of the build's state, when there is one
// (a "build-state" warning when it cannot be read).
void read_build_verdicts(const Inputs& inputs, Findings* findings, BuildVerdicts* verdicts);

// Of a set folder: a "few-examples" warning for each gesture with under a
// third of the median count of examples per gesture (examples without a
// label left out); marks them in result->gestures.
void check_balance(const Inputs& inputs, Findings* findings, CheckResult* result);

// A "length-outlier" warning for each example whose frames lie outside
// its gesture's median frames divided or multiplied by tolerance (gestures
// of three examples or more).
void check_lengths(double tolerance, Findings* findings, CheckResult* result);

// The absolute, lexically normal form of path ("" if it has none).
std::string absolute_path(const std::string& path);

// Shell-style match of text against pattern: "*" any run of characters
// ("/" included), "?" any one character.
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace check_detail
}  // namespace gestkit
