#include "models/dtw.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

#include "models/parallel.h"
#include "models/train.h"

namespace models {
namespace {

// The frames of e z-scored by scale, feature by feature: value d of frame
// t at [d * frames + t], so that the distances of one frame to every frame
// of another are computed a feature at a time over contiguous values.
std::vector<double> scaled_by_feature(const Example& e, const FeatureScale& scale) {
  const std::size_t n = scale.mean.size(), t = e.frames;
  std::vector<double> out(t * n);
  for (std::size_t i = 0; i < t; ++i) {
    for (std::size_t d = 0; d < n; ++d) {
      out[d * t + i] = (e.values[i * n + d] - scale.mean[d]) * scale.inverseDeviation[d];
    }
  }
  return out;
}

std::vector<double> by_feature(const double* frames, std::size_t count, std::size_t vecSize) {
  std::vector<double> out(count * vecSize);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t d = 0; d < vecSize; ++d) out[d * count + i] = frames[i * vecSize + d];
  }
  return out;
}

struct Scratch {
  std::vector<double> cost, distance;
};

// The distances of frame i of a (ta frames) to every frame of b (tb
// frames), both feature by feature, into distance[0 .. tb): a block of
// frames of b at a time, each distance's squares summed from feature 0 on.
constexpr std::size_t kBlock = 8;
void frame_distances(const double* a, std::size_t ta, std::size_t i, const double* b,
                     std::size_t tb, std::size_t vecSize, double* distance) {
  std::size_t j = 0;
  for (; j + kBlock <= tb; j += kBlock) {
    double sum[kBlock] = {};
    for (std::size_t d = 0; d < vecSize; ++d) {
      const double x = a[d * ta + i];
      const double* y = b + d * tb + j;
      for (std::size_t k = 0; k < kBlock; ++k) {
        const double diff = x - y[k];
        sum[k] += diff * diff;
      }
    }
    for (std::size_t k = 0; k < kBlock; ++k) distance[j + k] = std::sqrt(sum[k]);
  }
  for (; j < tb; ++j) {
    double sum = 0;
    for (std::size_t d = 0; d < vecSize; ++d) {
      const double diff = a[d * ta + i] - b[d * tb + j];
      sum += diff * diff;
    }
    distance[j] = std::sqrt(sum);
  }
}

// The DTW distance of a (ta frames) and b (tb frames), both feature by
// feature, as dtw_distance() defines it; +infinity as soon as every cell of
// a row costs more than limit x (ta + tb), which no path can then undercut
// (costs only grow from row to row). Each frame distance sums its squares
// feature by feature from 0, in the order of a plain loop over the
// features, so the values do not depend on this layout.
double bounded_distance(const double* a, std::size_t ta, const double* b, std::size_t tb,
                        std::size_t vecSize, double limit, Scratch* s) {
  if (ta == 0 || tb == 0) return kInf;
  const double length = static_cast<double>(ta + tb);
  s->cost.assign(tb, kInf);
  s->distance.resize(tb);
  double* cost = s->cost.data();
  const double* distance = s->distance.data();
  for (std::size_t i = 0; i < ta; ++i) {
    frame_distances(a, ta, i, b, tb, vecSize, s->distance.data());
    double diagonal = i == 0 ? 0.0 : kInf;  // the cell (i - 1, j - 1)
    double left = kInf;                     // the cell (i, j - 1)
    double least = kInf;
    for (std::size_t j = 0; j < tb; ++j) {
      const double up = cost[j];  // the cell (i - 1, j)
      // The two cells of the row before first: only the last step waits
      // for the cell to the left.
      const double best = std::min(left, std::min(up, diagonal));
      left = best + distance[j];
      diagonal = up;
      cost[j] = left;
      least = std::min(least, left);
    }
    if (least / length > limit) return kInf;
  }
  return cost[tb - 1] / length;
}

}  // namespace

FeatureScale feature_scale(const std::vector<const Example*>& examples, std::size_t vecSize) {
  const FeatureMoments moments = feature_moments(examples, vecSize);
  FeatureScale s;
  s.mean = moments.mean;
  const double least = std::sqrt(kMinVarianceFloor);
  for (double variance : moments.variance) {
    s.inverseDeviation.push_back(1.0 / std::max(std::sqrt(variance), least));
  }
  return s;
}

double dtw_distance(const double* a, std::size_t ta, const double* b, std::size_t tb,
                    std::size_t vecSize, std::vector<double>* row) {
  Scratch scratch;
  scratch.cost.swap(*row);
  const double distance = bounded_distance(by_feature(a, ta, vecSize).data(), ta,
                                           by_feature(b, tb, vecSize).data(), tb, vecSize, kInf,
                                           &scratch);
  row->swap(scratch.cost);
  return distance;
}

namespace {

// The nearest distance of each gesture's references to the example i, as
// far as recognition and the margin need it: exact for the example's own
// gesture and for the nearest of the others (and for every gesture at
// that distance); others may be left larger. The references of its own
// gesture come first, then the rest, each bounded by the best so far of
// its side, so that most are given up after a few rows.
// examples are those of the references and of i, frames theirs scaled, of
// vecSize values; gestures the number of gestures truthOf counts in.
std::vector<double> nearest_by_gesture(const std::vector<const Example*>& examples,
                                       std::size_t gestures, std::size_t vecSize,
                                       const std::vector<std::vector<double>>& frames,
                                       const std::vector<std::size_t>& references,
                                       const std::vector<int>& truthOf, std::size_t i,
                                       Scratch* scratch) {
  const int own = truthOf[i];
  std::vector<double> nearest(gestures, kInf);
  double other = kInf;
  const std::size_t ta = examples[i]->frames;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t j : references) {
      const int g = truthOf[j];
      if ((g == own) != (pass == 0) || examples[j]->frames == 0) continue;
      const std::size_t gi = static_cast<std::size_t>(g);
      const double limit = g == own ? nearest[gi] : other;
      const double distance = bounded_distance(frames[i].data(), ta, frames[j].data(),
                                               examples[j]->frames, vecSize, limit, scratch);
      nearest[gi] = std::min(nearest[gi], distance);
      if (g != own) other = std::min(other, distance);
    }
  }
  return nearest;
}

// The result of example i from the nearest distance of each gesture.
void classify(const std::vector<double>& nearest, ExampleResult* r) {
  double best = kInf, other = kInf;
  for (std::size_t g = 0; g < nearest.size(); ++g) {
    if (nearest[g] < best) {
      best = nearest[g];
      r->recognized = static_cast<int>(g);
    }
    if (static_cast<int>(g) != r->truth && nearest[g] < other) {
      other = nearest[g];
      r->resembles = static_cast<int>(g);
    }
  }
  const double own = nearest[static_cast<std::size_t>(r->truth)];
  r->margin = own == kInf ? kInf : other == kInf ? -kInf : own - other;
}

}  // namespace

bool dtw_cross_validate(const TrainingSet& set, int folds, unsigned jobs, Evaluation* out,
                        htk::Error* err, const Progress& progress) {
  *out = Evaluation();
  if (folds < 2) {
    return htk::fail(err, htk::ErrorCode::kInvalid, "cross-validation needs at least 2 folds");
  }
  out->folds = folds;
  out->gestures = set.gestures;
  const std::map<std::string, std::size_t> gestureIndex = gesture_index(set.gestures);
  const std::vector<int> foldOf = stratified_folds(set, folds);
  out->examples.assign(set.examples.size(), ExampleResult());
  std::vector<int> truthOf(set.examples.size(), -1);
  std::size_t total = 0;
  for (std::size_t i = 0; i < set.examples.size(); ++i) {
    out->examples[i].example = i;
    out->examples[i].fold = foldOf[i];
    if (foldOf[i] < 0) continue;
    truthOf[i] = out->examples[i].truth =
        static_cast<int>(gestureIndex.find(set.examples[i].gesture)->second);
    ++total;
  }
  std::vector<const Example*> all;
  for (const Example& e : set.examples) all.push_back(&e);
  std::vector<Scratch> scratch(thread_count(jobs));
  std::atomic<std::size_t> done{0};
  out->foldTraining.assign(static_cast<std::size_t>(folds), {});
  for (int f = 0; f < folds; ++f) {
    const std::vector<std::size_t>& references = out->foldTraining[static_cast<std::size_t>(f)] =
        training_examples(foldOf, f);
    std::vector<const Example*> training;
    for (std::size_t i : references) training.push_back(&set.examples[i]);
    const FeatureScale scale = feature_scale(training, set.vecSize);
    std::vector<std::vector<double>> frames(set.examples.size());
    std::vector<std::size_t> tested;
    for (std::size_t i = 0; i < set.examples.size(); ++i) {
      if (foldOf[i] >= 0) frames[i] = scaled_by_feature(set.examples[i], scale);
      if (foldOf[i] == f) tested.push_back(i);
    }
    parallel_for(tested.size(), jobs, [&](std::size_t k, unsigned worker) {
      const std::size_t i = tested[k];
      if (set.examples[i].frames > 0) {
        classify(nearest_by_gesture(all, set.gestures.size(), set.vecSize, frames, references,
                                    truthOf, i, &scratch[worker]),
                 &out->examples[i]);
      }
      if (progress) progress(++done, total);
    });
  }
  summarize(out);
  return true;
}

bool dtw_held_out(const TrainingSet& train, const TrainingSet& test, unsigned jobs,
                  Evaluation* out, htk::Error* err, const Progress& progress) {
  *out = Evaluation();
  out->folds = 1;
  out->gestures = train.gestures;
  const std::map<std::string, std::size_t> gestureIndex = gesture_index(train.gestures);
  const std::size_t n = train.examples.size();
  std::vector<const Example*> all;
  std::vector<int> truthOf;
  std::vector<std::size_t> references;
  for (const Example& e : train.examples) {
    references.push_back(all.size());
    all.push_back(&e);
    truthOf.push_back(static_cast<int>(gestureIndex.find(e.gesture)->second));
  }
  out->examples.assign(test.examples.size(), ExampleResult());
  for (std::size_t k = 0; k < test.examples.size(); ++k) {
    const auto g = gestureIndex.find(test.examples[k].gesture);
    if (g == gestureIndex.end()) {
      return htk::fail(err, htk::ErrorCode::kInvalid,
                       test.examples[k].file + ": gesture " + test.examples[k].gesture +
                           " is not one of the training set's");
    }
    all.push_back(&test.examples[k]);
    truthOf.push_back(static_cast<int>(g->second));
    out->examples[k].example = k;
    out->examples[k].fold = 0;
    out->examples[k].truth = truthOf.back();
  }
  out->foldTraining.assign(1, references);
  const FeatureScale scale = feature_scale(
      std::vector<const Example*>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)),
      train.vecSize);
  std::vector<std::vector<double>> frames(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) frames[i] = scaled_by_feature(*all[i], scale);
  std::vector<Scratch> scratch(thread_count(jobs));
  std::atomic<std::size_t> done{0};
  parallel_for(test.examples.size(), jobs, [&](std::size_t k, unsigned worker) {
    if (test.examples[k].frames > 0) {
      classify(nearest_by_gesture(all, train.gestures.size(), train.vecSize, frames, references,
                                  truthOf, n + k, &scratch[worker]),
               &out->examples[k]);
    }
    if (progress) progress(++done, test.examples.size());
  });
  summarize(out);
  return true;
}

}  // namespace models
