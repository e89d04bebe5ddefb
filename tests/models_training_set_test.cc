// Training sets read from the folder `gestkit build` writes, and every
// refusal of a set the models cannot be trained on.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "htk/byte_order.h"
#include "htk/htk_format.h"
#include "htk/param_file.h"
#include "models/training_set.h"
#include "models_synthetic.h"
#include "test_support.h"

namespace {

// A parameter file of the given kind and values, frames of vecSize values.
std::string param_file(uint16_t kind, std::size_t vecSize, const std::vector<float>& values) {
  htk::ParamHeader h;
  h.nSamples = static_cast<int32_t>(values.size() / vecSize);
  h.sampPeriod = 333667;
  h.sampSize = static_cast<uint16_t>(vecSize * 4);
  h.parmKind = kind;
  std::string bytes(htk::kHeaderBytes + values.size() * 4, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(bytes.data());
  htk::encode_header(h, out);
  for (std::size_t i = 0; i < values.size(); ++i) {
    htk::put_be_float(out + htk::kHeaderBytes + 4 * i, values[i]);
  }
  return bytes;
}

class TrainingSetTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    synthetic::Options o;
    o.gestures = 3;
    o.examplesPerGesture = 2;
    o.minFrames = 5;
    o.maxFrames = 9;
    made_ = synthetic::make_set(o);
    htk::Error err;
    ASSERT_TRUE(synthetic::write_set(made_, dir(), &err)) << err.message;
  }
  models::TrainingSet made_;
};

TEST_F(TrainingSetTest, ReadsTheSetAsWritten) {
  // The list in another order than the gestures: train.scp's order rules.
  write("train.scp", "gesture02_001.ext\ngesture00_000.ext\n\ngesture01_000.ext\r\n");
  models::TrainingSet set;
  htk::Error err;
  ASSERT_TRUE(models::load_training_set(dir(), &set, &err)) << err;
  EXPECT_EQ(dir(), set.dir);
  EXPECT_EQ(16u, set.vecSize);
  EXPECT_EQ((std::vector<std::string>{"gesture00", "gesture01", "gesture02"}), set.gestures);
  ASSERT_EQ(3u, set.examples.size());
  const std::size_t made[] = {5, 0, 2};  // made_'s examples in train.scp's order
  for (std::size_t i = 0; i < 3; ++i) {
    const models::Example& got = set.examples[i];
    const models::Example& want = made_.examples[made[i]];
    SCOPED_TRACE(want.file);
    EXPECT_EQ(want.file, got.file);
    EXPECT_EQ(want.name, got.name);
    EXPECT_EQ(want.gesture, got.gesture);
    EXPECT_EQ(333667, got.sampPeriod);
    EXPECT_EQ(want.frames, got.frames);
    EXPECT_EQ(16u, got.vecSize);
    EXPECT_EQ(want.values, got.values);
  }
}

struct Refusal {
  const char* why;
  const char* file;  // written as content, relative to the set
  std::string content;
  const char* message;  // after the set's folder and '/'
  htk::ErrorCode code;
};

TEST_F(TrainingSetTest, RefusesWhatTrainingCannotUseNamingTheFile) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> nan(16 * 6, 1.0f), inf(16 * 6, 1.0f);
  nan[2 * 16 + 5] = kNaN;
  inf[4 * 16 + 15] = -kInf;
  using C = htk::ErrorCode;
  const Refusal kCases[] = {
      {"another vector size", "gesture01_001.ext",
       param_file(htk::kParmKindUser, 12, std::vector<float>(12 * 6, 0.0f)),
       "gesture01_001.ext: 12 values a frame where 16 are expected", C::kInvalid},
      {"another kind", "gesture00_001.ext",
       param_file(htk::kMfcc, 16, std::vector<float>(16 * 6, 0.0f)),
       "gesture00_001.ext: kind MFCC where the set's first file is USER: the files of a set "
       "share one kind", C::kInvalid},
      {"waveforms", "gesture00_000.ext", param_file(htk::kWaveform, 1, {0, 0}),
       "gesture00_000.ext: kind WAVEFORM: sampled waveforms, not feature vectors", C::kInvalid},
      {"codebook indices", "gesture00_000.ext", param_file(htk::kDiscrete, 1, {0, 0}),
       "gesture00_000.ext: kind DISCRETE: vector-quantised codebook indices", C::kInvalid},
      {"a kind whose parts do not divide the frame", "gesture00_000.ext",
       param_file(htk::kUser | htk::kQualDelta, 15, std::vector<float>(15 * 6, 0.0f)),
       "gesture00_000.ext: 15 values a frame do not divide into the 2 equal parts of kind USER_D",
       C::kInvalid},
      {"NaN", "gesture02_000.ext", param_file(htk::kParmKindUser, 16, nan),
       "gesture02_000.ext: frame 2, value 5 is not a number (NaN)", C::kInvalid},
      {"infinity", "gesture02_001.ext", param_file(htk::kParmKindUser, 16, inf),
       "gesture02_001.ext: frame 4, value 15 is infinite", C::kInvalid},
      {"a truncated file", "gesture00_001.ext", std::string(10, '\0'),
       "gesture00_001.ext: truncated: 10 bytes, shorter than the 12-byte header", C::kMalformed},
      {"a file missing", "train.scp", "gesture00_000.ext\nnowhere.ext\n",
       "labels.mlf: no entry for nowhere.lab, the label file of nowhere.ext", C::kMalformed},
      {"a file twice", "train.scp", "gesture00_000.ext\ngesture00_001.ext\ngesture00_000.ext\n",
       "train.scp: line 3: gesture00_000.ext is named twice", C::kMalformed},
      {"no example", "train.scp", "\n", "train.scp: names no example", C::kMalformed},
      {"a label not among the gestures", "gestures", "gesture00\ngesture02\n",
       "labels.mlf: line 8: the label \"gesture01\" of gesture01_000.lab is not in gestures",
       C::kMalformed},
      {"a gesture twice", "gestures", "gesture00\ngesture01\ngesture00\n",
       "gestures: line 3: \"gesture00\" is named twice", C::kMalformed},
      {"no gesture", "gestures", "", "gestures: names no gesture", C::kMalformed},
      {"an entry of two labels", "labels.mlf",
       "#!MLF!#\n\"*/gesture00_000.lab\"\n0 10 gesture00\n10 20 gesture01\n.\n",
       "labels.mlf: line 2: the entry for gesture00_000.lab holds 2 label lines; an example "
       "has one", C::kMalformed},
      {"an entry twice", "labels.mlf",
       "#!MLF!#\n\"*/gesture00_000.lab\"\n0 10 gesture00\n.\n\"*/gesture00_000.lab\"\n"
       "0 10 gesture00\n.\n",
       "labels.mlf: line 5: a second entry for \"*/gesture00_000.lab\"", C::kMalformed},
      {"a malformed label file", "labels.mlf", "#!MLF!#\n\"*/gesture00_000.lab\"\n0 ten x\n.\n",
       "labels.mlf: line 3: ", C::kMalformed},
  };
  for (const Refusal& c : kCases) {
    SCOPED_TRACE(c.why);
    htk::Error written;
    ASSERT_TRUE(synthetic::write_set(made_, dir(), &written)) << written.message;
    write(c.file, c.content);
    models::TrainingSet set;
    htk::Error err;
    EXPECT_FALSE(models::load_training_set(dir(), &set, &err));
    const std::string expected = path(c.message);
    EXPECT_EQ(expected, err.message.substr(0, expected.size())) << err;
    EXPECT_EQ(c.code, err.code);
  }
}

// The files are read on several threads; the refusal is still the first in
// train.scp's order, and for an example that is refused twice over (the
// wrong size and a NaN) the same one as when read alone: the size first.
TEST_F(TrainingSetTest, TheFirstRefusalInListOrderWinsOnAnyNumberOfThreads) {
  std::vector<float> narrow(12 * 6, 1.0f);
  narrow[7] = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* why;
    bool narrowSecond, thirdMissing;
    std::string message;
  } kCases[] = {
      {"all three faults", true, true,
       "gesture00_001.ext: 12 values a frame where 16 are expected"},
      {"a missing file and a name twice", false, true,
       "gesture01_000.ext: No such file or directory"},
      {"a name twice", false, false, "train.scp: line 5: gesture00_000.ext is named twice"},
  };
  for (const auto& c : kCases) {
    for (unsigned jobs : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::string(c.why) + ", jobs " + std::to_string(jobs));
      htk::Error written;
      ASSERT_TRUE(synthetic::write_set(made_, dir(), &written)) << written.message;
      write("train.scp",
            "gesture00_000.ext\ngesture00_001.ext\ngesture01_000.ext\ngesture02_000.ext\n"
            "gesture00_000.ext\ngesture02_001.ext\n");
      if (c.narrowSecond) write("gesture00_001.ext", param_file(htk::kParmKindUser, 12, narrow));
      if (c.thirdMissing) {
        ASSERT_EQ(0, std::remove(path("gesture01_000.ext").c_str()));
      }
      models::TrainingSet set;
      htk::Error err;
      EXPECT_FALSE(models::load_training_set(dir(), &set, &err, jobs));
      EXPECT_EQ(path(c.message), err.message);
      if (c.message.find("No such file") != std::string::npos) {
        EXPECT_EQ(htk::ErrorCode::kSystem, err.code);
        EXPECT_EQ(ENOENT, err.errnum);
      }
    }
  }
}

TEST_F(TrainingSetTest, RefusesAMissingListNamingIt) {
  for (const char* name : {"gestures", "labels.mlf", "train.scp", "gesture00_001.ext"}) {
    SCOPED_TRACE(name);
    htk::Error written;
    ASSERT_TRUE(synthetic::write_set(made_, dir(), &written)) << written.message;
    ASSERT_EQ(0, std::remove(path(name).c_str()));
    models::TrainingSet set;
    htk::Error err;
    EXPECT_FALSE(models::load_training_set(dir(), &set, &err));
    EXPECT_EQ(path(name) + ": No such file or directory", err.message);
    EXPECT_EQ(htk::ErrorCode::kSystem, err.code);
    EXPECT_EQ(ENOENT, err.errnum);
  }
}

// A list or a parameter file that is a FIFO is refused at once, never
// waited on (a hang ends the test by the alarm).
TEST_F(TrainingSetTest, RefusesAFifoWithoutWaiting) {
  for (const char* name : {"gestures", "labels.mlf", "train.scp", "gesture00_001.ext"}) {
    SCOPED_TRACE(name);
    htk::Error written;
    ASSERT_TRUE(synthetic::write_set(made_, dir(), &written)) << written.message;
    ASSERT_EQ(0, std::remove(path(name).c_str()));
    ASSERT_EQ(0, ::mkfifo(path(name).c_str(), 0666));
    models::TrainingSet set;
    htk::Error err;
    ::alarm(10);
    EXPECT_FALSE(models::load_training_set(dir(), &set, &err));
    ::alarm(0);
    EXPECT_EQ(path(name) + ": is a FIFO, not a regular file", err.message);
    EXPECT_EQ(htk::ErrorCode::kNotRegular, err.code);
    EXPECT_EQ(EINVAL, err.errnum);
    ASSERT_EQ(0, std::remove(path(name).c_str()));
  }
}

// A set of any kind of features, its files stored as HTK stores them:
// compressed (read as (s + B) / A), read as their kind without _C. A file
// with a checksum after its samples (_K) is refused, in a set as alone:
// how HTK computes the checksum is not known, so it cannot be checked.
TEST_F(TrainingSetTest, ReadsCompressedFilesAndRefusesAChecksum) {
  for (models::Example& e : made_.examples) e.parmKind = htk::kMfcc | htk::kQualEnergy;
  htk::Error written;
  ASSERT_TRUE(synthetic::write_set(made_, dir(), &written)) << written.message;
  // gesture00_001: 2 frames of 16 values, compressed with A = 2 and B = 1
  // for every value: s = 1, 3 stand for (1 + 1) / 2 = 1 and (3 + 1) / 2 = 2.
  std::string compressed(htk::kHeaderBytes + 16 * 4 * 2 + 2 * 16 * 2, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(compressed.data());
  htk::encode_header({6, 333667, 32, htk::kMfcc | htk::kQualEnergy | htk::kQualCompressed}, out);
  out += htk::kHeaderBytes;
  for (int k = 0; k < 16; ++k) htk::put_be_float(out + 4 * k, 2.0f);
  for (int k = 0; k < 16; ++k) htk::put_be_float(out + 64 + 4 * k, 1.0f);
  for (int k = 0; k < 16; ++k) {
    htk::put_be16(out + 128 + 2 * k, 1);
    htk::put_be16(out + 160 + 2 * k, 3);
  }
  write("gesture00_001.ext", compressed);
  models::TrainingSet set;
  htk::Error err;
  ASSERT_TRUE(models::load_training_set(dir(), &set, &err)) << err;
  EXPECT_EQ(htk::kMfcc | htk::kQualEnergy, set.parmKind);
  ASSERT_EQ(2u, set.examples[1].frames);
  std::vector<float> decoded(16, 1.0f);
  decoded.resize(32, 2.0f);
  EXPECT_EQ(decoded, set.examples[1].values);
  EXPECT_EQ(htk::kMfcc | htk::kQualEnergy, set.examples[1].parmKind);

  // gesture01_000 with a checksum after its samples.
  const models::Example& checked = made_.examples[2];
  write("gesture01_000.ext",
        param_file(htk::kMfcc | htk::kQualEnergy | htk::kQualChecksum, 16, checked.values) +
            "\x12\x34");
  const std::string refusal = path("gesture01_000.ext") +
                              ": the checksum of a _K file cannot be checked: write the file "
                              "without it";
  EXPECT_FALSE(models::load_training_set(dir(), &set, &err));
  EXPECT_EQ(refusal, err.message);
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
  models::Example e;
  EXPECT_FALSE(models::read_example(path("gesture01_000.ext"), 16, &e, &err));
  EXPECT_EQ(refusal, err.message);
}

// Recognising files outside a set: the same refusals, and the expected size.
TEST_F(TrainingSetTest, ReadsOneExample) {
  models::Example e;
  htk::Error err;
  ASSERT_TRUE(models::read_example(path("gesture01_000.ext"), 16, &e, &err)) << err;
  EXPECT_EQ("gesture01_000", e.name);
  EXPECT_EQ(path("gesture01_000.ext"), e.file);
  EXPECT_EQ("", e.gesture);
  EXPECT_EQ(made_.examples[2].values, e.values);
  EXPECT_FALSE(models::read_example(path("gesture01_000.ext"), 15, &e, &err));
  EXPECT_EQ(path("gesture01_000.ext") + ": 16 values a frame where 15 are expected",
            err.message);
  EXPECT_EQ(htk::ErrorCode::kInvalid, err.code);
}

}  // namespace
