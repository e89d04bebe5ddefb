#include "gestkit/common/text_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "htk/htk_format.h"

namespace gestkit {



bool read_small_file(const std::string& path, std::size_t maxBytes, std::string* text,
                     std::string* err) {
  htk::UniqueFd fd;
  if (!htk::open_regular(path, &fd, err)) return false;
  text->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = std::string("cannot read: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    if (text->size() + static_cast<std::size_t>(got) > maxBytes) {
      *err = "larger than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    text->append(buffer, static_cast<std::size_t>(got));
  }
  if (!fd.close()) {
    *err = std::string("cannot close: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool LineReader::open(const std::string& path, std::string* err) {
  lineNo_ = 0;
  in_.reset();
  htk::UniqueFd fd;
  if (!htk::open_regular(path, &fd, err)) return false;
  in_.reset(::fdopen(fd.get(), "r"));
  if (!in_) {
    *err = std::strerror(errno);
    return false;
  }
  fd.release();  // the stream owns it now
  return true;
}

bool LineReader::next(std::string* line, std::string* err) {
  err->clear();
  line->clear();
  if (!in_) return false;
  int c;
  while ((c = std::getc(in_.get())) != EOF && c != '\n') {
    if (line->size() == kMaxLineBytes) {
      *err = "line " + std::to_string(lineNo_ + 1) + ": longer than " +
             std::to_string(kMaxLineBytes) + " bytes";
      return false;
    }
    line->push_back(static_cast<char>(c));
  }
  if (std::ferror(in_.get())) {
    *err = "line " + std::to_string(lineNo_ + 1) + ": cannot read: " + std::strerror(errno);
    return false;
  }
  if (c == EOF && line->empty()) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  ++lineNo_;
  return true;
}

std::string float_text(float value) {
  char buffer[32];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

static_assert(htk::kTimeUnitsPerSecond == 10000000, "seconds_text writes 7 decimals");

std::string seconds_text(int64_t units) {
  const int64_t perSecond = htk::kTimeUnitsPerSecond;
  const bool negative = units < 0;
  // The magnitude as unsigned, so that INT64_MIN is no trouble.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / perSecond);
  uint64_t fraction = magnitude % perSecond;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 7 - digits.size(), '0');  // 7 decimals: 10^7 units a second
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}

double to_seconds(int64_t units) {
  return static_cast<double>(units) / static_cast<double>(htk::kTimeUnitsPerSecond);
}

}  // namespace gestkit
