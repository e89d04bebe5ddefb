#include "models/dtw.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "models/parallel.h"
#include "models/train.h"

namespace models {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double frame_distance(const double* x, const double* y, std::size_t vecSize) {
  double sum = 0;
  for (std::size_t d = 0; d < vecSize; ++d) {
    const double diff = x[d] - y[d];
    sum += diff * diff;
  }
  return std::sqrt(sum);
}

// The frames of e z-scored by scale.
std::vector<double> scaled(const Example& e, const FeatureScale& scale) {
  const std::size_t n = scale.mean.size();
  std::vector<double> out(e.frames * n);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = (e.values[i] - scale.mean[i % n]) * scale.inverseDeviation[i % n];
  }
  return out;
}

}  // namespace

FeatureScale feature_scale(const std::vector<const Example*>& examples, std::size_t vecSize) {
  FeatureScale s;
  s.mean.assign(vecSize, 0.0);
  std::vector<double> square(vecSize, 0.0);
  std::size_t frames = 0;
  for (const Example* e : examples) {
    for (std::size_t i = 0; i < e->frames * vecSize; ++i) s.mean[i % vecSize] += e->values[i];
    frames += e->frames;
  }
  for (double& m : s.mean) m /= frames > 0 ? static_cast<double>(frames) : 1.0;
  for (const Example* e : examples) {
    for (std::size_t i = 0; i < e->frames * vecSize; ++i) {
      const double dev = e->values[i] - s.mean[i % vecSize];
      square[i % vecSize] += dev * dev;
    }
  }
  const double least = std::sqrt(kMinVarianceFloor);
  for (std::size_t d = 0; d < vecSize; ++d) {
    const double variance = frames > 0 ? square[d] / static_cast<double>(frames) : 0.0;
    s.inverseDeviation.push_back(1.0 / std::max(std::sqrt(variance), least));
  }
  return s;
}

double dtw_distance(const double* a, std::size_t ta, const double* b, std::size_t tb,
                    std::size_t vecSize, std::vector<double>* row) {
  if (ta == 0 || tb == 0) return kInf;
  row->assign(tb, kInf);
  std::vector<double>& d = *row;
  for (std::size_t i = 0; i < ta; ++i) {
    const double* x = a + i * vecSize;
    double diagonal = i == 0 ? 0.0 : kInf;  // the cell (i - 1, j - 1)
    double left = kInf;                     // the cell (i, j - 1)
    for (std::size_t j = 0; j < tb; ++j) {
      const double up = d[j];  // the cell (i - 1, j)
      const double best = std::min(std::min(up, left), diagonal);
      left = best + frame_distance(x, b + j * vecSize, vecSize);
      diagonal = up;
      d[j] = left;
    }
  }
  return d[tb - 1] / static_cast<double>(ta + tb);
}

bool dtw_cross_validate(const TrainingSet& set, int folds, unsigned jobs, Evaluation* out,
                        std::string* err) {
  *out = Evaluation();
  if (folds < 2) {
    *err = "cross-validation needs at least 2 folds";
    return false;
  }
  out->folds = folds;
  out->gestures = set.gestures;
  std::map<std::string, int> gestureIndex;
  for (std::size_t g = 0; g < set.gestures.size(); ++g) {
    gestureIndex[set.gestures[g]] = static_cast<int>(g);
  }
  const std::vector<int> foldOf = stratified_folds(set, folds);
  out->examples.assign(set.examples.size(), ExampleResult());
  for (std::size_t i = 0; i < set.examples.size(); ++i) {
    out->examples[i].example = i;
    out->examples[i].fold = foldOf[i];
    if (foldOf[i] >= 0) out->examples[i].truth = gestureIndex[set.examples[i].gesture];
  }
  const std::size_t n = set.vecSize;
  std::vector<std::vector<double>> rows(thread_count(jobs));
  out->foldTraining.assign(static_cast<std::size_t>(folds), {});
  for (int f = 0; f < folds; ++f) {
    out->foldTraining[static_cast<std::size_t>(f)] = training_examples(foldOf, f);
    std::vector<const Example*> training;
    for (std::size_t i : out->foldTraining[static_cast<std::size_t>(f)]) {
      training.push_back(&set.examples[i]);
    }
    const FeatureScale scale = feature_scale(training, n);
    std::vector<std::vector<double>> frames(set.examples.size());
    for (std::size_t i = 0; i < set.examples.size(); ++i) {
      if (foldOf[i] >= 0) frames[i] = scaled(set.examples[i], scale);
    }
    const std::vector<std::size_t>& references = out->foldTraining[static_cast<std::size_t>(f)];
    parallel_for(set.examples.size(), jobs, [&](std::size_t i, unsigned worker) {
      ExampleResult& r = out->examples[i];
      if (foldOf[i] != f || set.examples[i].frames == 0) return;
      std::vector<double> nearest(set.gestures.size(), kInf);
      for (std::size_t j : references) {
        const double distance =
            dtw_distance(frames[i].data(), set.examples[i].frames, frames[j].data(),
                         set.examples[j].frames, n, &rows[worker]);
        const int g = out->examples[j].truth;
        nearest[static_cast<std::size_t>(g)] =
            std::min(nearest[static_cast<std::size_t>(g)], distance);
      }
      double best = kInf, other = kInf;
      for (std::size_t g = 0; g < nearest.size(); ++g) {
        if (nearest[g] < best) {
          best = nearest[g];
          r.recognized = static_cast<int>(g);
        }
        if (static_cast<int>(g) != r.truth && nearest[g] < other) {
          other = nearest[g];
          r.resembles = static_cast<int>(g);
        }
      }
      const double own = nearest[static_cast<std::size_t>(r.truth)];
      r.margin = own == kInf ? kInf : other == kInf ? -kInf : own - other;
    });
  }
  summarize(out);
  return true;
}

}  // namespace models
