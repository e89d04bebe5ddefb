#include "gestkit/training/training.h"

#include <nlohmann/json.hpp>

#include "gestkit/common/json_text.h"
#include "gestkit/common/strings.h"
#include "models/training_set.h"

namespace gestkit {
namespace {

// Every gesture name HTK cannot take as a model and a word, a reason each
// in *err.
bool check_gesture_names(const models::TrainingSet& set, htk::Error* err) {
  htk::Error refused;
  for (const std::string& g : set.gestures) {
    htk::Error why;
    if (models::is_htk_word(g, &why)) continue;
    refused.add({htk::ErrorCode::kInvalid, 0,
                 join_path(set.dir, "gestures") + ": gesture \"" + g + "\" " + why.message +
                     ": HTK cannot take it as a model name",
                 {}});
  }
  if (!refused.failed()) return true;
  *err = std::move(refused);
  return false;
}

// The examples that training leaves out, too short for a model of `states`
// states with no skips, a warning each.
void note_left_out(const models::TrainingSet& set, std::size_t states,
                   std::vector<std::string>* warnings) {
  for (const models::Example& e : set.examples) {
    if (e.frames >= states) continue;
    warnings->push_back(join_path(set.dir, e.file) + ": warning: " +
                        counted(e.frames, "frame", "frames") + ", fewer than the " +
                        counted(states, "state", "states") + " of a model: left out");
  }
}

// The mixture components that re-estimation dropped, a warning each.
void note_dropped(const models::TrainingSet& set, const models::TrainResult& result,
                  std::vector<std::string>* warnings) {
  for (const models::ModelTrace& t : result.traces) {
    for (const models::DroppedComponent& d : t.dropped) {
      warnings->push_back(join_path(set.dir, "gestures") + ": warning: gesture " + t.gesture +
                          ": " + models::dropped_text(d));
    }
  }
}

// Per emitting state (HTK's numbers from 2), the components kept and
// those that re-estimation dropped, with why.
nlohmann::json states_json(const models::ModelTrace& t) {
  nlohmann::json states = nlohmann::json::array();
  for (std::size_t s = 0; s < t.components.size(); ++s) {
    nlohmann::json dropped = nlohmann::json::array();
    for (const models::DroppedComponent& d : t.dropped) {
      if (d.state != s + 2) continue;
      dropped.push_back({{"step", d.step},
                         {"iteration", d.iteration},
                         {"weight", json_number(d.weight)},
                         {"occupation", json_number(d.occupation)},
                         {"reason", d.lowWeight ? "weight" : "occupation"}});
    }
    states.push_back({{"state", s + 2}, {"components", t.components[s]}, {"dropped", dropped}});
  }
  return states;
}

}  // namespace

nlohmann::json train_document(const models::TrainResult& result) {
  nlohmann::json models = nlohmann::json::object();
  for (const models::ModelTrace& t : result.traces) {
    nlohmann::json iterations = nlohmann::json::array();
    for (double v : t.iterations) iterations.push_back(json_number(v));
    models[t.gesture] = {{"iterations", iterations},
                         {"splits", t.splits},
                         {"states", states_json(t)},
                         {"examples", t.examples},
                         {"left_out", t.leftOut}};
  }
  return nlohmann::json{{"models", models}};
}

std::string train_json(const models::TrainResult& result) {
  return json_text(train_document(result)) + "\n";
}

bool train_set(const std::string& dir, const TrainSetOptions& options, SetTraining* out,
               TrainingFault* fault, htk::Error* err) {
  *out = SetTraining();
  out->dir = dir;
  *fault = TrainingFault::kOptions;
  if (!models::check_train_options(options.train, err)) {
    err->add_context("train");
    return false;
  }
  *fault = TrainingFault::kSet;
  models::TrainingSet set;
  if (!models::load_training_set(dir, &set, err, options.train.jobs)) return false;
  if (!models::derive_set_features(&set, options.target, err, options.train.jobs)) {
    err->add_context(set.dir);
    return false;
  }
  *fault = TrainingFault::kNames;
  if (!check_gesture_names(set, err)) return false;
  note_left_out(set, options.train.states, &out->warnings);
  *fault = TrainingFault::kTraining;
  const bool trained =
      models::train_models(set, models::all_examples(set), options.train, &out->result, err);
  note_dropped(set, out->result, &out->warnings);
  if (!trained) {
    err->add_context(join_path(set.dir, "gestures"));
    return false;
  }
  *fault = TrainingFault::kFiles;
  if (!models::models_folder_files(out->result.models, options.train.states, &out->files, err,
                                   options.target.windows)) {
    err->add_context(set.dir);
    return false;
  }
  out->files.push_back({"train.json", train_json(out->result)});
  *fault = TrainingFault::kNone;
  return true;
}

}  // namespace gestkit
