#include "gestkit/build/build_scan.h"

#include <algorithm>
#include <map>
#include <set>

#include "gestkit/common/folder.h"
#include "htk/file_names.h"

namespace gestkit {
namespace {

constexpr std::size_t kTimePrefixLength = sizeof htk::kTimePrefix - 1;
using Kind = FolderEntry::Kind;

// The entries of a folder that do not start with ".".
bool list_visible(const std::string& path, std::vector<FolderEntry>* entries, std::string* err) {
  if (!list_folder(path, entries, err)) return false;
  entries->erase(std::remove_if(entries->begin(), entries->end(),
                                [](const FolderEntry& e) { return e.name[0] == '.'; }),
                 entries->end());
  return true;
}

std::string out_name(const std::string& gesture, const std::string& example,
                     BuildOptions::Names names) {
  return names == BuildOptions::Names::kGestureExample ? gesture + "_" + example : example;
}

// The examples of one gesture folder, and warnings about what is no example.
bool scan_gesture(const std::string& recordings, const std::string& gesture,
                  BuildOptions::Names names, Tree* tree, std::string* err) {
  const std::string folder = recordings + "/" + gesture;
  std::vector<FolderEntry> entries;
  if (!list_visible(folder, &entries, err)) return false;
  std::set<std::string> data, times;
  for (const FolderEntry& e : entries) {
    if (e.kind == Kind::kFolder) {
      tree->warnings.push_back({folder + "/" + e.name, "warning: a folder inside a gesture "
                                                       "folder is no example; skipped"});
    } else if (e.kind == Kind::kOther) {
      // A pipe or a device would hold the build up or never end.
      tree->warnings.push_back({folder + "/" + e.name, "warning: not a regular file; skipped"});
    } else if (e.name.compare(0, kTimePrefixLength, htk::kTimePrefix) == 0) {
      times.insert(e.name.substr(kTimePrefixLength));
    } else {
      data.insert(e.name);
    }
  }
  for (const std::string& name : data) {
    Example ex;
    ex.gesture = gesture;
    ex.name = name;
    ex.outName = out_name(gesture, name, names);
    ex.dataPath = folder + "/" + name;
    ex.timePath = folder + "/" + htk::kTimePrefix + name;
    ex.hasTime = times.count(name) != 0;
    tree->examples.push_back(std::move(ex));
  }
  for (const std::string& name : times) {
    if (data.count(name) == 0) {
      tree->warnings.push_back({folder + "/" + htk::kTimePrefix + name,
                                "warning: a time file without its data file " + name});
    }
  }
  return true;
}

}  // namespace

bool scan_recordings(const std::string& recordings, BuildOptions::Names names, Tree* tree,
                     std::string* err) {
  std::vector<FolderEntry> entries;
  if (!list_visible(recordings, &entries, err)) return false;
  for (const FolderEntry& e : entries) {
    if (e.kind != Kind::kFolder) {
      tree->warnings.push_back({recordings + "/" + e.name,
                                "warning: not a gesture folder; skipped"});
      continue;
    }
    if (!scan_gesture(recordings, e.name, names, tree, err)) return false;
  }
  return true;
}

std::vector<std::string> find_collisions(const Tree& tree, BuildOptions::Names names) {
  std::map<std::string, const Example*> first;
  std::vector<std::string> lines;
  for (const Example& ex : tree.examples) {
    auto [it, inserted] = first.emplace(ex.outName, &ex);
    if (inserted) continue;
    std::string line = "gestkit: " + it->second->dataPath + " and " + ex.dataPath +
                       " would both be written as " + ex.outName + ".ext and " + ex.outName +
                       ".lab";
    if (names == BuildOptions::Names::kExample) line += "; use --names gesture-example";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace gestkit
