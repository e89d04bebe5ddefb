#include "gestkit/state/set_notes.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "gestkit/common/strings.h"

namespace gestkit {
namespace {

constexpr const char kWarning[] = "warning: ";

// The example's name: its recording after "GESTURE/".
std::string example_name(const ExampleRecord& r) {
  return r.recording.size() > r.gesture.size() ? r.recording.substr(r.gesture.size() + 1)
                                               : r.recording;
}

bool holds(const std::vector<std::string>& notes, const std::string& note) {
  return std::find(notes.begin(), notes.end(), note) != notes.end();
}

}  // namespace

std::string copy_note(const std::string& earlierPath) {
  return kWarning + std::string("its data file holds the same bytes as ") + earlierPath +
         "'s: one recording under two names?";
}

std::string conflict_words(const std::string& gestureA, const std::string& gestureB) {
  return "the same recording is filed as " + gestureA + " and as " + gestureB;
}

std::string conflict_note(const std::string& gestureA, const std::string& pathA,
                          const std::string& gestureB, const std::string& pathB) {
  return kWarning + conflict_words(gestureA, gestureB) + " (" + pathA + ", " + pathB +
         "): one of them is wrong";
}

std::vector<std::pair<const ExampleRecord*, const ExampleRecord*>> recorded_conflicts(
    const BuildState& state) {
  // By the bytes' hash and size, each group in the order build takes them.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<const ExampleRecord*>> byBytes;
  for (const ExampleRecord& r : state.examples) {
    if (r.hasHash) byBytes[{r.dataHash, r.data.size}].push_back(&r);
  }
  std::vector<std::pair<const ExampleRecord*, const ExampleRecord*>> conflicts;
  for (auto& [key, group] : byBytes) {
    if (group.size() < 2) continue;
    std::sort(group.begin(), group.end(), [](const ExampleRecord* a, const ExampleRecord* b) {
      return std::make_tuple(a->gesture, example_name(*a)) <
             std::make_tuple(b->gesture, example_name(*b));
    });
    for (std::size_t a = 0; a < group.size(); ++a) {
      for (std::size_t b = a + 1; b < group.size(); ++b) {
        const ExampleRecord &x = *group[a], &y = *group[b];
        if (x.gesture == y.gesture) continue;
        // The earlier of the two in build's order comes first in the note.
        const std::string px = join_path(state.recordings, x.recording),
                          py = join_path(state.recordings, y.recording);
        const std::string xy = conflict_note(x.gesture, px, y.gesture, py),
                          yx = conflict_note(y.gesture, py, x.gesture, px);
        if (holds(x.setNotes, xy) && holds(y.setNotes, xy)) {
          conflicts.emplace_back(&x, &y);
        } else if (holds(x.setNotes, yx) && holds(y.setNotes, yx)) {
          conflicts.emplace_back(&y, &x);
        }
      }
    }
  }
  std::sort(conflicts.begin(), conflicts.end(), [](const auto& p, const auto& q) {
    return std::make_tuple(p.first->gesture, example_name(*p.first), p.second->gesture,
                           example_name(*p.second)) <
           std::make_tuple(q.first->gesture, example_name(*q.first), q.second->gesture,
                           example_name(*q.second));
  });
  return conflicts;
}

}  // namespace gestkit
