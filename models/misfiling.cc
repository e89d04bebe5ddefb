#include "models/misfiling.h"

#include <algorithm>
#include <cmath>

#include "models/evaluate.h"
#include "models/hmm.h"

namespace models {
namespace {

// The scales tried: from kMaxScale down by steps of 10^(1/10), kScaleSteps
// of them, then refined between the best one's neighbours.
constexpr int kScaleSteps = 40;
constexpr int kRefineRounds = 40;
constexpr int kEmRounds = 200;
constexpr double kEmTolerance = 1e-10;
// The median absolute deviation of a normal distribution times this is its
// standard deviation.
constexpr double kMadToDeviation = 1.4826;

bool finite(double v) { return v > -kInf && v < kInf; }

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One usable example: each other gesture's score less its own, in spreads
// (finite ones only).
using Differences = std::vector<double>;

bool differences_of(const ScoredExample& x, double spread, Differences* out) {
  if (x.perFrame == nullptr || x.truth < 0 ||
      static_cast<std::size_t>(x.truth) >= x.perFrame->size()) {
    return false;
  }
  const std::size_t t = static_cast<std::size_t>(x.truth);
  const double own = (*x.perFrame)[t];
  if (!finite(own)) return false;
  out->clear();
  for (std::size_t g = 0; g < x.perFrame->size(); ++g) {
    const double s = (*x.perFrame)[g];
    if (g != t && finite(s)) out->push_back((s - own) / spread);
  }
  return true;
}

// p(own) under the softmax of scale b: 1 / (1 + sum_g exp(b d_g)), kept
// from overflowing by the largest difference.
double own_chance(const Differences& x, double b) {
  double top = 0;
  for (double d : x) top = std::max(top, d);
  double sum = std::exp(-b * top);  // the own gesture, d = 0
  for (double d : x) sum += std::exp(b * (d - top));
  return std::exp(-b * top) / sum;
}

double mixture(double own, double e, std::size_t gestures) {
  return (1 - e) * own + e * (1 - own) / static_cast<double>(gestures - 1);
}

// The posterior that an example of chance own is misfiled, under share e.
double misfiled_posterior(double own, double e, std::size_t gestures) {
  const double wrong = e * (1 - own) / static_cast<double>(gestures - 1);
  const double all = (1 - e) * own + wrong;
  return all > 0 ? wrong / all : 0;
}

// The share e that is most probable for the chances own, with the prior,
// by EM; and the log of the posterior density it reaches.
double fit_share(const std::vector<double>& own, std::size_t gestures, double* logPosterior) {
  const double n = static_cast<double>(own.size());
  double e = 1 / (n + 1 + kPriorCorrect);
  for (int round = 0; round < kEmRounds; ++round) {
    double misfiled = 0;
    for (double p : own) misfiled += misfiled_posterior(p, e, gestures);
    const double next = (misfiled + 1) / (n + 1 + kPriorCorrect);
    const bool settled = std::fabs(next - e) < kEmTolerance;
    e = next;
    if (settled) break;
  }
  double total = std::log(e) + kPriorCorrect * std::log1p(-e);
  for (double p : own) total += std::log(mixture(p, e, gestures));
  *logPosterior = total;
  return e;
}

struct Fit {
  double scale = 1, share = 0, logPosterior = -kInf;
};

Fit fit_at(const std::vector<Differences>& xs, std::size_t gestures, double scale) {
  std::vector<double> own(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) own[i] = own_chance(xs[i], scale);
  Fit f;
  f.scale = scale;
  f.share = fit_share(own, gestures, &f.logPosterior);
  return f;
}

// The spread of the examples' own scores about their gestures' medians:
// the median absolute deviation, as a standard deviation; 1 when there is
// none.
double own_spread(const std::vector<ScoredExample>& examples, std::size_t gestures) {
  std::vector<std::vector<double>> own(gestures);
  for (const ScoredExample& x : examples) {
    if (x.perFrame == nullptr || x.truth < 0 || static_cast<std::size_t>(x.truth) >= gestures) {
      continue;
    }
    const double s = (*x.perFrame)[static_cast<std::size_t>(x.truth)];
    if (finite(s)) own[static_cast<std::size_t>(x.truth)].push_back(s);
  }
  std::vector<double> deviations;
  for (const std::vector<double>& scores : own) {
    if (scores.empty()) continue;
    const double centre = median_of(scores);
    for (double s : scores) deviations.push_back(std::fabs(s - centre));
  }
  if (deviations.empty()) return 1;
  const double spread = kMadToDeviation * median_of(deviations);
  return spread > 0 ? spread : 1;
}

}  // namespace

MisfilingCalibration fit_misfiling(const std::vector<ScoredExample>& examples,
                                   std::size_t gestures) {
  MisfilingCalibration c;
  c.misfiled = 1 / (2 + kPriorCorrect);
  if (gestures < 2) return c;
  c.spread = own_spread(examples, gestures);
  std::vector<Differences> xs;
  Differences x;
  for (const ScoredExample& e : examples) {
    if (differences_of(e, c.spread, &x)) xs.push_back(x);
  }
  if (xs.empty()) return c;
  Fit best;
  int bestStep = 0;
  for (int k = 0; k <= kScaleSteps; ++k) {
    const Fit f = fit_at(xs, gestures, kMaxScale * std::pow(10.0, -k / 10.0));
    if (f.logPosterior > best.logPosterior) {
      best = f;
      bestStep = k;
    }
  }
  // Golden-section search of the log of the scale between the best step's
  // neighbours, never past kMaxScale.
  double lo = std::log(kMaxScale) - std::log(10.0) * (bestStep + 1) / 10.0;
  double hi = std::min(std::log(kMaxScale), std::log(kMaxScale) - std::log(10.0) * (bestStep - 1) / 10.0);
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  for (int round = 0; round < kRefineRounds; ++round) {
    const double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
    const Fit fa = fit_at(xs, gestures, std::exp(a)), fb = fit_at(xs, gestures, std::exp(b));
    if (fa.logPosterior > best.logPosterior) best = fa;
    if (fb.logPosterior > best.logPosterior) best = fb;
    if (fa.logPosterior > fb.logPosterior) {
      hi = b;
    } else {
      lo = a;
    }
  }
  c.scale = best.scale;
  c.misfiled = best.share;
  return c;
}

double misfiling_probability(const ScoredExample& example, const MisfilingCalibration& c,
                             std::size_t gestures) {
  if (gestures < 2 || example.perFrame == nullptr || example.truth < 0 ||
      static_cast<std::size_t>(example.truth) >= example.perFrame->size()) {
    return 0;
  }
  Differences x;
  if (!differences_of(example, c.spread, &x)) {
    const bool another = std::any_of(example.perFrame->begin(), example.perFrame->end(),
                                     [](double s) { return finite(s); });
    return another ? 1 : 0;
  }
  return misfiled_posterior(own_chance(x, c.scale), c.misfiled, gestures);
}

const char* grade_name(SuspectGrade g) {
  switch (g) {
    case SuspectGrade::kLikely:
      return "likely";
    case SuspectGrade::kPossible:
      return "possible";
    case SuspectGrade::kOrdinary:
      return "ordinary";
    case SuspectGrade::kNone:
      break;
  }
  return "";
}

std::vector<bool> few_example_gestures(const Evaluation& e) {
  std::vector<std::size_t> counts(e.gestures.size(), 0);
  for (const ExampleResult& r : e.examples) {
    if (r.truth >= 0 && static_cast<std::size_t>(r.truth) < counts.size()) {
      ++counts[static_cast<std::size_t>(r.truth)];
    }
  }
  std::vector<double> present;
  for (std::size_t n : counts) {
    if (n > 0) present.push_back(static_cast<double>(n));
  }
  std::vector<bool> few(counts.size(), false);
  if (present.size() < 2) return few;
  const double median = median_of(present);
  for (std::size_t g = 0; g < counts.size(); ++g) {
    few[g] = counts[g] > 0 && static_cast<double>(counts[g]) * 3 < median;
  }
  return few;
}

SuspectGrade grade_of(const ExampleResult& r, bool fewExamples, const GradeOptions& options) {
  if (r.recognized < 0 || r.recognized == r.truth) return SuspectGrade::kNone;
  if (r.probability >= options.likely && !fewExamples) return SuspectGrade::kLikely;
  if (r.probability >= std::min(options.possible, options.likely)) return SuspectGrade::kPossible;
  return SuspectGrade::kOrdinary;
}

void grade_suspects(Evaluation* e, const GradeOptions& options) {
  const std::size_t gestures = e->gestures.size();
  if (e->fewExamples.size() != gestures) e->fewExamples = few_example_gestures(*e);
  const int folds = std::max(e->folds, 1);
  std::vector<ScoredExample> scored(e->examples.size());
  for (std::size_t i = 0; i < e->examples.size(); ++i) {
    const ExampleResult& r = e->examples[i];
    if (r.recognized >= 0 && r.truth >= 0) scored[i] = {&r.perFrame, r.truth};
  }
  for (int f = 0; f < folds; ++f) {
    std::vector<ScoredExample> others;
    for (std::size_t i = 0; i < e->examples.size(); ++i) {
      if (scored[i].perFrame != nullptr && (folds == 1 || e->examples[i].fold != f)) {
        others.push_back(scored[i]);
      }
    }
    const MisfilingCalibration c = fit_misfiling(others, gestures);
    for (std::size_t i = 0; i < e->examples.size(); ++i) {
      ExampleResult& r = e->examples[i];
      if (scored[i].perFrame == nullptr || (folds > 1 && r.fold != f)) continue;
      r.probability = misfiling_probability(scored[i], c, gestures);
      r.grade = grade_of(r, e->fewExamples[static_cast<std::size_t>(r.truth)], options);
    }
  }
  std::stable_sort(e->suspects.begin(), e->suspects.end(), [&](std::size_t a, std::size_t b) {
    const ExampleResult &x = e->examples[a], &y = e->examples[b];
    if (x.probability != y.probability) return x.probability > y.probability;
    return x.margin > y.margin;
  });
}

}  // namespace models
