// Small pieces that gestkit's verbs share: reading a small text file or a
// text file line by line with bounded memory, and writing numbers as text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "htk/regular_file.h"
#include "htk/unique_file.h"

namespace gestkit {

// Reads the whole file at path into *text, refusing one of more than
// maxBytes bytes (a label file is a line or two; a huge one is a mistake and
// must not fill the memory) and one that is not a regular file, as
// htk::open_regular does. On failure returns false with the reason in *err,
// without the path: "No such file or directory", "is a directory", "is a
// FIFO, not a regular file", "larger than N bytes".
bool read_small_file(const std::string& path, std::size_t maxBytes, std::string* text,
                     std::string* err);

// Reads a text file one line at a time, each at most kMaxLineBytes long.
// Owns its stream; serves one caller.
class LineReader {
 public:
  static constexpr std::size_t kMaxLineBytes = 1 << 16;

  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens path for reading, a regular file only (htk::open_regular); false with
  // the reason in *err.
  bool open(const std::string& path, std::string* err);
  // The next line without its line feed (and without a carriage return
  // before it). Returns false at the end of the file with *err empty, or on
  // a read error or an overlong line with "line N: ..." in *err.
  bool next(std::string* line, std::string* err);
  // Lines returned so far: the number of the last one.
  std::size_t line_no() const { return lineNo_; }

 private:
  htk::UniqueFile in_;
  std::size_t lineNo_ = 0;
};

// The shortest text that reads back as the same float: "0.1", "1e-07",
// "16777216"; "nan", "-nan", "inf" and "-inf" for the values that are not
// finite.
std::string float_text(float value);

// A time in units of 100 ns as seconds, exactly: "1.001001", "0", "-0.5".
std::string seconds_text(int64_t units);

// A count of 100 ns units in seconds, as a double.
double to_seconds(int64_t units);

}  // namespace gestkit
