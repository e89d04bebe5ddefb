// collate over 20,000 small label files, against cat of the same files into
// one output file, both as processes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process_runs.h"
#include "ratio_main.h"

namespace {

constexpr int kFiles = 20000;

// A directory holding 20,000 label files and a labfiles that lists them.
const std::string& work_dir() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path() / "collate_bench.XXXXXX";
    if (::mkdtemp(d.data()) == nullptr) std::abort();
    FILE* list = std::fopen((d + "/labfiles").c_str(), "w");
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "0_%05d_%06d.lab", i / 1000, i);
      FILE* f = std::fopen((d + "/" + name).c_str(), "w");
      std::fprintf(f, "0   %d   lineup\n", 7007007 + i);
      std::fclose(f);
      std::fprintf(list, "%s\n", name);
    }
    std::fclose(list);
    return d;
  }();
  return dir;
}

std::vector<std::string> label_names() {
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "0_%05d_%06d.lab", i / 1000, i);
    names.push_back(name);
  }
  return names;
}

void BM_Cat(benchmark::State& state) {
  std::vector<std::string> args = {"/bin/cat"};
  for (const std::string& n : label_names()) args.push_back(n);
  bench::spawn_each_iteration(state, work_dir(), args, "cat.out");
}

void BM_Collate(benchmark::State& state) {
  bench::spawn_each_iteration(state, work_dir(), {COLLATE_PATH}, nullptr);
}

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Collate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int status = bench::run_with_ratios(argc, argv, {{"BM_Collate/real_time", "BM_Cat/real_time"}});
  std::filesystem::remove_all(work_dir());
  return status;
}
