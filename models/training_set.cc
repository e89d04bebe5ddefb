#include "models/training_set.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "corpus/text_files.h"
#include "htk/htk_format.h"
#include "htk/label_file.h"
#include "htk/mlf.h"
#include "htk/param_file.h"
#include "htk/regular_file.h"
#include "htk/unique_file.h"
#include "models/features.h"
#include "models/parallel.h"

namespace models {
namespace {

using htk::ErrorCode;

// A line of gestures or train.scp longer than this is not a name; the bound
// keeps the memory of one line small.
constexpr std::size_t kMaxLineBytes = 4096;

bool refuse(htk::Error* err, std::string message) {
  return htk::fail(err, ErrorCode::kMalformed, std::move(message));
}

// The lines of a list file, with the number of each; blank lines and a
// carriage return before a line feed left out.
struct ListLine {
  std::string text;
  std::size_t lineNo;
};

bool read_list(const std::string& path, std::vector<ListLine>* lines, htk::Error* err) {
  corpus::LineReader reader(kMaxLineBytes);
  std::string line;
  if (reader.open(path, err)) {
    while (reader.next(&line, err)) {
      if (!line.empty()) lines->push_back({line, reader.line_no()});
    }
  }
  if (!err->failed()) return true;
  err->add_context(path);
  return false;
}

std::string stem_of(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  const std::size_t suffix = sizeof htk::kParamSuffix - 1;
  if (base.size() > suffix && base.compare(base.size() - suffix, suffix, htk::kParamSuffix) == 0) {
    base.resize(base.size() - suffix);
  }
  return base;
}

// The label file an entry's pattern stands for: "*/NAME.lab" -> "NAME.lab".
std::string pattern_key(const std::string& pattern) {
  const std::size_t slash = pattern.rfind('/');
  return slash == std::string::npos ? pattern : pattern.substr(slash + 1);
}

struct Labels {
  std::string label;      // the label of an entry of one line
  std::size_t lines = 0;  // label lines in the entry
  std::size_t lineNo = 0;
};

bool read_labels(const std::string& path, std::map<std::string, Labels>* byFile,
                 htk::Error* err) {
  htk::UniqueFile in;
  if (!htk::open_regular_stream(path, &in, err)) {
    err->add_context(path);
    return false;
  }
  htk::MlfReader reader(in.get());
  htk::MlfEntry entry;
  while (reader.next(&entry, err)) {
    Labels labels;
    labels.lines = entry.lines.size();
    labels.lineNo = entry.lineNo;
    if (labels.lines == 1) labels.label = entry.lines[0].name;
    if (!byFile->emplace(pattern_key(entry.pattern), labels).second) {
      return refuse(err, path + ": line " + std::to_string(entry.lineNo) +
                             ": a second entry for \"" + entry.pattern + "\"");
    }
  }
  if (!err->failed()) return true;
  err->add_context(path);
  return false;
}

bool read_gestures(const std::string& path, std::vector<std::string>* gestures,
                   htk::Error* err) {
  std::vector<ListLine> lines;
  if (!read_list(path, &lines, err)) return false;
  std::set<std::string> seen;
  for (const ListLine& l : lines) {
    const std::string where = path + ": line " + std::to_string(l.lineNo) + ": ";
    if (!htk::is_label_name(l.text)) {
      return htk::fail(err, ErrorCode::kInvalid,
                       where + "\"" + l.text + "\" is not a gesture name");
    }
    if (!seen.insert(l.text).second) {
      return refuse(err, where + "\"" + l.text + "\" is named twice");
    }
    gestures->push_back(l.text);
  }
  if (gestures->empty()) return refuse(err, path + ": names no gesture");
  return true;
}

// The gesture of the example file, from its entry in labels.mlf.
bool gesture_of(const std::string& file, const std::map<std::string, Labels>& labels,
                const std::set<std::string>& gestures, const std::string& mlfPath,
                std::string* gesture, htk::Error* err) {
  const std::string key = stem_of(file) + htk::kLabelSuffix;
  auto found = labels.find(key);
  if (found == labels.end()) {
    return refuse(err, mlfPath + ": no entry for " + key + ", the label file of " + file);
  }
  const std::string where = mlfPath + ": line " + std::to_string(found->second.lineNo) + ": ";
  if (found->second.lines != 1) {
    return refuse(err, where + "the entry for " + key + " holds " +
                           std::to_string(found->second.lines) +
                           " label lines; an example has one");
  }
  if (gestures.count(found->second.label) == 0) {
    return refuse(err, where + "the label \"" + found->second.label + "\" of " + key +
                           " is not in gestures");
  }
  *gesture = found->second.label;
  return true;
}

// Whether any of the values is NaN or infinite: its exponent bits all set,
// so adding one to the exponent carries into the sign bit. Branch-free and
// in blocks of eight lanes the compiler turns into vector instructions, as
// every value of every example passes here.
bool any_not_finite(const std::vector<float>& values) {
  constexpr std::size_t kLanes = 8;
  uint32_t carried[kLanes] = {};
  const auto step = [&carried](const float* v, std::size_t lane) {
    uint32_t bits;
    std::memcpy(&bits, v, sizeof bits);
    carried[lane] |= (bits & 0x7F800000u) + 0x00800000u;
  };
  const std::size_t n = values.size();
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) step(&values[i + lane], lane);
  }
  for (; i < n; ++i) step(&values[i], 0);
  uint32_t any = 0;
  for (uint32_t c : carried) any |= c;
  return (any & 0x80000000u) != 0;
}

}  // namespace

bool check_finite(const std::vector<float>& values, std::size_t vecSize, htk::Error* err) {
  if (!any_not_finite(values)) return true;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isfinite(values[i])) continue;
    return htk::fail(err, ErrorCode::kInvalid,
                     "frame " + std::to_string(i / vecSize) + ", value " +
                         std::to_string(i % vecSize) +
                         (std::isnan(values[i]) ? " is not a number (NaN)" : " is infinite"));
  }
  return true;
}

FeatureMoments feature_moments(const std::vector<const Example*>& examples, std::size_t vecSize) {
  FeatureMoments m;
  m.mean.assign(vecSize, 0.0);
  m.variance.assign(vecSize, 0.0);
  for (const Example* e : examples) {
    for (std::size_t i = 0; i < e->frames * vecSize; ++i) m.mean[i % vecSize] += e->values[i];
    m.frames += e->frames;
  }
  if (m.frames == 0) return m;
  const double frames = static_cast<double>(m.frames);
  for (double& mean : m.mean) mean /= frames;
  for (const Example* e : examples) {
    for (std::size_t i = 0; i < e->frames * vecSize; ++i) {
      const double dev = e->values[i] - m.mean[i % vecSize];
      m.variance[i % vecSize] += dev * dev;
    }
  }
  for (double& variance : m.variance) variance /= frames;
  return m;
}

std::map<std::string, std::size_t> gesture_index(const std::vector<std::string>& gestures) {
  std::map<std::string, std::size_t> index;
  for (std::size_t g = 0; g < gestures.size(); ++g) index.emplace(gestures[g], g);
  return index;
}

namespace {

// An example read on its own, before it is set beside the others: the
// vector size it must share with them is checked afterwards, in set
// order, so a set gives the same first refusal however its files were
// read. A refusal of the header comes before that check, one of the
// values after it, as when the size is known while reading.
struct ReadOutcome {
  bool headerRead = false;
  bool whole = false;
  htk::Error err;
};

void read_alone(const std::string& path, Example* example, ReadOutcome* outcome) {
  *example = Example();
  example->file = path;
  example->name = stem_of(path);
  htk::Error* err = &outcome->err;
  htk::ParamReader reader;
  if (!reader.open(path, err, htk::Compressed::kDecode)) {
    // A kind of no floats is named for what its data are.
    if (reader.fault() == htk::ParamFault::kNotFloats) {
      check_frame_kind(frame_kind(reader.header().parmKind), reader.vector_size(), err);
    }
    err->add_context(path);
    return;
  }
  const htk::ParamHeader& h = reader.header();
  const std::size_t n = reader.vector_size();
  example->parmKind = frame_kind(h.parmKind);
  if (!check_frame_kind(example->parmKind, n, err) || !htk::refuse_checksum(h.parmKind, err)) {
    err->add_context(path);
    return;
  }
  outcome->headerRead = true;
  example->sampPeriod = h.sampPeriod;
  example->vecSize = n;
  example->frames = static_cast<std::size_t>(reader.frames());
  example->values.resize(example->frames * n);
  float* at = example->values.data();
  while (reader.next(at, err)) at += n;
  if (err->failed() || !check_finite(example->values, n, err)) {
    err->add_context(path);
    return;
  }
  outcome->whole = true;
}

// The refusal of an example that must have vecSize values a frame (any,
// when 0) and, unless kind is null, frames of *kind, or true.
bool accept(const Example& example, const ReadOutcome& outcome, std::size_t vecSize,
            const uint16_t* kind, htk::Error* err) {
  if (outcome.headerRead && vecSize != 0 && example.vecSize != vecSize && example.frames > 0) {
    return htk::fail(err, ErrorCode::kInvalid,
                     example.file + ": " + std::to_string(example.vecSize) +
                         " values a frame where " + std::to_string(vecSize) + " are expected");
  }
  if (outcome.headerRead && kind != nullptr && example.parmKind != *kind) {
    return htk::fail(err, ErrorCode::kInvalid,
                     example.file + ": kind " + htk::kind_name(example.parmKind) +
                         " where the set's first file is " + htk::kind_name(*kind) +
                         ": the files of a set share one kind");
  }
  if (!outcome.whole) {
    *err = outcome.err;
    return false;
  }
  return true;
}

}  // namespace

bool read_example(const std::string& path, std::size_t vecSize, Example* example,
                  htk::Error* err) {
  ReadOutcome outcome;
  read_alone(path, example, &outcome);
  return accept(*example, outcome, vecSize, nullptr, err);
}

bool load_training_set(const std::string& dir, TrainingSet* set, htk::Error* err,
                       unsigned jobs) {
  *set = TrainingSet();
  set->dir = dir;
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  const std::string mlfPath = base + "labels.mlf";
  std::map<std::string, Labels> labels;
  std::vector<ListLine> scp;
  if (!read_gestures(base + "gestures", &set->gestures, err) ||
      !read_labels(mlfPath, &labels, err) || !read_list(base + "train.scp", &scp, err)) {
    return false;
  }
  // The names and gestures first, up to the first line refused: only the
  // examples before it are read, on several threads, as reading the files
  // is most of the work.
  const std::set<std::string> gestures(set->gestures.begin(), set->gestures.end());
  std::set<std::string> seen;
  std::vector<std::string> gestureOf;
  htk::Error refused;
  for (const ListLine& l : scp) {
    std::string gesture;
    if (!seen.insert(stem_of(l.text)).second) {
      refuse(&refused, base + "train.scp: line " + std::to_string(l.lineNo) + ": " + l.text +
                           " is named twice");
      break;
    }
    if (!gesture_of(l.text, labels, gestures, mlfPath, &gesture, &refused)) break;
    gestureOf.push_back(gesture);
  }
  set->examples.resize(gestureOf.size());
  std::vector<ReadOutcome> outcomes(gestureOf.size());
  parallel_for(gestureOf.size(), jobs, [&](std::size_t i, unsigned) {
    read_alone(base + scp[i].text, &set->examples[i], &outcomes[i]);
  });
  for (std::size_t i = 0; i < gestureOf.size(); ++i) {
    Example& example = set->examples[i];
    if (!accept(example, outcomes[i], set->vecSize, i == 0 ? nullptr : &set->parmKind, err)) {
      set->examples.clear();
      return false;
    }
    if (i == 0) set->parmKind = example.parmKind;
    if (set->vecSize == 0 && example.frames > 0) set->vecSize = example.vecSize;
    example.file = scp[i].text;
    example.gesture = std::move(gestureOf[i]);
  }
  if (refused.failed()) {
    *err = std::move(refused);
    set->examples.clear();
    return false;
  }
  if (set->examples.empty()) return refuse(err, base + "train.scp: names no example");
  return true;
}

}  // namespace models
