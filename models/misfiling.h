// How sure the cross-validation is that an example is filed under the wrong
// gesture: a probability from each example's cross-validated scores, and a
// grade that says whether to look at the recording.
//
// The model. Given an example's Viterbi log-likelihood a frame under each
// gesture's HMM, s_g, measured in u, the spread of the examples' scores
// under their own gestures' HMMs, the chance that it is a g is taken as the
// softmax p(g) = exp(b s_g / u) / sum_h exp(b s_h / u), b a scale to be
// found. The gesture it is filed under is its own with chance 1 - e and,
// with chance e, any of the G - 1 others alike (a misfiling). Then
//     P(misfiled) = e (1 - p(own)) / (G - 1)
//                   / ((1 - e) p(own) + e (1 - p(own)) / (G - 1)).
// An ordinary confusion of two similar gestures leaves p(own) far from 0,
// and P small; a recording that its own gesture's model scores far worse a
// frame than another's has p(own) near 0, and P near 1.
//
// Calibration. u is the median absolute deviation (as a standard
// deviation) of the examples' own scores about their gestures' medians; b
// (at most kMaxScale) and e are fitted by maximum likelihood to the scores
// of the examples of the other folds, so that no example calibrates its own
// probability; e with a prior of one misfiled and kPriorCorrect correct
// examples beside the data, so that calibration examples all well filed
// still leave e above 0 (and a glaring misfiling in the fold still stands
// out), while on a clean set e stays near 1 / (n + kPriorCorrect). The bound
// on b keeps a set whose folds hold hardly an error from taking a margin of
// a fraction of u as certainty: odds of at most e^4 a spread.
#pragma once

#include <cstddef>
#include <vector>

namespace models {

struct Evaluation;

// Pseudo-counts of the prior on the misfiled share e: one misfiled example
// and this many correctly filed ones, added to the data.
constexpr double kPriorCorrect = 49;
// The largest scale b, a spread of the own scores.
constexpr double kMaxScale = 4;

// The fitted model: the spread u of the own scores, the scale b and the
// share e of misfiled examples.
struct MisfilingCalibration {
  double spread = 1;
  double scale = 1;
  double misfiled = 0;
};

// One example as the model sees it: its per-frame Viterbi log-likelihood
// under each gesture (-inf where no path), and the gesture it is filed
// under.
struct ScoredExample {
  const std::vector<double>* perFrame = nullptr;
  int truth = -1;
};

// Fits the calibration to examples (those of no finite own score are
// passed over). gestures is G. With G below 2 or no usable example, the
// prior alone (misfiled = 1 / (1 + kPriorCorrect + 1), scale and spread 1).
MisfilingCalibration fit_misfiling(const std::vector<ScoredExample>& examples,
                                   std::size_t gestures);

// P(misfiled) of one example under c; 0 with fewer than 2 gestures or no
// finite score, 1 when its own gesture has no path and another has.
double misfiling_probability(const ScoredExample& example, const MisfilingCalibration& c,
                             std::size_t gestures);

// What a suspect (an example recognised as another gesture) is.
enum class SuspectGrade {
  kNone,      // not a suspect: recognised as its own gesture, or not scored
  kLikely,    // probability >= likely: look at the recording
  kPossible,  // probability >= possible
  kOrdinary,  // an ordinary error of the models, no reason to look at the recording
};

// "likely", "possible", "ordinary" ("" for kNone).
const char* grade_name(SuspectGrade g);

struct ExampleResult;

struct GradeOptions {
  double likely = 0.9;
  double possible = 0.2;
};

// The grade of a scored example r: kNone when recognised as its own
// gesture (or not scored), else by its probability, at most kPossible for
// a gesture of few examples.
SuspectGrade grade_of(const ExampleResult& r, bool fewExamples, const GradeOptions& options);

// Per gesture of e, whether it has under a third of the median count of
// examples per gesture (gestures of none left out), as gestkit check's
// few-examples warning says.
std::vector<bool> few_example_gestures(const Evaluation& e);

// Fills the probability and grade of every scored example of e from its
// perFrame scores, each fold's examples with a calibration fitted on the
// other folds' (the examples of every fold when e has one fold, as a
// held-out test set), and orders e->suspects by probability, the highest
// first (then by margin, then in the order of the set). A suspect of a
// gesture with few examples (e->fewExamples, filled here from e's examples
// unless it holds one flag a gesture already, as for a test set graded by
// the training set's counts) is at most
// possible: its gesture's models learn from too little for its errors to
// say much about the recording.
void grade_suspects(Evaluation* e, const GradeOptions& options);

}  // namespace models
