// Library-internal: how collate reads its list and the label files it
// names. collate uses the real calls; tests point them at failures, to see
// what a read that fails at each point leaves behind. Not installed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace collate::detail {

struct ReadCalls {
  // Opens the list at path for reading, as fopen(path, "re") does: null,
  // with errno set, when it cannot.
  std::FILE* (*open_list)(const char* path);
  // read(2) on a listed label file.
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
};

// The calls every run uses: the real ones unless replaced before the run.
extern ReadCalls gReadCalls;

}  // namespace collate::detail
