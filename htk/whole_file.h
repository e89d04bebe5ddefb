// Files that appear whole or not at all: written under a temporary name
// beside the final one, then renamed over it. A run that fails or is killed
// leaves the old file (or none) under the final name, never half a file.
#pragma once

#include <string>

#include "unique_file.h"

namespace htk {

// The suffix of every temporary name: FINAL + ".tmp" + six characters.
constexpr const char kTempInfix[] = ".tmp";
constexpr std::size_t kTempRandomChars = 6;

// True when name (a file name without folders) is a temporary name that
// this layer makes, so a later run may remove what a killed one left.
bool is_temp_name(const std::string& name);

// One output file on its way to its final name. Serves one writer; not
// copyable. Destroying it before commit() removes the temporary file.
class TempOutput {
 public:
  TempOutput() = default;
  ~TempOutput() { discard(); }
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  // Creates a new, empty temporary file beside finalPath, with the mode of
  // a newly created file (0666 less the file-creation mask). Fails, with
  // the reason in *err, when the folder cannot take a new file.
  bool create(const std::string& finalPath, std::string* err);

  int fd() const { return fd_.get(); }
  const std::string& temp_path() const { return tempPath_; }
  const std::string& final_path() const { return finalPath_; }

  // Closes the file, so that a failure to write it shows before any rename.
  // On failure the temporary is removed and *err says why.
  bool close(std::string* err);

  // Closes the file (unless close() did) and renames it over the final
  // name. On failure the temporary is removed, the final name is untouched,
  // and *err says why.
  bool commit(std::string* err);

  // Closes and removes the temporary file, if any is left.
  void discard();

 private:
  UniqueFd fd_;
  int slot_ = -1;  // where the signal handler finds the temporary's name
  std::string tempPath_;
  std::string finalPath_;
};

// Makes the signals that end a process by default (SIGHUP, SIGINT, SIGQUIT,
// SIGPIPE, SIGTERM) first remove every temporary file a TempOutput of this
// process holds, then end it as before. For programs; call once from main.
void remove_temporaries_on_signals();

// Writes all of size bytes to fd, retrying after signals. On failure says
// why in *err ("cannot write: REASON").
bool write_all(int fd, const void* data, std::size_t size, std::string* err);

// Writes data as the whole of the file at path, through a temporary file.
bool write_whole(const std::string& path, const std::string& data, std::string* err);

}  // namespace htk
