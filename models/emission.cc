#include "models/emission.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif


namespace models {
namespace {

// The plain variant: Blocks x 8 slots from k0 at a time, dimension after
// dimension, each slot's sum in its own register lane; the compiler
// vectorises the lanes for the base instruction set.
template <std::size_t Blocks>
inline void plain_blocks(const ComponentTable& t, const float* x, std::size_t k0, double* comp) {
  constexpr std::size_t kLanes = Blocks * kComponentBlock;
  double sum[kLanes];
  for (std::size_t k = 0; k < kLanes; ++k) sum[k] = t.constant[k0 + k];
  const double* mean = t.mean + k0;
  const double* scale = t.scale + k0;
  for (std::size_t d = 0; d < t.vecSize; ++d, mean += t.slots, scale += t.slots) {
    const double xd = x[d];
    for (std::size_t k = 0; k < kLanes; ++k) {
      const double diff = xd - mean[k];
      sum[k] += diff * diff * scale[k];
    }
  }
  for (std::size_t k = 0; k < kLanes; ++k) comp[k0 + k] = sum[k];
}

// Two blocks at a time (16 sums, 8 registers of the base instruction set),
// then one.
void sums_plain(const ComponentTable& t, const float* x, double* comp) {
  constexpr std::size_t kWide = 2 * kComponentBlock;
  std::size_t k0 = 0;
  for (; k0 + kWide <= t.slots; k0 += kWide) plain_blocks<2>(t, x, k0, comp);
  if (k0 < t.slots) plain_blocks<1>(t, x, k0, comp);
}

bool always() { return true; }

// On x86-64, variants for AVX (4 doubles a register) and AVX-512 (8),
// written with intrinsics so that they are vector code whatever the
// optimisation level, each taking several blocks at once so that many
// independent sums are in flight while the dimensions go by, then the
// blocks left one at a time. Each lane does what the plain loop does for
// its slot: a subtraction, a square, a product with the scale and a sum,
// each rounded (this file is compiled without contracting a product and a
// sum into one fused operation, which would round once instead of twice).
// The choice needs only the target attribute and the processor query, as
// htk/byte_order's does.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MODELS_HAVE_X86_VARIANTS 1

// The sums of the Blocks x 8 slots from k0.
template <std::size_t Blocks>
__attribute__((target("avx"), always_inline)) inline void avx_blocks(const ComponentTable& t,
                                                                     const float* x,
                                                                     std::size_t k0,
                                                                     double* comp) {
  constexpr std::size_t kVectors = Blocks * kComponentBlock / 4;
  __m256d sum[kVectors];
  for (std::size_t v = 0; v < kVectors; ++v) sum[v] = _mm256_load_pd(t.constant + k0 + 4 * v);
  const double* mean = t.mean + k0;
  const double* scale = t.scale + k0;
  for (std::size_t d = 0; d < t.vecSize; ++d, mean += t.slots, scale += t.slots) {
    const __m256d xd = _mm256_set1_pd(static_cast<double>(x[d]));
    for (std::size_t v = 0; v < kVectors; ++v) {
      const __m256d diff = _mm256_sub_pd(xd, _mm256_load_pd(mean + 4 * v));
      const __m256d term = _mm256_mul_pd(_mm256_mul_pd(diff, diff), _mm256_load_pd(scale + 4 * v));
      sum[v] = _mm256_add_pd(sum[v], term);
    }
  }
  for (std::size_t v = 0; v < kVectors; ++v) _mm256_storeu_pd(comp + k0 + 4 * v, sum[v]);
}

// Four blocks at a time, then those left together.
__attribute__((target("avx"))) void sums_avx(const ComponentTable& t, const float* x,
                                             double* comp) {
  constexpr std::size_t kWide = 4 * kComponentBlock;
  std::size_t k0 = 0;
  for (; k0 + kWide <= t.slots; k0 += kWide) avx_blocks<4>(t, x, k0, comp);
  switch ((t.slots - k0) / kComponentBlock) {
    case 3: avx_blocks<3>(t, x, k0, comp); break;
    case 2: avx_blocks<2>(t, x, k0, comp); break;
    case 1: avx_blocks<1>(t, x, k0, comp); break;
    default: break;
  }
}

template <std::size_t Blocks>
__attribute__((target("avx512f"), always_inline)) inline void avx512_blocks(
    const ComponentTable& t, const float* x, std::size_t k0, double* comp) {
  constexpr std::size_t kVectors = Blocks * kComponentBlock / 8;
  __m512d sum[kVectors];
  for (std::size_t v = 0; v < kVectors; ++v) sum[v] = _mm512_load_pd(t.constant + k0 + 8 * v);
  const double* mean = t.mean + k0;
  const double* scale = t.scale + k0;
  for (std::size_t d = 0; d < t.vecSize; ++d, mean += t.slots, scale += t.slots) {
    const __m512d xd = _mm512_set1_pd(static_cast<double>(x[d]));
    for (std::size_t v = 0; v < kVectors; ++v) {
      const __m512d diff = _mm512_sub_pd(xd, _mm512_load_pd(mean + 8 * v));
      const __m512d term = _mm512_mul_pd(_mm512_mul_pd(diff, diff), _mm512_load_pd(scale + 8 * v));
      sum[v] = _mm512_add_pd(sum[v], term);
    }
  }
  for (std::size_t v = 0; v < kVectors; ++v) _mm512_storeu_pd(comp + k0 + 8 * v, sum[v]);
}

// Four blocks at a time, then those left together.
__attribute__((target("avx512f"))) void sums_avx512(const ComponentTable& t, const float* x,
                                                    double* comp) {
  constexpr std::size_t kWide = 4 * kComponentBlock;
  std::size_t k0 = 0;
  for (; k0 + kWide <= t.slots; k0 += kWide) avx512_blocks<4>(t, x, k0, comp);
  switch ((t.slots - k0) / kComponentBlock) {
    case 3: avx512_blocks<3>(t, x, k0, comp); break;
    case 2: avx512_blocks<2>(t, x, k0, comp); break;
    case 1: avx512_blocks<1>(t, x, k0, comp); break;
    default: break;
  }
}

bool has_avx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}

bool has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
#endif

const ComponentSumVariant kVariants[] = {
    {"plain", sums_plain, always},
#ifdef MODELS_HAVE_X86_VARIANTS
    {"avx", sums_avx, has_avx},
    {"avx512", sums_avx512, has_avx512},
#endif
};
constexpr std::size_t kVariantCount = sizeof kVariants / sizeof kVariants[0];

// The last variant that runs here: the table is ordered from plain to best.
ComponentSums pick_variant() {
  for (std::size_t i = kVariantCount; i-- > 1;) {
    if (kVariants[i].runs_here()) return kVariants[i].sums;
  }
  return kVariants[0].sums;
}

}  // namespace

const ComponentSumVariant* component_sum_variants(std::size_t* count) {
  *count = kVariantCount;
  return kVariants;
}

ComponentSums best_component_sums() {
  static const ComponentSums best = pick_variant();
  return best;
}

Emissions::Emissions(const std::vector<const Hmm*>& hmms, std::size_t vecSize, ComponentSums sums)
    : vecSize_(vecSize), sums_(sums != nullptr ? sums : best_component_sums()) {
  struct Slot {
    const Gaussian* g;
    std::size_t mix;
  };
  // Sized first, so that compiling takes one allocation an array.
  std::size_t stateCount = 0, mixCount = 0;
  for (const Hmm* hmm : hmms) {
    stateCount += hmm->states.size();
    for (const HmmState& state : hmm->states) mixCount += state.mixes.size();
  }
  std::vector<Slot> slots;
  slots.reserve(mixCount);
  hmmState_.reserve(hmms.size() + 1);
  stateComp_.reserve(stateCount + 1);
  for (const Hmm* hmm : hmms) {
    hmmState_.push_back(stateComp_.size());
    for (const HmmState& state : hmm->states) {
      stateComp_.push_back(slots.size());
      for (std::size_t m = 0; m < state.mixes.size(); ++m) {
        if (state.mixes[m].weight >= kMinMixWeight) slots.push_back({&state.mixes[m], m});
      }
    }
  }
  hmmState_.push_back(stateComp_.size());
  stateComp_.push_back(slots.size());
  oneEach_ = slots.size() == states();
  for (std::size_t s = 0; s < states(); ++s) oneEach_ = oneEach_ && stateComp_[s] == s;
  slots_ = (slots.size() + kComponentBlock - 1) / kComponentBlock * kComponentBlock;
  mean_.assign(vecSize_ * slots_, 0.0);
  scale_.assign(vecSize_ * slots_, 0.0);
  constant_.assign(slots_, kLogZero);
  compMix_.assign(slots_, 0);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const Gaussian& g = *slots[k].g;
    constant_[k] = std::log(g.weight) - 0.5 * g.gConst;
    compMix_[k] = slots[k].mix;
    for (std::size_t d = 0; d < vecSize_; ++d) {
      mean_[d * slots_ + k] = g.mean[d];
      scale_[d * slots_ + k] = -0.5 / g.variance[d];
    }
  }
}

void Emissions::log_b(const float* x, double* comp, double* logb) const {
  sums_({mean_.data(), scale_.data(), constant_.data(), slots_, vecSize_}, x, comp);
  const std::size_t n = states();
  if (oneEach_) {
    // Slot s is state s's one component: the densities are the sums.
    std::memcpy(logb, comp, n * sizeof(double));
    return;
  }
  for (std::size_t s = 0; s < n; ++s) {
    const std::size_t begin = stateComp_[s], end = stateComp_[s + 1];
    if (end - begin == 1) {
      logb[s] = comp[begin];
      continue;
    }
    double top = kLogZero;
    for (std::size_t k = begin; k < end; ++k) top = std::max(top, comp[k]);
    if (top == kLogZero) {
      logb[s] = kLogZero;
      continue;
    }
    double sum = 0;
    for (std::size_t k = begin; k < end; ++k) sum += std::exp(comp[k] - top);
    logb[s] = top + std::log(sum);
  }
}

Transitions compile_transitions(const Hmm& hmm) {
  Transitions t;
  const std::size_t n = hmm.states.size();
  const std::size_t exit = n + 1;
  auto log_of = [](double p) { return p > 0 ? std::log(p) : kLogZero; };
  t.states = n;
  t.logTee = log_of(hmm.trans(0, exit));
  for (std::size_t j = 0; j < n; ++j) {
    t.logEntry.push_back(log_of(hmm.trans(0, j + 1)));
    t.logExit.push_back(log_of(hmm.trans(j + 1, exit)));
    t.predBegin.push_back(t.pred.size());
    for (std::size_t i = 0; i < n; ++i) {
      const double p = hmm.trans(i + 1, j + 1);
      if (p <= 0) continue;
      t.pred.push_back(static_cast<uint32_t>(i));
      t.predLog.push_back(std::log(p));
      t.predProb.push_back(p);
    }
  }
  t.predBegin.push_back(t.pred.size());
  return t;
}

}  // namespace models
