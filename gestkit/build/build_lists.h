// gestkit build, last step: the lists of the training set. labfiles,
// labels.mlf, train.scp and gestures are made in memory from what build
// knows of each example (a label file build wrote holds one line, "0
// DURATION GESTURE"), so no label file is read again, and each is written
// only when it would change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gestkit {

// An example of the set, as the lists name it.
struct ListedExample {
  std::string outName;
  std::string gesture;
  int32_t duration = 0;
};

// The text of the four lists for the examples in order: labfiles and
// train.scp a name a line, gestures the gestures sorted, labels.mlf the
// bytes collate writes from that labfiles.
struct SetLists {
  std::string labfiles;
  std::string mlf;
  std::string scp;
  std::string gestures;
};
SetLists make_lists(const std::vector<ListedExample>& examples);

// Writes into OUT those of the lists whose text differs from what stands
// there, each whole: the lists mark of OUT/.gestkit says "writing
// generation" before the first is renamed into place and "complete
// generation" after the last, so a build killed between them is seen.
// *written says whether any was. False with "PATH: REASON" in *err.
bool write_lists(const std::string& out, const SetLists& lists, uint64_t generation,
                 bool* written, std::string* err);

// The paths of the four lists in OUT, in the order of BuildState::lists:
// labfiles, labels.mlf, train.scp, gestures.
std::vector<std::string> list_paths(const std::string& out);

}  // namespace gestkit
