#include "models/training_set.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "htk/htk_format.h"
#include "htk/label_file.h"
#include "htk/mlf.h"
#include "htk/param_file.h"
#include "htk/regular_file.h"
#include "htk/unique_file.h"

namespace models {
namespace {

// A line of gestures or train.scp longer than this is not a name; the bound
// keeps the memory of one line small.
constexpr std::size_t kMaxLineBytes = 4096;

// The lines of a list file, with the number of each; blank lines and a
// carriage return before a line feed left out.
struct ListLine {
  std::string text;
  std::size_t lineNo;
};

bool read_list(const std::string& path, std::vector<ListLine>* lines, std::string* err) {
  htk::UniqueFile in;
  if (!htk::open_regular_stream(path, &in, err)) {
    *err = path + ": " + *err;
    return false;
  }
  std::string line;
  std::size_t lineNo = 0;
  for (int c = 0; c != EOF;) {
    c = std::getc(in.get());
    if (c != EOF && c != '\n') {
      if (line.size() == kMaxLineBytes) {
        *err = path + ": line " + std::to_string(lineNo + 1) + ": longer than 4096 bytes";
        return false;
      }
      line += static_cast<char>(c);
      continue;
    }
    if (c == EOF && line.empty()) break;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines->push_back({line, lineNo});
    line.clear();
  }
  if (std::ferror(in.get())) {
    *err = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  return true;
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

bool read_labels(const std::string& path, std::map<std::string, Labels>* byFile, std::string* err) {
  htk::UniqueFile in;
  if (!htk::open_regular_stream(path, &in, err)) {
    *err = path + ": " + *err;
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
      *err = path + ": line " + std::to_string(entry.lineNo) + ": a second entry for \"" +
             entry.pattern + "\"";
      return false;
    }
  }
  if (!err->empty()) *err = path + ": " + *err;
  return err->empty();
}

bool read_gestures(const std::string& path, std::vector<std::string>* gestures, std::string* err) {
  std::vector<ListLine> lines;
  if (!read_list(path, &lines, err)) return false;
  std::set<std::string> seen;
  for (const ListLine& l : lines) {
    const std::string where = path + ": line " + std::to_string(l.lineNo) + ": ";
    if (!htk::is_label_name(l.text)) {
      *err = where + "\"" + l.text + "\" is not a gesture name";
      return false;
    }
    if (!seen.insert(l.text).second) {
      *err = where + "\"" + l.text + "\" is named twice";
      return false;
    }
    gestures->push_back(l.text);
  }
  if (gestures->empty()) {
    *err = path + ": names no gesture";
    return false;
  }
  return true;
}

// The gesture of the example file, from its entry in labels.mlf.
bool gesture_of(const std::string& file, const std::map<std::string, Labels>& labels,
                const std::set<std::string>& gestures, const std::string& mlfPath,
                std::string* gesture, std::string* err) {
  const std::string key = stem_of(file) + htk::kLabelSuffix;
  auto found = labels.find(key);
  if (found == labels.end()) {
    *err = mlfPath + ": no entry for " + key + ", the label file of " + file;
    return false;
  }
  const std::string where = mlfPath + ": line " + std::to_string(found->second.lineNo) + ": ";
  if (found->second.lines != 1) {
    *err = where + "the entry for " + key + " holds " + std::to_string(found->second.lines) +
           " label lines; an example has one";
    return false;
  }
  if (gestures.count(found->second.label) == 0) {
    *err = where + "the label \"" + found->second.label + "\" of " + key + " is not in gestures";
    return false;
  }
  *gesture = found->second.label;
  return true;
}

bool check_values(const std::vector<float>& values, std::size_t vecSize, std::string* err) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isfinite(values[i])) continue;
    *err = "frame " + std::to_string(i / vecSize) + ", value " + std::to_string(i % vecSize) +
           (std::isnan(values[i]) ? " is not a number (NaN)" : " is infinite");
    return false;
  }
  return true;
}

}  // namespace

bool read_example(const std::string& path, std::size_t vecSize, Example* example,
                  std::string* err) {
  *example = Example();
  example->file = path;
  example->name = stem_of(path);
  htk::ParamReader reader;
  auto fail = [&](const std::string& why) {
    *err = path + ": " + why;
    return false;
  };
  if (!reader.open(path, err)) return fail(*err);
  const htk::ParamHeader& h = reader.header();
  if (h.parmKind != htk::kParmKindUser) {
    return fail("kind " + htk::kind_name(h.parmKind) + ", not USER");
  }
  const std::size_t n = reader.vector_size();
  if (vecSize != 0 && n != vecSize && h.nSamples > 0) {
    return fail(std::to_string(n) + " values a frame where " + std::to_string(vecSize) +
                " are expected");
  }
  example->sampPeriod = h.sampPeriod;
  example->vecSize = n;
  example->frames = static_cast<std::size_t>(h.nSamples);
  example->values.resize(example->frames * n);
  float* at = example->values.data();
  while (reader.next(at, err)) at += n;
  if (!err->empty()) return fail(*err);
  return check_values(example->values, n, err) || fail(*err);
}

bool load_training_set(const std::string& dir, TrainingSet* set, std::string* err) {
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
  const std::set<std::string> gestures(set->gestures.begin(), set->gestures.end());
  std::set<std::string> seen;
  for (const ListLine& l : scp) {
    if (!seen.insert(stem_of(l.text)).second) {
      *err =
          base + "train.scp: line " + std::to_string(l.lineNo) + ": " + l.text + " is named twice";
      return false;
    }
    Example example;
    std::string gesture;
    if (!gesture_of(l.text, labels, gestures, mlfPath, &gesture, err) ||
        !read_example(base + l.text, set->vecSize, &example, err)) {
      return false;
    }
    if (set->vecSize == 0 && example.frames > 0) set->vecSize = example.vecSize;
    example.file = l.text;
    example.gesture = gesture;
    set->examples.push_back(std::move(example));
  }
  if (set->examples.empty()) {
    *err = base + "train.scp: names no example";
    return false;
  }
  return true;
}

}  // namespace models
