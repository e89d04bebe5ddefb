// Synthetic gestures for the model tests and the benchmark: each gesture a
// smooth path through a few key points in feature space, each example of
// it that path under its own time warp, with a sensor offset a feature and
// noise on every value. The same options give the same numbers on every
// machine (a generator of its own, no library distribution).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "htk/error.h"
#include "models/training_set.h"

namespace synthetic {

// splitmix64: small, fast and the same numbers on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Uniform in [0, n), n above 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Standard normal, by Box and Muller.
  double normal();

 private:
  uint64_t state_;
};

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

// Continuous recordings for spotting: a person at rest, moving into a
// gesture, back to rest, into the next. Each recording has its own sensor
// offset; rest is a posture of its own with noise; a few frames blend the
// rest posture into a gesture's first point and its last point back.
struct ContinuousOptions {
  std::size_t recordings = 4;
  std::size_t gesturesPerRecording = 12;
  std::size_t minRest = 12;  // frames of rest before each gesture and after the last
  std::size_t maxRest = 30;
  std::size_t blendFrames = 3;  // into a gesture and out of it, counted as rest
  std::size_t restExamples = 11;  // examples of the hand at rest, to train on
  uint64_t seed = 2;
};

// A segment of a recording as it was made: a gesture's own frames, or rest
// (blending frames included). Frames, end exclusive.
struct TrueSegment {
  std::string gesture;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Recording {
  std::string name;  // "session00", ...
  int32_t sampPeriod = 0;
  std::size_t frames = 0;
  std::size_t vecSize = 0;
  std::vector<float> values;  // frames x vecSize
  std::vector<TrueSegment> truth;  // rest and gestures in turn, covering every frame
};

struct Corpus {
  // make_set(options)'s examples, then those of "rest": a set to train on.
  models::TrainingSet set;
  std::vector<Recording> recordings;
};

// The name of the rest model's gesture in the corpus.
constexpr const char kRestGesture[] = "rest";

// The gestures of make_set(options) (the same paths and examples), the
// rest examples, and recordings of those gestures out of rest.
Corpus make_corpus(const Options& options, const ContinuousOptions& continuous);

// The recording as an HTK parameter file (USER), whole.
std::string recording_bytes(const Recording& r);

// A master label file of the recordings' truth, one entry "*/NAME.lab"
// a recording, a line "START END LABEL" a segment, rest included, times in
// units of 100 ns.
std::string truth_mlf(const std::vector<Recording>& recordings);

// Writes set into the existing folder dir as `gestkit build` lays a set out:
// NAME.ext, NAME.lab, labfiles, labels.mlf, train.scp, gestures. False with
// the reason in *err when a file cannot be written.
bool write_set(const models::TrainingSet& set, const std::string& dir, htk::Error* err);

}  // namespace synthetic
