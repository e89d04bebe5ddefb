#include "corpus/folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corpus {
namespace {

FolderEntry::Kind kind_of(DIR* dir, const dirent* e) {
  using Kind = FolderEntry::Kind;
  if (e->d_type == DT_REG) return Kind::kFile;
  if (e->d_type == DT_DIR) return Kind::kFolder;
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return Kind::kOther;
  struct stat st;
  if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) return Kind::kOther;
  return S_ISDIR(st.st_mode) ? Kind::kFolder : S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOther;
}

}  // namespace

bool list_folder(const std::string& path, std::vector<FolderEntry>* entries, htk::Error* err) {
  entries->clear();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return htk::fail_errno(err, errno, path + ": " + std::strerror(errno));
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      entries->push_back({e->d_name, kind_of(dir, e)});
    }
    errno = 0;
  }
  const int readErrno = errno;
  ::closedir(dir);
  if (readErrno != 0) {
    return htk::fail_errno(err, readErrno, path + ": cannot list: " + std::strerror(readErrno));
  }
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join_path(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace corpus
