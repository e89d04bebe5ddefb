// What gestkit build remembers about a training set, in OUT/.gestkit/: per
// example the recording it came from, the identity of its inputs and of the
// outputs it wrote, the gesture and name it was built under, and its verdict
// with the messages behind it; and a mark that says whether the lists
// (labfiles, labels.mlf, train.scp, gestures) were written whole. build
// writes it; check and report read it, to say what build left out and why.
//
// The state file is text, one record a line, fields separated by tabs:
//   gestkit-build-state 1
//   recordings PATH
//   names example|gesture-example
//   generation N
//   lists LABFILES MLF SCP GESTURES       (stamps of the lists as build left them)
//   note PATH MESSAGE                      (about the tree: a file that is no example)
//   example RECORDING GESTURE NAME VERDICT DURATION FRAMES HASH DATA TIME EXT LAB
//           CONVERSION_NOTES [NOTE...]
// RECORDING is the data file's path below RECORDINGS ("walk/ex01"); VERDICT
// is converted, warned or failed; DURATION the label's end time; FRAMES the
// parameter file's nSamples (0 when none was made); HASH 16 hex digits of
// the data file's bytes, or "-"; DATA, TIME, EXT and LAB are stamps
// "SIZE:MTIME_NS:CTIME_NS:INODE", or "-" for a file that was not there (or,
// for EXT and LAB, that build did not write); each NOTE is one warning, or
// the reason for a failure, the first CONVERSION_NOTES of them from the
// conversion of the recording, the others about it against the rest of the
// set (its frame rate, a copy of another recording). In every field a
// backslash, a tab, a line feed and every other control character are
// written as "\\", "\t", "\n" and "\xNN", so any name survives the trip.
// The lists mark is one line, "writing N" or "complete N". While a build
// runs, the journal gets an example line for each example it converts or
// fails, as it goes, so that a build that is killed is taken up by the next
// where it stopped; a build that ends writes the state and removes it. The
// journal is text too:
//   gestkit-build-journal 1
//   boot BOOT_ID                  (the kernel's boot_id when it was begun)
//   example ...                   (as in the state, one a line)
// Its lines are written as the outputs they name are, not after those reach
// the disk: a journal of another boot (a power cut came since) is not
// trusted, and what it says is converted again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "htk/error.h"

namespace gestkit {

// OUT/.gestkit/ and the files in it.
constexpr const char kStateFolder[] = ".gestkit";
constexpr const char kStateFileName[] = "state";
constexpr const char kListsMarkName[] = "lists";
constexpr const char kLockFileName[] = "lock";
constexpr const char kJournalName[] = "journal";

// A file as build last saw it: enough to tell that it has changed since, or
// was replaced by another file.
struct FileStamp {
  bool present = false;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  uint64_t inode = 0;
};
bool operator==(const FileStamp& a, const FileStamp& b);
inline bool operator!=(const FileStamp& a, const FileStamp& b) { return !(a == b); }

// The stamp of a file that stat() described.
FileStamp stamp_of(const struct stat& st);

// The stamp of the file at path; not present when it cannot be looked up.
FileStamp stamp_path(const std::string& path);

enum class Verdict {
  kConverted,  // in the set, nothing to say
  kWarned,     // in the set, with warnings (notes)
  kFailed,     // left out, for the reason in notes
};
const char* verdict_name(Verdict v);

// One recording and what build made of it.
struct ExampleRecord {
  std::string recording;  // the data file below RECORDINGS: "GESTURE/EXAMPLE"
  std::string gesture;
  std::string outName;   // NAME of NAME.ext and NAME.lab in OUT
  Verdict verdict = Verdict::kFailed;
  int32_t duration = 0;  // the label's end time, as the .lab holds it
  int32_t frames = 0;    // nSamples of the parameter file
  bool hasHash = false;
  uint64_t dataHash = 0;  // of the data file's bytes
  FileStamp data, time;   // the inputs as they were when build last looked
  FileStamp ext, lab;     // the outputs build wrote and left, as it left them
  // One line each, without the path: what the conversion said (warnings,
  // or why it failed), then what build said of the example against the
  // rest of the set.
  std::vector<std::string> notes;
  std::vector<std::string> setNotes;
};

// A file of the tree that is no example, and what build said of it.
struct TreeNote {
  std::string path;  // as build printed it: RECORDINGS/...
  std::string what;
};

bool operator==(const ExampleRecord& a, const ExampleRecord& b);
bool operator==(const TreeNote& a, const TreeNote& b);

struct BuildState {
  std::string recordings;     // RECORDINGS as given to the build
  std::string names;          // "example" or "gesture-example"
  uint64_t generation = 0;    // counts the builds that wrote lists
  // labfiles, labels.mlf, train.scp and gestures as build left them, so
  // that a build that changes nothing need not read them.
  FileStamp lists[4];
  std::vector<TreeNote> tree;
  std::vector<ExampleRecord> examples;  // sorted by recording, bytewise
};

bool operator==(const BuildState& a, const BuildState& b);
inline bool operator!=(const BuildState& a, const BuildState& b) { return !(a == b); }

// OUT/.gestkit and the paths of its files.
std::string state_folder(const std::string& out);
std::string state_file(const std::string& out);
std::string lists_mark_file(const std::string& out);
std::string lock_file(const std::string& out);
std::string journal_file(const std::string& out);

// Errors: code kSystem (errnum set) for a file that cannot be read or
// written, kNotRegular for one that is not a regular file, kMalformed for
// one that does not parse; the message "PATH: REASON" or "PATH: line N:
// ...".

// Reads OUT's state. Returns true with *found false when OUT has none (a set
// that build did not write, or wrote before it kept a state); false when it
// cannot be read or does not parse.
bool read_build_state(const std::string& out, BuildState* state, bool* found, htk::Error* err);

// The text of the state file.
std::string build_state_text(const BuildState& state);

// Writes OUT's state whole or not at all (OUT/.gestkit must exist), its
// bytes on the disk before its name.
bool write_build_state(const std::string& out, const BuildState& state, htk::Error* err);

// One example line of the state file (with its line feed), and back.
std::string example_line(const ExampleRecord& record);
bool parse_example_line(const std::string& line, ExampleRecord* record);

// The first line of a journal, and its boot line for the boot bootId.
constexpr const char kJournalMagic[] = "gestkit-build-journal 1";
std::string journal_header(const std::string& bootId);

// The kernel's identity of the running boot (/proc/sys/kernel/random/
// boot_id), or "" where it cannot be read.
std::string boot_id();

// What a journal holds.
struct JournalContents {
  std::string boot;                    // the boot it was begun in ("" when not said)
  std::vector<ExampleRecord> records;  // in the order written
  std::size_t completeBytes = 0;       // its bytes up to the end of its last whole line
};

// Reads OUT's journal: the example lines of a build that did not end, in the
// order written (a later line of a recording replaces an earlier one). A
// journal cut short anywhere, by a kill while it was written, holds what its
// whole lines say (its first lines cut short: nothing). *found false when
// there is none; false when a whole line does not parse.
bool read_journal(const std::string& out, JournalContents* journal, bool* found,
                  htk::Error* err);

// Whether the lists were last written whole: "complete N", or "writing N"
// while a build renames them (left so by a build that was killed).
struct ListsMark {
  bool complete = true;
  uint64_t generation = 0;
};

// Reads OUT's lists mark; *found false when there is none.
bool read_lists_mark(const std::string& out, ListsMark* mark, bool* found, htk::Error* err);
// Writes it whole, on the disk before it returns.
bool write_lists_mark(const std::string& out, const ListsMark& mark, htk::Error* err);

// A field as the state file holds it, and back. unescape_field returns
// false on an escape it does not know.
std::string escape_field(const std::string& text);
bool unescape_field(const std::string& field, std::string* text);

}  // namespace gestkit
