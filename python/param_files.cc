// read_param, write_param and kind_name: HTK parameter files as numpy
// arrays, read by htk::ParamReader straight into the array's buffer and
// written whole through htk::TempOutput.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "htk/byte_order.h"
#include "htk/htk_format.h"
#include "htk/param_file.h"
#include "htk/whole_file.h"
#include "python/binding.h"

namespace pyhtk {
namespace {

// The frames of a file are written this many bytes at a time.
constexpr std::size_t kWriteChunkBytes = 1 << 16;

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

py::object header_record(const htk::ParamHeader& h) {
  return record_type("ParamHeader")(h.nSamples, h.sampPeriod, h.sampSize, h.parmKind,
                                    htk::kind_name(h.parmKind));
}

py::tuple read_param(const std::filesystem::path& file) {
  const std::string path = native(file);
  htk::ParamReader reader;
  htk::Error err;
  if (!without_gil([&] { return reader.open(path, &err, htk::Compressed::kDecode); })) {
    err.add_context(path);
    raise_failure(err);
  }
  const htk::ParamHeader header = reader.header();
  const std::size_t width = reader.vector_size();
  py::array_t<float> frames({static_cast<py::ssize_t>(reader.frames()),
                             static_cast<py::ssize_t>(width)});
  float* at = frames.mutable_data();
  const bool read = without_gil([&] {
    while (reader.next(at, &err)) at += width;
    return !err.failed();
  });
  if (!read) {
    err.add_context(path);
    raise_failure(err);
  }
  return py::make_tuple(header_record(header), frames);
}

// The header of frames as a file of kind parmKind, or a ValueError that
// says why no HTK file can hold them. Only the array's shape is looked at,
// so an array that no file can hold is refused before any of it is
// converted (a broadcast view of 2^31 rows takes no memory until then).
htk::ParamHeader header_for(const std::string& path, const py::array& frames,
                            long long sampPeriod, long long parmKind) {
  auto refuse = [&](const std::string& why) { raise_value_error(path + ": " + why); };
  if (frames.ndim() != 2) {
    refuse("frames must be a 2-D array, one row a sample, not " + std::to_string(frames.ndim()) +
           "-D");
  }
  const auto rows = static_cast<uint64_t>(frames.shape(0));
  const auto width = static_cast<uint64_t>(frames.shape(1));
  if (rows > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    refuse(std::to_string(rows) + " samples do not fit nSamples, a signed 32-bit number");
  }
  if (width > htk::kMaxVecSize) {
    refuse(std::to_string(width) + " values a sample do not fit sampSize, 16 bits (at most " +
           std::to_string(htk::kMaxVecSize) + " floats)");
  }
  if (sampPeriod <= 0 || sampPeriod > std::numeric_limits<int32_t>::max()) {
    refuse("sampPeriod " + std::to_string(sampPeriod) +
           " is not a positive signed 32-bit number of 100 ns units");
  }
  if (parmKind < 0 || parmKind > std::numeric_limits<uint16_t>::max()) {
    refuse("parmKind " + std::to_string(parmKind) + " does not fit 16 bits");
  }
  if (parmKind & htk::kQualChecksum) {
    refuse("parameter kind " + htk::kind_name(static_cast<uint16_t>(parmKind)) +
           " needs a checksum after the samples, which is not written");
  }
  htk::ParamHeader h;
  h.nSamples = static_cast<int32_t>(rows);
  h.sampPeriod = static_cast<int32_t>(sampPeriod);
  h.sampSize = static_cast<uint16_t>(width * htk::kFloatBytes);
  h.parmKind = static_cast<uint16_t>(parmKind);
  // Frames of no value are refused with or without rows: the reader takes
  // a sampSize of 0 only for a file of no sample, which gestkit check still
  // calls malformed.
  htk::ParamHeader checked = h;
  if (checked.sampSize == 0) checked.nSamples = 1;
  htk::Error why;
  if (!htk::check_header(checked, static_cast<uint64_t>(htk::expected_file_bytes(checked)),
                         &why)) {
    refuse(why.message);
  }
  return h;
}

// Writes the header and count floats of values, in the file's byte order,
// to out.
bool write_frames(htk::TempOutput* out, const htk::ParamHeader& h, const float* values,
                  std::size_t count, htk::Error* err) {
  unsigned char header[htk::kHeaderBytes];
  htk::encode_header(h, header);
  if (!htk::write_all(out->fd(), header, sizeof header, err)) return false;
  std::vector<unsigned char> chunk(kWriteChunkBytes);
  const std::size_t perChunk = kWriteChunkBytes / htk::kFloatBytes;
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(perChunk, count - done);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    htk::copy_reversed32(chunk.data(), values + done, n);
#else
    std::memcpy(chunk.data(), values + done, n * htk::kFloatBytes);
#endif
    if (!htk::write_all(out->fd(), chunk.data(), n * htk::kFloatBytes, err)) return false;
    done += n;
  }
  return true;
}

// frames as an array, with no copy when it is one already (a list becomes
// one).
py::array as_array(const py::object& frames) {
  py::array array = py::array::ensure(frames);
  if (!array) {
    PyErr_SetString(PyExc_TypeError, "frames must be an array of numbers, one row a sample");
    throw py::error_already_set();
  }
  return array;
}

void write_param(const std::filesystem::path& file, const py::object& frames,
                 long long sampPeriod, long long parmKind) {
  const std::string path = native(file);
  const py::array shaped = as_array(frames);
  const htk::ParamHeader h = header_for(path, shaped, sampPeriod, parmKind);
  // The values as float32 rows in order, converted only now.
  const FloatArray values = FloatArray::ensure(shaped);
  if (!values) {
    PyErr_SetString(PyExc_TypeError, "frames must hold numbers that convert to float32");
    throw py::error_already_set();
  }
  const float* data = values.data();
  const std::size_t count = static_cast<std::size_t>(values.size());
  htk::Error err;
  const bool written = without_gil([&] {
    htk::TempOutput out;
    if (out.create(path, &err) && write_frames(&out, h, data, count, &err) && out.commit(&err)) {
      return true;
    }
    err.add_context(path);
    return false;
  });
  if (!written) raise_failure(err);
}

const char kReadParamDoc[] = R"(read_param(path) -> (header, frames)

Reads the HTK parameter file at path (a str, bytes or os.PathLike), with
the checks every program of the suite makes: a base kind whose samples are
4-byte floats (or compressed, _C), sampSize a positive multiple of 4 (2
when compressed), nSamples not negative, and a file exactly as long as its
header says.

header is a ParamHeader(n_samples, samp_period, samp_size, parm_kind,
kind_name): the four header fields as numbers and the kind as HTK names it
("USER", "MFCC_E_D"). frames is a new numpy.float32 array in the machine's
byte order, of shape (n_samples, samp_size // 4), one row a sample, filled
by the suite's reader straight into the array's memory. A compressed file
is decoded as HTK reads it: its first 4 samples hold the scale A and the
offset B, and each 2-byte value s of the n_samples - 4 frames after them
is (s + B) / A, so frames has shape (n_samples - 4, samp_size // 2). The
checksum of a _K file is skipped, not checked (TrainingSet and the verbs
that train, recognise, spot and check refuse such a file).

Raises ValueError for a malformed file ("PATH: truncated: the header gives
200 samples of 64 bytes, which make a file of 12812 bytes, but the file
holds 12800 bytes") and OSError with its errno for a file that cannot be
opened or read, a folder (EISDIR) or another file that is not a regular
file (EINVAL).)";

const char kWriteParamDoc[] = R"(write_param(path, frames, samp_period, parm_kind=9)

Writes frames, a 2-D array (one row a sample), as the HTK parameter file at
path: the 12-byte big-endian header (nSamples the rows, sampPeriod
samp_period in units of 100 ns, sampSize 4 bytes a column, parmKind
parm_kind, 9 being USER), then every value as a big-endian 32-bit float.
Values of another type are converted to float32 first.

The file appears whole or not at all: it is written under no name (or a
temporary name beside path) and takes its name only when complete, so a
failure leaves whatever stood at path before. A symbolic link at path is
replaced, not written through. The new file gets the mode of any new file.

Raises ValueError, with nothing written, for what no HTK file can hold: an
array that is not 2-D, more rows than a signed 32-bit nSamples or more than
16383 columns, a samp_period of 0 or less (HTK cannot read it) or beyond 32
bits, a parm_kind beyond 16 bits, one whose samples are not floats (such as
WAVEFORM, 0, or a _C kind), or one with the _K checksum. The shape is
checked before any value is converted, so a broadcast view that no file can
hold is refused without taking its memory. Raises OSError with its errno
when the file cannot be written ("PATH: No space left on device").)";

const char kKindNameDoc[] = R"(kind_name(parm_kind) -> str

The parameter kind as HTK names it: the base kind and a suffix per
qualifier bit, such as "USER", "MFCC_E_D_A"; an unknown base kind as
"KIND63".)";

}  // namespace

void add_param_functions(py::module_& m) {
  m.def("read_param", &read_param, py::arg("path"), kReadParamDoc);
  m.def("write_param", &write_param, py::arg("path"), py::arg("frames"), py::arg("samp_period"),
        py::arg("parm_kind") = htk::kParmKindUser, kWriteParamDoc);
  m.def(
      "kind_name", [](uint16_t parmKind) { return htk::kind_name(parmKind); },
      py::arg("parm_kind"), kKindNameDoc);
}

}  // namespace pyhtk
