// The spotter against a brute-force search over every segmentation of short
// streams into models and every state path through each segment's model:
// the best path, its segments and their scores, and the moment each segment
// is decided (as soon as every path alive passes through it, and not
// before). Then what it refuses, max_delay, chunk sizes, and memory over a
// long stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "htk/htk_format.h"
#include "models/features.h"
#include "models/hmm.h"
#include "models_synthetic.h"
#include "spot/spotter.h"

namespace {

constexpr double kLogZero = -std::numeric_limits<double>::infinity();

using synthetic::Random;

// A small random HMM of states emitting states: the entry leads to the
// first state (and, with skips, to the second), each state to itself, the
// next and (with skips) the one after, the last states to the exit; one or
// two Gaussian components a state.
models::Hmm random_hmm(const std::string& name, std::size_t states, bool skips, std::size_t vec,
                       Random* random) {
  models::Hmm hmm;
  hmm.name = name;
  for (std::size_t j = 0; j < states; ++j) {
    models::HmmState state;
    const std::size_t mixes = 1 + random->below(2);
    for (std::size_t m = 0; m < mixes; ++m) {
      models::Gaussian g;
      g.weight = 1.0 / static_cast<double>(mixes);
      for (std::size_t d = 0; d < vec; ++d) {
        g.mean.push_back(random->uniform(-2, 2));
        g.variance.push_back(random->uniform(0.3, 2));
      }
      g.gConst = models::gconst(g.variance);
      state.mixes.push_back(g);
    }
    hmm.states.push_back(state);
  }
  const std::size_t size = states + 2;
  hmm.transP.assign(size * size, 0.0);
  hmm.trans(0, 1) = 1.0;
  if (skips && states > 1) {
    hmm.trans(0, 1) = 0.7;
    hmm.trans(0, 2) = 0.3;
  }
  for (std::size_t i = 1; i <= states; ++i) {
    // To itself, the next (the exit after the last) and, with skips, the
    // one after; weights drawn, then made to sum to 1.
    std::vector<std::size_t> to = {i, i + 1};
    if (skips && i + 2 <= states + 1) to.push_back(i + 2);
    double sum = 0;
    std::vector<double> w;
    for (std::size_t k = 0; k < to.size(); ++k) {
      w.push_back(random->uniform(0.2, 1));
      sum += w.back();
    }
    for (std::size_t k = 0; k < to.size(); ++k) hmm.trans(i, to[k]) = w[k] / sum;
  }
  return hmm;
}

// log b of a state for one frame, worked out directly from the Gaussians.
double log_density(const models::HmmState& state, const float* x) {
  double sum = 0;
  for (const models::Gaussian& g : state.mixes) {
    double q = g.gConst;
    for (std::size_t d = 0; d < g.mean.size(); ++d) {
      const double diff = x[d] - g.mean[d];
      q += diff * diff / g.variance[d];
    }
    sum += g.weight * std::exp(-0.5 * q);
  }
  return std::log(sum);
}

struct Seg {
  std::size_t model;
  int64_t start, end;
  double logLikelihood;
};

// The brute force: every path through the loop, one frame at a time. It
// keeps the best path of all, the best partial path into every state at
// every frame, and the best path that leaves a model at every frame (the
// paths a decoder keeps alive), each with its segments.
class BruteForce {
 public:
  BruteForce(const models::ModelSet& set, std::size_t rest, double penalty,
             const std::vector<float>& frames)
      : set_(set), rest_(rest), penalty_(penalty), frames_(frames) {
    vec_ = set.vecSize;
    count_ = frames.size() / vec_;
    std::size_t states = 0;
    for (const models::Hmm& h : set.hmms) {
      first_.push_back(states);
      states += h.states.size();
    }
    partial_.assign(count_ * states, Partial{});
    exits_.assign(count_, Partial{});
    for (std::size_t h = 0; h < set.hmms.size(); ++h) {
      for (std::size_t j = 0; j < set.hmms[h].states.size(); ++j) enter(0, h, j, 0.0, {});
    }
  }

  struct Partial {
    double score = kLogZero;
    std::vector<Seg> done;  // the segments completed before the current one
    int64_t segStart = 0;
  };

  double best() const { return best_.score; }
  const std::vector<Seg>& best_segments() const { return best_.done; }
  // The best partial path into state j of model h after frame t.
  const Partial& partial(std::size_t t, std::size_t h, std::size_t j) const {
    return partial_[t * (partial_.size() / count_) + first_[h] + j];
  }
  const Partial& exit_at(std::size_t t) const { return exits_[t]; }

 private:
  double pen(std::size_t h) const { return h == rest_ ? 0.0 : penalty_; }

  void enter(std::size_t t, std::size_t h, std::size_t j, double before, std::vector<Seg> done) {
    const double a = set_.hmms[h].trans(0, j + 1);
    if (a <= 0) return;
    const double score = before + pen(h) + std::log(a);
    walk(t, h, j, score, before, static_cast<int64_t>(t), &done);
  }

  // The path has reached state j of model h at frame t with score (before
  // the frame's density); its segment began at segStart with the path's
  // score segBase.
  void walk(std::size_t t, std::size_t h, std::size_t j, double score, double segBase,
            int64_t segStart, std::vector<Seg>* done) {
    const models::Hmm& hmm = set_.hmms[h];
    score += log_density(hmm.states[j], frames_.data() + t * vec_);
    Partial& p = partial_[t * (partial_.size() / count_) + first_[h] + j];
    if (score > p.score) {
      p.score = score;
      p.done = *done;
      p.segStart = segStart;
    }
    const std::size_t size = hmm.total_states();
    const double exitP = hmm.trans(j + 1, size - 1);
    if (exitP > 0) {
      const double out = score + std::log(exitP);
      done->push_back({h, segStart, static_cast<int64_t>(t) + 1, out - segBase - pen(h)});
      if (out > exits_[t].score) {
        exits_[t].score = out;
        exits_[t].done = *done;
      }
      if (t + 1 == count_ && out > best_.score) {
        best_.score = out;
        best_.done = *done;
      }
      if (t + 1 < count_) {
        for (std::size_t h2 = 0; h2 < set_.hmms.size(); ++h2) {
          for (std::size_t j2 = 0; j2 < set_.hmms[h2].states.size(); ++j2) {
            const double a = set_.hmms[h2].trans(0, j2 + 1);
            if (a <= 0) continue;
            walk(t + 1, h2, j2, out + pen(h2) + std::log(a), out, static_cast<int64_t>(t) + 1,
                 done);
          }
        }
      }
      done->pop_back();
    }
    if (t + 1 == count_) return;
    for (std::size_t j2 = 0; j2 < hmm.states.size(); ++j2) {
      const double a = hmm.trans(j + 1, j2 + 1);
      if (a > 0) walk(t + 1, h, j2, score + std::log(a), segBase, segStart, done);
    }
  }

  const models::ModelSet& set_;
  std::size_t rest_;
  double penalty_;
  const std::vector<float>& frames_;
  std::size_t vec_ = 0, count_ = 0;
  std::vector<std::size_t> first_;
  std::vector<Partial> partial_;
  std::vector<Partial> exits_;
  Partial best_;
};

// The segments every path alive after frame t passes through: the longest
// run of completed segments all of them share.
std::vector<Seg> common_prefix(const BruteForce& brute, const models::ModelSet& set,
                               std::size_t t) {
  std::vector<const std::vector<Seg>*> alive;
  for (std::size_t h = 0; h < set.hmms.size(); ++h) {
    for (std::size_t j = 0; j < set.hmms[h].states.size(); ++j) {
      const BruteForce::Partial& p = brute.partial(t, h, j);
      if (p.score > kLogZero) alive.push_back(&p.done);
    }
  }
  if (brute.exit_at(t).score > kLogZero) alive.push_back(&brute.exit_at(t).done);
  std::vector<Seg> common;
  for (std::size_t k = 0;; ++k) {
    for (const std::vector<Seg>* segs : alive) {
      if (k >= segs->size()) return common;
      const Seg& a = (*segs)[k];
      const Seg& b = (*alive.front())[k];
      if (a.model != b.model || a.start != b.start || a.end != b.end) return common;
    }
    common.push_back((*alive.front())[k]);
  }
}

struct Case {
  std::size_t models;
  std::size_t states;
  bool skips;
  std::size_t frames;
  double penalty;
};

models::ModelSet random_set(const Case& c, uint64_t seed) {
  Random random(seed);
  models::ModelSet set;
  set.vecSize = 2;
  for (std::size_t m = 0; m < c.models; ++m) {
    const std::size_t states = 1 + random.below(c.states);
    set.hmms.push_back(random_hmm(m == 0 ? "rest" : "g" + std::to_string(m), states, c.skips,
                                  set.vecSize, &random));
  }
  return set;
}

std::vector<float> random_frames(std::size_t count, std::size_t vec, uint64_t seed) {
  Random random(seed * 7919 + 13);
  std::vector<float> frames;
  for (std::size_t i = 0; i < count * vec; ++i) {
    frames.push_back(static_cast<float>(random.uniform(-2.5, 2.5)));
  }
  return frames;
}

const Case kCases[] = {
    {2, 2, false, 6, 0.0},   // chains, as train makes them
    {3, 3, false, 6, 0.0},
    {3, 2, false, 7, -2.0},  // a penalty: fewer segments
    {3, 2, false, 5, 3.0},
    {2, 3, true, 6, 0.0},    // skips: the general recursion
    {3, 2, true, 5, -1.0},
    {1, 2, false, 6, 0.0},   // rest alone
    {3, 1, false, 6, 0.0},   // one state a model: a segment may be one frame
};

TEST(Spotter, FindsTheBestPathOfEverySegmentationAndStatePath) {
  for (const Case& c : kCases) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE("models " + std::to_string(c.models) + ", frames " + std::to_string(c.frames) +
                   ", seed " + std::to_string(seed));
      const models::ModelSet set = random_set(c, seed);
      const std::vector<float> frames = random_frames(c.frames, set.vecSize, seed);
      const BruteForce brute(set, 0, c.penalty, frames);
      spot::SpotOptions options;
      options.penalty = c.penalty;
      spot::Spotter spotter;
      htk::Error err;
      ASSERT_TRUE(spotter.open(set, options, &err)) << err.message;
      std::vector<spot::Segment> segments;
      ASSERT_TRUE(spotter.push(frames.data(), frames.size(), &segments, &err)) << err.message;
      const bool ended = spotter.finish(&segments, &err);
      if (!(brute.best() > kLogZero)) {
        EXPECT_FALSE(ended);  // no path ends with the last frame
        continue;
      }
      ASSERT_TRUE(ended) << err.message;
      const std::vector<Seg>& want = brute.best_segments();
      ASSERT_EQ(want.size(), segments.size());
      double total = 0;
      for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(want[k].model, segments[k].model);
        EXPECT_EQ(want[k].start, segments[k].start);
        EXPECT_EQ(want[k].end, segments[k].end);
        EXPECT_NEAR(want[k].logLikelihood, segments[k].logLikelihood, 1e-9);
        EXPECT_NEAR(segments[k].logLikelihood / (want[k].end - want[k].start),
                    segments[k].score, 1e-12);
        EXPECT_EQ(segments[k].rest, segments[k].model == 0);
        EXPECT_EQ(set.hmms[segments[k].model].name, segments[k].gesture);
        total += segments[k].logLikelihood + (segments[k].model == 0 ? 0.0 : c.penalty);
      }
      EXPECT_NEAR(brute.best(), total, 1e-9);
    }
  }
}

TEST(Spotter, DecidesASegmentAsSoonAsEveryPathAlivePassesThroughIt) {
  for (const Case& c : kCases) {
    for (uint64_t seed = 11; seed <= 16; ++seed) {
      SCOPED_TRACE("models " + std::to_string(c.models) + ", seed " + std::to_string(seed));
      const models::ModelSet set = random_set(c, seed);
      const std::vector<float> frames = random_frames(c.frames, set.vecSize, seed);
      const BruteForce brute(set, 0, c.penalty, frames);
      spot::SpotOptions options;
      options.penalty = c.penalty;
      spot::Spotter spotter;
      htk::Error err;
      ASSERT_TRUE(spotter.open(set, options, &err)) << err.message;
      std::vector<spot::Segment> decided;
      for (std::size_t t = 0; t < c.frames; ++t) {
        ASSERT_TRUE(spotter.push(frames.data() + t * set.vecSize, set.vecSize, &decided, &err));
        const std::vector<Seg> common = common_prefix(brute, set, t);
        ASSERT_EQ(common.size(), decided.size()) << "after frame " << t;
        for (std::size_t k = 0; k < common.size(); ++k) {
          EXPECT_EQ(common[k].model, decided[k].model);
          EXPECT_EQ(common[k].start, decided[k].start);
          EXPECT_EQ(common[k].end, decided[k].end);
          EXPECT_LE(decided[k].decided, static_cast<int64_t>(t) + 1);
          EXPECT_GT(decided[k].decided, decided[k].end - 1);
        }
      }
    }
  }
}

// A clear set for the stream tests: rest near 0, two gestures far away.
models::ModelSet clear_set() {
  models::ModelSet set;
  set.vecSize = 2;
  set.hmms.push_back(models::left_to_right_hmm("rest", 2, 0.8, {0, 0}, {0.5, 0.5}));
  set.hmms.push_back(models::left_to_right_hmm("up", 3, 0.6, {4, 4}, {0.5, 0.5}));
  set.hmms.push_back(models::left_to_right_hmm("down", 3, 0.6, {-4, 4}, {0.5, 0.5}));
  return set;
}

// Rest, then each gesture in turn for a while, then rest again: the
// gestures' frames from (x, y) with a little noise.
std::vector<float> clear_stream(std::size_t gestures, std::size_t restFrames, Random* random) {
  std::vector<float> frames;
  auto add = [&](double x, double y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      frames.push_back(static_cast<float>(x + random->uniform(-0.3, 0.3)));
      frames.push_back(static_cast<float>(y + random->uniform(-0.3, 0.3)));
    }
  };
  for (std::size_t g = 0; g < gestures; ++g) {
    add(0, 0, restFrames);
    add(g % 2 == 0 ? 4 : -4, 4, 8 + g % 5);
  }
  add(0, 0, restFrames);
  return frames;
}

std::vector<spot::Segment> spot_in_chunks(const models::ModelSet& set,
                                          const std::vector<float>& frames,
                                          const std::vector<std::size_t>& chunks,
                                          const spot::SpotOptions& options = {}) {
  spot::Spotter spotter;
  htk::Error err;
  EXPECT_TRUE(spotter.open(set, options, &err)) << err.message;
  std::vector<spot::Segment> out;
  std::size_t at = 0, k = 0;
  while (at < frames.size()) {
    const std::size_t n = std::min(chunks[k++ % chunks.size()] * set.vecSize, frames.size() - at);
    EXPECT_TRUE(spotter.push(frames.data() + at, n, &out, &err)) << err.message;
    at += n;
  }
  EXPECT_TRUE(spotter.finish(&out, &err)) << err.message;
  return out;
}

void expect_same(const std::vector<spot::Segment>& a, const std::vector<spot::Segment>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].model, b[k].model);
    EXPECT_EQ(a[k].start, b[k].start);
    EXPECT_EQ(a[k].end, b[k].end);
    EXPECT_EQ(a[k].logLikelihood, b[k].logLikelihood);  // the same arithmetic, bit for bit
    EXPECT_EQ(a[k].decided, b[k].decided);
  }
}

TEST(Spotter, GivesTheSameSegmentsWhateverTheChunks) {
  Random random(5);
  const models::ModelSet set = clear_set();
  const std::vector<float> frames = clear_stream(12, 20, &random);
  const std::vector<spot::Segment> whole = spot_in_chunks(set, frames, {frames.size()});
  const std::vector<spot::Segment> one = spot_in_chunks(set, frames, {1});
  expect_same(whole, one);
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 50; ++i) sizes.push_back(1 + random.below(37));
  expect_same(whole, spot_in_chunks(set, frames, sizes));
  // The gestures come out in order, each decided a few frames into the
  // rest after it, long before the stream ends.
  std::size_t gestures = 0;
  for (const spot::Segment& s : whole) {
    if (s.rest) continue;
    EXPECT_EQ(gestures % 2 == 0 ? "up" : "down", s.gesture);
    EXPECT_LT(s.decided - s.end, 10);
    ++gestures;
  }
  EXPECT_EQ(12u, gestures);
  // Segments cover the stream, one after another.
  int64_t at = 0;
  for (const spot::Segment& s : whole) {
    EXPECT_EQ(at, s.start);
    at = s.end;
  }
  EXPECT_EQ(static_cast<int64_t>(frames.size() / 2), at);
}

TEST(Spotter, MaxDelayDecidesWithinItsFramesAndMatchesWhenNoPathDiffers) {
  Random random(6);
  const models::ModelSet set = clear_set();
  const std::vector<float> frames = clear_stream(8, 15, &random);
  const std::vector<spot::Segment> offline = spot_in_chunks(set, frames, {frames.size()});
  for (int64_t delay : {1, 2, 3, 10, 1000}) {
    SCOPED_TRACE("max_delay " + std::to_string(delay));
    spot::SpotOptions options;
    options.maxDelay = delay;
    const std::vector<spot::Segment> live = spot_in_chunks(set, frames, {1}, options);
    int64_t at = 0;
    for (const spot::Segment& s : live) {
      EXPECT_EQ(at, s.start);
      at = s.end;
      EXPECT_LE(s.decided - s.end, delay);
    }
    EXPECT_EQ(static_cast<int64_t>(frames.size() / 2), at);
    // Whole or frame by frame, max_delay decides alike.
    expect_same(live, spot_in_chunks(set, frames, {frames.size()}, options));
    if (delay == 1000) expect_same(offline, live);
  }
}

TEST(Spotter, RefusesWhatItCannotTakeAndGoesOn) {
  Random random(7);
  const models::ModelSet set = clear_set();
  const std::vector<float> frames = clear_stream(2, 10, &random);
  spot::Spotter spotter;
  htk::Error err;
  std::vector<spot::Segment> out;
  EXPECT_FALSE(spotter.push(frames.data(), 2, &out, &err));
  EXPECT_EQ("push before the models are open", err.message);
  ASSERT_TRUE(spotter.open(set, {}, &err));
  EXPECT_FALSE(spotter.push(frames.data(), 3, &out, &err));
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
  EXPECT_EQ("3 values are not a whole number of frames of 2", err.message);
  ASSERT_TRUE(spotter.push(frames.data(), 10, &out, &err));
  std::vector<float> bad(frames.begin() + 10, frames.begin() + 16);
  bad[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(spotter.push(bad.data(), bad.size(), &out, &err));
  EXPECT_EQ("frame 6, value 1 is not a number (NaN)", err.message);
  bad[3] = -std::numeric_limits<float>::infinity();
  EXPECT_FALSE(spotter.push(bad.data(), bad.size(), &out, &err));
  EXPECT_EQ("frame 6, value 1 is infinite", err.message);
  EXPECT_EQ(5, spotter.frames());  // nothing of a refused push was taken
  ASSERT_TRUE(spotter.push(frames.data() + 10, frames.size() - 10, &out, &err));
  ASSERT_TRUE(spotter.finish(&out, &err));
  expect_same(spot_in_chunks(set, frames, {frames.size()}), out);
  EXPECT_FALSE(spotter.push(frames.data(), 2, &out, &err));
  EXPECT_EQ("push after finish", err.message);
  EXPECT_FALSE(spotter.finish(&out, &err));
  ASSERT_TRUE(spotter.open(set, {}, &err));
  EXPECT_FALSE(spotter.finish(&out, &err));
  EXPECT_EQ("the stream holds no frame", err.message);
}

TEST(Spotter, RefusesModelsTheLoopCannotUse) {
  struct ModelCase {
    const char* what;
    void (*change)(models::ModelSet*);
    const char* message;
  };
  const ModelCase kModelCases[] = {
      {"no rest", [](models::ModelSet* s) { s->hmms.erase(s->hmms.begin()); },
       "the models hold no HMM \"rest\": spotting needs a model of the hand at rest between "
       "gestures; record the hand at rest into RECORDINGS/rest/ like any gesture, then run "
       "gestkit build and gestkit train again"},
      {"a tee", [](models::ModelSet* s) { s->hmms[1].trans(0, 4) = 0.5; },
       "HMM \"up\": its entry leads straight to its exit (a tee transition), a segment of no "
       "frame, which a loop of models cannot take"},
      {"a dead end",
       [](models::ModelSet* s) {
         s->hmms[2].trans(1, 2) = 0.2;  // the first state may skip the second,
         s->hmms[2].trans(1, 3) = 0.2;
         s->hmms[2].trans(2, 2) = 1.0;  // which keeps the path for ever
         s->hmms[2].trans(2, 3) = 0.0;
       },
       "HMM \"down\": its entry leads to a state from which no path reaches its exit"},
      {"no way out",
       [](models::ModelSet* s) {
         s->hmms[2].trans(3, 3) = 1.0;
         s->hmms[2].trans(3, 4) = 0.0;
       },
       "HMM \"down\": no path leads from its entry to its exit"},
      {"sizes", [](models::ModelSet* s) { s->hmms[1].states[0].mixes[0].mean.pop_back(); },
       "HMM \"up\": its sizes disagree with the set's 2 values a frame"},
      {"no HMM", [](models::ModelSet* s) { s->hmms.clear(); }, "the models hold no HMM"},
  };
  for (const ModelCase& c : kModelCases) {
    SCOPED_TRACE(c.what);
    models::ModelSet set = clear_set();
    c.change(&set);
    spot::Spotter spotter;
    htk::Error err;
    EXPECT_FALSE(spotter.open(set, {}, &err));
    EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
    EXPECT_EQ(c.message, err.message);
  }
  spot::SpotOptions options;
  options.rest = "up";  // any model may be the rest
  spot::Spotter spotter;
  htk::Error err;
  EXPECT_TRUE(spotter.open(clear_set(), options, &err));
  options.penalty = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(spotter.open(clear_set(), options, &err));
  EXPECT_EQ("the penalty must be a finite number", err.message);
  options.penalty = 0;
  options.maxDelay = 0;
  EXPECT_FALSE(spotter.open(clear_set(), options, &err));
  EXPECT_EQ("max_delay must be 1 frame or more", err.message);
}

TEST(Spotter, HoldsRecordsOnlySinceTheLastDecision) {
  const models::ModelSet set = clear_set();
  const std::optional<int64_t> kDelays[] = {std::nullopt, 20};
  for (const std::optional<int64_t> delay : kDelays) {
    SCOPED_TRACE(delay ? "max_delay 20" : "no max_delay");
    Random random(8);
    spot::SpotOptions options;
    options.maxDelay = delay;
    spot::Spotter spotter;
    htk::Error err;
    ASSERT_TRUE(spotter.open(set, options, &err));
    std::vector<spot::Segment> out;
    std::size_t most = 0;
    for (int round = 0; round < 400; ++round) {
      // 200 frames of rest, then a gesture of 8 to 12.
      const std::vector<float> frames = clear_stream(1, 200, &random);
      for (std::size_t at = 0; at < frames.size(); at += 2) {
        ASSERT_TRUE(spotter.push(frames.data() + at, 2, &out, &err));
        most = std::max(most, spotter.held());
      }
    }
    EXPECT_GT(spotter.frames(), 80000);
    EXPECT_GE(out.size(), 800u);
    // No more than a rest and a gesture undecided at once, whatever the
    // stream's length; with max_delay, no more than its frames.
    EXPECT_LT(most, 2u * 212u);
    if (delay) {
      EXPECT_LE(most, 21u);
    }
  }
}

TEST(Spotter, WarnsOnceWhenNoDecisionComesForAVeryLongTime) {
  // Rest and one gesture of one state each: through a rest of more than
  // kHeldWarning frames nothing can be decided.
  models::ModelSet set;
  set.vecSize = 1;
  set.hmms.push_back(models::left_to_right_hmm("rest", 1, 0.9, {0}, {1}));
  set.hmms.push_back(models::left_to_right_hmm("wave", 1, 0.9, {8}, {1}));
  spot::Spotter spotter;
  htk::Error err;
  ASSERT_TRUE(spotter.open(set, {}, &err));
  const std::vector<float> rest(4096, 0.0f);
  std::vector<spot::Segment> out;
  std::size_t warnings = 0;
  std::string first;
  while (spotter.frames() < static_cast<int64_t>(spot::kHeldWarning) + 3 * 4096) {
    std::string warning;
    ASSERT_TRUE(spotter.push(rest.data(), rest.size(), &out, &err, &warning));
    if (warning.empty()) continue;
    ++warnings;
    first = warning;
    // The push that first holds more than the bound says so.
    EXPECT_GT(spotter.held(), spot::kHeldWarning);
    EXPECT_LE(spotter.held(), spot::kHeldWarning + rest.size());
  }
  EXPECT_EQ(1u, warnings);
  EXPECT_EQ(0u, first.find("the spotter holds the word ends of the ")) << first;
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(spotter.finish(&out, &err));
  ASSERT_EQ(1u, out.size());
  EXPECT_TRUE(out[0].rest);
}

// Raw frames of 2 values, and models of the features of a target derived
// from them: rest near 0 and the two gestures, as clear_set(), on the
// statics, and broad Gaussians about 0 on every derivative.
models::ModelSet feature_set(const std::string& kind, std::size_t blocks) {
  models::ModelSet set = clear_set();
  set.parmKind = kind;
  set.vecSize = 2 * (1 + blocks);
  for (models::Hmm& h : set.hmms) {
    for (models::HmmState& state : h.states) {
      for (models::Gaussian& g : state.mixes) {
        g.mean.resize(set.vecSize, 0.0);
        g.variance.resize(set.vecSize, 4.0);
        g.gConst = models::gconst(g.variance);
      }
    }
  }
  return set;
}

models::FeatureTarget target_of(const std::string& kind, int delta, int accel, int third = 2) {
  models::FeatureTarget t;
  htk::Error err;
  EXPECT_TRUE(models::parse_target(kind, &t, &err)) << err.message;
  t.windows = {delta, accel, third};
  return t;
}

// The segments of raw frames pushed in chunks of the sizes given in turn.
std::vector<spot::Segment> raw_in_chunks(const models::ModelSet& set,
                                         const models::FeatureTarget& target,
                                         const std::vector<float>& frames,
                                         const std::vector<std::size_t>& chunks,
                                         const spot::SpotOptions& options = {}) {
  spot::Spotter spotter;
  htk::Error err;
  EXPECT_TRUE(spotter.open(set, target, options, spot::RawFrames(), &err)) << err.message;
  EXPECT_EQ(2u, spotter.vec_size());
  std::vector<spot::Segment> out;
  std::size_t at = 0, k = 0;
  while (at < frames.size()) {
    const std::size_t n = std::min(chunks[k++ % chunks.size()] * 2, frames.size() - at);
    EXPECT_TRUE(spotter.push(frames.data() + at, n, &out, &err)) << err.message;
    at += n;
    EXPECT_EQ(static_cast<int64_t>(at / 2), spotter.frames());
  }
  EXPECT_TRUE(spotter.finish(&out, &err)) << err.message;
  return out;
}

TEST(Spotter, RawFramesGiveTheSegmentsOfTheirFeaturesALookaheadLater) {
  struct RawCase {
    const char* kind;
    std::size_t blocks;
    int delta, accel, third;
    std::size_t lookahead;  // the windows of the blocks derived, one on another
  };
  const RawCase kRawCases[] = {
      {"USER_D", 1, 1, 2, 2, 1},
      {"USER_D_A", 2, 2, 2, 2, 4},
      {"USER_D_A_T", 3, 1, 3, 2, 6},
  };
  Random random(9);
  const std::vector<float> frames = clear_stream(10, 18, &random);
  const int64_t count = static_cast<int64_t>(frames.size() / 2);
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 50; ++i) sizes.push_back(1 + random.below(23));
  for (const RawCase& c : kRawCases) {
    for (const std::optional<int64_t> delay : {std::optional<int64_t>(), std::optional<int64_t>(3)}) {
      SCOPED_TRACE(std::string(c.kind) + (delay ? ", max_delay 3" : ""));
      const models::ModelSet set = feature_set(c.kind, c.blocks);
      const models::FeatureTarget target = target_of(c.kind, c.delta, c.accel, c.third);
      spot::SpotOptions options;
      options.maxDelay = delay;
      // The features of the whole stream, pushed a frame at a time.
      models::FeaturePipeline pipeline;
      htk::Error err;
      ASSERT_TRUE(pipeline.plan(htk::kUser, 2, target, &err)) << err.message;
      std::vector<float> features;
      pipeline.apply(frames.data(), static_cast<std::size_t>(count), &features);
      std::vector<spot::Segment> want = spot_in_chunks(set, features, {1}, options);
      // Each is decided as its deciding frame's features are complete: the
      // lookahead later, or at the end of the stream.
      std::size_t gestures = 0;
      for (spot::Segment& w : want) {
        w.decided = std::min<int64_t>(w.decided + static_cast<int64_t>(c.lookahead), count);
        gestures += w.rest ? 0 : 1;
      }
      EXPECT_EQ(10u, gestures);
      spot::Spotter spotter;
      ASSERT_TRUE(spotter.open(set, target, options, spot::RawFrames(), &err)) << err.message;
      EXPECT_EQ(c.lookahead, spotter.lookahead());
      for (const std::vector<std::size_t>& chunks :
           {std::vector<std::size_t>{1}, sizes,
            std::vector<std::size_t>{static_cast<std::size_t>(count)}}) {
        expect_same(want, raw_in_chunks(set, target, frames, chunks, options));
      }
      // A whole recording at once gives the same.
      std::vector<spot::Segment> whole;
      ASSERT_TRUE(spot::spot_recording(set, target, options, {}, frames.data(), frames.size(),
                                       &whole, &err))
          << err.message;
      expect_same(want, whole);
    }
  }
}

TEST(Spotter, AWholeRecordingTakesItsOwnMean) {
  // _Z, which a live spotter refuses: the recording's mean taken first,
  // the segments of the features of the whole recording.
  models::ModelSet set = feature_set("USER_D_A_Z", 2);
  const models::FeatureTarget target = target_of("USER_D_A_Z", 2, 1);
  Random random(11);
  std::vector<float> frames = clear_stream(6, 15, &random);
  for (std::size_t i = 0; i < frames.size(); i += 2) frames[i] += 3.0f;  // an offset, taken off
  const std::size_t count = frames.size() / 2;
  models::FeaturePipeline pipeline;
  htk::Error err;
  ASSERT_TRUE(pipeline.plan(htk::kUser, 2, target, &err)) << err.message;
  EXPECT_EQ(3u, pipeline.lookahead());
  std::vector<float> features;
  pipeline.apply(frames.data(), count, &features);
  std::vector<spot::Segment> want = spot_in_chunks(set, features, {count});
  for (spot::Segment& w : want) w.decided = std::min<int64_t>(w.decided + 3, count);
  std::vector<spot::Segment> got;
  ASSERT_TRUE(
      spot::spot_recording(set, target, {}, {}, frames.data(), frames.size(), &got, &err))
      << err.message;
  expect_same(want, got);
  std::size_t gestures = 0;
  for (const spot::Segment& s : got) gestures += s.rest ? 0 : 1;
  EXPECT_EQ(6u, gestures);
  EXPECT_FALSE(spot::spot_recording(set, target, {}, {}, frames.data(), 3, &got, &err));
  EXPECT_EQ("3 values are not a whole number of frames of 2", err.message);
  frames[7] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(
      spot::spot_recording(set, target, {}, {}, frames.data(), frames.size(), &got, &err));
  EXPECT_EQ("frame 3, value 1 is not a number (NaN)", err.message);
}

TEST(Spotter, RefusesRawFramesWhoseFeaturesItCannotDeriveLive) {
  const models::ModelSet set = feature_set("USER_D_A", 2);
  const models::FeatureTarget target = target_of("USER_D_A", 2, 2);
  struct RefusalCase {
    const char* what;
    models::FeatureTarget target;
    spot::RawFrames raw;
    const char* message;
  };
  models::ModelSet zeroMean = set;
  zeroMean.parmKind = "USER_D_A_Z";
  const RefusalCase kRefusals[] = {
      {"another base kind", target, {htk::kMfcc, 0},
       "the files are of kind MFCC: their base kind cannot become USER (ANON stands for the "
       "files' own)"},
      {"another size", target, {htk::kUser, 3}, "9 values a frame where 6 are expected"},
      {"no config", models::FeatureTarget(), {htk::kUser, 2},
       "frames of kind USER, the models are for USER_D_A"},
  };
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.what);
    spot::Spotter spotter;
    htk::Error err;
    EXPECT_FALSE(spotter.open(set, c.target, {}, c.raw, &err));
    EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
    EXPECT_EQ(c.message, err.message);
  }
  // _Z needs the mean of a stream that has not ended.
  spot::Spotter spotter;
  htk::Error err;
  EXPECT_FALSE(spotter.open(zeroMean, target_of("USER_D_A_Z", 2, 2), {}, {}, &err));
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
  EXPECT_EQ("the models take features of kind USER_D_A_Z, whose _Z subtracts each recording's "
            "mean from its statics, and a live stream has no mean before it ends: push frames "
            "whose statics are zero mean already (kind USER_Z), or the models' features "
            "themselves, or train the models without _Z (gestkit train --target USER_D_A); "
            "gestkit spot reads a whole recording twice and spots it with _Z",
            err.message);
  // Which frames whose statics are zero mean already can be spotted with.
  EXPECT_TRUE(spotter.open(zeroMean, target_of("USER_D_A_Z", 2, 2), {},
                           {htk::kUser | htk::kQualZeroMean, 0}, &err))
      << err.message;
  EXPECT_EQ(2u, spotter.vec_size());
  // Frames that hold their deltas: 4 values, accelerations derived.
  ASSERT_TRUE(spotter.open(set, target, {}, {htk::kUser | htk::kQualDelta, 0}, &err))
      << err.message;
  EXPECT_EQ(4u, spotter.vec_size());
  EXPECT_EQ(2u, spotter.lookahead());
  // A raw frame of the wrong size or a NaN is refused with nothing taken,
  // counted in raw frames, and the spotter goes on.
  Random random(10);
  const std::vector<float> frames = clear_stream(2, 12, &random);
  ASSERT_TRUE(spotter.open(set, target, {}, {}, &err)) << err.message;
  std::vector<spot::Segment> out;
  EXPECT_FALSE(spotter.push(frames.data(), 3, &out, &err));
  EXPECT_EQ("3 values are not a whole number of frames of 2", err.message);
  ASSERT_TRUE(spotter.push(frames.data(), 10, &out, &err)) << err.message;
  std::vector<float> bad(frames.begin() + 10, frames.begin() + 16);
  bad[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(spotter.push(bad.data(), bad.size(), &out, &err));
  EXPECT_EQ("frame 6, value 1 is not a number (NaN)", err.message);
  EXPECT_EQ(5, spotter.frames());
  ASSERT_TRUE(spotter.push(frames.data() + 10, frames.size() - 10, &out, &err)) << err.message;
  ASSERT_TRUE(spotter.finish(&out, &err)) << err.message;
  expect_same(raw_in_chunks(set, target, frames, {frames.size()}), out);
  EXPECT_FALSE(spotter.push(frames.data(), 2, &out, &err));
  EXPECT_EQ("push after finish", err.message);
}

}  // namespace
