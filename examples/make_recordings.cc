// Writes the sample recordings: examples/recordings/ (one folder a gesture,
// rest among them) and examples/sessions/ (a continuous recording of rest,
// gestures and rest again, with the master label file of what it holds).
//   make_recordings EXAMPLES_DIR
// writes EXAMPLES_DIR/recordings/... and EXAMPLES_DIR/sessions/..., making
// the folders it needs. The numbers come from a generator of its own,
// seeded with kSeed, and integer arithmetic alone, so every machine writes
// the same bytes; a test runs it again and compares them with the files
// shipped.
//
// A recording is what a data glove sends: a row a frame, 18 integers from
// 0 to 255, the first 16 the sensors (two bend sensors a finger, thumb
// first, three spreads between fingers, wrist flexion, wrist abduction,
// palm arch), the last two a frame counter and a status byte, which
// gestkit build leaves out. Beside each, time_NAME holds its duration in
// units of 100 ns at the recorder's 29.97 frames a second.
//
// Each gesture is a path through a few postures; an example follows it
// under its own time warp, with a calibration offset a sensor and noise on
// every value. Rest is the relaxed hand, held.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "htk/whole_file.h"

namespace {

constexpr uint64_t kSeed = 20261219;
constexpr int kSensors = 16;
constexpr int kFramePeriod = 333667;  // 100 ns units: 29.97 frames a second
constexpr int kOffset = 6;            // a sensor's calibration offset, at most
constexpr int kNoise = 4;             // on every value, at most
constexpr int kBlendFrames = 4;       // from rest into a gesture and back, in a session

using Posture = std::vector<int>;  // kSensors values

// thumb(2) index(2) middle(2) ring(2) little(2) spreads(3) wrist flex, abduction, palm
const Posture kRest = {90, 80, 95, 85, 100, 90, 100, 95, 105, 95, 90, 85, 80, 140, 128, 100};
const Posture kOpen = {40, 30, 25, 20, 25, 20, 30, 25, 35, 30, 150, 140, 130, 120, 128, 60};
const Posture kFist = {180, 170, 225, 215, 230, 220, 230, 225, 225, 215, 50, 45, 40, 150, 128, 180};
const Posture kReady = {140, 130, 120, 110, 160, 150, 165, 155, 170, 160, 80, 75, 70, 135, 128, 130};

Posture with(Posture p, std::initializer_list<std::pair<int, int>> changes) {
  for (const auto& c : changes) p[c.first] = c.second;
  return p;
}

// The index finger straight, the others curled, the thumb over them.
const Posture kPoint = with(kFist, {{2, 25}, {3, 20}, {10, 110}, {0, 170}});
const Posture kPointUp = with(kPoint, {{13, 95}});
// The open hand with the wrist to either side.
const Posture kWaveLeft = with(kOpen, {{14, 60}, {13, 110}});
const Posture kWaveRight = with(kOpen, {{14, 196}, {13, 110}});

struct Gesture {
  const char* name;
  std::vector<Posture> path;
  std::vector<int> frames;  // of each example, in name order
};

// point01, point02, wave01 ... wave03 keep the lengths the first samples had.
const std::vector<Gesture> kGestures = {
    {"grab", {kOpen, kReady, kFist, kFist}, {30, 34, 29, 37, 32, 35}},
    {"point", {kReady, kPoint, kPointUp, kPoint}, {28, 33, 31, 36, 30, 27}},
    {"rest", {kRest, kRest}, {30, 36, 28, 40, 33, 31}},
    {"wave", {kWaveLeft, kWaveRight, kWaveLeft, kWaveRight, kWaveLeft}, {38, 28, 42, 35, 40, 33}},
};

// What the session holds: rest, then each gesture out of rest and back.
struct Part {
  const char* gesture;
  int frames;
};
const std::vector<Part> kSession = {{"rest", 24}, {"point", 32}, {"rest", 20}, {"wave", 38},
                                    {"rest", 20}, {"grab", 33},  {"rest", 24}};

// splitmix64: the same numbers everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // An integer from -limit to limit, each as likely.
  int within(int limit) { return static_cast<int>(next() % (2 * limit + 1)) - limit; }

 private:
  uint64_t state_;
};

int clamp_byte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The path at frame t of n, the key postures at times the warp moved: key
// k at k (n - 1) / (keys - 1) frames, give or take a quarter of a step
// (the first and last keep their places). Integer interpolation.
std::vector<Posture> follow(const std::vector<Posture>& path, int n, Random* rng) {
  const int keys = static_cast<int>(path.size());
  std::vector<int> at(keys);
  for (int k = 0; k < keys; ++k) {
    const int step = (n - 1) * 4 / (keys - 1);  // in quarter frames
    at[k] = k * step + (k == 0 || k == keys - 1 ? 0 : rng->within(step / 4));
  }
  at[keys - 1] = (n - 1) * 4;
  std::vector<Posture> frames;
  int k = 0;
  for (int t = 0; t < n; ++t) {
    const int q = t * 4;
    while (k + 1 < keys - 1 && q > at[k + 1]) ++k;
    const int span = at[k + 1] - at[k];
    const int into = q - at[k];
    Posture p(kSensors);
    for (int s = 0; s < kSensors; ++s) {
      p[s] = path[k][s] + (path[k + 1][s] - path[k][s]) * into / (span > 0 ? span : 1);
    }
    frames.push_back(p);
  }
  return frames;
}

// The rows of a recording: each frame with the example's offsets and noise,
// then the counter and the status byte.
std::string rows_text(const std::vector<Posture>& frames, const Posture& offset, Random* rng) {
  std::string text;
  for (std::size_t t = 0; t < frames.size(); ++t) {
    for (int s = 0; s < kSensors; ++s) {
      text += std::to_string(clamp_byte(frames[t][s] + offset[s] + rng->within(kNoise))) + " ";
    }
    text += std::to_string(t % 256) + " 1\n";
  }
  return text;
}

Posture random_offset(Random* rng) {
  Posture offset(kSensors);
  for (int& o : offset) o = rng->within(kOffset);
  return offset;
}

const Gesture& gesture_named(const std::string& name) {
  for (const Gesture& g : kGestures) {
    if (name == g.name) return g;
  }
  return kGestures.front();
}

bool make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
  std::fprintf(stderr, "make_recordings: %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

// Each file appears whole or not at all, as the suite's own outputs do.
bool write_file(const std::string& path, const std::string& text) {
  htk::Error err;
  if (htk::write_whole(path, text, &err)) return true;
  err.add_context(path);
  std::fprintf(stderr, "make_recordings: %s\n", err.message.c_str());
  return false;
}

std::string duration_text(int frames) {
  return std::to_string(static_cast<int64_t>(frames) * kFramePeriod) + "\n";
}

// GESTURE/GESTUREnn and GESTURE/time_GESTUREnn for every example.
bool write_examples(const std::string& dir, Random* rng) {
  if (!make_folder(dir)) return false;
  for (const Gesture& g : kGestures) {
    const std::string folder = dir + "/" + g.name;
    if (!make_folder(folder)) return false;
    for (std::size_t i = 0; i < g.frames.size(); ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s%02zu", g.name, i + 1);
      const Posture offset = random_offset(rng);
      const std::string rows = rows_text(follow(g.path, g.frames[i], rng), offset, rng);
      if (!write_file(folder + "/" + name, rows) ||
          !write_file(folder + "/time_" + name, duration_text(g.frames[i]))) {
        return false;
      }
    }
  }
  return true;
}

// sessions/session01, its time file, and sessions.mlf: a line START END
// LABEL a part, the frames blending rest into a gesture and back counted
// as rest.
bool write_session(const std::string& dir, Random* rng) {
  if (!make_folder(dir)) return false;
  std::vector<Posture> frames;
  std::string mlf = "#!MLF!#\n\"*/session01.lab\"\n";
  for (const Part& part : kSession) {
    const std::size_t start = frames.size();
    const Gesture& g = gesture_named(part.gesture);
    const std::vector<Posture> own = follow(g.path, part.frames, rng);
    frames.insert(frames.end(), own.begin(), own.end());
    const int64_t from = static_cast<int64_t>(start) * kFramePeriod;
    const int64_t to = static_cast<int64_t>(frames.size()) * kFramePeriod;
    mlf += std::to_string(from) + " " + std::to_string(to) + " " + part.gesture + "\n";
  }
  mlf += ".\n";
  // Blend: the frames of rest next to a gesture move towards its first or
  // last posture.
  for (std::size_t i = 0, start = 0; i < kSession.size(); start += kSession[i].frames, ++i) {
    if (std::string(kSession[i].gesture) != "rest") continue;
    const std::size_t end = start + kSession[i].frames;
    for (int b = 1; b <= kBlendFrames; ++b) {
      if (start > 0) {  // after a gesture: its last frame fades into rest
        const Posture& from = frames[start - 1];
        Posture& p = frames[start + b - 1];
        for (int s = 0; s < kSensors; ++s) {
          p[s] = from[s] + (p[s] - from[s]) * b / (kBlendFrames + 1);
        }
      }
      if (end < frames.size()) {  // before a gesture: rest moves to its first frame
        const Posture& to = frames[end];
        Posture& p = frames[end - b];
        for (int s = 0; s < kSensors; ++s) {
          p[s] = to[s] + (p[s] - to[s]) * b / (kBlendFrames + 1);
        }
      }
    }
  }
  const Posture offset = random_offset(rng);
  const int n = static_cast<int>(frames.size());
  return write_file(dir + "/session01", rows_text(frames, offset, rng)) &&
         write_file(dir + "/time_session01", duration_text(n)) &&
         write_file(dir + "/sessions.mlf", mlf);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_recordings EXAMPLES_DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  Random rng(kSeed);
  if (!make_folder(dir) || !write_examples(dir + "/recordings", &rng) ||
      !write_session(dir + "/sessions", &rng)) {
    return 1;
  }
  return 0;
}
