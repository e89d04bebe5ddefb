// The output densities: every variant of the component sums the build
// holds gives, bit for bit, the sums worked out one slot at a time in the
// order that the densities are defined in (constant, then each dimension's
// term added in turn), over tables whose sizes reach every way a variant
// splits its slots into blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "models/emission.h"
#include "models/hmm.h"

namespace {

using models::Gaussian;
using models::Hmm;

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

struct TableCase {
  const char* name;
  std::size_t hmms, states, mixes, vecSize;
};

// Slots are padded to blocks of 8; the wide variants take 4 blocks at a
// time and then the 1, 2 or 3 left.
const TableCase kCases[] = {
    {"one slot of one value", 1, 1, 1, 1},
    {"one block exactly", 1, 8, 1, 16},
    {"two blocks", 2, 8, 1, 16},
    {"three blocks, odd dimensions", 3, 7, 1, 3},
    {"four blocks", 4, 8, 1, 16},
    {"10 gestures and rest of 6 states: 4 blocks and 1", 11, 6, 1, 16},
    {"mixtures of 3, 39 values", 5, 4, 3, 39},
    {"mixtures of 2, 4 blocks and 3", 7, 4, 2, 16},
    {"many blocks", 20, 6, 2, 5},
};

// Random models of the case's sizes. With mixtures, every third state has
// a component of a weight below the floor, and the last state of the first
// HMM has only such components (it emits nothing); without, every state
// has its one component in its own slot.
std::vector<Hmm> random_hmms(const TableCase& c, std::mt19937* rng) {
  std::uniform_real_distribution<double> mean(-3, 3), variance(0.01, 4), weight(0.1, 1);
  std::vector<Hmm> hmms(c.hmms);
  std::size_t count = 0;
  for (std::size_t h = 0; h < c.hmms; ++h) {
    hmms[h].states.resize(c.states);
    for (std::size_t s = 0; s < c.states; ++s, ++count) {
      for (std::size_t m = 0; m < c.mixes; ++m) {
        Gaussian g;
        for (std::size_t d = 0; d < c.vecSize; ++d) {
          g.mean.push_back(mean(*rng));
          g.variance.push_back(variance(*rng));
        }
        g.gConst = models::gconst(g.variance);
        g.weight = weight(*rng);
        if (c.mixes > 1 && m == 0 && count % 3 == 2) g.weight = models::kMinMixWeight / 2;
        if (c.mixes > 1 && h == 0 && s + 1 == c.states) g.weight = 0;
        hmms[h].states[s].mixes.push_back(std::move(g));
      }
    }
  }
  return hmms;
}

// The log(weight) plus log density of g at x, a step at a time in the
// defined order, each product rounded before the sum.
double component_sum(const Gaussian& g, const std::vector<float>& x) {
  double sum = std::log(g.weight) - 0.5 * g.gConst;
  for (std::size_t d = 0; d < x.size(); ++d) {
    const double diff = static_cast<double>(x[d]) - g.mean[d];
    const double square = diff * diff;
    const double term = square * (-0.5 / g.variance[d]);
    sum = sum + term;
  }
  return sum;
}

TEST(Emissions, EveryVariantGivesTheSumsInTheirDefinedOrderBitForBit) {
  std::size_t count = 0;
  const models::ComponentSumVariant* variants = models::component_sum_variants(&count);
  ASSERT_GE(count, 1u);
  EXPECT_STREQ("plain", variants[0].name);
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> value(-5, 5);
  for (const TableCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Hmm> hmms = random_hmms(c, &rng);
    std::vector<const Hmm*> pointers;
    for (const Hmm& hmm : hmms) pointers.push_back(&hmm);
    std::vector<float> x(c.vecSize);
    for (float& v : x) v = value(rng);
    std::vector<double> firstLogb;
    for (std::size_t v = 0; v < count; ++v) {
      SCOPED_TRACE(variants[v].name);
      if (!variants[v].runs_here()) continue;  // the processor lacks it
      const models::Emissions emissions(pointers, c.vecSize, variants[v].sums);
      ASSERT_EQ(c.hmms * c.states, emissions.states());
      ASSERT_EQ(0u, emissions.slots() % models::kComponentBlock);
      std::vector<double> comp(emissions.slots()), logb(emissions.states());
      emissions.log_b(x.data(), comp.data(), logb.data());
      std::size_t s = 0;
      for (const Hmm& hmm : hmms) {
        for (const models::HmmState& state : hmm.states) {
          std::size_t k = emissions.comp_begin(s);
          for (const Gaussian& g : state.mixes) {
            if (g.weight < models::kMinMixWeight) continue;
            ASSERT_EQ(bits(component_sum(g, x)), bits(comp[k])) << "state " << s << " slot " << k;
            ++k;
          }
          ASSERT_EQ(emissions.comp_begin(s + 1), k);
          const std::size_t kept = k - emissions.comp_begin(s);
          if (kept == 0) {
            EXPECT_EQ(models::kLogZero, logb[s]) << "state " << s;
          } else if (kept == 1) {
            EXPECT_EQ(bits(comp[k - 1]), bits(logb[s])) << "state " << s;
          }
          ++s;
        }
      }
      if (firstLogb.empty()) firstLogb = logb;
      for (std::size_t i = 0; i < logb.size(); ++i) {
        ASSERT_EQ(bits(firstLogb[i]), bits(logb[i])) << "state " << i;
      }
    }
  }
}

// What the models give when no variant is named: the best that runs here,
// the same bits again.
TEST(Emissions, TheChosenVariantRunsHereAndAgrees) {
  std::size_t count = 0;
  const models::ComponentSumVariant* variants = models::component_sum_variants(&count);
  const models::ComponentSums best = models::best_component_sums();
  bool listed = false;
  for (std::size_t v = 0; v < count; ++v) {
    if (variants[v].sums == best) listed = variants[v].runs_here();
  }
  EXPECT_TRUE(listed);

  std::mt19937 rng(7);
  const TableCase c = kCases[5];
  const std::vector<Hmm> hmms = random_hmms(c, &rng);
  std::vector<const Hmm*> pointers;
  for (const Hmm& hmm : hmms) pointers.push_back(&hmm);
  const models::Emissions chosen(pointers, c.vecSize), plain(pointers, c.vecSize, variants[0].sums);
  std::vector<float> x(c.vecSize, 0.25f);
  std::vector<double> comp(chosen.slots()), a(chosen.states()), b(chosen.states());
  chosen.log_b(x.data(), comp.data(), a.data());
  plain.log_b(x.data(), comp.data(), b.data());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(bits(b[i]), bits(a[i])) << "state " << i;
}

// A hand-worked slot: one value, mean 1, variance 0.5, weight 1, at x = 3:
// -0.5 (log(2 pi) + log 0.5) - (3 - 1)^2 / (2 x 0.5) = -0.5 log(pi) - 4.
TEST(Emissions, OneSlotByHand) {
  Hmm hmm;
  Gaussian g;
  g.mean = {1.0};
  g.variance = {0.5};
  g.gConst = models::gconst(g.variance);
  hmm.states.push_back({{g}});
  std::size_t count = 0;
  const models::ComponentSumVariant* variants = models::component_sum_variants(&count);
  for (std::size_t v = 0; v < count; ++v) {
    SCOPED_TRACE(variants[v].name);
    if (!variants[v].runs_here()) continue;
    const models::Emissions emissions({&hmm}, 1, variants[v].sums);
    const float x = 3.0f;
    std::vector<double> comp(emissions.slots());
    double logb = 0;
    emissions.log_b(&x, comp.data(), &logb);
    EXPECT_NEAR(-0.5 * std::log(3.14159265358979323846) - 4.0, logb, 1e-12);
  }
}

}  // namespace
