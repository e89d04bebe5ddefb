#include "gestkit/build/build_pairs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "corpus/folder.h"
#include "corpus/text_files.h"
#include "gestkit/build/build_lists.h"
#include "gestkit/build/build_out.h"
#include "gestkit/build/build_scan.h"
#include "gestkit/build/build_set_checks.h"
#include "gestkit/common/exit_status.h"
#include "gestkit/common/strings.h"
#include "gestkit/state/build_state.h"
#include "gestkit/state/set_notes.h"
#include "htk/file_id.h"
#include "htk/file_names.h"
#include "htk/htk_format.h"
#include "htk/label_file.h"
#include "htk/mlf.h"
#include "htk/param_file.h"
#include "htk/signals.h"
#include "htk/text.h"
#include "htk/unique_file.h"

namespace gestkit {
namespace {

using corpus::FolderEntry;

// One NAME of the folder: its parameter and label files, "" where absent.
struct Pair {
  std::string name;
  std::string extPath, labPath;
};

// A pair and what the build makes of it.
struct Listed {
  Pair pair;
  ExampleRecord record;
  std::string labelText;  // the label file's text, for labels.mlf
  uint16_t frameKind = 0;   // the kind of its frames, _C and _K aside
  std::size_t vecSize = 0;  // values a frame
  bool good = false;  // checked on its own, not yet against the set
};

bool ends_in(const std::string& name, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
}

// FNV-1a of the file's bytes, for telling copies apart (then compared byte
// for byte).
bool file_hash(const std::string& path, uint64_t* hash, std::string* why) {
  htk::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return *why = std::strerror(errno), false;
  uint64_t h = 1469598103934665603ull;
  unsigned char buffer[1 << 15];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return *why = std::strerror(errno), false;
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) h = (h ^ buffer[i]) * 1099511628211ull;
  }
  *hash = h;
  return true;
}

// The path of the folder to as seen from the folder from, both of which
// exist: "" when they are one, else ending in "/" ("../pairs/").
bool relative_folder(const std::string& from, const std::string& to, std::string* rel,
                     htk::Error* err) {
  char a[PATH_MAX], b[PATH_MAX];
  if (::realpath(from.c_str(), a) == nullptr) {
    return htk::fail_errno(err, errno, from + ": " + std::strerror(errno));
  }
  if (::realpath(to.c_str(), b) == nullptr) {
    return htk::fail_errno(err, errno, to + ": " + std::strerror(errno));
  }
  const auto parts = [](const std::string& path) {
    std::vector<std::string> out;
    for (std::size_t at = 1; at <= path.size();) {
      const std::size_t slash = std::min(path.find('/', at), path.size());
      if (slash > at) out.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    return out;
  };
  const std::vector<std::string> f = parts(a), t = parts(b);
  std::size_t common = 0;
  while (common < f.size() && common < t.size() && f[common] == t[common]) ++common;
  rel->clear();
  for (std::size_t i = common; i < f.size(); ++i) *rel += "../";
  for (std::size_t i = common; i < t.size(); ++i) *rel += t[i] + "/";
  return true;
}

// The pairs of the folder, and notes on what else it holds.
bool scan_pairs(const std::string& dir, const htk::FileId& skip, std::vector<Pair>* pairs,
                std::vector<TreeNote>* notes, htk::Error* err) {
  std::vector<FolderEntry> entries;
  if (!corpus::list_folder(dir, &entries, err)) return false;
  std::map<std::string, Pair> byName;
  for (const FolderEntry& e : entries) {
    if (e.name[0] == '.') continue;
    const std::string path = join_path(dir, e.name);
    if (e.kind == FolderEntry::Kind::kFolder) {
      if (htk::same_file(htk::path_id(path.c_str()), skip)) {
        notes->push_back({path, "warning: the training set itself, inside the folder of pairs; "
                                "skipped"});
      } else {
        notes->push_back({path, "warning: a folder among the pairs; skipped (the pairs are "
                                "taken from the folder itself)"});
      }
      continue;
    }
    const bool ext = ends_in(e.name, htk::kParamSuffix), lab = ends_in(e.name, htk::kLabelSuffix);
    if (!ext && !lab) {
      if (e.name != htk::kLabelListName && e.name != htk::kMlfName &&
          e.name != htk::kScriptName && e.name != htk::kGestureListName) {
        notes->push_back({path, "warning: not a file of an HTK pair (NAME.ext and NAME.lab); "
                                "skipped"});
      }
      continue;
    }
    if (e.kind != FolderEntry::Kind::kFile) {
      notes->push_back({path, "warning: not a regular file; skipped"});
      continue;
    }
    const std::string name = e.name.substr(0, e.name.size() - 4);
    Pair& p = byName[name];
    p.name = name;
    (ext ? p.extPath : p.labPath) = path;
  }
  for (auto& [name, p] : byName) {
    if (p.extPath.empty()) {
      notes->push_back({p.labPath, "warning: a label file without its parameter file " + name +
                                       htk::kParamSuffix + "; skipped"});
      continue;
    }
    pairs->push_back(std::move(p));
  }
  return true;
}

// The kind of the frames as the files of a set must share it: a
// compressed file's frames are floats once read, as HTK reads them.
uint16_t frame_kind_of(uint16_t parmKind) {
  return parmKind & static_cast<uint16_t>(~(htk::kQualCompressed | htk::kQualChecksum));
}

// Why the parameter file's header cannot stand in a set, as gestkit check
// says it: a kind that holds no floats, qualifiers that do not fit the
// vector size, a _K checksum, no frame, no positive sampPeriod; "" when it
// can.
std::string header_fault(const htk::ParamReader& reader) {
  const htk::ParamHeader& h = reader.header();
  std::vector<std::string> faults;
  htk::FrameLayout layout;
  htk::Error why;
  if (!htk::frame_layout(h.parmKind, reader.vector_size(), &layout, &why)) {
    faults.push_back(why.message);
  }
  if (!htk::refuse_checksum(h.parmKind, &why)) {
    faults.push_back("parameter kind " + htk::kind_name(h.parmKind) + ": " + why.message);
  }
  if (reader.frames() <= 0) {
    faults.push_back("nSamples is " + std::to_string(h.nSamples) +
                     (reader.compressed() ? ", 4 of them the compression's scale and offset"
                                          : "") +
                     ": no frame to train on");
  }
  if (h.sampPeriod <= 0) {
    faults.push_back("sampPeriod is " + std::to_string(h.sampPeriod) + ", not a positive time");
  }
  std::string text;
  for (const std::string& f : faults) text += (text.empty() ? "" : "; ") + f;
  return text;
}

// Checks one pair on its own, filling what the lists and the state need;
// false with the reason (naming the file at fault) in *why.
bool check_pair(Listed* l, std::string* why) {
  const Pair& p = l->pair;
  ExampleRecord& r = l->record;
  std::string nameProblem;
  if (!listable_name(p.name, &nameProblem)) {
    return *why = p.extPath + ": the name " + p.name + " cannot stand in labfiles and "
                                                        "labels.mlf: " + nameProblem,
           false;
  }
  if (p.labPath.empty()) {
    return *why = p.extPath + ": no label file " + p.name + htk::kLabelSuffix + " beside it",
           false;
  }
  htk::ParamReader reader;
  htk::Error e;
  if (!reader.open(p.extPath, &e, htk::Compressed::kDecode)) {
    return *why = p.extPath + ": " + e.message, false;
  }
  const std::string fault = header_fault(reader);
  if (!fault.empty()) return *why = p.extPath + ": " + fault, false;
  std::string hashProblem;
  if (!file_hash(p.extPath, &r.dataHash, &hashProblem)) {
    return *why = p.extPath + ": " + hashProblem, false;
  }
  r.hasHash = true;
  r.frames = reader.frames();
  l->frameKind = frame_kind_of(reader.header().parmKind);
  l->vecSize = reader.vector_size();
  if (!corpus::read_small_file(p.labPath, corpus::kMaxLabelFileBytes, &l->labelText, &e)) {
    return *why = p.labPath + ": " + e.message, false;
  }
  std::vector<htk::LabelLine> lines;
  std::vector<htk::LabelProblem> problems;
  if (!htk::parse_labels(l->labelText, &lines, &problems)) {
    return *why = p.labPath + ": line " + std::to_string(problems.front().lineNo) + ": " +
                  problems.front().what,
           false;
  }
  if (lines.size() != 1) {
    return *why = p.labPath + ": " + counted(lines.size(), "label", "labels") +
                  ", not the one label of an example",
           false;
  }
  const htk::LabelLine& label = lines.front();
  std::string labelProblem;
  if (!listable_name(label.name, &labelProblem)) {
    return *why = p.labPath + ": the label \"" + label.name + "\" cannot name a gesture: " +
                  labelProblem,
           false;
  }
  if (label.end < label.start || label.end > INT32_MAX) {
    return *why = p.labPath + ": the end time " + std::to_string(label.end) +
                  " is not a duration an example can have",
           false;
  }
  r.gesture = label.name;
  r.duration = static_cast<int32_t>(label.end);
  return true;
}

// The kind and vector size most of the good pairs have (the first in the
// order of the pairs of equal counts).
std::pair<uint16_t, std::size_t> common_shape(const std::vector<Listed>& listed) {
  std::map<std::pair<uint16_t, std::size_t>, std::size_t> counts;
  std::pair<uint16_t, std::size_t> best{0, 0};
  std::size_t most = 0;
  for (const Listed& l : listed) {
    if (!l.good) continue;
    const std::pair<uint16_t, std::size_t> shape{l.frameKind, l.vecSize};
    const std::size_t n = ++counts[shape];
    if (n > most) {
      best = shape;
      most = n;
    }
  }
  return best;
}

// "USER, 16 values a frame".
std::string shape_text(uint16_t kind, std::size_t vecSize) {
  return htk::kind_name(kind) + ", " + counted(vecSize, "value", "values") + " a frame";
}

std::string mlf_of(const std::vector<const Listed*>& members) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&data, &size);
  if (out == nullptr) throw std::bad_alloc();
  std::fputs(htk::kMlfHeader, out);
  for (const Listed* l : members) {
    const std::string pattern = htk::mlf_pattern_line(l->pair.name + htk::kLabelSuffix);
    std::fwrite(pattern.data(), 1, pattern.size(), out);
    htk::MlfEntryWriter entry(out);
    entry.feed(l->labelText.data(), l->labelText.size());
    entry.finish();
  }
  const bool failed = std::fclose(out) != 0;
  std::string text(data, size);
  std::free(data);
  if (failed) throw std::bad_alloc();
  return text;
}

SetLists lists_of(const std::vector<const Listed*>& members, const std::string& rel) {
  SetLists lists;
  std::vector<std::string> gestures;
  for (const Listed* l : members) {
    lists.labfiles += rel + l->pair.name + htk::kLabelSuffix + "\n";
    lists.scp += rel + l->pair.name + htk::kParamSuffix + "\n";
    gestures.push_back(l->record.gesture);
  }
  std::sort(gestures.begin(), gestures.end());
  gestures.erase(std::unique(gestures.begin(), gestures.end()), gestures.end());
  for (const std::string& g : gestures) lists.gestures += g + "\n";
  lists.mlf = mlf_of(members);
  return lists;
}

// The checks against the set, as for a recordings tree; their lines go to
// err in the order of the pairs, a conflict once.
std::size_t check_against_set(const BuildOptions& options, std::vector<Listed>* listed,
                              std::FILE* err) {
  std::vector<SetMember> members;
  for (Listed& l : *listed) {
    if (l.good) members.push_back({l.pair.extPath, &l.record});
  }
  check_frame_rates(members, options.rateTolerance);
  check_lengths(members, options.lengthTolerance);
  const std::vector<FiledTwice> conflicts = check_copies(members);
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (const std::string& note : members[i].record->setNotes) {
      const bool conflict = std::any_of(conflicts.begin(), conflicts.end(),
                                        [&](const FiledTwice& c) { return c.note == note; });
      if (!conflict) {
        std::fprintf(err, "gestkit: %s: %s\n", htk::printable(members[i].dataPath).c_str(),
                     htk::printable(note).c_str());
      }
    }
    for (const FiledTwice& c : conflicts) {
      if (c.later != i) continue;
      std::fprintf(err, "gestkit: %s, %s: warning: %s: one of them is wrong\n",
                   htk::printable(members[c.earlier].dataPath).c_str(),
                   htk::printable(members[c.later].dataPath).c_str(),
                   htk::printable(conflict_words(members[c.earlier].record->gesture,
                                                 members[c.later].record->gesture))
                       .c_str());
    }
  }
  return conflicts.size();
}

// What build wrote in OUT for an earlier set that still stands as it left
// it: gone once the lists no longer name it.
std::vector<std::string> earlier_outputs(const std::string& out, const BuildState& prior) {
  std::vector<std::string> paths;
  for (const ExampleRecord& r : prior.examples) {
    for (const auto& [suffix, stamp] : {std::make_pair(htk::kParamSuffix, r.ext),
                                        std::make_pair(htk::kLabelSuffix, r.lab)}) {
      const std::string path = join_path(out, r.outName + suffix);
      if (stamp.present && stamp_path(path) == stamp) paths.push_back(path);
    }
  }
  return paths;
}

int stop_with(std::FILE* err, const std::string& what) {
  std::fprintf(err, "gestkit: %s\n", htk::printable(what).c_str());
  return kExitTrouble;
}

struct Counts {
  std::size_t listed = 0, failed = 0, warnings = 0;
};

std::string summary_line(const BuildOptions& options, const Counts& c, bool listsInPlace) {
  std::string text = "gestkit: " + counted(c.listed, "HTK pair", "HTK pairs") +
                     " listed where they are (nothing converted), " + std::to_string(c.failed) +
                     " failed, " + counted(c.warnings, "warning", "warnings");
  if (listsInPlace) text += "; " + join_path(options.out, htk::kMlfName);
  return text;
}

// Each pair checked on its own and against the kind and size of most of
// them, a line on err for each left out, naming the file at fault.
std::vector<Listed> check_each_pair(const std::vector<Pair>& pairs, std::FILE* err) {
  std::vector<Listed> listed(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    Listed& l = listed[i];
    l.pair = pairs[i];
    l.record.recording = pairs[i].name + htk::kParamSuffix;
    l.record.outName = pairs[i].name;
    l.record.data = stamp_path(pairs[i].extPath);
    if (!pairs[i].labPath.empty()) l.record.time = stamp_path(pairs[i].labPath);
    std::string reason;
    l.good = check_pair(&l, &reason);
    if (!l.good) {
      l.record.verdict = Verdict::kFailed;
      l.record.notes = {reason};
    }
  }
  const auto [kind, size] = common_shape(listed);
  for (Listed& l : listed) {
    if (!l.good || (l.frameKind == kind && l.vecSize == size)) continue;
    l.good = false;
    l.record.verdict = Verdict::kFailed;
    l.record.notes = {l.pair.extPath + ": " + shape_text(l.frameKind, l.vecSize) + ", not the " +
                      shape_text(kind, size) + " of most of the set: the files of a set share "
                      "one kind and size"};
  }
  // The line names the file at fault; the state's note, which check and
  // report print after the parameter file's path, names only a label file.
  for (Listed& l : listed) {
    if (l.good) continue;
    std::fprintf(err, "gestkit: %s\n", htk::printable(l.record.notes[0]).c_str());
    const std::string own = l.pair.extPath + ": ";
    if (l.record.notes[0].compare(0, own.size(), own) == 0) l.record.notes[0].erase(0, own.size());
  }
  return listed;
}

// The checks against the set of the pairs checked on their own, and
// --strict; the counts, treeNotes the warnings on what is no pair.
Counts check_set_of_pairs(const BuildOptions& options, std::size_t treeNotes,
                          std::vector<Listed>* listed, std::FILE* err) {
  Counts counts;
  const std::size_t conflicts = check_against_set(options, listed, err);
  for (Listed& l : *listed) {
    if (!l.good) {
      ++counts.failed;
      continue;
    }
    counts.warnings += l.record.setNotes.size();
    l.record.verdict = l.record.setNotes.empty() ? Verdict::kConverted : Verdict::kWarned;
    if (options.strict && !l.record.setNotes.empty()) {
      l.good = false;
      l.record.verdict = Verdict::kFailed;
      l.record.notes.push_back("left out: --strict counts warnings as failures");
      std::fprintf(err, "gestkit: %s: %s\n", htk::printable(l.pair.extPath).c_str(),
                   l.record.notes.back().c_str());
      ++counts.failed;
      continue;
    }
    ++counts.listed;
  }
  counts.warnings -= std::min(counts.warnings, conflicts);
  counts.warnings += treeNotes;
  return counts;
}

// Writes the lists of the good pairs of listed, removes what an earlier
// build wrote in OUT (prior, when found) and writes the state. False when
// the lists could not be written; a line on err and *status kExitTrouble
// for each failure.
bool write_pairs_set(const BuildOptions& options, const BuildState& prior, bool found,
                     const std::vector<TreeNote>& notes, const std::vector<Listed>& listed,
                     const std::string& rel, std::FILE* err, int* status) {
  std::vector<const Listed*> members;
  for (const Listed& l : listed) {
    if (l.good) members.push_back(&l);
  }
  htk::Error why;
  // The lists, the removal of what an earlier build wrote and the state
  // end whole, or the process ends by a stop signal before they begin.
  htk::StopDeferral whole;
  ListsMarker marker(options.out, prior.generation + 1, false);
  bool written = false;
  const bool listsInPlace =
      write_lists(options.out, lists_of(members, rel), &marker, &written, &why);
  if (!listsInPlace) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
    *status = kExitTrouble;
  } else {
    BuildState state;
    state.recordings = options.recordings;
    state.names = "example";
    state.generation = prior.generation + (written ? 1 : 0);
    const std::vector<std::string> paths = list_paths(options.out);
    for (std::size_t k = 0; k < 4 && k < paths.size(); ++k) state.lists[k] = stamp_path(paths[k]);
    state.tree = notes;
    for (const Listed& l : listed) state.examples.push_back(l.record);
    std::sort(state.examples.begin(), state.examples.end(),
              [](const ExampleRecord& a, const ExampleRecord& b) {
                return a.recording < b.recording;
              });
    const std::vector<std::string> removals = found ? earlier_outputs(options.out, prior)
                                                    : std::vector<std::string>();
    if (!removals.empty() && !marker.begin(&why)) {
      std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
      *status = kExitTrouble;
    } else {
      for (const std::string& path : removals) ::unlink(path.c_str());
      if (!write_build_state(options.out, state, &why) ||
          !marker.complete(state.generation, &why)) {
        std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
        *status = kExitTrouble;
      }
    }
  }
  return listsInPlace;
}

}  // namespace

int run_pairs_build(const BuildOptions& options, std::FILE* out, std::FILE* err) {
  htk::Error why;
  if (!check_out_against_recordings(options.recordings, options.out, &why)) {
    return stop_with(err, why.message);
  }
  // The folder is read first, so that a PAIRS that cannot be read makes no
  // OUT; the pairs are no output of a build, so no lock is needed for it.
  std::vector<Pair> pairs;
  std::vector<TreeNote> notes;
  if (!scan_pairs(options.recordings, htk::path_id(options.out.c_str()), &pairs, &notes, &why)) {
    return stop_with(err, why.message);
  }
  OutFolder folder;
  if (!folder.open(options.out, options.noWait, ::isatty(fileno(err)) ? err : nullptr, &why)) {
    return stop_with(err, why.message);
  }
  std::string rel;
  if (!relative_folder(options.out, options.recordings, &rel, &why)) {
    return stop_with(err, why.message);
  }
  std::string relProblem;
  if (!rel.empty() && !listable_name(rel, &relProblem)) {
    return stop_with(err, options.recordings + ": its path from " + options.out + ", " + rel +
                              ", cannot stand in labfiles and train.scp: " + relProblem);
  }
  BuildState prior;
  bool found = false;
  if (!read_build_state(options.out, &prior, &found, &why)) {
    std::fprintf(err, "gestkit: %s; the set is listed anew\n",
                 htk::printable(why.message).c_str());
    prior = BuildState();
  }
  for (const TreeNote& n : notes) {
    std::fprintf(err, "gestkit: %s: %s\n", htk::printable(n.path).c_str(),
                 htk::printable(n.what).c_str());
  }
  std::vector<Listed> listed = check_each_pair(pairs, err);
  const Counts counts = check_set_of_pairs(options, notes.size(), &listed, err);

  int status = counts.failed > 0 || (options.strict && counts.warnings > 0) ? kExitFound : kExitOk;
  const bool listsInPlace =
      write_pairs_set(options, prior, found, notes, listed, rel, err, &status);
  std::fprintf(out, "%s\n", htk::printable(summary_line(options, counts, listsInPlace)).c_str());
  if (std::fflush(out) != 0 || std::ferror(out)) {
    return stop_with(err, "build: cannot write the summary to standard output");
  }
  return status;
}

}  // namespace gestkit
