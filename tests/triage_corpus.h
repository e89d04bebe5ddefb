// A recordings tree with the mistakes a lab makes, where every mistake is
// known: synthetic gestures (models_synthetic.h) of which some recordings
// are filed under another gesture's folder, some cut short, some with a line
// missing a value, one gesture with few examples and one recording stored
// twice, under its own gesture and under another.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

struct TriageCorpus {
  std::string dir;  // the recordings tree
  std::vector<std::string> gestures;
  // Recordings as they are filed, GESTURE/NAME (NAME is the example's own,
  // GESTUREnn_iii, of the gesture it is).
  std::vector<std::string> misfiled;      // moved to another gesture's folder
  std::vector<std::string> cutShort;      // the first 10 frames, with a time file that agrees
  std::vector<std::string> missingValue;  // one line of 17 values
  std::string fewGesture;                 // a gesture of 5 examples
  std::string original, copy;             // the same bytes, the copy under another gesture
  std::size_t recordings = 0;             // data files in the tree
  // Every recording touched by a mistake: the ones above, the original too.
  std::set<std::string> touched() const;
};

struct TriageOptions {
  TriageOptions();
  std::size_t gestures = 8;
  std::size_t perGesture = 20;
  std::size_t misfiled = 6;      // at most gestures - 1 each
  std::size_t cutShort = 3;
  std::size_t missingValue = 2;
  bool fewGesture = true;        // the last gesture keeps 5 examples
  bool storedTwice = true;       // a copy of gesture 2's example 3 filed under gesture 4
  double likeness = 0.65;        // of the gestures' paths (models_synthetic.h); the
                                 // environment's TRIAGE_LIKENESS, where set
  uint64_t seed = 1;
};

// The corpus of synthetic gestures of 40 to 80 frames, written into dir
// (made if missing). With every mistake off, a clean set.
TriageCorpus make_triage_corpus(const std::string& dir, const TriageOptions& options);

}  // namespace testing_support
