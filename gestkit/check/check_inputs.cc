// gestkit check, step one: which files make the set.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "corpus/folder.h"
#include "corpus/text_files.h"
#include "gestkit/check/check_internal.h"
#include "gestkit/common/strings.h"
#include "htk/file_names.h"
#include "htk/htk_format.h"

namespace gestkit {
namespace check_detail {
namespace {

using corpus::FolderEntry;
using corpus::list_folder;
using htk::ErrorCode;
using htk::kGestureListName;
using htk::kMlfName;
constexpr const char kMlfSuffix[] = ".mlf";
constexpr const char kScpSuffix[] = ".scp";

// Examples by the path before their suffix, so that a .ext and a .lab of one
// path meet.
using ExampleMap = std::map<std::string, Example>;

Example& example_of(ExampleMap* examples, const std::string& stem) {
  Example& e = (*examples)[stem];
  if (e.name.empty()) {
    e.name = base_name(stem);
    e.extKey = absolute_path(stem + htk::kParamSuffix);
    e.labelKey = absolute_path(stem + htk::kLabelSuffix);
  }
  return e;
}

// Takes path as an example file if its suffix says so.
bool add_example_file(ExampleMap* examples, const std::string& path) {
  for (const char* suffix : {htk::kParamSuffix, htk::kLabelSuffix}) {
    const std::size_t n = std::strlen(suffix);
    if (path.size() > n && ends_with(path, suffix)) {
      Example& e = example_of(examples, path.substr(0, path.size() - n));
      (suffix == htk::kParamSuffix ? e.extPath : e.labPath) = path;
      return true;
    }
  }
  return false;
}

bool set_once(std::string* slot, const std::string& path, const char* what, htk::Error* err) {
  if (!slot->empty()) {
    return htk::fail(err, ErrorCode::kInvalid,
                     "more than one " + std::string(what) + " named: " + *slot + " and " + path);
  }
  *slot = path;
  return true;
}

// True when a folder of dir (one of the first few) holds a recording: a
// file "time_NAME" beside a file "NAME", as gestkit build reads them.
bool looks_like_recordings_tree(const std::string& dir, const std::vector<FolderEntry>& entries) {
  constexpr std::size_t kFoldersLooked = 16;
  std::size_t looked = 0;
  for (const FolderEntry& entry : entries) {
    if (entry.kind != FolderEntry::Kind::kFolder || entry.name[0] == '.') continue;
    if (++looked > kFoldersLooked) break;
    std::vector<FolderEntry> files;
    htk::Error why;
    if (!list_folder(join_path(dir, entry.name), &files, &why)) continue;
    std::set<std::string> names;
    for (const FolderEntry& f : files) {
      if (f.kind == FolderEntry::Kind::kFile) names.insert(f.name);
    }
    for (const std::string& name : names) {
      if (name.compare(0, 5, "time_") == 0 && names.count(name.substr(5)) > 0) return true;
    }
  }
  return false;
}

// The HTK pairs train.scp names outside the folder (a set gestkit build
// --from-pairs listed where they lie): each parameter file with a label
// file beside it is an example as a pair in the folder is. A listed file
// alone stays a line of train.scp, checked as such.
void gather_listed_elsewhere(const std::string& dir, const std::string& scp,
                             ExampleMap* examples) {
  corpus::LineReader reader;
  std::string line;
  htk::Error why;
  if (!reader.open(scp, &why)) return;  // the script file's findings say why
  while (reader.next(&line, &why)) {
    if (line.find('/') == std::string::npos || !ends_with(line, htk::kParamSuffix)) continue;
    const std::string ext = join_path(dir, line);
    const std::string lab = label_path_of(ext);
    struct stat st;
    if (::stat(lab.c_str(), &st) != 0) continue;
    add_example_file(examples, ext);
    add_example_file(examples, lab);
  }
}

bool gather_folder(const std::string& dir, Inputs* inputs, ExampleMap* examples,
                   htk::Error* err) {
  std::vector<FolderEntry> entries;
  if (!list_folder(dir, &entries, err)) return false;
  inputs->setMode = true;
  inputs->setFile = dir;
  for (const FolderEntry& entry : entries) {
    const std::string& name = entry.name;
    const std::string path = join_path(dir, name);
    if (add_example_file(examples, path)) continue;
    if (name == kMlfName) inputs->mlf = path;
    if (name == htk::kScriptName) inputs->scp = path;
    if (name == kGestureListName) inputs->gestureList = path;
  }
  if (!inputs->scp.empty()) gather_listed_elsewhere(dir, inputs->scp, examples);
  if (examples->empty() && inputs->mlf.empty() && inputs->scp.empty() &&
      inputs->gestureList.empty()) {
    if (looks_like_recordings_tree(dir, entries)) {
      return htk::fail(err, ErrorCode::kInvalid,
                       dir + ": this looks like a recordings tree (a folder per gesture of "
                             "recordings and their time_ files), not a training set; make one "
                             "with \"gestkit build " +
                           shell_word(dir) +
                           " OUT\" (OUT a new folder outside it), then check OUT");
    }
    return htk::fail(err, ErrorCode::kInvalid,
                     dir + ": nothing to check: no .ext or .lab file, no " + kMlfName + ", " +
                         htk::kScriptName + " or " + kGestureListName);
  }
  return true;
}

bool gather_files(const std::vector<std::string>& paths, Inputs* inputs, ExampleMap* examples,
                  htk::Error* err) {
  for (const std::string& path : paths) {
    if (add_example_file(examples, path)) {
      if (inputs->setFile.empty() && ends_with(path, htk::kParamSuffix)) inputs->setFile = path;
      continue;
    }
    bool ok;
    if (ends_with(path, kMlfSuffix)) {
      ok = set_once(&inputs->mlf, path, "master label file", err);
    } else if (ends_with(path, kScpSuffix)) {
      ok = set_once(&inputs->scp, path, "script file", err);
    } else if (base_name(path) == kGestureListName) {
      ok = set_once(&inputs->gestureList, path, "gesture list", err);
    } else {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) {
        ok = htk::fail_errno(err, errno, path + ": " + std::strerror(errno));
      } else {
        ok = htk::fail(err, ErrorCode::kInvalid,
                       path + ": not a .ext, .lab, .mlf or .scp file, nor a gesture list named " +
                           kGestureListName);
      }
    }
    if (!ok) return false;
  }
  if (inputs->setFile.empty()) inputs->setFile = paths.front();
  return true;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

bool glob_match(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0;
  std::size_t starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool gather_inputs(const CheckOptions& options, Inputs* inputs, htk::Error* err) {
  if (options.inputs.empty()) {
    return htk::fail(err, ErrorCode::kInvalid, "check: name a training set folder or files");
  }
  ExampleMap examples;
  bool ok;
  if (options.inputs.size() == 1 && is_folder(options.inputs.front())) {
    ok = gather_folder(options.inputs.front(), inputs, &examples, err);
  } else {
    for (const std::string& path : options.inputs) {
      if (is_folder(path)) {
        return htk::fail(err, ErrorCode::kInvalid,
                         path + ": a training set folder is checked on its own, without other "
                                "operands");
      }
    }
    ok = gather_files(options.inputs, inputs, &examples, err);
  }
  if (!ok) return false;
  for (auto& [stem, e] : examples) inputs->examples.push_back(std::move(e));
  return true;
}

}  // namespace check_detail
}  // namespace gestkit
