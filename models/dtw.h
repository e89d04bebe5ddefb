// The peer the HMMs must beat: a 1-nearest-neighbour classifier by dynamic
// time warping, on the folds of cross_validate(), its frames z-scored per
// feature with the statistics of the training folds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "htk/error.h"
#include "models/evaluate.h"
#include "models/parallel.h"
#include "models/training_set.h"

namespace models {

// The mean of each feature over the frames of examples, and the inverse of
// its standard deviation, which is taken as no smaller than
// sqrt(kMinVarianceFloor) so that a constant feature does not blow up.
struct FeatureScale {
  std::vector<double> mean, inverseDeviation;
};
FeatureScale feature_scale(const std::vector<const Example*>& examples, std::size_t vecSize);

// The DTW distance of the sequences a (ta frames) and b (tb frames) of
// vecSize values a frame: the least sum of the Euclidean distances of the
// frames paired along a path from the first pair to the last by steps of
// one frame in a, in b, or in both; divided by ta + tb. 0 frames on either
// side give infinity. row is scratch; memory O(tb) beyond a copy of each
// sequence.
double dtw_distance(const double* a, std::size_t ta, const double* b, std::size_t tb,
                    std::size_t vecSize, std::vector<double>* row);

// Every example of the folds of stratified_folds(set, folds) recognised as
// the gesture of its nearest training example (the first of equal
// distances, the first gesture), on `jobs` threads; margin is (own
// gesture's nearest distance - the nearest other's), positive when another
// gesture is nearer. Examples of no frame are neither recognised nor
// references. Fails (kInvalid) when folds is below 2. progress is told of
// every example classified. A reference is given up as soon as its partial
// cost exceeds the nearest one that matters: the results are those of
// comparing with every one.
bool dtw_cross_validate(const TrainingSet& set, int folds, unsigned jobs, Evaluation* out,
                        htk::Error* err, const Progress& progress = nullptr);

// Every example of test recognised as the gesture of its nearest example
// of train, as dtw_cross_validate() does within one fold (the features
// scaled by train's frames): one fold, 0, holding every example of test,
// whose indices the results follow. Refused (kInvalid): an example of test
// of a gesture train does not have.
bool dtw_held_out(const TrainingSet& train, const TrainingSet& test, unsigned jobs,
                  Evaluation* out, htk::Error* err, const Progress& progress = nullptr);

}  // namespace models
