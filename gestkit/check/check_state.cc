// gestkit check, of a set folder: what the build that wrote it remembers
// (OUT/.gestkit/): the lists mark, which tells a build stopped while it
// rewrote the set, and the verdict on every recording.
#include <map>

#include "gestkit/check/check_internal.h"
#include "gestkit/common/strings.h"
#include "gestkit/state/build_state.h"
#include "gestkit/state/set_notes.h"

namespace gestkit {
namespace check_detail {
namespace {

// The examples of the set whose files a build stopped midway may have left
// disagreeing with the lists: those not as the state of the last build that
// ended recorded them (replaced, or new to it), and those it recorded that
// are gone. Every example when there is no state to go by.
std::size_t examples_changed_since_state(const Inputs& inputs) {
  BuildState state;
  bool found = false;
  htk::Error why;
  if (!read_build_state(inputs.setFile, &state, &found, &why) || !found) {
    return inputs.examples.size();
  }
  std::map<std::string, const ExampleRecord*> recorded;  // by NAME, of the set
  for (const ExampleRecord& e : state.examples) {
    if (e.verdict != Verdict::kFailed) recorded[e.outName] = &e;
  }
  std::size_t changed = 0, seen = 0;
  for (const Example& e : inputs.examples) {
    const auto it = recorded.find(e.name);
    if (it == recorded.end()) {
      ++changed;
      continue;
    }
    ++seen;
    const FileStamp ext = e.extPath.empty() ? FileStamp() : stamp_path(e.extPath);
    const FileStamp lab = e.labPath.empty() ? FileStamp() : stamp_path(e.labPath);
    changed += ext != it->second->ext || lab != it->second->lab;
  }
  return changed + (recorded.size() - seen);
}

}  // namespace

void check_lists_mark(const Inputs& inputs, Findings* findings) {
  ListsMark mark;
  bool found = false;
  htk::Error why;
  if (!read_lists_mark(inputs.setFile, &mark, &found, &why)) {
    findings->warning(lists_mark_file(inputs.setFile), "", "build-state",
                      "cannot be read, so whether a build was interrupted is not known: " +
                          why.message);
    return;
  }
  if (!found || mark.complete) return;
  findings->error(inputs.setFile, "", "interrupted-build",
                  "an interrupted build: run gestkit build again (it was stopped while it "
                  "rewrote the set: " +
                      counted(examples_changed_since_state(inputs), "example", "examples") +
                      " may disagree with labfiles, labels.mlf, train.scp and gestures until "
                      "then)");
  findings->drop_list_disagreements();
}

void read_build_verdicts(const Inputs& inputs, Findings* findings, BuildVerdicts* verdicts) {
  BuildState state;
  bool found = false;
  htk::Error why;
  *verdicts = BuildVerdicts();
  if (!read_build_state(inputs.setFile, &state, &found, &why)) {
    findings->warning(state_file(inputs.setFile), "", "build-state",
                      "gestkit build's state cannot be read, so what it left out is not known: " +
                          why.message);
    return;
  }
  if (!found) return;
  verdicts->present = true;
  verdicts->stateFile = state_file(inputs.setFile);
  verdicts->recordings = state.recordings;
  for (const auto& [a, b] : recorded_conflicts(state)) {
    BuildConflict c;
    for (auto [record, side] : {std::make_pair(a, &c.first), std::make_pair(b, &c.second)}) {
      side->recording = join_path(state.recordings, record->recording);
      side->gesture = record->gesture;
      side->name = record->outName;
    }
    c.note = conflict_note(a->gesture, c.first.recording, b->gesture, c.second.recording);
    c.words = conflict_words(a->gesture, b->gesture);
    verdicts->conflicts.push_back(std::move(c));
  }
  verdicts->tree = std::move(state.tree);
  for (ExampleRecord& e : state.examples) {
    std::string recording =
        state.recordings.empty() ? e.recording : join_path(state.recordings, e.recording);
    if (e.verdict != Verdict::kFailed) verdicts->recordingOf[e.outName] = recording;
    if (e.verdict == Verdict::kConverted) continue;
    RecordingVerdict v;
    v.recording = std::move(recording);
    v.gesture = std::move(e.gesture);
    v.name = std::move(e.outName);
    v.notes = std::move(e.notes);
    v.notes.insert(v.notes.end(), e.setNotes.begin(), e.setNotes.end());
    (e.verdict == Verdict::kFailed ? verdicts->leftOut : verdicts->warned).push_back(std::move(v));
  }
}

}  // namespace check_detail

std::string shown_note(const BuildVerdicts& b, const RecordingVerdict& v,
                       const std::string& note) {
  for (const BuildConflict& c : b.conflicts) {
    if (note != c.note) continue;
    if (v.recording == c.first.recording) return "in a label conflict with " + c.second.recording;
    if (v.recording == c.second.recording) return "in a label conflict with " + c.first.recording;
  }
  return note;
}

}  // namespace gestkit
