// Faults injected into the HTK layer's naming calls (htk/whole_file_calls.h),
// for tests of what a failure at each step of a commit leaves behind.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "htk/whole_file.h"
#include "htk/whole_file_calls.h"

namespace testing_support {

// Points the layer's naming calls at a recorder for the life of the
// object: the call that names failName (a file name without folders) fails
// with EIO, and every final name given is noted in order. Serves one test
// at a time.
class NamingCalls {
 public:
  // noTmpfile: files cannot wait without a name, as on a file system
  // without O_TMPFILE.
  explicit NamingCalls(std::string failName = "", bool noTmpfile = false) {
    saved_ = gSaved = htk::detail::gWholeFileCalls;
    if (noTmpfile) {
      htk::detail::gWholeFileCalls.open = [](const char* path, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
          errno = EOPNOTSUPP;
          return -1;
        }
        return gSaved.open(path, flags, mode);
      };
    }
    gFailName = std::move(failName);
    gNamed.clear();
    htk::detail::gWholeFileCalls.link = [](int fromDir, const char* from, int toDir,
                                           const char* to, int flags) {
      return fails(to) ? -1 : noted(to, gSaved.link(fromDir, from, toDir, to, flags));
    };
    htk::detail::gWholeFileCalls.rename = [](const char* from, const char* to) {
      return fails(to) ? -1 : noted(to, gSaved.rename(from, to));
    };
  }
  ~NamingCalls() { htk::detail::gWholeFileCalls = saved_; }
  NamingCalls(const NamingCalls&) = delete;
  NamingCalls& operator=(const NamingCalls&) = delete;

  static const std::vector<std::string>& named() { return gNamed; }

 private:
  static std::string base(const char* path) {
    const std::string p = path;
    return p.substr(p.rfind('/') + 1);
  }
  static bool fails(const char* to) {
    if (base(to) != gFailName) return false;
    errno = EIO;
    return true;
  }
  static int noted(const char* to, int result) {
    if (result == 0 && !htk::is_temp_name(base(to))) gNamed.push_back(base(to));
    return result;
  }

  htk::detail::WholeFileCalls saved_;
  static inline htk::detail::WholeFileCalls gSaved;
  static inline std::string gFailName;
  static inline std::vector<std::string> gNamed;
};

}  // namespace testing_support
