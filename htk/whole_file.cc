#include "htk/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace htk {
namespace {

constexpr const char kRandomAlphabet[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kCreateAttempts = 100;

// Six characters that differ between processes, threads and calls.
std::string random_chars() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(::getpid()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ull);
  // splitmix64 finaliser, so that neighbouring inputs give unrelated names.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string s;
  for (std::size_t i = 0; i < kTempRandomChars; ++i) {
    s += kRandomAlphabet[x % (sizeof kRandomAlphabet - 1)];
    x /= sizeof kRandomAlphabet - 1;
  }
  return s;
}

// The names of the temporaries this process holds, where a signal handler
// can read them: a slot is free (0), being filled (1) or holds a name (2).
constexpr int kSlots = 256;
constexpr std::size_t kSlotBytes = 4096;
struct Slot {
  std::atomic<int> state{0};
  char path[kSlotBytes];
};
Slot gSlots[kSlots];
const int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

// Keeps path where the handler finds it; -1 when no slot is free or the
// name is too long (then a signal leaves that temporary behind, for a later
// run to remove).
int claim_slot(const std::string& path) {
  if (path.size() >= kSlotBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (gSlots[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
      gSlots[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void release_slot(int* slot) {
  if (*slot >= 0) gSlots[*slot].state.store(0);
  *slot = -1;
}

extern "C" void remove_temporaries_and_end(int signal) {
  for (Slot& slot : gSlots) {
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(signal, &dfl, nullptr);
  ::raise(signal);
}

bool is_random_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_temp_name(const std::string& name) {
  const std::size_t infix = sizeof kTempInfix - 1;
  if (name.size() <= infix + kTempRandomChars) return false;
  const std::size_t at = name.size() - kTempRandomChars - infix;
  if (name.compare(at, infix, kTempInfix) != 0) return false;
  for (std::size_t i = name.size() - kTempRandomChars; i < name.size(); ++i) {
    if (!is_random_char(name[i])) return false;
  }
  return true;
}

bool TempOutput::create(const std::string& finalPath, std::string* err, Kind kind) {
  discard();
  finalPath_ = finalPath;
  if (kind == Kind::kNamed) return create_named(err);
  // A file with no name needs no cleaning up, whatever ends the process,
  // and takes no lock on the folder until it is named.
  const std::size_t slash = finalPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : finalPath.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    fd_.reset(fd);
    unnamed_ = true;
    return true;
  }
  // Kernels and file systems without O_TMPFILE answer one of these.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    *err = std::strerror(errno);
    return false;
  }
  return create_named(err);
}

bool TempOutput::create_named(std::string* err) {
  // O_EXCL with a fresh name instead of mkstemp: the kernel then applies
  // the file-creation mask to 0666, as for any new output, without a
  // process-wide umask() call that threads would race on.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string candidate = finalPath_ + kTempInfix + random_chars();
    const int fd = ::open(candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      fd_.reset(fd);
      slot_ = claim_slot(candidate);
      tempPath_ = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) {
      *err = std::strerror(errno);
      return false;
    }
  }
  *err = "no free temporary name";
  return false;
}

bool TempOutput::close(std::string* err) {
  if (!fd_.valid() && tempPath_.empty()) {
    *err = "no file to close";
    return false;
  }
  // A file with no name stays open until commit() names it.
  if (!unnamed_ && fd_.valid() && !fd_.close()) {
    *err = std::string("cannot write: ") + std::strerror(errno);
    discard();
    return false;
  }
  return true;
}

// Links the unnamed file in: straight under its final name when that is
// free, else under a temporary name that commit() then renames over it.
bool TempOutput::name_unnamed(std::string* err) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  auto link_as = [&](const std::string& name) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    // Without /proc, the descriptor itself (this needs more rights).
    return errno == ENOENT && ::linkat(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
  };
  if (link_as(finalPath_)) return true;
  if (errno != EEXIST) {
    *err = std::strerror(errno);
    return false;
  }
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string candidate = finalPath_ + kTempInfix + random_chars();
    slot_ = claim_slot(candidate);
    if (link_as(candidate)) {
      tempPath_ = std::move(candidate);
      return true;
    }
    release_slot(&slot_);
    if (errno != EEXIST) {
      *err = std::strerror(errno);
      return false;
    }
  }
  *err = "no free temporary name";
  return false;
}

bool TempOutput::commit(std::string* err) {
  if (!close(err)) return false;
  if (unnamed_) {
    if (!name_unnamed(err)) {
      discard();
      return false;
    }
    unnamed_ = false;
    const bool closed = fd_.close();
    if (tempPath_.empty()) {
      // Named in one step; a failed close can no longer be undone.
      if (!closed) *err = std::string("cannot write: ") + std::strerror(errno);
      return closed;
    }
    if (!closed) {
      *err = std::string("cannot write: ") + std::strerror(errno);
      discard();
      return false;
    }
  }
  if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
    *err = std::strerror(errno);
    discard();
    return false;
  }
  release_slot(&slot_);
  tempPath_.clear();
  return true;
}

void TempOutput::discard() {
  fd_.reset();
  unnamed_ = false;
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    release_slot(&slot_);
    tempPath_.clear();
  }
}

void add_cleanup_signals(sigset_t* set) {
  for (int s : kCleanupSignals) sigaddset(set, s);
}

void remove_temporaries_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_end;
  sigemptyset(&action.sa_mask);
  for (int signal : kCleanupSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kCleanupSignals) {
    struct sigaction old {};
    // A signal the caller's parent ignores (nohup, a shell's background
    // job) stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

bool write_all(int fd, const void* data, std::size_t size, std::string* err) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, p, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      *err = std::string("cannot write: ") + std::strerror(errno);
      return false;
    }
    p += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool write_whole(const std::string& path, const std::string& data, std::string* err) {
  TempOutput out;
  return out.create(path, err) && write_all(out.fd(), data.data(), data.size(), err) &&
         out.commit(err);
}

}  // namespace htk
