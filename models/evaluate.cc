#include "models/evaluate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>

#include "htk/param_file.h"
#include "models/copies.h"
#include "models/hmm_reader.h"
#include "models/hmm_writer.h"
#include "models/parallel.h"
#include "models/train_steps.h"

namespace models {
namespace {

constexpr double kZ95 = 1.959963984540054;  // the 97.5th percentile of the normal

bool refuse(htk::Error* err, std::string why) {
  return htk::fail(err, htk::ErrorCode::kInvalid, std::move(why));
}

bool check_examples(const ModelSet& set, const std::vector<const Example*>& examples,
                    htk::Error* err) {
  if (set.hmms.empty()) return refuse(err, "the models hold no HMM");
  for (const Example* e : examples) {
    const std::string kind = htk::kind_name(e->parmKind);
    if (!set.parmKind.empty() && kind != set.parmKind) {
      return refuse(err, e->file + ": frames of kind " + kind + ", the models are for " +
                             set.parmKind);
    }
    if (e->frames > 0 && e->vecSize != set.vecSize) {
      return refuse(err, e->file + ": " + std::to_string(e->vecSize) +
                             " values a frame, the models " + std::to_string(set.vecSize));
    }
  }
  return true;
}

}  // namespace

int best_viterbi(const std::vector<ModelScore>& scores) {
  int best = -1;
  for (std::size_t h = 0; h < scores.size(); ++h) {
    if (!(scores[h].viterbi > -kInf)) continue;
    if (best < 0 || scores[h].viterbi > scores[static_cast<std::size_t>(best)].viterbi) {
      best = static_cast<int>(h);
    }
  }
  return best;
}

bool recognize(const ModelSet& set, const std::vector<const Example*>& examples, unsigned jobs,
               std::vector<Recognition>* out, htk::Error* err) {
  out->assign(examples.size(), Recognition());
  if (!check_examples(set, examples, err)) return false;
  const Scorer scorer(set);
  std::vector<Scorer::Work> work(thread_count(jobs));
  parallel_for(examples.size(), jobs, [&](std::size_t i, unsigned worker) {
    Recognition& r = (*out)[i];
    r.scores.resize(scorer.models());
    scorer.score(examples[i]->values.data(), examples[i]->frames, &work[worker], r.scores.data());
    r.best = best_viterbi(r.scores);
  });
  return true;
}

std::vector<int> stratified_folds(const TrainingSet& set, int folds) {
  std::map<std::string, std::vector<std::size_t>> byGesture;
  for (std::size_t i = 0; i < set.examples.size(); ++i) {
    byGesture[set.examples[i].gesture].push_back(i);
  }
  std::vector<int> foldOf(set.examples.size(), -1);
  for (const std::string& g : set.gestures) {
    std::vector<std::size_t>& members = byGesture[g];
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return set.examples[a].name < set.examples[b].name;
    });
    for (std::size_t k = 0; k < members.size(); ++k) {
      foldOf[members[k]] = static_cast<int>(k % static_cast<std::size_t>(folds));
    }
  }
  keep_copies_together(set, &foldOf);
  return foldOf;
}

std::vector<std::size_t> training_examples(const std::vector<int>& foldOf, int fold) {
  std::vector<std::size_t> use;
  for (std::size_t i = 0; i < foldOf.size(); ++i) {
    if (foldOf[i] >= 0 && foldOf[i] != fold) use.push_back(i);
  }
  return use;
}

Interval wilson_interval(std::size_t successes, std::size_t trials) {
  if (trials == 0) return Interval();
  const double n = static_cast<double>(trials);
  const double p = static_cast<double>(successes) / n;
  const double z2 = kZ95 * kZ95;
  const double denominator = 1 + z2 / n;
  const double centre = (p + z2 / (2 * n)) / denominator;
  const double half = kZ95 * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / denominator;
  // With no failure the upper bound is 1 and with no success the lower 0,
  // exactly: the sums above miss them by a rounding.
  return {successes == 0 ? 0.0 : std::max(0.0, centre - half),
          successes == trials ? 1.0 : std::min(1.0, centre + half)};
}

void summarize(Evaluation* e) {
  const std::size_t g = e->gestures.size();
  e->confusion.assign(g, std::vector<std::size_t>(g, 0));
  e->scored = e->correct = 0;
  e->suspects.clear();
  e->unscored.clear();
  for (std::size_t i = 0; i < e->examples.size(); ++i) {
    const ExampleResult& r = e->examples[i];
    if (r.truth < 0) continue;
    if (r.recognized < 0) {
      e->unscored.push_back(i);
      continue;
    }
    ++e->scored;
    ++e->confusion[static_cast<std::size_t>(r.truth)][static_cast<std::size_t>(r.recognized)];
    if (r.recognized == r.truth) {
      ++e->correct;
    } else {
      e->suspects.push_back(i);
    }
  }
  std::stable_sort(e->suspects.begin(), e->suspects.end(), [&](std::size_t a, std::size_t b) {
    return e->examples[a].margin > e->examples[b].margin;
  });
  e->accuracy =
      e->scored > 0 ? static_cast<double>(e->correct) / static_cast<double>(e->scored) : 0;
  e->interval = wilson_interval(e->correct, e->scored);
  e->recall.assign(g, -1);
  e->precision.assign(g, -1);
  for (std::size_t t = 0; t < g; ++t) {
    std::size_t row = 0, column = 0;
    for (std::size_t k = 0; k < g; ++k) {
      row += e->confusion[t][k];
      column += e->confusion[k][t];
    }
    const double hits = static_cast<double>(e->confusion[t][t]);
    if (row > 0) e->recall[t] = hits / static_cast<double>(row);
    if (column > 0) e->precision[t] = hits / static_cast<double>(column);
  }
}

namespace {

// The result of one example from its scores against the gestures' HMMs.
ExampleResult result_of(const std::vector<ModelScore>& scores, std::size_t frames, int truth) {
  ExampleResult r;
  r.truth = truth;
  r.recognized = best_viterbi(scores);
  if (r.recognized < 0 || truth < 0) return r;
  for (const ModelScore& s : scores) {
    r.perFrame.push_back(s.viterbi > -kInf ? s.viterbi / static_cast<double>(frames) : -kInf);
  }
  double other = -kInf;
  for (std::size_t h = 0; h < scores.size(); ++h) {
    if (static_cast<int>(h) == truth || !(scores[h].viterbi > other)) continue;
    other = scores[h].viterbi;
    r.resembles = static_cast<int>(h);
  }
  const double own = scores[static_cast<std::size_t>(truth)].viterbi;
  if (own == -kInf) {
    r.margin = kInf;
  } else if (other == -kInf) {
    r.margin = -kInf;
  } else {
    r.margin = (other - own) / static_cast<double>(frames);
  }
  return r;
}

// Trains the models of every fold that holds examples, spreading the
// (fold, gesture) pieces over the threads.
bool train_folds(const TrainingSet& set, const std::vector<int>& foldOf,
                 const EvaluateOptions& options, std::vector<TrainResult>* results, Evaluation* out,
                 htk::Error* err) {
  const std::size_t folds = static_cast<std::size_t>(options.folds), gestures = set.gestures.size();
  std::vector<training::Plan> plans(folds);
  std::vector<char> used(folds, 0);
  for (int f : foldOf) {
    if (f >= 0) used[static_cast<std::size_t>(f)] = 1;
  }
  out->foldTraining.assign(folds, {});
  for (std::size_t f = 0; f < folds; ++f) {
    if (!used[f]) continue;
    const std::vector<std::size_t>& use = out->foldTraining[f] =
        training_examples(foldOf, static_cast<int>(f));
    if (!training::plan_training(set, use, options.train, &plans[f], err)) {
      err->add_context("fold " + std::to_string(f + 1));
      return false;
    }
  }
  results->assign(folds, TrainResult());
  std::vector<htk::Error> errors(folds * gestures);
  std::vector<char> ok(folds * gestures, 1);
  for (std::size_t f = 0; f < folds; ++f) {
    (*results)[f].models.vecSize = set.vecSize;
    (*results)[f].models.parmKind = htk::kind_name(set.parmKind);
    (*results)[f].models.varFloor = plans[f].floor;
    // A fold that holds no example has no models: nothing is scored by them.
    if (used[f]) (*results)[f].models.hmms.assign(gestures, Hmm());
  }
  std::atomic<std::size_t> done{0};
  parallel_for(folds * gestures, options.train.jobs, [&](std::size_t task, unsigned) {
    const std::size_t f = task / gestures, g = task % gestures;
    if (used[f]) {
      ok[task] = train_hmm(set.gestures[g], plans[f].byGesture[g], set.vecSize, plans[f].floor,
                           options.train, &(*results)[f].models.hmms[g], &plans[f].traces[g],
                           &errors[task]);
    }
    if (options.train.progress) options.train.progress(++done, folds * gestures);
  });
  for (std::size_t f = 0; f < folds; ++f) {
    if (!used[f]) continue;
    TrainResult& r = (*results)[f];
    r.traces = std::move(plans[f].traces);
    r.warnings = std::move(plans[f].warnings);
    // The examples left out come first; they are unscored (summarize()).
    const std::size_t leftOut = r.warnings.size();
    const std::vector<char> foldOk(ok.begin() + f * gestures, ok.begin() + (f + 1) * gestures);
    const std::vector<htk::Error> foldErrors(errors.begin() + f * gestures,
                                             errors.begin() + (f + 1) * gestures);
    if (!training::finish_training(set.gestures, foldOk, foldErrors, &r, err)) {
      err->add_context("fold " + std::to_string(f + 1));
      return false;
    }
    for (std::size_t w = leftOut; w < r.warnings.size(); ++w) {
      out->warnings.push_back("fold " + std::to_string(f + 1) + ": " + r.warnings[w]);
    }
  }
  return true;
}

}  // namespace

bool cross_validate(const TrainingSet& set, const EvaluateOptions& options, Evaluation* out,
                    htk::Error* err) {
  *out = Evaluation();
  if (options.folds < 2) return refuse(err, "cross-validation needs at least 2 folds");
  out->folds = options.folds;
  out->gestures = set.gestures;
  const std::vector<int> foldOf = stratified_folds(set, options.folds);
  std::vector<TrainResult> trained;
  if (!check_train_options(options.train, err) ||
      !train_folds(set, foldOf, options, &trained, out, err)) {
    return false;
  }
  std::vector<std::unique_ptr<Scorer>> scorers(trained.size());
  for (std::size_t f = 0; f < trained.size(); ++f) {
    if (!trained[f].models.hmms.empty()) scorers[f] = std::make_unique<Scorer>(trained[f].models);
  }
  const std::map<std::string, std::size_t> gestureIndex = gesture_index(set.gestures);
  out->examples.assign(set.examples.size(), ExampleResult());
  std::vector<Scorer::Work> work(thread_count(options.train.jobs));
  parallel_for(set.examples.size(), options.train.jobs, [&](std::size_t i, unsigned worker) {
    const Example& e = set.examples[i];
    ExampleResult& r = out->examples[i];
    r.example = i;
    r.fold = foldOf[i];
    if (r.fold < 0) return;
    const Scorer& scorer = *scorers[static_cast<std::size_t>(r.fold)];
    std::vector<ModelScore> scores(scorer.models());
    scorer.score(e.values.data(), e.frames, &work[worker], scores.data());
    const int fold = r.fold;
    r = result_of(scores, e.frames, static_cast<int>(gestureIndex.find(e.gesture)->second));
    r.example = i;
    r.fold = fold;
  });
  summarize(out);
  return true;
}

bool test_held_out(const TrainingSet& train, const TrainingSet& test,
                   const TrainOptions& options, Evaluation* out, htk::Error* err) {
  *out = Evaluation();
  out->folds = 1;
  out->gestures = train.gestures;
  const std::map<std::string, std::size_t> gestureIndex = gesture_index(train.gestures);
  for (const Example& e : test.examples) {
    if (gestureIndex.count(e.gesture) == 0) {
      return refuse(err, e.file + ": gesture " + e.gesture + " is not one of the training set's");
    }
  }
  TrainResult trained;
  if (!check_train_options(options, err) ||
      !train_models(train, all_examples(train), options, &trained, err)) {
    return false;
  }
  // The models as train keeps them: their text read back.
  ModelSet models;
  if (!read_model_text(macros_text(trained.models) + hmmdefs_text(trained.models), "hmmdefs",
                       &models, err)) {
    return false;
  }
  out->warnings = trained.warnings;
  out->foldTraining.assign(1, all_examples(train));
  std::vector<const Example*> examples;
  for (const Example& e : test.examples) examples.push_back(&e);
  std::vector<Recognition> recognized;
  if (!recognize(models, examples, options.jobs, &recognized, err)) return false;
  out->examples.assign(test.examples.size(), ExampleResult());
  for (std::size_t i = 0; i < test.examples.size(); ++i) {
    const int truth = static_cast<int>(gestureIndex.find(test.examples[i].gesture)->second);
    ExampleResult& r = out->examples[i];
    r = result_of(recognized[i].scores, test.examples[i].frames, truth);
    r.example = i;
    r.fold = 0;
  }
  summarize(out);
  return true;
}

}  // namespace models
