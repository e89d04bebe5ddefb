#include "htk/mlf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "htk/text.h"

namespace htk {
namespace {

// A line longer than this is not a label line; it also bounds the memory
// one line can take.
constexpr std::size_t kMaxLineBytes = 1 << 20;

}  // namespace

std::string mlf_pattern_line(const std::string& name) {
  // An absolute name brings its own slash; "*//NAME" would match no path.
  const std::size_t start = std::min(name.find_first_not_of('/'), name.size());
  return "\"*/" + name.substr(start) + "\"\n";
}

bool is_mlf_pattern_name(const std::string& name) {
  return name.find_first_of(std::string("\"\n\0", 3)) == std::string::npos;
}

void MlfEntryWriter::feed(const char* data, std::size_t size) {
  if (size == 0) return;
  empty_ = false;
  endsInLineFeed_ = data[size - 1] == '\n';
  const char* end = data + size;
  while (data != end) {
    const char* lineFeed = static_cast<const char*>(std::memchr(data, '\n', end - data));
    if (lineFeed == nullptr) {
      std::fwrite(data, 1, end - data, out_);
      return;
    }
    std::fwrite(data, 1, lineFeed + 1 - data, out_);
    std::fputc(' ', out_);
    data = lineFeed + 1;
  }
}

void MlfEntryWriter::finish() {
  // A last line without its line feed still gets its space, and the line
  // feed that puts the terminator on a line of its own.
  if (!empty_ && !endsInLineFeed_) std::fputs(" \n", out_);
  std::fputs(kMlfTerminator, out_);
}

bool MlfReader::fail(const std::string& what, Error* err, ErrorCode code, int errnum) const {
  return htk::fail(err, code, "line " + std::to_string(lineNo_) + ": " + what, errnum);
}

bool MlfReader::read_line(std::string* line, Error* err) {
  line->clear();
  int c;
  while ((c = std::getc(in_)) != EOF && c != '\n') {
    if (line->size() == kMaxLineBytes) {
      ++lineNo_;
      return fail("longer than " + std::to_string(kMaxLineBytes) + " bytes", err,
                  ErrorCode::kLimit);
    }
    line->push_back(static_cast<char>(c));
  }
  if (std::ferror(in_)) {
    const int error = errno;
    ++lineNo_;
    return fail(std::string("cannot read: ") + std::strerror(error), err, ErrorCode::kSystem,
                error);
  }
  if (c == EOF && line->empty()) return false;
  ++lineNo_;
  return true;
}

bool MlfReader::next(MlfEntry* entry, Error* err) {
  err->clear();
  std::string line;
  if (!sawHeader_) {
    if (!read_line(&line, err)) {
      if (err->failed()) return false;
      lineNo_ = 1;
      return fail("the file is empty: no \"#!MLF!#\" header", err);
    }
    if (trim_blanks(line) != "#!MLF!#") return fail("expected the header \"#!MLF!#\"", err);
    sawHeader_ = true;
  }
  // The pattern line, after any blank lines.
  do {
    if (!read_line(&line, err)) return false;
    line = trim_blanks(line);
  } while (line.empty());
  if (line.size() < 2 || line.front() != '"') {
    return fail("expected a pattern line in double quotes, found \"" + line + "\"", err);
  }
  const std::size_t close = line.find('"', 1);
  if (close != line.size() - 1) {
    const std::string rest = close == std::string::npos ? "" : trim_blanks(line.substr(close + 1));
    if (rest.rfind("->", 0) == 0 || rest.rfind("=>", 0) == 0) {
      return fail("a pattern that points to other files (" + rest.substr(0, 2) +
                      ") is not read; only transcriptions in this file are",
                  err);
    }
    return fail("a pattern line holds one quoted pattern and nothing else", err);
  }
  entry->pattern = line.substr(1, close - 1);
  entry->lineNo = lineNo_;
  entry->lines.clear();
  for (;;) {
    if (!read_line(&line, err)) {
      if (err->failed()) return false;
      return fail("the entry \"" + entry->pattern + "\" of line " +
                      std::to_string(entry->lineNo) +
                      " has no terminator \".\" before the end of the file",
                  err);
    }
    const std::string content = trim_blanks(line);
    if (content == ".") return true;
    if (content.empty()) continue;
    LabelLine label;
    Error why;
    if (!parse_label_line(content, &label, &why)) return fail(why.message, err);
    label.lineNo = lineNo_;
    entry->lines.push_back(label);
  }
}

}  // namespace htk
