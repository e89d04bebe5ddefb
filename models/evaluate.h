// Recognition and cross-validation: every example scored against every
// HMM (the recognised gesture the best Viterbi score), K-fold stratified
// folds in which every example is recognised once by models that never saw
// it, and the figures of the result: accuracy with its 95% Wilson
// interval, recall and precision per gesture, confusion counts, and the
// suspects ranked by their Viterbi margin per frame.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "htk/error.h"
#include "models/hmm.h"
#include "models/misfiling.h"
#include "models/scoring.h"
#include "models/train.h"
#include "models/training_set.h"

namespace models {

struct Recognition {
  std::vector<ModelScore> scores;  // one a HMM of the set, in its order
  int best = -1;                   // the HMM of the best Viterbi score (the first of
                                   // equal ones); -1 when none is finite
};

// The HMM of the best finite Viterbi score (the first of equal ones); -1
// when none is finite.
int best_viterbi(const std::vector<ModelScore>& scores);

// Scores every example against every HMM of set on `jobs` threads (0: one
// a CPU); (*out)[i] is examples[i]'s, whatever the number of threads.
// Refused (kInvalid), naming the file: an example of another vector size
// than the set's (examples of no frame aside) or of another parameter kind
// (when the set names one); refused: a set of no HMM.
bool recognize(const ModelSet& set, const std::vector<const Example*>& examples, unsigned jobs,
               std::vector<Recognition>* out, htk::Error* err);

// The fold of each example of set: the examples of each gesture, in the
// order of their names, dealt to folds 0, 1, ..., folds - 1, 0, ... in
// turn; then every example whose frames are those of an earlier one (a
// recording stored twice, under one gesture or two) takes the earlier
// one's fold, so that no model is trained on a copy of what it scores.
// Examples of a gesture not in set.gestures get fold -1.
std::vector<int> stratified_folds(const TrainingSet& set, int folds);

// The examples (indices, in order) outside fold, that is the training
// examples of the models that recognise fold; those of fold -1 never train.
std::vector<std::size_t> training_examples(const std::vector<int>& foldOf, int fold);

struct Interval {
  double low = 0, high = 1;
};

// The 95% Wilson score interval of successes in trials; [0, 1] for none.
Interval wilson_interval(std::size_t successes, std::size_t trials);

struct ExampleResult {
  std::size_t example = 0;  // index into set.examples
  int fold = -1;            // from 0; messages count folds from 1
  int truth = -1;           // index into set.gestures
  int recognized = -1;      // -1 when the example could not be scored
  int resembles = -1;       // the best other gesture; -1 when there is none
  // (best other gesture's score - own gesture's score) / frames: above 0
  // when another gesture wins. With the Viterbi log-likelihoods of the
  // HMMs, or the negated distances of the DTW peer. Infinite where one
  // side has no score; 0 when the example could not be scored.
  double margin = 0;
  // Each gesture's Viterbi log-likelihood a frame (-inf where no path), in
  // the order of the gestures; empty when not scored (and for the DTW peer).
  std::vector<double> perFrame;
  // The chance that it is filed under the wrong gesture, and what that
  // makes of a suspect (models/misfiling.h); set by grade_suspects().
  double probability = 0;
  SuspectGrade grade = SuspectGrade::kNone;
};

struct Evaluation {
  int folds = 0;
  std::vector<std::string> gestures;
  std::vector<ExampleResult> examples;  // in the order of set.examples
  // confusion[truth][recognized], over the examples scored.
  std::vector<std::vector<std::size_t>> confusion;
  std::size_t scored = 0, correct = 0;
  double accuracy = 0;  // correct / scored; 0 when none was scored
  Interval interval;
  // Per gesture; -1 where the count below the division is 0.
  std::vector<double> recall, precision;
  // The scored examples recognised as another gesture, indices into
  // examples, the largest margin first (ties in the order of the set).
  std::vector<std::size_t> suspects;
  std::vector<std::size_t> unscored;  // indices into examples
  // Of training, each fold's in turn, but those of examples left out for
  // being too short, which are among unscored.
  std::vector<std::string> warnings;
  // Per gesture, whether it has few examples (few_example_gestures(),
  // filled by grade_suspects()).
  std::vector<bool> fewExamples;
  // The examples each fold's models learnt from (indices into
  // set.examples); empty for a fold of no example.
  std::vector<std::vector<std::size_t>> foldTraining;
};

// Fills the figures of *e from the truth, recognized and margin of its
// examples: confusion, scored, correct, accuracy, interval, recall,
// precision, suspects, unscored.
void summarize(Evaluation* e);

struct EvaluateOptions {
  int folds = 5;
  TrainOptions train;
};

// K-fold cross-validation of HMMs trained as train_models() does (the
// variance floor from each fold's training examples): the models of every
// fold and gesture trained on options.train.jobs threads, then every
// example recognised by its fold's models. Fails when folds is below 2,
// on bad training options (kInvalid, both), and when a fold leaves a
// gesture with no example to train on: each failure of the first fold that
// fails, "fold 2: gesture ...", the first in *err and the others in
// err->more.
bool cross_validate(const TrainingSet& set, const EvaluateOptions& options, Evaluation* out,
                    htk::Error* err);

// The examples of test recognised once by HMMs trained as train_models()
// does on every example of train, and read back from the text they are
// kept in (hmmdefs_text(), 7 significant digits), so that the results are
// those of the models gestkit train writes. One fold, 0, holding every
// example of test, whose indices the results follow; foldTraining[0] every
// example of train; warnings those of training. Refused (kInvalid): an
// example of test of a gesture train does not have, or of another kind or
// vector size than the models (recognize()); bad options and the failures
// of train_models().
bool test_held_out(const TrainingSet& train, const TrainingSet& test,
                   const TrainOptions& options, Evaluation* out, htk::Error* err);

}  // namespace models
