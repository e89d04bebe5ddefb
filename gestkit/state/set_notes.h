// The notes gestkit build keeps on an example against the rest of its set,
// which check and report find again in the state: a data file that holds
// the same bytes as another example's, under its own gesture (a copy,
// noted on the later one) or under another (a label conflict, noted on
// both, as one of them is wrong).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gestkit/state/build_state.h"

namespace gestkit {

// The warning on the later of two examples of one gesture whose data files
// hold the same bytes, earlierPath the earlier one's data file.
std::string copy_note(const std::string& earlierPath);

// "the same recording is filed as GESTURE_A and as GESTURE_B": a label
// conflict in words.
std::string conflict_words(const std::string& gestureA, const std::string& gestureB);

// The warning on both of two examples of different gestures whose data files
// hold the same bytes: the conflict's words and both data files, the earlier
// (A) first.
std::string conflict_note(const std::string& gestureA, const std::string& pathA,
                          const std::string& gestureB, const std::string& pathB);

// The label conflicts a state records: pairs of its examples (the earlier
// in the order build takes them, by gesture and then by name, first) that
// both hold the conflict note build gave them, their data files named
// below recordings as build names them.
std::vector<std::pair<const ExampleRecord*, const ExampleRecord*>> recorded_conflicts(
    const BuildState& state);

}  // namespace gestkit
