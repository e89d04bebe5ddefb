#include "gestkit_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "test_support.h"

namespace testing_support {

const std::vector<SetExample> kSetExamples = {
    {"w1", "wave", 25, 400000, "0 10000000 wave\n"},
    {"w2", "wave", 30, 411522, "0 12345678 wave\n"},
    {"p1", "point", 27, 333333, "0 9000001 point\n"},
    {"0_00001_000001", "lineup", 21, 333667, "0   7007007   lineup\n"},
    {"1_00001_000002", "other", 22, 333667, "0   7340674   other\n"},
};

namespace {

struct Recording {
  const char* gesture;
  const char* name;
  int rows;
  const char* duration;
};
const Recording kRecordings[] = {
    {"wave", "w1", 25, "10000000"}, {"wave", "w2", 30, "12345678"}, {"point", "p1", 27, "9000001"}};

std::string replay_frames(int from, int to) {
  std::string s;
  for (int j = from; j <= to; ++j) {
    for (int k = 0; k < 16; ++k) s += std::to_string(0.25 * j + k) + (k < 15 ? " " : "\n");
  }
  return s;
}

}  // namespace

void make_training_set(const std::string& dir) {
  for (int e = 0; e < 3; ++e) {
    const Recording& r = kRecordings[e];
    std::filesystem::create_directories(dir + "/" + r.gesture);
    std::string rows;
    for (int row = 0; row < r.rows; ++row) {
      for (int k = 0; k < 18; ++k) rows += std::to_string(1000 * e + 18 * row + k + 1) + " ";
      rows += "\n";
    }
    const std::string base = dir + "/" + r.gesture + "/";
    write_file(base + r.name, rows);
    write_file(base + "time_" + r.name, std::string(r.duration) + "\n");
    RunResult g = run(GESTCONV_PATH, {r.gesture, std::string(r.gesture) + "/" + r.name}, dir);
    ASSERT_EQ(1, g.status) << g.out;
  }
  std::filesystem::remove_all(dir + "/wave");
  std::filesystem::remove_all(dir + "/point");
  RunResult f = run(REPLAY_PATH, {"--store", "img", "--vec", "16", "--buffers", "60"}, dir,
                    replay_frames(1, 21) + "write 0 1 1\n" + replay_frames(22, 43) +
                        "write 1 1 2\n");
  ASSERT_EQ(0, f.status) << f.err;
  std::string labfiles, scp;
  for (const SetExample& e : kSetExamples) {
    labfiles += std::string(e.name) + ".lab\n";
    scp += std::string(e.name) + ".ext\n";
  }
  write_file(dir + "/labfiles", labfiles);
  write_file(dir + "/train.scp", scp);
  write_file(dir + "/gestures", "lineup\nother\npoint\nwave\n");
  recollate(dir);
}

void recollate(const std::string& dir) {
  RunResult c = run(COLLATE_PATH, {}, dir);
  ASSERT_EQ(0, c.status) << c.err;
}

Captured run_captured(const std::function<int(std::FILE* out, std::FILE* err)>& verb) {
  Captured c;
  char* outData = nullptr;
  char* errData = nullptr;
  std::size_t outSize = 0, errSize = 0;
  std::FILE* out = open_memstream(&outData, &outSize);
  std::FILE* err = open_memstream(&errData, &errSize);
  c.status = verb(out, err);
  std::fclose(out);
  std::fclose(err);
  c.out.assign(outData, outSize);
  c.err.assign(errData, errSize);
  std::free(outData);
  std::free(errData);
  return c;
}

int run_in_child(const std::function<int()>& fn, int timeoutMs) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn() & 0xFF);
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void make_fifo(const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)) << path; }

void TrainingSetTest::SetUp() {
  TempDirTest::SetUp();
  set_ = path("set");
  std::filesystem::create_directory(set_);
  make_training_set(set_);
}

}  // namespace testing_support
