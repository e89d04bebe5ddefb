// Scoring: the forward and Viterbi log-likelihoods against a brute-force
// enumeration of every state path on tiny models, long examples, and the
// log-arithmetic route of absurd densities.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "models/hmm.h"
#include "models/recursions.h"
#include "models/scoring.h"

namespace {

using models::Gaussian;
using models::Hmm;

constexpr double kInf = std::numeric_limits<double>::infinity();

Gaussian gaussian(double weight, std::vector<double> mean, std::vector<double> variance) {
  Gaussian g;
  g.weight = weight;
  g.mean = std::move(mean);
  g.variance = std::move(variance);
  g.gConst = models::gconst(g.variance);
  return g;
}

// An HMM of the given states (as mixtures) and transition rows.
Hmm hmm_of(std::vector<std::vector<Gaussian>> states, std::vector<std::vector<double>> rows) {
  Hmm hmm;
  hmm.name = "tiny";
  for (auto& mixes : states) hmm.states.push_back({std::move(mixes)});
  for (const auto& row : rows) hmm.transP.insert(hmm.transP.end(), row.begin(), row.end());
  return hmm;
}

// The log density of a mixture at x, worked out from its definition: the
// log of the sum over components of w prod (2 pi var)^(-1/2) exp(-(x-m)^2 /
// (2 var)), each term in logs and the largest factored out of the sum.
double mixture_log_density(const std::vector<Gaussian>& mixes, const std::vector<float>& x) {
  std::vector<long double> terms;
  for (const Gaussian& g : mixes) {
    long double logp = std::log(static_cast<long double>(g.weight));
    for (std::size_t d = 0; d < x.size(); ++d) {
      const long double diff = x[d] - g.mean[d];
      logp -= 0.5L * std::log(2 * 3.14159265358979323846L * g.variance[d]) +
              diff * diff / (2 * g.variance[d]);
    }
    terms.push_back(logp);
  }
  long double top = terms[0];
  for (long double t : terms) top = std::max(top, t);
  long double sum = 0;
  for (long double t : terms) sum += std::exp(t - top);
  return static_cast<double>(top + std::log(sum));
}

struct BruteForce {
  double forward = -kInf;
  double viterbi = -kInf;
};

// Every path of states through the frames, entry to exit: the log of the
// sum of their probabilities (the largest factored out) and the largest.
BruteForce enumerate(const Hmm& hmm, const std::vector<std::vector<float>>& frames) {
  const std::size_t n = hmm.states.size(), t = frames.size();
  std::vector<std::vector<double>> logb(t, std::vector<double>(n));
  for (std::size_t f = 0; f < t; ++f) {
    for (std::size_t s = 0; s < n; ++s) {
      logb[f][s] = mixture_log_density(hmm.states[s].mixes, frames[f]);
    }
  }
  std::vector<double> paths;
  std::vector<std::size_t> path(t, 0);
  for (;;) {
    double logp = std::log(hmm.trans(0, path[0] + 1)) + logb[0][path[0]];
    for (std::size_t f = 1; f < t; ++f) {
      logp += std::log(hmm.trans(path[f - 1] + 1, path[f] + 1)) + logb[f][path[f]];
    }
    paths.push_back(logp + std::log(hmm.trans(path[t - 1] + 1, n + 1)));
    std::size_t f = 0;
    while (f < t && ++path[f] == n) path[f++] = 0;
    if (f == t) break;
  }
  BruteForce out;
  for (double p : paths) out.viterbi = std::max(out.viterbi, p);
  if (out.viterbi == -kInf) return out;
  long double sum = 0;
  for (double p : paths) sum += std::exp(static_cast<long double>(p) - out.viterbi);
  out.forward = out.viterbi + static_cast<double>(std::log(sum));
  return out;
}

std::vector<float> flat(const std::vector<std::vector<float>>& frames) {
  std::vector<float> v;
  for (const auto& f : frames) v.insert(v.end(), f.begin(), f.end());
  return v;
}

struct TinyCase {
  const char* name;
  Hmm hmm;
  std::vector<std::vector<float>> frames;
};

std::vector<TinyCase> tiny_cases() {
  std::vector<TinyCase> cases;
  cases.push_back(
      {"2 states, no skips, 3 frames",
       hmm_of({{gaussian(1, {0.0, 1.0}, {1.0, 0.5})}, {gaussian(1, {2.0, -1.0}, {0.25, 2.0})}},
              {{0, 1, 0, 0}, {0, 0.7, 0.3, 0}, {0, 0, 0.6, 0.4}, {0, 0, 0, 0}}),
       {{0.1f, 0.9f}, {1.5f, -0.2f}, {2.2f, -1.4f}}});
  cases.push_back({"3 states with a skip, 2 entries, a mixture, 4 frames",
                   hmm_of({{gaussian(0.3, {0.0}, {1.0}), gaussian(0.7, {3.0}, {0.5})},
                           {gaussian(1, {1.0}, {2.0})},
                           {gaussian(1, {-2.0}, {0.3})}},
                          {{0, 0.8, 0.2, 0, 0},
                           {0, 0.5, 0.3, 0.2, 0},
                           {0, 0, 0.6, 0.4, 0},
                           {0, 0, 0, 0.9, 0.1},
                           {0, 0, 0, 0, 0}}),
                   {{2.5f}, {0.4f}, {-1.0f}, {-2.2f}}});
  cases.push_back({"3 states, backward jump and exits from two, 5 frames",
                   hmm_of({{gaussian(1, {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0})},
                           {gaussian(0.5, {1.0, 2.0, 3.0}, {0.5, 0.5, 0.5}),
                            gaussian(0.5, {-1.0, 0.0, 1.0}, {2.0, 1.0, 0.5})},
                           {gaussian(1, {4.0, 4.0, 4.0}, {3.0, 3.0, 3.0})}},
                          {{0, 1, 0, 0, 0},
                           {0, 0.4, 0.5, 0, 0.1},
                           {0, 0.2, 0.3, 0.5, 0},
                           {0, 0, 0.1, 0.6, 0.3},
                           {0, 0, 0, 0, 0}}),
                   {{0.2f, -0.1f, 0.3f},
                    {1.1f, 1.8f, 2.5f},
                    {-0.5f, 0.2f, 0.9f},
                    {3.0f, 4.5f, 3.9f},
                    {4.2f, 3.3f, 5.0f}}});
  cases.push_back({"2 states, 2 frames far from the means in their order",
                   hmm_of({{gaussian(1, {5.0}, {0.1})}, {gaussian(1, {-5.0}, {0.1})}},
                          {{0, 1, 0, 0}, {0, 0.9, 0.1, 0}, {0, 0, 0.2, 0.8}, {0, 0, 0, 0}}),
                   {{-5.0f}, {5.0f}}});
  return cases;
}

TEST(Scoring, ForwardIsTheSumAndViterbiTheBestOfEveryPath) {
  for (const TinyCase& c : tiny_cases()) {
    SCOPED_TRACE(c.name);
    const BruteForce expected = enumerate(c.hmm, c.frames);
    ASSERT_TRUE(std::isfinite(expected.forward));
    const std::size_t dims = c.frames[0].size();
    const models::Scorer scorer({&c.hmm}, dims);
    models::Scorer::Work work;
    models::ModelScore score;
    const std::vector<float> values = flat(c.frames);
    scorer.score(values.data(), c.frames.size(), &work, &score);
    EXPECT_NEAR(expected.forward, score.forward, 1e-9 * std::fabs(expected.forward));
    EXPECT_NEAR(expected.viterbi, score.viterbi, 1e-9 * std::fabs(expected.viterbi));

    // The log-arithmetic lattice and best path of training agree as well.
    const models::Emissions emissions({&c.hmm}, dims);
    const models::Transitions t = models::compile_transitions(c.hmm);
    const std::size_t n = c.hmm.states.size();
    std::vector<double> comp(emissions.slots()), logb(c.frames.size() * n);
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      emissions.log_b(values.data() + f * dims, comp.data(), logb.data() + f * n);
    }
    models::Lattice lattice;
    models::forward_backward(t, logb.data(), n, 0, c.frames.size(), &lattice);
    EXPECT_NEAR(expected.forward, lattice.logLikelihood, 1e-9 * std::fabs(expected.forward));
    // Every frame's alpha x beta sums to the likelihood.
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      double sum = -kInf;
      for (std::size_t s = 0; s < n; ++s) {
        sum =
            models::log_add(sum, lattice.at(lattice.alpha, f, s) + lattice.at(lattice.beta, f, s));
      }
      EXPECT_NEAR(lattice.logLikelihood, sum, 1e-9 * std::fabs(sum)) << "frame " << f;
    }
    std::vector<uint32_t> back, path;
    const double best = models::viterbi_path(t, logb.data(), n, 0, c.frames.size(), &back, &path);
    EXPECT_NEAR(expected.viterbi, best, 1e-9 * std::fabs(expected.viterbi));
    ASSERT_EQ(c.frames.size(), path.size());
  }
}

// A left-to-right HMM of 3 states cannot pass 2 frames: no path, no score.
TEST(Scoring, NoPathScoresMinusInfinity) {
  const Hmm hmm = models::left_to_right_hmm("x", 3, 0.5, {0.0}, {1.0});
  const models::Scorer scorer({&hmm}, 1);
  models::Scorer::Work work;
  models::ModelScore score;
  const float frames[] = {0.0f, 0.0f};
  scorer.score(frames, 2, &work, &score);
  EXPECT_EQ(-kInf, score.viterbi);
  EXPECT_EQ(-kInf, score.forward);
  scorer.score(frames, 0, &work, &score);
  EXPECT_EQ(-kInf, score.forward);
}

// The mantissa-and-exponent forward sum against log arithmetic on a long
// example where the states' densities lie thousands of nats apart, and on
// 10,000 frames, which would underflow any plain product.
TEST(Scoring, LongExamplesScoreFiniteAndAgreeWithLogArithmetic) {
  std::vector<double> mean(16, 0.0), variance(16, 1e-3);
  Hmm hmm = models::left_to_right_hmm("long", 6, 0.9, mean, variance);
  for (std::size_t s = 0; s < 6; ++s) {
    for (std::size_t d = 0; d < 16; ++d) {
      hmm.states[s].mixes[0].mean[d] = static_cast<double>(s) * 3.0 + 0.1 * static_cast<double>(d);
    }
  }
  for (std::size_t frames : {std::size_t{300}, std::size_t{10000}}) {
    SCOPED_TRACE(frames);
    std::vector<float> values(frames * 16);
    for (std::size_t t = 0; t < frames; ++t) {
      for (std::size_t d = 0; d < 16; ++d) {
        values[t * 16 + d] = static_cast<float>(18.0 * static_cast<double>(t) / frames +
                                                std::sin(static_cast<double>(t * 16 + d)));
      }
    }
    const models::Scorer scorer({&hmm}, 16);
    models::Scorer::Work work;
    models::ModelScore score;
    scorer.score(values.data(), frames, &work, &score);
    ASSERT_TRUE(std::isfinite(score.forward));
    ASSERT_TRUE(std::isfinite(score.viterbi));
    EXPECT_GE(score.forward, score.viterbi);

    const models::Emissions emissions({&hmm}, 16);
    const models::Transitions t = models::compile_transitions(hmm);
    std::vector<double> comp(emissions.slots()), logb(6), alpha(6), next(6);
    for (std::size_t f = 0; f < frames; ++f) {
      emissions.log_b(values.data() + f * 16, comp.data(), logb.data());
      if (f == 0) {
        models::forward_first(t, logb.data(), alpha.data());
      } else {
        models::forward_next(t, alpha.data(), logb.data(), next.data());
        alpha.swap(next);
      }
    }
    const double reference = models::forward_end(t, alpha.data());
    EXPECT_NEAR(reference, score.forward, 1e-10 * std::fabs(reference));
  }
}

// Densities beyond the range of the wide sums go through log arithmetic,
// and still match the enumeration: here every path has a log-likelihood
// near -1e19. Both with states entered only from themselves and the one
// before, and with a way back.
TEST(Scoring, AbsurdDensitiesStillScoreRight) {
  const std::vector<Gaussian> a = {gaussian(1, {0.0}, {1e-20})}, b = {gaussian(1, {1.0}, {1e-20})};
  const Hmm kHmms[] = {
      hmm_of({a, b}, {{0, 0.5, 0.5, 0}, {0, 0.5, 0.5, 0}, {0, 0, 0.5, 0.5}, {0, 0, 0, 0}}),
      hmm_of({a, b}, {{0, 0.5, 0.5, 0}, {0, 0.5, 0.5, 0}, {0, 0.3, 0.2, 0.5}, {0, 0, 0, 0}}),
  };
  const std::vector<std::vector<float>> frames = {{1e3f}, {0.5f}, {1.5f}};
  for (const Hmm& hmm : kHmms) {
    const models::Scorer scorer({&hmm}, 1);
    models::Scorer::Work work;
    models::ModelScore score;
    const std::vector<float> values = flat(frames);
    scorer.score(values.data(), frames.size(), &work, &score);
    const BruteForce expected = enumerate(hmm, frames);
    ASSERT_TRUE(std::isfinite(expected.forward));
    EXPECT_NEAR(expected.forward, score.forward, 1e-9 * std::fabs(expected.forward));
    EXPECT_NEAR(expected.viterbi, score.viterbi, 1e-9 * std::fabs(expected.viterbi));
  }
}

// Components of weight 0, or below HTK's least weight, take no part.
TEST(Scoring, ComponentsOfNoWeightTakeNoPart) {
  const std::vector<std::vector<double>> rows = {{0, 1, 0}, {0, 0.5, 0.5}, {0, 0, 0}};
  const Hmm plain = hmm_of({{gaussian(1, {1.0}, {2.0})}}, rows);
  const Hmm padded = hmm_of(
      {{gaussian(0, {-3.0}, {0.1}), gaussian(1, {1.0}, {2.0}), gaussian(1e-6, {5.0}, {0.5})}},
      rows);
  const float frames[] = {-3.0f, 0.5f, 5.0f};
  models::Scorer::Work work;
  models::ModelScore a, b;
  models::Scorer({&plain}, 1).score(frames, 3, &work, &a);
  models::Scorer({&padded}, 1).score(frames, 3, &work, &b);
  EXPECT_EQ(a.forward, b.forward);
  EXPECT_EQ(a.viterbi, b.viterbi);
}

// Several models in one scorer score as each alone.
TEST(Scoring, ModelsTogetherScoreAsEachAlone) {
  const std::vector<TinyCase> cases = tiny_cases();
  const TinyCase& c = cases[0];
  const Hmm other = models::left_to_right_hmm("other", 2, 0.3, {1.0, 1.0}, {0.5, 4.0});
  const std::vector<float> values = flat(c.frames);
  const models::Scorer both({&c.hmm, &other}, 2);
  models::Scorer::Work work;
  models::ModelScore together[2];
  both.score(values.data(), c.frames.size(), &work, together);
  const Hmm* each[] = {&c.hmm, &other};
  for (int h = 0; h < 2; ++h) {
    const models::Scorer alone({each[h]}, 2);
    models::ModelScore score;
    alone.score(values.data(), c.frames.size(), &work, &score);
    EXPECT_EQ(score.forward, together[h].forward);
    EXPECT_EQ(score.viterbi, together[h].viterbi);
  }
}

}  // namespace
