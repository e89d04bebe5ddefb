// Library-internal: how the writers open, close and remove an example's
// files. The library uses the C library's calls; the fuzz target points
// them at in-memory streams so that it can drive many writes a second
// without touching the disk. Not installed; the capture program never
// sees it.
#pragma once

#include <cstdio>

namespace framekeep::detail {

struct ExampleFiles {
  std::FILE* (*open)(const char* path, const char* mode);
  int (*close)(std::FILE* file);
  int (*remove)(const char* path);
};

// The calls every writer uses; std::fopen, std::fclose and std::remove
// unless replaced before the first write.
extern ExampleFiles gExampleFiles;

}  // namespace framekeep::detail
