// Library-internal: how the writers make, finish and drop an example's two
// files. The library writes each file under a temporary name beside its
// final one and renames both into place once both are complete; the fuzz
// target points these calls at in-memory streams so that it can drive many
// writes a second without touching the disk, and tests point them at
// failures. Not installed; the capture program never sees it.
#pragma once

#include <cstdio>
#include <string>

#include "htk/error.h"
#include "htk/whole_file.h"

namespace framekeep::detail {

// One file of an example on its way to its final name. The writer fills
// path, writes to stream between open and close, and never allocates
// while stream is open, so that out of memory leaves no stream behind.
struct ExampleFile {
  std::string path;             // the final name, in the working directory
  std::FILE* stream = nullptr;  // open between open and close
  htk::TempOutput temp;         // the temporary file behind stream
  bool committed = false;       // renamed to path
};

// Each call that can fail fills *err as htk::TempOutput does: code kSystem
// with the errno of the call that failed, or kNotRegular for what stands
// under the final name; the message is the reason alone, as strerror gives
// it, which framekeep prints after the file's name.
struct ExampleFiles {
  // Creates a new temporary file beside file->path and opens file->stream
  // on it. False, with the reason in *err, when the folder takes no file.
  bool (*open)(ExampleFile* file, htk::Error* err);
  // Closes file->stream. False, with the reason in *err, when a write to it
  // or the close failed.
  bool (*close)(ExampleFile* file, htk::Error* err);
  // Renames the closed temporary file over file->path. False, with the
  // reason in *err, when it cannot; the temporary is then removed.
  bool (*commit)(ExampleFile* file, htk::Error* err);
  // Drops the file: closes its stream if open and removes its temporary,
  // or the file at its final name once committed.
  void (*discard)(ExampleFile* file);
};

// The calls every writer uses: temporary files on disk unless replaced
// before the first write.
extern ExampleFiles gExampleFiles;

}  // namespace framekeep::detail
