// collate: gathers the label files named in "labfiles" into the master label
// file "labels.mlf", both in one folder (the working directory for the
// program).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>
#include <string>

namespace collate {

// Exit statuses of collate.
constexpr int kExitCollated = 0;
// labels.mlf written, but a listed file was skipped or cut short.
constexpr int kExitIncomplete = 1;
// labfiles unusable, or labels.mlf not written (the old one stays).
constexpr int kExitFailed = 255;
constexpr int kExitHelp = 0;        // --help: the usage on standard output
constexpr int kExitUsage = 255;     // any other argument

// The longest listed name that can name a file: the system's limit on a path.
constexpr std::size_t kMaxNameBytes = PATH_MAX - 1;

// Reads the next name from the list: skips white space, then takes every
// character up to the next white space or the end. A name longer than
// kMaxNameBytes is kept to its first kMaxNameBytes + 1 characters and the
// rest of it skipped, so that memory stays bounded; the caller refuses it.
// Returns false when no name remains: the end of the list, or a read error
// (a name that the error cut short is not returned).
bool next_name(std::FILE* list, std::string* name);

// Writes DIR/labels.mlf from the names in DIR/labfiles, names taken relative
// to DIR (as listed when absolute): the bytes that the program run in DIR
// writes. The output is written under a temporary name beside labels.mlf and
// renamed over it once every entry is written and the file closed, so a run
// that fails or is killed leaves the old labels.mlf (or none) as it was, and
// runs at once leave one whole output. Listed files are opened without
// blocking and read only when they are regular files; a name that holds a
// NUL or a double quote, or is too long, is skipped. Messages
// ("collate: NAME: REASON", NAME as listed) go to messages, which stays the
// caller's. Changes no working directory and keeps no state between calls,
// so threads may run it at once for different folders. Returns the exit
// status. Out of memory lets std::bad_alloc reach the caller (nothing is
// then left behind).
int run_collate_in(const std::string& dir, std::FILE* messages);

// The whole program: run_collate_in(".", stderr).
int run_collate();

}  // namespace collate
