// The steps of training one HMM (train.h), for train.cc and the tests:
// the first estimate by segmentation and segmental k-means, one
// Baum-Welch pass and its update, and the split of mixture components.
// Each runs on the calling thread over the examples in their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/emission.h"
#include "models/hmm.h"
#include "models/recursions.h"
#include "models/train.h"
#include "models/training_set.h"

namespace models {
namespace training {

using Examples = std::vector<const Example*>;
// The state of every frame, example after example.
using Alignment = std::vector<std::vector<uint32_t>>;

// Every variance of g raised to at least floor (one value a dimension),
// and gConst worked out again.
void apply_floor(const std::vector<double>& floor, Gaussian* g);

// Frame t of T in N equal parts: the state t x N / T.
Alignment uniform_alignment(const Examples& examples, std::size_t states);

// A left-to-right HMM of one Gaussian a state (as many states as the
// alignment uses), each estimated from the frames aligned to it (variances
// floored), and its transitions from the counts of stays and moves along
// the alignment; a self-loop is never below kMinSelfLoop, here and after
// every re-estimation, so that an example longer than those seen can still
// pass.
constexpr double kMinSelfLoop = 0.01;
Hmm estimate_from_alignment(const std::string& name, const Examples& examples,
                            const Alignment& alignment, std::size_t vecSize,
                            const std::vector<double>& floor);

// The Viterbi alignment of the examples under hmm; an example with no path
// keeps its alignment from before.
Alignment viterbi_alignment(const Hmm& hmm, const Examples& examples, std::size_t vecSize,
                            const Alignment& before);

// Uniform segmentation, then segmental k-means until the alignment stays
// the same, at most kMaxAlignmentRounds rounds.
Hmm initial_hmm(const std::string& name, const Examples& examples, std::size_t vecSize,
                std::size_t states, const std::vector<double>& floor);

// The sums of one Baum-Welch pass. Mixture components in the order of
// Emissions' slots of the HMM (those of a weight below kMinMixWeight
// absent).
struct Accumulators {
  std::vector<double> occupation;   // per slot
  std::vector<double> sum;          // per slot x vecSize: of occupation x (x - old mean)
  std::vector<double> square;       // per slot x vecSize: of occupation x (x - old mean)^2
  std::vector<double> transitions;  // (N+2) x (N+2) expected counts
  double logLikelihood = 0;         // over the examples
  std::size_t frames = 0;
};

// One example's output densities and lattice, kept between examples.
struct Scratch {
  std::vector<double> comp, logb;
  Lattice lattice;
};

// One forward-backward pass of the examples through hmm: the expected
// counts into *acc (cleared first) and the total log-likelihood, returned
// as well; -inf when an example has no path.
double accumulate(const Hmm& hmm, const Examples& examples, std::size_t vecSize, Accumulators* acc,
                  Scratch* scratch);

// The HMM re-estimated from the sums of a pass through hmm: transitions
// (a self-loop of hmm kept at kMinSelfLoop at least, the rest of its row
// scaled to share what remains), means, variances (floored) and mixture
// weights. In a state of several
// components, those whose weight falls below kMinMixWeight or whose
// occupation falls below kMinMixOccupation are dropped (never every one:
// the one of the largest occupation stays) and, when dropped is not null,
// added to it (state, weight and occupation; step and iteration are the
// caller's).
Hmm reestimated(const Hmm& hmm, const Accumulators& acc, std::size_t vecSize,
                const std::vector<double>& floor,
                std::vector<DroppedComponent>* dropped = nullptr);

// Splits, in every state of fewer than target components, the heaviest
// (the first of equal weights) until there are target: the copy is added
// last, the means move kSplitDeviations standard deviations up in the one
// and down in the other, the weight is halved in both.
void split_mixes(Hmm* hmm, std::size_t target);

// The part of train_models() before any model is trained: the examples of
// each gesture to train on (those of use long enough, in order), the
// variance floor from the frames of all of use, the traces naming the
// examples left out, and their warnings. Fails as train_models() does for
// options and gestures left with no example.
struct Plan {
  std::vector<Examples> byGesture;  // in the order of set.gestures
  std::vector<double> floor;
  std::vector<ModelTrace> traces;
  std::vector<std::string> warnings;
};
bool plan_training(const TrainingSet& set, const std::vector<std::size_t>& use,
                   const TrainOptions& options, Plan* plan, htk::Error* err);

// The part after: a warning for every component a re-estimation dropped,
// and the failures of the models that failed (ok[g] 0), in their order, as
// the one failure *err and its list err->more.
bool finish_training(const std::vector<std::string>& gestures, const std::vector<char>& ok,
                     const std::vector<htk::Error>& errors, TrainResult* result,
                     htk::Error* err);

}  // namespace training
}  // namespace models
