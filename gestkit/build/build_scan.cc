#include "gestkit/build/build_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace gestkit {
namespace {

constexpr const char kTimePrefix[] = "time_";
constexpr std::size_t kTimePrefixLength = sizeof kTimePrefix - 1;

enum class Kind { kFile, kFolder, kOther };

struct Entry {
  std::string name;
  Kind kind;
};

// The entries of a folder that do not start with ".", sorted bytewise;
// links are followed, as the converter follows them. The kind comes from
// the folder listing itself where the file system gives it, so a tree of
// thousands of recordings is not looked up file by file.
bool list_folder(const std::string& path, std::vector<Entry>* entries, std::string* err) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    Kind kind = Kind::kOther;
    if (e->d_type == DT_REG) {
      kind = Kind::kFile;
    } else if (e->d_type == DT_DIR) {
      kind = Kind::kFolder;
    } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0) {
        kind = S_ISDIR(st.st_mode)   ? Kind::kFolder
               : S_ISREG(st.st_mode) ? Kind::kFile
                                     : Kind::kOther;
      }
    }
    entries->push_back({e->d_name, kind});
    errno = 0;
  }
  const int readErrno = errno;
  ::closedir(dir);
  if (readErrno != 0) {
    *err = path + ": " + std::strerror(readErrno);
    return false;
  }
  std::sort(entries->begin(), entries->end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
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
  std::vector<Entry> entries;
  if (!list_folder(folder, &entries, err)) return false;
  std::set<std::string> data, times;
  for (const Entry& e : entries) {
    if (e.kind == Kind::kFolder) {
      tree->warnings.push_back({folder + "/" + e.name, "warning: a folder inside a gesture "
                                                       "folder is no example; skipped"});
    } else if (e.kind == Kind::kOther) {
      // A pipe or a device would hold the build up or never end.
      tree->warnings.push_back({folder + "/" + e.name, "warning: not a regular file; skipped"});
    } else if (e.name.compare(0, kTimePrefixLength, kTimePrefix) == 0) {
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
    ex.timePath = folder + "/" + kTimePrefix + name;
    ex.hasTime = times.count(name) != 0;
    tree->examples.push_back(std::move(ex));
  }
  for (const std::string& name : times) {
    if (data.count(name) == 0) {
      tree->warnings.push_back({folder + "/" + kTimePrefix + name,
                                "warning: a time file without its data file " + name});
    }
  }
  return true;
}

}  // namespace

bool scan_recordings(const std::string& recordings, BuildOptions::Names names, Tree* tree,
                     std::string* err) {
  std::vector<Entry> entries;
  if (!list_folder(recordings, &entries, err)) return false;
  for (const Entry& e : entries) {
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
