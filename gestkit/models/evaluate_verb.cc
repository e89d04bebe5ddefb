#include "gestkit/models/evaluate_verb.h"

#include <nlohmann/json.hpp>
#include <set>

#include "gestkit/common/exit_status.h"
#include "gestkit/common/json_text.h"
#include "gestkit/common/strings.h"
#include "gestkit/evaluation/evaluation.h"
#include "gestkit/models/verb_support.h"
#include "htk/text.h"

namespace gestkit {
namespace {

// One line for each example that was not scored, saying why.
void print_unscored(const SetEvaluation& e, std::FILE* err) {
  for (std::size_t i : e.hmm.unscored) {
    const EvaluatedExample& x = e.examples[i];
    const std::string file = htk::printable(join_path(e.dir, x.file));
    const std::string frames = counted(x.frames, "frame", "frames");
    if (!e.trainedOn.empty()) {
      std::fprintf(err, "gestkit: %s: the models have no path for its %s%s: not scored\n",
                   file.c_str(), frames.c_str(),
                   x.frames < e.states
                       ? (", fewer than the " + counted(e.states, "state", "states") +
                          " of a model").c_str()
                       : "");
    } else if (x.frames < e.states) {
      std::fprintf(err,
                   "gestkit: %s: %s, fewer than the %s of a model: left out of training and "
                   "not scored\n",
                   file.c_str(), frames.c_str(), counted(e.states, "state", "states").c_str());
    } else {
      std::fprintf(err, "gestkit: %s: no model of fold %d has a path for its %s: not scored\n",
                   file.c_str(), e.hmm.examples[i].fold + 1, frames.c_str());
    }
  }
}

// The warnings of training; those of examples left out are not among them,
// as print_unscored() gives them once each instead of once a fold.
void print_training_warnings(const SetEvaluation& e, std::FILE* err) {
  for (const std::string& w : e.hmm.warnings) {
    std::fprintf(err, "gestkit: %s: warning: %s\n", htk::printable(e.dir).c_str(),
                 htk::printable(w).c_str());
  }
}

}  // namespace

int run_evaluate(const EvaluateVerbOptions& options, std::FILE* out, std::FILE* err) {
  ProgressLine progress(err, shows_progress(err, options.quiet));
  EvaluateSetOptions o;
  o.evaluate = options.evaluate;
  o.target = options.target;
  o.sweep = options.sweep;
  o.peer = options.peer;
  o.grades = options.grades;
  if (shows_progress(err, options.quiet)) {
    o.progress = [&](const std::string& phase, std::size_t done, std::size_t total) {
      const bool training = phase.compare(0, 8, "training") == 0;
      progress.update(phase, training ? "models" : "examples", done, total);
    };
  }
  SetEvaluation e;
  EvaluationFault fault;
  htk::Error why;
  const bool evaluated = options.test.empty()
                             ? evaluate_set(options.set, o, &e, &fault, &why)
                             : evaluate_held_out(options.set, options.test, o, &e, &fault, &why);
  progress.clear();
  if (!evaluated) {
    print_reasons(err, "", why);
    return fault == EvaluationFault::kFolds ? kExitFound : kExitTrouble;
  }
  print_training_warnings(e, err);
  print_unscored(e, err);
  std::size_t untrained = 0;
  for (const SweepRow& row : e.sweep) {
    if (row.evaluated) continue;
    print_reasons(err, "", row.error);
    ++untrained;
  }
  if (options.json) {
    std::fprintf(out, "%s\n", json_text(evaluation_json(e)).c_str());
  } else {
    std::fputs(evaluation_text(e, kSuspectsShown).c_str(), out);
  }
  std::fflush(out);
  if (std::ferror(out)) {
    std::fputs("gestkit: cannot write to standard output\n", err);
    return kExitTrouble;
  }
  return e.hmm.unscored.empty() && untrained == 0 ? kExitOk : kExitFound;
}

}  // namespace gestkit
