// gestkit build: the training set folder OUT before anything is written to
// it: where it stands against RECORDINGS, made if missing, locked against a
// second build, and cleared of what a killed build left.
#pragma once

#include <cstdio>
#include <string>

#include "gestkit/state/build_state.h"
#include "htk/file_id.h"
#include "htk/unique_file.h"

namespace gestkit {

// Where OUT lies: refused when it is RECORDINGS or holds it (a build would
// write into the recordings, or read its own outputs as recordings);
// inside RECORDINGS it is only skipped by the scan. False with the reason
// in *err when refused.
bool check_out_against_recordings(const std::string& recordings, const std::string& out,
                                  std::string* err);

// OUT made ready for one build, and held: the lock is released when this
// is destroyed. Serves one build.
class OutFolder {
 public:
  OutFolder() = default;
  OutFolder(const OutFolder&) = delete;
  OutFolder& operator=(const OutFolder&) = delete;

  // Makes OUT and OUT/.gestkit if missing, shows that OUT takes new files,
  // and takes the lock of OUT/.gestkit/lock: waiting for another build of
  // OUT to end (saying so once on waitNotice when that is not null), or,
  // with noWait, failing at once. Then, when the build before did not end
  // normally, removes the temporary files it left in OUT and OUT/.gestkit.
  // False with "OUT: REASON" in *err.
  bool open(const std::string& out, bool noWait, std::FILE* waitNotice, std::string* err);

  // The identity of OUT, for the scan to skip it inside RECORDINGS.
  const htk::FileId& id() const { return id_; }

  // True when the build before this one did not end (its journal stands),
  // or left no state.
  bool previous_unfinished() const { return previousUnfinished_; }

 private:
  htk::UniqueFd lock_;
  htk::FileId id_;
  bool previousUnfinished_ = false;
};

// The journal of a build (OUT/.gestkit/journal): the record of each example
// it converts or fails, appended as it goes, so that a build killed midway
// is taken up by the next where it stopped. Serves the main thread.
class Journal {
 public:
  // Opens OUT's journal to append to it (a killed build's journal is kept
  // and added to). False with "PATH: REASON" in *err.
  bool open(const std::string& out, std::string* err);
  // Appends one record. The first failure is kept; later records are not
  // written, as a journal with a gap would mislead.
  void add(const ExampleRecord& record);
  // The first failure to write, or "".
  const std::string& problem() const { return problem_; }
  // Removes the journal: the state holds all it said.
  void remove();

 private:
  std::string path_;
  htk::UniqueFd fd_;
  std::string problem_;
};

}  // namespace gestkit
