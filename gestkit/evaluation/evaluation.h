// The evaluation of a training set as data: K-fold cross-validation of the
// HMMs train makes and of the DTW peer on the same folds, with what a
// reader needs of each example. gestkit evaluate prints it as text or JSON;
// a page can draw it (the accuracy, the confusion matrix, the suspects with
// their files).
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "htk/error.h"
#include "models/evaluate.h"
#include "models/features.h"

namespace gestkit {

// The topologies a sweep cross-validates: every number of states with every
// number of components (an empty list: the training options' one).
struct Sweep {
  std::vector<std::size_t> states, mixes;
  bool empty() const { return states.empty() && mixes.empty(); }
};

// The most folds a cross-validation takes.
constexpr int kMaxFolds = 1000;

struct EvaluateSetOptions {
  models::EvaluateOptions evaluate;  // folds and the training options
  models::FeatureTarget target;      // the features the models and the peer see
  Sweep sweep;                       // --sweep; empty: evaluate's own topology alone
  bool peer = true;                  // also the DTW peer
  models::GradeOptions grades;       // the probabilities that make a suspect likely, possible
  // Told of the work done: phase "training" (models of the folds) and
  // "DTW peer" (examples); called from worker threads.
  std::function<void(const std::string& phase, std::size_t done, std::size_t total)> progress;
};

// One example of the set, as the results name it.
struct EvaluatedExample {
  std::string file;  // as train.scp names it, relative to the set's folder
  std::string gesture;
  std::size_t frames = 0;
};

// One topology of a sweep: its cross-validation's figures, or why its folds
// could not be trained.
struct SweepRow {
  std::size_t states = 0, mixes = 0;
  bool evaluated = false;
  double accuracy = 0;
  models::Interval interval;
  std::size_t correct = 0, scored = 0, unscored = 0;
  htk::Error error;  // when not evaluated
};

// One recording stored under two gestures or more: examples of the set
// whose frames are the same and whose gestures are not all one. Being
// identical, they are scored alike (they share a fold), and the models take
// them all for one gesture; agrees is that gesture where it is one of
// theirs, the label the models agree with.
struct LabelConflict {
  std::vector<std::size_t> examples;  // indices into SetEvaluation::examples, in order
  int recognized = -1;                // into hmm.gestures; -1 when not scored
  bool agrees = false;                // recognized is the gesture of one of them
};

struct SetEvaluation {
  std::string dir;  // the set's folder, as given (the test set's, of a held-out test)
  // Of a held-out test (evaluate_held_out), the training set's folder and
  // its examples; "" and 0 for a cross-validation.
  std::string trainedOn;
  std::size_t trainingExamples = 0;
  std::string kind;  // the features' parameter kind
  bool targeted = false;  // whether they were derived (--target)
  std::size_t states = 0, mixes = 0;
  // A sweep's rows, the most accurate first (ties: fewer states, then fewer
  // components); hmm below is the first row's. Empty without a sweep.
  std::vector<SweepRow> sweep;
  std::vector<EvaluatedExample> examples;  // in train.scp order
  models::Evaluation hmm;                  // examples[i] is hmm.examples[i]
  bool peer = false;                       // whether dtw holds the peer's results
  models::Evaluation dtw;
  std::vector<LabelConflict> conflicts;
  models::GradeOptions grades;  // as the suspects were graded
};

// What stopped an evaluation.
enum class EvaluationFault {
  kNone,
  kSet,    // SET cannot be read or is refused, or the options are bad
  kFolds,  // a fold leaves a gesture with no example to train on
};

// Loads the set in folder dir, derives options.target's features from its
// files, and cross-validates it: the HMMs (every topology of the sweep on
// the same folds, one after the other on all the threads, the most
// accurate kept as the evaluation), and the DTW peer when options.peer.
// False with the reason in *err ("evaluate: ..." for options refused:
// folds outside 2 to kMaxFolds, training options that check_train_options
// refuses, grades' probabilities outside 0 to 1; "DIR/...: ..." for the
// set, "DIR: target KIND: ..." for features it cannot give, "DIR: fold 2:
// gesture ...: ..." for the folds, each failure of the fold in the list; in a sweep, when no
// topology could be trained, those of each, "DIR: states 9, mixes 1: fold
// 2: ...") and *fault.
bool evaluate_set(const std::string& dir, const EvaluateSetOptions& options, SetEvaluation* out,
                  EvaluationFault* fault, htk::Error* err);

// The held-out test of the set in folder testDir by HMMs trained on the set
// in trainDir with options.evaluate.train (models::test_held_out), the DTW
// peer's too when options.peer (nearest examples of trainDir): every
// example of testDir recognised once, one fold. The suspects are graded
// as cross-validation grades them, testDir's examples dealt into
// options.evaluate.folds calibration folds, each graded by a calibration
// fitted on the others, the gestures of few examples those of few in
// trainDir; the label conflicts are testDir's. Refused (kInvalid, *fault
// kSet): a sweep, fewer than 2 folds, bad training options, either set
// unreadable or refused, a test set of another kind or vector size than
// the training set's features, or of gestures it does not have (named);
// a failure of training is kFolds.
bool evaluate_held_out(const std::string& trainDir, const std::string& testDir,
                       const EvaluateSetOptions& options, SetEvaluation* out,
                       EvaluationFault* fault, htk::Error* err);

// {"folds": K, "trained_on": null, "kind": KIND, "states": N, "mixes": M, "accuracy": a,
//  "interval": [lo, hi], "gestures": [...], "confusion": {TRUE: {RECOGNIZED:
//  count}}, "recall": {G: r}, "precision": {G: p}, "examples": [{"file",
//  "gesture", "recognized", "fold", "margin", "probability"}], "suspects":
//  [{"file", "gesture", "resembles", "margin", "probability", "grade"}],
//  "grades": {"likely": P, "possible": P}, "conflicts": [{"files",
//  "gestures", "recognized", "agrees"}], "dtw": {"accuracy", "interval"},
//  "sweep": [{"states", "mixes", "accuracy", "interval"}, ...]}: folds
// counted from 1; "recognized", "margin" and "probability" null for an
// example not scored, an infinite margin the string "inf" or "-inf", a
// recall or precision of nothing null; "agrees" the gesture the models take
// a conflict's recording for where it is one of its gestures, else null;
// "dtw" null without the peer; "sweep" null without a sweep, its rows in
// the order of SetEvaluation::sweep, "accuracy" and "interval" null for a
// topology that could not be trained (its "error", the reasons, a string
// each, beside them). Of a held-out test, "folds" and each example's
// "fold" are null and "trained_on" is {"set": SET, "examples": N}.
nlohmann::json evaluation_json(const SetEvaluation& e);

// The sweep's table: states, mixes, accuracy, 95% interval, recognized, a
// row a topology in the order of SetEvaluation::sweep; "" without a sweep.
std::string sweep_text(const SetEvaluation& e);

// The text report: the sweep's table when there is one, the accuracy of
// the HMMs and of the peer with their 95%
// Wilson intervals, recall and precision per gesture, the confusion matrix
// (rows the true gesture, columns the one recognised), the count of
// suspects of each grade, the first maxSuspects of those likely or possibly
// misfiled (file, gesture, the gesture it resembles, probability, grade,
// margin per frame), in aligned columns, and the label conflicts.
std::string evaluation_text(const SetEvaluation& e, std::size_t maxSuspects);

}  // namespace gestkit
