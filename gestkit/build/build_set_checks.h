// gestkit build: what is wrong with an example only against the rest of
// the set, found once every example is converted: a frame rate far from the
// set's, and a data file that is a copy of another.
#pragma once

#include <string>
#include <vector>

#include "gestkit/state/build_state.h"

namespace gestkit {

// An example of the set as these checks see it.
struct SetMember {
  std::string dataPath;   // RECORDINGS/GESTURE/EXAMPLE
  ExampleRecord* record;  // its frames, duration and hash; setNotes get the findings
};

// Notes on each example whose frames a second (nSamples over the duration)
// lie outside median / tolerance to median x tolerance of the set's, with
// the likely cause; nothing for a set of fewer than three examples.
void check_frame_rates(const std::vector<SetMember>& members, double tolerance);

// Notes on each example whose data file holds the same bytes as the data
// file of an earlier one (by hash and size, then byte for byte), naming it.
void check_copies(const std::vector<SetMember>& members);

}  // namespace gestkit
