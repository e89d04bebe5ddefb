#include "models/copies.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

namespace models {
namespace {

// FNV-1a over the values' bits, a value at a time.
uint64_t values_hash(const Example& e) {
  uint64_t h = 1469598103934665603ull;
  for (float v : e.values) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    h = (h ^ bits) * 1099511628211ull;
  }
  return h;
}

bool same_frames(const Example& a, const Example& b) {
  return a.frames == b.frames && a.vecSize == b.vecSize && a.values.size() == b.values.size() &&
         std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(float)) == 0;
}

}  // namespace

std::vector<std::vector<std::size_t>> identical_examples(const TrainingSet& set) {
  using Key = std::pair<uint64_t, std::size_t>;
  std::map<Key, std::vector<std::size_t>> byKey;
  for (std::size_t i = 0; i < set.examples.size(); ++i) {
    const Example& e = set.examples[i];
    if (e.frames == 0) continue;
    byKey[{values_hash(e), e.values.size()}].push_back(i);
  }
  std::vector<std::vector<std::size_t>> groups;
  for (auto& [key, members] : byKey) {
    if (members.size() < 2) continue;
    // Equal hashes of unequal frames split into groups of their own.
    std::vector<bool> taken(members.size(), false);
    for (std::size_t a = 0; a < members.size(); ++a) {
      if (taken[a]) continue;
      std::vector<std::size_t> group = {members[a]};
      for (std::size_t b = a + 1; b < members.size(); ++b) {
        if (!taken[b] && same_frames(set.examples[members[a]], set.examples[members[b]])) {
          taken[b] = true;
          group.push_back(members[b]);
        }
      }
      if (group.size() > 1) groups.push_back(std::move(group));
    }
  }
  std::sort(groups.begin(), groups.end(),
            [](const std::vector<std::size_t>& x, const std::vector<std::size_t>& y) {
              return x.front() < y.front();
            });
  return groups;
}

void keep_copies_together(const TrainingSet& set, std::vector<int>* foldOf) {
  for (const std::vector<std::size_t>& group : identical_examples(set)) {
    const int fold = (*foldOf)[group.front()];
    if (fold < 0) continue;
    for (std::size_t i : group) {
      if ((*foldOf)[i] >= 0) (*foldOf)[i] = fold;
    }
  }
}

}  // namespace models
