// gestkit build over a tree of 2,000 examples of 200 rows (10 gestures),
// against what users do without it, all as processes in one run: a
// sequential shell loop of gestconv followed by collate, and xargs -P with
// one gestconv per example followed by collate. Also a build with every
// output up to date.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "ratio_main.h"

namespace {

constexpr int kExamples = 2000;
constexpr int kGestures = 10;
constexpr int kRows = 200;

// A folder holding rec/gGG/exNNNN and rec/gGG/time_exNNNN.
const std::string& work_dir() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path() / "build_bench.XXXXXX";
    if (::mkdtemp(d.data()) == nullptr) std::abort();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(0, 4095);
    for (int i = 0; i < kExamples; ++i) {
      char gesture[16], example[16];
      std::snprintf(gesture, sizeof gesture, "g%02d", i % kGestures);
      std::snprintf(example, sizeof example, "ex%04d", i);
      const std::string folder = d + "/rec/" + gesture;
      std::filesystem::create_directories(folder);
      std::string text;
      for (int r = 0; r < kRows; ++r) {
        for (int v = 0; v < 18; ++v) text += std::to_string(value(rng)) + (v == 17 ? '\n' : ' ');
      }
      FILE* f = std::fopen((folder + "/" + example).c_str(), "w");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
      f = std::fopen((folder + "/time_" + example).c_str(), "w");
      std::fprintf(f, "%d\n", kRows * 333667);
      std::fclose(f);
    }
    return d;
  }();
  return dir;
}

void shell(benchmark::State& state, const std::string& script) {
  if (std::system(("cd " + work_dir() + " && " + script).c_str()) != 0) {
    state.SkipWithError(("failed: " + script).c_str());
  }
}

const std::string kGestkit = GESTKIT_PATH;
const std::string kGestconv = GESTCONV_PATH;
const std::string kCollate = COLLATE_PATH;

void BM_BuildFull(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    shell(state, "rm -rf out");
    state.ResumeTiming();
    shell(state, kGestkit + " build --quiet rec out > /dev/null");
  }
}

void BM_BuildUpToDate(benchmark::State& state) {
  shell(state, "rm -rf out && " + kGestkit + " build --quiet rec out > /dev/null");
  for (auto _ : state) shell(state, kGestkit + " build --quiet rec out > /dev/null");
}

// The loop users write today: gestconv once per example in a folder that
// sees the gesture folders, then labfiles and collate.
const std::string kPrepare = "rm -rf loop && mkdir loop && cd loop && ln -s ../rec/* . && ";

void BM_SequentialLoop(benchmark::State& state) {
  for (auto _ : state) {
    shell(state, kPrepare +
                     "for g in g*; do for f in $g/ex*; do " + kGestconv +
                     " $g $f > /dev/null; [ $? -eq 1 ] || exit 1; echo ${f#*/}.lab >> labfiles; "
                     "done; done && " +
                     kCollate);
  }
}

void BM_XargsParallel(benchmark::State& state) {
  const std::string jobs = std::to_string(std::thread::hardware_concurrency());
  for (auto _ : state) {
    shell(state, kPrepare + "for g in g*; do for f in $g/ex*; do echo $g $f; done; done | "
                            "xargs -P " + jobs + " -n 2 sh -c '" + kGestconv +
                     " \"$0\" \"$1\" > /dev/null; [ $? -eq 1 ]' && ls *.lab > labfiles && " +
                     kCollate);
  }
}

BENCHMARK(BM_BuildFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BuildUpToDate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_XargsParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SequentialLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  int status = bench::run_with_ratios(argc, argv,
                                      {{"BM_SequentialLoop/iterations:1/real_time",
                                        "BM_BuildFull/iterations:5/real_time"},
                                       {"BM_XargsParallel/iterations:3/real_time",
                                        "BM_BuildFull/iterations:5/real_time"},
                                       {"BM_BuildUpToDate/iterations:5/real_time",
                                        "BM_BuildFull/iterations:5/real_time"}});
  std::filesystem::remove_all(work_dir());
  return status;
}
