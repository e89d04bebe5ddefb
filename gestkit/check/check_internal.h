// The steps of gestkit check, shared by its files: what the inputs are
// (check_inputs.cc), the text files (check_texts.cc), the parameter files
// and the summary (check_params.cc). check.cc runs them in order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gestkit/check/check.h"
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

// Collects findings and counts them.
class Findings {
 public:
  explicit Findings(CheckResult* result) : result_(result) {}
  void error(const std::string& file, const std::string& example, const char* kind,
             const std::string& message) {
    add(file, example, Severity::kError, kind, message);
  }
  void warning(const std::string& file, const std::string& example, const char* kind,
               const std::string& message) {
    add(file, example, Severity::kWarning, kind, message);
  }
  std::size_t count() const { return result_->findings.size(); }

 private:
  void add(const std::string& file, const std::string& example, Severity severity,
           const char* kind, const std::string& message);
  CheckResult* result_;
};

// Finds the inputs: the files of a set folder, or the files named. False
// with the reason in *err for operands that cannot make a set.
bool gather_inputs(const CheckOptions& options, Inputs* inputs, std::string* err);

// Reads every label file, then the master label file, the script file and
// the gesture list, and checks them against one another. Fills each
// example's labels, entry and gesture. Says in *readAny whether any of
// these files could be read.
void check_texts(Inputs* inputs, Findings* findings, bool* readAny);

// Reads every parameter file once, checks it and its label file's end
// time, and fills the summary of *result. Says in *readAny whether any
// parameter file could be read.
void check_params(const CheckOptions& options, const Inputs& inputs, Findings* findings,
                  CheckResult* result, bool* readAny);

// The absolute, lexically normal form of path ("" if it has none).
std::string absolute_path(const std::string& path);

// Shell-style match of text against pattern: "*" any run of characters
// ("/" included), "?" any one character.
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace check_detail
}  // namespace gestkit
