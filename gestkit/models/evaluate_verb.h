// gestkit evaluate: whether the gestures of a training set can be told
// apart, by K-fold cross-validation of the models train makes, with a DTW
// nearest-neighbour peer on the same folds and the examples that look
// filed under the wrong gesture.
#pragma once

#include <cstdio>
#include <string>

#include "gestkit/evaluation/evaluation.h"
#include "models/evaluate.h"

namespace gestkit {

// gestkit evaluate [--folds K] [--json] [--no-peer] [--likely P] [--possible P]
//                  [--states N] [--mixes M] [--iterations K] [--min-var F]
//                  [--target KIND ...] [--sweep states=N,... [mixes=N,...]]
//                  [--test TESTSET] [--jobs N] [--quiet] SET
struct EvaluateVerbOptions {
  models::EvaluateOptions evaluate;
  models::FeatureTarget target;
  Sweep sweep;
  models::GradeOptions grades;  // --likely P, --possible P
  bool json = false;
  bool peer = true;
  bool quiet = false;
  std::string set;
  std::string test;  // --test: recognise this set once by models trained on set
};

// How many suspects the text report lists; the JSON lists them all.
constexpr std::size_t kSuspectsShown = 20;

// Runs gestkit evaluate: cross-validates the set (gestkit/evaluation/evaluation.h),
// or with options.test recognises that set once by models trained on the
// set (evaluate_held_out), and prints the text report, or with options.json one JSON document, to
// out; to err, each example that could not be scored and why, the warnings
// of training, and the progress line on a terminal.
//
// Returns kExitOk when every example was scored; kExitFound when one could
// not be (too short for the models, or no path through any), when a fold
// leaves a gesture with no example to train on (nothing is evaluated), or
// when a topology of the sweep could not be trained (its reasons on err);
// kExitTrouble for a usage error, a set that cannot be read or is refused,
// or out that cannot be written.
int run_evaluate(const EvaluateVerbOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
