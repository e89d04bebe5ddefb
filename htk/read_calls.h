// Library-internal: the system calls by which the layer's file readers
// (ParamReader) reach a file: open it, learn its kind and size, read it,
// close it. Everything uses the real calls; the fuzz target points them at
// memory, so that it reads many thousand files a second without a file
// system, and tests point them at failures. Not installed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace htk::detail {

struct ReaderCalls {
  int (*open)(const char* path, int flags);                // open(2)
  int (*fstat)(int fd, struct stat* st);                   // fstat(2)
  ssize_t (*read)(int fd, void* buffer, std::size_t size);  // read(2)
  int (*close)(int fd);                                    // close(2)
};

// The calls every reader uses: the real ones unless replaced before the
// first file is opened.
extern ReaderCalls gReaderCalls;

}  // namespace htk::detail
