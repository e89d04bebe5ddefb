// The identity of a file on disk (its device and inode), so that a program
// can tell that two names, or a name and an open file, are one file: an
// output never read as an input, an input never overwritten.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace htk {

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;  // false: no file (a name that could not be looked up)
};

inline FileId file_id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino, true}; }

// The file at path, or an unknown FileId when it cannot be looked up.
inline FileId path_id(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 ? file_id_of(st) : FileId();
}

// The file open as fd, or an unknown FileId.
inline FileId fd_id(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? file_id_of(st) : FileId();
}

// True when both are known and are one file.
inline bool same_file(const FileId& a, const FileId& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// The first of inputs that is the file standing under output, which
// writing output would replace; nullptr when none is, or nothing stands
// there. A link under output is itself replaced, not what it points to,
// so output is looked at without following one.
inline const std::string* overwritten_input(const std::string& output,
                                            const std::vector<std::string>& inputs) {
  struct stat st;
  if (::lstat(output.c_str(), &st) != 0) return nullptr;
  const FileId out = file_id_of(st);
  for (const std::string& in : inputs) {
    if (same_file(out, path_id(in.c_str()))) return &in;
  }
  return nullptr;
}

}  // namespace htk
