#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

int status_of(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// The first line of a /proc file, or "".
std::string proc_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The state letter of /proc/PID/stat: after the command in parentheses.
char proc_state(pid_t pid) {
  const std::string stat = proc_line("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

}  // namespace

Child::Child(const std::string& exe, const std::vector<std::string>& args,
             const std::string& cwd, const ChildSetup& setup) {
  static std::atomic<int> children{0};
  const std::string base = std::filesystem::temp_directory_path() /
                           ("child." + std::to_string(::getpid()) + "." +
                            std::to_string(children++) + ".");
  outPath_ = base + "out";
  errPath_ = base + "err";
  int inPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  if (setup.inputPipe && ::pipe2(inPipe, O_CLOEXEC) != 0) return;
  if (setup.errorToClosedPipe) {
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return;
    // Nobody reads, from the first byte on: closed before the child exists,
    // so that even its first message meets a broken pipe.
    ::close(errPipe[0]);
    errPipe[0] = -1;
  }
  if (setup.outputToClosedPipe) {
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
    ::close(outPipe[0]);  // as for standard error, above
    outPipe[0] = -1;
  }
  // Everything the child needs is made before fork.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* outTarget = setup.outputToFull ? "/dev/full" : outPath_.c_str();
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& add : setup.environment) {
      replaced = replaced || add.compare(0, name.size(), name) == 0;
    }
    if (!replaced) envText.push_back(entry);
  }
  for (const std::string& add : setup.environment) envText.push_back(add);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    int in = setup.inputPipe ? inPipe[0] : ::open("/dev/null", O_RDONLY);
    int out = setup.outputToClosedPipe ? outPipe[1]
                                       : ::open(outTarget, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = setup.errorToClosedPipe ? errPipe[1]
                                      : ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (setup.addressSpace != 0) {
      const struct rlimit limit = {setup.addressSpace, setup.addressSpace};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGHUP, setup.ignoreHangup ? SIG_IGN : SIG_DFL);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (setup.inputPipe) {
    ::close(inPipe[0]);
    input_ = inPipe[1];
  }
  if (setup.errorToClosedPipe) ::close(errPipe[1]);
  if (setup.outputToClosedPipe) ::close(outPipe[1]);
}

Child::~Child() {
  if (input_ >= 0) ::close(input_);
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::remove(outPath_.c_str());
  std::remove(errPath_.c_str());
}

void Child::feed(const std::string& bytes) {
  // A child that has ended makes the write fail with EPIPE; the test then
  // sees its status. SIGPIPE is ignored for the write.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  std::size_t done = 0;
  while (input_ >= 0 && done < bytes.size()) {
    const ssize_t put = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  ::sigaction(SIGPIPE, &old, nullptr);
}

void Child::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void Child::kill(int signal) {
  if (pid_ > 0 && status_ < 0) ::kill(pid_, signal);
}

int Child::wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (status_ < 0) {
    int wstatus = 0;
    const pid_t got = ::waitpid(pid_, &wstatus, WNOHANG);
    if (got == pid_) {
      status_ = status_of(wstatus);
    } else if (Clock::now() > end) {
      timedOut_ = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &wstatus, 0);
      status_ = status_of(wstatus);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return status_;
}

std::string Child::out() const { return read_file(outPath_); }
std::string Child::err() const { return read_file(errPath_); }

bool wait_until_blocked_on_pipe(pid_t pid, int pipeFd, int timeoutMs) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string wchanPath = "/proc/" + std::to_string(pid) + "/wchan";
  while (Clock::now() < end) {
    int queued = -1;
    // Once the pipe is empty the child has taken the bytes; sleeping after
    // that means it waits in a later read. Where the kernel does not say
    // where a process sleeps, sleeping at all is taken for it.
    if (::ioctl(pipeFd, FIONREAD, &queued) == 0 && queued == 0 && proc_state(pid) == 'S') {
      const std::string wchan = proc_line(wchanPath);
      if (wchan.find("pipe_read") != std::string::npos || wchan.empty() || wchan == "0") {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

ChildSetup stopping_at(const std::string& point, ChildSetup setup) {
  setup.environment.push_back(std::string("LD_PRELOAD=") + STOP_AT_LIBRARY);
  setup.environment.push_back("STOP_AT=" + point);
  // A program built with AddressSanitizer wants its runtime first; the seam
  // only passes calls on.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setup.environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                              (asan != nullptr && *asan != 0 ? ":" : "") +
                              "verify_asan_link_order=0");
  return setup;
}

bool wait_until_stopped(pid_t pid, int timeoutMs) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    const char state = proc_state(pid);
    if (state == 'T' || state == 't') return true;
    if (state == '?' || state == 'Z') return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

bool wait_until_in_syscall(pid_t pid, long syscallNr, int timeoutMs) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  while (Clock::now() < end) {
    const char state = proc_state(pid);
    if (state == '?' || state == 'Z') return false;
    if (DIR* dir = ::opendir(tasks.c_str())) {
      bool found = false;
      while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string line = proc_line(tasks + "/" + e->d_name + "/syscall");
        found = found || (!line.empty() && std::atol(line.c_str()) == syscallNr &&
                          line.find(' ') != std::string::npos);
      }
      ::closedir(dir);
      if (found) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

SmallTmpfs::SmallTmpfs(const std::string& at, const std::string& options) : path_(at) {
  ::mkdir(path_.c_str(), 0777);
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallTmpfs::make_read_only() {
  return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool SmallTmpfs::fill_leaving(unsigned long pages) {
  struct statvfs fs;
  if (::statvfs(path_.c_str(), &fs) != 0 || fs.f_bavail < pages) return false;
  const std::string filler(static_cast<std::size_t>((fs.f_bavail - pages) * fs.f_bsize), 'f');
  write_file(path_ + "/filler", filler);
  return ::statvfs(path_.c_str(), &fs) == 0 && fs.f_bavail == pages;
}

bool SmallTmpfs::remount(const std::string& options) {
  return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
}

std::vector<std::string> SmallTmpfs::names() const { return folder_names(path_); }

bool is_folder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
