// Owners of open files, so that every path out of a function, error paths
// included, closes what it opened.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace htk {

// Owns a file descriptor; closes it when destroyed unless released.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the descriptor.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (its result unread) and takes fd.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor and says whether the close succeeded.
  bool close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Owns a stream; closes it when destroyed unless released.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Closes f and says whether every write to it reached the file.
inline bool close_checked(UniqueFile f) {
  std::FILE* raw = f.release();
  const bool wrote = !std::ferror(raw);
  return (std::fclose(raw) == 0) && wrote;
}

}  // namespace htk
