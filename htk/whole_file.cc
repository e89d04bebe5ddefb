#include "htk/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "htk/regular_file.h"
#include "htk/signals.h"
#include "htk/whole_file_calls.h"

namespace htk {
namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int real_link(int fromDir, const char* from, int toDir, const char* to, int flags) {
  return ::linkat(fromDir, from, toDir, to, flags);
}

int real_rename(const char* from, const char* to) { return ::rename(from, to); }

int real_fdatasync(int fd) { return ::fdatasync(fd); }

int real_fsync(int fd) { return ::fsync(fd); }

int real_syncfs(int fd) { return ::syncfs(fd); }

}  // namespace

detail::WholeFileCalls detail::gWholeFileCalls = {real_open,      real_link,  real_rename,
                                                  real_fdatasync, real_fsync, real_syncfs};

namespace {

using detail::gWholeFileCalls;

constexpr const char kRandomAlphabet[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kCreateAttempts = 100;

std::atomic<bool> gWritebackAtClose{false};

// Starts the writing of fd's bytes to the disk, without waiting for it.
void start_writeback(int fd) {
  if (gWritebackAtClose.load(std::memory_order_relaxed)) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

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

// The names of the temporaries this process holds, where the end of the
// process by a stop signal finds them while other threads make, name and
// commit files: an entry is free (0), being filled (1) or holds a name (2).
// Fixed storage, so that claiming one takes no lock and no allocation.
constexpr int kTempNameEntries = 256;
constexpr std::size_t kTempNameBytes = 4096;
struct TempNameEntry {
  std::atomic<int> state{0};
  char path[kTempNameBytes];
};
TempNameEntry gTempNames[kTempNameEntries];

// Keeps path where the handler finds it; -1 when no slot is free or the
// name is too long (then a signal leaves that temporary behind, for a later
// run to remove).
int claim_slot(const std::string& path) {
  if (path.size() >= kTempNameBytes) return -1;
  for (int i = 0; i < kTempNameEntries; ++i) {
    int expected = 0;
    if (gTempNames[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(gTempNames[i].path, path.c_str(), path.size() + 1);
      gTempNames[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void release_slot(int* slot) {
  if (*slot >= 0) gTempNames[*slot].state.store(0);
  *slot = -1;
}

bool is_random_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Fills *err from errno: code kSystem, the message strerror's words after
// prefix.
bool fail_from_errno(Error* err, const char* prefix = "") {
  const int errnum = errno;
  return fail_errno(err, errnum, std::string(prefix) + std::strerror(errnum));
}

bool cannot_write(Error* err) { return fail_from_errno(err, "cannot write: "); }

// A fresh temporary name beside path: its file name with ".tmp" and six
// random characters after it, the file name cut short first where the
// whole would pass the longest name a folder holds, so that every name
// that can stand can also wait under a temporary one.
std::string temp_name_beside(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t suffix = sizeof kTempInfix - 1 + kTempRandomChars;
  std::size_t keep = path.size() - nameAt;
  if (keep + suffix > kMaxNameBytes) keep = kMaxNameBytes - suffix;
  return path.substr(0, nameAt + keep) + kTempInfix + random_chars();
}

}  // namespace

// What a commit of a pair replaced, until the pair is complete.
struct detail::ReplacedFile {
  bool none = false;     // the final name held no file
  std::string keptPath;  // else that file under a temporary name; empty
                         // where it could not be kept (no hard links)
  int slot = -1;         // where end_by_signal finds keptPath
};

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

std::string temp_path_beside(const std::string& path) { return temp_name_beside(path); }

bool TempOutput::create(const std::string& finalPath, Error* err, Kind kind) {
  discard();
  finalPath_ = finalPath;
  if (kind == Kind::kNamed) return create_named(err);
  // A file with no name needs no cleaning up, whatever ends the process,
  // and takes no lock on the folder until it is named.
  const std::size_t slash = finalPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : finalPath.substr(0, slash + 1);
  const int fd = gWholeFileCalls.open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    fd_.reset(fd);
    unnamed_ = true;
    return true;
  }
  // Kernels and file systems without O_TMPFILE answer one of these.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail_from_errno(err);
  return create_named(err);
}

bool TempOutput::create_named(Error* err) {
  // O_EXCL with a fresh name instead of mkstemp: the kernel then applies
  // the file-creation mask to 0666, as for any new output, without a
  // process-wide umask() call that threads would race on. The name is
  // where end_by_signal finds it before the file exists, so that no moment
  // leaves a file it does not know.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string candidate = temp_name_beside(finalPath_);
    slot_ = claim_slot(candidate);
    const int fd = gWholeFileCalls.open(
        candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      fd_.reset(fd);
      tempPath_ = std::move(candidate);
      return true;
    }
    const int errnum = errno;
    release_slot(&slot_);
    if (errnum != EEXIST) return fail_errno(err, errnum, std::strerror(errnum));
  }
  return fail(err, ErrorCode::kSystem, "no free temporary name");
}

bool TempOutput::same_as_final(bool* same, Error* err) const {
  *same = false;
  struct stat mine, theirs;
  if (!fd_.valid() || ::fstat(fd_.get(), &mine) != 0) {
    return fail_from_errno(err, "cannot read back: ");
  }
  if (::lstat(finalPath_.c_str(), &theirs) != 0 || !S_ISREG(theirs.st_mode) ||
      theirs.st_size != mine.st_size) {
    return true;
  }
  UniqueFd old(::open(finalPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!old.valid()) return true;  // what cannot be read back is replaced
  char a[1 << 15], b[1 << 15];
  for (off_t at = 0; at < mine.st_size;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(sizeof a), mine.st_size - at));
    const ssize_t gotA = ::pread(fd_.get(), a, want, at);
    const ssize_t gotB = ::pread(old.get(), b, want, at);
    if (gotA < 0 || gotB < 0) {
      if (gotA < 0 && errno == EINTR) continue;
      return fail_from_errno(err, "cannot read back: ");
    }
    if (gotA != gotB || gotA == 0 || std::memcmp(a, b, static_cast<std::size_t>(gotA)) != 0) {
      return true;
    }
    at += gotA;
  }
  *same = true;
  return true;
}

bool TempOutput::sync(Error* err) {
  if (!fd_.valid()) return fail(err, ErrorCode::kInvalid, "no file to flush");
  if (gWholeFileCalls.fdatasync(fd_.get()) != 0) {
    cannot_write(err);
    discard();
    return false;
  }
  return true;
}

bool TempOutput::close(Error* err) {
  if (!fd_.valid() && tempPath_.empty()) return fail(err, ErrorCode::kInvalid, "no file to close");
  if (fd_.valid()) start_writeback(fd_.get());
  // A file with no name stays open until commit() names it.
  if (!unnamed_ && fd_.valid() && !fd_.close()) {
    cannot_write(err);
    discard();
    return false;
  }
  return true;
}

// Links the unnamed file in: straight under its final name when that is
// free (noted in *replaced, when given), else under a temporary name that
// the commit then renames over it.
bool TempOutput::name_unnamed(detail::ReplacedFile* replaced, Error* err) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  auto link_as = [&](const std::string& name) {
    if (gWholeFileCalls.link(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(),
                             AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    // Without /proc, the descriptor itself (this needs more rights).
    return errno == ENOENT &&
           gWholeFileCalls.link(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
  };
  if (link_as(finalPath_)) {
    if (replaced != nullptr) replaced->none = true;
    return true;
  }
  if (errno != EEXIST) return fail_from_errno(err);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string candidate = temp_name_beside(finalPath_);
    slot_ = claim_slot(candidate);
    if (link_as(candidate)) {
      tempPath_ = std::move(candidate);
      return true;
    }
    const int errnum = errno;
    release_slot(&slot_);
    if (errnum != EEXIST) return fail_errno(err, errnum, std::strerror(errnum));
  }
  return fail(err, ErrorCode::kSystem, "no free temporary name");
}

namespace {

// Keeps the file under path (a link itself, not what it points to) under a
// temporary name of its own, so that it can be put back; notes in *replaced
// that there was none, or where it is kept. A file system without hard
// links keeps nothing.
void keep_aside(const std::string& path, detail::ReplacedFile* replaced) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string candidate = temp_name_beside(path);
    replaced->slot = claim_slot(candidate);
    if (gWholeFileCalls.link(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), 0) == 0) {
      replaced->keptPath = std::move(candidate);
      return;
    }
    const int errnum = errno;
    release_slot(&replaced->slot);
    if (errnum == ENOENT) replaced->none = true;
    if (errnum != EEXIST) return;
  }
}

// Removes the file kept aside: the commit it served is complete.
void drop_kept(detail::ReplacedFile* replaced) {
  if (!replaced->keptPath.empty()) ::unlink(replaced->keptPath.c_str());
  release_slot(&replaced->slot);
  replaced->keptPath.clear();
}

// Gives path back what it held before a commit: the file kept aside, or no
// file. A file kept aside that cannot be put back stays under its
// temporary name, the only copy left of it.
void put_back(const std::string& path, detail::ReplacedFile* replaced) {
  if (replaced->none) {
    ::unlink(path.c_str());
  } else if (!replaced->keptPath.empty() &&
             gWholeFileCalls.rename(replaced->keptPath.c_str(), path.c_str()) == 0) {
    replaced->keptPath.clear();
  }
  release_slot(&replaced->slot);
}

// Refuses what stands under path when it is not a regular file or a link:
// a FIFO or a device (/dev/null) would be gone, and a folder cannot take
// the file. Code kNotRegular, errno EISDIR for a folder and EINVAL else.
bool refuse_what_stands(const std::string& path, Error* err) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  std::string why = std::strerror(EISDIR);
  const int refusal = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (refusal != EISDIR) is_regular_mode(st.st_mode, &why);
  fail(err, ErrorCode::kNotRegular, why);
  if (err != nullptr) err->errnum = refusal;
  errno = refusal;
  return false;
}

}  // namespace

bool TempOutput::commit(Error* err) { return commit_keeping(nullptr, err); }

// The commit; with replaced given, what the final name held is kept aside
// (or noted as none) until the caller drops it or puts it back.
bool TempOutput::commit_keeping(detail::ReplacedFile* replaced, Error* err) {
  if (!close(err)) return false;
  if (unnamed_) {
    if (!name_unnamed(replaced, err)) {
      discard();
      return false;
    }
    unnamed_ = false;
    const bool closed = fd_.close();
    if (tempPath_.empty()) {
      // Named in one step; a failed close can only be undone for a pair.
      if (!closed) {
        cannot_write(err);
        if (replaced != nullptr) ::unlink(finalPath_.c_str());
      }
      return closed;
    }
    if (!closed) {
      cannot_write(err);
      discard();
      return false;
    }
  }
  // Looked at only here, where something may stand: a name looked up
  // before every new file slows a folder that many threads fill. A link is
  // replaced, itself.
  if (!refuse_what_stands(finalPath_, err)) {
    const int refusal = errno;
    discard();
    errno = refusal;
    return false;
  }
  if (replaced != nullptr) keep_aside(finalPath_, replaced);
  if (gWholeFileCalls.rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
    fail_from_errno(err);
    if (replaced != nullptr) drop_kept(replaced);
    discard();
    return false;
  }
  release_slot(&slot_);
  tempPath_.clear();
  return true;
}

bool commit_pair(TempOutput* first, TempOutput* second, Error* err, const TempOutput** failed) {
  // Both are closed first, so a failed write shows before anything is renamed.
  TempOutput* const both[] = {first, second};
  for (TempOutput* t : both) {
    if (!t->close(err)) {
      *failed = t;
      first->discard();
      second->discard();
      return false;
    }
  }
  StopDeferral whole;  // the new pair or the earlier one, whatever signal comes
  detail::ReplacedFile replaced;
  if (!first->commit_keeping(&replaced, err)) {
    *failed = first;
    second->discard();
    return false;
  }
  if (!second->commit(err)) {
    *failed = second;
    put_back(first->finalPath_, &replaced);
    return false;
  }
  drop_kept(&replaced);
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

void detail::remove_named_temporaries() {
  for (TempNameEntry& entry : gTempNames) {
    if (entry.state.load() == 2) ::unlink(entry.path);
  }
}

bool write_all(int fd, const void* data, std::size_t size, Error* err) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, p, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return cannot_write(err);
    }
    p += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool write_whole(const std::string& path, const std::string& data, Error* err,
                 Durability durability) {
  TempOutput out;
  if (!out.create(path, err) || !write_all(out.fd(), data.data(), data.size(), err)) return false;
  if (durability == Durability::kCache) return out.commit(err);
  if (!out.sync(err) || !out.commit(err)) return false;
  const std::size_t slash = path.rfind('/');
  return sync_folder(slash == std::string::npos ? "." : path.substr(0, slash + 1), err);
}

void start_writeback_at_close(bool start) { gWritebackAtClose.store(start); }

bool sync_file(const std::string& path, Error* err) {
  UniqueFd fd(gWholeFileCalls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
  if (!fd.valid() || gWholeFileCalls.fdatasync(fd.get()) != 0) return cannot_write(err);
  return true;
}

bool sync_folder(const std::string& path, Error* err) {
  UniqueFd fd(gWholeFileCalls.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd.valid() || gWholeFileCalls.fsync(fd.get()) != 0) return cannot_write(err);
  return true;
}

bool sync_file_system(const std::string& path, Error* err) {
  UniqueFd fd(gWholeFileCalls.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd.valid() || gWholeFileCalls.syncfs(fd.get()) != 0) return cannot_write(err);
  return true;
}

}  // namespace htk
