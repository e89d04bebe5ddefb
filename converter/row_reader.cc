#include "converter/row_reader.h"

#include <cerrno>
#include <cstring>

#include "htk/byte_order.h"
#include "htk/htk_format.h"
#include "htk/text.h"

namespace gestconv {
namespace {

constexpr int64_t kMaxMagnitude = int64_t{INT32_MAX} + 1;  // for INT32_MIN

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

std::string describe_char(unsigned char c) {
  char buf[16];
  if (c >= 0x21 && c < 0x7F) {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  } else {
    std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
  }
  return buf;
}

constexpr std::size_t kSampleBytes = htk::kGestconvSampSize;

}  // namespace

bool read_duration(std::FILE* timeFile, int32_t* duration, htk::Error* err) {
  const auto out_of_range = [err] {
    return htk::fail(err, htk::ErrorCode::kLimit, "duration outside the signed 32-bit range");
  };
  int c = std::getc(timeFile);
  while (c != EOF && htk::is_space(static_cast<unsigned char>(c))) c = std::getc(timeFile);
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = std::getc(timeFile);
  }
  int64_t magnitude = 0;
  bool sawDigit = false;
  for (; c != EOF && is_digit(static_cast<unsigned char>(c)); c = std::getc(timeFile)) {
    sawDigit = true;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kMaxMagnitude) return out_of_range();
  }
  if (std::ferror(timeFile)) {
    return htk::fail_errno(err, errno, std::string("cannot read: ") + std::strerror(errno));
  }
  if (!sawDigit) {
    return htk::fail(err, htk::ErrorCode::kMalformed, "does not begin with an integer");
  }
  if (!negative && magnitude > INT32_MAX) return out_of_range();
  *duration = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

void RowReader::release_ready() {
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(readyBytes_));
  readyBytes_ = 0;
  // The row in progress, if any, is the last sample left.
  if (row_.position > 0) row_.sample = samples_.data() + samples_.size() - kSampleBytes;
}

bool RowReader::fail(const char* what, htk::ErrorCode code, htk::Error* err) const {
  return htk::fail(err, code, "line " + std::to_string(line_) + ": " + what);
}

inline void RowReader::take_value(RowState& row, int64_t value) {
  if (row.position == 0) {
    samples_.resize(samples_.size() + kSampleBytes);  // zero-filled
    row.sample = samples_.data() + samples_.size() - kSampleBytes;
    row.nonZero = false;
  }
  if (row.position < htk::kValuesPerSample) {
    const float f = static_cast<float>(static_cast<int32_t>(value));
    htk::put_be_float(row.sample + 4 * row.position, f);
  }
  row.nonZero = row.nonZero || value != 0;
  if (++row.position == htk::kValuesPerRow) {
    row.position = 0;
    ++row.fullRows;
    row.lastFullNonZero = row.nonZero;
    row.previousFullBits = row.lastFullBits;
    row.lastFullBits = htk::get_be32(row.sample + kSampleBytes - 4);
  }
}

inline bool RowReader::end_number(RowState& row, bool sawDigit, bool negative, int64_t magnitude,
                                   const char** problem, htk::ErrorCode* code) {
  if (!sawDigit) {
    *problem = "sign without digits";
    *code = htk::ErrorCode::kMalformed;
  } else if (!negative && magnitude > INT32_MAX) {
    *problem = "integer outside the signed 32-bit range";
    *code = htk::ErrorCode::kLimit;
  } else if (row.fullRows >= INT32_MAX - 1 && row.position == 0) {
    *problem = "too many rows";
    *code = htk::ErrorCode::kLimit;
  } else {
    take_value(row, negative ? -magnitude : magnitude);
    return true;
  }
  return false;
}

// A line ends: notes the first line of 18 values and the first of another
// count, for the warning about uneven lines.
void RowReader::end_line(RowState& row, std::size_t line) {
  const int64_t read = row.fullRows * htk::kValuesPerRow + row.position;
  const int64_t values = read - row.lineStart;
  if (values > 0) lastValueLine_ = line;
  if (values == htk::kValuesPerRow) {
    sawRowLine_ = true;
  } else if (values > 0 && firstOtherLine_ == 0) {
    firstOtherLine_ = line;
    firstOtherLineValues_ = static_cast<std::size_t>(values);
  }
  row.lineStart = read;
}

bool RowReader::feed(const char* data, std::size_t size, htk::Error* err) {
  // The number in progress lives in locals: stores into the samples may
  // alias members, which would keep the compiler from holding them in
  // registers.
  bool inNumber = inNumber_, negative = negative_, sawDigit = sawDigit_;
  int64_t magnitude = magnitude_;
  std::size_t line = line_;
  RowState row = row_;
  const char* problem = nullptr;
  htk::ErrorCode code = htk::ErrorCode::kMalformed;
  std::string unexpected;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const end = p + size;
  while (p != end) {
    if (!inNumber) {
      unsigned char c = *p;
      if (htk::is_space(c)) {
        if (c == '\n') end_line(row, line++);
        ++p;
        continue;
      }
      if (c == '-' || c == '+') {
        negative = c == '-';
        ++p;
      } else if (is_digit(c)) {
        negative = false;
      } else {
        unexpected =
            "unexpected " + describe_char(c) + "; only integers and white space may appear";
        problem = unexpected.c_str();
        break;
      }
      inNumber = true;
      sawDigit = false;
      magnitude = 0;
    }
    const unsigned char* digits = p;
    for (; p != end; ++p) {
      unsigned digit = static_cast<unsigned>(*p) - '0';
      if (digit > 9) break;
      magnitude = magnitude * 10 + digit;
      if (magnitude > kMaxMagnitude) break;
    }
    sawDigit = sawDigit || p != digits;
    if (magnitude > kMaxMagnitude) {
      problem = "integer outside the signed 32-bit range";
      code = htk::ErrorCode::kLimit;
      break;
    }
    if (p == end) break;  // the number may go on in the next piece
    // The number ends here, at white space or at a sign that starts the next
    // one; that character is looked at again as the loop goes on.
    if (!sawDigit && !htk::is_space(*p)) {
      unexpected = "unexpected " + describe_char(*p) + " after a sign";
      problem = unexpected.c_str();
      break;
    }
    if (!end_number(row, sawDigit, negative, magnitude, &problem, &code)) break;
    inNumber = false;
  }
  inNumber_ = inNumber;
  negative_ = negative;
  sawDigit_ = sawDigit;
  magnitude_ = magnitude;
  line_ = line;
  row_ = row;
  // Every sample but the last is final.
  readyBytes_ = samples_.size() >= kSampleBytes ? samples_.size() - kSampleBytes : 0;
  return problem == nullptr || fail(problem, code, err);
}

bool RowReader::finish(htk::Error* err) {
  // The file ended straight after the digits of its last integer: the read
  // that took it met the end of the file, so no empty row is counted.
  const bool endedInNumber = inNumber_;
  if (inNumber_) {
    const char* problem;
    htk::ErrorCode code;
    if (!end_number(row_, sawDigit_, negative_, magnitude_, &problem, &code)) {
      return fail(problem, code, err);
    }
    inNumber_ = false;
  }
  end_line(row_, line_);
  if (sawRowLine_ && firstOtherLine_ != 0) {
    unevenLine_ = firstOtherLine_;
    unevenLineValues_ = firstOtherLineValues_;
  }
  int64_t count;
  bool lastRowNonZero;
  bool lastRowMade;
  if (row_.position > 0) {
    count = row_.fullRows + 1;  // a partly filled last row; its missing values are 0
    lastRowNonZero = row_.nonZero;
    lastRowMade = true;
    if (lastRowNonZero) partialRowValues_ = row_.position;
  } else if (row_.fullRows > 0 && endedInNumber) {
    count = row_.fullRows;
    lastRowNonZero = row_.lastFullNonZero;
    lastRowMade = true;
  } else {
    count = row_.fullRows + 1;  // one more read found nothing and was counted
    lastRowNonZero = false;
    lastRowMade = false;
  }
  // The scratch file gets position 15 of the last sample that stays.
  const bool partialRow = row_.position > 0;
  lastValueBits_ = partialRow ? htk::get_be32(row_.sample + kSampleBytes - 4) : row_.lastFullBits;
  if (!lastRowNonZero) {
    --count;
    if (lastRowMade) {
      samples_.resize(samples_.size() - kSampleBytes);
      lastValueBits_ = partialRow ? row_.lastFullBits : row_.previousFullBits;
    }
  }
  readyBytes_ = samples_.size();
  if (count == 0) {
    return htk::fail(
        err, htk::ErrorCode::kMalformed,
        "no frames to convert (the file is empty or holds no row with a value other than 0)");
  }
  frameCount_ = static_cast<int32_t>(count);
  return true;
}

}  // namespace gestconv
