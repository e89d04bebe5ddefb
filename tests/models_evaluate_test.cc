// Recognition and cross-validation: folds, the figures of a result, the
// suspects a misfiled recording leads, the HMMs against the DTW peer, the
// same results whatever the number of threads, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "models/dtw.h"
#include "models/evaluate.h"
#include "models/features.h"
#include "models/train.h"
#include "models_synthetic.h"
#include "test_support.h"

namespace {

using models::Evaluation;
using models::Example;
using models::TrainingSet;

constexpr double kInf = std::numeric_limits<double>::infinity();

Example named(const std::string& name, const std::string& gesture) {
  Example e;
  e.name = name;
  e.file = name + ".ext";
  e.gesture = gesture;
  return e;
}

TEST(Folds, DealsEachGesturesExamplesInNameOrder) {
  TrainingSet set;
  set.gestures = {"a", "b"};
  for (const char* n : {"a3", "b2", "a1", "x1", "a2", "a5", "b1", "a4"}) {
    set.examples.push_back(named(n, n[0] == 'x' ? "elsewhere" : std::string(1, n[0])));
  }
  // a1 a2 a3 a4 a5 go to 0 1 0 1 0, b1 b2 to 0 1; x1 is of no gesture.
  EXPECT_EQ((std::vector<int>{0, 1, 0, -1, 1, 0, 0, 1}), models::stratified_folds(set, 2));
  EXPECT_EQ((std::vector<int>{2, 1, 0, -1, 1, 1, 0, 0}), models::stratified_folds(set, 3));
  EXPECT_EQ((std::vector<std::size_t>{1, 4, 7}),
            models::training_examples(models::stratified_folds(set, 2), 0));
}

TEST(CrossValidation, NoExampleIsInItsOwnTrainingFolds) {
  const TrainingSet set = synthetic::make_set(synthetic::clear_options());
  models::EvaluateOptions options;
  options.folds = 4;
  Evaluation e;
  htk::Error err;
  ASSERT_TRUE(models::cross_validate(set, options, &e, &err)) << err;
  ASSERT_EQ(4u, e.foldTraining.size());
  std::vector<std::size_t> perFold(4, 0);
  for (std::size_t i = 0; i < set.examples.size(); ++i) {
    const int f = e.examples[i].fold;
    ASSERT_GE(f, 0);
    ++perFold[static_cast<std::size_t>(f)];
    EXPECT_GE(e.examples[i].recognized, 0) << "every example recognised once";
    for (int g = 0; g < 4; ++g) {
      const std::vector<std::size_t>& t = e.foldTraining[static_cast<std::size_t>(g)];
      const bool trains = std::find(t.begin(), t.end(), i) != t.end();
      EXPECT_EQ(g != f, trains) << set.examples[i].name << " and the models of fold " << g;
    }
  }
  // 11 examples a gesture in 4 folds: 3, 3, 3, 2 of each.
  EXPECT_EQ((std::vector<std::size_t>{12, 12, 12, 8}), perFold);
  EXPECT_EQ(set.examples.size(), e.scored);
}

// More folds than examples of any gesture: the folds that hold none have
// no models, and every example is still recognised by the models of the
// others.
TEST(CrossValidation, FoldsWithoutExamplesAreLeftOut) {
  synthetic::Options o = synthetic::clear_options();
  o.examplesPerGesture = 3;
  const TrainingSet set = synthetic::make_set(o);
  models::EvaluateOptions options;
  options.folds = 5;
  Evaluation e;
  htk::Error err;
  ASSERT_TRUE(models::cross_validate(set, options, &e, &err)) << err;
  EXPECT_TRUE(e.foldTraining[3].empty());
  EXPECT_TRUE(e.foldTraining[4].empty());
  EXPECT_EQ(set.examples.size(), e.scored);
  for (const models::ExampleResult& r : e.examples) EXPECT_LT(r.fold, 3);
}

TEST(Figures, WilsonIntervalsAsTabulated) {
  struct Case {
    std::size_t k, n;
    double low, high;
  };
  const Case kCases[] = {
      {8, 10, 0.4902, 0.9433},   {0, 10, 0.0, 0.2775}, {10, 10, 0.7225, 1.0},
      {50, 100, 0.4038, 0.5962}, {0, 0, 0.0, 1.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.k) + " of " + std::to_string(c.n));
    const models::Interval i = models::wilson_interval(c.k, c.n);
    EXPECT_NEAR(c.low, i.low, 5e-5);
    EXPECT_NEAR(c.high, i.high, 5e-5);
  }
  // Every one right or every one wrong: the bound at the end is that end,
  // not a rounding short of it (JSON readers would print 0.9999999999999999).
  for (std::size_t n : {1, 3, 7, 10, 49, 400}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(1.0, models::wilson_interval(n, n).high);
    EXPECT_EQ(0.0, models::wilson_interval(0, n).low);
  }
}

TEST(Figures, SummaryOfHandMadeResults) {
  Evaluation e;
  e.gestures = {"a", "b", "c", "d"};
  struct Row {
    int truth, recognized;
    double margin;
  };
  const Row kRows[] = {{0, 0, -1}, {0, 1, 0.5},  {1, 1, -2}, {1, 0, 2.0},
                       {2, -1, 0}, {2, 2, -0.1}, {1, 0, 0.5}};
  for (const Row& r : kRows) {
    models::ExampleResult x;
    x.truth = r.truth;
    x.recognized = r.recognized;
    x.margin = r.margin;
    e.examples.push_back(x);
  }
  models::summarize(&e);
  EXPECT_EQ((std::vector<std::vector<std::size_t>>{
                {1, 1, 0, 0}, {2, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}}),
            e.confusion);
  EXPECT_EQ(6u, e.scored);
  EXPECT_EQ(3u, e.correct);
  EXPECT_EQ(0.5, e.accuracy);
  EXPECT_EQ((std::vector<double>{1.0 / 2, 1.0 / 3, 1.0, -1}), e.recall);
  EXPECT_EQ((std::vector<double>{1.0 / 3, 1.0 / 2, 1.0, -1}), e.precision);
  EXPECT_EQ((std::vector<std::size_t>{3, 1, 6}), e.suspects);
  EXPECT_EQ((std::vector<std::size_t>{4}), e.unscored);
  EXPECT_NEAR(0.1876, e.interval.low, 5e-5);  // 3 of 6
  EXPECT_NEAR(0.8124, e.interval.high, 5e-5);
}

// One recording of gesture 1 filed under gesture 3: it leads the suspects,
// resembling gesture 1.
TEST(CrossValidation, AMisfiledRecordingLeadsTheSuspects) {
  TrainingSet set = synthetic::make_set(synthetic::clear_options());
  const std::size_t moved = 11 + 4;  // gesture01_004
  ASSERT_EQ("gesture01_004", set.examples[moved].name);
  set.examples[moved].gesture = "gesture03";
  models::EvaluateOptions options;
  Evaluation e;
  htk::Error err;
  ASSERT_TRUE(models::cross_validate(set, options, &e, &err)) << err;
  ASSERT_FALSE(e.suspects.empty());
  EXPECT_EQ(moved, e.suspects[0]);
  EXPECT_EQ(1, e.examples[moved].resembles);
  EXPECT_EQ(1, e.examples[moved].recognized);
  EXPECT_GT(e.examples[moved].margin, 0);
}

// Gestures close to each other, warped, offset and noisy: the HMMs are at
// least as accurate as the DTW peer on the same folds.
TEST(CrossValidation, HmmsAreAtLeastAsAccurateAsDtw) {
  synthetic::Options o;
  o.gestures = 5;
  o.examplesPerGesture = 20;
  o.likeness = 0.75;
  const TrainingSet set = synthetic::make_set(o);
  models::EvaluateOptions options;
  Evaluation hmm, dtw;
  htk::Error err;
  ASSERT_TRUE(models::cross_validate(set, options, &hmm, &err)) << err;
  ASSERT_TRUE(models::dtw_cross_validate(set, options.folds, 0, &dtw, &err)) << err;
  std::printf(
      "synthetic set of %zu examples, 5 folds: HMM accuracy %.3f [%.3f, %.3f], "
      "DTW 1-NN accuracy %.3f [%.3f, %.3f]\n",
      set.examples.size(), hmm.accuracy, hmm.interval.low, hmm.interval.high, dtw.accuracy,
      dtw.interval.low, dtw.interval.high);
  RecordProperty("hmm_accuracy", std::to_string(hmm.accuracy));
  RecordProperty("dtw_accuracy", std::to_string(dtw.accuracy));
  EXPECT_EQ(hmm.foldTraining, dtw.foldTraining);
  EXPECT_GE(hmm.accuracy, dtw.accuracy);
  EXPECT_LT(dtw.accuracy, 1.0) << "the set is too easy to tell the two apart";
}

// Each frame of both gestures lies in one of two clusters (noise of
// deviation 1 about them), chosen at random a frame: for "together" at
// (2, 2, 2, 2) or (-2, -2, -2, -2), for "apart" at (2, -2, 2, -2) or
// (-2, 2, -2, 2). Feature by feature the two gestures are the same, +2 or
// -2 half the time each, so models of one diagonal Gaussian a state cannot
// tell them apart; models of two components a state, one a cluster, can.
// (One state a model, as frames in no order give a row of states nothing
// to follow.)
TrainingSet two_clusters_a_state() {
  uint64_t state = 2024;
  auto uniform = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (static_cast<double>(state >> 11) + 0.5) * 0x1.0p-53;
  };
  auto normal = [&] {
    const double a = uniform(), b = uniform();
    return std::sqrt(-2 * std::log(a)) * std::cos(2 * M_PI * b);
  };
  TrainingSet set;
  set.gestures = {"apart", "together"};
  set.vecSize = 4;
  for (const std::string& g : set.gestures) {
    for (int i = 0; i < 20; ++i) {
      Example e = named(g + std::to_string(100 + i), g);
      e.vecSize = 4;
      e.frames = 30;
      for (std::size_t t = 0; t < e.frames; ++t) {
        const double sign = uniform() < 0.5 ? 1.0 : -1.0;
        for (int d = 0; d < 4; ++d) {
          const double flip = g == "apart" && d % 2 == 1 ? -1.0 : 1.0;
          e.values.push_back(static_cast<float>(2.0 * sign * flip + normal()));
        }
      }
      set.examples.push_back(std::move(e));
    }
  }
  return set;
}

TEST(CrossValidation, TwoComponentsAStateModelTwoClusters) {
  const TrainingSet set = two_clusters_a_state();
  Evaluation e[3];
  for (std::size_t mixes : {1u, 2u}) {
    SCOPED_TRACE(mixes);
    models::EvaluateOptions options;
    options.train.states = 1;
    options.train.mixes = mixes;
    htk::Error err;
    ASSERT_TRUE(models::cross_validate(set, options, &e[mixes], &err)) << err;
    std::printf("two clusters a state, %zu component%s a state: accuracy %.3f [%.3f, %.3f]\n",
                mixes, mixes == 1 ? "" : "s", e[mixes].accuracy, e[mixes].interval.low,
                e[mixes].interval.high);
    RecordProperty("accuracy_" + std::to_string(mixes), std::to_string(e[mixes].accuracy));
    // Every state of every model keeps the components asked for.
    models::TrainResult trained;
    ASSERT_TRUE(models::train_models(set, models::all_examples(set), options.train, &trained,
                                     &err))
        << err;
    for (const models::ModelTrace& t : trained.traces) {
      EXPECT_EQ(std::vector<std::size_t>(1, mixes), t.components) << t.gesture;
      EXPECT_TRUE(t.dropped.empty()) << t.gesture;
    }
    if (mixes == 2) {
      // The clusters found: in the state of "together", one mean near +2
      // and one near -2 in every feature.
      for (const models::HmmState& s : trained.models.hmms[1].states) {
        for (std::size_t d = 0; d < 4; ++d) {
          const double a = s.mixes[0].mean[d], b = s.mixes[1].mean[d];
          EXPECT_NEAR(2.0, std::max(a, b), 0.5);
          EXPECT_NEAR(-2.0, std::min(a, b), 0.5);
        }
      }
    }
  }
  EXPECT_LT(e[1].accuracy, 0.75);
  EXPECT_GT(e[2].accuracy, 0.95);
  EXPECT_GT(e[2].interval.low, e[1].interval.high);
}

// The set with the features of target.
TrainingSet with_features(const TrainingSet& raw, const char* target) {
  TrainingSet set = raw;
  models::FeatureTarget t;
  htk::Error err;
  EXPECT_TRUE(models::parse_target(target, &t, &err)) << err;
  EXPECT_TRUE(models::derive_set_features(&set, t, &err)) << err;
  return set;
}

// Gestures close to each other (likeness 0.8), recorded with a sensor
// offset of its own in every example and feature (deviation 2, about the
// differences of the gestures' paths), each example under its own time
// warp, and noise of deviation 1 on every value: the offsets hide the
// gestures from models of the raw values, while the features HTK's
// TARGETKIND USER_D_A_Z makes (each file's mean taken from its values,
// regression deltas and accelerations) keep their shapes. They
// cross-validate better than the raw values by more than the Wilson
// intervals' overlap, and better than the DTW peer on the same folds,
// whether it sees the raw values, the same features, or the mean-normalised
// values alone.
TEST(CrossValidation, MeanNormalisedDeltasBeatRawValuesAndTheDtwPeer) {
  synthetic::Options o;
  o.gestures = 5;
  o.examplesPerGesture = 20;
  o.likeness = 0.8;
  o.offset = 2.0;
  o.noise = 1.0;
  o.warp = 0.6;
  o.seed = 7;
  const TrainingSet raw = synthetic::make_set(o);
  const TrainingSet daz = with_features(raw, "USER_D_A_Z");
  const TrainingSet z = with_features(raw, "USER_Z");
  ASSERT_EQ(48u, daz.vecSize);
  models::EvaluateOptions options;
  Evaluation hmmUser, hmmDaz, dtwUser, dtwDaz, dtwZ;
  htk::Error err;
  ASSERT_TRUE(models::cross_validate(raw, options, &hmmUser, &err)) << err;
  ASSERT_TRUE(models::cross_validate(daz, options, &hmmDaz, &err)) << err;
  ASSERT_TRUE(models::dtw_cross_validate(raw, options.folds, 0, &dtwUser, &err)) << err;
  ASSERT_TRUE(models::dtw_cross_validate(daz, options.folds, 0, &dtwDaz, &err)) << err;
  ASSERT_TRUE(models::dtw_cross_validate(z, options.folds, 0, &dtwZ, &err)) << err;
  const struct { const char* what; const Evaluation& e; } rows[] = {
      {"HMMs, USER", hmmUser}, {"HMMs, USER_D_A_Z", hmmDaz}, {"DTW 1-NN, USER", dtwUser},
      {"DTW 1-NN, USER_D_A_Z", dtwDaz}, {"DTW 1-NN, USER_Z", dtwZ}};
  for (const auto& r : rows) {
    std::printf("offsets and warps, %zu examples, 5 folds: %-20s accuracy %.3f [%.3f, %.3f]\n",
                raw.examples.size(), r.what, r.e.accuracy, r.e.interval.low, r.e.interval.high);
    RecordProperty(r.what, std::to_string(r.e.accuracy));
  }
  EXPECT_GT(hmmDaz.interval.low, hmmUser.interval.high);
  for (const Evaluation* peer : {&dtwUser, &dtwDaz, &dtwZ}) {
    EXPECT_GT(hmmDaz.accuracy, peer->accuracy);
  }
}

TEST(CrossValidation, TheSameResultsWhateverTheNumberOfThreads) {
  const TrainingSet set = synthetic::make_set(synthetic::clear_options());
  Evaluation first;
  for (unsigned jobs : {1u, 3u, 8u}) {
    SCOPED_TRACE(jobs);
    models::EvaluateOptions options;
    options.train.jobs = jobs;
    options.train.mixes = 2;
    Evaluation e;
    htk::Error err;
    ASSERT_TRUE(models::cross_validate(set, options, &e, &err)) << err;
    if (jobs == 1) first = e;
    ASSERT_EQ(first.examples.size(), e.examples.size());
    for (std::size_t i = 0; i < e.examples.size(); ++i) {
      EXPECT_EQ(first.examples[i].margin, e.examples[i].margin) << i;
      EXPECT_EQ(first.examples[i].recognized, e.examples[i].recognized) << i;
    }
  }
}

TEST(CrossValidation, RefusesTooFewFoldsAndAGestureLeftWithoutTraining) {
  TrainingSet set = synthetic::make_set(synthetic::clear_options());
  models::EvaluateOptions options;
  options.folds = 1;
  Evaluation e;
  htk::Error err;
  EXPECT_FALSE(models::cross_validate(set, options, &e, &err));
  EXPECT_EQ("cross-validation needs at least 2 folds", err.message);
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
  EXPECT_FALSE(models::dtw_cross_validate(set, 1, 1, &e, &err));
  EXPECT_EQ("cross-validation needs at least 2 folds", err.message);
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
  // gesture02 keeps one example: the fold that holds it has none to learn from.
  set.examples.erase(set.examples.begin() + 23, set.examples.begin() + 33);
  options.folds = 5;
  EXPECT_FALSE(models::cross_validate(set, options, &e, &err));
  EXPECT_EQ((std::vector<std::string>{"fold 1: gesture gesture02: no example left to train on"}),
            err.lines());
  // So does gesture01: each reason says its fold, one a gesture.
  set.examples.erase(set.examples.begin() + 12, set.examples.begin() + 22);
  EXPECT_FALSE(models::cross_validate(set, options, &e, &err));
  EXPECT_EQ((std::vector<std::string>{"fold 1: gesture gesture01: no example left to train on",
                                      "fold 1: gesture gesture02: no example left to train on"}),
            err.lines());
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
}

TEST(Recognition, ScoresEveryExampleAgainstEveryModelInOrder) {
  const TrainingSet set = synthetic::make_set(synthetic::clear_options());
  models::TrainResult trained;
  htk::Error err;
  ASSERT_TRUE(
      models::train_models(set, models::all_examples(set), models::TrainOptions(), &trained, &err))
      << err;
  std::vector<const Example*> examples;
  for (const Example& e : set.examples) examples.push_back(&e);
  std::vector<models::Recognition> one, many;
  ASSERT_TRUE(models::recognize(trained.models, examples, 1, &one, &err)) << err;
  ASSERT_TRUE(models::recognize(trained.models, examples, 5, &many, &err)) << err;
  ASSERT_EQ(examples.size(), one.size());
  const models::Scorer scorer(trained.models);
  models::Scorer::Work work;
  for (std::size_t i = 0; i < examples.size(); ++i) {
    std::vector<models::ModelScore> scores(4);
    scorer.score(examples[i]->values.data(), examples[i]->frames, &work, scores.data());
    int best = 0;
    for (int h = 0; h < 4; ++h) {
      EXPECT_EQ(scores[h].viterbi, one[i].scores[h].viterbi);
      EXPECT_EQ(scores[h].forward, many[i].scores[h].forward);
      if (scores[h].viterbi > scores[best].viterbi) best = h;
    }
    EXPECT_EQ(best, one[i].best);
    EXPECT_EQ(best, many[i].best);
  }
}

TEST(Recognition, RefusesWhatTheModelsCannotScore) {
  const TrainingSet set = synthetic::make_set(synthetic::clear_options());
  models::TrainResult trained;
  htk::Error err;
  ASSERT_TRUE(
      models::train_models(set, models::all_examples(set), models::TrainOptions(), &trained, &err))
      << err;
  Example narrow = set.examples[0];
  narrow.vecSize = 12;
  std::vector<models::Recognition> out;
  EXPECT_FALSE(models::recognize(trained.models, {&set.examples[1], &narrow}, 1, &out, &err));
  EXPECT_EQ("gesture00_000.ext: 12 values a frame, the models 16", err.message);
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
  models::ModelSet mfcc = trained.models;
  mfcc.parmKind = "MFCC";
  EXPECT_FALSE(models::recognize(mfcc, {&set.examples[1]}, 1, &out, &err));
  EXPECT_EQ("gesture00_001.ext: frames of kind USER, the models are for MFCC", err.message);
  EXPECT_FALSE(models::recognize(models::ModelSet(), {&set.examples[1]}, 1, &out, &err));
  EXPECT_EQ("the models hold no HMM", err.message);
}

TEST(Dtw, DistancesByHand) {
  const double a[] = {0, 1, 2}, b[] = {0, 2};
  std::vector<double> row;
  // Paths (0,0) (1,1) (2,1) or (0,0) (1,0) (2,1) cost 0 + 1 + 0, over 3 + 2 frames.
  EXPECT_DOUBLE_EQ(0.2, models::dtw_distance(a, 3, b, 2, 1, &row));
  EXPECT_DOUBLE_EQ(0.2, models::dtw_distance(b, 2, a, 3, 1, &row));
  EXPECT_EQ(0.0, models::dtw_distance(a, 3, a, 3, 1, &row));
  const double p[] = {0, 0}, q[] = {3, 4};
  EXPECT_DOUBLE_EQ(2.5, models::dtw_distance(p, 1, q, 1, 2, &row));  // |(3, 4)| = 5, over 2
  EXPECT_EQ(kInf, models::dtw_distance(a, 3, b, 0, 1, &row));
}

// The whole cost matrix by the book, frame distances summed feature by
// feature: what the row-at-a-time recursion must give bit for bit.
double book_dtw(const std::vector<double>& a, std::size_t ta, const std::vector<double>& b,
                std::size_t tb, std::size_t n) {
  std::vector<std::vector<double>> d(ta, std::vector<double>(tb, kInf));
  for (std::size_t i = 0; i < ta; ++i) {
    for (std::size_t j = 0; j < tb; ++j) {
      double sum = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const double diff = a[i * n + k] - b[j * n + k];
        sum += diff * diff;
      }
      double before = i == 0 && j == 0 ? 0.0 : kInf;
      if (i > 0) before = std::min(before, d[i - 1][j]);
      if (j > 0) before = std::min(before, d[i][j - 1]);
      if (i > 0 && j > 0) before = std::min(before, d[i - 1][j - 1]);
      d[i][j] = before + std::sqrt(sum);
    }
  }
  return d[ta - 1][tb - 1] / static_cast<double>(ta + tb);
}

TEST(Dtw, TheSameAsTheWholeCostMatrix) {
  uint64_t x = 7;
  auto next = [&x] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(x >> 11) * 0x1.0p-53 * 4 - 2;
  };
  // Lengths around the blocks of 8 frames of the row-at-a-time distances.
  for (std::size_t ta : {1u, 2u, 7u, 8u, 9u, 17u}) {
    for (std::size_t tb : {1u, 3u, 8u, 15u, 16u, 25u}) {
      for (std::size_t n : {1u, 3u, 16u}) {
        std::vector<double> a(ta * n), b(tb * n), row;
        for (double& v : a) v = next();
        for (double& v : b) v = next();
        SCOPED_TRACE(std::to_string(ta) + " x " + std::to_string(tb) + " frames of " +
                     std::to_string(n));
        EXPECT_EQ(book_dtw(a, ta, b, tb, n),
                  models::dtw_distance(a.data(), ta, b.data(), tb, n, &row));
      }
    }
  }
}

// The peer gives up a reference once it cannot be the nearest that
// matters; the results are those of comparing every example of a fold with
// every reference, worked out here by brute force.
TEST(Dtw, NearestNeighboursAsByComparingWithEveryReference) {
  synthetic::Options o = synthetic::clear_options();
  o.likeness = 0.85;  // close gestures: some examples recognised wrongly
  const TrainingSet set = synthetic::make_set(o);
  const int folds = 3;
  Evaluation e;
  htk::Error err;
  ASSERT_TRUE(models::dtw_cross_validate(set, folds, 4, &e, &err)) << err;
  const std::vector<int> foldOf = models::stratified_folds(set, folds);
  const std::size_t n = set.vecSize;
  std::size_t wrong = 0;
  for (int f = 0; f < folds; ++f) {
    const std::vector<std::size_t> references = models::training_examples(foldOf, f);
    std::vector<const Example*> training;
    for (std::size_t j : references) training.push_back(&set.examples[j]);
    const models::FeatureScale scale = models::feature_scale(training, n);
    auto scaled = [&](const Example& x) {
      std::vector<double> v(x.values.size());
      for (std::size_t k = 0; k < v.size(); ++k) {
        v[k] = (x.values[k] - scale.mean[k % n]) * scale.inverseDeviation[k % n];
      }
      return v;
    };
    for (std::size_t i = 0; i < set.examples.size(); ++i) {
      if (foldOf[i] != f) continue;
      std::vector<double> nearest(set.gestures.size(), kInf), row;
      const std::vector<double> a = scaled(set.examples[i]);
      for (std::size_t j : references) {
        const std::size_t g = static_cast<std::size_t>(
            std::find(set.gestures.begin(), set.gestures.end(), set.examples[j].gesture) -
            set.gestures.begin());
        nearest[g] = std::min(nearest[g], book_dtw(a, set.examples[i].frames,
                                                   scaled(set.examples[j]),
                                                   set.examples[j].frames, n));
      }
      const int truth = static_cast<int>(
          std::find(set.gestures.begin(), set.gestures.end(), set.examples[i].gesture) -
          set.gestures.begin());
      const int best = static_cast<int>(std::min_element(nearest.begin(), nearest.end()) -
                                        nearest.begin());
      std::vector<double> others = nearest;
      others[static_cast<std::size_t>(truth)] = kInf;
      const int resembles =
          static_cast<int>(std::min_element(others.begin(), others.end()) - others.begin());
      SCOPED_TRACE(set.examples[i].name);
      EXPECT_EQ(best, e.examples[i].recognized);
      EXPECT_EQ(resembles, e.examples[i].resembles);
      EXPECT_EQ(nearest[static_cast<std::size_t>(truth)] -
                    others[static_cast<std::size_t>(resembles)],
                e.examples[i].margin);
      wrong += best != truth;
    }
  }
  EXPECT_GT(wrong, 0u) << "no example near the wrong gesture: the bounds were not put to the test";
}

TEST(Dtw, FeaturesScaledByTheirSpreadAConstantOneByTheLeast) {
  Example e;
  e.frames = 4;
  e.values = {1, 7, 3, 7, 5, 7, 7, 7};  // first feature mean 4, variance 5; second constant
  const models::FeatureScale s = models::feature_scale({&e}, 2);
  EXPECT_EQ((std::vector<double>{4, 7}), s.mean);
  EXPECT_DOUBLE_EQ(1 / std::sqrt(5.0), s.inverseDeviation[0]);
  EXPECT_DOUBLE_EQ(1 / std::sqrt(models::kMinVarianceFloor), s.inverseDeviation[1]);
}

}  // namespace
