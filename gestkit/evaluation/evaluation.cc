#include "gestkit/evaluation/evaluation.h"

#include <algorithm>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "gestkit/common/json_text.h"
#include "gestkit/common/markup.h"
#include "gestkit/common/strings.h"
#include "htk/param_file.h"
#include "htk/text.h"
#include "models/copies.h"
#include "models/dtw.h"
#include "models/training_set.h"

namespace gestkit {
namespace {

constexpr int kRatioDecimals = 3;
constexpr int kMarginDecimals = 4;

// A fraction such as a recall, "-" where it is undefined (below 0).
std::string ratio_text(double v) { return v < 0 ? "-" : fixed_number(v, kRatioDecimals); }

nlohmann::json gesture_or_null(const SetEvaluation& e, int g) {
  if (g < 0) return nullptr;
  return e.hmm.gestures[static_cast<std::size_t>(g)];
}

nlohmann::json interval_json(const models::Interval& i) {
  return nlohmann::json::array({i.low, i.high});
}

std::vector<std::string> accuracy_row(const char* what, const models::Evaluation& e) {
  return {what, fixed_number(e.accuracy, kRatioDecimals),
          fixed_number(e.interval.low, kRatioDecimals) + " to " +
              fixed_number(e.interval.high, kRatioDecimals),
          std::to_string(e.correct) + " of " + std::to_string(e.scored)};
}

std::string accuracy_text(const SetEvaluation& e) {
  std::vector<std::vector<std::string>> rows = {{"", "accuracy", "95% interval", "recognized"},
                                                accuracy_row("HMMs", e.hmm)};
  if (e.peer) rows.push_back(accuracy_row("DTW 1-NN", e.dtw));
  std::string text = aligned_table(rows, {false, true, false, false});
  if (!e.peer) text += "(the DTW peer was not run)\n";
  return text;
}

std::string gestures_text(const SetEvaluation& e) {
  std::vector<std::size_t> examples(e.hmm.gestures.size(), 0);
  for (const models::ExampleResult& r : e.hmm.examples) {
    if (r.truth >= 0) ++examples[static_cast<std::size_t>(r.truth)];
  }
  std::vector<std::vector<std::string>> rows = {{"gesture", "examples", "recall", "precision"}};
  for (std::size_t g = 0; g < e.hmm.gestures.size(); ++g) {
    rows.push_back({htk::printable(e.hmm.gestures[g]), std::to_string(examples[g]),
                    ratio_text(e.hmm.recall[g]), ratio_text(e.hmm.precision[g])});
  }
  return aligned_table(rows, {false, true, true, true});
}

std::string confusion_text(const SetEvaluation& e) {
  const std::size_t g = e.hmm.gestures.size();
  std::vector<std::vector<std::string>> rows(1, {""});
  for (const std::string& name : e.hmm.gestures) rows[0].push_back(htk::printable(name));
  for (std::size_t t = 0; t < g; ++t) {
    rows.push_back({htk::printable(e.hmm.gestures[t])});
    for (std::size_t r = 0; r < g; ++r)
      rows.back().push_back(std::to_string(e.hmm.confusion[t][r]));
  }
  std::vector<bool> right(g + 1, true);
  right[0] = false;
  return "confusion matrix: rows the true gesture, columns the gesture recognized\n" +
         aligned_table(rows, right);
}

std::size_t graded(const SetEvaluation& e, models::SuspectGrade g) {
  std::size_t n = 0;
  for (std::size_t i : e.hmm.suspects) n += e.hmm.examples[i].grade == g;
  return n;
}

std::string suspects_text(const SetEvaluation& e, std::size_t maxSuspects) {
  const std::vector<std::size_t>& suspects = e.hmm.suspects;
  if (suspects.empty()) {
    return "suspects: none, every example scored was recognized as its gesture\n";
  }
  const std::size_t likely = graded(e, models::SuspectGrade::kLikely),
                    possible = graded(e, models::SuspectGrade::kPossible),
                    ordinary = graded(e, models::SuspectGrade::kOrdinary);
  std::string text = "suspects: " + counted(suspects.size(), "example", "examples") +
                     " recognized as another gesture: " + std::to_string(likely) +
                     " likely misfiled (probability " +
                     fixed_number(e.grades.likely, 2) + " or more), " +
                     std::to_string(possible) + " possibly (" +
                     fixed_number(e.grades.possible, 2) + " or more), " +
                     counted(ordinary, "ordinary error", "ordinary errors") +
                     " of the models\n";
  if (likely + possible == 0) {
    return text + "(none is likely filed under the wrong gesture: the models confuse these "
                  "gestures now and then)\n";
  }
  text +=
      std::string("(probability: that the recording is filed under the wrong gesture, from the ") +
      (e.trainedOn.empty() ? "cross-validated scores" : "test set's scores") +
      ";\nmargin: how much better a frame the model of the gesture it "
      "resembles scores it than its own,\nin log-likelihood)\n";
  std::vector<std::vector<std::string>> rows = {
      {"file", "gesture", "resembles", "probability", "grade", "margin"}};
  std::size_t listed = 0;
  for (std::size_t k = 0; k < suspects.size() && listed < maxSuspects; ++k) {
    const models::ExampleResult& r = e.hmm.examples[suspects[k]];
    if (r.grade == models::SuspectGrade::kOrdinary) continue;
    ++listed;
    rows.push_back({htk::printable(e.examples[suspects[k]].file),
                    htk::printable(e.hmm.gestures[static_cast<std::size_t>(r.truth)]),
                    r.resembles < 0
                        ? "-"
                        : htk::printable(e.hmm.gestures[static_cast<std::size_t>(r.resembles)]),
                    fixed_number(r.probability, 3), models::grade_name(r.grade),
                    fixed_number(r.margin, kMarginDecimals)});
  }
  text += aligned_table(rows, {false, false, false, true, false, true});
  if (likely + possible > listed) {
    text += "and " + std::to_string(likely + possible - listed) +
            " more (gestkit evaluate --json lists them all)\n";
  }
  if (ordinary > 0) {
    text += "and " + counted(ordinary, "ordinary error", "ordinary errors") +
            " of the models, no reason to look at the recording (--json lists them)\n";
  }
  return text;
}

// The topologies of the sweep, states by mixes, or the options' own.
std::vector<std::pair<std::size_t, std::size_t>> topologies(const EvaluateSetOptions& o) {
  std::vector<std::size_t> states = o.sweep.states, mixes = o.sweep.mixes;
  if (states.empty()) states.push_back(o.evaluate.train.states);
  if (mixes.empty()) mixes.push_back(o.evaluate.train.mixes);
  std::vector<std::pair<std::size_t, std::size_t>> all;
  for (std::size_t s : states) {
    for (std::size_t m : mixes) all.push_back({s, m});
  }
  return all;
}

// Whether row a comes before row b: the more accurate, then the fewer
// states, then the fewer components; rows that could not be trained last.
bool before(const SweepRow& a, const SweepRow& b) {
  if (a.evaluated != b.evaluated) return a.evaluated;
  if (a.evaluated && a.accuracy != b.accuracy) return a.accuracy > b.accuracy;
  if (a.states != b.states) return a.states < b.states;
  return a.mixes < b.mixes;
}

std::string topology_name(std::size_t states, std::size_t mixes) {
  return "states " + std::to_string(states) + ", mixes " + std::to_string(mixes);
}

// Cross-validates every topology of the sweep on the set's folds into
// out->sweep, the best kept in out->hmm. False when none could be trained,
// with each one's failure in *err.
bool sweep_set(const models::TrainingSet& set, const EvaluateSetOptions& options,
               const std::function<models::Progress(const std::string&)>& told,
               SetEvaluation* out, htk::Error* err) {
  std::vector<models::Evaluation> evaluations;
  for (const auto& [states, mixes] : topologies(options)) {
    models::EvaluateOptions evaluate = options.evaluate;
    evaluate.train.states = states;
    evaluate.train.mixes = mixes;
    evaluate.train.progress =
        told(options.sweep.empty() ? "training" : "training " + topology_name(states, mixes));
    SweepRow row;
    row.states = states;
    row.mixes = mixes;
    models::Evaluation e;
    row.evaluated = models::cross_validate(set, evaluate, &e, &row.error);
    if (row.evaluated) {
      row.accuracy = e.accuracy;
      row.interval = e.interval;
      row.correct = e.correct;
      row.scored = e.scored;
      row.unscored = e.unscored.size();
    } else {
      if (!options.sweep.empty()) row.error.add_context(topology_name(states, mixes));
      row.error.add_context(out->dir);
    }
    out->sweep.push_back(std::move(row));
    evaluations.push_back(std::move(e));
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < out->sweep.size(); ++i) {
    if (before(out->sweep[i], out->sweep[best])) best = i;
  }
  if (!out->sweep[best].evaluated) {
    err->clear();
    for (const SweepRow& row : out->sweep) err->add(row.error);
    return false;
  }
  out->hmm = std::move(evaluations[best]);
  out->states = out->sweep[best].states;
  out->mixes = out->sweep[best].mixes;
  std::stable_sort(out->sweep.begin(), out->sweep.end(), before);
  return true;
}

// "the same recording is filed as grab (a.ext) and as swipe (b.ext)".
std::string conflict_words(const SetEvaluation& e, const LabelConflict& c) {
  std::string text = "the same recording is filed";
  for (std::size_t k = 0; k < c.examples.size(); ++k) {
    const EvaluatedExample& x = e.examples[c.examples[k]];
    text += std::string(k == 0 ? " as " : k + 1 == c.examples.size() ? " and as " : ", as ") +
            x.gesture + " (" + x.file + ")";
  }
  return text;
}

std::string conflicts_text(const SetEvaluation& e) {
  if (e.conflicts.empty()) return "";
  std::string text = "\nlabel conflicts: " + std::to_string(e.conflicts.size()) + "\n";
  for (const LabelConflict& c : e.conflicts) {
    text += "  " + htk::printable(conflict_words(e, c)) + ": one of them is wrong";
    if (c.agrees) {
      text += "; the models take it for " +
              htk::printable(e.hmm.gestures[static_cast<std::size_t>(c.recognized)]);
    } else if (c.recognized >= 0) {
      text += "; the models take it for neither, but for " +
              htk::printable(e.hmm.gestures[static_cast<std::size_t>(c.recognized)]);
    }
    text += "\n";
  }
  return text;
}

// The groups of identical examples that are filed under more than one
// gesture, with what the models take them for.
std::vector<LabelConflict> find_conflicts(const models::TrainingSet& set,
                                          const models::Evaluation& hmm) {
  std::vector<LabelConflict> conflicts;
  for (const std::vector<std::size_t>& group : models::identical_examples(set)) {
    bool mixed = false;
    for (std::size_t i : group) mixed = mixed || set.examples[i].gesture != set.examples[group[0]].gesture;
    if (!mixed) continue;
    LabelConflict c;
    c.examples = group;
    c.recognized = hmm.examples[group[0]].recognized;
    for (std::size_t i : group) {
      if (hmm.examples[i].recognized != c.recognized) c.recognized = -1;
    }
    for (std::size_t i : group) {
      c.agrees = c.agrees || (c.recognized >= 0 && hmm.examples[i].truth == c.recognized);
    }
    conflicts.push_back(std::move(c));
  }
  return conflicts;
}

}  // namespace

bool evaluate_set(const std::string& dir, const EvaluateSetOptions& options, SetEvaluation* out,
                  EvaluationFault* fault, htk::Error* err) {
  *out = SetEvaluation();
  *fault = EvaluationFault::kSet;
  models::EvaluateOptions evaluate = options.evaluate;
  if (evaluate.folds < 2) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     "evaluate: cross-validation needs at least 2 folds");
  }
  if (evaluate.folds > kMaxFolds) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     "evaluate: cross-validation takes at most " + std::to_string(kMaxFolds) +
                         " folds");
  }
  const models::GradeOptions& g = options.grades;
  if (!(g.likely >= 0 && g.likely <= 1) || !(g.possible >= 0 && g.possible <= 1)) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     "evaluate: the probabilities of likely and possible suspects must be from "
                     "0 to 1");
  }
  for (const auto& [states, mixes] : topologies(options)) {
    models::TrainOptions train = evaluate.train;
    train.states = states;
    train.mixes = mixes;
    if (!models::check_train_options(train, err)) {
      err->add_context("evaluate");
      return false;
    }
  }
  models::TrainingSet set;
  if (!models::load_training_set(dir, &set, err, evaluate.train.jobs)) return false;
  if (!models::derive_set_features(&set, options.target, err, evaluate.train.jobs)) {
    err->add_context(dir);
    return false;
  }
  out->dir = dir;
  out->kind = htk::kind_name(set.parmKind);
  out->targeted = options.target.given;
  for (const models::Example& x : set.examples)
    out->examples.push_back({x.file, x.gesture, x.frames});
  auto told = [&](const std::string& phase) -> models::Progress {
    if (!options.progress) return nullptr;
    return [&options, phase](std::size_t done, std::size_t total) {
      options.progress(phase, done, total);
    };
  };
  if (!sweep_set(set, options, told, out, err)) {
    // Without a sweep, the one topology's failure as it was.
    if (options.sweep.empty()) *err = out->sweep.front().error;
    *fault = EvaluationFault::kFolds;
    return false;
  }
  if (options.sweep.empty()) out->sweep.clear();
  out->grades = options.grades;
  models::grade_suspects(&out->hmm, options.grades);
  out->conflicts = find_conflicts(set, out->hmm);
  if (options.peer) {
    if (!models::dtw_cross_validate(set, evaluate.folds, evaluate.train.jobs, &out->dtw, err,
                                    told("DTW peer"))) {
      return false;
    }
    out->peer = true;
  }
  *fault = EvaluationFault::kNone;
  return true;
}

namespace {

// The examples of a test set beside the training set's: the same kind and
// vector size, and only gestures of the training set. False with the
// reason (naming the test set, kInvalid) when not.
bool check_test_set(const models::TrainingSet& train, const models::TrainingSet& test,
                    htk::Error* err) {
  if (test.parmKind != train.parmKind || test.vecSize != train.vecSize) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     test.dir + ": frames of kind " + htk::kind_name(test.parmKind) + ", " +
                         counted(test.vecSize, "value", "values") + " a frame, where those of " +
                         train.dir + " are " + htk::kind_name(train.parmKind) + ", " +
                         counted(train.vecSize, "value", "values") +
                         " a frame: a test set must be of the training set's kind and size");
  }
  const std::set<std::string> known(train.gestures.begin(), train.gestures.end());
  std::string unknown;
  std::size_t count = 0;
  for (const std::string& g : test.gestures) {
    if (known.count(g) != 0) continue;
    unknown += (unknown.empty() ? "" : ", ") + g;
    ++count;
  }
  if (count > 0) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     test.dir + ": " + (count == 1 ? "gesture " : "gestures ") + unknown +
                         (count == 1 ? " is" : " are") + " not among those of " + train.dir +
                         ", which its models cannot recognise");
  }
  return true;
}

// Per gesture of train, whether its models learnt from few examples.
std::vector<bool> few_training_examples(const models::TrainingSet& train) {
  models::Evaluation counts;
  counts.gestures = train.gestures;
  const std::map<std::string, std::size_t> index = models::gesture_index(train.gestures);
  for (const models::Example& x : train.examples) {
    models::ExampleResult r;
    r.truth = static_cast<int>(index.find(x.gesture)->second);
    counts.examples.push_back(r);
  }
  return models::few_example_gestures(counts);
}

// Grades the suspects of a held-out test as cross-validation does, with
// calibration folds: the test examples dealt into folds as stratified_folds
// deals a set, each graded by a calibration fitted on the others; then the
// examples are of the one fold again.
void grade_held_out(const models::TrainingSet& test, int folds,
                    const models::GradeOptions& grades, models::Evaluation* hmm) {
  const std::vector<int> foldOf = models::stratified_folds(test, folds);
  for (std::size_t i = 0; i < hmm->examples.size(); ++i) hmm->examples[i].fold = foldOf[i];
  hmm->folds = folds;
  models::grade_suspects(hmm, grades);
  hmm->folds = 1;
  for (models::ExampleResult& r : hmm->examples) r.fold = 0;
}

}  // namespace

bool evaluate_held_out(const std::string& trainDir, const std::string& testDir,
                       const EvaluateSetOptions& options, SetEvaluation* out,
                       EvaluationFault* fault, htk::Error* err) {
  *out = SetEvaluation();
  *fault = EvaluationFault::kSet;
  if (!options.sweep.empty()) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     "evaluate: --sweep cross-validates one set; it does not go with --test");
  }
  if (options.evaluate.folds < 2) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     "evaluate: the suspects' calibration needs at least 2 folds");
  }
  const models::TrainOptions& train = options.evaluate.train;
  if (!models::check_train_options(train, err)) {
    err->add_context("evaluate");
    return false;
  }
  models::TrainingSet trainSet, testSet;
  for (auto [dir, set] :
       {std::make_pair(&trainDir, &trainSet), std::make_pair(&testDir, &testSet)}) {
    if (!models::load_training_set(*dir, set, err, train.jobs)) return false;
    if (!models::derive_set_features(set, options.target, err, train.jobs)) {
      err->add_context(*dir);
      return false;
    }
  }
  if (!check_test_set(trainSet, testSet, err)) return false;
  out->dir = testDir;
  out->trainedOn = trainDir;
  out->trainingExamples = trainSet.examples.size();
  out->kind = htk::kind_name(testSet.parmKind);
  out->targeted = options.target.given;
  out->states = train.states;
  out->mixes = train.mixes;
  for (const models::Example& x : testSet.examples)
    out->examples.push_back({x.file, x.gesture, x.frames});
  models::TrainOptions t = train;
  if (options.progress) {
    t.progress = [&options](std::size_t done, std::size_t total) {
      options.progress("training", done, total);
    };
  }
  if (!models::test_held_out(trainSet, testSet, t, &out->hmm, err)) {
    err->add_context(trainDir);
    *fault = EvaluationFault::kFolds;
    return false;
  }
  out->grades = options.grades;
  out->hmm.fewExamples = few_training_examples(trainSet);
  grade_held_out(testSet, options.evaluate.folds, options.grades, &out->hmm);
  out->conflicts = find_conflicts(testSet, out->hmm);
  if (options.peer) {
    models::Progress told;
    if (options.progress) {
      told = [&options](std::size_t done, std::size_t total) {
        options.progress("DTW peer", done, total);
      };
    }
    if (!models::dtw_held_out(trainSet, testSet, train.jobs, &out->dtw, err, told)) return false;
    out->peer = true;
  }
  *fault = EvaluationFault::kNone;
  return true;
}

nlohmann::json evaluation_json(const SetEvaluation& e) {
  const models::Evaluation& h = e.hmm;
  const bool held = !e.trainedOn.empty();
  nlohmann::json confusion = nlohmann::json::object();
  for (std::size_t t = 0; t < h.gestures.size(); ++t) {
    nlohmann::json row = nlohmann::json::object();
    for (std::size_t r = 0; r < h.gestures.size(); ++r) row[h.gestures[r]] = h.confusion[t][r];
    confusion[h.gestures[t]] = row;
  }
  nlohmann::json examples = nlohmann::json::array();
  for (std::size_t i = 0; i < h.examples.size(); ++i) {
    const models::ExampleResult& r = h.examples[i];
    const bool scored = r.recognized >= 0;
    examples.push_back(
        nlohmann::json{{"file", e.examples[i].file},
                       {"gesture", e.examples[i].gesture},
                       {"recognized", gesture_or_null(e, r.recognized)},
                       {"fold", r.fold < 0 || held ? nlohmann::json(nullptr)
                                                   : nlohmann::json(r.fold + 1)},
                       {"margin", scored ? json_number(r.margin) : nlohmann::json(nullptr)},
                       {"probability", scored ? nlohmann::json(r.probability)
                                              : nlohmann::json(nullptr)}});
  }
  nlohmann::json suspects = nlohmann::json::array();
  for (std::size_t i : h.suspects) {
    const models::ExampleResult& r = h.examples[i];
    suspects.push_back(nlohmann::json{{"file", e.examples[i].file},
                                      {"gesture", e.examples[i].gesture},
                                      {"resembles", gesture_or_null(e, r.resembles)},
                                      {"margin", json_number(r.margin)},
                                      {"probability", r.probability},
                                      {"grade", models::grade_name(r.grade)}});
  }
  nlohmann::json conflicts = nlohmann::json::array();
  for (const LabelConflict& c : e.conflicts) {
    nlohmann::json files = nlohmann::json::array(), gestures = nlohmann::json::array();
    for (std::size_t i : c.examples) {
      files.push_back(e.examples[i].file);
      gestures.push_back(e.examples[i].gesture);
    }
    conflicts.push_back(nlohmann::json{{"files", files},
                                       {"gestures", gestures},
                                       {"recognized", gesture_or_null(e, c.recognized)},
                                       {"agrees", c.agrees ? gesture_or_null(e, c.recognized)
                                                           : nlohmann::json(nullptr)}});
  }
  nlohmann::json recall = nlohmann::json::object(), precision = nlohmann::json::object();
  for (std::size_t g = 0; g < h.gestures.size(); ++g) {
    recall[h.gestures[g]] = h.recall[g] < 0 ? nlohmann::json(nullptr) : nlohmann::json(h.recall[g]);
    precision[h.gestures[g]] =
        h.precision[g] < 0 ? nlohmann::json(nullptr) : nlohmann::json(h.precision[g]);
  }
  nlohmann::json dtw = nullptr;
  if (e.peer) {
    dtw = nlohmann::json{{"accuracy", e.dtw.accuracy}, {"interval", interval_json(e.dtw.interval)}};
  }
  nlohmann::json sweep = nullptr;
  if (!e.sweep.empty()) {
    sweep = nlohmann::json::array();
    for (const SweepRow& row : e.sweep) {
      nlohmann::json j = {{"states", row.states}, {"mixes", row.mixes}};
      j["accuracy"] = row.evaluated ? nlohmann::json(row.accuracy) : nlohmann::json(nullptr);
      j["interval"] = row.evaluated ? interval_json(row.interval) : nlohmann::json(nullptr);
      if (!row.evaluated) j["error"] = row.error.lines();
      sweep.push_back(std::move(j));
    }
  }
  return nlohmann::json{{"folds", held ? nlohmann::json(nullptr) : nlohmann::json(h.folds)},
                        {"trained_on", held ? nlohmann::json{{"set", e.trainedOn},
                                                             {"examples", e.trainingExamples}}
                                            : nlohmann::json(nullptr)},
                        {"kind", e.kind},
                        {"states", e.states},
                        {"mixes", e.mixes},
                        {"sweep", sweep},
                        {"accuracy", h.accuracy},
                        {"interval", interval_json(h.interval)},
                        {"gestures", h.gestures},
                        {"confusion", confusion},
                        {"recall", recall},
                        {"precision", precision},
                        {"examples", examples},
                        {"suspects", suspects},
                        {"grades", {{"likely", e.grades.likely}, {"possible", e.grades.possible}}},
                        {"conflicts", conflicts},
                        {"dtw", dtw}};
}

std::string sweep_text(const SetEvaluation& e) {
  if (e.sweep.empty()) return "";
  std::vector<std::vector<std::string>> rows = {
      {"states", "mixes", "accuracy", "95% interval", "recognized"}};
  for (const SweepRow& r : e.sweep) {
    if (!r.evaluated) {
      rows.push_back({std::to_string(r.states), std::to_string(r.mixes), "-", "-",
                      "cannot be trained"});
      continue;
    }
    rows.push_back({std::to_string(r.states), std::to_string(r.mixes),
                    fixed_number(r.accuracy, kRatioDecimals),
                    fixed_number(r.interval.low, kRatioDecimals) + " to " +
                        fixed_number(r.interval.high, kRatioDecimals),
                    std::to_string(r.correct) + " of " + std::to_string(r.scored)});
  }
  return "sweep: " + counted(e.sweep.size(), "topology", "topologies") + " on the same " +
         std::to_string(e.hmm.folds) +
         " folds, the most accurate first (the report below is of the first)\n" +
         aligned_table(rows, {true, true, true, false, false});
}

std::string evaluation_text(const SetEvaluation& e, std::size_t maxSuspects) {
  const std::string how =
      e.trainedOn.empty()
          ? std::to_string(e.hmm.folds) + " folds"
          : "recognized once by models trained on " + htk::printable(e.trainedOn) + " (" +
                counted(e.trainingExamples, "example", "examples") + ")";
  std::string text =
      htk::printable(e.dir) + ": " + counted(e.examples.size(), "example", "examples") + " of " +
      counted(e.hmm.gestures.size(), "gesture", "gestures") + ", " + how + "; models of " +
      counted(e.states, "state", "states") + ", " +
      counted(e.mixes, "component", "components") + " a state" +
      (e.targeted ? ", features " + e.kind : std::string()) + "\n\n";
  if (!e.sweep.empty()) text += sweep_text(e) + "\n";
  text += accuracy_text(e) + "\n" + gestures_text(e) + "\n" + confusion_text(e) + "\n" +
          suspects_text(e, maxSuspects) + conflicts_text(e);
  if (!e.hmm.unscored.empty()) {
    text += "\nnot scored: " + counted(e.hmm.unscored.size(), "example", "examples") + "\n";
  }
  return text;
}

}  // namespace gestkit
