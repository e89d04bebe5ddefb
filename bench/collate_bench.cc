// collate over 20,000 small label files, against cat of the same files into
// one output file, both as processes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ratio_main.h"

extern char** environ;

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

// Runs argv in the work directory with standard output to out (or kept).
void spawn_and_wait(benchmark::State& state, std::vector<std::string> args, const char* out) {
  if (::chdir(work_dir().c_str()) != 0) std::abort();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  }
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("run failed");
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_Cat(benchmark::State& state) {
  std::vector<std::string> args = {"/bin/cat"};
  for (const std::string& n : label_names()) args.push_back(n);
  spawn_and_wait(state, args, "cat.out");
}

void BM_Collate(benchmark::State& state) { spawn_and_wait(state, {COLLATE_PATH}, nullptr); }

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Collate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int status = bench::run_with_ratios(argc, argv, {{"BM_Collate/real_time", "BM_Cat/real_time"}});
  std::filesystem::remove_all(work_dir());
  return status;
}
