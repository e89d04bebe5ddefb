// gestkit: one program for a whole corpus of recorded gestures, with a verb
// per job. This file reads the command line (CLI11) and calls the verb.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include "gestkit/build/build.h"
#include "gestkit/check/check.h"
#include "gestkit/models/evaluate_verb.h"
#include "gestkit/models/recognize_verb.h"
#include "gestkit/models/train_verb.h"
#include "gestkit/report/report.h"
#include "gestkit/spot/results_verb.h"
#include "gestkit/spot/spot_verb.h"
#include "gestkit/view/plot.h"
#include "gestkit/view/show.h"
#include "htk/signals.h"
#include "htk/whole_file.h"
#include "models/features.h"

namespace {

using gestkit::BuildOptions;

// "WxH" with both sides whole numbers of pixels in the range a plot takes.
bool parse_size(const std::string& text, int* width, int* height) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return false;
  try {
    std::size_t used = 0;
    const int w = std::stoi(text.substr(0, x), &used);
    if (used != x) return false;
    const int h = std::stoi(text.substr(x + 1), &used);
    if (used != text.size() - x - 1) return false;
    if (w < gestkit::kMinPlotWidth || h < gestkit::kMinPlotHeight || w > gestkit::kMaxPlotSide ||
        h > gestkit::kMaxPlotSide) {
      return false;
    }
    *width = w;
    *height = h;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A whole number from 0 to most, written in plain decimal digits.
bool parse_count(const std::string& text, int64_t most, int64_t* value) {
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || v > (most - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// An option that takes a whole number from 0 to most, refused otherwise
// with a message that gives the range in plain digits.
CLI::Option* add_count(CLI::App* app, const std::string& name, int64_t* value, int64_t most,
                       const std::string& what, const std::string& help) {
  const std::string flag = name.substr(0, name.find(','));
  return app
      ->add_option_function<std::string>(
          name,
          [value, most, what, flag](const std::string& text) {
            if (!parse_count(text, most, value)) {
              throw CLI::ValidationError(flag, "\"" + text + "\" is not " + what +
                                                   ": a whole number from 0 to " +
                                                   std::to_string(most));
            }
          },
          help)
      ->type_name("N");
}

// Frames are counted from 0 up to the largest nSamples less one.
constexpr int64_t kLastFrame = 2147483646;

// --target KIND and the windows of its regressions: the features as HTK
// derives them for a configuration's TARGETKIND (models/features.h).
void add_target_options(CLI::App* verb, models::FeatureTarget* target) {
  verb->add_option_function<std::string>(
          "--target",
          [target](const std::string& name) {
            htk::Error why;
            if (!models::parse_target(name, target, &why)) {
              throw CLI::ValidationError("--target", why.message);
            }
          },
          "The features, as HTK's TARGETKIND derives them from the files: USER_D_A_Z appends "
          "regression deltas (_D) and accelerations (_A) and makes each file's statics zero "
          "mean (_Z); _T third differentials, _N drops the absolute energy; ANON stands for the "
          "files' own base kind (default: the files as they are)")
      ->type_name("KIND");
  const struct {
    const char* name;
    int* window;
    const char* help;
  } windows[] = {
      {"--delta-window", &target->windows.delta, "Frames either side of a delta (DELTAWINDOW)"},
      {"--acc-window", &target->windows.accel, "Frames either side of an acceleration (ACCWINDOW)"},
      {"--third-window", &target->windows.third,
       "Frames either side of a third differential (THIRDWINDOW)"},
  };
  for (const auto& w : windows) {
    verb->add_option(w.name, *w.window, w.help)
        ->check(CLI::Range(1, models::kMaxFeatureWindow))
        ->default_str("2");
  }
}

// One "--sweep" list, "states=3,6,9" or "mixes=1,2", into *sweep.
void add_sweep_list(const std::string& list, gestkit::Sweep* sweep) {
  const std::size_t equals = list.find('=');
  const std::string name = list.substr(0, equals == std::string::npos ? 0 : equals);
  std::vector<std::size_t>* into = name == "states" ? &sweep->states
                                   : name == "mixes" ? &sweep->mixes
                                                     : nullptr;
  const int64_t most = name == "states" ? 1000 : 256;
  if (into == nullptr) {
    throw CLI::ValidationError("--sweep", "\"" + list +
                                              "\" is not states=N,N,... or mixes=N,N,...");
  }
  std::size_t at = equals + 1;
  for (;;) {
    const std::size_t comma = list.find(',', at);
    const std::string item = list.substr(at, comma == std::string::npos ? comma : comma - at);
    int64_t n = 0;
    if (!parse_count(item, most, &n) || n < 1) {
      throw CLI::ValidationError("--sweep", "\"" + item + "\" in \"" + list +
                                                "\" is not a number of " + name + " from 1 to " +
                                                std::to_string(most));
    }
    if (std::find(into->begin(), into->end(), static_cast<std::size_t>(n)) == into->end()) {
      into->push_back(static_cast<std::size_t>(n));
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
}

// --sweep states=N,... [mixes=N,...] and the one operand FOLDER after it: a
// second list may stand after --sweep's own, before the folder, as in
// "--sweep states=3,6 mixes=1,2 SET".
void add_sweep_and_folder(CLI::App* verb, gestkit::Sweep* sweep, std::string* folder,
                          const char* name, const char* help) {
  verb->add_option_function<std::vector<std::string>>(
          "--sweep",
          [sweep](const std::vector<std::string>& lists) {
            for (const std::string& list : lists) add_sweep_list(list, sweep);
          },
          "Cross-validate every number of states with every number of mixture components on "
          "the same folds, and sort them by accuracy: states=3,6,9 mixes=1,2")
      ->expected(1)
      ->allow_extra_args(false)
      ->take_all()
      ->type_name("states=N,...|mixes=N,...");
  verb->add_option_function<std::vector<std::string>>(
          name,
          [verb, sweep, folder](const std::vector<std::string>& operands) {
            for (std::size_t i = 0; i + 1 < operands.size(); ++i) {
              if (verb->count("--sweep") == 0 || operands[i].find('=') == std::string::npos) {
                throw CLI::ExtrasError({operands.begin() + static_cast<std::ptrdiff_t>(i),
                                        operands.end() - 1});
              }
              add_sweep_list(operands[i], sweep);
            }
            *folder = operands.back();
          },
          std::string(help) + " (a second --sweep list may stand before it)")
      ->type_name("")
      ->required();
}

void add_build(CLI::App& app, BuildOptions* o) {
  CLI::App* build = app.add_subcommand(
      "build",
      "Convert a recordings tree (one folder per gesture) into an HTK training set: each row of "
      "18 values becomes a frame of its first 16; or, with --from-pairs, list a folder of HTK "
      "pairs as one");
  build->add_option("--jobs,-j", o->jobs, "Examples converted at once (default: the CPUs)")
      ->check(CLI::Range(1u, 4096u));
  build->add_flag("--force", o->force, "Convert every example, also those up to date");
  build->add_option_function<std::string>(
          "--names",
          [o](const std::string& names) {
            o->names = names == "gesture-example" ? BuildOptions::Names::kGestureExample
                                                  : BuildOptions::Names::kExample;
          },
          "Output names: EXAMPLE, or GESTURE_EXAMPLE")
      ->check(CLI::IsMember({"example", "gesture-example"}))
      ->type_name("example|gesture-example")
      ->default_str("example");
  build->add_flag("--strict", o->strict, "Count warnings as failures");
  build->add_flag("--keep-suspect", o->keepSuspect,
                  "Keep data whose lines say its frames are shifted, or whose last row is cut "
                  "short (left out by default)");
  build->add_option("--rate-tolerance", o->rateTolerance,
                    "Warn of an example whose frames a second lie outside the set's median "
                    "divided or multiplied by this")
      ->check(CLI::Range(1.0, 1e9))
      ->default_str("2");
  build->add_option("--length-tolerance", o->lengthTolerance,
                    "Warn of an example whose frames lie outside its gesture's median divided "
                    "or multiplied by this")
      ->check(CLI::Range(1.0, 1e9))
      ->default_str("3");
  build->add_flag("--from-pairs", o->fromPairs,
                  "RECORDINGS is a folder of HTK pairs, NAME.ext and NAME.lab of one label each, "
                  "listed where they are: nothing converted or copied");
  build->add_flag("--no-wait", o->noWait, "Fail at once when another build holds OUT");
  build->add_flag("--quiet,-q", o->quiet, "No progress line");
  build->add_option("RECORDINGS", o->recordings,
                    "The recordings tree (with --from-pairs, the folder of pairs)")
      ->required();
  build->add_option("OUT", o->out, "The training set folder (made if missing)")->required();
}

void add_check(CLI::App& app, gestkit::CheckOptions* o) {
  CLI::App* check = app.add_subcommand(
      "check", "Find what would break HTK training in a training set, or in the files named");
  check->add_flag("--json", o->json, "One JSON document instead of lines and a table");
  add_count(check, "--min-frames", &o->minFrames, kLastFrame + 1, "a number of frames",
            "Fewest frames an example may have")
      ->default_str("1");
  check->add_option("--length-tolerance", o->lengthTolerance,
                    "Warn of an example whose frames lie outside its gesture's median divided "
                    "or multiplied by this")
      ->check(CLI::Range(1.0, 1e9))
      ->default_str("3");
  check->add_option("DIR|FILE", o->inputs, "A training set folder, or .ext, .lab, .mlf, .scp files")
      ->required();
}

void add_show(CLI::App& app, gestkit::ShowOptions* o) {
  CLI::App* show = app.add_subcommand("show", "Show the header and frames of a .ext or .lab file");
  show->add_flag("--header", o->headerOnly, "The header only");
  add_target_options(show, &o->target);
  add_count(show, "--start", &o->start, kLastFrame, "a frame number",
            "First frame shown, from 0");
  add_count(show, "--end", &o->end, kLastFrame, "a frame number", "Last frame shown (included)");
  show->add_flag("--json", o->json, "One JSON object");
  show->add_option("FILE", o->file, "A parameter (.ext) or label (.lab) file, or a text recording")
      ->required();
}

void add_plot(CLI::App& app, gestkit::PlotOptions* o) {
  CLI::App* plot = app.add_subcommand("plot", "Draw an example as a heatmap, PNG or SVG");
  plot->add_option("--title", o->title, "Title (default: the file's name and its label)");
  plot->add_option_function<std::string>(
          "--size",
          [o](const std::string& size) {
            if (!parse_size(size, &o->width, &o->height)) {
              throw CLI::ValidationError(
                  "--size", "expected WxH, from " + std::to_string(gestkit::kMinPlotWidth) + "x" +
                                std::to_string(gestkit::kMinPlotHeight) + " to " +
                                std::to_string(gestkit::kMaxPlotSide) + "x" +
                                std::to_string(gestkit::kMaxPlotSide) + " pixels");
            }
          },
          "Picture size in pixels, WxH")
      ->default_str("1200x700");
  plot->add_option("--segments", o->segments,
                   "A continuous recording's segments, the master label file gestkit spot -o "
                   "wrote: bands under the time axis");
  plot->add_option("--reference", o->reference,
                   "With --segments, the reference's segments (a master label file or a folder "
                   "of .lab files) in a band below");
  plot->add_option("--rest", o->rest, "The label of rest, drawn grey")->default_str("rest");
  add_target_options(plot, &o->target);
  plot->add_option("FILE", o->file, "A parameter file (.ext), or a text recording with time_NAME")
      ->required();
  plot->add_option("-o,--output", o->output, "OUT.png or OUT.svg")->required();
}

void add_train_options(CLI::App* verb, models::TrainOptions* o);
void add_grade_options(CLI::App* verb, models::GradeOptions* o);

void add_report(CLI::App& app, gestkit::ReportOptions* o) {
  CLI::App* report = app.add_subcommand("report", "Write one HTML page to review a training set");
  add_sweep_and_folder(report, &o->evaluation.sweep, &o->dir, "DIR", "A training set folder");
  report->add_option("-o,--output", o->output, "The HTML file")->required();
  report->add_flag("--evaluate", o->evaluate,
                   "Put the cross-validation of HMMs at the top: accuracy, confusions, suspects");
  report->add_option("--folds", o->evaluation.evaluate.folds, "Folds, with --evaluate")
      ->check(CLI::Range(2, 1000))
      ->default_str("5");
  report->add_flag("--no-peer", [o](std::int64_t) { o->evaluation.peer = false; },
                   "With --evaluate, leave out the DTW nearest-neighbour peer");
  report->add_option("--trained-on", o->trainedOn,
                     "With --evaluate, recognise DIR once by models trained on this set instead "
                     "of cross-validating it (as evaluate --test DIR SET)")
      ->type_name("SET")
      ->needs("--evaluate");
  add_grade_options(report, &o->evaluation.grades);
  add_train_options(report, &o->evaluation.evaluate.train);
  add_target_options(report, &o->evaluation.target);
}

// The probabilities that grade a suspect, for evaluate and report.
void add_grade_options(CLI::App* verb, models::GradeOptions* o) {
  verb->add_option("--likely", o->likely,
                   "A suspect is likely misfiled from this probability of being filed under "
                   "the wrong gesture")
      ->check(CLI::Range(0.0, 1.0))
      ->type_name("P")
      ->default_str("0.9");
  verb->add_option("--possible", o->possible,
                   "A suspect is possibly misfiled from this probability (below --likely)")
      ->check(CLI::Range(0.0, 1.0))
      ->type_name("P")
      ->default_str("0.2");
}

// The options of training, which evaluate takes too.
void add_train_options(CLI::App* verb, models::TrainOptions* o) {
  verb->add_option("--states", o->states, "Emitting states a model, left to right, no skips")
      ->check(CLI::Range(1, 1000))
      ->default_str("6");
  verb->add_option("--mixes", o->mixes,
                    "Gaussian mixture components a state, grown one split at a time (the "
                    "heaviest component of each state, means 0.2 standard deviations apart), "
                    "each split followed by up to --iterations re-estimations; a component is "
                    "dropped only where its weight falls below 1e-5 (HTK's MINMIX) or it "
                    "accounts for less than a frame")
      ->check(CLI::Range(1, 256))
      ->default_str("1");
  verb->add_option("--iterations", o->iterations,
                   "Baum-Welch iterations at most (for each number of components)")
      ->check(CLI::Range(0, 100000))
      ->default_str("20");
  verb->add_option("--min-var", o->minVar,
                   "Variance floor, as a fraction of each feature's variance over the set")
      ->check(CLI::PositiveNumber)
      ->default_str("0.01");
  verb->add_option("--jobs,-j", o->jobs, "Threads (default: the CPUs)")
      ->check(CLI::Range(1u, 4096u));
}

void add_train(CLI::App& app, gestkit::TrainVerbOptions* o) {
  CLI::App* train = app.add_subcommand(
      "train", "Train one HMM per gesture of a training set into a MODELS folder for HTK");
  add_train_options(train, &o->train);
  add_target_options(train, &o->target);
  train->add_flag("--quiet,-q", o->quiet, "No progress line");
  train->add_option("SET", o->set, "A training set folder, as gestkit build writes it")
      ->required();
  train->add_option("MODELS", o->models, "The models folder (made if missing)")->required();
}

void add_recognize(CLI::App& app, gestkit::RecognizeOptions* o) {
  CLI::App* recognize = app.add_subcommand(
      "recognize", "Score examples against every model of a MODELS folder");
  recognize->add_flag("--json", o->json, "One JSON document with every model's scores");
  recognize->add_option("-o,--output", o->output,
                        "A master label file of the results, as HTK's recogniser writes it");
  recognize->add_option("--jobs,-j", o->jobs, "Threads (default: the CPUs)")
      ->check(CLI::Range(1u, 4096u));
  recognize->add_flag("--quiet,-q", o->quiet, "No progress line");
  recognize->add_option("MODELS", o->models, "A models folder, as gestkit train writes it")
      ->required();
  CLI::Option* set =
      recognize->add_option("--set", o->set, "A training set folder: the files of its train.scp");
  recognize->add_option("FILE", o->files, "Parameter files (.ext)")->excludes(set);
}

void add_evaluate(CLI::App& app, gestkit::EvaluateVerbOptions* o) {
  CLI::App* evaluate = app.add_subcommand(
      "evaluate",
      "Cross-validate HMMs on a training set, or with --test train on it and test another: "
      "accuracy, confusions and suspects");
  evaluate->add_option("--folds", o->evaluate.folds, "Folds of the cross-validation")
      ->check(CLI::Range(2, 1000))
      ->default_str("5");
  evaluate->add_flag("--json", o->json, "One JSON document");
  evaluate->add_flag("--no-peer", [o](std::int64_t) { o->peer = false; },
                     "Leave out the DTW nearest-neighbour peer (slow on large sets)");
  evaluate->add_option("--test", o->test,
                       "Train on SET and recognise this set once instead of cross-validating "
                       "(the same kind and size, gestures among SET's); --folds then deals its "
                       "examples into the folds that calibrate the suspects")
      ->type_name("TESTSET");
  add_grade_options(evaluate, &o->grades);
  add_train_options(evaluate, &o->evaluate.train);
  add_target_options(evaluate, &o->target);
  evaluate->add_flag("--quiet,-q", o->quiet, "No progress line");
  add_sweep_and_folder(evaluate, &o->sweep, &o->set, "SET",
                       "A training set folder, as gestkit build writes it");
}

void add_spot(CLI::App& app, gestkit::SpotVerbOptions* o) {
  CLI::App* spot = app.add_subcommand(
      "spot", "Find the gestures in continuous recordings with the loop of every model");
  spot->add_flag("--json", o->json, "One JSON document with every segment, rest included");
  spot->add_option("-o,--output", o->output,
                   "A master label file of the segments, as HTK's recogniser writes it");
  spot->add_option("--penalty", o->penalty,
                   "Added to the log-likelihood at the entry of every gesture but rest")
      ->default_str("0");
  spot->add_option("--rest", o->rest, "The model of the hand at rest")->default_str("rest");
  spot->add_option("--jobs,-j", o->jobs, "Files spotted at once (default: the CPUs)")
      ->check(CLI::Range(1u, 4096u));
  spot->add_flag("--quiet,-q", o->quiet, "No progress line");
  spot->add_option("MODELS", o->models,
                   "A models folder, as gestkit train writes it; its config names the features "
                   "computed from the files")
      ->required();
  spot->add_option("FILE", o->files,
                   "Parameter files of any kind of floats, or text recordings with their time "
                   "files")
      ->required();
}

void add_results(CLI::App& app, gestkit::ResultsOptions* o) {
  CLI::App* results = app.add_subcommand(
      "results", "Score recognised segments against a reference, as HResults does");
  results->add_flag("--json", o->json, "One JSON document");
  results->add_option("--rest", o->rest, "The label left out of both sides")->default_str("rest");
  add_count(results, "--period", &o->period, kLastFrame, "a frame period",
            "A frame's length in 100 ns, for boundaries in frames")
      ->default_str("333667");
  results->add_option("REF", o->ref, "A master label file, or a folder of .lab files")
      ->required();
  results->add_option("REC", o->rec, "The master label file of the results")->required();
}

int run(int argc, char** argv) {
  CLI::App app(
      "Build, check and look at HTK training sets of recorded hand gestures, train, "
      "recognize and evaluate HMMs on them, and spot gestures in continuous recordings.",
               "gestkit");
  app.set_version_flag("--version", std::string("gestkit ") + GESTKIT_VERSION);
  app.require_subcommand(1, 1);
  BuildOptions build;
  gestkit::CheckOptions check;
  gestkit::ShowOptions show;
  gestkit::PlotOptions plot;
  gestkit::ReportOptions report;
  add_build(app, &build);
  add_check(app, &check);
  add_show(app, &show);
  add_plot(app, &plot);
  add_report(app, &report);
  gestkit::TrainVerbOptions train;
  gestkit::RecognizeOptions recognize;
  gestkit::EvaluateVerbOptions evaluate;
  add_train(app, &train);
  add_recognize(app, &recognize);
  add_evaluate(app, &evaluate);
  gestkit::SpotVerbOptions spot;
  gestkit::ResultsOptions results;
  add_spot(app, &spot);
  add_results(app, &results);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version go to standard output with status 0; anything else
    // is a usage error.
    const int status = app.exit(e) == 0 ? gestkit::kExitOk : gestkit::kExitTrouble;
    std::cout.flush();
    if (!std::cout) {
      std::fputs("gestkit: cannot write to standard output\n", stderr);
      return gestkit::kExitTrouble;
    }
    return status;
  }
  if (app.got_subcommand("build")) return gestkit::run_build(build, stdout, stderr);
  if (app.got_subcommand("check")) return gestkit::run_check(check, stdout, stderr);
  if (app.got_subcommand("show")) return gestkit::run_show(show, stdout, stderr);
  if (app.got_subcommand("plot")) {
    const int status = gestkit::run_plot(plot, stdout, stderr);
    gestkit::release_drawing_caches();
    return status;
  }
  if (app.got_subcommand("train")) return gestkit::run_train(train, stdout, stderr);
  if (app.got_subcommand("recognize")) return gestkit::run_recognize(recognize, stdout, stderr);
  if (app.got_subcommand("evaluate")) return gestkit::run_evaluate(evaluate, stdout, stderr);
  if (app.got_subcommand("spot")) return gestkit::run_spot(spot, stdout, stderr);
  if (app.got_subcommand("results")) return gestkit::run_results(results, stdout, stderr);
  return gestkit::run_report(report, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe fails with EPIPE, which every verb reports as
  // trouble (status 2), instead of ending the process unseen.
  std::signal(SIGPIPE, SIG_IGN);
  // A stop signal ends a verb at once, its unfinished files with it, but
  // for the parts that must end whole: build stops after the examples in
  // hand and writes what they make, train puts MODELS in place or leaves
  // the earlier one (htk/signals.h).
  htk::hold_stop_signals(nullptr);
  return htk::run_stoppable([argc, argv] {
    try {
      return run(argc, argv);
    } catch (const std::bad_alloc&) {
      std::fputs("gestkit: out of memory\n", stderr);
      return gestkit::kExitTrouble;
    }
  });
}
