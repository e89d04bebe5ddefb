// Scoring 2,000 synthetic examples of 200 frames x 16 features against 10
// HMMs of 6 states and 1 component, on one thread, against a plain
// log-arithmetic scorer of the same (per model, state and frame: the
// Gaussian dimension by dimension, a log-add for each forward term); the
// USER_D_A_Z features of the same examples (48 values a frame: deltas,
// accelerations, each file's mean taken away) derived on one thread,
// against scoring them on one thread against 10 HMMs trained on them, and
// both a file at a time as recognize does against scoring alone; and
// cross-validation on all cores against one thread. Figures are reported
// as nanoseconds per frame and state and as ratios within the run.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "models/emission.h"
#include "htk/htk_format.h"
#include "models/evaluate.h"
#include "models/features.h"
#include "models/parallel.h"
#include "models/recursions.h"
#include "models/scoring.h"
#include "models/train.h"
#include "models_synthetic.h"
#include "ratio_main.h"

namespace {

constexpr std::size_t kGestures = 10;
constexpr std::size_t kFrames = 200;
constexpr std::size_t kStates = 6;

synthetic::Options set_options(std::size_t perGesture) {
  synthetic::Options o;
  o.gestures = kGestures;
  o.examplesPerGesture = perGesture;
  o.minFrames = o.maxFrames = kFrames;
  o.likeness = 0.75;
  return o;
}

const models::TrainingSet& scoring_set() {
  static const models::TrainingSet set = synthetic::make_set(set_options(200));
  return set;
}

// The 10 models, trained on the scoring set.
const models::ModelSet& scoring_models() {
  static const models::ModelSet models = [] {
    models::TrainOptions options;
    options.states = kStates;
    options.iterations = 5;
    models::TrainResult result;
    htk::Error err;
    if (!models::train_models(scoring_set(), models::all_examples(scoring_set()), options, &result,
                              &err)) {
      std::fprintf(stderr, "models_bench: %s\n", err.message.c_str());
      std::abort();
    }
    return result.models;
  }();
  return models;
}

// The scoring set's examples with the features of USER_D_A_Z.
const models::TrainingSet& derived_set() {
  static const models::TrainingSet set = [] {
    models::TrainingSet s = scoring_set();
    models::FeatureTarget target;
    htk::Error err;
    if (!models::parse_target("USER_D_A_Z", &target, &err) ||
        !models::derive_set_features(&s, target, &err)) {
      std::fprintf(stderr, "models_bench: %s\n", err.message.c_str());
      std::abort();
    }
    return s;
  }();
  return set;
}

// The 10 models, trained on the derived set.
const models::ModelSet& derived_models() {
  static const models::ModelSet models = [] {
    models::TrainOptions options;
    options.states = kStates;
    options.iterations = 5;
    models::TrainResult result;
    htk::Error err;
    if (!models::train_models(derived_set(), models::all_examples(derived_set()), options,
                              &result, &err)) {
      std::fprintf(stderr, "models_bench: %s\n", err.message.c_str());
      std::abort();
    }
    return result.models;
  }();
  return models;
}

void report_frame_states(benchmark::State& state) {
  const double frameStates =
      static_cast<double>(scoring_set().examples.size() * kFrames * kGestures * kStates);
  state.counters["per_frame_state"] = benchmark::Counter(
      frameStates, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Score(benchmark::State& state) {
  const models::Scorer scorer(scoring_models());
  models::Scorer::Work work;
  std::vector<models::ModelScore> scores(kGestures);
  double sum = 0;
  for (auto _ : state) {
    for (const models::Example& e : scoring_set().examples) {
      scorer.score(e.values.data(), e.frames, &work, scores.data());
      sum += scores[0].forward + scores[0].viterbi;
    }
  }
  benchmark::DoNotOptimize(sum);
  report_frame_states(state);
}

// The features of USER_D_A_Z of every example of the scoring set, on one
// thread, as train, recognize and evaluate derive them from each file.
void BM_FeaturesUserDAZ(benchmark::State& state) {
  models::FeaturePipeline pipeline;
  models::FeatureTarget target;
  htk::Error err;
  if (!models::parse_target("USER_D_A_Z", &target, &err) ||
      !pipeline.plan(htk::kParmKindUser, 16, target, &err)) {
    state.SkipWithError(err.message.c_str());
    return;
  }
  std::vector<float> out;
  double sum = 0;
  for (auto _ : state) {
    for (const models::Example& e : scoring_set().examples) {
      pipeline.apply(e.values.data(), e.frames, &out);
      sum += out[0];
    }
  }
  benchmark::DoNotOptimize(sum);
  report_frame_states(state);
}

// Scoring those features against the models trained on them.
void BM_ScoreUserDAZ(benchmark::State& state) {
  const models::Scorer scorer(derived_models());
  models::Scorer::Work work;
  std::vector<models::ModelScore> scores(kGestures);
  double sum = 0;
  for (auto _ : state) {
    for (const models::Example& e : derived_set().examples) {
      scorer.score(e.values.data(), e.frames, &work, scores.data());
      sum += scores[0].forward + scores[0].viterbi;
    }
  }
  benchmark::DoNotOptimize(sum);
  report_frame_states(state);
}

// Both, a file at a time, as recognize does: each example's features
// derived, then scored.
void BM_FeaturesThenScoreUserDAZ(benchmark::State& state) {
  models::FeaturePipeline pipeline;
  models::FeatureTarget target;
  htk::Error err;
  if (!models::parse_target("USER_D_A_Z", &target, &err) ||
      !pipeline.plan(htk::kParmKindUser, 16, target, &err)) {
    state.SkipWithError(err.message.c_str());
    return;
  }
  const models::Scorer scorer(derived_models());
  models::Scorer::Work work;
  std::vector<models::ModelScore> scores(kGestures);
  std::vector<float> out;
  double sum = 0;
  for (auto _ : state) {
    for (const models::Example& e : scoring_set().examples) {
      pipeline.apply(e.values.data(), e.frames, &out);
      scorer.score(out.data(), e.frames, &work, scores.data());
      sum += scores[0].forward + scores[0].viterbi;
    }
  }
  benchmark::DoNotOptimize(sum);
  report_frame_states(state);
}

// The baseline: each model on its own, the log density of each state
// summed dimension by dimension, forward terms joined by log-adds.
struct PlainModel {
  std::vector<double> mean, variance, gConst;  // state x dimension, per state
  models::Transitions transitions;
};

void plain_score(const PlainModel& m, const models::Example& e, models::ModelScore* out) {
  const std::size_t n = m.gConst.size(), d = e.vecSize;
  std::vector<double> logb(n), v(n), a(n), v2(n), a2(n);
  for (std::size_t t = 0; t < e.frames; ++t) {
    const float* x = e.values.data() + t * d;
    for (std::size_t s = 0; s < n; ++s) {
      double sum = m.gConst[s];
      for (std::size_t k = 0; k < d; ++k) {
        const double diff = x[k] - m.mean[s * d + k];
        sum += diff * diff / m.variance[s * d + k];
      }
      logb[s] = -0.5 * sum;
    }
    if (t == 0) {
      models::forward_first(m.transitions, logb.data(), a.data());
      for (std::size_t s = 0; s < n; ++s) v[s] = m.transitions.logEntry[s] + logb[s];
      continue;
    }
    models::forward_next(m.transitions, a.data(), logb.data(), a2.data());
    for (std::size_t j = 0; j < n; ++j) {
      double best = -std::numeric_limits<double>::infinity();
      for (std::size_t p = m.transitions.predBegin[j]; p < m.transitions.predBegin[j + 1]; ++p) {
        best = std::max(best, v[m.transitions.pred[p]] + m.transitions.predLog[p]);
      }
      v2[j] = best + logb[j];
    }
    a.swap(a2);
    v.swap(v2);
  }
  out->forward = models::forward_end(m.transitions, a.data());
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t s = 0; s < n; ++s) best = std::max(best, v[s] + m.transitions.logExit[s]);
  out->viterbi = best;
}

void BM_PlainLogScore(benchmark::State& state) {
  std::vector<PlainModel> plain;
  for (const models::Hmm& hmm : scoring_models().hmms) {
    PlainModel p;
    for (const models::HmmState& s : hmm.states) {
      const models::Gaussian& g = s.mixes[0];
      p.mean.insert(p.mean.end(), g.mean.begin(), g.mean.end());
      p.variance.insert(p.variance.end(), g.variance.begin(), g.variance.end());
      p.gConst.push_back(g.gConst);
    }
    p.transitions = models::compile_transitions(hmm);
    plain.push_back(std::move(p));
  }
  models::ModelScore score;
  double sum = 0;
  for (auto _ : state) {
    for (const models::Example& e : scoring_set().examples) {
      for (const PlainModel& m : plain) {
        plain_score(m, e, &score);
        sum += score.forward + score.viterbi;
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  report_frame_states(state);
}

// The Gaussians alone, as Scorer evaluates them: what the recursions add
// to the frame's densities.
void BM_DensitiesOnly(benchmark::State& state) {
  std::vector<const models::Hmm*> hmms;
  for (const models::Hmm& hmm : scoring_models().hmms) hmms.push_back(&hmm);
  const models::Emissions emissions(hmms, 16);
  std::vector<double> comp(emissions.slots()), logb(emissions.states());
  double sum = 0;
  for (auto _ : state) {
    for (const models::Example& e : scoring_set().examples) {
      for (std::size_t t = 0; t < e.frames; ++t) {
        emissions.log_b(e.values.data() + t * 16, comp.data(), logb.data());
        sum += logb[0];
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  report_frame_states(state);
}

// The same with each variant of the component sums the build holds that
// runs here, the plain one the baseline: every variant gives the same bits.
void BM_Densities(benchmark::State& state, models::ComponentSums sums) {
  std::vector<const models::Hmm*> hmms;
  for (const models::Hmm& hmm : scoring_models().hmms) hmms.push_back(&hmm);
  const models::Emissions emissions(hmms, 16, sums);
  std::vector<double> comp(emissions.slots()), logb(emissions.states());
  double sum = 0;
  for (auto _ : state) {
    for (const models::Example& e : scoring_set().examples) {
      for (std::size_t t = 0; t < e.frames; ++t) {
        emissions.log_b(e.values.data() + t * 16, comp.data(), logb.data());
        sum += logb[0];
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  report_frame_states(state);
}

// Registers BM_Densities/NAME for each variant that runs here; the pairs
// of each against the plain one.
bench::RatioPairs register_density_variants() {
  bench::RatioPairs pairs;
  std::size_t count = 0;
  const models::ComponentSumVariant* variants = models::component_sum_variants(&count);
  const std::string plain = std::string("BM_Densities/") + variants[0].name + "/real_time";
  for (std::size_t i = 0; i < count; ++i) {
    if (!variants[i].runs_here()) continue;
    const std::string name = std::string("BM_Densities/") + variants[i].name;
    benchmark::RegisterBenchmark(name.c_str(), BM_Densities, variants[i].sums)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (i > 0) pairs.push_back({name + "/real_time", plain});
  }
  return pairs;
}

const models::TrainingSet& evaluate_set() {
  static const models::TrainingSet set = synthetic::make_set(set_options(40));
  return set;
}

void BM_Evaluate(benchmark::State& state) {
  models::EvaluateOptions options;
  options.train.jobs = static_cast<unsigned>(state.range(0));
  models::Evaluation e;
  htk::Error err;
  for (auto _ : state) {
    if (!models::cross_validate(evaluate_set(), options, &e, &err)) {
      state.SkipWithError(err.message.c_str());
      return;
    }
  }
  state.counters["accuracy"] = e.accuracy;
}

BENCHMARK(BM_Score)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLogScore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DensitiesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FeaturesUserDAZ)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScoreUserDAZ)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FeaturesThenScoreUserDAZ)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const unsigned cores = models::thread_count(0);
  for (unsigned jobs : {1u, cores}) {
    benchmark::RegisterBenchmark("BM_Evaluate", BM_Evaluate)
        ->ArgName("jobs")
        ->Arg(jobs)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  const std::string all = "BM_Evaluate/jobs:" + std::to_string(cores) + "/real_time";
  bench::RatioPairs pairs = {{"BM_Score/real_time", "BM_PlainLogScore/real_time"},
                             {"BM_DensitiesOnly/real_time", "BM_Score/real_time"},
                             {"BM_FeaturesUserDAZ/real_time", "BM_ScoreUserDAZ/real_time"},
                             {"BM_FeaturesThenScoreUserDAZ/real_time",
                              "BM_ScoreUserDAZ/real_time"},
                             {"BM_Evaluate/jobs:1/real_time", all}};
  for (const auto& pair : register_density_variants()) pairs.push_back(pair);
  return bench::run_with_ratios(argc, argv, pairs);
}
