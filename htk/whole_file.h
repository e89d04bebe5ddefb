// Files that appear whole or not at all: written as a file with no name yet
// (O_TMPFILE) in the final name's folder, or, where the file system cannot
// do that, under a temporary name beside the final one, and given the final
// name only when complete. A run that fails or is killed leaves the old file
// (or none) under the final name, never half a file.
#pragma once

#include <string>

#include "htk/error.h"
#include "htk/unique_file.h"

namespace htk {

namespace detail {
struct ReplacedFile;  // what a commit of a pair replaced, until the pair is complete
}

// The suffix of every temporary name: FINAL + ".tmp" + six characters,
// FINAL's file name cut short where the whole would pass kMaxNameBytes.
constexpr const char kTempInfix[] = ".tmp";
constexpr std::size_t kTempRandomChars = 6;
// The longest file name (one folder entry) that Linux file systems take.
constexpr std::size_t kMaxNameBytes = 255;

// True when name (a file name without folders) is a temporary name that
// this layer makes, so a later run may remove what a killed one left.
bool is_temp_name(const std::string& name);

// A fresh temporary name beside path, as this layer names its temporaries
// (is_temp_name() knows it), for a caller that makes something else there
// under such a name (a folder that takes the place of another).
std::string temp_path_beside(const std::string& path);

// One output file on its way to its final name. Serves one writer; not
// copyable. Destroying it before commit() removes the temporary file. A
// file with no name vanishes by itself however the process ends; a named
// temporary is removed by a stop signal (htk/signals.h) and left behind
// only by a kill that cannot be caught, for a later run to remove.
//
// Failures fill an Error: code kSystem with the errno of the call that
// failed, or kNotRegular for what stands under the final name; the message
// is the reason alone, without the path, as strerror gives it.
class TempOutput {
 public:
  TempOutput() = default;
  ~TempOutput() { discard(); }
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  // How the file waits for its final name: with no name where the file
  // system allows, else (or when asked) under a temporary name.
  enum class Kind { kUnnamedWherePossible, kNamed };

  // Creates a new, empty temporary file beside finalPath, with the mode of
  // a newly created file (0666 less the file-creation mask). Fails, with
  // the reason in *err, when the folder cannot take a new file.
  bool create(const std::string& finalPath, Error* err, Kind kind = Kind::kUnnamedWherePossible);

  int fd() const { return fd_.get(); }
  // The temporary's name; empty while the file has none.
  const std::string& temp_path() const { return tempPath_; }
  const std::string& final_path() const { return finalPath_; }

  // Says in *same whether the file written so far holds exactly the bytes
  // of the regular file under the final name (false when there is none, or
  // a link or anything else stands there), for a caller that keeps an
  // unchanged file instead of replacing it. Call it before close(). False
  // with the reason in *err when a read fails.
  bool same_as_final(bool* same, Error* err) const;

  // Flushes what was written to the disk (fdatasync), for a file whose
  // name must never stand for lost bytes after a power cut. Call it before
  // close(). On failure the temporary is removed and *err says why.
  bool sync(Error* err);

  // Ends the writing, so that a failure to write shows before any file is
  // renamed (a named temporary is closed here). On failure the temporary is
  // removed and *err says why.
  bool close(Error* err);

  // Gives the file its final name, replacing what stood there, and closes
  // it. On failure the temporary is removed, the final name is untouched,
  // and *err says why. A folder ("Is a directory", errno EISDIR), a FIFO, a
  // device or a socket (is_regular_mode's words, errno EINVAL) under the
  // final name is never replaced (code kNotRegular).
  bool commit(Error* err);

  // Closes and removes the temporary file, if any is left.
  void discard();

 private:
  friend bool commit_pair(TempOutput* first, TempOutput* second, Error* err,
                          const TempOutput** failed);

  bool create_named(Error* err);
  bool name_unnamed(detail::ReplacedFile* replaced, Error* err);
  bool commit_keeping(detail::ReplacedFile* replaced, Error* err);

  UniqueFd fd_;
  bool unnamed_ = false;  // an O_TMPFILE file, until commit() names it
  int slot_ = -1;         // where end_by_signal finds the temporary's name
  std::string tempPath_;
  std::string finalPath_;
};

// Commits first and then second as one: when second cannot take its final
// name, first's final name is given back what it held before (the earlier
// file, or no file), so a failure leaves both final names as they were.
// That takes a hard link to the earlier file, for the moment between the
// two renames; where the file system has none, a failure of the second
// leaves the first committed. On failure both temporaries are removed,
// *failed is the one that failed and *err says why. The two renames are
// one StopDeferral (htk/signals.h): a stop signal cannot end the process
// between them and leave the new first beside the earlier second.
bool commit_pair(TempOutput* first, TempOutput* second, Error* err, const TempOutput** failed);

// Writes all of size bytes to fd, retrying after signals. On failure says
// why in *err ("cannot write: REASON").
bool write_all(int fd, const void* data, std::size_t size, Error* err);

// How far a write_whole goes before it returns: to the page cache, which a
// power cut may lose, or to the disk, the file's bytes first and its name
// after (the folder flushed once it is named).
enum class Durability { kCache, kDisk };

// Writes data as the whole of the file at path, through a temporary file.
bool write_whole(const std::string& path, const std::string& data, Error* err,
                 Durability durability = Durability::kCache);

// Makes every TempOutput of this process start writing its bytes to the
// disk as it is closed, without waiting for them (sync_file_range), for a
// program that flushes its outputs later (sync_file_system): the disk then
// works while the program goes on, and the flush waits for little.
void start_writeback_at_close(bool start);

// Flushes the bytes of the file at path to the disk (fdatasync), for a
// file named already whose name must not outlive its bytes in a power cut.
bool sync_file(const std::string& path, Error* err);

// Flushes the entries of the folder at path to the disk (fsync of the
// folder), so that the names given in it survive a power cut.
bool sync_folder(const std::string& path, Error* err);

// Flushes to the disk everything written to the file system that holds
// path (syncfs), so that a power cut after it loses none of it.
bool sync_file_system(const std::string& path, Error* err);

}  // namespace htk
