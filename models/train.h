// Training one HMM per gesture on isolated examples, as HTK's tools do it
// step by step:
//  1. every example cut into N equal parts, one a state, then segmental
//     k-means: each state's Gaussian and transitions estimated from the
//     frames aligned to it (a self-loop never below 0.01,
//     training::kMinSelfLoop), the examples re-aligned by Viterbi, until
//     the alignment stays the same (at most 10 rounds);
//  2. Baum-Welch re-estimation on the examples (forward-backward in log
//     arithmetic, the single-model formulas of the HTK Book) until the
//     average log-likelihood per frame gains less than 1e-4 or after the
//     given number of iterations; after every iteration a self-loop is
//     kept at 0.01 at least, the rest of its state's row scaled to share
//     what remains, so that a model trained on examples no longer than its
//     states (which never stay in one) still passes a longer example; an
//     iteration that would lower the log-likelihood is not taken, and ends
//     the re-estimation, unless it drops a mixture component (below), which
//     the rule asks for;
//  3. for more mixture components, as HTK's HHEd MU and HERest grow them:
//     one step a component, the heaviest component of every state split in
//     two (means 0.2 standard deviations either way, weights halved), then
//     up to the given number of Baum-Welch iterations, as in step 2 from
//     the split model. A split is never undone for the log-likelihood; a
//     re-estimation drops a component of a state of several only where its
//     weight falls below kMinMixWeight (HTK's MINMIX) or its occupation
//     (the frames it accounts for) below kMinMixOccupation. The next split
//     step splits such a state back up to its number.
// Variances are floored after every estimate at a variance floor (see
// variance_floor()). Every sum runs over the examples in their order, and
// each model is trained on one thread, so the same examples and options
// give the same models bit for bit whatever the number of threads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "htk/error.h"
#include "models/hmm.h"
#include "models/parallel.h"
#include "models/training_set.h"

namespace models {

// No variance floor is below this, so that a feature that never changes
// (integer sensor data that stays put) keeps a usable variance.
constexpr double kMinVarianceFloor = 1e-3;
constexpr double kMinGain = 1e-4;  // average log-likelihood per frame
constexpr int kMaxAlignmentRounds = 10;
// The most states a model, components a state and threads the options take.
constexpr std::size_t kMaxStates = 1000;
constexpr std::size_t kMaxMixes = 256;
constexpr unsigned kMaxJobs = 4096;
constexpr double kSplitDeviations = 0.2;
// A component that accounts for less than a frame has no mean to speak of:
// re-estimation drops it, as one below kMinMixWeight (hmm.h).
constexpr double kMinMixOccupation = 1.0;

struct TrainOptions {
  std::size_t states = 6;  // emitting states
  std::size_t mixes = 1;   // mixture components a state
  int iterations = 20;     // Baum-Welch iterations at most, per number of components
  double minVar = 0.01;    // variance floor, as a fraction of the global variance
  unsigned jobs = 0;       // threads; 0 for one a CPU
  // Told of every model trained: of the gestures by train_models(), of the
  // folds' models by cross_validate().
  Progress progress;
};

// A mixture component that a re-estimation dropped, and why.
struct DroppedComponent {
  std::size_t state = 0;      // HTK's number of the state: 2 for the first emitting one
  std::size_t step = 1;       // the components a state had after the split before (1: none)
  std::size_t iteration = 0;  // the Baum-Welch iteration of that step, from 1
  double weight = 0;          // what its weight and occupation (frames) would have been
  double occupation = 0;
  bool lowWeight = false;     // below kMinMixWeight; else its occupation below kMinMixOccupation
};

// What training did for one model.
struct ModelTrace {
  std::string gesture;
  std::size_t examples = 0;          // examples trained on
  std::vector<std::string> leftOut;  // files of examples too short for the model
  // The average log-likelihood per frame of the model after segmental
  // k-means, then after every Baum-Welch iteration taken; at each split
  // step that of the model just split, then its iterations. Never falling
  // within a step but where an iteration drops a component.
  std::vector<double> iterations;
  std::vector<std::size_t> splits;  // the index in iterations where each split step begins
  std::size_t mixes = 0;                // the most components of a state in the end
  std::vector<std::size_t> components;  // the components of each emitting state in the end
  std::vector<DroppedComponent> dropped;
};

struct TrainResult {
  ModelSet models;                    // one HMM a gesture, in the order of gestures
  std::vector<ModelTrace> traces;     // the same order
  std::vector<std::string> warnings;  // "FILE: ... left out", one a line
};

// minVar times the variance of each dimension over every frame of
// examples (feature_moments()), never below kMinVarianceFloor.
std::vector<double> variance_floor(const std::vector<const Example*>& examples, std::size_t vecSize,
                                   double minVar);

// Checks the options: states from 1 to kMaxStates, mixes from 1 to
// kMaxMixes, iterations at least 0 (at least 1 with more than one
// component), minVar finite and above 0, jobs at most kMaxJobs.
// False with the reason in *err (kInvalid).
bool check_train_options(const TrainOptions& options, htk::Error* err);

// Trains the HMM called name on examples (each at least options.states
// frames of vecSize floats) on the calling thread, with the variances
// floored at floor. Fails only when the numbers break down (a
// log-likelihood that is not finite), naming the model (kInvalid).
bool train_hmm(const std::string& name, const std::vector<const Example*>& examples,
               std::size_t vecSize, const std::vector<double>& floor, const TrainOptions& options,
               Hmm* hmm, ModelTrace* trace, htk::Error* err);

// Trains one HMM per gesture of set.gestures on the examples of set at the
// indices use (in that order), on options.jobs threads, one model a
// thread at a time. The variance floor comes from the frames of those
// examples and goes into result->models.varFloor. An example shorter than
// options.states frames is left out with a warning naming it. Fails on
// bad options, when a gesture is left with no example ("gesture G: no
// example left to train on", kInvalid) and on what train_hmm() fails: one
// failure a gesture, in their order, the first in *err and the others in
// err->more.
bool train_models(const TrainingSet& set, const std::vector<std::size_t>& use,
                  const TrainOptions& options, TrainResult* result, htk::Error* err);

// Every index of set.examples, in order.
std::vector<std::size_t> all_examples(const TrainingSet& set);

// "state 3: a component dropped at iteration 2 after the split to 2
// components (weight 3.1e-06, 0.02 frames): its weight fell below the floor
// of 1e-05" (or "its occupation fell below the floor of 1 frame"), as the
// warnings of training say it.
std::string dropped_text(const DroppedComponent& d);

}  // namespace models
