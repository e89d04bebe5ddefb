#include "htk/param_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "htk/byte_order.h"
#include "htk/regular_file.h"
#include "htk/read_calls.h"

namespace htk {
namespace {

int real_open(const char* path, int flags) { return ::open(path, flags); }
int real_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
ssize_t real_read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
int real_close(int fd) { return ::close(fd); }

}  // namespace

detail::ReaderCalls detail::gReaderCalls = {real_open, real_fstat, real_read, real_close};

namespace {

using detail::gReaderCalls;

constexpr std::size_t kReadBufferBytes = 1 << 16;
constexpr uint16_t kKnownQualifiers = kQualEnergy | kQualNoAbsEnergy | kQualDelta | kQualAccel |
                                      kQualCompressed | kQualZeroMean | kQualChecksum |
                                      kQualZeroth | kQualNoVar | kQualThird;
static_assert((kKnownQualifiers & kBaseKindMask) == 0, "qualifiers lie above the base kind");
constexpr std::size_t kChecksumBytes = 2;

const char* const kBaseKindNames[] = {"WAVEFORM", "LPC",  "LPREFC",  "LPCEPSTRA", "LPDELCEP",
                                      "IREFC",    "MFCC", "FBANK",   "MELSPEC",   "USER",
                                      "DISCRETE", "PLP",  "ANON"};
static_assert(sizeof kBaseKindNames / sizeof kBaseKindNames[0] == kLastBaseKind + 1,
              "a name for every base kind");

struct Qualifier {
  uint16_t bit;
  const char* suffix;
};
const Qualifier kQualifiers[] = {
    {kQualEnergy, "_E"},  {kQualNoAbsEnergy, "_N"}, {kQualDelta, "_D"},    {kQualAccel, "_A"},
    {kQualCompressed, "_C"}, {kQualZeroMean, "_Z"}, {kQualChecksum, "_K"}, {kQualZeroth, "_0"},
    {kQualNoVar, "_V"},   {kQualThird, "_T"},
};

std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string bytes_text(uint64_t n) { return counted(n, "byte", "bytes"); }

// The failure of a system call that left errno, "what: REASON".
bool fail_call(Error* err, const char* what) {
  const int error = errno;
  return fail_errno(err, error, std::string(what) + ": " + std::strerror(error));
}

bool fail_malformed(Error* err, std::string what) {
  return fail(err, ErrorCode::kMalformed, std::move(what));
}

}  // namespace

void encode_header(const ParamHeader& header, unsigned char* out) {
  put_be32(out + kOffsetNSamples, static_cast<uint32_t>(header.nSamples));
  put_be32(out + kOffsetSampPeriod, static_cast<uint32_t>(header.sampPeriod));
  put_be16(out + kOffsetSampSize, header.sampSize);
  put_be16(out + kOffsetParmKind, header.parmKind);
}

ParamHeader decode_header(const unsigned char* in) {
  ParamHeader header;
  header.nSamples = static_cast<int32_t>(get_be32(in + kOffsetNSamples));
  header.sampPeriod = static_cast<int32_t>(get_be32(in + kOffsetSampPeriod));
  header.sampSize = get_be16(in + kOffsetSampSize);
  header.parmKind = get_be16(in + kOffsetParmKind);
  return header;
}

std::string kind_name(uint16_t parmKind) {
  const uint16_t base = parmKind & kBaseKindMask;
  std::string name = base <= kLastBaseKind ? kBaseKindNames[base] : "KIND" + std::to_string(base);
  for (const Qualifier& q : kQualifiers) {
    if (parmKind & q.bit) name += q.suffix;
  }
  return name;
}

bool kind_holds_floats(uint16_t parmKind) {
  const uint16_t base = parmKind & kBaseKindMask;
  return base <= kLastBaseKind && base != kWaveform && base != kDiscrete && base != kIRefc &&
         (parmKind & kQualCompressed) == 0;
}

bool kind_is_compressed_floats(uint16_t parmKind) {
  return (parmKind & kQualCompressed) != 0 &&
         kind_holds_floats(static_cast<uint16_t>(parmKind & ~kQualCompressed));
}

const char* qualifier_fault(uint16_t parmKind) {
  const auto has = [parmKind](uint16_t q) { return (parmKind & q) != 0; };
  if (has(kQualAccel) && !has(kQualDelta)) return "_A needs _D";
  if (has(kQualThird) && !has(kQualAccel)) return "_T needs _A";
  if (has(kQualNoAbsEnergy) && (!has(kQualDelta) || !has(kQualEnergy | kQualZeroth))) {
    return "_N (the absolute energy suppressed) needs _D and _E or _0";
  }
  return nullptr;
}

bool frame_layout(uint16_t parmKind, std::size_t vecSize, FrameLayout* layout, Error* err) {
  const std::string name = kind_name(parmKind);
  if (const char* fault = qualifier_fault(parmKind)) {
    return fail(err, ErrorCode::kInvalid, "kind " + name + " is not one HTK defines: " + fault);
  }
  FrameLayout l;
  l.noAbsEnergy = (parmKind & kQualNoAbsEnergy) != 0;
  l.blocks[0] = (parmKind & kQualDelta) != 0;
  l.blocks[1] = (parmKind & kQualAccel) != 0;
  l.blocks[2] = (parmKind & kQualThird) != 0;
  const std::size_t parts = 1u + l.blocks[0] + l.blocks[1] + l.blocks[2];
  const std::size_t extras =
      ((parmKind & kQualEnergy) != 0 ? 1 : 0) + ((parmKind & kQualZeroth) != 0 ? 1 : 0);
  l.statics = (vecSize + (l.noAbsEnergy ? 1 : 0)) / parts;
  if (l.statics == 0 || l.size() != vecSize || l.statics < extras) {
    return fail(err, ErrorCode::kInvalid,
                std::to_string(vecSize) +
                    (vecSize == 1 ? " value a frame does" : " values a frame do") +
                    " not divide into the " + std::to_string(parts) +
                    (parts == 1 ? " part" : " equal parts") + " of kind " + name);
  }
  *layout = l;
  return true;
}

int64_t expected_file_bytes(const ParamHeader& header) {
  if (header.nSamples < 0) return -1;
  int64_t bytes = int64_t{kHeaderBytes} + int64_t{header.nSamples} * header.sampSize;
  if (header.parmKind & kQualChecksum) bytes += kChecksumBytes;
  return bytes;
}

bool check_header(const ParamHeader& header, uint64_t fileBytes, Error* err,
                  ParamFault* fault, Compressed compressed) {
  ParamFault ignored;
  if (fault == nullptr) fault = &ignored;
  *fault = ParamFault::kNone;
  const uint16_t base = header.parmKind & kBaseKindMask;
  if (base > kLastBaseKind) {
    *fault = ParamFault::kUnknownKind;
    return fail_malformed(err, "unknown parameter kind " + std::to_string(base) + " (parmKind " +
                                   std::to_string(header.parmKind) + ")");
  }
  const bool decoded =
      compressed == Compressed::kDecode && kind_is_compressed_floats(header.parmKind);
  if (!decoded && !kind_holds_floats(header.parmKind)) {
    *fault = ParamFault::kNotFloats;
    return fail(err, ErrorCode::kInvalid,
                "parameter kind " + kind_name(header.parmKind) +
                    " does not hold 4-byte floats, which is all this reader reads");
  }
  if (header.nSamples < 0) {
    *fault = ParamFault::kNegativeSamples;
    return fail_malformed(err,
                          "nSamples is negative (" + std::to_string(header.nSamples) + ")");
  }
  const std::size_t valueBytes = decoded ? kCompressedValueBytes : kFloatBytes;
  if (header.sampSize % valueBytes != 0 || (header.sampSize == 0 && header.nSamples > 0)) {
    *fault = ParamFault::kBadSampSize;
    return fail_malformed(err, "sampSize " + std::to_string(header.sampSize) +
                                   " is not a positive multiple of " +
                                   std::to_string(valueBytes) + " bytes, as samples of kind " +
                                   kind_name(header.parmKind) + " need");
  }
  const uint64_t expected = static_cast<uint64_t>(expected_file_bytes(header));
  if (fileBytes != expected) {
    *fault = fileBytes < expected ? ParamFault::kTruncated : ParamFault::kPadded;
    return fail_malformed(
        err, std::string(fileBytes < expected ? "truncated" : "padded") + ": the header gives " +
                 counted(static_cast<uint64_t>(header.nSamples), "sample", "samples") + " of " +
                 bytes_text(header.sampSize) + ", which make a file of " +
                 bytes_text(expected) + ", but the file holds " + bytes_text(fileBytes));
  }
  if (decoded && header.nSamples < kCompressedHeadSamples) {
    *fault = ParamFault::kBadCompression;
    return fail_malformed(err, "compressed (_C), but nSamples " +
                                   std::to_string(header.nSamples) + " leaves no room for the " +
                                   std::to_string(kCompressedHeadSamples) +
                                   " samples that hold its scale and offset vectors");
  }
  return true;
}

ParamReader::~ParamReader() {
  if (fd_ >= 0) gReaderCalls.close(fd_);
}

bool refuse_checksum(uint16_t parmKind, Error* err) {
  if ((parmKind & kQualChecksum) == 0) return true;
  return fail(err, ErrorCode::kInvalid, kChecksumRefusal);
}

bool ParamReader::open(const std::string& path, Error* err, Compressed compressed) {
  err->clear();
  if (fd_ >= 0) gReaderCalls.close(fd_);
  samplesRead_ = frames_ = 0;
  valueBytes_ = kFloatBytes;
  begin_ = end_ = 0;
  fault_ = ParamFault::kNone;
  hasHeader_ = false;
  header_ = ParamHeader{};
  fd_ = gReaderCalls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) {
    fail_errno(err, errno, std::strerror(errno));
    return fail(ParamFault::kCannotOpen);
  }
  struct stat st;
  if (gReaderCalls.fstat(fd_, &st) != 0) {
    fail_call(err, "cannot read");
    return fail(ParamFault::kCannotOpen);
  }
  if (!is_regular_mode(st.st_mode, err)) return fail(ParamFault::kCannotOpen);
  const uint64_t fileBytes = static_cast<uint64_t>(st.st_size);
  if (fileBytes < kHeaderBytes) {
    fail_malformed(err, "truncated: " + bytes_text(fileBytes) + ", shorter than the " +
                            std::to_string(kHeaderBytes) + "-byte header");
    return fail(ParamFault::kTruncated);
  }
  // A buffer no larger than the file: a small file costs little memory.
  buffer_.resize(static_cast<std::size_t>(std::min<uint64_t>(kReadBufferBytes, fileBytes)));
  while (end_ < kHeaderBytes) {
    if (!refill(err)) return fail(ParamFault::kReadError);
    if (end_ < kHeaderBytes) {
      fail_malformed(err, "truncated: the file ended inside its header");
      return fail(ParamFault::kTruncated);
    }
  }
  header_ = decode_header(buffer_.data());
  hasHeader_ = true;
  begin_ = kHeaderBytes;
  if (!check_header(header_, fileBytes, err, &fault_, compressed)) return false;
  frames_ = header_.nSamples;
  if (compressed == Compressed::kDecode && kind_is_compressed_floats(header_.parmKind)) {
    valueBytes_ = kCompressedValueBytes;
    frames_ -= kCompressedHeadSamples;
    return read_compression(err);
  }
  return true;
}

// Reads the scale vector A and the offset vector B of a compressed file,
// vector_size() big-endian floats each, and checks that every value can be
// decoded: A finite and not 0, B finite.
bool ParamReader::read_compression(Error* err) {
  const std::size_t n = vector_size();
  scale_.resize(n);
  offset_.resize(n);
  for (std::vector<float>* v : {&scale_, &offset_}) {
    const std::size_t bytes = n * kFloatBytes;
    if (!take(bytes, err)) return false;
    for (std::size_t k = 0; k < n; ++k) (*v)[k] = get_be_float(buffer_.data() + begin_ + k * 4);
    begin_ += bytes;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const char* what = nullptr;
    if (!std::isfinite(scale_[k]) || scale_[k] == 0) {
      what = "scale";
    } else if (!std::isfinite(offset_[k])) {
      what = "offset";
    } else {
      continue;
    }
    char value[32];
    std::snprintf(value, sizeof value, "%.9g", (what[0] == 's' ? scale_ : offset_)[k]);
    fail_malformed(err, std::string("compressed (_C), but the ") + what + " of value " +
                            std::to_string(k) + " (from 0) is " + value +
                            ": no value can be decoded with it");
    return fail(ParamFault::kBadCompression);
  }
  return true;
}

// Moves the unread bytes to the front and reads more behind them. Returns
// false only on a read error; at the end of the file end_ stays put.
bool ParamReader::refill(Error* err) {
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  for (;;) {
    ssize_t got = gReaderCalls.read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail_call(err, "cannot read");
    end_ += static_cast<std::size_t>(got);
    if (got == 0 || end_ == buffer_.size()) return true;
  }
}

// Makes bytes unread bytes stand at begin_. False on a read error or when
// the file ends first (a file that shrank since it was opened).
bool ParamReader::take(std::size_t bytes, Error* err) {
  if (end_ - begin_ >= bytes) return true;
  if (buffer_.size() < bytes) buffer_.resize(bytes);
  if (!refill(err)) return fail(ParamFault::kReadError);
  if (end_ - begin_ >= bytes) return true;
  fail_malformed(err, "the file ended after " + std::to_string(samplesRead_) + " of " +
                          std::to_string(frames_) + " samples");
  return fail(ParamFault::kTruncated);
}

bool ParamReader::next(float* values, Error* err) {
  err->clear();
  if (fd_ < 0 || fault_ != ParamFault::kNone || samplesRead_ >= frames_) return false;
  const std::size_t bytes = header_.sampSize;
  if (!take(bytes, err)) return false;
  const unsigned char* in = buffer_.data() + begin_;
  if (compressed()) {
    for (std::size_t k = 0; k < scale_.size(); ++k) {
      const auto s = static_cast<int16_t>(get_be16(in + k * kCompressedValueBytes));
      values[k] = (static_cast<float>(s) + offset_[k]) / scale_[k];
    }
  } else {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    copy_reversed32(values, in, vector_size());
#else
    std::memcpy(values, in, bytes);
#endif
  }
  begin_ += bytes;
  ++samplesRead_;
  return true;
}

bool read_param_file(const std::string& path, ParamFile* file, Error* err,
                     Compressed compressed) {
  ParamReader reader;
  if (!reader.open(path, err, compressed)) return false;
  file->header = reader.header();
  file->vectorSize = reader.vector_size();
  file->values.assign(static_cast<std::size_t>(reader.frames()) * file->vectorSize, 0.0f);
  float* at = file->values.data();
  while (reader.next(at, err)) at += file->vectorSize;
  return !err->failed();
}

}  // namespace htk
