#include "gestkit/models/recognize_verb.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "corpus/text_files.h"
#include "gestkit/common/exit_status.h"
#include "gestkit/common/json_text.h"
#include "gestkit/common/ordered_work.h"
#include "gestkit/common/strings.h"
#include "gestkit/models/verb_support.h"
#include "htk/file_id.h"
#include "htk/file_names.h"
#include "htk/label_file.h"
#include "htk/mlf.h"
#include "htk/text.h"
#include "htk/whole_file.h"
#include "models/evaluate.h"
#include "models/features.h"
#include "models/hmm_reader.h"
#include "models/models_folder.h"
#include "models/parallel.h"
#include "models/scoring.h"
#include "models/training_set.h"

namespace gestkit {
namespace {

// Examples scored ahead of the one being written, a thread: enough to keep
// every thread busy while the output waits for a slow one.
constexpr std::size_t kAheadPerThread = 4;
constexpr std::size_t kMlfFlushBytes = 1 << 16;

// One example to recognise: the path to open and the name shown for it.
struct Input {
  std::string path;
  std::string shown;
};

// What became of one example.
struct Outcome {
  htk::Error error;  // why it could not be read; no failure when it was
  std::size_t frames = 0;
  int32_t sampPeriod = 0;
  std::vector<models::ModelScore> scores;
  int best = -1;
};

// The files of SET/train.scp, each taken from the folder SET.
bool set_inputs(const std::string& dir, std::vector<Input>* inputs, htk::Error* err) {
  const std::string scp = join_path(dir, "train.scp");
  corpus::LineReader reader;
  std::string line;
  if (reader.open(scp, err)) {
    while (reader.next(&line, err)) {
      if (!line.empty()) inputs->push_back({join_path(dir, line), line});
    }
  }
  if (!err->failed()) return true;
  err->add_context(scp);
  return false;
}

// The models of the folder dir and the features they take (dir/config).
bool read_models(const std::string& dir, models::ModelSet* set, models::FeatureTarget* target,
                 htk::Error* err) {
  return models::read_models_folder(dir, set, err) &&
         models::read_models_target(dir, *set, target, err);
}

// Reads and scores one input, on a worker thread with its own scratch.
Outcome score_input(const Input& input, const models::ModelSet& set,
                    const models::FeatureTarget& target, const models::Scorer& scorer,
                    models::Scorer::Work* work) {
  Outcome o;
  models::Example example;
  if (!models::read_model_features(input.path, target, set, &example, &o.error)) return o;
  o.frames = example.frames;
  o.sampPeriod = example.sampPeriod;
  o.scores.resize(scorer.models());
  scorer.score(example.values.data(), example.frames, work, o.scores.data());
  o.best = models::best_viterbi(o.scores);
  return o;
}

// Where the results go: the table or the JSON document on out, and REC.mlf.
class Output {
 public:
  Output(const RecognizeOptions& options, const models::ModelSet& set,
         const std::vector<Input>& inputs, std::FILE* out)
      : options_(options), set_(set), out_(out) {
    fileWidth_ = std::string("file").size();
    for (const Input& in : inputs)
      fileWidth_ = std::max(fileWidth_, htk::printable(in.shown).size());
    gestureWidth_ = std::string("recognized").size();
    for (const models::Hmm& h : set.hmms) {
      gestureWidth_ = std::max(gestureWidth_, htk::printable(h.name).size());
    }
  }

  bool open_mlf(htk::Error* err) {
    if (options_.output.empty()) return true;
    if (!mlf_.create(options_.output, err)) return in_output(err);
    mlfText_ = htk::kMlfHeader;
    return true;
  }

  void begin() {
    if (options_.json) {
      std::fputs("{\"examples\":[", out_);
    } else {
      row("file", "frames", "recognized", "viterbi", "forward");
    }
  }

  // Adds the example; false with the reason when REC.mlf cannot be written.
  bool add(const Input& input, const Outcome& o, htk::Error* err) {
    const std::string best = o.best >= 0 ? set_.hmms[static_cast<std::size_t>(o.best)].name : "";
    if (options_.json) {
      if (!first_) std::fputc(',', out_);
      first_ = false;
      std::fputs(json_text(json_of(input, o, best)).c_str(), out_);
    } else {
      const models::ModelScore s =
          o.best >= 0 ? o.scores[static_cast<std::size_t>(o.best)] : models::ModelScore();
      row(htk::printable(input.shown), std::to_string(o.frames),
          o.best >= 0 ? htk::printable(best) : "-",
          fixed_number(s.viterbi, 4), fixed_number(s.forward, 4));
    }
    if (options_.output.empty() || o.best < 0) return true;
    mlfText_ += rec_mlf_entry(rec_entry_name(input.shown), o.frames, o.sampPeriod, best,
                              o.scores[static_cast<std::size_t>(o.best)].viterbi);
    return mlfText_.size() < kMlfFlushBytes || flush_mlf(err);
  }

  void end() {
    if (options_.json) std::fputs("]}\n", out_);
  }

  bool commit_mlf(htk::Error* err) {
    if (options_.output.empty()) return true;
    if (!flush_mlf(err)) return false;
    return mlf_.commit(err) || in_output(err);
  }

 private:
  nlohmann::json json_of(const Input& input, const Outcome& o, const std::string& best) {
    nlohmann::json scores = nlohmann::json::object();
    for (std::size_t h = 0; h < o.scores.size(); ++h) {
      scores[set_.hmms[h].name] = {{"viterbi", json_number(o.scores[h].viterbi)},
                                   {"forward", json_number(o.scores[h].forward)}};
    }
    nlohmann::json j = {{"file", input.shown}, {"frames", o.frames}, {"scores", scores}};
    j["label"] = o.best >= 0 ? nlohmann::json(best) : nlohmann::json(nullptr);
    return j;
  }

  void row(const std::string& file, const std::string& frames, const std::string& gesture,
           const std::string& viterbi, const std::string& forward) {
    std::fprintf(out_, "%-*s  %6s  %-*s  %14s  %14s\n", static_cast<int>(fileWidth_), file.c_str(),
                 frames.c_str(), static_cast<int>(gestureWidth_), gesture.c_str(), viterbi.c_str(),
                 forward.c_str());
  }

  bool flush_mlf(htk::Error* err) {
    if (!htk::write_all(mlf_.fd(), mlfText_.data(), mlfText_.size(), err)) return in_output(err);
    mlfText_.clear();
    return true;
  }

  // Names REC.mlf before the reason of a TempOutput call that failed.
  bool in_output(htk::Error* err) const {
    err->add_context(options_.output);
    return false;
  }

  const RecognizeOptions& options_;
  const models::ModelSet& set_;
  std::FILE* out_;
  std::size_t fileWidth_ = 0, gestureWidth_ = 0;
  bool first_ = true;
  htk::TempOutput mlf_;
  std::string mlfText_;
};

bool gather_inputs(const RecognizeOptions& options, std::vector<Input>* inputs,
                   htk::Error* err) {
  if (!options.set.empty()) return set_inputs(options.set, inputs, err);
  for (const std::string& f : options.files) inputs->push_back({f, f});
  return true;
}

}  // namespace

std::string rec_mlf_entry(const std::string& name, std::size_t frames, int32_t sampPeriod,
                          const std::string& gesture, double score) {
  const int64_t end = static_cast<int64_t>(frames) * static_cast<int64_t>(sampPeriod);
  return htk::mlf_pattern_line(name + ".rec") + "0 " + std::to_string(end) + " " + gesture + " " +
         fixed_number(score, 6) + "\n" + htk::kMlfTerminator;
}

int run_recognize(const RecognizeOptions& options, std::FILE* out, std::FILE* err) {
  htk::Error why;
  if (options.set.empty() == options.files.empty()) {
    std::fputs("gestkit: recognize: give either --set SET or parameter files\n", err);
    return kExitTrouble;
  }
  models::ModelSet set;
  models::FeatureTarget target;
  std::vector<Input> inputs;
  if (!read_models(options.models, &set, &target, &why) ||
      !gather_inputs(options, &inputs, &why)) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
    return kExitTrouble;
  }
  if (!options.output.empty()) {
    // REC.mlf never replaces a file the run reads.
    std::vector<std::string> read = {join_path(options.models, "hmmdefs"),
                                     join_path(options.models, "macros"),
                                     join_path(options.models, "config")};
    if (!options.set.empty()) read.push_back(join_path(options.set, htk::kScriptName));
    for (const Input& in : inputs) read.push_back(in.path);
    std::vector<std::string> shown;
    for (const Input& in : inputs) shown.push_back(in.shown);
    if (!check_rec_output("recognize", options.output, options.models, set, read, shown, err)) {
      return kExitTrouble;
    }
  }
  Output output(options, set, inputs, out);
  if (!output.open_mlf(&why)) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
    return kExitTrouble;
  }
  ProgressLine progress(err, shows_progress(err, options.quiet));
  std::size_t skipped = 0, pathless = 0;
  bool mlfFailed = false;
  output.begin();
  // The examples are read and scored a few a thread ahead of the output,
  // in the order of the inputs.
  const models::Scorer scorer(set);
  run_in_order_with<Outcome, models::Scorer::Work>(
      inputs.size(), models::thread_count(options.jobs), kAheadPerThread,
      [&](std::size_t i, models::Scorer::Work* work) {
        return score_input(inputs[i], set, target, scorer, work);
      },
      [&](std::size_t i, const Outcome& o) {
        if (o.error.failed()) {
          progress.clear();
          std::fprintf(err, "gestkit: %s: skipped\n", htk::printable(o.error.message).c_str());
          ++skipped;
        } else {
          if (o.best < 0) {
            progress.clear();
            std::fprintf(err, "gestkit: %s: no model has a path for its %s\n",
                         htk::printable(inputs[i].path).c_str(),
                         counted(o.frames, "frame", "frames").c_str());
            ++pathless;
          }
          if (!mlfFailed && !output.add(inputs[i], o, &why)) mlfFailed = true;
        }
        progress.update("recognizing", "examples", i + 1, inputs.size());
      });
  progress.clear();
  output.end();
  if (!options.json) {
    std::fprintf(out, "recognized %s against %s",
                 counted(inputs.size() - skipped - pathless, "example", "examples").c_str(),
                 counted(set.hmms.size(), "model", "models").c_str());
    if (skipped > 0) std::fprintf(out, ", %zu skipped", skipped);
    if (pathless > 0) std::fprintf(out, ", %zu with no path", pathless);
    if (!options.output.empty()) {
      std::fprintf(out, "; results in %s", htk::printable(options.output).c_str());
    }
    std::fputc('\n', out);
  }
  const bool committed = !mlfFailed && output.commit_mlf(&why);
  return status_after_outputs(committed, why, skipped + pathless > 0 ? kExitFound : kExitOk, out,
                              err);
}

}  // namespace gestkit
