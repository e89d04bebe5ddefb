#include "models/train.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>

#include "htk/param_file.h"
#include "models/parallel.h"
#include "models/train_steps.h"

namespace models {

std::vector<double> variance_floor(const std::vector<const Example*>& examples, std::size_t vecSize,
                                   double minVar) {
  const FeatureMoments moments = feature_moments(examples, vecSize);
  std::vector<double> floor(vecSize);
  for (std::size_t d = 0; d < vecSize; ++d) {
    floor[d] = std::max(minVar * moments.variance[d], kMinVarianceFloor);
  }
  return floor;
}

bool check_train_options(const TrainOptions& options, htk::Error* err) {
  static_assert(kMaxStates == 1000 && kMaxMixes == 256 && kMaxJobs == 4096,
                "the reasons below name the bounds");
  const char* why = nullptr;
  if (options.states < 1) {
    why = "a model needs at least 1 state";
  } else if (options.states > kMaxStates) {
    why = "a model takes at most 1000 states";
  } else if (options.mixes < 1) {
    why = "a state needs at least 1 mixture component";
  } else if (options.mixes > kMaxMixes) {
    why = "a state takes at most 256 mixture components";
  } else if (options.iterations < 0) {
    why = "the number of iterations cannot be negative";
  } else if (options.mixes > 1 && options.iterations < 1) {
    why = "more than 1 mixture component needs at least 1 iteration, to re-estimate each split";
  } else if (!(options.minVar > 0) || !std::isfinite(options.minVar)) {
    why = "the variance floor fraction must be a number above 0";
  } else if (options.jobs > kMaxJobs) {
    why = "at most 4096 threads";
  } else {
    return true;
  }
  return htk::fail(err, htk::ErrorCode::kInvalid, why);
}

namespace {

// Baum-Welch from *hmm, whose pass gave *acc and the log-likelihood
// likelihood, for at most `iterations` iterations of split step `step`. An
// iteration is taken when its log-likelihood is not below the last taken
// or when it drops a component (the drop is the rule), and the iterations
// end when one is not taken or gains less than kMinGain a frame without
// dropping. Leaves the last model taken in *hmm and its pass in *acc.
void baum_welch(Hmm* hmm, training::Accumulators* acc, double likelihood, std::size_t step,
                std::size_t vecSize, const std::vector<double>& floor,
                const training::Examples& examples, int iterations, training::Scratch* scratch,
                ModelTrace* trace) {
  const double frames = static_cast<double>(acc->frames);
  for (int it = 0; it < iterations; ++it) {
    std::vector<DroppedComponent> dropped;
    Hmm next = training::reestimated(*hmm, *acc, vecSize, floor, &dropped);
    training::Accumulators nextAcc;
    const double l = training::accumulate(next, examples, vecSize, &nextAcc, scratch);
    if (!std::isfinite(l) || (!(l >= likelihood) && dropped.empty())) break;
    for (DroppedComponent& d : dropped) {
      d.step = step;
      d.iteration = static_cast<std::size_t>(it) + 1;
      trace->dropped.push_back(d);
    }
    trace->iterations.push_back(l / frames);
    *hmm = std::move(next);
    *acc = std::move(nextAcc);
    const double gain = (l - likelihood) / frames;
    likelihood = l;
    if (dropped.empty() && gain < kMinGain) break;
  }
}

std::size_t most_mixes(const Hmm& hmm) {
  std::size_t most = 0;
  for (const HmmState& s : hmm.states) most = std::max(most, s.mixes.size());
  return most;
}

}  // namespace

bool train_hmm(const std::string& name, const std::vector<const Example*>& examples,
               std::size_t vecSize, const std::vector<double>& floor, const TrainOptions& options,
               Hmm* hmm, ModelTrace* trace, htk::Error* err) {
  trace->gesture = name;
  trace->examples = examples.size();
  trace->iterations.clear();
  trace->splits.clear();
  trace->dropped.clear();
  *hmm = training::initial_hmm(name, examples, vecSize, options.states, floor);
  training::Scratch scratch;
  training::Accumulators acc;
  const double likelihood = training::accumulate(*hmm, examples, vecSize, &acc, &scratch);
  if (!std::isfinite(likelihood)) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     "gesture " + name + ": the log-likelihood of its examples is not finite");
  }
  const double frames = static_cast<double>(acc.frames);
  trace->iterations.push_back(likelihood / frames);
  baum_welch(hmm, &acc, likelihood, 1, vecSize, floor, examples, options.iterations, &scratch,
             trace);
  for (std::size_t mixes = 2; mixes <= options.mixes; ++mixes) {
    Hmm split = *hmm;
    training::split_mixes(&split, mixes);
    training::Accumulators splitAcc;
    const double splitLikelihood =
        training::accumulate(split, examples, vecSize, &splitAcc, &scratch);
    if (!std::isfinite(splitLikelihood)) break;
    trace->splits.push_back(trace->iterations.size());
    trace->iterations.push_back(splitLikelihood / frames);
    baum_welch(&split, &splitAcc, splitLikelihood, mixes, vecSize, floor, examples,
               options.iterations, &scratch, trace);
    *hmm = std::move(split);
    acc = std::move(splitAcc);
  }
  trace->mixes = most_mixes(*hmm);
  trace->components.clear();
  for (const HmmState& s : hmm->states) trace->components.push_back(s.mixes.size());
  return true;
}

std::string dropped_text(const DroppedComponent& d) {
  char numbers[96], rule[96];
  std::snprintf(numbers, sizeof numbers, "weight %.3g, %.3g frames", d.weight, d.occupation);
  if (d.lowWeight) {
    std::snprintf(rule, sizeof rule, "its weight fell below the floor of %g", kMinMixWeight);
  } else {
    std::snprintf(rule, sizeof rule, "its occupation fell below the floor of %g frame",
                  kMinMixOccupation);
  }
  return "state " + std::to_string(d.state) + ": a component dropped at iteration " +
         std::to_string(d.iteration) +
         (d.step == 1 ? std::string(" before any split")
                      : " after the split to " + std::to_string(d.step) + " components") +
         " (" + numbers + "): " + rule;
}

std::vector<std::size_t> all_examples(const TrainingSet& set) {
  std::vector<std::size_t> all(set.examples.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

namespace training {

bool plan_training(const TrainingSet& set, const std::vector<std::size_t>& use,
                   const TrainOptions& options, Plan* plan, htk::Error* err) {
  *plan = Plan();
  if (!check_train_options(options, err)) return false;
  const std::map<std::string, std::size_t> index = gesture_index(set.gestures);
  plan->byGesture.assign(set.gestures.size(), {});
  plan->traces.assign(set.gestures.size(), ModelTrace());
  Examples used;
  for (std::size_t i : use) {
    const Example& e = set.examples[i];
    used.push_back(&e);
    auto found = index.find(e.gesture);
    if (found == index.end()) continue;
    if (e.frames < options.states) {
      plan->traces[found->second].leftOut.push_back(e.file);
      plan->warnings.push_back(e.file + ": " + std::to_string(e.frames) +
                               " frames, fewer than the " + std::to_string(options.states) +
                               " states of a model: left out");
      continue;
    }
    plan->byGesture[found->second].push_back(&e);
  }
  plan->floor = variance_floor(used, set.vecSize, options.minVar);
  err->clear();
  for (std::size_t g = 0; g < set.gestures.size(); ++g) {
    plan->traces[g].gesture = set.gestures[g];
    if (!plan->byGesture[g].empty()) continue;
    htk::Error none;
    htk::fail(&none, htk::ErrorCode::kInvalid,
              "gesture " + set.gestures[g] + ": no example left to train on");
    err->add(std::move(none));
  }
  return !err->failed();
}

}  // namespace training

bool train_models(const TrainingSet& set, const std::vector<std::size_t>& use,
                  const TrainOptions& options, TrainResult* result, htk::Error* err) {
  *result = TrainResult();
  training::Plan plan;
  if (!training::plan_training(set, use, options, &plan, err)) return false;
  const std::size_t gestures = set.gestures.size();
  ModelSet& models = result->models;
  models.vecSize = set.vecSize;
  models.parmKind = htk::kind_name(set.parmKind);
  models.varFloor = plan.floor;
  models.hmms.assign(gestures, Hmm());
  std::vector<htk::Error> errors(gestures);
  std::vector<char> ok(gestures, 0);
  std::atomic<std::size_t> done{0};
  parallel_for(gestures, options.jobs, [&](std::size_t g, unsigned) {
    ok[g] = train_hmm(set.gestures[g], plan.byGesture[g], set.vecSize, plan.floor, options,
                      &models.hmms[g], &plan.traces[g], &errors[g]);
    if (options.progress) options.progress(++done, gestures);
  });
  result->traces = std::move(plan.traces);
  result->warnings = std::move(plan.warnings);
  return training::finish_training(set.gestures, ok, errors, result, err);
}

namespace training {

bool finish_training(const std::vector<std::string>& gestures, const std::vector<char>& ok,
                     const std::vector<htk::Error>& errors, TrainResult* result,
                     htk::Error* err) {
  err->clear();
  for (std::size_t g = 0; g < gestures.size(); ++g) {
    if (ok[g]) {
      for (const DroppedComponent& d : result->traces[g].dropped) {
        result->warnings.push_back("gesture " + gestures[g] + ": " + dropped_text(d));
      }
      continue;
    }
    err->add(errors[g]);
  }
  return !err->failed();
}

}  // namespace training

}  // namespace models
