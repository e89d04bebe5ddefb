// A test seam loaded into a program under test with LD_PRELOAD: it stops
// the whole process (SIGSTOP) at a chosen point of its work, so that a test
// can send it a signal exactly there and let it go on with SIGCONT, however
// busy the machine. The point comes from the environment:
//   STOP_AT=open:PART[:N]      before the Nth open of a path holding PART
//   STOP_AT=mkdir:PART[:N]     before the Nth mkdir of such a path
//   STOP_AT=rename:PART[:N]    before the Nth rename (or renameat2) to one
//   STOP_AT=read:PART:OFFSET   after the read that takes a file whose path
//                              holds PART past OFFSET
// (N is 1 when not given.) The process stops once; every call goes on to
// the real one. Nothing of the program is changed, and nothing is written.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Point {
  std::string call;    // open, mkdir, rename or read
  std::string part;     // of the path
  long long count = 1;  // the Nth call, or for read the offset
};

const Point* point() {
  static const Point* p = [] {
    const char* setting = std::getenv("STOP_AT");
    if (setting == nullptr) return static_cast<Point*>(nullptr);
    auto* q = new Point;
    const std::string s = setting;
    const std::size_t a = s.find(':');
    const std::size_t b = s.find(':', a + 1);
    q->call = s.substr(0, a);
    q->part = s.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos) q->count = std::atoll(s.c_str() + b + 1);
    return q;
  }();
  return p;
}

std::atomic<long long> gSeen{0};
std::atomic<bool> gStopped{false};

bool holds(const char* path, const std::string& part) {
  return std::strstr(path, part.c_str()) != nullptr;
}

// The stop is sent to the calling thread itself: sent to the process, it
// may be taken by another thread, and the caller would go on into the call
// for a moment before the whole process stops.
void stop_once() {
  bool no = false;
  if (gStopped.compare_exchange_strong(no, true)) {
    ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(::syscall(SYS_gettid)), SIGSTOP);
  }
}

// Before the call named call on path: stops at the chosen one.
void before(const char* call, const char* path) {
  const Point* p = point();
  if (p == nullptr || p->call != call || path == nullptr || !holds(path, p->part)) return;
  if (++gSeen == p->count) stop_once();
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The path of the open file fd, or "".
std::string path_of(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// After a read of fd: stops once it has taken its file past the offset.
void after_read(int fd) {
  const Point* p = point();
  if (p == nullptr || p->call != "read" || gStopped.load()) return;
  const std::string path = path_of(fd);
  if (path.empty() || !holds(path.c_str(), p->part)) return;
  if (::lseek(fd, 0, SEEK_CUR) >= p->count) stop_once();
}

mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(args, int))
             : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  before("open", path);
  return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  before("open", path);
  return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  before("open", path);
  return next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

int mkdir(const char* path, mode_t mode) {
  before("mkdir", path);
  return next<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}

int rename(const char* from, const char* to) {
  before("rename", to);
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  before("rename", to);
  return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from,
                                                                                 toDir, to, flags);
}

ssize_t read(int fd, void* buffer, size_t size) {
  const ssize_t got = next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
  if (got > 0) after_read(fd);
  return got;
}

}  // extern "C"
