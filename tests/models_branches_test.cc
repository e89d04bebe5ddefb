// The branches of training, reading and recognition that the larger
// fixtures never reach: the least self-loop, segmental k-means over several
// rounds, an example with no path, a component whose weight falls away, a
// variance floor that binds in re-estimation, names holding a backslash, a
// component of weight 0 as HTK writes it, a folder named hmmdefs inside
// MODELS, and the first of equal best scores. Expected values are worked
// out by hand or by trying every segmentation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "child_process.h"
#include "htk/error.h"
#include "models/evaluate.h"
#include "models/hmm.h"
#include "models/hmm_reader.h"
#include "models/hmm_writer.h"
#include "models/models_folder.h"
#include "models/scoring.h"
#include "models/train.h"
#include "models/train_steps.h"
#include "test_support.h"

namespace {

using models::Example;
using models::Gaussian;
using models::Hmm;
namespace training = models::training;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLog2Pi = 1.8378770664093453;

// An example of one value a frame.
Example example_of(const std::vector<float>& values) {
  Example e;
  e.name = "x";
  e.file = "x.ext";
  e.frames = values.size();
  e.vecSize = 1;
  e.values = values;
  return e;
}

Gaussian gaussian(double weight, std::vector<double> mean, std::vector<double> variance) {
  Gaussian g;
  g.weight = weight;
  g.mean = std::move(mean);
  g.variance = std::move(variance);
  g.gConst = models::gconst(g.variance);
  return g;
}

// An HMM of one emitting state holding mixes: entered at once, left or
// kept with probability 0.5 each frame.
Hmm one_state(std::vector<Gaussian> mixes) {
  Hmm hmm;
  hmm.name = "one";
  hmm.states = {{std::move(mixes)}};
  hmm.transP = {0, 1, 0, 0, 0.5, 0.5, 0, 0, 0};
  return hmm;
}

models::ModelScore score(const Hmm& hmm, const std::vector<float>& frames) {
  models::Scorer::Work work;
  models::ModelScore out;
  models::Scorer({&hmm}, 1).score(frames.data(), frames.size(), &work, &out);
  return out;
}

// Examples exactly as long as the model has states never stay in a state,
// yet a longer example can still pass: every self-loop is at least 0.01,
// the rest of each state's probability moving on.
TEST(TrainingBranches, ASelfLoopIsNeverBelowTheLeast) {
  const Example a = example_of({0, 5, 10}), b = example_of({1, 6, 11});
  const training::Examples examples = {&a, &b};
  const std::vector<double> floor = {1e-3};
  const Hmm hmm =
      training::estimate_from_alignment("short", examples, {{0, 1, 2}, {0, 1, 2}}, 1, floor);
  ASSERT_EQ(3u, hmm.states.size());
  for (std::size_t s = 1; s <= 3; ++s) {
    SCOPED_TRACE("state " + std::to_string(s));
    EXPECT_EQ(0.01, hmm.trans(s, s));
    EXPECT_EQ(0.99, hmm.trans(s, s + 1));
  }
  // Stays counted: state 1 stays twice and leaves twice (1/2), state 2
  // never stays among 2 frames, state 3 stays once and leaves twice (1/3).
  const Example c = example_of({0, 0, 0, 5, 10, 10});
  const Hmm mixed = training::estimate_from_alignment("mixed", {&c, &a},
                                                      {{0, 0, 0, 1, 2, 2}, {0, 1, 2}}, 1, floor);
  EXPECT_DOUBLE_EQ(0.5, mixed.trans(1, 1));
  EXPECT_EQ(0.01, mixed.trans(2, 2));
  EXPECT_DOUBLE_EQ(1.0 / 3, mixed.trans(3, 3));

  // Trained on examples of three frames, the model still scores one of
  // five: a path stays twice at log 0.01 each.
  const Hmm initial = training::initial_hmm("short", examples, 1, 3, floor);
  const models::ModelScore longer = score(initial, {0, 0, 5, 10, 10});
  EXPECT_TRUE(std::isfinite(longer.viterbi)) << longer.viterbi;
}

// Baum-Welch keeps the least self-loop too: on examples exactly as long as
// the model has states every expected stay is 0, and the re-estimate would
// set each self-loop to 0, so that no longer example had a path. It stays
// 0.01, the move on taking the 0.99 left, and the trained model scores an
// example of five frames.
TEST(TrainingBranches, ReestimationKeepsTheLeastSelfLoop) {
  const Example a = example_of({0, 5, 10}), b = example_of({1, 6, 11});
  const training::Examples examples = {&a, &b};
  const std::vector<double> floor = {1e-3};
  const Hmm initial = training::initial_hmm("short", examples, 1, 3, floor);
  training::Accumulators acc;
  training::Scratch scratch;
  ASSERT_TRUE(std::isfinite(training::accumulate(initial, examples, 1, &acc, &scratch)));
  EXPECT_EQ(0.0, acc.transitions[1 * 5 + 1]);  // no stay is expected in state 1
  const Hmm once = training::reestimated(initial, acc, 1, floor);

  models::TrainOptions options;
  options.states = 3;
  options.iterations = 5;
  Hmm trained;
  models::ModelTrace trace;
  htk::Error err;
  ASSERT_TRUE(models::train_hmm("short", examples, 1, floor, options, &trained, &trace, &err))
      << err.message;
  for (const Hmm* hmm : {&once, static_cast<const Hmm*>(&trained)}) {
    for (std::size_t s = 1; s <= 3; ++s) {
      SCOPED_TRACE((hmm == &once ? "once, state " : "trained, state ") + std::to_string(s));
      EXPECT_EQ(0.01, hmm->trans(s, s));
      EXPECT_DOUBLE_EQ(0.99, hmm->trans(s, s + 1));
    }
    const models::ModelScore longer = score(*hmm, {0, 0, 5, 10, 10});
    EXPECT_TRUE(std::isfinite(longer.viterbi)) << longer.viterbi;
    EXPECT_TRUE(std::isfinite(longer.forward)) << longer.forward;
  }
}

// The state levels of a sequence, estimated as segmental k-means does, by
// hand: mean and variance (floored) of each state's frames, and the share of
// stays among them as its self-loop, never below 0.01.
struct Levels {
  std::vector<double> mean, variance, self;
};

Levels levels_of(const std::vector<std::vector<float>>& examples,
                 const std::vector<std::vector<uint32_t>>& alignment, std::size_t states,
                 double floor) {
  Levels l;
  for (std::size_t s = 0; s < states; ++s) {
    double n = 0, sum = 0, square = 0, stays = 0;
    for (std::size_t r = 0; r < examples.size(); ++r) {
      for (std::size_t t = 0; t < examples[r].size(); ++t) {
        if (alignment[r][t] != s) continue;
        n += 1;
        sum += examples[r][t];
        square += examples[r][t] * examples[r][t];
        stays += t + 1 < examples[r].size() && alignment[r][t + 1] == s ? 1 : 0;
      }
    }
    l.mean.push_back(sum / n);
    l.variance.push_back(std::max(square / n - (sum / n) * (sum / n), floor));
    l.self.push_back(std::max(stays / n, 0.01));
  }
  return l;
}

// The best way to cut x into the states in order, each at least one frame,
// found by trying every set of cut points.
std::vector<uint32_t> best_segmentation(const std::vector<float>& x, const Levels& l) {
  const std::size_t states = l.mean.size();
  std::vector<uint32_t> path(x.size()), best;
  double bestScore = -kInf;
  std::function<void(std::size_t, uint32_t, double)> extend = [&](std::size_t t, uint32_t s,
                                                                  double logp) {
    logp -= 0.5 * (kLog2Pi + std::log(l.variance[s]) +
                   (x[t] - l.mean[s]) * (x[t] - l.mean[s]) / l.variance[s]);
    path[t] = s;
    if (t + 1 == x.size()) {
      if (s + 1 == states && logp + std::log(1 - l.self[s]) > bestScore) {
        bestScore = logp + std::log(1 - l.self[s]);
        best = path;
      }
      return;
    }
    extend(t + 1, s, logp + std::log(l.self[s]));
    if (s + 1 < states) extend(t + 1, s + 1, logp + std::log(1 - l.self[s]));
  };
  extend(0, 0, 0);
  return best;
}

// Two examples of two states: the uniform cut is moved three times before
// the alignment stays the same, to the state of one frame at 4 and the rest.
TEST(TrainingBranches, SegmentalKMeansRealignsUntilNothingMoves) {
  const std::vector<std::vector<float>> values = {{4, 3, 2, 1, 0}, {4, 1, 2, 4}};
  const double floor = 1e-3;
  std::vector<std::vector<uint32_t>> alignment = {{0, 0, 0, 1, 1}, {0, 0, 1, 1}};  // uniform
  int rounds = 0;
  for (;; ++rounds) {
    const Levels l = levels_of(values, alignment, 2, floor);
    const std::vector<std::vector<uint32_t>> next = {best_segmentation(values[0], l),
                                                     best_segmentation(values[1], l)};
    if (next == alignment) break;
    alignment = next;
  }
  ASSERT_EQ(3, rounds) << "the fixture needs three re-alignments";
  ASSERT_EQ((std::vector<std::vector<uint32_t>>{{0, 1, 1, 1, 1}, {0, 1, 1, 1}}), alignment);

  const Example a = example_of(values[0]), b = example_of(values[1]);
  const Hmm hmm = training::initial_hmm("levels", {&a, &b}, 1, 2, {floor});
  // State 1 holds the two frames at 4 (no spread: the floor, no stay: the
  // least self-loop); state 2 the seven others, 3 2 1 0 1 2 4: mean 13/7,
  // variance 35/7 - (13/7)^2 = 76/49, 5 stays of 7 frames.
  const double mean[] = {4, 13.0 / 7}, variance[] = {floor, 76.0 / 49}, self[] = {0.01, 5.0 / 7};
  ASSERT_EQ(2u, hmm.states.size());
  for (std::size_t s = 0; s < 2; ++s) {
    SCOPED_TRACE("state " + std::to_string(s + 2));
    EXPECT_DOUBLE_EQ(mean[s], hmm.states[s].mixes[0].mean[0]);
    EXPECT_NEAR(variance[s], hmm.states[s].mixes[0].variance[0], 1e-12);
    EXPECT_DOUBLE_EQ(self[s], hmm.trans(s + 1, s + 1));
    EXPECT_DOUBLE_EQ(1 - self[s], hmm.trans(s + 1, s + 2));
  }
}

// An example shorter than the model has no path: re-alignment keeps what it
// had, and a forward-backward pass over it, or training on it, says the
// likelihood is not finite.
TEST(TrainingBranches, AnExampleWithNoPath) {
  const Example fits = example_of({0, 5, 10}), shorter = example_of({0, 10});
  const Hmm hmm = models::left_to_right_hmm("three", 3, 0.5, {0}, {1});
  // What the alignment was before: the one that fits is moved to its only
  // path, the shorter keeps its own.
  const training::Alignment before = {{0, 0, 2}, {1, 2}};
  EXPECT_EQ((training::Alignment{{0, 1, 2}, {1, 2}}),
            training::viterbi_alignment(hmm, {&fits, &shorter}, 1, before));

  training::Accumulators acc;
  training::Scratch scratch;
  EXPECT_EQ(-kInf, training::accumulate(hmm, {&fits, &shorter}, 1, &acc, &scratch));
  EXPECT_EQ(-kInf, acc.logLikelihood);

  models::TrainOptions options;
  options.states = 3;
  Hmm trained;
  models::ModelTrace trace;
  htk::Error err;
  EXPECT_FALSE(
      models::train_hmm("three", {&fits, &shorter}, 1, {1e-3}, options, &trained, &trace, &err));
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
  EXPECT_EQ("gesture three: the log-likelihood of its examples is not finite", err.message);
}

// The share of each frame a component of weight w, mean m and variance 1
// takes in a mixture of two such, worked out from the normal density.
double share(double w, double m, double otherW, double otherM, double x) {
  const double own = w * std::exp(-(x - m) * (x - m) / 2);
  return own / (own + otherW * std::exp(-(x - otherM) * (x - otherM) / 2));
}

// A component far from the frames takes about 5.2e-6 of each on average,
// below the least weight, yet of 400,000 frames it accounts for about two,
// above the least occupation: only its weight drops it. The one left has
// the whole weight and the mean and variance of the frames by its shares.
TEST(TrainingBranches, AComponentWhoseWeightFallsAwayIsDropped) {
  const Hmm hmm = one_state({gaussian(0.99, {0}, {1}), gaussian(0.01, {4}, {1})});
  std::vector<float> frames(400000);
  for (std::size_t t = 0; t < frames.size(); ++t) frames[t] = t % 2 == 0 ? 0.25f : -0.25f;
  const Example e = example_of(frames);
  training::Accumulators acc;
  training::Scratch scratch;
  ASSERT_TRUE(std::isfinite(training::accumulate(hmm, {&e}, 1, &acc, &scratch)));
  const Hmm next = training::reestimated(hmm, acc, 1, {1e-9});

  double kept = 0, fallen = 0, sum = 0;
  for (float x : frames) {
    kept += share(0.99, 0, 0.01, 4, x);
    fallen += share(0.01, 4, 0.99, 0, x);
    sum += share(0.99, 0, 0.01, 4, x) * x;
  }
  ASSERT_LT(fallen / (kept + fallen), models::kMinMixWeight);
  ASSERT_GE(fallen, models::kMinMixOccupation) << "the weight drops it, not its frames";
  const double mean = sum / kept;
  double square = 0;
  for (float x : frames) square += share(0.99, 0, 0.01, 4, x) * (x - mean) * (x - mean);

  ASSERT_EQ(1u, next.states[0].mixes.size());
  const Gaussian& g = next.states[0].mixes[0];
  EXPECT_EQ(1.0, g.weight);
  EXPECT_NEAR(mean, g.mean[0], 1e-9);
  EXPECT_NEAR(square / kept, g.variance[0], 1e-9);
}

// Two frames (1, 5) and (3, 5.25) in one state: mean (2, 5.125), variance
// (1, 0.015625). A floor of 0.5 raises the second and leaves the first, and
// gConst follows the floored variances: 2 log 2 pi + log 1 + log 0.5.
TEST(TrainingBranches, AVarianceFloorBindsInReestimation) {
  const Hmm hmm = one_state({gaussian(1, {0, 0}, {1, 1})});
  Example e;
  e.file = "x.ext";
  e.frames = 2;
  e.vecSize = 2;
  e.values = {1, 5, 3, 5.25f};
  training::Accumulators acc;
  training::Scratch scratch;
  ASSERT_TRUE(std::isfinite(training::accumulate(hmm, {&e}, 2, &acc, &scratch)));
  const Hmm next = training::reestimated(hmm, acc, 2, {0.5, 0.5});
  ASSERT_EQ(1u, next.states[0].mixes.size());
  const Gaussian& g = next.states[0].mixes[0];
  EXPECT_NEAR(2, g.mean[0], 1e-12);
  EXPECT_NEAR(5.125, g.mean[1], 1e-12);
  EXPECT_NEAR(1, g.variance[0], 1e-12);
  EXPECT_EQ(0.5, g.variance[1]);
  EXPECT_NEAR(2 * kLog2Pi - 0.6931471805599453, g.gConst, 1e-12);
}

// Names with a backslash or a quote are written escaped in their quotes and
// read back the same; HTK's own spellings of a backslash read as one.
TEST(ModelTextBranches, NamesWithABackslash) {
  models::ModelSet set;
  set.vecSize = 1;
  set.hmms = {models::left_to_right_hmm("back\\slash", 1, 0.5, {0}, {1}),
              models::left_to_right_hmm("ends\\", 1, 0.5, {0}, {1}),
              models::left_to_right_hmm("say\"hi\\\"", 1, 0.5, {0}, {1})};
  const std::string text = models::hmmdefs_text(set);
  EXPECT_NE(std::string::npos, text.find("~h \"back\\\\slash\"\n"));
  EXPECT_NE(std::string::npos, text.find("~h \"ends\\\\\"\n"));
  EXPECT_NE(std::string::npos, text.find("~h \"say\\\"hi\\\\\\\"\"\n"));
  models::ModelSet back;
  htk::Error err;
  ASSERT_TRUE(models::read_model_text(models::macros_text(set) + text, "hmmdefs", &back, &err))
      << err;
  ASSERT_EQ(3u, back.hmms.size());
  EXPECT_EQ("back\\slash", back.hmms[0].name);
  EXPECT_EQ("ends\\", back.hmms[1].name);
  EXPECT_EQ("say\"hi\\\"", back.hmms[2].name);

  const std::string body =
      "<BEGINHMM><NUMSTATES> 3 <STATE> 2 <MEAN> 1 0 <VARIANCE> 1 1\n"
      "<TRANSP> 3 0 1 0 0 0.5 0.5 0 0 0 <ENDHMM>\n";
  struct Case {
    const char* quoted;
    const char* name;
  };
  const Case kCases[] = {
      {"\"a\\\\b\"", "a\\b"},   // an escaped backslash
      {"\"a\\134b\"", "a\\b"},  // HTK's octal escape of it
      {"\"a\\b\"", "ab"},       // any other escaped character stands for itself
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.quoted);
    ASSERT_TRUE(models::read_model_text(std::string("~h ") + c.quoted + "\n" + body, "hmmdefs",
                                        &back, &err))
        << err;
    ASSERT_EQ(1u, back.hmms.size());
    EXPECT_EQ(c.name, back.hmms[0].name);
  }
}

// HTK writes a component whose weight fell below its least as weight 0.
// It is read and kept, written back as it came, and takes no part in
// scoring: a frame at 0 scores log N(0; 0, 1) with the gConst given, plus
// log 0.5 to leave the state.
TEST(ModelTextBranches, AMixtureOfWeightZeroAsHtkWritesIt) {
  const std::string head =
      "~o <STREAMINFO> 1 1 <VECSIZE> 1<NULLD><USER><DIAGC>\n"
      "~m \"dead\"\n<MEAN> 1\n 0.000000e+00\n<VARIANCE> 1\n 1.000000e+00\n"
      "<GCONST> 1.837877e+00\n";
  const std::string component =
      "<MEAN> 1\n 0.000000e+00\n<VARIANCE> 1\n 1.000000e+00\n<GCONST> 1.837877e+00\n";
  struct Case {
    const char* how;
    std::string second;
  };
  const Case kCases[] = {{"in place", component}, {"by a macro", "~m \"dead\"\n"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.how);
    const std::string text = head +
                             "~h \"g\"\n<BEGINHMM>\n<NUMSTATES> 3\n<STATE> 2\n<NUMMIXES> 2\n"
                             "<MIXTURE> 1 1.000000e+00\n" +
                             component + "<MIXTURE> 2 0.000000e+00\n" + c.second +
                             "<TRANSP> 3\n 0.0 1.0 0.0\n 0.0 0.5 0.5\n 0.0 0.0 0.0\n<ENDHMM>\n";
    models::ModelSet set;
    htk::Error err;
    ASSERT_TRUE(models::read_model_text(text, "hmmdefs", &set, &err)) << err;
    ASSERT_EQ(1u, set.hmms.size());
    const std::vector<Gaussian>& mixes = set.hmms[0].states[0].mixes;
    ASSERT_EQ(2u, mixes.size());
    EXPECT_EQ(1.0, mixes[0].weight);
    EXPECT_EQ(0.0, mixes[1].weight);
    EXPECT_NE(std::string::npos,
              models::hmmdefs_text(set).find("<MIXTURE> 2 0.000000e+00\n<MEAN> 1\n"));
    const models::ModelScore s = score(set.hmms[0], {0});
    EXPECT_NEAR(-0.5 * 1.837877 - 0.6931471805599453, s.viterbi, 1e-12);
    EXPECT_NEAR(s.viterbi, s.forward, 1e-12);
  }
}

class ModelsFolderBranches : public testing_support::TempDirTest {};

// A folder named hmmdefs where the models should be: the reader says it is
// a directory, and the writer refuses to touch it or what it holds.
TEST_F(ModelsFolderBranches, AFolderNamedHmmdefsInsideModels) {
  ASSERT_EQ(0, ::mkdir(path("MODELS").c_str(), 0777));
  ASSERT_EQ(0, ::mkdir(path("MODELS/hmmdefs").c_str(), 0777));
  write("MODELS/hmmdefs/hmm1", "mine\n");
  write("MODELS/macros", "~o <VECSIZE> 1 <USER>\n");
  models::ModelSet set;
  htk::Error err;
  EXPECT_FALSE(models::read_models_folder(path("MODELS"), &set, &err));
  EXPECT_EQ(htk::ErrorCode::kNotRegular, err.code);
  EXPECT_EQ(EISDIR, err.errnum);
  EXPECT_EQ(path("MODELS/hmmdefs") + ": is a directory", err.message);

  const std::vector<models::NamedText> files = {{"hmmdefs", "new models\n"},
                                                {"macros", "new macros\n"}};
  EXPECT_FALSE(models::write_folder(path("MODELS"), files, &err));
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
  EXPECT_EQ(path("MODELS") +
                ": holds hmmdefs, which is not a file of the models; nothing was written: move "
                "it away or choose another folder",
            err.message);
  EXPECT_EQ("mine\n", read("MODELS/hmmdefs/hmm1"));
  EXPECT_EQ("~o <VECSIZE> 1 <USER>\n", read("MODELS/macros"));
  EXPECT_EQ((std::vector<std::string>{"MODELS"}), testing_support::folder_names(dir()))
      << "nothing left beside";
}

// The recognised model is the best finite Viterbi score, the first of
// equal ones; none when no score is finite.
TEST(RecognitionBranches, TheFirstOfEqualBestScores) {
  struct Case {
    const char* what;
    std::vector<double> viterbi;
    int best;
  };
  const Case kCases[] = {
      {"a tie for the best", {-5, -3, -3, -4}, 1},
      {"a tie after an impossible model", {-kInf, -2, -7, -2}, 1},
      {"a tie of every model", {-1, -1, -1}, 0},
      {"the last alone best", {-9, -8, -7}, 2},
      {"no finite score", {-kInf, -kInf}, -1},
      {"no model", {}, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<models::ModelScore> scores;
    for (double v : c.viterbi) {
      models::ModelScore s;
      s.viterbi = v;
      s.forward = v;
      scores.push_back(s);
    }
    EXPECT_EQ(c.best, models::best_viterbi(scores));
  }
}

}  // namespace
