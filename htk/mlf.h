// HTK master label files: the layout this suite writes (the header, one
// entry per label file: a pattern line, the label file's lines each
// followed by one space, and a terminator), and a streaming reader that
// takes that layout as well as the standard one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "htk/error.h"
#include "htk/label_file.h"

namespace htk {

constexpr const char kMlfHeader[] = "#!MLF!#\n";
constexpr const char kMlfTerminator[] = ".\n";

// The pattern line of an entry: "\"*/NAME\"\n", where an absolute NAME
// gives "\"*/abs/NAME\"\n" (its leading slashes become the one after the
// "*").
std::string mlf_pattern_line(const std::string& name);

// True when name can stand in a pattern line that a reader parses back:
// no double quote, no line feed and no NUL.
bool is_mlf_pattern_name(const std::string& name);

// Writes the body of one entry, a label file's text fed in pieces of any
// size: every line is copied whole and followed by one space, so each line
// after the first begins with a space. finish() ends the entry: a last line
// without a line feed gets its space and a line feed, then the terminator
// ".\n" follows. Writes to out, which stays the caller's; serves one entry.
class MlfEntryWriter {
 public:
  explicit MlfEntryWriter(std::FILE* out) : out_(out) {}
  void feed(const char* data, std::size_t size);
  void finish();

 private:
  std::FILE* out_;
  bool empty_ = true;
  bool endsInLineFeed_ = false;
};

// One entry read back: its pattern (between the quotes) and its lines.
struct MlfEntry {
  std::string pattern;
  std::vector<LabelLine> lines;  // lineNo counts lines of the whole file
  std::size_t lineNo = 0;        // the pattern line's
};

// Reads a master label file entry by entry. Accepts the header "#!MLF!#",
// then entries of a pattern line in double quotes, label lines "start end
// name" with any blanks around them, and a terminator line "." (with any
// blanks around it); blank lines between entries are skipped. Anything else
// is an error naming the line. Holds one entry and one line at a time.
// Serves one caller; reads from a stream that stays the caller's.
class MlfReader {
 public:
  explicit MlfReader(std::FILE* in) : in_(in) {}
  MlfReader(const MlfReader&) = delete;
  MlfReader& operator=(const MlfReader&) = delete;

  // Reads the next entry into *entry. Returns false at the end of the file
  // with *err cleared, or at the first error with "line N: ..." in *err:
  // kSystem (with the errno) for a read that failed, kLimit for a line
  // longer than 1 MiB, kMalformed for anything else.
  bool next(MlfEntry* entry, Error* err);

 private:
  // Reads one line without its line feed; false at the end of the file.
  bool read_line(std::string* line, Error* err);
  bool fail(const std::string& what, Error* err, ErrorCode code = ErrorCode::kMalformed,
            int errnum = 0) const;

  std::FILE* in_;
  std::size_t lineNo_ = 0;
  bool sawHeader_ = false;
};

}  // namespace htk
