#include "htk_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace testing_support {

std::vector<Label> parse_labels(const std::string& text) {
  std::vector<Label> labels;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    Label l;
    if (words >> l.start >> l.end >> l.name) labels.push_back(l);
  }
  return labels;
}

void expect_same_labels(const std::string& labelText, const std::string& readBack) {
  std::vector<Label> want = parse_labels(labelText), got = parse_labels(readBack);
  ASSERT_EQ(want.size(), got.size()) << "read back:\n" << readBack;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(want[i].name, got[i].name);
    for (auto [w, g] : {std::pair{want[i].start, got[i].start}, {want[i].end, got[i].end}}) {
      EXPECT_NEAR(w, g, std::max(1.0, std::fabs(w) / 8388608.0));
    }
  }
}

}  // namespace testing_support
