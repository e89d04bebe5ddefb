// train and evaluate: a training set trained into a MODELS folder, and
// cross-validated, by the code gestkit train and gestkit evaluate run
// (gestkit/training, gestkit/evaluation), in this process. What the
// programs print as JSON comes back as Python objects.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "gestkit/evaluation/evaluation.h"
#include "gestkit/training/training.h"
#include "models/features.h"
#include "models/models_folder.h"
#include "python/binding.h"

namespace pyhtk {
namespace {

// A JSON document as Python objects: objects as dicts (in the document's
// order), arrays as lists, numbers as int or float, null as None.
py::object python_object(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return py::none();
    case nlohmann::json::value_t::boolean:
      return py::bool_(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return py::int_(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return py::int_(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return py::float_(j.get<double>());
    case nlohmann::json::value_t::string:
      return text(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      py::list list;
      for (const nlohmann::json& item : j) list.append(python_object(item));
      return std::move(list);
    }
    case nlohmann::json::value_t::object: {
      py::dict dict;
      for (const auto& [key, value] : j.items()) dict[text(key)] = python_object(value);
      return std::move(dict);
    }
    default:
      return py::none();
  }
}

// A count given in Python (states, mixes, jobs): refused when negative,
// as no count of the suite is, before it becomes unsigned.
std::size_t count_of(const char* name, long long value) {
  if (value < 0) raise_value_error(std::string(name) + " cannot be negative");
  return static_cast<std::size_t>(value);
}

int int_of(const char* name, long long value) {
  if (value < INT_MIN || value > INT_MAX) {
    raise_value_error(std::string(name) + " " + std::to_string(value) + " is out of range");
  }
  return static_cast<int>(value);
}

// The options of training as gestkit train takes them; jobs None: a thread
// a CPU. The suite's code checks them (models::check_train_options).
models::TrainOptions train_options(long long states, long long mixes, long long iterations,
                                   double minVar, const py::object& jobs) {
  models::TrainOptions o;
  o.states = count_of("states", states);
  o.mixes = count_of("mixes", mixes);
  o.iterations = int_of("iterations", iterations);
  o.minVar = minVar;
  if (!jobs.is_none()) {
    const long long j = jobs.cast<long long>();
    if (j < 1) raise_value_error("jobs must be at least 1");
    o.jobs = static_cast<unsigned>(std::min<long long>(j, models::kMaxJobs + 1LL));
  }
  return o;
}

// The features of --target and its windows; target None: the files' own.
models::FeatureTarget feature_target(const py::object& target, long long delta, long long accel,
                                     long long third) {
  models::FeatureTarget t;
  const struct {
    const char* name;
    long long value;
    int* into;
  } windows[] = {{"delta_window", delta, &t.windows.delta},
                 {"acc_window", accel, &t.windows.accel},
                 {"third_window", third, &t.windows.third}};
  for (const auto& w : windows) {
    if (w.value < 1 || w.value > models::kMaxFeatureWindow) {
      raise_value_error(std::string(w.name) + " " + std::to_string(w.value) +
                        " is not from 1 to " + std::to_string(models::kMaxFeatureWindow));
    }
    *w.into = static_cast<int>(w.value);
  }
  if (target.is_none()) return t;
  htk::Error err;
  if (!models::parse_target(target.cast<std::string>(), &t, &err)) raise_failure(err);
  return t;
}

// Each warning as a Python warning (UserWarning), its text the program's
// line without "gestkit: ".
void warn_all(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  const py::object warn = py::module_::import("warnings").attr("warn");
  for (const std::string& w : warnings) {
    warn(text(w), py::handle(PyExc_UserWarning));
  }
}

py::object train(const std::filesystem::path& set, const std::filesystem::path& modelsDir,
                 long long states, long long mixes, long long iterations, double minVar,
                 const py::object& target, long long delta, long long accel, long long third,
                 const py::object& jobs) {
  gestkit::TrainSetOptions o;
  o.train = train_options(states, mixes, iterations, minVar, jobs);
  o.target = feature_target(target, delta, accel, third);
  const std::string dir = native(set), out = native(modelsDir);
  gestkit::SetTraining training;
  gestkit::TrainingFault fault;
  htk::Error err;
  const bool written = without_gil([&] {
    return gestkit::train_set(dir, o, &training, &fault, &err) &&
           models::write_folder(out, training.files, &err);
  });
  warn_all(training.warnings);
  if (!written) raise_failure(err);
  return python_object(gestkit::train_document(training.result));
}

// The topologies of sweep: {"states": [N, ...], "mixes": [M, ...]}, either
// list left out for the training options' one.
gestkit::Sweep sweep_of(const py::object& sweep) {
  gestkit::Sweep s;
  if (sweep.is_none()) return s;
  if (!py::isinstance<py::dict>(sweep)) {
    PyErr_SetString(PyExc_TypeError, "sweep is a dict {\"states\": [N, ...], \"mixes\": [M, ...]}");
    throw py::error_already_set();
  }
  for (const auto& [key, values] : sweep.cast<py::dict>()) {
    const std::string name = py::str(key);
    std::vector<std::size_t>* into = name == "states" ? &s.states
                                     : name == "mixes" ? &s.mixes
                                                       : nullptr;
    if (into == nullptr) {
      raise_value_error("sweep takes \"states\" and \"mixes\", not \"" + name + "\"");
    }
    for (const py::handle v : values) into->push_back(count_of(name.c_str(), v.cast<long long>()));
    if (into->empty()) raise_value_error("sweep: the list of " + name + " is empty");
  }
  return s;
}

py::object evaluate(const std::filesystem::path& set, long long folds, bool peer, double likely,
                    double possible, long long states, long long mixes, long long iterations,
                    double minVar, const py::object& target, long long delta, long long accel,
                    long long third, const py::object& sweep, const py::object& jobs) {
  gestkit::EvaluateSetOptions o;
  o.evaluate.folds = int_of("folds", folds);
  o.evaluate.train = train_options(states, mixes, iterations, minVar, jobs);
  o.target = feature_target(target, delta, accel, third);
  o.sweep = sweep_of(sweep);
  o.peer = peer;
  o.grades.likely = likely;
  o.grades.possible = possible;
  const std::string dir = native(set);
  gestkit::SetEvaluation e;
  gestkit::EvaluationFault fault;
  htk::Error err;
  if (!without_gil([&] { return gestkit::evaluate_set(dir, o, &e, &fault, &err); })) {
    raise_failure(err);
  }
  return python_object(gestkit::evaluation_json(e));
}

const char kTrainDoc[] = R"(train(set, models, states=6, mixes=1, iterations=20, min_var=0.01,
      target=None, delta_window=2, acc_window=2, third_window=2,
      jobs=None) -> dict

Trains one HMM per gesture of the training set in the folder set and
writes the folder models, as gestkit train does, with the same code:
hmmdefs, macros, proto, dict, grammar, wdnet, gestures, config and
train.json, byte for byte what gestkit train SET MODELS writes with the
same options, whole or not at all (an earlier models folder stays as it
was when training fails). The options are gestkit train's: states
emitting states a model (1 to 1000), mixes Gaussian components a state (1
to 256), iterations Baum-Welch iterations at most, min_var the variance
floor as a fraction of each feature's variance over the set, target the
features as HTK's TARGETKIND derives them from the files ("USER_D_A_Z"),
with its windows (1 to 100 frames either side), jobs the threads (None:
one a CPU; the models are the same whatever the number).

Returns what train.json holds: {"models": {GESTURE: {"iterations": [average
log-likelihood per frame, ...], "splits": [...], "states": [{"state",
"components", "dropped": [...]}, ...], "examples": N, "left_out": [FILE,
...]}}}. Each warning of gestkit train (an example too short for the
models, left out; a mixture component dropped) is issued as a UserWarning
of the program's text, such as "SET/wave01.ext: warning: 3 frames, fewer
than the 6 states of a model: left out".

Raises ValueError for options refused (the text says which), a set that
load_set refuses, a target its files cannot give, a gesture name HTK
cannot take, a gesture with no example long enough, a models folder that
holds other files; OSError with its errno for a file of the set that cannot
be read, or a models folder that cannot be written.)";

const char kEvaluateDoc[] = R"(evaluate(set, folds=5, peer=True, likely=0.9, possible=0.2,
         states=6, mixes=1, iterations=20, min_var=0.01, target=None,
         delta_window=2, acc_window=2, third_window=2, sweep=None,
         jobs=None) -> dict

Cross-validates the training set in the folder set in folds folds (2 to
1000), as gestkit evaluate does, with the same code, and returns what
gestkit evaluate --json prints, as Python objects: {"folds", "kind",
"states", "mixes", "accuracy", "interval": [lo, hi], "gestures",
"confusion": {TRUE: {RECOGNIZED: count}}, "recall": {G: r}, "precision":
{G: p}, "examples": [{"file", "gesture", "recognized", "fold", "margin",
"probability"}, ...], "suspects": [{"file", "gesture", "resembles",
"margin", "probability", "grade"}, ...], "grades": {"likely", "possible"},
"conflicts": [{"files", "gestures", "recognized", "agrees"}, ...], "dtw":
{"accuracy", "interval"} or None, "sweep": [...] or None}. A suspect's
probability is that of being filed under the wrong gesture, its grade
"likely" (likely or more), "possible" (possible or more) or "ordinary"
(the models' ordinary error, no reason to look at the recording); folds count from 1; an example not scored has
None for recognized, margin and probability; an infinite margin is the
string "inf" or "-inf", as in the JSON.

peer=False leaves out the DTW nearest-neighbour peer ("dtw" None). The
training options are train's. sweep, a dict {"states": [N, ...], "mixes":
[M, ...]} (either list may be left out), cross-validates every topology
on the same folds and keeps the most accurate, as --sweep does; "sweep"
then lists each with its accuracy, or its "error" when its folds could
not be trained.

Raises ValueError for options refused, a set that load_set refuses, a
fold that leaves a gesture with no example to train on (a line each);
OSError with its errno for a file of the set that cannot be read.)";

}  // namespace

void add_set_model_functions(py::module_& m) {
  m.def("train", &train, py::arg("set"), py::arg("models"), py::kw_only(),
        py::arg("states") = 6, py::arg("mixes") = 1, py::arg("iterations") = 20,
        py::arg("min_var") = 0.01, py::arg("target") = py::none(), py::arg("delta_window") = 2,
        py::arg("acc_window") = 2, py::arg("third_window") = 2, py::arg("jobs") = py::none(),
        kTrainDoc);
  m.def("evaluate", &evaluate, py::arg("set"), py::arg("folds") = 5, py::kw_only(),
        py::arg("peer") = true, py::arg("likely") = 0.9, py::arg("possible") = 0.2,
        py::arg("states") = 6, py::arg("mixes") = 1, py::arg("iterations") = 20,
        py::arg("min_var") = 0.01, py::arg("target") = py::none(), py::arg("delta_window") = 2,
        py::arg("acc_window") = 2, py::arg("third_window") = 2, py::arg("sweep") = py::none(),
        py::arg("jobs") = py::none(), kEvaluateDoc);
}

}  // namespace pyhtk
