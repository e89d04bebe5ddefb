// Training sets as `gestkit build` writes them, read into memory for
// training, recognition and cross-validation: a folder of NAME.ext
// parameter files, train.scp (one file a line, relative to the folder),
// labels.mlf (an entry "*/NAME.lab" holding the example's one label line,
// its gesture), and gestures (the model list, one name a line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
};

struct TrainingSet {
  std::string dir;
  std::size_t vecSize = 0;
  std::vector<std::string> gestures;  // the lines of gestures, in order
  std::vector<Example> examples;      // in train.scp order
};

// Reads the parameter file at path as an example (file = path, no
// gesture). Refused, with "PATH: reason" in *err: what ParamReader refuses,
// a kind other than USER, a value that is NaN or infinite (its frame and
// place named), and, when vecSize is not 0, a vector size other than it.
bool read_example(const std::string& path, std::size_t vecSize, Example* example, std::string* err);

// True when every value is finite; else false with "frame F, value K is
// not a number (NaN)" or "... is infinite" in *err for the first that is
// not, values being frames of vecSize values.
bool check_finite(const std::vector<float>& values, std::size_t vecSize, std::string* err);

// Reads the set in folder dir into *set. Refused, with the file named in
// *err ("DIR/labels.mlf: line 7: ..."): an unreadable or malformed
// gestures, labels.mlf or train.scp; a name twice in gestures or
// train.scp; an example whose label file has no entry in labels.mlf, or an
// entry of other than one label line, or a label not in gestures; any
// example read_example() refuses, or one whose vector size differs from
// the first example's (examples of no frame aside); a set of no example.
// Entries match an example NAME.ext by the pattern "*/NAME.lab" (or
// "NAME.lab"); of two entries for the same name the second is refused. The files are read on up to
// thread_count(jobs) threads; the set and the first refusal, in
// train.scp order, are the same for any number.
bool load_training_set(const std::string& dir, TrainingSet* set, std::string* err,
                       unsigned jobs = 0);

}  // namespace models
