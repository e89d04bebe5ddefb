// The live spotter: small models, a stream of frames and the sizes of the
// chunks it is pushed in, all from the input. Pushed in those chunks, the
// stream gives exactly the segments it gives pushed whole (with and without
// max_delay); the segments cover the stream one after another, each decided
// after its end and no later than max_delay frames after it, with finite
// scores; a refused push changes nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/input_bound.h"
#include "spot/spotter.h"

namespace {

constexpr std::size_t kMaxFrames = 12;
// What an input may hold: the models' bytes and kMaxFrames frames of up to
// two values, with room to spare. libFuzzer is started with -max_len at
// it, so that no mutation is spent on bytes never read.
constexpr std::size_t kMaxInputBytes = 160;

// Reads the input a byte at a time; 0 once it is used up.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  bool empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Fills *hmm with an HMM of 1 to 3 states, left to right, with skips when
// asked; every transition drawn from the input, none of them 0, so no
// state is a dead end; one or two components a state. The HMM is written
// in place, so that the memory of the last input's is reused.
void make_hmm(const char* name, std::size_t vec, Bytes* in, models::Hmm* hmm) {
  hmm->name = name;
  const uint8_t shape = in->next();
  const std::size_t states = 1 + shape % 3;
  const bool skips = (shape & 4) != 0 && states > 1;
  hmm->states.resize(states);
  for (models::HmmState& state : hmm->states) {
    const std::size_t mixes = 1 + in->next() % 2;
    state.mixes.resize(mixes);
    for (models::Gaussian& g : state.mixes) {
      g.weight = 1.0 / static_cast<double>(mixes);
      g.mean.resize(vec);
      g.variance.resize(vec);
      for (std::size_t d = 0; d < vec; ++d) {
        g.mean[d] = (static_cast<int>(in->next()) - 128) / 16.0;
        g.variance[d] = 0.05 + in->next() / 32.0;
      }
      g.gConst = models::gconst(g.variance);
    }
  }
  const std::size_t size = states + 2;
  hmm->transP.assign(size * size, 0.0);
  hmm->trans(0, 1) = 1.0;
  if (skips) {
    const double w = (1 + in->next() % 254) / 256.0;
    hmm->trans(0, 1) = 1 - w;
    hmm->trans(0, 2) = w;
  }
  for (std::size_t i = 1; i <= states; ++i) {
    // To itself, the next (the exit after the last) and, with skips, the one after.
    const std::size_t ways = skips && i + 2 <= states + 1 ? 3 : 2;
    double w[3], sum = 0;
    for (std::size_t k = 0; k < ways; ++k) sum += w[k] = 1 + in->next();
    for (std::size_t k = 0; k < ways; ++k) hmm->trans(i, i + k) = w[k] / sum;
  }
}

bool same(const std::vector<spot::Segment>& a, const std::vector<spot::Segment>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].model != b[k].model || a[k].start != b[k].start || a[k].end != b[k].end ||
        a[k].decided != b[k].decided || a[k].gesture != b[k].gesture ||
        std::memcmp(&a[k].logLikelihood, &b[k].logLikelihood, sizeof(double)) != 0) {
      return false;
    }
  }
  return true;
}

// The segments of frames pushed in chunks of the sizes given in turn (0: a
// refused push of a NaN first; none: the whole stream at once) into *out,
// its memory reused; false when finish() refused.
bool run(spot::Spotter& spotter, const std::shared_ptr<const spot::LoopNetwork>& net,
         const std::vector<float>& frames, std::size_t vec, const std::size_t* chunks,
         std::size_t chunkCount, std::vector<spot::Segment>* out) {
  htk::Error err;
  if (!spotter.open(net, &err)) std::abort();
  out->clear();
  std::size_t at = 0, k = 0;
  while (at < frames.size()) {
    const std::size_t chunk = chunkCount == 0 ? frames.size() : chunks[k++ % chunkCount];
    if (chunk == 0) {
      // A NaN is refused and changes nothing.
      float bad[2];
      for (std::size_t d = 0; d < vec; ++d) bad[d] = frames[at + d];
      bad[vec - 1] = std::numeric_limits<float>::quiet_NaN();
      const int64_t before = spotter.frames();
      if (spotter.push(bad, vec, out, &err) || spotter.frames() != before) std::abort();
      continue;
    }
    const std::size_t n = std::min(chunk * vec, frames.size() - at);
    if (!spotter.push(frames.data() + at, n, out, &err)) std::abort();
    at += n;
  }
  if (!spotter.finish(out, &err)) {
    if (err.message.empty()) std::abort();
    return false;
  }
  return true;
}

void check_segments(const std::vector<spot::Segment>& segments, int64_t frames,
                    std::optional<int64_t> maxDelay) {
  int64_t at = 0, decided = 0;
  for (const spot::Segment& s : segments) {
    if (s.start != at || s.end <= s.start || s.decided < s.end || s.decided < decided ||
        s.decided > frames || !std::isfinite(s.logLikelihood) || !std::isfinite(s.score)) {
      std::abort();
    }
    if (maxDelay && s.decided - s.end > *maxDelay) std::abort();
    at = s.end;
    decided = s.decided;
  }
  if (at != frames) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_bound::default_max_len(argc, argv, kMaxInputBytes);
  return 0;
}

// What one input builds, kept from one input to the next so that its
// memory is reused: the models, the stream, the segments of the two passes,
// and one spotter, opened again for each pass as a capture program would.
struct Scratch {
  models::ModelSet set;
  std::vector<float> frames;
  std::vector<spot::Segment> whole, live;
  spot::Spotter spotter;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch s;
  static const char* const kNames[] = {"rest", "g1", "g2"};
  Bytes in(data, std::min(size, kMaxInputBytes));
  const uint8_t head = in.next();
  const std::size_t vec = 1 + head % 2;
  const std::size_t count = 1 + (head >> 2) % 3;
  s.set.vecSize = vec;
  s.set.hmms.resize(count);
  for (std::size_t m = 0; m < count; ++m) make_hmm(kNames[m], vec, &in, &s.set.hmms[m]);
  spot::SpotOptions options;
  options.penalty = (static_cast<int>(in.next()) - 128) / 8.0;
  const uint8_t delay = in.next();
  std::size_t chunks[4];
  bool someFrames = false;
  for (std::size_t& c : chunks) someFrames = (c = in.next() % 9) != 0 || someFrames;
  if (!someFrames) chunks[0] = 1;  // some frames go in
  s.frames.clear();
  while (!in.empty() && s.frames.size() < kMaxFrames * vec) {
    s.frames.push_back((static_cast<int>(in.next()) - 128) / 16.0f);
  }
  s.frames.resize(s.frames.size() / vec * vec);
  if (s.frames.empty()) return 0;
  const int64_t total = static_cast<int64_t>(s.frames.size() / vec);

  // Without max_delay, or with it (when the input says so).
  if (delay % 2 == 1) options.maxDelay = 1 + delay % 16;
  std::shared_ptr<const spot::LoopNetwork> net;
  htk::Error err;
  if (!spot::compile_loop(s.set, options, &net, &err)) std::abort();
  const bool whole = run(s.spotter, net, s.frames, vec, nullptr, 0, &s.whole);
  const bool live = run(s.spotter, net, s.frames, vec, chunks, 4, &s.live);
  if (whole != live) std::abort();
  if (whole) {
    if (!same(s.whole, s.live)) std::abort();
    check_segments(s.whole, total, options.maxDelay);
  }
  return 0;
}
