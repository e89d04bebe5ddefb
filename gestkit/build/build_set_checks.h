// gestkit build: what is wrong with an example only against the rest of
// the set, found once every example is converted: a frame rate far from the
// set's, a length far from its gesture's, and a data file that is a copy
// of another, under its own gesture or another.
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

// Notes on each example whose frames are fewer than its gesture's median
// divided by tolerance, or more than the median times tolerance (the
// median of the gesture's members, of three or more), whatever its time
// file says.
void check_lengths(const std::vector<SetMember>& members, double tolerance);

// Two members whose data files hold the same bytes under different
// gestures: one recording filed as two gestures, one of them wrong.
struct FiledTwice {
  std::size_t earlier = 0, later = 0;  // indices into members
  std::string note;                    // noted on both (set_notes.h)
};

// Finds the data files that hold the same bytes as an earlier one's (by
// hash and size, then byte for byte): of the same gesture, a copy, noted on
// the later one, naming the earlier; of another gesture, a label conflict,
// noted on both and returned (each later example in one conflict at most,
// with the earliest it copies).
std::vector<FiledTwice> check_copies(const std::vector<SetMember>& members);

}  // namespace gestkit
