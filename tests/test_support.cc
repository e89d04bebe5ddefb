#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string hex(const std::string& bytes) {
  std::string s;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

std::string unhex(const std::string& text) {
  std::string compact, bytes;
  for (char c : text) {
    if (c != ' ') compact += c;
  }
  for (std::size_t i = 0; i + 1 < compact.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(compact.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

RunResult run(const std::string& exe, const std::vector<std::string>& args,
              const std::string& cwd, const std::string& input) {
  static std::atomic<int> runs{0};
  std::string base = std::filesystem::temp_directory_path() /
                     ("run." + std::to_string(::getpid()) + "." + std::to_string(runs++) + ".");
  std::string inPath = base + "in", outPath = base + "out", errPath = base + "err";
  write_file(inPath, input);
  // Everything the child needs is made before fork: tests run programs from
  // several threads at once, and the child of a threaded process may not allocate.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(inPath.c_str(), O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  RunResult result;
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = read_file(outPath);
  result.err = read_file(errPath);
  std::remove(inPath.c_str());
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

void TempDirTest::SetUp() {
  std::string pattern = std::filesystem::temp_directory_path() / "gesture_test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void TempDirTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void InTempDirTest::SetUp() {
  TempDirTest::SetUp();
  oldCwd_ = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir().c_str()), 0);
}

void InTempDirTest::TearDown() {
  ASSERT_EQ(::chdir(oldCwd_.c_str()), 0);
  TempDirTest::TearDown();
}

}  // namespace testing_support
