// Training sets as `gestkit build` writes them, read into memory for
// training, recognition and cross-validation: a folder of NAME.ext
// parameter files, train.scp (one file a line, relative to the folder),
// labels.mlf (an entry "*/NAME.lab" holding the example's one label line,
// its gesture), and gestures (the model list, one name a line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "htk/error.h"
#include "htk/htk_format.h"

namespace models {

// One example: its frames and what it is.
struct Example {
  std::string file;        // as train.scp or the caller names it, e.g. "wave01.ext"
  std::string name;        // the file's name without folders and ".ext": "wave01"
  std::string gesture;     // empty when read outside a set
  int32_t sampPeriod = 0;  // units of 100 ns
  std::size_t frames = 0;
  std::size_t vecSize = 0;    // floats a frame
  std::vector<float> values;  // frames x vecSize floats, frame after frame
  // The kind of the frames: the file's parmKind without _C and _K (a
  // compressed file is read decoded), or that of the features derived.
  uint16_t parmKind = htk::kParmKindUser;
};

struct TrainingSet {
  std::string dir;
  std::size_t vecSize = 0;
  uint16_t parmKind = htk::kParmKindUser;  // that of every example
  std::vector<std::string> gestures;       // the lines of gestures, in order
  std::vector<Example> examples;           // in train.scp order
};

// Reads the parameter file at path as an example (file = path, no
// gesture), a compressed file decoded as HTK reads it. Refused, with "PATH:
// reason" in *err: what ParamReader refuses (with its code), a kind whose
// frames cannot train these models (models/features.h:
// check_frame_kind(), which says what WAVEFORM, IREFC and DISCRETE data
// are), a file of the _K qualifier, whose checksum cannot be checked
// (htk::refuse_checksum()), a value that is NaN or infinite (its frame and
// place named), and, when vecSize is not 0, a vector size other than it
// (kInvalid, these four).
bool read_example(const std::string& path, std::size_t vecSize, Example* example,
                  htk::Error* err);

// True when every value is finite; else false with "frame F, value K is
// not a number (NaN)" or "... is infinite" in *err (kInvalid) for the first
// that is not, values being frames of vecSize values.
bool check_finite(const std::vector<float>& values, std::size_t vecSize, htk::Error* err);

// The mean of each of vecSize features over every frame of examples, and
// its variance about that mean (the sum of squares over the frame count);
// both 0 when there is no frame. Summed over the examples in their order.
struct FeatureMoments {
  std::vector<double> mean, variance;
  std::size_t frames = 0;
};
FeatureMoments feature_moments(const std::vector<const Example*>& examples, std::size_t vecSize);

// Each gesture's index in gestures, by its name.
std::map<std::string, std::size_t> gesture_index(const std::vector<std::string>& gestures);

// Reads the set in folder dir into *set. Refused, with the file named in
// *err ("DIR/labels.mlf: line 7: ..."): an unreadable (kSystem,
// kNotRegular) or malformed (kMalformed; kLimit for a line of more than
// 4096 bytes in gestures or train.scp) gestures, labels.mlf or train.scp;
// a name twice in gestures or train.scp; an example whose label file has
// no entry in labels.mlf, or an entry of other than one label line, or a
// label not in gestures; any example read_example() refuses, or one whose
// vector size differs from the first example's (examples of no frame
// aside) or whose kind differs from the first example's; a set of no
// example.
// Entries match an example NAME.ext by the pattern "*/NAME.lab" (or
// "NAME.lab"); of two entries for the same name the second is refused. The files are read on up to
// thread_count(jobs) threads; the set and the first refusal, in
// train.scp order, are the same for any number.
bool load_training_set(const std::string& dir, TrainingSet* set, htk::Error* err,
                       unsigned jobs = 0);

}  // namespace models
