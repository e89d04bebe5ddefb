// The features the models see, derived from a file's frames as HTK's tools
// derive them when a configuration's TARGETKIND asks for more than the file
// holds. A parameter kind names the parts of a frame, in this order:
//
//   statics   the base kind's values, then c0 (_0), then the energy (_E);
//             S values, less the absolute energy where _N suppresses it
//   deltas    _D: S values, d_t = sum_{k=1..W} k (c_{t+k} - c_{t-k})
//                                 / (2 sum_{k=1..W} k^2), W = DELTAWINDOW
//   accels    _A: the same regression of the deltas over ACCWINDOW
//   thirds    _T: the same regression of the accelerations over THIRDWINDOW
//
// the first and last frames standing in for frames before and after the
// file (HTK's default, which replicates them to fill the window). _Z makes
// the statics zero mean over the file (the file's mean of each subtracted,
// energy and c0 included); the regressions are the same either way. _N
// drops the absolute energy (the last static value) and keeps its
// derivatives. _C and _K say how a file is stored and are gone once it is
// read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "htk/error.h"
#include "models/hmm.h"
#include "models/training_set.h"

namespace models {

// HTK's regression windows, in frames either side: DELTAWINDOW, ACCWINDOW
// and THIRDWINDOW, each 2 by default.
struct FeatureWindows {
  int delta = 2;
  int accel = 2;
  int third = 2;
};
constexpr int kMaxFeatureWindow = 100;

// What the models take. Without a target (given false) they take the files'
// own kind as the files hold it; a target's base kind is the files' (or
// ANON, which stands for it) and its qualifiers say what is derived.
struct FeatureTarget {
  bool given = false;
  uint16_t kind = 0;  // a parmKind
  FeatureWindows windows;
};

// The parmKind that a name such as "USER_D_A_Z" or "MFCC_E_N_D" stands for:
// a base kind in capitals (any case is taken) and qualifiers, each once, in
// any order ("_O" taken for "_0"). False, saying what is wrong (kInvalid),
// otherwise.
bool parse_kind_name(const std::string& name, uint16_t* kind, htk::Error* err);

// target->kind from such a name, given true; the windows are left as they are.
bool parse_target(const std::string& name, FeatureTarget* target, htk::Error* err);

// The kind of a file's frames once read: its parmKind without _C and _K.
uint16_t frame_kind(uint16_t parmKind);

// Whether frames of kind (as frame_kind() gives it) and vecSize values can
// train these models: a base kind of feature vectors (not WAVEFORM, IREFC
// or DISCRETE, each refused saying what it is), no _V, qualifiers HTK
// allows together (_A needs _D, _T needs _A, _N needs _D and _E or _0), and
// a vector that the kind's parts divide. False with the reason (kInvalid).
bool check_frame_kind(uint16_t kind, std::size_t vecSize, htk::Error* err);

// How frames of one kind and size become a target's features. A plan is
// made once for a set (whose files share a kind and size) and applied to
// each file; applying it needs no more than the file's frames and the
// result. Immutable once planned: threads may share one.
class FeaturePipeline {
 public:
  // Plans the derivation of target from frames of sourceKind (frame_kind())
  // and sourceSize values. Without a target the features are the frames as
  // they are. Refused (kInvalid), saying why: what check_frame_kind()
  // refuses of the source or of the target; a target of another base
  // kind, with _C or _K, or asking for what the frames cannot give (an
  // energy or c0 they do not hold, or dropping one they hold, undoing their
  // _Z or their _N); a window outside 1 to kMaxFeatureWindow.
  bool plan(uint16_t sourceKind, std::size_t sourceSize, const FeatureTarget& target,
            htk::Error* err);

  // The kind and size of the features; the source's when nothing is derived.
  uint16_t kind() const { return kind_; }
  std::size_t vec_size() const { return outSize_; }
  // True when the features are the frames as they are.
  bool identity() const { return identity_; }

  // Derives the features of frames frames of the planned source size at in
  // (frame after frame) into *out (frames x vec_size() floats), in double
  // precision. in must not lie in *out.
  void apply(const float* in, std::size_t frames, std::vector<float>* out) const;

  // The values of a source frame.
  std::size_t source_size() const { return inSize_; }
  // True when the features subtract the file's mean from its statics (a
  // _Z the source does not hold): a stream of frames needs that mean
  // before its first features (StaticMean, FeatureStream).
  bool subtracts_mean() const { return zeroMean_; }
  // Frames after a frame that its features need (the regression windows
  // of the blocks derived, one on another): 0 when nothing is regressed.
  std::size_t lookahead() const;

 private:
  friend class StaticMean;
  friend class FeatureStream;

  uint16_t kind_ = 0;
  std::size_t outSize_ = 0, inSize_ = 0;
  bool identity_ = true;
  std::size_t statics_ = 0;      // S
  std::size_t inStatics_ = 0;    // statics the source holds: S, or S - 1 under _N
  std::size_t outStatics_ = 0;   // statics the features hold
  bool inHas_[3] = {};           // whether the source holds deltas, accels, thirds
  std::size_t inBlocks_[3] = {};  // and where they begin in its frames
  bool derive_[3] = {};          // whether they are computed
  bool keep_[3] = {};            // whether they are in the features
  bool zeroMean_ = false;        // whether the statics' mean is subtracted here
  int windows_[3] = {2, 2, 2};
};

// Plans the features of target from frames of sourceKind (frame_kind())
// and sourceSize values for the models of set, as read_model_features()
// checks a file's: refused as plan() refuses, and (kInvalid) when the
// features are not of the kind the models name ("frames of kind USER_D,
// the models are for USER_D_A") or not of their size ("32 values a frame
// where 48 are expected"). The reasons name no file.
bool plan_model_features(uint16_t sourceKind, std::size_t sourceSize, const FeatureTarget& target,
                         const ModelSet& set, FeaturePipeline* pipeline, htk::Error* err);

// The mean of a file's statics, taken in a first pass over its frames for
// a pipeline that subtracts it (subtracts_mean()) from a file read as a
// stream: add() every frame in order, then open a FeatureStream with it.
// The sums are those apply() makes (double precision, in file order), so
// the features come out the same. A value, not tied to the pipeline.
class StaticMean {
 public:
  explicit StaticMean(const FeaturePipeline& pipeline);
  // Adds frames frames of the pipeline's source size.
  void add(const float* in, std::size_t frames);
  // Frames added so far.
  std::size_t frames() const { return frames_; }

 private:
  friend class FeatureStream;
  std::size_t inSize_ = 0;
  std::vector<double> sums_;  // of each static the source holds
  std::size_t frames_ = 0;
};

// A pipeline's features derived from a stream of frames as they come, bit
// for bit those apply() gives for the whole stream at once. A frame's
// features need the frames of the regression windows after it (the
// pipeline's lookahead()): they come that many frames after the frame
// itself, and the last ones at finish(), the stream's last frame standing
// in for the frames beyond it as in apply(). What is held is a window of
// rows a few frames long (at most 2 x lookahead() + 2 rows of doubles),
// whatever the stream's length. Serves one caller at a time; not copyable.
class FeatureStream {
 public:
  FeatureStream() = default;
  FeatureStream(const FeatureStream&) = delete;
  FeatureStream& operator=(const FeatureStream&) = delete;

  // Starts a new stream of frames of pipeline's source (the plan is
  // copied). A pipeline that subtracts_mean() needs the mean of the whole
  // stream, taken before (mean, of the same plan's source): refused
  // without one (kInvalid), and the stream must then hold the frames the
  // mean was taken over, no more and no fewer.
  bool open(const FeaturePipeline& pipeline, htk::Error* err, const StaticMean* mean = nullptr);

  std::size_t source_size() const { return plan_.source_size(); }
  std::size_t vec_size() const { return plan_.vec_size(); }
  std::size_t lookahead() const { return lookahead_; }
  // Frames taken, and frames whose features were given.
  uint64_t taken() const { return taken_; }
  uint64_t given() const { return given_; }

  // Takes frames frames (source_size() values each, frame after frame) and
  // appends to *out the features (vec_size() values a frame) of every
  // frame they complete, oldest first: of frame t once frame t +
  // lookahead() is taken. Refused, with nothing taken: a value that is NaN
  // or infinite ("frame F, value K is not a number (NaN)", F counted from
  // the stream's first frame), more frames than the mean was taken over (a
  // file that grew since), a push after finish() or before open() (all
  // kInvalid).
  bool push(const float* in, std::size_t frames, std::vector<float>* out, htk::Error* err);

  // Ends the stream: appends the features of the frames still waiting.
  // Refused (kInvalid): fewer frames than the mean was taken over (a file
  // that shrank since), a second finish().
  bool finish(std::vector<float>* out, htk::Error* err);

 private:
  void take(const float* x);
  void derive_ready(std::vector<float>* out, bool ended);
  double* row(uint64_t t) { return rows_.data() + (t & mask_) * stride_; }

  FeaturePipeline plan_;
  bool open_ = false, ended_ = false;
  std::vector<double> mean_;  // empty unless the statics are made zero mean here
  uint64_t meanFrames_ = 0;
  std::size_t lookahead_ = 0, stride_ = 0;
  uint64_t mask_ = 0;
  std::vector<double> rows_;  // a ring of rows as apply() lays them out
  uint64_t taken_ = 0, given_ = 0;
  uint64_t done_[3] = {};     // rows whose block b is derived, for each block derived
  double scales_[3] = {};     // 1 / (2 sum k^2) of each block's window
};

// Turns every example of set into the features of target, on `jobs`
// threads (0: one a CPU), planned from the set's kind and vector size;
// set->parmKind and set->vecSize become the features'. Refused as
// FeaturePipeline::plan() refuses, with "target KIND: " before the reason
// (kInvalid); the set is left as it was.
bool derive_set_features(TrainingSet* set, const FeatureTarget& target, htk::Error* err,
                         unsigned jobs = 0);

// Reads the parameter file at path as read_example() does and turns its
// frames into the features of target, as recognize and spot need them:
// "PATH: reason" in *err for what read_example() or the plan refuses.
bool read_features(const std::string& path, const FeatureTarget& target, Example* example,
                   htk::Error* err);

// read_features() for models that take target (as read_models_target()
// gives it), also refused (kInvalid), naming the file, when the features'
// kind is not the one the models name or their size not the models'
// (files of no frame aside): the file recognize and spot score.
bool read_model_features(const std::string& path, const FeatureTarget& target,
                         const ModelSet& models, Example* example, htk::Error* err);

}  // namespace models
