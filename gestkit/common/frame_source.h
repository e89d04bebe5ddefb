// A recording read as a stream of frames, for gestkit spot and plot: an HTK
// parameter file, or a text recording as gestkit build reads it (rows of 18
// integers, the first 16 of each a frame, the duration in time_NAME beside
// it), with the converter's own row reader. Memory stays a read buffer and
// a few frames whatever the length of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "converter/row_reader.h"
#include "htk/error.h"
#include "htk/param_file.h"
#include "htk/unique_file.h"

namespace gestkit {

// The time file beside a text recording: DIR/time_NAME for DIR/NAME.
std::string time_file_of(const std::string& recording);

// One file read frame by frame. Serves one caller; not copyable.
class FrameSource {
 public:
  FrameSource() = default;
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Opens path: as a parameter file when it is one (its header checked
  // against its size, a compressed file decoded as the models' reader
  // decodes it, a kind of no floats named for what it holds), else, when it
  // holds only the text of integers, as a text recording with its time file
  // (which must be there and begin with the duration). False with "PATH:
  // reason" in *err, with the code of the failure (kSystem, kNotRegular,
  // kMalformed...).
  bool open(const std::string& path, htk::Error* err);

  bool is_text() const { return text_; }
  std::size_t vec_size() const { return text_ ? kTextValues : params_.vector_size(); }
  // The file's parmKind as its header gives it (_C and _K included); USER
  // for a text recording.
  uint16_t parm_kind() const;

  // Reads up to maxFrames frames (vec_size() floats each, in host order)
  // into values and says how many in *got: 0 at the end of the file. False
  // with "PATH: reason" in *err when the file cannot be read or, for a text
  // recording, its text is not rows of integers ("PATH: line 7: ...").
  bool read(float* values, std::size_t maxFrames, std::size_t* got, htk::Error* err);

  // After the end: the sample period in units of 100 ns (a text
  // recording's is its duration over its frames, truncated, as gestconv
  // makes it), and what a text recording's rows warn of (a line of other
  // than 18 values, a last row cut short), "PATH: warning: ..." a line.
  int32_t samp_period() const;
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  static constexpr std::size_t kTextValues = 16;
  bool open_text(const std::string& path, htk::Error* err);
  bool read_text(float* values, std::size_t maxFrames, std::size_t* got, htk::Error* err);
  bool end_text(htk::Error* err);

  std::string path_;
  bool text_ = false;
  htk::ParamReader params_;
  // A text recording: its data file, the rows read and not yet handed out.
  htk::UniqueFd data_;
  std::vector<char> buffer_;
  gestconv::RowReader rows_;
  std::size_t readyAt_ = 0;  // bytes of rows_'s ready samples handed out
  bool ended_ = false;
  int32_t duration_ = 0;
  int64_t frames_ = 0;
  std::vector<std::string> warnings_;
};

// A text recording read once to its end, for a verb that must know its
// length before its frames (show, plot): its frames counted (and kept, when
// asked for), its period and its rows' warnings.
struct TextRecordingScan {
  int64_t frames = 0;
  int32_t sampPeriod = 0;
  std::size_t vecSize = 0;
  std::vector<std::string> warnings;
  std::vector<float> values;  // every frame, frame after frame, when kept
  // The header gestconv would give its parameter file (nSamples at most
  // INT32_MAX).
  htk::ParamHeader header() const;
};

// Reads the text recording at path to its end into *scan, its frames kept
// when keep. False with "PATH: reason" in *err (and its code), also for a
// file that holds no frame or is no text recording any more.
bool scan_text_recording(const std::string& path, bool keep, TextRecordingScan* scan,
                         htk::Error* err);

// Opens the text recording at path again for its second reading; false as
// open, or when it is no text recording any more.
bool reopen_text_recording(const std::string& path, FrameSource* source, htk::Error* err);

// Fails *err (kMalformed) for a text recording whose second reading gives
// other frames than its first: "PATH: changed while it was read ...".
bool changed_between_readings(const std::string& path, htk::Error* err);

}  // namespace gestkit
