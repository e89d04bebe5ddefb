// Running a program as a process in each iteration of a benchmark, the way
// users run it, so that programs and their baselines compare like for like.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Runs args in the folder cwd once an iteration, standard output to out
// (nullptr: kept), and marks the benchmark failed unless each run ends with
// the status expected.
inline void spawn_each_iteration(benchmark::State& state, const std::string& cwd,
                                 std::vector<std::string> args, const char* out = "/dev/null",
                                 int expected = 0) {
  if (::chdir(cwd.c_str()) != 0) std::abort();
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
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != expected) {
      state.SkipWithError(("run failed: " + args[0]).c_str());
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace bench
