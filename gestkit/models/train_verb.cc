#include "gestkit/models/train_verb.h"

#include <string>
#include <vector>

#include "gestkit/common/exit_status.h"
#include "gestkit/common/markup.h"
#include "gestkit/common/strings.h"
#include "gestkit/models/verb_support.h"
#include "gestkit/training/training.h"
#include "htk/text.h"

namespace gestkit {
namespace {

std::string summary_table(const models::TrainResult& result) {
  std::vector<std::vector<std::string>> rows = {
      {"gesture", "examples", "left out", "iterations", "log-likelihood a frame"}};
  for (const models::ModelTrace& t : result.traces) {
    // The entries of the split models are no iterations.
    const std::size_t iterations =
        t.iterations.empty() ? 0 : t.iterations.size() - 1 - t.splits.size();
    rows.push_back({t.gesture, std::to_string(t.examples), std::to_string(t.leftOut.size()),
                    std::to_string(iterations),
                    t.iterations.empty() ? "-" : fixed_number(t.iterations.back(), 4)});
  }
  return aligned_table(rows, {false, true, true, true, true});
}

}  // namespace

int run_train(const TrainVerbOptions& options, std::FILE* out, std::FILE* err) {
  ProgressLine progress(err, shows_progress(err, options.quiet));
  TrainSetOptions o;
  o.train = options.train;
  o.target = options.target;
  o.train.progress = progress.reporter("training", "models");
  SetTraining training;
  TrainingFault fault;
  htk::Error why;
  const bool trained = train_set(options.set, o, &training, &fault, &why);
  progress.clear();
  for (const std::string& w : training.warnings) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(w).c_str());
  }
  const std::string nothing = "gestkit: nothing written to " + htk::printable(options.models);
  if (!trained) {
    switch (fault) {
      case TrainingFault::kSet:
        std::fprintf(err, "gestkit: %s\n%s\n", htk::printable(why.message).c_str(),
                     nothing.c_str());
        return kExitTrouble;
      case TrainingFault::kTraining:
        print_reasons(err, "", why);
        std::fprintf(err, "%s\n", nothing.c_str());
        return kExitFound;
      case TrainingFault::kFiles:
        std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
        return kExitFound;
      case TrainingFault::kNames:
        print_reasons(err, "", why);
        return kExitFound;
      default:
        print_reasons(err, "", why);
        return kExitTrouble;
    }
  }
  if (!write_models_folder(options.models, training.files, &why)) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
    return kExitTrouble;
  }
  const models::TrainResult& result = training.result;
  std::size_t examples = 0, leftOut = 0;
  for (const models::ModelTrace& t : result.traces) {
    examples += t.examples;
    leftOut += t.leftOut.size();
  }
  std::fprintf(out, "%strained %s of %s, %s a state, on %s", summary_table(result).c_str(),
               counted(result.traces.size(), "model", "models").c_str(),
               counted(options.train.states, "state", "states").c_str(),
               counted(options.train.mixes, "component", "components").c_str(),
               counted(examples, "example", "examples").c_str());
  if (leftOut > 0) std::fprintf(out, " (%zu left out)", leftOut);
  if (options.target.given) std::fprintf(out, " of %s", result.models.parmKind.c_str());
  std::fprintf(out, ": %s\n", htk::printable(options.models).c_str());
  std::fflush(out);
  if (std::ferror(out)) {
    std::fputs("gestkit: cannot write to standard output\n", err);
    return kExitTrouble;
  }
  return kExitOk;
}

}  // namespace gestkit
