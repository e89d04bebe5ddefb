#include "gestkit/build/build_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "gestkit/build/build_prior.h"
#include "gestkit/build/build_set_checks.h"
#include "gestkit/common/exit_status.h"
#include "gestkit/common/strings.h"
#include "gestkit/state/set_notes.h"
#include "htk/htk_format.h"
#include "htk/whole_file.h"

namespace gestkit {
namespace {

const char* names_word(BuildOptions::Names names) {
  return names == BuildOptions::Names::kGestureExample ? "gesture-example" : "example";
}

// Removes the file at path when it is a file (or a link): never a folder,
// a FIFO or a device that stands in an output's place.
void remove_file(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    ::unlink(path.c_str());
  }
}

}  // namespace

SetUpdate::SetUpdate(const BuildOptions& options, const Tree& tree, const BuildState& prior,
                     bool priorOnDisk, bool outFailed, std::vector<ExampleResult>* results,
                     ListsMarker* marker, Reporter* reporter)
    : options_(options), tree_(tree), prior_(prior), priorOnDisk_(priorOnDisk),
      outFailed_(outFailed), results_(*results), marker_(marker), reporter_(reporter),
      inSet_(results->size(), false) {}

// The outputs a record describes still stand as build left them.
bool SetUpdate::intact(const ExampleRecord& prior) const {
  const std::string stem = join_path(options_.out, prior.outName);
  return prior.verdict != Verdict::kFailed && prior.ext.present && prior.lab.present &&
         stamp_path(stem + htk::kParamSuffix) == prior.ext &&
         stamp_path(stem + htk::kLabelSuffix) == prior.lab;
}

void SetUpdate::decide_membership() {
  recorded_.assign(results_.size(), true);
  for (std::size_t i = 0; i < results_.size(); ++i) {
    ExampleResult& r = results_[i];
    switch (r.outcome) {
      case Outcome::kUpToDate:
      case Outcome::kConverted:
        inSet_[i] = true;
        break;
      case Outcome::kFailed:
        break;
      case Outcome::kNotReached:
      case Outcome::kKeptOld: {
        // The old pair, if good, stays in the set as it was.
        const ExampleRecord* prior = find_record(prior_, tree_.examples[i].recording);
        if (prior == nullptr) {
          recorded_[i] = false;
          break;
        }
        r.record = *prior;
        r.record.setNotes.clear();
        inSet_[i] = intact(*prior) && prior->outName == tree_.examples[i].outName;
        break;
      }
    }
  }
}

void SetUpdate::check_against_set() {
  std::vector<SetMember> members;
  for (std::size_t i = 0; i < results_.size(); ++i) {
    if (inSet_[i]) members.push_back({tree_.examples[i].dataPath, &results_[i].record});
  }
  check_frame_rates(members, options_.rateTolerance);
  check_lengths(members, options_.lengthTolerance);
  const std::vector<FiledTwice> conflicts = check_copies(members);
  conflicts_ = conflicts.size();
  // A conflict is one finding about two files: said once, at the later one.
  std::vector<std::vector<std::string>> conflictLines(members.size());
  for (const FiledTwice& c : conflicts) {
    const ExampleRecord &a = *members[c.earlier].record, &b = *members[c.later].record;
    conflictLines[c.later].push_back("gestkit: " + members[c.earlier].dataPath + ", " +
                                     members[c.later].dataPath + ": warning: " +
                                     conflict_words(a.gesture, b.gesture) +
                                     ": one of them is wrong");
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const SetMember& m = members[i];
    ExampleRecord& r = *m.record;
    r.verdict = r.notes.empty() && r.setNotes.empty() ? Verdict::kConverted : Verdict::kWarned;
    for (const std::string& note : r.setNotes) {
      const bool conflict = std::any_of(conflicts.begin(), conflicts.end(),
                                        [&](const FiledTwice& c) { return c.note == note; });
      if (!conflict) reporter_->line("gestkit: " + m.dataPath + ": " + note);
    }
    for (const std::string& line : conflictLines[i]) reporter_->line(line);
  }
}

void SetUpdate::apply_strict() {
  for (std::size_t i = 0; i < results_.size(); ++i) {
    ExampleResult& r = results_[i];
    if (!inSet_[i]) continue;
    counts_.warnings += r.record.notes.size() + r.record.setNotes.size();
    if (!options_.strict || (r.record.notes.empty() && r.record.setNotes.empty())) continue;
    inSet_[i] = false;
    r.removeOutputs = true;
    r.record.verdict = Verdict::kFailed;
    r.record.notes.push_back("left out: --strict counts warnings as failures");
    r.record.ext = r.record.lab = FileStamp();
    reporter_->line("gestkit: " + tree_.examples[i].dataPath + ": " + r.record.notes.back());
  }
  // The two notes of a conflict are one warning.
  counts_.warnings -= std::min(counts_.warnings, conflicts_);
}

void SetUpdate::count() {
  for (std::size_t i = 0; i < results_.size(); ++i) {
    switch (results_[i].outcome) {
      case Outcome::kNotReached:
      case Outcome::kKeptOld:
        ++counts_.leftAsTheyWere;
        break;
      case Outcome::kFailed:
        ++counts_.failed;
        break;
      case Outcome::kConverted:
        ++(inSet_[i] ? counts_.converted : counts_.failed);
        break;
      case Outcome::kUpToDate:
        ++(inSet_[i] ? counts_.upToDate : counts_.failed);
        break;
    }
  }
  counts_.warnings += tree_.warnings.size();
}

bool SetUpdate::any_written() const {
  return std::any_of(results_.begin(), results_.end(),
                     [](const ExampleResult& r) { return r.wrote[0] || r.wrote[1]; });
}

bool SetUpdate::write_set_lists(htk::Error* err) {
  const std::vector<std::string> paths = list_paths(options_.out);
  generation_ = prior_.generation;
  // Every example up to date and in the set, as before, and the lists as
  // build left them: nothing to make or to read.
  bool same = prior_.examples.size() == results_.size();
  for (std::size_t i = 0; same && i < results_.size(); ++i) {
    same = results_[i].outcome == Outcome::kUpToDate && inSet_[i];
  }
  for (std::size_t k = 0; same && k < paths.size(); ++k) {
    same = prior_.lists[k].present && stamp_path(paths[k]) == prior_.lists[k];
  }
  if (same) {
    std::copy(prior_.lists, prior_.lists + 4, lists_);
    return true;
  }
  std::vector<ListedExample> listed;
  for (std::size_t i = 0; i < results_.size(); ++i) {
    if (!inSet_[i]) continue;
    const ExampleRecord& r = results_[i].record;
    listed.push_back({r.outName, r.gesture, r.duration});
  }
  bool written = false;
  const bool ok = write_lists(options_.out, make_lists(listed), marker_, &written, err);
  if (written) generation_ = prior_.generation + 1;
  for (std::size_t k = 0; ok && k < paths.size(); ++k) lists_[k] = stamp_path(paths[k]);
  return ok;
}

std::vector<std::string> SetUpdate::outputs_to_remove() const {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < results_.size(); ++i) {
    if (!results_[i].removeOutputs) continue;
    const std::string stem = join_path(options_.out, tree_.examples[i].outName);
    for (const char* suffix : {htk::kParamSuffix, htk::kLabelSuffix}) {
      if (stamp_path(stem + suffix).present) paths.push_back(stem + suffix);
    }
  }
  // What build wrote for recordings that are gone, or that now go by
  // another name: only files that stand as build left them.
  std::size_t kept = 0;  // prior records of a recording still under its name
  for (const Example& ex : tree_.examples) {
    const ExampleRecord* prior = find_record(prior_, ex.recording);
    kept += prior != nullptr && prior->outName == ex.outName;
  }
  if (kept == prior_.examples.size()) return paths;
  std::vector<std::string> owned;  // the output names of this build's examples
  for (const Example& ex : tree_.examples) owned.push_back(ex.outName);
  std::sort(owned.begin(), owned.end());
  std::vector<std::pair<std::string, std::string>> current;  // recording, outName
  for (const Example& ex : tree_.examples) current.emplace_back(ex.recording, ex.outName);
  std::sort(current.begin(), current.end());
  for (const ExampleRecord& r : prior_.examples) {
    if (std::binary_search(current.begin(), current.end(),
                           std::make_pair(r.recording, r.outName)) ||
        std::binary_search(owned.begin(), owned.end(), r.outName)) {
      continue;
    }
    for (const auto& [suffix, stamp] : {std::make_pair(htk::kParamSuffix, r.ext),
                                        std::make_pair(htk::kLabelSuffix, r.lab)}) {
      const std::string path = join_path(options_.out, r.outName + suffix);
      if (stamp.present && stamp_path(path) == stamp) paths.push_back(path);
    }
  }
  return paths;
}

// True when the state to save is the one on disk: every example up to
// date with the notes it had, nothing gone, the lists untouched.
bool SetUpdate::state_unchanged() const {
  if (!priorOnDisk_ || generation_ != prior_.generation ||
      prior_.recordings != options_.recordings || prior_.names != names_word(options_.names) ||
      !std::equal(lists_, lists_ + 4, prior_.lists) || !(prior_.tree == tree_.warnings) ||
      prior_.examples.size() != results_.size()) {
    return false;
  }
  for (const ExampleResult& r : results_) {
    if (r.outcome != Outcome::kUpToDate) return false;
    const ExampleRecord* prior = find_record(prior_, r.record.recording);
    if (prior == nullptr || prior->setNotes != r.record.setNotes ||
        prior->verdict != r.record.verdict) {
      return false;
    }
  }
  return true;
}

bool SetUpdate::save_state(htk::Error* err) {
  if (state_unchanged()) return true;
  BuildState state;
  state.recordings = options_.recordings;
  state.names = names_word(options_.names);
  state.generation = generation_;
  std::copy(lists_, lists_ + 4, state.lists);
  state.tree = tree_.warnings;
  for (std::size_t i = 0; i < results_.size(); ++i) {
    if (recorded_[i]) state.examples.push_back(results_[i].record);
  }
  std::sort(state.examples.begin(), state.examples.end(),
            [](const ExampleRecord& a, const ExampleRecord& b) {
              return a.recording < b.recording;
            });
  return write_build_state(options_.out, state, err);
}

int SetUpdate::run(bool* listsInPlace, bool* saved) {
  decide_membership();
  check_against_set();
  apply_strict();
  count();
  htk::Error why;
  bool failedToWrite = outFailed_;  // status 2: OUT did not take all it was given
  // The outputs this build wrote reach the disk, with their names, before
  // anything names them: one flush of the file system that holds OUT, which
  // waits for little, each output having started on its way as it closed.
  *listsInPlace = *saved = false;
  if (any_written() && !htk::sync_file_system(options_.out, &why)) {
    // Bytes that may not be on the disk: nothing may name them, and the
    // next build converts them again.
    unsafe_ = true;
    reporter_->line("gestkit: " + options_.out + ": " + why.message +
                    "; the lists and the state stay as they were");
    return kExitTrouble;
  }
  *listsInPlace = write_set_lists(&why);
  if (!*listsInPlace) {
    reporter_->line("gestkit: " + why.message);
    failedToWrite = true;
  } else {
    // The old lists may have named them until now.
    const std::vector<std::string> removals = outputs_to_remove();
    if (!removals.empty() && !marker_->begin(&why)) {
      reporter_->line("gestkit: " + why.message);
      failedToWrite = true;
    } else {
      for (const std::string& path : removals) remove_file(path);
    }
  }
  *saved = save_state(&why);
  if (!*saved) {
    reporter_->line("gestkit: " + why.message);
    failedToWrite = true;
  }
  // Complete only once the lists and the state hold all this build did.
  if (*listsInPlace && *saved && !marker_->complete(generation_, &why)) {
    reporter_->line("gestkit: " + why.message);
    failedToWrite = true;
  }
  if (failedToWrite) return kExitTrouble;
  return counts_.failed > 0 || (options_.strict && counts_.warnings > 0) ? kExitFound : kExitOk;
}

}  // namespace gestkit
