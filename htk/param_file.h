// HTK parameter files: the 12-byte header, the names of the parameter
// kinds, the check of a header against the file that holds it, and a
// streaming reader that needs no more memory than one sample and a fixed
// read buffer, whatever the size of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "htk/error.h"
#include "htk/htk_format.h"

namespace htk {

// The four header fields as numbers in host order. HTK reads nSamples and
// sampPeriod as signed 32-bit values; sampSize is kept unsigned, as the
// recorder writes up to 4 x 16383 bytes.
struct ParamHeader {
  int32_t nSamples = 0;
  int32_t sampPeriod = 0;  // units of 100 ns
  uint16_t sampSize = 0;   // bytes in one sample
  uint16_t parmKind = 0;
};

// Fills the kHeaderBytes bytes at out, most significant byte first.
void encode_header(const ParamHeader& header, unsigned char* out);

// The header stored in the kHeaderBytes bytes at in.
ParamHeader decode_header(const unsigned char* in);

// The kind as HTK names it: the base kind and a suffix per qualifier bit,
// such as "USER" or "MFCC_E_D_A"; an unknown base kind as "KIND63".
std::string kind_name(uint16_t parmKind);

// True when the samples of this kind are vectors of 4-byte floats: every
// base kind but WAVEFORM and DISCRETE (2-byte samples and codebook indices)
// and IREFC (reflection coefficients as 2-byte integers), without the _C
// qualifier.
bool kind_holds_floats(uint16_t parmKind);

// True when the kind is compressed (_C) floats: kind_holds_floats() of the
// kind without _C.
bool kind_is_compressed_floats(uint16_t parmKind);

// The parts of a frame of a parameter kind, in this order: the statics (the
// base kind's values, then c0 for _0, then the energy for _E: S values, the
// last left out under _N, which suppresses the absolute energy), then a
// block of S values for each of _D (deltas), _A (accelerations) and _T
// (third differentials).
struct FrameLayout {
  std::size_t statics = 0;  // S
  bool noAbsEnergy = false;
  bool blocks[3] = {};  // deltas, accelerations, third differentials
  std::size_t stored_statics() const { return statics - (noAbsEnergy ? 1 : 0); }
  std::size_t size() const {
    return stored_statics() + statics * (blocks[0] + blocks[1] + blocks[2]);
  }
};

// What is wrong with the qualifiers of parmKind taken together, as HTK
// defines them ("_A needs _D", "_T needs _A", "_N ... needs _D and _E or
// _0"), or nullptr.
const char* qualifier_fault(uint16_t parmKind);

// The layout of frames of vecSize values of parmKind (its _C and _K aside).
// False (kInvalid) with the reason when the qualifiers do not go together
// or vecSize values do not divide into the kind's parts ("15 values a frame
// do not divide into the 2 equal parts of kind USER_D").
bool frame_layout(uint16_t parmKind, std::size_t vecSize, FrameLayout* layout, Error* err);

// The exact length of a file with this header: the header, nSamples
// samples, and the 2-byte checksum of the _K qualifier. -1 when nSamples
// is negative.
int64_t expected_file_bytes(const ParamHeader& header);

// What is said of a _K file where its frames are read to train, recognise,
// spot or check: the HTK Book says a file may carry a checksum after its
// samples but not how HTK computes it, so it cannot be checked here, and
// frames that may be damaged are not used unchecked.
constexpr const char kChecksumRefusal[] =
    "the checksum of a _K file cannot be checked: write the file without it";

// False (kInvalid, kChecksumRefusal) for a parmKind of the _K qualifier;
// true for any other.
bool refuse_checksum(uint16_t parmKind, Error* err);

// Whether a reader decodes compressed files (_C, htk_format.h) into floats,
// as HTK's tools read them, or refuses them as holding no floats (the fuzz
// target reads every sample as stored).
enum class Compressed { kRefuse, kDecode };

// What is wrong with a parameter file, for callers that sort faults
// rather than only print them.
enum class ParamFault {
  kNone,
  kCannotOpen,       // open or fstat failed, or the path is not a regular file
  kUnknownKind,      // a base kind HTK does not define
  kNotFloats,        // a kind whose samples are not vectors of 4-byte floats
  kNegativeSamples,  // nSamples below 0
  kBadSampSize,      // sampSize not a positive multiple of 4
  kTruncated,        // shorter than its header says, or than the header itself
  kPadded,           // longer than its header says
  kReadError,        // a read failed
  kBadCompression,   // a compressed file of fewer than 4 samples, or a scale of 0 or
                     // a scale or offset that is not finite
};

// Checks that a header of a file of fileBytes bytes describes samples this
// layer can read: a known base kind whose samples are floats (or, with
// Compressed::kDecode, compressed floats), sampSize a positive multiple of
// 4 (2 when compressed) when there are samples, nSamples not negative, a
// file length that matches exactly, and the 4 samples of a compressed
// file's scale and offset. On failure says what is wrong in *err (kInvalid
// for a kind that holds no floats, else kMalformed), naming both sizes when
// they disagree, and, when fault is not null, which check failed in *fault
// (the first of the order above).
bool check_header(const ParamHeader& header, uint64_t fileBytes, Error* err,
                  ParamFault* fault = nullptr, Compressed compressed = Compressed::kRefuse);

// Reads one parameter file a sample at a time. Serves one caller at a
// time; owns its file descriptor and closes it when destroyed.
class ParamReader {
 public:
  ParamReader() = default;
  ~ParamReader();
  ParamReader(const ParamReader&) = delete;
  ParamReader& operator=(const ParamReader&) = delete;

  // Opens path, reads its header and checks it against the file's length
  // (check_header, with compressed). A file that is not a regular file is
  // refused. A compressed file's scale and offset vectors are read here. On
  // failure returns false with the reason in *err, without the path:
  // kSystem (with the errno) where the file cannot be opened or read,
  // kNotRegular, or check_header's (kMalformed too for a scale of 0 or a
  // scale or offset that is not finite).
  bool open(const std::string& path, Error* err, Compressed compressed = Compressed::kRefuse);

  // The fault of the last failed open() or next(); kNone after a success.
  ParamFault fault() const { return fault_; }
  // True when the last open() read the 12 header bytes, whether or not the
  // header passed its checks: header() then holds them, also after a
  // failed open, so a caller can report every field that is wrong.
  bool has_header() const { return hasHeader_; }
  // The header of the file opened last; all zero when has_header() is false.
  const ParamHeader& header() const { return header_; }
  // Values in one sample: sampSize / 4, or sampSize / 2 for a compressed
  // file.
  std::size_t vector_size() const { return header_.sampSize / valueBytes_; }
  // True when the file opened last is compressed and decoded.
  bool compressed() const { return valueBytes_ == kCompressedValueBytes; }
  // The frames next() gives: nSamples, less the 4 of a compressed file's
  // scale and offset; 0 before a successful open().
  int32_t frames() const { return frames_; }
  // Frames returned by next() so far.
  int32_t samples_read() const { return samplesRead_; }

  // Stores the next frame's vector_size() floats in values (a compressed
  // value decoded as (s + B) / A in float arithmetic, as HTK reads it).
  // Returns false after the last frame with *err cleared, or on a read
  // error (kSystem) or a file that shrank since it was opened (kMalformed),
  // with the reason in *err. The 2-byte checksum after the samples of a _K
  // file is not read: the HTK Book does not define it, so it is not
  // checked (the verbs that train, recognise, spot or check refuse such a
  // file: refuse_checksum()).
  bool next(float* values, Error* err);

 private:
  bool refill(Error* err);
  bool take(std::size_t bytes, Error* err);
  bool read_compression(Error* err);
  bool fail(ParamFault fault) {
    fault_ = fault;
    return false;
  }

  int fd_ = -1;
  ParamFault fault_ = ParamFault::kNone;
  bool hasHeader_ = false;
  ParamHeader header_;
  int32_t samplesRead_ = 0;
  int32_t frames_ = 0;
  std::size_t valueBytes_ = kFloatBytes;
  std::vector<float> scale_, offset_;  // A and B of a compressed file
  std::vector<unsigned char> buffer_;
  std::size_t begin_ = 0;  // unread bytes of buffer_ lie in [begin_, end_)
  std::size_t end_ = 0;
};

// A whole parameter file in memory, for callers that need every sample at
// once (one file at a time).
struct ParamFile {
  ParamHeader header;
  std::size_t vectorSize = 0;  // floats in one sample
  std::vector<float> values;   // frames x vectorSize floats, frame after frame
};

// Reads the file at path whole, with the checks of ParamReader::open.
bool read_param_file(const std::string& path, ParamFile* file, Error* err,
                     Compressed compressed = Compressed::kRefuse);

}  // namespace htk
