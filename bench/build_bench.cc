// gestkit build over a tree of examples of 200 rows (10 gestures; 2,000
// of them, or BUILD_BENCH_EXAMPLES), against what users do without it, all
// as processes in one run: a sequential shell loop of gestconv followed by
// collate (at 2,000 examples only, or with BUILD_BENCH_LOOP=1), and xargs -P
// with one gestconv per example followed by collate. And the builds that
// repeat themselves, against their floors: a build with every output up to
// date against du -s of the recordings and the set (looking up every input
// and output once), --force on unchanged recordings and a build after 1% of
// the recordings were touched (their bytes unchanged) against a fresh build
// and the up-to-date one.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "htk/cpus.h"
#include "ratio_main.h"

namespace {

constexpr int kGestures = 10;
constexpr int kRows = 200;

int examples() {
  static const int n = [] {
    const char* env = std::getenv("BUILD_BENCH_EXAMPLES");
    return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 2000;
  }();
  return n;
}
const int kExamples = examples();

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

// The removal of the last build's outputs is flushed before the clock
// starts: the build's one flush of the file system would otherwise write
// the removal's metadata too, which is not the build's work.
void BM_BuildFull(benchmark::State& state, const std::string& jobs) {
  for (auto _ : state) {
    state.PauseTiming();
    shell(state, "rm -rf out && sync -f .");
    state.ResumeTiming();
    shell(state, kGestkit + " build --quiet" + jobs + " rec out > /dev/null");
  }
}

void BM_BuildUpToDate(benchmark::State& state) {
  shell(state, "rm -rf out && " + kGestkit + " build --quiet rec out > /dev/null");
  for (auto _ : state) shell(state, kGestkit + " build --quiet rec out > /dev/null");
}

// The floor of any build that trusts file metadata: every input and output
// looked up once.
void BM_DuFloor(benchmark::State& state) {
  shell(state, "[ -d out ] || " + kGestkit + " build --quiet rec out > /dev/null");
  for (auto _ : state) shell(state, "du -s rec out > /dev/null");
}

void BM_BuildForceUnchanged(benchmark::State& state) {
  shell(state, "rm -rf out && " + kGestkit + " build --quiet rec out > /dev/null");
  for (auto _ : state) shell(state, kGestkit + " build --quiet --force rec out > /dev/null");
}

// 1% of the recordings touched (their bytes unchanged), then a build.
void BM_BuildTouchedOnePercent(benchmark::State& state) {
  shell(state, "rm -rf out && " + kGestkit + " build --quiet rec out > /dev/null");
  const std::string touch = "find rec -name 'ex*' | awk 'NR % 100 == 0' | xargs touch";
  for (auto _ : state) {
    state.PauseTiming();
    shell(state, touch);
    state.ResumeTiming();
    shell(state, kGestkit + " build --quiet rec out > /dev/null");
  }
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
  const std::string jobs = std::to_string(htk::usable_cpus());
  for (auto _ : state) {
    shell(state, kPrepare + "for g in g*; do for f in $g/ex*; do echo $g $f; done; done | "
                            "xargs -P " + jobs + " -n 2 sh -c '" + kGestconv +
                     " \"$0\" \"$1\" > /dev/null; [ $? -eq 1 ]' && ls *.lab > labfiles && " +
                     kCollate);
  }
}

bool run_loop() {
  const char* env = std::getenv("BUILD_BENCH_LOOP");
  return kExamples <= 2000 || (env != nullptr && std::string(env) == "1");
}

BENCHMARK_CAPTURE(BM_BuildFull, all, std::string())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
// On one core: the lead a core, which the machine's other jobs change less.
BENCHMARK_CAPTURE(BM_BuildFull, one_job, std::string(" --jobs 1"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_BuildUpToDate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DuFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_BuildForceUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BuildTouchedOnePercent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_XargsParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (run_loop()) {
    benchmark::RegisterBenchmark("BM_SequentialLoop", BM_SequentialLoop)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  std::printf("%d examples of %d rows\n", kExamples, kRows);
  const std::string full = "BM_BuildFull/all/iterations:5/real_time";
  const std::string noOp = "BM_BuildUpToDate/iterations:10/real_time";
  int status = bench::run_with_ratios(
      argc, argv,
      {{"BM_SequentialLoop/iterations:1/real_time", full},
       {"BM_SequentialLoop/iterations:1/real_time", "BM_BuildFull/one_job/iterations:2/real_time"},
       {"BM_XargsParallel/iterations:3/real_time", full},
       {noOp, full},
       {noOp, "BM_DuFloor/iterations:10/real_time"},
       {"BM_BuildForceUnchanged/iterations:5/real_time", full},
       {"BM_BuildTouchedOnePercent/iterations:5/real_time", noOp}});
  std::filesystem::remove_all(work_dir());
  return status;
}
