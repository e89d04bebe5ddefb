// collate: gathers the label files named in "labfiles" into the master label
// file "labels.mlf", both in the working directory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace collate {

// Exit statuses of collate.
constexpr int kExitCollated = 0;
constexpr int kExitIncomplete = 1;  // labels.mlf written, but a listed file was skipped or cut short
constexpr int kExitFailed = 255;    // labfiles unreadable, or labels.mlf not written

// Reads the next name from the list: skips white space, then takes every
// character up to the next white space or the end, whatever the length.
// Returns false when no name remains (the end of the list or a read error).
bool next_name(std::FILE* list, std::string* name);

// Why an entry was skipped or cut short, for the message naming the file.
enum class EntryResult {
  kWritten,     // the whole file, with its pattern line and terminator
  kUnreadable,  // nothing written: the file did not open or its first read failed
  kCutShort,    // a later read failed: the entry ends there with its terminator
};

// Identifies a file on disk, so the output is never read as a label file.
struct FileId {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool known = false;
};

// The identity of an open stream's file; unknown when it cannot be taken.
FileId file_id(std::FILE* stream);

// Writes the entry for the label file called name: the pattern line
// "\"*/NAME\"\n", its text and the terminator. The file is opened and read
// once before anything is written, so an unreadable file, or the output
// itself (outputId), gets no entry. Streams the file in fixed-size chunks.
// *err holds the cause of a failure.
EntryResult append_entry(const std::string& name, std::FILE* out, const FileId& outputId,
                         std::string* err);

// The whole program. Messages go to standard error. Returns the exit status.
int run_collate();

}  // namespace collate
