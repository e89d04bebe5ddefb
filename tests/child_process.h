// A program under test running in the background: its input a pipe the test
// feeds a piece at a time, killed at a chosen point, waited for with a time
// limit so that a hang fails the test instead of stalling it. Also a small
// tmpfs for the tests that need a full or read-only file system.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct ChildSetup {
  bool inputPipe = false;        // standard input a pipe fed by feed(); else /dev/null
  bool errorToClosedPipe = false;  // standard error a pipe nobody reads
  bool outputToFull = false;     // standard output /dev/full
  bool outputToClosedPipe = false;  // standard output a pipe nobody reads
  rlim_t addressSpace = 0;       // a limit on the child's address space, when not 0
  bool ignoreHangup = false;     // SIGHUP ignored from the start, as under nohup
  std::vector<std::string> environment;  // NAME=VALUE set in the child's environment
};

// A setup whose child stops itself (SIGSTOP) at a point of its work, by the
// seam tests/stop_at_preload.cc: point is what that seam's STOP_AT takes,
// such as "open:/walk/ex30" or "read:/ex:1000000" (the path holding the
// part given). Wait for the stop with
// wait_until_stopped, send the signal under test, then SIGCONT.
ChildSetup stopping_at(const std::string& point, ChildSetup setup = ChildSetup());

// Waits until the process pid is stopped (SIGSTOP). False when it ended
// first, or timeoutMs passed.
bool wait_until_stopped(pid_t pid, int timeoutMs = 10000);

// Waits until a thread of the process pid sleeps in the system call
// number syscallNr (as /proc/PID/task/TID/syscall says). False when it
// ended first, or timeoutMs passed.
bool wait_until_in_syscall(pid_t pid, long syscallNr, int timeoutMs = 10000);

class Child {
 public:
  // Starts exe with args in the directory cwd.
  Child(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
        const ChildSetup& setup = ChildSetup());
  // Kills and reaps the child if it still runs.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Writes bytes to the child's input pipe.
  void feed(const std::string& bytes);
  void close_input();
  void kill(int signal);
  // Waits for the end, at most timeoutMs, then kills it. Returns the exit
  // status, or 128 + the signal; sets timed_out() when it had to kill.
  int wait(int timeoutMs = 10000);
  bool timed_out() const { return timedOut_; }
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = -1;
  bool timedOut_ = false;
  std::string outPath_, errPath_;
};

// Waits until the process pid has taken everything out of the pipe whose
// end (either) is pipeFd and sleeps waiting for more. False after timeoutMs.
bool wait_until_blocked_on_pipe(pid_t pid, int pipeFd, int timeoutMs = 10000);

// A tmpfs mounted on a fresh folder, unmounted when destroyed. Mounting
// needs root; mounted() says whether it worked.
class SmallTmpfs {
 public:
  // options as for mount -o, e.g. "size=64k" or "nr_inodes=4".
  SmallTmpfs(const std::string& at, const std::string& options);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  // Makes the file system read-only; false when it cannot.
  bool make_read_only();
  // Mounts it again with options (such as "size=4m"); false when it cannot.
  bool remount(const std::string& options);
  // Fills the file system with a file "filler" so that only pages blocks of
  // free space remain. False when it cannot.
  bool fill_leaving(unsigned long pages);
  // The names in the folder, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
  bool mounted_ = false;
};

// True when path is a folder (links not followed).
bool is_folder(const std::string& path);

// The names in the folder dir, sorted; "." and ".." left out.
std::vector<std::string> folder_names(const std::string& dir);

}  // namespace testing_support
