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

#include "gestconv.h"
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
    if (run_gestconv(3, argv, devnull) != kExitConverted) state.SkipWithError("conversion failed");
  }
  std::fclose(devnull);
}

// The same program as its own process, as users run it.
void BM_GestconvProcess(benchmark::State& state) {
  if (::chdir(work_dir().c_str()) != 0) std::abort();
  char* argv[] = {const_cast<char*>(GESTCONV_PATH), const_cast<char*>("walk"),
                  const_cast<char*>("walk/ex01"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, GESTCONV_PATH, &actions, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || WEXITSTATUS(status) != kExitConverted) {
      state.SkipWithError("gestconv failed");
    }
  }
  posix_spawn_file_actions_destroy(&actions);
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
    int fd = ::open(in.c_str(), O_RDONLY);
    struct stat st;
    ::fstat(fd, &st);
    std::vector<char> text(st.st_size);
    if (::read(fd, text.data(), text.size()) != st.st_size) state.SkipWithError("short read");
    ::close(fd);
    std::vector<unsigned char> bytes(12 + 64 * kRows);
    unsigned char* p = bytes.data() + 12;
    int position = 0;
    for (std::size_t i = 0; i < text.size();) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
      if (i == text.size()) break;
      int v = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
      if (position < 16) {
        float f = static_cast<float>(v);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        u = __builtin_bswap32(u);
        std::memcpy(p, &u, 4);
        p += 4;
      }
      position = position == 17 ? 0 : position + 1;
    }
    fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("short write");
    }
    ::close(fd);
    benchmark::DoNotOptimize(bytes.data());
  }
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
BENCHMARK(BM_GestconvProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessStartup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FscanfReadsOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int status = bench::run_with_ratios(argc, argv,
                                      {{"BM_Gestconv", "BM_Baseline"},
                                       {"BM_GestconvProcess", "BM_Baseline"},
                                       {"BM_ProcessStartup", "BM_Baseline"},
                                       {"BM_FscanfReadsOnly", "BM_Baseline"}});
  std::filesystem::remove_all(work_dir());
  return status;
}
