// Library-internal: the system calls by which htk::TempOutput makes its
// file and gives it a name. Everything uses the real calls; tests point
// them at failures, to see what a fault at each step leaves behind (a pair
// whose second file cannot be named, a file system without files that wait
// with no name). Not installed.
#pragma once

#include <sys/types.h>

namespace htk::detail {

struct WholeFileCalls {
  // open(2): the new temporary file, with or without a name.
  int (*open)(const char* path, int flags, mode_t mode);
  // linkat(2): a file with no name linked in, or a replaced file kept aside.
  int (*link)(int fromDir, const char* from, int toDir, const char* to, int flags);
  // rename(2): a temporary (or a file kept aside) moved over its final name.
  int (*rename)(const char* from, const char* to);
};

// The calls every TempOutput uses: the real ones unless replaced before
// the first TempOutput is made.
extern WholeFileCalls gWholeFileCalls;

}  // namespace htk::detail
