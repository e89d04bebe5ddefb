#include "models/models_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "corpus/folder.h"
#include "corpus/text_files.h"
#include "htk/param_file.h"
#include "htk/unique_file.h"
#include "htk/whole_file.h"
#include "models/hmm_writer.h"

namespace models {
namespace {

using htk::ErrorCode;

constexpr const char kReserved[] = "\"'\\$|()[]{}<>;=/*";
constexpr int kCreateAttempts = 100;
// A configuration longer than this is no configuration of these models.
constexpr std::size_t kMaxConfigBytes = 1 << 16;

// The failure of the system call that just failed: "what: REASON".
bool fail_call(htk::Error* err, const std::string& what) {
  const int error = errno;
  return htk::fail_errno(err, error, what + ": " + std::strerror(error));
}

// Removes the files of the folder dir, then the folder; what cannot be
// removed is left.
void remove_folder(const std::string& dir) {
  std::vector<corpus::FolderEntry> entries;
  htk::Error ignored;
  corpus::list_folder(dir, &entries, &ignored);
  for (const corpus::FolderEntry& e : entries) ::unlink((dir + "/" + e.name).c_str());
  ::rmdir(dir.c_str());
}

bool sync_folder(const std::string& dir) {
  htk::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0 && fd.close();
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new empty folder beside target, of the mode of a new folder.
bool make_temp_folder(const std::string& target, std::string* temp, htk::Error* err) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    *temp = htk::temp_path_beside(target);
    if (::mkdir(temp->c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return fail_call(err, target + ": cannot make a folder beside it");
  }
  return htk::fail_errno(err, EEXIST, target + ": no free temporary name beside it");
}

bool write_file(const std::string& path, const std::string& text, htk::Error* err) {
  htk::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail_call(err, "cannot create");
  if (!htk::write_all(fd.get(), text.data(), text.size(), err)) return false;
  if (::fsync(fd.get()) != 0 || !fd.close()) return fail_call(err, "cannot write");
  return true;
}

// Holds the folder that target is in (flock), so that one writer at a time
// makes, fills and puts in place a temporary folder beside target: while it
// is held, no temporary folder beside target is another's in the making.
// False when the folder cannot be held (a missing one fails later, where
// the temporary folder is made).
bool lock_parent(const std::string& target, htk::UniqueFd* lock) {
  lock->reset(::open(parent_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock->valid()) return false;
  int locked;
  while ((locked = ::flock(lock->get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  return locked == 0;
}

// The names in the folder at path; false when it cannot be listed.
bool names_in(const std::string& path, std::vector<std::string>* names) {
  std::vector<corpus::FolderEntry> entries;
  htk::Error unlisted;
  if (!corpus::list_folder(path, &entries, &unlisted)) return false;
  for (corpus::FolderEntry& e : entries) names->push_back(std::move(e.name));
  return true;
}

// Removes the temporary folders beside target that a killed writer left:
// named as target's temporaries and holding nothing but plain files named
// in ours. Anything else stays.
void remove_leftovers(const std::string& target, const std::set<std::string>& ours) {
  const std::string parent = parent_of(target);
  const std::string name = target.substr(target.rfind('/') + 1);
  std::vector<std::string> names;
  if (!names_in(parent, &names)) return;
  for (const std::string& n : names) {
    if (!htk::is_temp_name(n) || n.size() != name.size() + 10 || n.compare(0, name.size(), name)) {
      continue;
    }
    const std::string dir = parent + "/" + n;
    struct stat st;
    std::vector<std::string> inside;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !names_in(dir, &inside)) {
      continue;
    }
    bool onlyModels = true;
    for (const std::string& file : inside) {
      onlyModels = onlyModels && ours.count(file) != 0 &&
                   ::lstat((dir + "/" + file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (onlyModels) remove_folder(dir);
  }
}

// What stands at dir now: *exists, and the names in it.
bool inspect_target(std::string* target, bool* exists, std::vector<std::string>* names,
                    htk::Error* err) {
  struct stat st;
  *exists = ::lstat(target->c_str(), &st) == 0;
  if (!*exists) return errno == ENOENT || fail_call(err, *target);
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder: the folder it leads to is the one replaced.
    char resolved[PATH_MAX];
    if (::realpath(target->c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0) {
      return fail_call(err, *target);
    }
    *target = resolved;
  }
  if (!S_ISDIR(st.st_mode)) {
    return htk::fail(err, ErrorCode::kInvalid, *target + ": exists and is not a folder");
  }
  std::vector<corpus::FolderEntry> entries;
  htk::Error listed;
  if (!corpus::list_folder(*target, &entries, &listed)) {
    return htk::fail_errno(err, listed.errnum,
                           *target + ": cannot read: " + std::strerror(listed.errnum));
  }
  for (corpus::FolderEntry& e : entries) names->push_back(std::move(e.name));
  return true;
}

// Puts the complete folder temp in the place of target.
bool put_in_place(const std::string& temp, const std::string& target, bool empty,
                  htk::Error* err) {
  if (empty) {
    if (::rename(temp.c_str(), target.c_str()) == 0) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return fail_call(err, target);
  }
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    remove_folder(temp);  // the earlier files, now under the temporary name
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return fail_call(err, target);
  // No exchange on this file system: the old folder steps aside first.
  std::string old;
  if (!make_temp_folder(target, &old, err)) return false;
  if (::rename(target.c_str(), old.c_str()) != 0) {
    fail_call(err, target);
    ::rmdir(old.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    fail_call(err, target);
    ::rename(old.c_str(), target.c_str());
    return false;
  }
  remove_folder(old);
  return true;
}

}  // namespace

bool is_htk_word(const std::string& name, htk::Error* why) {
  const auto refuse = [why](std::string reason) {
    return htk::fail(why, ErrorCode::kInvalid, std::move(reason));
  };
  if (name.empty()) return refuse("an empty name");
  if (name[0] == '!') return refuse("starts with '!', which HTK keeps for its own words");
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F) return refuse("holds white space or a control character");
    if (std::strchr(kReserved, c) != nullptr) {
      return refuse(std::string("holds '") + c + "', which HTK's grammar or files reserve");
    }
  }
  return true;
}

std::string dict_text(const std::vector<std::string>& gestures) {
  std::string out;
  for (const std::string& g : gestures) out += g + " " + g + "\n";
  return out;
}

std::string model_list_text(const std::vector<std::string>& gestures) {
  std::string out;
  for (const std::string& g : gestures) out += g + "\n";
  return out;
}

std::string grammar_text(const std::vector<std::string>& gestures) {
  std::string out = "$gesture = ";
  for (std::size_t i = 0; i < gestures.size(); ++i) out += (i > 0 ? " | " : "") + gestures[i];
  return out + ";\n( $gesture )\n";
}

std::string wdnet_text(const std::vector<std::string>& gestures) {
  const std::size_t g = gestures.size(), end = g + 1;
  std::string out =
      "VERSION=1.0\nN=" + std::to_string(g + 2) + " L=" + std::to_string(2 * g) + "\n";
  out += "I=0 W=!NULL\n";
  for (std::size_t i = 0; i < g; ++i) {
    out += "I=" + std::to_string(i + 1) + " W=" + gestures[i] + "\n";
  }
  out += "I=" + std::to_string(end) + " W=!NULL\n";
  for (std::size_t i = 0; i < g; ++i) {
    out += "J=" + std::to_string(i) + " S=0 E=" + std::to_string(i + 1) + "\n";
  }
  for (std::size_t i = 0; i < g; ++i) {
    out += "J=" + std::to_string(g + i) + " S=" + std::to_string(i + 1) +
           " E=" + std::to_string(end) + "\n";
  }
  return out;
}

std::string loop_grammar_text(const std::vector<std::string>& gestures) {
  std::string out = "$gesture = ";
  for (std::size_t i = 0; i < gestures.size(); ++i) out += (i > 0 ? " | " : "") + gestures[i];
  return out + ";\n( < $gesture > )\n";
}

std::string loop_wdnet_text(const std::vector<std::string>& gestures) {
  const std::size_t g = gestures.size();
  const std::size_t begin = 1, end = g + 2, last = g + 3;
  auto node = [](std::size_t i, const std::string& word) {
    return "I=" + std::to_string(i) + " W=" + word + "\n";
  };
  std::size_t links = 0;
  auto link = [&links](std::size_t from, std::size_t to) {
    return "J=" + std::to_string(links++) + " S=" + std::to_string(from) +
           " E=" + std::to_string(to) + "\n";
  };
  std::string out =
      "VERSION=1.0\nN=" + std::to_string(g + 4) + " L=" + std::to_string(2 * g + 3) + "\n";
  out += node(0, "!NULL") + node(begin, "!NULL");
  for (std::size_t i = 0; i < g; ++i) out += node(i + 2, gestures[i]);
  out += node(end, "!NULL") + node(last, "!NULL");
  out += link(0, begin);
  for (std::size_t i = 0; i < g; ++i) out += link(begin, i + 2);
  for (std::size_t i = 0; i < g; ++i) out += link(i + 2, end);
  out += link(end, begin);
  out += link(end, last);
  return out;
}

std::string config_text(uint16_t kind, const FeatureWindows& windows) {
  return "# The features these models take, as gestkit train computed them from the set's\n"
         "# files: give it to HTK's tools (HERest -C config, HVite -C config) so that they\n"
         "# compute the same from the same files.\n"
         "SOURCEFORMAT = HTK\n"
         "TARGETKIND = " + htk::kind_name(kind) + "\n"
         "DELTAWINDOW = " + std::to_string(windows.delta) + "\n"
         "ACCWINDOW = " + std::to_string(windows.accel) + "\n"
         "THIRDWINDOW = " + std::to_string(windows.third) + "\n";
}

namespace {

std::string trimmed(const std::string& s) {
  const std::size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(" \t\r") + 1 - begin);
}

bool window_value(const std::string& value, int* window) {
  if (value.empty() || value.size() > 3 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *window = std::stoi(value);
  return *window >= 1 && *window <= kMaxFeatureWindow;
}

// One line "NAME = VALUE" of a configuration into *target.
bool config_line(const std::string& name, const std::string& value, FeatureTarget* target,
                 htk::Error* err) {
  int* windows[] = {&target->windows.delta, &target->windows.accel, &target->windows.third};
  const char* names[] = {"DELTAWINDOW", "ACCWINDOW", "THIRDWINDOW"};
  for (int w = 0; w < 3; ++w) {
    if (name != names[w]) continue;
    if (window_value(value, windows[w])) return true;
    return htk::fail(err, ErrorCode::kInvalid,
                     name + " " + value + " is not a window of 1 to " +
                         std::to_string(kMaxFeatureWindow) + " frames");
  }
  if (name == "TARGETKIND") return parse_target(value, target, err);
  if (name == "SOURCEFORMAT") {
    return value == "HTK" ||
           htk::fail(err, ErrorCode::kInvalid, "SOURCEFORMAT " + value + ": only HTK is read");
  }
  return htk::fail(err, ErrorCode::kInvalid,
                   name + " is not a setting gestkit applies: the features would differ from "
                          "HTK's");
}

}  // namespace

bool parse_config(const std::string& text, const std::string& path, FeatureTarget* target,
                  htk::Error* err) {
  *target = FeatureTarget();
  std::size_t lineNo = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNo;
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string where = path + ": line " + std::to_string(lineNo) + ": ";
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      return htk::fail(err, ErrorCode::kMalformed, where + "not NAME = VALUE");
    }
    std::string name = trimmed(line.substr(0, equals));
    const std::size_t colon = name.rfind(':');
    if (colon != std::string::npos) name = trimmed(name.substr(colon + 1));
    if (!config_line(name, trimmed(line.substr(equals + 1)), target, err)) {
      err->add_context(path + ": line " + std::to_string(lineNo));
      return false;
    }
  }
  if (!target->given) return htk::fail(err, ErrorCode::kMalformed, path + ": no TARGETKIND");
  return true;
}

bool read_models_target(const std::string& dir, const ModelSet& set, FeatureTarget* target,
                        htk::Error* err) {
  *target = FeatureTarget();
  const std::string path = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + "config";
  std::string text;
  htk::Error read;
  if (!corpus::read_small_file(path, kMaxConfigBytes, &text, &read)) {
    if (read.code == ErrorCode::kSystem && read.errnum == ENOENT) return true;
    *err = std::move(read);
    err->add_context(path);
    return false;
  }
  if (!parse_config(text, path, target, err)) return false;
  const std::string kind = htk::kind_name(target->kind);
  if (!set.parmKind.empty() && kind != set.parmKind) {
    return htk::fail(err, ErrorCode::kInvalid,
                     path + ": TARGETKIND " + kind + ", but the models in " + dir +
                         " are for <" + set.parmKind + ">");
  }
  return true;
}

bool models_folder_files(const ModelSet& set, std::size_t states, std::vector<NamedText>* files,
                         htk::Error* err, const FeatureWindows& windows) {
  std::vector<std::string> names;
  for (const Hmm& hmm : set.hmms) {
    if (!is_htk_word(hmm.name, err)) {
      err->add_context("gesture \"" + hmm.name + "\"");
      return false;
    }
    names.push_back(hmm.name);
  }
  *files = {{"hmmdefs", hmmdefs_text(set)},     {"macros", macros_text(set)},
            {"proto", proto_text(set, states)}, {"dict", dict_text(names)},
            {"grammar", grammar_text(names)},   {"wdnet", wdnet_text(names)},
            {"gestures", model_list_text(names)}, {"loop.grammar", loop_grammar_text(names)},
            {"loop.wdnet", loop_wdnet_text(names)}};
  uint16_t kind = htk::kParmKindUser;
  if (!set.parmKind.empty() && !parse_kind_name(set.parmKind, &kind, err)) return false;
  files->push_back({"config", config_text(kind, windows)});
  return true;
}

bool write_folder(const std::string& dir, const std::vector<NamedText>& files, htk::Error* err,
                  const std::function<bool()>& interrupted) {
  std::string target = dir;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  bool exists;
  std::vector<std::string> present;
  if (!inspect_target(&target, &exists, &present, err)) return false;
  std::set<std::string> ours(std::begin(kModelsFileNames), std::end(kModelsFileNames));
  for (const NamedText& f : files) ours.insert(f.name);
  for (const std::string& name : present) {
    struct stat st;
    const bool file = ::lstat((target + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (ours.count(name) == 0 || !file) {
      return htk::fail(err, ErrorCode::kInvalid,
                       target + ": holds " + name +
                           ", which is not a file of the models; "
                           "nothing was written: move it away or choose another folder");
    }
  }
  htk::UniqueFd lock;
  if (lock_parent(target, &lock)) remove_leftovers(target, ours);
  std::string temp;
  if (!make_temp_folder(target, &temp, err)) return false;
  auto stopped = [&] {
    if (!interrupted || !interrupted()) return false;
    htk::fail(err, ErrorCode::kInterrupted, target + ": interrupted");
    remove_folder(temp);
    return true;
  };
  for (const NamedText& f : files) {
    if (!write_file(temp + "/" + f.name, f.text, err)) {
      err->add_context(target + "/" + f.name);
      remove_folder(temp);
      return false;
    }
    if (stopped()) return false;
  }
  if (!sync_folder(temp)) {
    fail_call(err, target + ": cannot write");
    remove_folder(temp);
    return false;
  }
  if (stopped()) return false;
  if (!put_in_place(temp, target, !exists || present.empty(), err)) {
    remove_folder(temp);
    return false;
  }
  sync_folder(parent_of(target));
  return true;
}

}  // namespace models
