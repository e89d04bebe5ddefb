// gestkit check, step two: the text files. Label files first, as the
// master label file is compared with them; then the master label file, the
// script file and the gesture list.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "gestkit/check/check_internal.h"
#include "gestkit/common/strings.h"
#include "gestkit/common/text_io.h"
#include "htk/htk_format.h"
#include "htk/mlf.h"
#include "htk/text.h"
#include "htk/unique_file.h"

namespace gestkit {
namespace check_detail {
namespace {

// A label file is a line or two; a larger one is not read into memory.
constexpr std::size_t kMaxLabelFileBytes = 1 << 20;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Label lines as one line of text: "0 100 wave; 100 200 rest".
std::string lines_text(const std::vector<htk::LabelLine>& lines) {
  if (lines.empty()) return "no label line";
  std::string text;
  for (const htk::LabelLine& l : lines) {
    if (!text.empty()) text += "; ";
    text += std::to_string(l.start) + " " + std::to_string(l.end) + " " + l.name;
  }
  return quoted(text);
}

void check_label_file(Example* e, Findings* findings, bool* readAny) {
  std::string text, why;
  if (!read_small_file(e->labPath, kMaxLabelFileBytes, &text, &why)) {
    findings->error(e->labPath, e->name, "unreadable", why);
    return;
  }
  *readAny = true;
  std::vector<htk::LabelProblem> problems;
  htk::parse_labels(text, &e->labels, &problems);
  for (const htk::LabelProblem& p : problems) {
    findings->error(e->labPath, e->name, "label-syntax",
                    "line " + std::to_string(p.lineNo) + ": " + p.what);
  }
  if (problems.empty() && e->labels.empty()) {
    findings->error(e->labPath, e->name, "label-syntax", "holds no label line");
  }
  for (const htk::LabelLine& l : e->labels) {
    if (l.start > l.end) {
      findings->error(e->labPath, e->name, "start-after-end",
                      "line " + std::to_string(l.lineNo) + ": the start time " +
                          std::to_string(l.start) + " comes after the end time " +
                          std::to_string(l.end));
    }
  }
  e->labelRead = problems.empty() && !e->labels.empty();
  if (!e->labels.empty()) e->gesture = e->labels.front().name;
}

// True when pattern, after a leading "*/", holds no wildcard: then it
// matches exactly the paths that end in "/" and *literal, or are *literal,
// and a table of path tails finds it.
bool literal_tail(const std::string& pattern, std::string* literal) {
  *literal = pattern.compare(0, 2, "*/") == 0 ? pattern.substr(2) : pattern;
  return literal->find_first_of("*?") == std::string::npos;
}

// The entries of a master label file, found by the label file paths they
// match: "*/REST" and literal patterns through a table of path tails,
// patterns with other wildcards one by one.
class PatternIndex {
 public:
  void add(const std::string& pattern, long entry) {
    std::string literal;
    if (literal_tail(pattern, &literal)) {
      byTail_.emplace(literal, entry);  // the first entry of a tail stays
    } else {
      globs_.emplace_back(pattern, entry);
    }
  }

  // The first entry that matches the absolute label file path, or -1.
  long find(const std::string& labelPath) const {
    long best = -1;
    auto take = [&best](long entry) {
      if (best < 0 || entry < best) best = entry;
    };
    auto look = [this, &take](const std::string& tail) {
      auto it = byTail_.find(tail);
      if (it != byTail_.end()) take(it->second);
    };
    look(labelPath);
    for (std::size_t slash = labelPath.find('/'); slash != std::string::npos;
         slash = labelPath.find('/', slash + 1)) {
      look(labelPath.substr(slash + 1));
    }
    for (const auto& [pattern, entry] : globs_) {
      if ((best < 0 || entry < best) && glob_match(pattern, labelPath)) take(entry);
    }
    return best;
  }

 private:
  std::unordered_map<std::string, long> byTail_;
  std::vector<std::pair<std::string, long>> globs_;
};

// The master label file as read, and which labels it uses.
struct MlfContent {
  bool read = false;      // it could be opened
  bool complete = false;  // read to its end without an error
  std::vector<htk::MlfEntry> entries;
  PatternIndex index;
  std::set<std::string> labels;
};

void read_mlf(const std::string& path, MlfContent* mlf, Findings* findings) {
  htk::UniqueFile in(std::fopen(path.c_str(), "re"));
  if (!in) {
    findings->error(path, "", "unreadable", std::strerror(errno));
    return;
  }
  struct stat st;
  if (::fstat(::fileno(in.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    findings->error(path, "", "unreadable", "is a directory");
    return;
  }
  mlf->read = true;
  std::unordered_map<std::string, std::size_t> patternLines;
  htk::MlfReader reader(in.get());
  htk::MlfEntry entry;
  std::string why;
  while (reader.next(&entry, &why)) {
    auto [it, fresh] = patternLines.emplace(entry.pattern, entry.lineNo);
    if (!fresh) {
      findings->error(path, "", "duplicate-pattern",
                      "line " + std::to_string(entry.lineNo) + ": the pattern " +
                          quoted(entry.pattern) + " stands already at line " +
                          std::to_string(it->second) + "; HTK takes the first");
    }
    for (const htk::LabelLine& l : entry.lines) mlf->labels.insert(l.name);
    mlf->index.add(entry.pattern, static_cast<long>(mlf->entries.size()));
    mlf->entries.push_back(std::move(entry));
  }
  if (!why.empty()) {
    findings->error(path, "", "mlf-syntax", why);
    return;
  }
  mlf->complete = true;
}

// True when some parameter file of the set has a label file path that
// the pattern matches, whether or not an earlier entry shadows it.
class ExampleTails {
 public:
  explicit ExampleTails(const Inputs& inputs) {
    for (const Example& e : inputs.examples) {
      if (e.extPath.empty()) continue;
      paths_.push_back(&e.labelKey);
      tails_.insert(e.labelKey);
      for (std::size_t slash = e.labelKey.find('/'); slash != std::string::npos;
           slash = e.labelKey.find('/', slash + 1)) {
        tails_.insert(e.labelKey.substr(slash + 1));
      }
    }
  }
  bool any_matches(const std::string& pattern) const {
    std::string literal;
    if (literal_tail(pattern, &literal)) return tails_.count(literal) > 0;
    for (const std::string* path : paths_) {
      if (glob_match(pattern, *path)) return true;
    }
    return false;
  }

 private:
  std::unordered_set<std::string> tails_;
  std::vector<const std::string*> paths_;
};

// Gives every example its entry; finds entries that differ from their
// label file, examples without one and entries that match no parameter
// file.
void match_entries(const std::string& path, MlfContent* mlf, Inputs* inputs,
                   Findings* findings) {
  for (Example& e : inputs->examples) {
    e.entry = mlf->index.find(e.labelKey);
    if (e.entry < 0) {
      if (mlf->complete && !e.extPath.empty()) {
        findings->error(e.extPath, e.name, "no-entry",
                        "no entry of " + path + " matches " + e.name + htk::kLabelSuffix +
                            ": HTK's trainers stop on it");
      }
      continue;
    }
    const htk::MlfEntry& entry = mlf->entries[static_cast<std::size_t>(e.entry)];
    if (e.gesture.empty() && !entry.lines.empty()) e.gesture = entry.lines.front().name;
    if (e.labelRead && entry.lines != e.labels) {
      findings->error(path, e.name, "stale-entry",
                      "line " + std::to_string(entry.lineNo) + ": the entry " +
                          quoted(entry.pattern) + " holds " + lines_text(entry.lines) +
                          ", but " + e.labPath + " holds " + lines_text(e.labels));
    }
  }
  // Files named one by one are a part of a set: the entries of the others
  // are no fault.
  if (!inputs->setMode) return;
  const ExampleTails tails(*inputs);
  for (const htk::MlfEntry& entry : mlf->entries) {
    if (tails.any_matches(entry.pattern)) continue;
    findings->warning(path, "", "orphan-entry",
                      "line " + std::to_string(entry.lineNo) + ": the pattern " +
                          quoted(entry.pattern) + " matches no parameter file of the set");
  }
}

// A name a line, and the line's number.
using NameLines = std::vector<std::pair<std::string, std::size_t>>;

// Reads the names of a list file, one a line without the blanks around
// it, blank lines skipped. False, with a finding, when it cannot be read.
bool read_names(const std::string& path, Findings* findings, bool* readAny, NameLines* names) {
  LineReader reader;
  std::string why;
  if (!reader.open(path, &why)) {
    findings->error(path, "", "unreadable", why);
    return false;
  }
  *readAny = true;
  std::string line;
  while (reader.next(&line, &why)) {
    std::string name = htk::trim_blanks(line);
    if (!name.empty()) names->emplace_back(std::move(name), reader.line_no());
  }
  if (!why.empty()) {
    findings->error(path, "", "unreadable", why);
    return false;
  }
  return true;
}

void check_script(const std::string& path, const MlfContent& mlf, Inputs* inputs,
                  Findings* findings, bool* readAny) {
  NameLines names;
  const bool whole = read_names(path, findings, readAny, &names);
  std::unordered_map<std::string, std::size_t> byExtKey;
  for (std::size_t i = 0; i < inputs->examples.size(); ++i) {
    if (!inputs->examples[i].extPath.empty()) byExtKey.emplace(inputs->examples[i].extKey, i);
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::vector<bool> listed(inputs->examples.size(), false);
  for (const auto& [name, lineNo] : names) {
    const std::string at = "line " + std::to_string(lineNo) + ": " + name;
    const std::string key = absolute_path(name[0] == '/' ? name : folder + name);
    auto it = byExtKey.find(key);
    if (it != byExtKey.end()) {
      listed[it->second] = true;  // an example without an entry is reported on its own
      continue;
    }
    struct stat st;
    if (::stat(key.c_str(), &st) != 0) {
      findings->error(path, "", "scp-missing", at + ": " + std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
      findings->error(path, "", "scp-missing", at + ": is a directory");
    } else if (mlf.complete && mlf.index.find(label_path_of(key)) < 0) {
      findings->error(path, "", "scp-no-entry",
                      at + ": no entry of the master label file matches " +
                          base_name(label_path_of(name)) + "; HTK's trainers stop on it");
    }
  }
  if (!whole || !inputs->setMode) return;
  for (std::size_t i = 0; i < inputs->examples.size(); ++i) {
    const Example& e = inputs->examples[i];
    if (!e.extPath.empty() && !listed[i]) {
      findings->warning(e.extPath, e.name, "not-in-scp",
                        "not listed in " + path + ", so HTK does not train on it");
    }
  }
}

void check_gesture_list(const std::string& path, const MlfContent& mlf, const Inputs& inputs,
                        Findings* findings, bool* readAny) {
  NameLines names;
  if (!read_names(path, findings, readAny, &names)) return;
  const std::map<std::string, std::size_t> listed(names.begin(), names.end());  // name: line
  // The labels in use: those of the master label file where there is one,
  // else those of the label files.
  std::set<std::string> used = mlf.labels;
  bool usedKnown = mlf.complete;
  const char* source = "the master label file";
  if (!mlf.read) {
    source = "a label file";
    usedKnown = false;
    for (const Example& e : inputs.examples) {
      if (e.labPath.empty()) continue;
      usedKnown = true;
      for (const htk::LabelLine& l : e.labels) used.insert(l.name);
    }
  }
  for (const std::string& name : used) {
    if (listed.count(name) == 0) {
      findings->error(path, "", "gesture-unlisted",
                      quoted(name) + " is used in " + source + " but not listed");
    }
  }
  if (!usedKnown) return;
  for (const auto& [name, lineNo] : listed) {
    if (used.count(name) == 0) {
      findings->warning(path, "", "gesture-unused",
                        "line " + std::to_string(lineNo) + ": " + quoted(name) +
                            " is listed, but no example uses it");
    }
  }
}

}  // namespace

void check_texts(Inputs* inputs, Findings* findings, bool* readAny) {
  for (Example& e : inputs->examples) {
    if (!e.labPath.empty()) check_label_file(&e, findings, readAny);
    if (!inputs->setMode) continue;
    if (e.extPath.empty()) {
      findings->warning(e.labPath, e.name, "no-param-file",
                        "no parameter file " + e.name + htk::kParamSuffix + " beside it");
    } else if (e.labPath.empty()) {
      findings->warning(e.extPath, e.name, "no-label-file",
                        "no label file " + e.name + htk::kLabelSuffix + " beside it");
    }
  }
  MlfContent mlf;
  if (!inputs->mlf.empty()) {
    read_mlf(inputs->mlf, &mlf, findings);
    *readAny = *readAny || mlf.read;
    if (mlf.read) match_entries(inputs->mlf, &mlf, inputs, findings);
  }
  if (!inputs->scp.empty()) check_script(inputs->scp, mlf, inputs, findings, readAny);
  if (!inputs->gestureList.empty()) {
    check_gesture_list(inputs->gestureList, mlf, *inputs, findings, readAny);
  }
}

}  // namespace check_detail
}  // namespace gestkit
