// The features derived from a file's frames as HTK derives them for a
// TARGETKIND: regression deltas, accelerations and third differentials with
// the end frames replicated, the file's mean taken from the statics, the
// absolute energy dropped; and the kinds that cannot be derived or trained
// on. Every expected number is worked by hand in the comments.
#include "models/features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "htk/htk_format.h"
#include "htk/param_file.h"
#include "test_support.h"

namespace {

using models::FeaturePipeline;
using models::FeatureTarget;

constexpr uint16_t kUser = htk::kUser;
constexpr uint16_t kMfcc = htk::kMfcc;
constexpr uint16_t E = htk::kQualEnergy, N = htk::kQualNoAbsEnergy, D = htk::kQualDelta,
                   A = htk::kQualAccel, Z = htk::kQualZeroMean, T = htk::kQualThird;

FeatureTarget target(uint16_t kind, int delta = 2, int accel = 2, int third = 2) {
  FeatureTarget t;
  t.given = true;
  t.kind = kind;
  t.windows = {delta, accel, third};
  return t;
}

// Column c of frames of width values each.
std::vector<float> column(const std::vector<float>& frames, std::size_t width, std::size_t c) {
  std::vector<float> out;
  for (std::size_t i = c; i < frames.size(); i += width) out.push_back(frames[i]);
  return out;
}

void expect_floats(const std::vector<double>& expected, const std::vector<float>& got) {
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_FLOAT_EQ(static_cast<float>(expected[i]), got[i]);
  }
}

// c = 1, 2, 4, 8, 16 (one static value, five frames). With a window of 2
// the denominator is 2 (1 + 4) = 10 and c[-1] = c[-2] = c[0], c[5] = c[6] =
// c[4]:
//   d0 = (1 (2 - 1) + 2 (4 - 1)) / 10 = 0.7      d1 = (3 + 2 x 7) / 10 = 1.7
//   d2 = (6 + 2 x 15) / 10 = 3.6                 d3 = (12 + 2 x 14) / 10 = 4.0
//   d4 = (8 + 2 x 12) / 10 = 3.2
// the accelerations the same over d:
//   a0 = (1.0 + 2 x 2.9) / 10 = 0.68             a1 = (2.9 + 2 x 3.3) / 10 = 0.95
//   a2 = (2.3 + 2 x 2.5) / 10 = 0.73             a3 = (-0.4 + 2 x 1.5) / 10 = 0.26
//   a4 = (-0.8 + 2 x -0.4) / 10 = -0.16
// the third differentials over a with a window of 1, (a[t+1] - a[t-1]) / 2:
//   0.135, 0.025, -0.345, -0.445, -0.21
// and the mean of c is 31 / 5 = 6.2.
const std::vector<float> kPowers = {1, 2, 4, 8, 16};
const std::vector<double> kDeltas = {0.7, 1.7, 3.6, 4.0, 3.2};
const std::vector<double> kAccels = {0.68, 0.95, 0.73, 0.26, -0.16};
const std::vector<double> kThirds = {0.135, 0.025, -0.345, -0.445, -0.21};
const std::vector<double> kZeroMean = {-5.2, -4.2, -2.2, 1.8, 9.8};

TEST(Features, RegressionDeltasAccelerationsAndThirdsAsWorkedByHand) {
  FeaturePipeline p;
  htk::Error err;
  ASSERT_TRUE(p.plan(kUser, 1, target(kUser | D | A | T | Z, 2, 2, 1), &err)) << err;
  EXPECT_EQ("USER_D_A_Z_T", htk::kind_name(p.kind()));
  EXPECT_EQ(4u, p.vec_size());
  EXPECT_FALSE(p.identity());
  std::vector<float> out;
  p.apply(kPowers.data(), 5, &out);
  expect_floats(kZeroMean, column(out, 4, 0));
  expect_floats(kDeltas, column(out, 4, 1));
  expect_floats(kAccels, column(out, 4, 2));
  expect_floats(kThirds, column(out, 4, 3));
}

TEST(Features, WindowsAndTheOrderOfTheParts) {
  // A window of 1: (c[t+1] - c[t-1]) / 2 = 0.5, 1.5, 3, 6, 4. Two statics,
  // the second 10 x the first: the deltas follow both statics.
  FeaturePipeline p;
  htk::Error err;
  ASSERT_TRUE(p.plan(kUser, 2, target(kUser | D, 1), &err)) << err;
  std::vector<float> in;
  for (float c : kPowers) in.insert(in.end(), {c, 10 * c});
  std::vector<float> out;
  p.apply(in.data(), 5, &out);
  expect_floats({1, 2, 4, 8, 16}, column(out, 4, 0));
  expect_floats({10, 20, 40, 80, 160}, column(out, 4, 1));
  expect_floats({0.5, 1.5, 3, 6, 4}, column(out, 4, 2));
  expect_floats({5, 15, 30, 60, 40}, column(out, 4, 3));
}

TEST(Features, ShortFilesReplicateTheirEnds) {
  // One frame: every neighbour is itself, every derivative 0. Two frames
  // 1, 3 (window 2): d0 = (1 (3 - 1) + 2 (3 - 1)) / 10 = 0.6 = d1.
  FeaturePipeline p;
  htk::Error err;
  ASSERT_TRUE(p.plan(kUser, 1, target(kUser | D | A), &err)) << err;
  const float one[] = {5};
  std::vector<float> out;
  p.apply(one, 1, &out);
  EXPECT_EQ((std::vector<float>{5, 0, 0}), out);
  const float two[] = {1, 3};
  p.apply(two, 2, &out);
  expect_floats({0.6, 0.6}, column(out, 3, 1));
  expect_floats({0, 0}, column(out, 3, 2));
  p.apply(two, 0, &out);
  EXPECT_TRUE(out.empty());
}

TEST(Features, EnergySuppressedKeepsItsDerivatives) {
  // MFCC_E of one cepstrum c and the energy e = 10, 10, 10, 10, 20: the
  // energy's deltas (window 2) are 0, 0, (0 + 2 x 10) / 10 = 2,
  // (10 + 2 x 10) / 10 = 3, (10 + 2 x 10) / 10 = 3; _N drops e itself.
  FeaturePipeline p;
  htk::Error err;
  ASSERT_TRUE(p.plan(kMfcc | E, 2, target(kMfcc | E | N | D), &err)) << err;
  EXPECT_EQ("MFCC_E_N_D", htk::kind_name(p.kind()));
  ASSERT_EQ(3u, p.vec_size());
  const std::vector<float> energy = {10, 10, 10, 10, 20};
  std::vector<float> in;
  for (std::size_t t = 0; t < 5; ++t) in.insert(in.end(), {kPowers[t], energy[t]});
  std::vector<float> out;
  p.apply(in.data(), 5, &out);
  expect_floats({1, 2, 4, 8, 16}, column(out, 3, 0));
  expect_floats(kDeltas, column(out, 3, 1));
  expect_floats({0, 0, 2, 3, 3}, column(out, 3, 2));
}

TEST(Features, DerivativesTheFileHoldsAreKeptAsTheyAre) {
  // USER_D whose stored deltas are 0, 10, 20, 30, 40 (not those of c):
  // HTK keeps them, and the accelerations come from them, with a window of
  // 2: a0 = (10 + 2 x 20) / 10 = 5, a1 = (20 + 2 x 30) / 10 = 8,
  // a2 = (20 + 2 x 40) / 10 = 10, a3 = (20 + 2 x 30) / 10 = 8,
  // a4 = (10 + 2 x 20) / 10 = 5. A target without them drops them.
  std::vector<float> in;
  for (std::size_t t = 0; t < 5; ++t) in.insert(in.end(), {kPowers[t], 10.0f * t});
  FeaturePipeline p;
  htk::Error err;
  ASSERT_TRUE(p.plan(kUser | D, 2, target(kUser | D | A), &err)) << err;
  std::vector<float> out;
  p.apply(in.data(), 5, &out);
  expect_floats({0, 10, 20, 30, 40}, column(out, 3, 1));
  expect_floats({5, 8, 10, 8, 5}, column(out, 3, 2));
  ASSERT_TRUE(p.plan(kUser | D, 2, target(kUser | Z), &err)) << err;
  p.apply(in.data(), 5, &out);
  expect_floats(kZeroMean, out);
}

TEST(Features, TheFilesOwnKindOrAnonIsNoChange) {
  FeaturePipeline p;
  htk::Error err;
  ASSERT_TRUE(p.plan(kMfcc | E | D, 4, FeatureTarget(), &err)) << err;
  EXPECT_TRUE(p.identity());
  EXPECT_EQ(kMfcc | E | D, p.kind());
  ASSERT_TRUE(p.plan(kMfcc | E, 4, target(htk::kAnon | E | D), &err)) << err;
  EXPECT_EQ("MFCC_E_D", htk::kind_name(p.kind()));
  EXPECT_EQ(8u, p.vec_size());
  ASSERT_TRUE(p.plan(kUser | Z, 3, target(kUser | Z), &err)) << err;
  EXPECT_TRUE(p.identity());
}

TEST(Features, RefusesWhatCannotBeDerived) {
  struct Case { const char* name; uint16_t source; std::size_t size; FeatureTarget target;
                const char* error; };
  const Case kCases[] = {
      {"another base kind", kUser, 4, target(kMfcc | D),
       "the files are of kind USER: their base kind cannot become MFCC"},
      {"an energy not there", kUser, 4, target(kUser | E | D),
       "the files hold no energy (_E), which cannot be computed"},
      {"an energy left out", kMfcc | E, 4, target(kMfcc | D),
       "the files hold an energy (_E), which the target leaves out"},
      {"mean normalisation undone", kUser | Z, 4, target(kUser | D),
       "the files' statics are zero mean (_Z), which cannot be undone"},
      {"absolute energy given back", kMfcc | E | N | D, 7, target(kMfcc | E | D),
       "the files hold no absolute energy (_N), which cannot be given back"},
      {"accelerations without deltas", kUser, 4, target(kUser | A),
       "kind USER_A is not one HTK defines: _A needs _D"},
      {"_N without deltas", kMfcc | E, 4, target(kMfcc | E | N),
       "_N (the absolute energy suppressed) needs _D and _E or _0"},
      {"a compressed target", kUser, 4, target(kUser | htk::kQualCompressed),
       "_C and _K say how a file is stored: a target kind takes neither"},
      {"a window of 0", kUser, 4, target(kUser | D, 0),
       "the delta window 0 is not from 1 to 100 frames"},
      {"an acceleration window of 101", kUser, 4, target(kUser | D | A, 2, 101),
       "the acceleration window 101 is not from 1 to 100 frames"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FeaturePipeline p;
    htk::Error err;
    EXPECT_FALSE(p.plan(c.source, c.size, c.target, &err));
    EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
    EXPECT_NE(std::string::npos, err.message.find(c.error)) << err;
  }
}

TEST(Features, KindsThatCannotTrainTheModelsSaySo) {
  struct Case { uint16_t kind; std::size_t size; const char* error; };
  const Case kCases[] = {
      {htk::kWaveform, 1, "kind WAVEFORM: sampled waveforms, not feature vectors"},
      {htk::kIRefc, 4, "kind IREFC: reflection coefficients stored as 16-bit integers"},
      {htk::kDiscrete, 1, "kind DISCRETE: vector-quantised codebook indices"},
      {kUser | htk::kQualNoVar, 4, "_V (VQ indices beside the vectors) is not read"},
      {kUser | D, 15, "15 values a frame do not divide into the 2 equal parts of kind USER_D"},
      {kMfcc | E | htk::kQualZeroth, 1,
       "1 value a frame does not divide into the 1 part of kind MFCC_E_0"},
      {kUser | T, 6, "_T needs _A"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(htk::kind_name(c.kind));
    htk::Error err;
    EXPECT_FALSE(models::check_frame_kind(c.kind, c.size, &err));
    EXPECT_NE(std::string::npos, err.message.find(c.error)) << err;
  }
  // 12 cepstra, the energy's and their deltas, the absolute energy gone.
  htk::Error err;
  EXPECT_TRUE(models::check_frame_kind(kMfcc | E | N | D, 25, &err)) << err;
  EXPECT_TRUE(models::check_frame_kind(kUser, 16, &err)) << err;
}

TEST(Features, KindNames) {
  struct Case { const char* name; int kind; };
  const Case kCases[] = {
      {"USER_D_A_Z", kUser | D | A | Z},
      {"user_z_a_d", kUser | D | A | Z},  // any case, any order
      {"MFCC_E_N_D", kMfcc | E | N | D},
      {"MFCC_O", kMfcc | htk::kQualZeroth},
      {"ANON_D", htk::kAnon | D},
      {"USER", kUser},
      {"USER_D_D", -1},
      {"USER_X", -1},
      {"USER_", -1},
      {"USER__D", -1},
      {"USER_DA", -1},
      {"FOO_D", -1},
      {"", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint16_t kind = 0;
    htk::Error err;
    EXPECT_EQ(c.kind >= 0, models::parse_kind_name(c.name, &kind, &err)) << err;
    if (c.kind >= 0) {
      EXPECT_EQ(c.kind, kind);
    }
  }
  uint16_t kind;
  htk::Error err;
  models::parse_kind_name("USER_D_D", &kind, &err);
  EXPECT_EQ("\"USER_D_D\" names _D twice", err.message);
  EXPECT_EQ(kUser | D, models::frame_kind(kUser | D | htk::kQualCompressed | htk::kQualChecksum));
}

// The features of a stream, derived as its frames come in chunks, against
// apply() on the whole stream: the same bytes, each frame's features given
// as soon as the frames its windows reach are taken (lookahead() frames
// later, worked out by hand for each case), the last ones at finish().
struct StreamCase {
  const char* what;
  uint16_t source;
  std::size_t size;
  FeatureTarget target;
  std::size_t lookahead;
};

const StreamCase kStreamCases[] = {
    {"deltas", kUser, 3, target(kUser | D), 2},
    {"deltas and accelerations", kUser, 3, target(kUser | D | A), 4},
    {"three blocks, windows 1, 3, 2", kUser, 2, target(kUser | D | A | T, 1, 3, 2), 6},
    {"the mean taken first", kUser, 3, target(kUser | D | A | Z), 4},
    {"the mean alone", kUser, 2, target(kUser | Z), 0},
    {"accelerations of the deltas held", kUser | D, 4, target(kUser | D | A | Z, 2, 3), 3},
    {"thirds of the accelerations held", kUser | D | A, 6, target(kUser | D | A | T), 2},
    {"the absolute energy dropped", kMfcc | E, 3, target(kMfcc | E | N | D | A), 4},
    {"a source without it", kMfcc | E | N | D, 5, target(kMfcc | E | N | D | A | Z, 2, 1), 1},
    {"long windows", kUser, 1, target(kUser | D | A | T | Z, 5, 4, 3), 12},
    {"the frames as they are", kUser, 2, FeatureTarget(), 0},
};

// Values of every size and sign, with an offset a value so that the mean
// matters.
std::vector<float> stream_values(std::size_t frames, std::size_t size, uint64_t seed) {
  std::vector<float> v(frames * size);
  for (std::size_t i = 0; i < v.size(); ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const double u = static_cast<double>(seed >> 11) * 0x1.0p-53;
    v[i] = static_cast<float>((u - 0.5) * 7.3 + 100.0 * static_cast<double>(i % size));
  }
  return v;
}

// The features of frames pushed in chunks of the sizes given in turn (0: a
// push of no frame), checking after each push that every frame is given
// exactly lookahead frames after it.
std::vector<float> streamed(const FeaturePipeline& p, const std::vector<float>& in,
                            const std::vector<std::size_t>& chunks, std::size_t lookahead) {
  const std::size_t n = p.source_size(), frames = in.size() / n;
  models::StaticMean mean(p);
  mean.add(in.data(), frames / 2);  // a first pass may come in pieces too
  mean.add(in.data() + frames / 2 * n, frames - frames / 2);
  models::FeatureStream stream;
  htk::Error err;
  EXPECT_TRUE(stream.open(p, &err, &mean)) << err;
  EXPECT_EQ(lookahead, stream.lookahead());
  std::vector<float> out;
  std::size_t at = 0, k = 0;
  while (at < frames) {
    const std::size_t size = std::min(chunks[k++ % chunks.size()], frames - at);
    EXPECT_TRUE(stream.push(in.data() + at * n, size, &out, &err)) << err;
    at += size;
    const std::size_t given = at > lookahead ? at - lookahead : 0;
    EXPECT_EQ(given, stream.given()) << "after " << at << " frames";
    EXPECT_EQ(given * p.vec_size(), out.size()) << "after " << at << " frames";
  }
  EXPECT_TRUE(stream.finish(&out, &err)) << err;
  EXPECT_EQ(frames, stream.given());
  return out;
}

TEST(FeatureStream, GivesTheBytesOfTheWholeFileWhateverTheChunksAndLength) {
  const std::size_t kLengths[] = {1, 2, 3, 4, 5, 6, 7, 9, 13, 25, 31, 100, 257};
  for (const StreamCase& c : kStreamCases) {
    FeaturePipeline p;
    htk::Error err;
    ASSERT_TRUE(p.plan(c.source, c.size, c.target, &err)) << c.what << ": " << err;
    EXPECT_EQ(c.lookahead, p.lookahead()) << c.what;
    for (std::size_t frames : kLengths) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(frames) + " frames");
      const std::vector<float> in = stream_values(frames, c.size, frames * 31 + c.size);
      std::vector<float> whole;
      p.apply(in.data(), frames, &whole);
      std::vector<std::size_t> random;
      for (uint64_t seed = frames; random.size() < 20;) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        random.push_back((seed >> 33) % 9);  // 0 to 8 frames, a push of none among them
      }
      for (const std::vector<std::size_t>& chunks :
           {std::vector<std::size_t>{1}, random, std::vector<std::size_t>{frames}}) {
        const std::vector<float> got = streamed(p, in, chunks, c.lookahead);
        ASSERT_EQ(whole.size(), got.size());
        EXPECT_EQ(0, std::memcmp(whole.data(), got.data(), whole.size() * sizeof(float)))
            << "chunks of " << chunks.front();
      }
    }
  }
}

// USER frames of s values as the formulas above spell out their features,
// one value at a time in double precision, in the plain order of the
// sums: each static's mean summed from 0 over the frames in order, divided
// by their number and subtracted; value d of block b + 1 at frame t the
// sum from 0, k = 1 to w, of k (v[min(t + k, T - 1)] - v[max(t - k, 0)])
// over value d of block b, times the scale 1 / (2 sum k^2) (a product, as
// the features take it: a division would round differently). Blocks:
// the statics and 1 to 3 derived ones.
std::vector<float> plain_features(const std::vector<float>& in, std::size_t frames, std::size_t s,
                                  int blocks, const int windows[3], bool zeroMean) {
  const std::size_t width = static_cast<std::size_t>(blocks + 1) * s;
  std::vector<double> v(frames * width);
  for (std::size_t d = 0; d < s; ++d) {
    double mean = 0;
    for (std::size_t t = 0; t < frames; ++t) mean += in[t * s + d];
    mean /= static_cast<double>(frames);
    for (std::size_t t = 0; t < frames; ++t) {
      v[t * width + d] = zeroMean ? in[t * s + d] - mean : in[t * s + d];
    }
  }
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(frames) - 1;
  for (int b = 0; b < blocks; ++b) {
    const int w = windows[b];
    double norm = 0;
    for (int k = 1; k <= w; ++k) norm += 2.0 * k * k;
    const double scale = 1.0 / norm;
    for (std::ptrdiff_t t = 0; t <= last; ++t) {
      for (std::size_t d = 0; d < s; ++d) {
        double sum = 0;
        for (int k = 1; k <= w; ++k) {
          const std::size_t ahead = static_cast<std::size_t>(std::min<std::ptrdiff_t>(t + k, last));
          const std::size_t behind = static_cast<std::size_t>(std::max<std::ptrdiff_t>(t - k, 0));
          sum += k * (v[ahead * width + b * s + d] - v[behind * width + b * s + d]);
        }
        v[static_cast<std::size_t>(t) * width + (b + 1) * s + d] = sum * scale;
      }
    }
  }
  return std::vector<float>(v.begin(), v.end());
}

// Whatever the vector width the derivation runs at, and however many values
// a frame holds (whole blocks of the vectors and the values left over),
// the features are those bits.
TEST(Features, TheBitsOfThePlainArithmeticWhateverTheWidth) {
  struct Case {
    uint16_t kind;
    int blocks;
    int windows[3];
  };
  const Case kCases[] = {{kUser | D | A | Z, 2, {2, 2, 2}},
                         {kUser | D | A | T, 3, {1, 3, 2}},
                         {kUser | D | Z, 1, {5, 2, 2}}};
  for (const Case& c : kCases) {
    for (std::size_t size : {1, 3, 4, 7, 8, 16, 19}) {
      for (std::size_t frames : {1, 2, 5, 200}) {
        SCOPED_TRACE(htk::kind_name(c.kind) + ", " + std::to_string(size) + " values, " +
                     std::to_string(frames) + " frames");
        FeaturePipeline p;
        htk::Error err;
        ASSERT_TRUE(p.plan(kUser, size,
                           target(c.kind, c.windows[0], c.windows[1], c.windows[2]), &err))
            << err;
        const std::vector<float> in = stream_values(frames, size, frames * 7 + size);
        std::vector<float> got;
        p.apply(in.data(), frames, &got);
        const std::vector<float> want =
            plain_features(in, frames, size, c.blocks, c.windows, (c.kind & Z) != 0);
        ASSERT_EQ(want.size(), got.size());
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)));
      }
    }
  }
}

TEST(FeatureStream, RefusesWhatWouldGiveOtherFeaturesAndTakesNothing) {
  FeaturePipeline p;
  htk::Error err;
  ASSERT_TRUE(p.plan(kUser, 2, target(kUser | D | Z, 1), &err)) << err;
  models::FeatureStream stream;
  std::vector<float> out;
  // The mean of the statics is needed first.
  EXPECT_FALSE(stream.open(p, &err));
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
  EXPECT_EQ("features of kind USER_D_Z subtract the mean of the whole stream from its statics "
            "(_Z): it must be taken first",
            err.message);
  EXPECT_FALSE(stream.push(kPowers.data(), 1, &out, &err));
  EXPECT_EQ("push before the stream is open", err.message);
  // Frames 0, 1 of (1, 2), (4, 8), the mean (2.5, 5): statics -1.5 -3,
  // 1.5 3; deltas (window 1) (1.5 - -1.5) / 2 = 1.5 and 3 for both.
  const float frames[] = {1, 2, 4, 8};
  models::StaticMean mean(p);
  mean.add(frames, 2);
  ASSERT_TRUE(stream.open(p, &err, &mean)) << err;
  const float nan[] = {4, std::numeric_limits<float>::quiet_NaN()};
  ASSERT_TRUE(stream.push(frames, 1, &out, &err)) << err;
  EXPECT_FALSE(stream.push(nan, 1, &out, &err));
  EXPECT_EQ("frame 1, value 1 is not a number (NaN)", err.message);
  const float inf[] = {4, 8, -std::numeric_limits<float>::infinity(), 0};
  EXPECT_FALSE(stream.push(inf, 2, &out, &err));
  EXPECT_EQ("frame 2, value 0 is infinite", err.message);
  EXPECT_EQ(1u, stream.taken());
  ASSERT_TRUE(stream.push(frames + 2, 1, &out, &err)) << err;
  EXPECT_FALSE(stream.push(frames, 1, &out, &err));
  EXPECT_EQ("more frames than the 2 the mean of the statics was taken over: the stream changed "
            "since",
            err.message);
  ASSERT_TRUE(stream.finish(&out, &err)) << err;
  EXPECT_EQ((std::vector<float>{-1.5f, -3, 1.5f, 3, 1.5f, 3, 1.5f, 3}), out);
  EXPECT_FALSE(stream.finish(&out, &err));
  EXPECT_EQ("finish after finish", err.message);
  EXPECT_FALSE(stream.push(frames, 1, &out, &err));
  EXPECT_EQ("push after finish", err.message);
  // A stream shorter than its first pass.
  ASSERT_TRUE(stream.open(p, &err, &mean)) << err;
  ASSERT_TRUE(stream.push(frames, 1, &out, &err)) << err;
  EXPECT_FALSE(stream.finish(&out, &err));
  EXPECT_EQ("1 frames where the mean of the statics was taken over 2: the stream changed since",
            err.message);
}

TEST(FeatureStream, PlansForModelsAsRecognizeChecksAFile) {
  models::ModelSet set;
  set.vecSize = 48;
  set.parmKind = "USER_D_A";
  FeaturePipeline p;
  htk::Error err;
  EXPECT_TRUE(models::plan_model_features(kUser, 16, target(kUser | D | A), set, &p, &err)) << err;
  EXPECT_EQ(4u, p.lookahead());
  EXPECT_FALSE(models::plan_model_features(kUser, 16, target(kUser | D), set, &p, &err));
  EXPECT_EQ("frames of kind USER_D, the models are for USER_D_A", err.message);
  EXPECT_FALSE(models::plan_model_features(kUser, 8, target(kUser | D | A), set, &p, &err));
  EXPECT_EQ("24 values a frame where 48 are expected", err.message);
  EXPECT_FALSE(models::plan_model_features(kMfcc, 16, target(kUser | D | A), set, &p, &err));
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
  EXPECT_EQ(0u, err.message.find("the files are of kind MFCC: their base kind cannot become USER"))
      << err;
}

}  // namespace
