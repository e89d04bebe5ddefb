// gestkit build, last step: the set after the conversions. Which examples
// are in it, what the rest of the set says of each (frame rates, copies),
// --strict, the lists, the removal of the outputs of bad and gone
// recordings, the state, and the lists mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gestkit/build/build.h"
#include "gestkit/build/build_examples.h"
#include "gestkit/build/build_lists.h"
#include "gestkit/build/build_reporter.h"
#include "gestkit/build/build_scan.h"
#include "gestkit/state/build_state.h"
#include "htk/error.h"

namespace gestkit {

// How many examples ended how: each example counted once.
struct BuildCounts {
  std::size_t converted = 0;
  std::size_t upToDate = 0;
  std::size_t failed = 0;
  std::size_t leftAsTheyWere = 0;  // not reached, or OUT could not take them
  std::size_t warnings = 0;
};

// The update of the set by one build, after its conversions. Serves one
// build.
class SetUpdate {
 public:
  // results: one an example of tree, in its order (their records are
  // completed here). prior: the state the build started from (its
  // examples sorted by recording); priorOnDisk: the state file holds it as
  // it is. outFailed: OUT as a whole failed during the conversions.
  SetUpdate(const BuildOptions& options, const Tree& tree, const BuildState& prior,
            bool priorOnDisk, bool outFailed, std::vector<ExampleResult>* results,
            ListsMarker* marker, Reporter* reporter);
  SetUpdate(const SetUpdate&) = delete;
  SetUpdate& operator=(const SetUpdate&) = delete;

  // Decides the set, flushes the outputs the build wrote to the disk (the
  // file system that holds OUT, once), writes the lists where they change,
  // removes what the lists no longer name, saves the state (when it
  // changes) and marks the lists complete: each step only after the one
  // before it succeeded, so that what stands on disk, after a power cut
  // too, never claims more than is there. Returns the exit status;
  // *listsInPlace says whether the lists stand written, *saved whether the
  // state holds this build.
  int run(bool* listsInPlace, bool* saved);

  const BuildCounts& counts() const { return counts_; }
  // True when the outputs this build wrote could not be flushed to the
  // disk: nothing may name them, the journal included.
  bool outputs_unsafe() const { return unsafe_; }

 private:
  void decide_membership();
  void check_against_set();
  void apply_strict();
  void count();
  bool write_set_lists(htk::Error* err);
  std::vector<std::string> outputs_to_remove() const;
  bool state_unchanged() const;
  bool save_state(htk::Error* err);
  bool intact(const ExampleRecord& prior) const;
  bool any_written() const;


  const BuildOptions& options_;
  const Tree& tree_;
  const BuildState& prior_;
  const bool priorOnDisk_;
  const bool outFailed_;
  std::vector<ExampleResult>& results_;
  ListsMarker* marker_;
  Reporter* reporter_;
  std::vector<bool> inSet_;
  std::vector<bool> recorded_;  // the example has a record for the state
  uint64_t generation_ = 0;
  FileStamp lists_[4];  // the lists as this build leaves them
  bool unsafe_ = false;
  std::size_t conflicts_ = 0;  // label conflicts found against the set
  BuildCounts counts_;
};

}  // namespace gestkit
