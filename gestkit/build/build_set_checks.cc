#include "gestkit/build/build_set_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "gestkit/common/strings.h"
#include "gestkit/state/set_notes.h"
#include "htk/htk_format.h"
#include "htk/unique_file.h"

namespace gestkit {
namespace {

double frames_a_second(const ExampleRecord& r) {
  return static_cast<double>(r.frames) * static_cast<double>(htk::kTimeUnitsPerSecond) /
         static_cast<double>(r.duration);
}

// A rate as people read it: 29.97, 1000, 0.0315.
std::string rate_text(double v) {
  std::string text = format_number(v, v >= 100 ? "%.0f" : v >= 1 ? "%.2f" : "%.4f");
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// What a rate so far from the others most likely means.
std::string likely_cause(double ratio) {
  // Durations are in units of 100 ns: one in another unit is off by a
  // power of ten.
  const struct {
    double factor;
    const char* unit;
  } kUnits[] = {{1e7, "seconds"}, {1e4, "milliseconds"}, {10, "microseconds"}};
  for (const auto& u : kUnits) {
    if (ratio > u.factor / 3 && ratio < u.factor * 3) {
      return std::string("the duration looks like ") + u.unit + ", not units of 100 ns";
    }
  }
  return ratio > 1 ? "a duration too short for the data: the wrong time file?"
                   : "a duration too long for the data: the wrong time file, or data cut short?";
}

bool same_bytes(const std::string& a, const std::string& b) {
  htk::UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  htk::UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fa.valid() || !fb.valid()) return false;
  char ba[1 << 15], bb[1 << 15];
  for (;;) {
    const ssize_t ga = ::read(fa.get(), ba, sizeof ba);
    if (ga < 0) return false;
    std::size_t have = 0;
    while (have < static_cast<std::size_t>(ga)) {
      const ssize_t gb = ::read(fb.get(), bb + have, static_cast<std::size_t>(ga) - have);
      if (gb <= 0) return false;
      have += static_cast<std::size_t>(gb);
    }
    if (std::memcmp(ba, bb, have) != 0) return false;
    if (ga == 0) return ::read(fb.get(), bb, 1) == 0;
  }
}

}  // namespace

void check_frame_rates(const std::vector<SetMember>& members, double tolerance) {
  std::vector<double> rates;
  for (const SetMember& m : members) {
    if (m.record->duration > 0 && m.record->frames > 0) {
      rates.push_back(frames_a_second(*m.record));
    }
  }
  if (rates.size() < 3) return;
  std::sort(rates.begin(), rates.end());
  const std::size_t n = rates.size();
  const double median = n % 2 == 1 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
  for (const SetMember& m : members) {
    ExampleRecord& r = *m.record;
    if (r.duration <= 0 || r.frames <= 0) continue;
    const double rate = frames_a_second(r);
    const double ratio = rate / median;
    if (ratio <= tolerance && ratio >= 1 / tolerance) continue;
    const std::string bound = ratio > 1 ? "over " + rate_text(tolerance) + " times"
                                        : "under 1/" + rate_text(tolerance) + " of";
    r.setNotes.push_back("warning: " + rate_text(rate) + " frames a second (" +
                         std::to_string(r.frames) + " frames in " + std::to_string(r.duration) +
                         " x 100 ns), " + bound + " the set's median of " + rate_text(median) +
                         ": " + likely_cause(ratio));
  }
}

void check_lengths(const std::vector<SetMember>& members, double tolerance) {
  std::map<std::string, std::vector<double>> frames;
  for (const SetMember& m : members) {
    if (m.record->frames > 0) frames[m.record->gesture].push_back(m.record->frames);
  }
  std::map<std::string, double> medians;
  for (auto& [gesture, f] : frames) {
    if (f.size() < 3) continue;
    std::sort(f.begin(), f.end());
    const std::size_t n = f.size();
    medians[gesture] = n % 2 == 1 ? f[n / 2] : (f[n / 2 - 1] + f[n / 2]) / 2;
  }
  for (const SetMember& m : members) {
    ExampleRecord& r = *m.record;
    const auto it = medians.find(r.gesture);
    if (it == medians.end() || r.frames <= 0) continue;
    const double median = it->second, n = static_cast<double>(r.frames);
    if (n * tolerance >= median && n <= median * tolerance) continue;
    const std::string bound = n > median ? "over " + rate_text(tolerance) + " times"
                                         : "under 1/" + rate_text(tolerance) + " of";
    r.setNotes.push_back("warning: " + counted(static_cast<uint64_t>(r.frames), "frame", "frames") +
                         ", " + bound + " its gesture's median of " +
                         plain_number(median, 1) + " frames: " +
                         (n > median ? "two takes in one, or another gesture's recording?"
                                     : "cut short, or another gesture's recording?"));
  }
}

std::vector<FiledTwice> check_copies(const std::vector<SetMember>& members) {
  std::vector<FiledTwice> conflicts;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].record->hasHash) order.push_back(i);
  }
  const auto key = [&](std::size_t i) {
    const ExampleRecord& r = *members[i].record;
    return std::make_pair(r.dataHash, r.data.size);
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (key(order[k]) != key(order[k - 1])) continue;
    // The earliest example of this key whose bytes are the same.
    std::size_t first = k - 1;
    while (first > 0 && key(order[first - 1]) == key(order[k])) --first;
    for (std::size_t j = first; j < k; ++j) {
      const SetMember& earlier = members[order[j]];
      const SetMember& later = members[order[k]];
      if (!same_bytes(earlier.dataPath, later.dataPath)) continue;
      if (earlier.record->gesture == later.record->gesture) {
        later.record->setNotes.push_back(copy_note(earlier.dataPath));
      } else {
        const std::string note = conflict_note(earlier.record->gesture, earlier.dataPath,
                                               later.record->gesture, later.dataPath);
        earlier.record->setNotes.push_back(note);
        later.record->setNotes.push_back(note);
        conflicts.push_back({order[j], order[k], note});
      }
      break;
    }
  }
  std::sort(conflicts.begin(), conflicts.end(),
            [](const FiledTwice& a, const FiledTwice& b) {
              return std::make_pair(a.earlier, a.later) < std::make_pair(b.earlier, b.later);
            });
  return conflicts;
}

}  // namespace gestkit
