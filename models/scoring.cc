#include "models/scoring.h"

#include <array>
#include <cmath>
#include <cstring>

#include "models/recursions.h"

// The forward sum runs on plain probabilities, each held as a mantissa in
// [1, 2) and a 64-bit power of two: no logarithm and one short exponential
// a state and frame, where log arithmetic needs an exponential and a
// logarithm for every sum of two terms, and no underflow however long the
// example. Output densities whose log is beyond +-1e15 (absurd models) send
// that HMM's forward sum through log arithmetic instead.

namespace models {
namespace {

constexpr double kLogZero = -std::numeric_limits<double>::infinity();
constexpr double kMaxWideLog = 1e15;
constexpr double kLn2 = 0.693147180559945309417232121458176568;

// exp(x) = 2^(n / 256) e^r with n whole and 0 <= r < ln2 / 256; ln2 / 256
// split into a head of 32 significant bits, so that n x head is exact for
// |n| < 2^21, and the rest.
constexpr int kTableBits = 8;
constexpr int kTableSize = 1 << kTableBits;
constexpr double kStepsPerLog = kTableSize / kLn2;
constexpr double kStepHead = 0x1.62e42fefp-9;
constexpr double kStepTail = 0x1.473de6af278edp-42;  // ln2 / 256 - kStepHead

const std::array<double, kTableSize>& powers_of_two() {
  static const std::array<double, kTableSize> table = [] {
    std::array<double, kTableSize> t{};
    for (int i = 0; i < kTableSize; ++i) t[i] = std::exp2(static_cast<double>(i) / kTableSize);
    return t;
  }();
  return table;
}

uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

constexpr uint64_t kMantissaBits = (uint64_t{1} << 52) - 1;
constexpr uint64_t kExponentOne = uint64_t{1023} << 52;

// 2^d for d <= 0; 0 below the normal range, where a term no longer counts.
double power_of_two(int64_t d) {
  return d < -1022 ? 0.0 : from_bits(static_cast<uint64_t>(1023 + d) << 52);
}

// v x 2^e with v >= 1 finite, as a mantissa in [1, 2) and an exponent.
WideProb normalised(double v, int64_t e) {
  const uint64_t b = bits_of(v);
  const int64_t shift = static_cast<int64_t>(b >> 52) - 1023;
  return {from_bits((b & kMantissaBits) | kExponentOne), e + shift};
}

// exp(x) for |x| < kMaxWideLog.
WideProb wide_exp(double x) {
  const double steps = std::floor(x * kStepsPerLog);
  const int64_t n = static_cast<int64_t>(steps);
  const double r = (x - steps * kStepHead) - steps * kStepTail;
  // e^r to within 1e-18: r is below 0.0028, so r^6 / 720 is below 1e-18.
  const double er = 1 + r * (1 + r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120)))));
  return normalised(powers_of_two()[static_cast<std::size_t>(n & (kTableSize - 1))] * er,
                    n >> kTableBits);
}

WideProb wide_of(double p) {
  if (p <= 0) return {0, 0};
  int e;
  const double f = std::frexp(p, &e);
  return {2 * f, e - 1};
}

}  // namespace

Scorer::Scorer(const std::vector<const Hmm*>& hmms, std::size_t vecSize)
    : emissions_(hmms, vecSize) {
  for (const Hmm* hmm : hmms) {
    transitions_.push_back(compile_transitions(*hmm));
    const Transitions& t = transitions_.back();
    WideTransitions w;
    const std::size_t size = hmm->total_states();
    for (std::size_t j = 0; j < t.states; ++j) {
      w.entry.push_back(wide_of(hmm->trans(0, j + 1)));
      w.exit.push_back(wide_of(hmm->trans(j + 1, size - 1)));
    }
    for (double p : t.predProb) w.pred.push_back(wide_of(p));
    wide_.push_back(std::move(w));
  }
}

namespace {

std::vector<const Hmm*> pointers(const ModelSet& set) {
  std::vector<const Hmm*> list;
  for (const Hmm& hmm : set.hmms) list.push_back(&hmm);
  return list;
}

}  // namespace

Scorer::Scorer(const ModelSet& set) : Scorer(pointers(set), set.vecSize) {}

void Scorer::first_frame(std::size_t h, const double* logb, Work* w, bool* slow) const {
  const Transitions& t = transitions_[h];
  const WideTransitions& wt = wide_[h];
  const std::size_t at = emissions_.state_begin(h);
  double* v = w->viterbi[0].data() + at;
  double* mant = w->mant[0].data() + at;
  int64_t* e = w->exp2[0].data() + at;
  for (std::size_t j = 0; j < t.states; ++j) {
    const double lb = logb[at + j];
    v[j] = t.logEntry[j] + lb;
    mant[j] = 0;
    e[j] = 0;
    if (wt.entry[j].mant == 0 || lb == kLogZero) continue;
    if (!(std::fabs(lb) < kMaxWideLog)) {
      *slow = true;
      continue;
    }
    const WideProb b = wide_exp(lb);
    const WideProb a = normalised(wt.entry[j].mant * b.mant, wt.entry[j].exp2 + b.exp2);
    mant[j] = a.mant;
    e[j] = a.exp2;
  }
}

void Scorer::next_frame(std::size_t h, const double* logb, int from, Work* w,
                        bool* slow) const {
  const Transitions& t = transitions_[h];
  const WideTransitions& wt = wide_[h];
  const std::size_t at = emissions_.state_begin(h);
  const double* vPrev = w->viterbi[from].data() + at;
  const double* mPrev = w->mant[from].data() + at;
  const int64_t* ePrev = w->exp2[from].data() + at;
  double* v = w->viterbi[1 - from].data() + at;
  double* mant = w->mant[1 - from].data() + at;
  int64_t* e = w->exp2[1 - from].data() + at;
  for (std::size_t j = 0; j < t.states; ++j) {
    const std::size_t begin = t.predBegin[j], end = t.predBegin[j + 1];
    const double lb = logb[at + j];
    double best = kLogZero;
    int64_t top = INT64_MIN;
    for (std::size_t p = begin; p < end; ++p) {
      const uint32_t i = t.pred[p];
      best = std::max(best, vPrev[i] + t.predLog[p]);
      if (mPrev[i] != 0) top = std::max(top, ePrev[i] + wt.pred[p].exp2);
    }
    v[j] = best + lb;
    mant[j] = 0;
    e[j] = 0;
    if (top == INT64_MIN || lb == kLogZero) continue;
    if (!(std::fabs(lb) < kMaxWideLog)) {
      *slow = true;
      continue;
    }
    double sum = 0;
    for (std::size_t p = begin; p < end; ++p) {
      const uint32_t i = t.pred[p];
      if (mPrev[i] == 0) continue;
      sum += mPrev[i] * wt.pred[p].mant * power_of_two(ePrev[i] + wt.pred[p].exp2 - top);
    }
    const WideProb b = wide_exp(lb);
    const WideProb a = normalised(sum * b.mant, top + b.exp2);
    mant[j] = a.mant;
    e[j] = a.exp2;
  }
}

ModelScore Scorer::finish(std::size_t h, int at, const Work& w) const {
  const Transitions& t = transitions_[h];
  const WideTransitions& wt = wide_[h];
  const std::size_t s0 = emissions_.state_begin(h);
  const double* v = w.viterbi[at].data() + s0;
  const double* mant = w.mant[at].data() + s0;
  const int64_t* e = w.exp2[at].data() + s0;
  ModelScore score;
  int64_t top = INT64_MIN;
  for (std::size_t i = 0; i < t.states; ++i) {
    score.viterbi = std::max(score.viterbi, v[i] + t.logExit[i]);
    if (mant[i] != 0 && wt.exit[i].mant != 0) top = std::max(top, e[i] + wt.exit[i].exp2);
  }
  if (top == INT64_MIN) return score;
  double sum = 0;
  for (std::size_t i = 0; i < t.states; ++i) {
    if (mant[i] == 0 || wt.exit[i].mant == 0) continue;
    sum += mant[i] * wt.exit[i].mant * power_of_two(e[i] + wt.exit[i].exp2 - top);
  }
  score.forward = std::log(sum) + static_cast<double>(top) * kLn2;
  return score;
}

void Scorer::score(const float* frames, std::size_t count, Work* w, ModelScore* out) const {
  const std::size_t n = emissions_.states();
  const std::size_t d = emissions_.vec_size();
  if (count == 0) {
    for (std::size_t h = 0; h < models(); ++h) out[h] = {transitions_[h].logTee, transitions_[h].logTee};
    return;
  }
  w->comp.resize(emissions_.slots());
  w->logb.resize(n);
  for (int k = 0; k < 2; ++k) {
    w->viterbi[k].resize(n);
    w->mant[k].resize(n);
    w->exp2[k].resize(n);
  }
  w->slow.assign(models(), 0);
  bool anySlow = false;
  int at = 0;
  for (std::size_t f = 0; f < count; ++f) {
    emissions_.log_b(frames + f * d, w->comp.data(), w->logb.data());
    for (std::size_t h = 0; h < models(); ++h) {
      bool slow = false;
      if (f == 0) {
        first_frame(h, w->logb.data(), w, &slow);
      } else {
        next_frame(h, w->logb.data(), at, w, &slow);
      }
      if (slow) w->slow[h] = 1;
      anySlow = anySlow || slow;
    }
    if (f > 0) at = 1 - at;
  }
  for (std::size_t h = 0; h < models(); ++h) out[h] = finish(h, at, *w);
  if (anySlow) log_forward(frames, count, w, out);
}

// The forward sums of the HMMs marked slow, again, in log arithmetic.
void Scorer::log_forward(const float* frames, std::size_t count, Work* w,
                         ModelScore* out) const {
  const std::size_t n = emissions_.states();
  const std::size_t d = emissions_.vec_size();
  w->alpha[0].resize(n);
  w->alpha[1].resize(n);
  int at = 0;
  for (std::size_t f = 0; f < count; ++f) {
    emissions_.log_b(frames + f * d, w->comp.data(), w->logb.data());
    for (std::size_t h = 0; h < models(); ++h) {
      if (!w->slow[h]) continue;
      const std::size_t s0 = emissions_.state_begin(h);
      if (f == 0) {
        forward_first(transitions_[h], w->logb.data() + s0, w->alpha[0].data() + s0);
      } else {
        forward_next(transitions_[h], w->alpha[at].data() + s0, w->logb.data() + s0,
                     w->alpha[1 - at].data() + s0);
      }
    }
    if (f > 0) at = 1 - at;
  }
  for (std::size_t h = 0; h < models(); ++h) {
    if (w->slow[h]) {
      out[h].forward = forward_end(transitions_[h], w->alpha[at].data() + emissions_.state_begin(h));
    }
  }
}

}  // namespace models
