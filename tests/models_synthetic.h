// Synthetic gestures for the model tests and the benchmark: each gesture a
// smooth path through a few key points in feature space, each example of
// it that path under its own time warp, with a sensor offset a feature and
// noise on every value. The same options give the same numbers on every
// machine (a generator of its own, no library distribution).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "models/training_set.h"

namespace synthetic {

struct Options {
  std::size_t gestures = 5;
  std::size_t examplesPerGesture = 12;
  std::size_t minFrames = 40;
  std::size_t maxFrames = 80;
  std::size_t vecSize = 16;
  std::size_t keyPoints = 5;         // of each gesture's path
  double likeness = 0.6;             // 0: unrelated paths, 1: every gesture the same
  double warp = 0.4;                 // time warp strength, below 1
  double offset = 0.6;               // standard deviation of a sensor's offset in an example
  double noise = 0.5;                // standard deviation of the noise on a value
  std::size_t constantFeatures = 1;  // the last features, 0 in every frame
  uint64_t seed = 1;
};

// Four gestures of 11 examples, 25 to 45 frames, told apart well: the set
// the recognition and cross-validation tests share.
Options clear_options();

// The gesture names: "gesture00", "gesture01", ... (sorted as `gestures` is).
std::string gesture_name(std::size_t g);

// A set in memory (dir empty): examples "gesture00_000", ... of files
// "NAME.ext", gesture after gesture, sampPeriod that of the recorder.
models::TrainingSet make_set(const Options& options);

// Writes set into the existing folder dir as `gestkit build` lays a set out:
// NAME.ext, NAME.lab, labfiles, labels.mlf, train.scp, gestures. False with
// the reason in *err when a file cannot be written.
bool write_set(const models::TrainingSet& set, const std::string& dir, std::string* err);

}  // namespace synthetic
