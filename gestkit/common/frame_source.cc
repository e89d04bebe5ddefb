#include "gestkit/common/frame_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "gestkit/common/param_input.h"
#include "htk/byte_order.h"
#include "htk/htk_format.h"
#include "htk/regular_file.h"
#include "models/features.h"

namespace gestkit {
namespace {

constexpr std::size_t kReadBytes = 1 << 16;
constexpr std::size_t kSampleBytes = htk::kGestconvSampSize;

}  // namespace

std::string time_file_of(const std::string& recording) {
  const std::size_t slash = recording.rfind('/');
  if (slash == std::string::npos) return "time_" + recording;
  return recording.substr(0, slash + 1) + "time_" + recording.substr(slash + 1);
}

bool FrameSource::open(const std::string& path, htk::Error* err) {
  path_ = path;
  if (params_.open(path, err, htk::Compressed::kDecode)) {
    if (htk::refuse_checksum(params_.header().parmKind, err)) return true;
    err->add_context(path);
    return false;
  }
  if (params_.fault() != htk::ParamFault::kCannotOpen && looks_like_text_recording(path)) {
    return open_text(path, err);
  }
  // A kind of no floats is named for what its data are, as the models'
  // reader names it.
  if (params_.fault() == htk::ParamFault::kNotFloats) {
    models::check_frame_kind(models::frame_kind(params_.header().parmKind),
                             params_.vector_size(), err);
  }
  err->add_context(path);
  return false;
}

bool FrameSource::open_text(const std::string& path, htk::Error* err) {
  text_ = true;
  const std::string time = time_file_of(path);
  htk::UniqueFile timeFile;
  if (!htk::open_regular_stream(time, &timeFile, err)) {
    err->add_context(path + ": a text recording needs its time file, " + time +
                     ", which holds its duration");
    return false;
  }
  if (!gestconv::read_duration(timeFile.get(), &duration_, err)) {
    err->add_context(time);
    return false;
  }
  if (!htk::open_regular(path, &data_, err)) {
    err->add_context(path);
    return false;
  }
  return true;
}

uint16_t FrameSource::parm_kind() const {
  return text_ ? static_cast<uint16_t>(htk::kParmKindUser) : params_.header().parmKind;
}

bool FrameSource::read(float* values, std::size_t maxFrames, std::size_t* got, htk::Error* err) {
  if (text_) return read_text(values, maxFrames, got, err);
  *got = 0;
  htk::Error why;
  while (*got < maxFrames) {
    if (!params_.next(values + *got * params_.vector_size(), &why)) {
      if (why.failed()) {
        const htk::ErrorCode code = why.code == htk::ErrorCode::kSystem
                                        ? htk::ErrorCode::kSystem
                                        : htk::ErrorCode::kMalformed;
        htk::fail(err, code, frame_read_message(path_, why), why.errnum);
        return false;
      }
      break;
    }
    ++*got;
  }
  frames_ += static_cast<int64_t>(*got);
  return true;
}

bool FrameSource::read_text(float* values, std::size_t maxFrames, std::size_t* got,
                            htk::Error* err) {
  *got = 0;
  while (*got < maxFrames) {
    if (readyAt_ < rows_.ready_bytes()) {
      const unsigned char* sample = rows_.ready_data() + readyAt_;
      float* frame = values + *got * kTextValues;
      for (std::size_t d = 0; d < kTextValues; ++d) {
        frame[d] = htk::get_be_float(sample + d * htk::kFloatBytes);
      }
      readyAt_ += kSampleBytes;
      ++*got;
      continue;
    }
    if (readyAt_ > 0) {
      rows_.release_ready();
      readyAt_ = 0;
    }
    if (ended_) break;
    if (buffer_.empty()) buffer_.resize(kReadBytes);
    const ssize_t n = ::read(data_.get(), buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return htk::fail_errno(err, errno, path_ + ": cannot read: " + std::strerror(errno));
    }
    if (n == 0) {
      if (!end_text(err)) return false;
    } else if (!rows_.feed(buffer_.data(), static_cast<std::size_t>(n), err)) {
      err->add_context(path_);
      return false;
    }
  }
  frames_ += static_cast<int64_t>(*got);
  return true;
}

// The end of a text recording's data: the last rows, and what they warn of.
bool FrameSource::end_text(htk::Error* err) {
  ended_ = true;
  if (!rows_.finish(err)) {
    err->add_context(path_);
    return false;
  }
  if (rows_.uneven_line() != 0 &&
      !(rows_.partial_row_values() > 0 && rows_.uneven_line() == rows_.last_value_line())) {
    warnings_.push_back(path_ + ": warning: line " + std::to_string(rows_.uneven_line()) +
                        " holds " + std::to_string(rows_.uneven_line_values()) +
                        " values, not 18: every later frame is shifted");
  }
  if (rows_.partial_row_values() > 0) {
    warnings_.push_back(path_ + ": warning: the last row holds " +
                        std::to_string(rows_.partial_row_values()) +
                        " of 18 values (the rest taken as 0)");
  }
  return true;
}

int32_t FrameSource::samp_period() const {
  if (!text_) return params_.header().sampPeriod;
  return frames_ > 0 ? static_cast<int32_t>(duration_ / frames_) : 0;
}

htk::ParamHeader TextRecordingScan::header() const {
  htk::ParamHeader h;
  h.nSamples = static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
  h.sampPeriod = sampPeriod;
  h.sampSize = static_cast<uint16_t>(vecSize * htk::kFloatBytes);
  h.parmKind = htk::kParmKindUser;
  return h;
}

bool changed_between_readings(const std::string& path, htk::Error* err) {
  return htk::fail(err, htk::ErrorCode::kMalformed,
                   path + ": changed while it was read (its frames differ between two readings)");
}

bool reopen_text_recording(const std::string& path, FrameSource* source, htk::Error* err) {
  if (!source->open(path, err)) return false;
  return source->is_text() || changed_between_readings(path, err);
}

bool scan_text_recording(const std::string& path, bool keep, TextRecordingScan* scan,
                         htk::Error* err) {
  constexpr std::size_t kChunkFrames = 1024;
  FrameSource source;
  if (!reopen_text_recording(path, &source, err)) return false;
  scan->vecSize = source.vec_size();
  std::vector<float> chunk(kChunkFrames * scan->vecSize);
  for (std::size_t got = 1; got > 0;) {
    if (!source.read(chunk.data(), kChunkFrames, &got, err)) return false;
    scan->frames += static_cast<int64_t>(got);
    if (keep) {
      scan->values.insert(scan->values.end(), chunk.begin(),
                          chunk.begin() + static_cast<std::ptrdiff_t>(got * scan->vecSize));
    }
  }
  scan->sampPeriod = source.samp_period();
  scan->warnings = source.warnings();
  if (scan->frames > 0) return true;
  return htk::fail(err, htk::ErrorCode::kMalformed, path + ": holds no frame");
}

}  // namespace gestkit
