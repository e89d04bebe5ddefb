// gestkit build, first step: what a recordings tree holds. One folder per
// gesture, each with example data files EXAMPLE and their time files
// time_EXAMPLE; names starting with "." are skipped.
#pragma once

#include <string>
#include <vector>

#include "gestkit/build/build.h"

namespace gestkit {

// One recorded example and the names of its files.
struct Example {
  std::string gesture;
  std::string name;      // the example's file name in its gesture folder
  std::string outName;   // NAME: EXAMPLE, or GESTURE_EXAMPLE
  std::string dataPath;  // RECORDINGS/GESTURE/EXAMPLE
  std::string timePath;  // RECORDINGS/GESTURE/time_EXAMPLE
  bool hasTime = false;
};

// A line to report about the tree: about an example's recording, or a
// warning about something that is no example (a time file without its
// data file, a sub-folder, a file beside the gesture folders).
struct TreeNote {
  std::string path;
  std::string what;
};

struct Tree {
  std::vector<Example> examples;  // sorted by gesture, then by name, bytewise
  std::vector<TreeNote> warnings;
};

// Reads the tree. Returns false, with the reason in *err, when RECORDINGS
// or one of its gesture folders cannot be read.
bool scan_recordings(const std::string& recordings, BuildOptions::Names names, Tree* tree,
                     std::string* err);

// Two examples that would give the same NAME, one line each, naming both
// recordings; empty when every NAME is unique.
std::vector<std::string> find_collisions(const Tree& tree, BuildOptions::Names names);

}  // namespace gestkit
