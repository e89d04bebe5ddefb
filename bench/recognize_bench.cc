// gestkit recognize and evaluate as processes, as users run them:
//  - `recognize --jobs 1` of 2,000 synthetic examples of 200 frames x 16
//    features against 10 models of 6 states, against a straightforward
//    numpy scoring of the same files (bench/numpy_scoring.py: numpy over
//    states and dimensions, a Python loop over frames, one core), run when
//    a python3 with numpy is found;
//  - `recognize --jobs 1` of the same files against models trained with
//    `--target USER_D_A_Z`, which derives each file's features as it reads
//    it, against the same models given files that hold those features
//    already (48 values a frame, three times the bytes to read): the cost of
//    the features within recognition;
//  - `evaluate` on every core against `--jobs 1`, with and without the DTW
//    peer, on 400 examples of 100 frames;
//  - the peak memory of recognize and evaluate on 2,000 examples against
//    200, which should stay near the same: one example's lattice a thread,
//    not the set's (evaluate holds the set itself, which training needs).
// Figures come as ratios within the run, and peak_rss_MB counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "models/features.h"
#include "models/hmm_reader.h"
#include "models/models_folder.h"
#include "models/scoring.h"
#include "models/parallel.h"
#include "models_synthetic.h"
#include "ratio_main.h"

extern char** environ;

namespace {

constexpr std::size_t kGestures = 10;

// A process's run: wall time is the benchmark's; the exit status, its
// standard output and its peak resident memory are kept.
struct Finished {
  bool ok = false;
  double peakMegabytes = 0;
  std::string out;
};

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The peak memory of a process started straight from this one would count
// this process's pages (they are its until it execs). So this program,
// started afresh with --peak-rss-into FILE COMMAND..., forks and runs the
// command, and writes the child's peak in kilobytes into FILE.
int peak_rss_helper(char** argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 127;
  if (std::FILE* out = std::fopen(argv[0], "w")) {
    std::fprintf(out, "%ld\n", usage.ru_maxrss);
    std::fclose(out);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_text(const std::string& path) {
  std::string text;
  if (std::FILE* in = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    std::fclose(in);
  }
  return text;
}

// Runs args in cwd through the helper, standard output into a file read
// back afterwards.
Finished run_process(const std::string& cwd, const std::vector<std::string>& command) {
  Finished f;
  const std::string outPath = cwd + "/bench.out", peakPath = cwd + "/bench.peak";
  std::vector<std::string> args = {self_path(), "--peak-rss-into", peakPath};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0666);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  int status = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
      ::waitpid(pid, &status, 0) == pid) {
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  f.out = read_text(outPath);
  f.peakMegabytes = std::atof(read_text(peakPath).c_str()) / 1024.0;
  return f;
}

std::map<std::pair<std::size_t, std::size_t>, std::string>& workspaces() {
  static std::map<std::pair<std::size_t, std::size_t>, std::string> made;
  return made;
}

// A training set of perGesture examples of each of 10 gestures, `frames`
// frames each, as gestkit build lays one out, and MODELS trained on it.
const std::string& workspace(std::size_t perGesture, std::size_t frames) {
  std::string& dir = workspaces()[{perGesture, frames}];
  if (!dir.empty()) return dir;
  char pattern[] = "/tmp/recognize_bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  dir = pattern;
  synthetic::Options o;
  o.gestures = kGestures;
  o.examplesPerGesture = perGesture;
  o.minFrames = o.maxFrames = frames;
  o.likeness = 0.75;
  std::filesystem::create_directory(dir + "/set");
  htk::Error err;
  const models::TrainingSet set = synthetic::make_set(o);
  if (!synthetic::write_set(set, dir + "/set", &err) ||
      !run_process(dir, {GESTKIT_PATH, "train", "--quiet", "--iterations", "5", "set", "MODELS"})
           .ok) {
    std::fprintf(stderr, "recognize_bench: cannot make the set in %s: %s\n", dir.c_str(),
                 err.message.c_str());
    std::abort();
  }
  return dir;
}

void remove_workspaces() {
  for (const auto& [size, dir] : workspaces()) std::filesystem::remove_all(dir);
}

// The python3 that imports numpy, or "".
std::string python_with_numpy() {
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    const std::string command =
        std::string(candidate) + " -c 'import numpy' > /dev/null 2>&1";
    if (std::system(command.c_str()) == 0) return candidate;
  }
  return "";
}

// The sum of the best Viterbi scores in recognize's table (its fourth
// column), for the check against the numpy scorer.
double table_sum(const std::string& table, std::size_t* rows) {
  double sum = 0;
  *rows = 0;
  std::size_t at = table.find('\n');  // past the header
  while (at != std::string::npos && at + 1 < table.size()) {
    const std::size_t end = table.find('\n', at + 1);
    const std::string line = table.substr(at + 1, end - at - 1);
    char file[4096], gesture[4096];
    double viterbi;
    std::size_t frames;
    if (std::sscanf(line.c_str(), "%4095s %zu %4095s %lf", file, &frames, gesture, &viterbi) == 4) {
      sum += viterbi;
      ++*rows;
    }
    at = end;
  }
  return sum;
}

// The set of workspace(200, 200) also as files of its USER_D_A_Z features
// ("set_daz"), and MODELS_DAZ trained with --target USER_D_A_Z.
const std::string& derived_workspace() {
  static const std::string dir = [] {
    const std::string& d = workspace(200, 200);
    models::TrainingSet set;
    models::FeatureTarget target;
    htk::Error err;
    std::filesystem::create_directory(d + "/set_daz");
    if (!models::load_training_set(d + "/set", &set, &err) ||
        !models::parse_target("USER_D_A_Z", &target, &err) ||
        !models::derive_set_features(&set, target, &err) ||
        !synthetic::write_set(set, d + "/set_daz", &err) ||
        !run_process(d, {GESTKIT_PATH, "train", "--quiet", "--iterations", "5", "--target",
                         "USER_D_A_Z", "set", "MODELS_DAZ"})
             .ok) {
      std::fprintf(stderr, "recognize_bench: cannot make the USER_D_A_Z set in %s: %s\n",
                   d.c_str(), err.message.c_str());
      std::abort();
    }
    return d;
  }();
  return dir;
}

// recognize --jobs 1 against MODELS_DAZ: of the USER files, whose features
// it derives, or of the files that hold them.
void BM_RecognizeUserDAZ(benchmark::State& state, bool derives) {
  const std::string& dir = derived_workspace();
  Finished f;
  for (auto _ : state) {
    f = run_process(dir, {GESTKIT_PATH, "recognize", "--jobs", "1", "MODELS_DAZ", "--set",
                          derives ? "set" : "set_daz"});
    if (!f.ok) state.SkipWithError("gestkit recognize failed");
  }
  std::size_t rows;
  state.counters["viterbi_sum"] = table_sum(f.out, &rows);
  state.counters["examples"] = static_cast<double>(rows);
}

// What recognize does for each file, in this process on one thread, so
// that neither starting a process nor handing examples between threads
// blurs the figure: each file of the set read as MODELS_DAZ takes it
// (deriving its features, or reading them stored), and scored when asked.
void BM_ReadUserDAZ(benchmark::State& state, bool derives, bool scores) {
  const std::string& dir = derived_workspace();
  models::ModelSet set;
  models::FeatureTarget target;
  htk::Error err;
  std::vector<std::string> paths;
  const std::string folder = dir + (derives ? "/set" : "/set_daz");
  if (!models::read_models_folder(dir + "/MODELS_DAZ", &set, &err) ||
      !models::read_models_target(dir + "/MODELS_DAZ", set, &target, &err)) {
    state.SkipWithError(err.message.c_str());
    return;
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".ext") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  const models::Scorer scorer(set);
  models::Scorer::Work work;
  std::vector<models::ModelScore> out(scorer.models());
  double sum = 0;
  for (auto _ : state) {
    for (const std::string& path : paths) {
      models::Example example;
      if (!models::read_model_features(path, target, set, &example, &err)) {
        state.SkipWithError(err.message.c_str());
        return;
      }
      if (scores) {
        scorer.score(example.values.data(), example.frames, &work, out.data());
        sum += out[0].viterbi;
      } else {
        sum += example.values[0];
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["files"] = static_cast<double>(paths.size());
}

void BM_RecognizeOneThread(benchmark::State& state) {
  const std::string& dir = workspace(200, 200);
  Finished f;
  for (auto _ : state) {
    f = run_process(dir, {GESTKIT_PATH, "recognize", "--jobs", "1", "MODELS", "--set", "set"});
    if (!f.ok) state.SkipWithError("gestkit recognize failed");
  }
  std::size_t rows;
  state.counters["viterbi_sum"] = table_sum(f.out, &rows);
  state.counters["examples"] = static_cast<double>(rows);
  state.counters["peak_rss_MB"] = f.peakMegabytes;
}

void BM_NumpyScoring(benchmark::State& state) {
  const std::string python = python_with_numpy();
  if (python.empty()) {
    state.SkipWithError("no python3 with numpy: the numpy baseline is skipped");
    return;
  }
  const std::string& dir = workspace(200, 200);
  Finished f;
  for (auto _ : state) {
    f = run_process(dir, {python, BENCH_DIR "/numpy_scoring.py", "MODELS", "set"});
    if (!f.ok) state.SkipWithError("numpy_scoring.py failed");
  }
  std::size_t examples = 0;
  double sum = 0;
  std::sscanf(f.out.c_str(), "%zu %lf", &examples, &sum);
  state.counters["viterbi_sum"] = sum;
  state.counters["examples"] = static_cast<double>(examples);
  // The same scores as gestkit's, to the table's four decimals.
  std::size_t rows;
  const double ours = table_sum(
      run_process(dir, {GESTKIT_PATH, "recognize", "MODELS", "--set", "set"}).out, &rows);
  state.counters["differs_from_gestkit"] = std::fabs(sum - ours);
}

void BM_Evaluate(benchmark::State& state, bool peer) {
  const std::string& dir = workspace(40, 100);
  std::vector<std::string> args = {GESTKIT_PATH, "evaluate", "--quiet", "--jobs",
                                   std::to_string(state.range(0)), "set"};
  if (!peer) args.insert(args.begin() + 2, "--no-peer");
  for (auto _ : state) {
    if (!run_process(dir, args).ok) state.SkipWithError("gestkit evaluate failed");
  }
}

// Peak memory of a verb on every core, 200 examples against 2,000.
void BM_PeakMemory(benchmark::State& state, bool evaluate) {
  const std::string& dir = workspace(static_cast<std::size_t>(state.range(0)) / kGestures, 200);
  std::vector<std::string> args = {GESTKIT_PATH, "recognize", "MODELS", "--set", "set"};
  if (evaluate) args = {GESTKIT_PATH, "evaluate", "--no-peer", "set"};
  Finished f;
  for (auto _ : state) {
    f = run_process(dir, args);
    if (!f.ok) state.SkipWithError("the verb failed");
  }
  state.counters["peak_rss_MB"] = f.peakMegabytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--peak-rss-into") return peak_rss_helper(argv + 2);
  const unsigned cores = models::thread_count(0);
  benchmark::RegisterBenchmark("BM_RecognizeOneThread", BM_RecognizeOneThread)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (bool derives : {true, false}) {
    benchmark::RegisterBenchmark(derives ? "BM_RecognizeUserDAZ" : "BM_RecognizeUserDAZStored",
                                 BM_RecognizeUserDAZ, derives)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (bool scores : {true, false}) {
    for (bool derives : {true, false}) {
      const std::string name = std::string(scores ? "BM_ReadAndScoreUserDAZ" : "BM_ReadUserDAZ") +
                               (derives ? "" : "Stored");
      benchmark::RegisterBenchmark(name.c_str(), BM_ReadUserDAZ, derives, scores)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  // Minutes a run: one iteration.
  benchmark::RegisterBenchmark("BM_NumpyScoring", BM_NumpyScoring)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  for (bool peer : {true, false}) {
    for (unsigned jobs : {1u, cores}) {
      benchmark::RegisterBenchmark(peer ? "BM_Evaluate" : "BM_EvaluateNoPeer", BM_Evaluate, peer)
          ->ArgName("jobs")
          ->Arg(jobs)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  for (bool evaluate : {false, true}) {
    benchmark::RegisterBenchmark(evaluate ? "BM_PeakMemoryEvaluate" : "BM_PeakMemoryRecognize",
                                 BM_PeakMemory, evaluate)
        ->ArgName("examples")
        ->Arg(200)
        ->Arg(2000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  const std::string all = "/jobs:" + std::to_string(cores) + "/real_time";
  const int status = bench::run_with_ratios(
      argc, argv,
      {{"BM_NumpyScoring/iterations:1/real_time", "BM_RecognizeOneThread/real_time"},
       {"BM_RecognizeUserDAZ/real_time", "BM_RecognizeUserDAZStored/real_time"},
       {"BM_ReadAndScoreUserDAZ/real_time", "BM_ReadAndScoreUserDAZStored/real_time"},
       {"BM_ReadUserDAZ/real_time", "BM_ReadAndScoreUserDAZStored/real_time"},
       {"BM_ReadUserDAZStored/real_time", "BM_ReadAndScoreUserDAZStored/real_time"},
       {"BM_Evaluate/jobs:1/real_time", "BM_Evaluate" + all},
       {"BM_EvaluateNoPeer/jobs:1/real_time", "BM_EvaluateNoPeer" + all}});
  std::printf("  (the first: how many times the numpy scoring takes longer; the second: "
              "recognize deriving USER_D_A_Z against reading it stored; then evaluate on %u "
              "cores against one)\n",
              cores);
  remove_workspaces();
  return status;
}
