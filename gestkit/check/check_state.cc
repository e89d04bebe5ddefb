// gestkit check, of a set folder: what the build that wrote it remembers
// (OUT/.gestkit/): the lists mark, which tells a build killed while it
// renamed the lists, and the verdict on every recording.
#include "gestkit/check/check_internal.h"
#include "gestkit/common/strings.h"
#include "gestkit/state/build_state.h"

namespace gestkit {
namespace check_detail {

const char kInterruptedMessage[] =
    "an interrupted build: run gestkit build again (it was stopped while it wrote labfiles, "
    "labels.mlf, train.scp and gestures, which may disagree until the next build)";

void check_lists_mark(const Inputs& inputs, Findings* findings) {
  ListsMark mark;
  bool found = false;
  std::string why;
  if (!read_lists_mark(inputs.setFile, &mark, &found, &why)) {
    findings->warning(lists_mark_file(inputs.setFile), "", "build-state",
                      "cannot be read, so whether a build was interrupted is not known: " + why);
    return;
  }
  if (!found || mark.complete) return;
  findings->error(inputs.setFile, "", "interrupted-build", kInterruptedMessage);
  findings->drop_list_disagreements();
}

void read_build_verdicts(const Inputs& inputs, Findings* findings, BuildVerdicts* verdicts) {
  BuildState state;
  bool found = false;
  std::string why;
  *verdicts = BuildVerdicts();
  if (!read_build_state(inputs.setFile, &state, &found, &why)) {
    findings->warning(state_file(inputs.setFile), "", "build-state",
                      "gestkit build's state cannot be read, so what it left out is not known: " +
                          why);
    return;
  }
  if (!found) return;
  verdicts->present = true;
  verdicts->stateFile = state_file(inputs.setFile);
  verdicts->recordings = state.recordings;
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
}  // namespace gestkit
