// gestkit train: one HMM per gesture of a training set, written as a MODELS
// folder that HTK's tools read as it is.
#pragma once

#include <cstdio>
#include <string>

#include "models/features.h"
#include "models/train.h"

namespace gestkit {

// gestkit train [--states N] [--mixes M] [--iterations K] [--min-var F]
//               [--target KIND [--delta-window N] [--acc-window N]
//               [--third-window N]] [--jobs N] [--quiet] SET MODELS
struct TrainVerbOptions {
  models::TrainOptions train;  // its progress is the verb's own
  models::FeatureTarget target;  // the features trained on; none: the files' own
  bool quiet = false;
  std::string set;
  std::string models;
};

// Runs gestkit train: trains the set as train_set() does
// (gestkit/training/training.h: loads SET, derives the features of
// options.target from its files, trains one model per line of its gestures
// file on options.train.jobs threads) and writes MODELS (hmmdefs, macros,
// proto, dict, grammar, wdnet, gestures, config with the features' kind and
// windows, train.json) whole or not at all. Warnings
// (examples left out) and errors go to err as "gestkit: FILE: ...", the
// progress line too on a terminal; a table of the models and a summary line
// to out.
//
// Returns kExitOk when MODELS is written; kExitFound when the set cannot be
// trained (a gesture with no example long enough, a gesture name HTK cannot
// take, numbers that break down); kExitTrouble when SET cannot be read or is
// refused (examples of different vector sizes or kinds, of a kind that is
// no feature vectors, a value that is NaN or infinite, a target its kind
// cannot give), when MODELS cannot be written or holds
// other files, or when out cannot be written (the last after MODELS was
// written). Nothing else changes MODELS. A stop signal ends the process by
// that signal, with MODELS as it was unless the new one was already in place.
int run_train(const TrainVerbOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
