// The training of a set as data: a training set loaded, its features
// derived, one HMM trained per gesture, and the files of the MODELS folder
// made, train.json among them. gestkit train prints it and writes the
// folder; the Python module writes the same folder from the same files.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "htk/error.h"
#include "models/features.h"
#include "models/models_folder.h"
#include "models/train.h"

namespace gestkit {

struct TrainSetOptions {
  models::TrainOptions train;    // its progress is told of every model trained
  models::FeatureTarget target;  // the features trained on; none: the files' own
};

struct SetTraining {
  std::string dir;  // the set's folder, as given
  // The warnings of training, each a line without the program's name:
  // "FILE: warning: 2 frames, fewer than the 6 states of a model: left out"
  // for each example left out, then "DIR/gestures: warning: gesture G: ..."
  // for each mixture component re-estimation dropped.
  std::vector<std::string> warnings;
  models::TrainResult result;
  std::vector<models::NamedText> files;  // the MODELS folder's, train.json last
};

// What stopped a training.
enum class TrainingFault {
  kNone,
  kOptions,   // the training options are refused
  kSet,       // SET cannot be read or is refused, or its features cannot be derived
  kNames,     // a gesture name HTK cannot take (a reason each)
  kTraining,  // a gesture with no example long enough, numbers that break down
  kFiles,     // the models cannot be written as HTK's files
};

// The train.json of a training: {"models": {"GESTURE": {"iterations":
// [average log-likelihood per frame, ...], "splits": [index into iterations
// where each split step begins, ...], "states": [{"state": 2, "components":
// M, "dropped": [{"step", "iteration", "weight", "occupation", "reason":
// "weight" or "occupation"}]}, ...], "examples": N, "left_out": [FILE,
// ...]}}}.
nlohmann::json train_document(const models::TrainResult& result);

// train_document() as the text of train.json: one line and a line feed.
std::string train_json(const models::TrainResult& result);

// Loads the set in folder dir (on options.train.jobs threads), derives
// options.target's features from its files, trains one model per line of
// its gestures file, and makes the files of a MODELS folder (hmmdefs,
// macros, proto, dict, grammar, wdnet, gestures, config with the features'
// kind and windows, train.json) in out->files; writes nothing. False with
// *fault and the reason in *err: "train: REASON" for the options; the
// loader's "DIR/...: REASON", or "DIR: REASON" for features the files
// cannot give; "DIR/gestures: gesture \"G\" ...: HTK cannot take it as a
// model name", a reason each in the list; "DIR/gestures: REASON" for the
// training, each failure in the list; "DIR: REASON" for the files.
// out->warnings holds what was found before the failure.
bool train_set(const std::string& dir, const TrainSetOptions& options, SetTraining* out,
               TrainingFault* fault, htk::Error* err);

}  // namespace gestkit
