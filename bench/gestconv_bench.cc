// gestconv on a 50,000-row gesture data file, against the bare work: read
// the file, parse the integers, write the same bytes with one write.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bare_convert.h"
#include "converter/gestconv.h"
#include "process_runs.h"
#include "ratio_main.h"

extern char** environ;

namespace {

constexpr int kRows = 50000;

// A working directory holding walk/ex01, walk/time_ex01 and tempbin.
const std::string& work_dir() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path() / "gestconv_bench.XXXXXX";
    if (::mkdtemp(d.data()) == nullptr) std::abort();
    std::filesystem::create_directory(d + "/walk");
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> value(0, 4095);
    std::string text;
    for (int r = 0; r < kRows; ++r) {
      for (int i = 0; i < 18; ++i) {
        text += std::to_string(value(rng));
        text += i == 17 ? '\n' : ' ';
      }
    }
    FILE* f = std::fopen((d + "/walk/ex01").c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    f = std::fopen((d + "/walk/time_ex01").c_str(), "w");
    std::fputs("16683350\n", f);
    std::fclose(f);
    f = std::fopen((d + "/tempbin").c_str(), "w");
    std::fputs("0000", f);
    std::fclose(f);
    return d;
  }();
  return dir;
}

void BM_Gestconv(benchmark::State& state) {
  if (::chdir(work_dir().c_str()) != 0) std::abort();
  FILE* devnull = std::fopen("/dev/null", "w");
  const char* argv[] = {"gestconv", "walk", "walk/ex01", nullptr};
  for (auto _ : state) {
    if (gestconv::run_gestconv(3, argv, devnull) != gestconv::kExitConverted) state.SkipWithError("conversion failed");
  }
  std::fclose(devnull);
}

// The same program as its own process, as users run it.
void BM_GestconvProcess(benchmark::State& state) {
  bench::spawn_each_iteration(state, work_dir(), {GESTCONV_PATH, "walk", "walk/ex01"}, "/dev/null",
                              gestconv::kExitConverted);
}

// What starting any process costs here, for reading the process figure.
void BM_ProcessStartup(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid) {
      state.SkipWithError("spawn failed");
    }
  }
}

// The bare work: one read, a minimal parse, the same bytes, one write.
void BM_Baseline(benchmark::State& state) {
  const std::string in = work_dir() + "/walk/ex01";
  const std::string out = work_dir() + "/baseline.ext";
  for (auto _ : state) {
    if (!bare_convert(in.c_str(), out.c_str(), kRows)) state.SkipWithError("baseline failed");
  }
}

// The same bare work as a process of its own, to compare with gestconv's.
void BM_BaselineProcess(benchmark::State& state) {
  bench::spawn_each_iteration(state, work_dir(),
                              {BARE_CONVERT_PATH, "walk/ex01", "baseline.ext", std::to_string(kRows)});
}

// For scale: the formatted reads of the old converter alone.
void BM_FscanfReadsOnly(benchmark::State& state) {
  const std::string in = work_dir() + "/walk/ex01";
  std::vector<int> row(18);
  for (auto _ : state) {
    FILE* f = std::fopen(in.c_str(), "r");
    while (!std::feof(f)) {
      if (std::fscanf(f, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", &row[0],
                      &row[1], &row[2], &row[3], &row[4], &row[5], &row[6], &row[7], &row[8],
                      &row[9], &row[10], &row[11], &row[12], &row[13], &row[14], &row[15],
                      &row[16], &row[17]) < 0) {
        break;
      }
    }
    std::fclose(f);
    benchmark::DoNotOptimize(row.data());
  }
}

BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gestconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GestconvProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessStartup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FscanfReadsOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int status = bench::run_with_ratios(argc, argv,
                                      {{"BM_Gestconv", "BM_Baseline"},
                                       {"BM_GestconvProcess", "BM_BaselineProcess"},
                                       {"BM_BaselineProcess", "BM_Baseline"},
                                       {"BM_ProcessStartup", "BM_Baseline"},
                                       {"BM_FscanfReadsOnly", "BM_Baseline"}});
  std::filesystem::remove_all(work_dir());
  return status;
}
