// Gestures found in a stream of frames as it comes: the best state path
// through a loop of every model of a set, as HTK's recogniser finds it with
// the network ( < rest | G1 | G2 | ... > ). At any frame the path may leave
// a model by its exit and enter any model, rest included, at its entry.
//
// The decoder passes tokens (a score and the word end it came from) through
// every emitting state of every model, one frame at a time. A frame's best
// exit of all models is kept as one small word-end record (24 bytes), which
// the tokens that enter a model from it refer to. A segment is decided as
// soon as every path still alive passes through its end (a partial
// traceback): no later frame can change it. So the segments a stream gives,
// pushed a frame at a time or in chunks of any size, are those that pushing
// it whole and finishing gives, in the same order and with the same
// numbers. The records of the frames since the last decision are kept, and
// dropped once decided: memory grows by a record a frame only while no
// decision can be made (through a long rest, say), and not at all with
// maxDelay beyond its frames.
//
// Ties, so that every run gives the same path: into a state, the path from
// the lower-numbered state wins, the loop's entry last; of equal exits, the
// model first in the set, then its lower-numbered state; max_delay's best
// path, the lowest-numbered state of all models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "htk/error.h"
#include "models/hmm.h"

namespace models {
struct FeatureTarget;  // models/features.h: the features a MODELS folder's config names
}

namespace spot {

struct SpotOptions {
  // The model of the hand at rest, which every set to spot with must hold.
  std::string rest = "rest";
  // Added to the log-likelihood at the entry of every model but rest, as
  // HVite's -p adds it at a word end: below 0, fewer and longer segments.
  double penalty = 0;
  // When given (1 or more), no segment waits longer than maxDelay frames
  // after its end to be decided: at each frame, the word end of maxDelay
  // frames before is decided when the best path at that moment passes
  // through it, and dropped with every path through it when not, even where
  // a later frame could have changed that. What is decided so may differ
  // from the offline result.
  std::optional<int64_t> maxDelay;
};

// One segment of the best path: a model from its entry to its exit.
struct Segment {
  std::string gesture;  // the model's name
  std::size_t model = 0;  // its index in the set
  bool rest = false;      // the rest model's
  int64_t start = 0;      // frames from the stream's first, counted from 0
  int64_t end = 0;        // exclusive
  // The log-likelihood of the segment's frames along the path through its
  // model, the transitions from the entry and to the exit included, the
  // penalty not: what HVite writes as a segment's score.
  double logLikelihood = 0;
  double score = 0;      // logLikelihood over the segment's frames
  int64_t decided = 0;   // how many frames had been pushed when it was decided
};

// Frames as a capture program or a parameter file holds them, from which a
// spotter derives the features the models take (TARGETKIND and the windows
// of MODELS/config: HTK's regression deltas, accelerations and third
// differentials) as the frames arrive.
struct RawFrames {
  // HTK's parmKind of the frames: 9 is USER (16 values from the glove);
  // _C and _K, which say how a file is stored, are taken off.
  uint16_t parmKind = 9;
  // Values a frame; 0 for as many as frames of that kind hold for the
  // models (16 for USER frames and models of USER_D_A with 48).
  std::size_t vecSize = 0;
};

// A model set compiled into a loop for spotting, with its options.
// Immutable once compiled: spotters on several threads share one.
class LoopNetwork;

// Compiles set into *network. Refused (kInvalid, naming the model): a set
// of no HMM; no model called options.rest ("models hold no HMM \"rest\":
// ..., saying how to add one); an HMM whose entry leads straight to its
// exit (a tee transition: a segment of no frame, which a loop cannot take),
// or with an emitting state the entry leads to from which no path reaches
// the exit; a mean or variance of another size than set.vecSize; a penalty
// that is not finite; a maxDelay below 1.
bool compile_loop(const models::ModelSet& set, const SpotOptions& options,
                  std::shared_ptr<const LoopNetwork>* network, htk::Error* err);

// The network's vector size, model names, and the fewest frames a path
// through any one of its models takes.
std::size_t loop_vec_size(const LoopNetwork& network);
const std::vector<std::string>& loop_model_names(const LoopNetwork& network);
std::size_t loop_shortest_path(const LoopNetwork& network);

// Spots a whole recording of raw frames at once (count values of raw's
// kind and size), its features those the models take (target, of their
// config), as gestkit spot spots a file of them: what a spotter of raw
// frames pushed the whole recording and finished gives, and with _Z too,
// the mean of the recording's statics taken first. Appends every segment
// to *segments. Refused as that spotter's open(), push() and finish()
// refuse, but for _Z.
bool spot_recording(const models::ModelSet& set, const models::FeatureTarget& target,
                    const SpotOptions& options, const RawFrames& raw, const float* values,
                    std::size_t count, std::vector<Segment>* segments, htk::Error* err);

// More word-end records than this held at once (a frame's each since the
// last decision) make push() warn, once: no decision could be made for a
// long time (9.7 hours at 30 frames a second), and memory grows.
constexpr std::size_t kHeldWarning = 1 << 20;

// A spotter over one stream of frames. Serves one caller at a time; not
// copyable. Nothing it does throws: failures come back as false and an
// htk::Error.
class Spotter {
 public:
  Spotter();
  ~Spotter();
  Spotter(const Spotter&) = delete;
  Spotter& operator=(const Spotter&) = delete;

  // Reads the models of the MODELS folder dir (dir/macros when there, then
  // dir/hmmdefs) and compiles them (compile_loop). False, with the file and
  // the reason, when they cannot be read or used; the spotter then has no
  // models.
  bool load(const std::string& dir, const SpotOptions& options, htk::Error* err);
  // The same for models already read.
  bool open(const models::ModelSet& set, const SpotOptions& options, htk::Error* err);

  // Reads the models of dir as load() does, and dir/config (the features
  // they take; without one, the files' own), and makes the spotter take
  // raw frames, from which it derives those features as they arrive, as
  // gestkit recognize and spot derive them from a file. A frame's features
  // need the frames of the regression windows after it, so each frame
  // reaches the decoder lookahead() frames after it is pushed (4 frames for
  // USER_D_A with windows of 2, 0 when nothing is regressed) and the last
  // ones at finish(): every decision comes that much later, and a
  // segment's `decided` counts the raw frames pushed by then. Refused
  // (kInvalid), besides what load() refuses: frames whose kind or size the
  // models' features cannot come from ("frames of kind USER_D, the models
  // are for USER_D_A", as recognize says it of a file), and features that
  // subtract each recording's mean (_Z), which a stream cannot know before
  // it ends (the message says what to do instead).
  bool load(const std::string& dir, const SpotOptions& options, const RawFrames& raw,
            htk::Error* err);
  // The same for models already read and the target of their config (as
  // models::read_models_target() gives it; for the suite's own callers).
  bool open(const models::ModelSet& set, const models::FeatureTarget& target,
            const SpotOptions& options, const RawFrames& raw, htk::Error* err);
  // A new stream on a compiled network, which the spotter shares. Any
  // open() starts a new stream; a spotter opened again keeps its memory.
  bool open(std::shared_ptr<const LoopNetwork> network, htk::Error* err);

  // Takes count values (count / vec_size() frames, frame after frame) and
  // appends to *decided the segments those frames decide, oldest first.
  // Refused, with nothing taken and the spotter as it was (so it goes on
  // with the next push): a count that is not a whole number of frames
  // (kInvalid); a value that is NaN or infinite ("frame F, value K is not a
  // number (NaN)", F counted from the stream's first frame; kInvalid); a
  // push after finish() or before a network (kInvalid). When memory runs
  // out (kOutOfMemory) the spotter refuses everything after; so does a
  // spotter of raw frames after a frame no path takes, as the frames
  // around it are taken already. The first push that leaves more than
  // kHeldWarning records held sets *warning, when given, to a sentence
  // that says so; nothing else changes.
  bool push(const float* values, std::size_t count, std::vector<Segment>* decided,
            htk::Error* err, std::string* warning = nullptr);

  // Ends the stream: appends the rest of the best path's segments to
  // *decided. Refused (kInvalid): a stream of no frame, one no path of the
  // loop ends with (none ends at its last frame), a second finish(). After
  // finish() the spotter takes nothing more.
  bool finish(std::vector<Segment>* decided, htk::Error* err);

  // Frames taken so far (raw frames, for a spotter of raw frames).
  int64_t frames() const;
  // The values of a frame push() takes: the models' vector size, or the
  // raw frames'.
  std::size_t vec_size() const;
  // Frames a raw frame waits for before the decoder takes its features
  // (0 for a spotter of the models' features).
  std::size_t lookahead() const;
  // Word-end records held now: one a frame since the last decision.
  std::size_t held() const;
  const LoopNetwork* network() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace spot
