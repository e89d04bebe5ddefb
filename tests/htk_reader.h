// Reading our files back with the independent HTK reader from speech-tools
// (ch_lab, ch_track), where it is installed.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct Label {
  double start;
  double end;
  std::string name;
};

// The labels of whitespace-separated "start end name" lines.
std::vector<Label> parse_labels(const std::string& text);

// Expects the labels that the reader gave back to equal those of the label
// file text, times within the reader's float precision: max(1, t / 2^23).
// The reader holds times as floats and wraps at 2^31: keep times below.
void expect_same_labels(const std::string& labelText, const std::string& readBack);

}  // namespace testing_support
