#include "gestconv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstring>

#include "byte_order.h"
#include "htk_format.h"
#include "label_file.h"
#include "param_file.h"
#include "unique_file.h"

namespace gestconv {
namespace {

constexpr std::size_t kReadChunk = 1 << 18;
constexpr int64_t kMaxMagnitude = int64_t{INT32_MAX} + 1;  // for INT32_MIN
constexpr const char kScratchFile[] = "tempbin";

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

}  // namespace

OutputNames derive_output_names(const std::string& examplePath) {
  OutputNames names;
  std::size_t slash = examplePath.find('/');
  if (slash == std::string::npos) {
    names.dataName = examplePath;
    names.timePath = "time_" + examplePath;
  } else {
    names.dataName = examplePath.substr(slash + 1);
    names.timePath = examplePath.substr(0, slash) + "/time_" + names.dataName;
  }
  names.labelPath = names.dataName + htk::kLabelSuffix;
  names.paramPath = names.dataName + htk::kParamSuffix;
  return names;
}

bool read_duration(std::FILE* timeFile, int32_t* duration, std::string* err) {
  int c = std::getc(timeFile);
  while (c != EOF && is_space(static_cast<unsigned char>(c))) c = std::getc(timeFile);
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
    if (magnitude > kMaxMagnitude) {
      *err = "duration outside the signed 32-bit range";
      return false;
    }
  }
  if (std::ferror(timeFile)) {
    *err = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  if (!sawDigit) {
    *err = "does not begin with an integer";
    return false;
  }
  if (!negative && magnitude > INT32_MAX) {
    *err = "duration outside the signed 32-bit range";
    return false;
  }
  *duration = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

RowReader::RowReader() { image_.resize(htk::kHeaderBytes); }

void RowReader::expect_input_bytes(std::size_t bytes) {
  // A row takes at least 36 bytes of text: 18 digits and 18 separators.
  const std::size_t maxRows = bytes / 36 + 1;
  if (maxRows < (std::size_t{1} << 28)) image_.reserve(htk::kHeaderBytes + maxRows * 64);
}

bool RowReader::fail(const char* what, std::string* err) const {
  *err = "line " + std::to_string(line_) + ": " + what;
  return false;
}

inline void RowReader::take_value(RowState& row, int64_t value) {
  if (row.position == 0) {
    image_.resize(image_.size() + htk::kGestconvSampSize);  // zero-filled
    row.sample = image_.data() + image_.size() - htk::kGestconvSampSize;
    row.nonZero = false;
  }
  if (row.position < htk::kValuesPerSample) {
    htk::put_be_float(row.sample + 4 * row.position,
                      static_cast<float>(static_cast<int32_t>(value)));
  }
  row.nonZero = row.nonZero || value != 0;
  if (++row.position == htk::kValuesPerRow) {
    row.position = 0;
    ++row.fullRows;
    row.lastFullNonZero = row.nonZero;
  }
}

inline const char* RowReader::end_number(RowState& row, bool sawDigit, bool negative,
                                         int64_t magnitude) {
  if (!sawDigit) return "sign without digits";
  if (!negative && magnitude > INT32_MAX) return "integer outside the signed 32-bit range";
  if (row.fullRows >= INT32_MAX - 1 && row.position == 0) return "too many rows";
  take_value(row, negative ? -magnitude : magnitude);
  return nullptr;
}

bool RowReader::feed(const char* data, std::size_t size, std::string* err) {
  // The number in progress lives in locals: stores into the image may alias
  // members, which would keep the compiler from holding them in registers.
  bool inNumber = inNumber_, negative = negative_, sawDigit = sawDigit_;
  int64_t magnitude = magnitude_;
  std::size_t line = line_;
  RowState row = row_;
  const char* problem = nullptr;
  std::string unexpected;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const end = p + size;
  while (p != end) {
    if (!inNumber) {
      unsigned char c = *p;
      if (is_space(c)) {
        line += c == '\n';
        ++p;
        continue;
      }
      if (c == '-' || c == '+') {
        negative = c == '-';
        ++p;
      } else if (is_digit(c)) {
        negative = false;
      } else {
        unexpected = "unexpected " + describe_char(c) + "; only integers and white space may appear";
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
      break;
    }
    if (p == end) break;  // the number may go on in the next piece
    // The number ends here, at white space or at a sign that starts the next
    // one; that character is looked at again as the loop goes on.
    if (!sawDigit && !is_space(*p)) {
      unexpected = "unexpected " + describe_char(*p) + " after a sign";
      problem = unexpected.c_str();
      break;
    }
    if ((problem = end_number(row, sawDigit, negative, magnitude)) != nullptr) break;
    inNumber = false;
  }
  inNumber_ = inNumber;
  negative_ = negative;
  sawDigit_ = sawDigit;
  magnitude_ = magnitude;
  line_ = line;
  row_ = row;
  return problem == nullptr || fail(problem, err);
}

bool RowReader::finish(std::string* err) {
  // The file ended straight after the digits of its last integer: the read
  // that took it met the end of the file, so no empty row is counted.
  bool endedInNumber = inNumber_;
  if (inNumber_) {
    if (const char* problem = end_number(row_, sawDigit_, negative_, magnitude_)) {
      return fail(problem, err);
    }
    inNumber_ = false;
  }
  int64_t count;
  bool lastRowNonZero;
  bool lastRowInImage;
  if (row_.position > 0) {
    count = row_.fullRows + 1;  // a partly filled last row; its missing values are 0
    lastRowNonZero = row_.nonZero;
    lastRowInImage = true;
  } else if (row_.fullRows > 0 && endedInNumber) {
    count = row_.fullRows;
    lastRowNonZero = row_.lastFullNonZero;
    lastRowInImage = true;
  } else {
    count = row_.fullRows + 1;  // one more read found nothing and was counted
    lastRowNonZero = false;
    lastRowInImage = false;
  }
  if (!lastRowNonZero) {
    --count;
    if (lastRowInImage) image_.resize(image_.size() - htk::kGestconvSampSize);
  }
  if (count == 0) {
    *err = "no frames to convert (the file is empty or holds no row with a value other than 0)";
    return false;
  }
  frameCount_ = static_cast<int32_t>(count);
  return true;
}

namespace {

bool read_rows(int fd, RowReader* rows, std::string* err) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    rows->expect_input_bytes(static_cast<std::size_t>(st.st_size));
  }
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      *err = std::string("cannot read: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) return rows->finish(err);
    if (!rows->feed(chunk.data(), static_cast<std::size_t>(got), err)) return false;
  }
}

bool write_all(int fd, const unsigned char* data, std::size_t size, std::string* err) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      *err = std::string("cannot write: ") + std::strerror(errno);
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Leaves the last sample value, in host order, in the first four bytes of the
// scratch file when that file exists and opens for reading and writing. The
// file is never created or truncated; when it is missing or unusable the
// conversion does not depend on it.
void update_scratch_file(const std::vector<unsigned char>& image) {
  const uint32_t bits = htk::get_be32(image.data() + image.size() - 4);
  unsigned char host[4];
  std::memcpy(host, &bits, sizeof host);
  int fd = ::open(kScratchFile, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (::pwrite(fd, host, sizeof host, 0) != static_cast<ssize_t>(sizeof host)) {
    // Nothing to mend: the parameter file does not depend on the scratch file.
  }
  ::close(fd);
}

void report(std::FILE* out, const std::string& path, const std::string& what) {
  std::fprintf(out, "gestconv: %s: %s\n", path.c_str(), what.c_str());
}

void print_progress(std::FILE* out, const char* gesture, const std::string& example,
                    const OutputNames& names) {
  std::fprintf(out, "gesture = %s\n", gesture);
  std::fprintf(out, "example = %s\n", example.c_str());
  std::fprintf(out, "datafilename = %s\n", names.dataName.c_str());
  std::fprintf(out, "Starting data conversion for file %s\n", example.c_str());
  std::fprintf(out, "LAB file is %s\n", names.labelPath.c_str());
  std::fprintf(out, "EXT file is %s\n", names.paramPath.c_str());
  std::fprintf(out, "Time file is %s\n", names.timePath.c_str());
}

// The four files of one example; whatever is open is closed on every path.
struct ExampleFiles {
  htk::UniqueFd data;
  htk::UniqueFile label;
  htk::UniqueFd param;
  htk::UniqueFile time;
};

// Opens the files in this order and stops at the first that fails, with its
// message; the outputs opened before it stay empty.
bool open_example_files(const std::string& example, const OutputNames& names, std::FILE* out,
                        ExampleFiles* f) {
  f->data.reset(::open(example.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f->data.valid()) {
    std::fprintf(out, "Error opening gesture data file.\n");
    return false;
  }
  f->label.reset(std::fopen(names.labelPath.c_str(), "we"));
  if (f->label == nullptr) {
    std::fprintf(out, "Error opening label file.\n");
    return false;
  }
  f->param.reset(::open(names.paramPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!f->param.valid()) {
    std::fprintf(out, "Error opening binary file.\n");
    return false;
  }
  f->time.reset(std::fopen(names.timePath.c_str(), "re"));
  if (f->time == nullptr) {
    std::fprintf(out, "Error opening time file.\n");
    return false;
  }
  return true;
}

// Closes both outputs; a failed close is a failed write. Names the file in *path.
bool close_outputs(ExampleFiles* f, const OutputNames& names, std::string* path,
                   std::string* err) {
  const bool labelOk = htk::close_checked(std::move(f->label));
  const int labelErrno = errno;
  const bool paramOk = f->param.close();
  const int paramErrno = errno;
  if (labelOk && paramOk) return true;
  *path = labelOk ? names.paramPath : names.labelPath;
  *err = std::string("cannot write: ") + std::strerror(labelOk ? paramErrno : labelErrno);
  return false;
}

}  // namespace

int run_gestconv(int argc, const char* const* argv, std::FILE* out) {
  if (argc < 3) {
    std::fprintf(out, "usage: gestconv GESTURE EXAMPLE\n");
    return kExitFailed;
  }
  const char* gesture = argv[1];
  const std::string example = argv[2];
  const OutputNames names = derive_output_names(example);
  print_progress(out, gesture, example, names);

  ExampleFiles files;
  if (!open_example_files(example, names, out, &files)) return kExitFailed;
  // From here on a failure removes both outputs, so no part-made pair is left.
  auto fail = [&](const std::string& path, const std::string& err) {
    report(out, path, err);
    files = ExampleFiles();  // closes what is still open
    ::unlink(names.labelPath.c_str());
    ::unlink(names.paramPath.c_str());
    return kExitFailed;
  };
  std::string err;

  int32_t duration = 0;
  const bool haveDuration = read_duration(files.time.get(), &duration, &err);
  files.time.reset();
  if (!haveDuration) return fail(names.timePath, err);
  std::fprintf(out, "time = %ld\n", static_cast<long>(duration));

  RowReader rows;
  const bool haveRows = read_rows(files.data.get(), &rows, &err);
  files.data.reset();
  if (!haveRows) return fail(example, err);

  const int32_t count = rows.frame_count();
  const std::string labelLine = htk::gestconv_label_line(duration, gesture);
  std::fwrite(labelLine.data(), 1, labelLine.size(), files.label.get());
  const int32_t sampPeriod = duration / count;
  std::fprintf(out, "Writing this data to .ext header: %d, %ld, %d, %d\n", count,
               static_cast<long>(sampPeriod), htk::kGestconvSampSize, htk::kParmKindUser);

  std::vector<unsigned char>& image = rows.image();
  htk::encode_header({count, sampPeriod, htk::kGestconvSampSize, htk::kParmKindUser},
                     image.data());
  if (!write_all(files.param.get(), image.data(), image.size(), &err)) {
    return fail(names.paramPath, err);
  }
  update_scratch_file(image);

  std::string path;
  if (!close_outputs(&files, names, &path, &err)) return fail(path, err);
  return kExitConverted;
}

}  // namespace gestconv
