// framekeep_replay --spot: a continuous recording of synthetic gestures
// replayed frame by frame, each gesture printed as soon as the spotter
// decides it, with what the library gives for the same frames, while the
// examples are still written; and the models it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "models/features.h"
#include "models/models_folder.h"
#include "models/train.h"
#include "models_synthetic.h"
#include "spot/spotter.h"
#include "test_support.h"

using testing_support::RunResult;

namespace {

const synthetic::Corpus& corpus() {
  static const synthetic::Corpus c =
      synthetic::make_corpus(synthetic::clear_options(), synthetic::ContinuousOptions());
  return c;
}

// Trains models on set, its features those of target (the frames as they
// are when none is given), and writes them as the folder dir.
void write_models(const models::TrainingSet& set, const std::string& dir,
                  const std::string& target = "") {
  models::TrainOptions options;
  models::TrainResult result;
  std::vector<models::NamedText> files;
  htk::Error err;
  models::TrainingSet features = set;
  models::FeatureTarget t;
  if (!target.empty()) {
    ASSERT_TRUE(models::parse_target(target, &t, &err) &&
                models::derive_set_features(&features, t, &err))
        << err;
  }
  ASSERT_TRUE(
      models::train_models(features, models::all_examples(features), options, &result, &err) &&
      models::models_folder_files(result.models, options.states, &files, &err, t.windows) &&
      models::write_folder(dir, files, &err))
      << err;
}

// A frame as a line the replay reads: each float in the shortest text that
// reads back to it.
std::string frame_line(const float* v, std::size_t n) {
  std::string line;
  for (std::size_t d = 0; d < n; ++d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v[d]));
    line += (d > 0 ? " " : "") + std::string(text);
  }
  return line + "\n";
}

std::string seconds(int64_t frames) {
  const int64_t units = frames * 333667;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%07lld", static_cast<long long>(units / 10000000),
                static_cast<long long>(units % 10000000));
  std::string s = text;
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

class ReplaySpot : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    write_models(corpus().set, path("models"));
  }
  RunResult replay(const std::vector<std::string>& args, const std::string& input) {
    return testing_support::run(REPLAY_PATH, args, dir(), input);
  }

  // Replays the first recording with --spot MODELS: each gesture printed
  // as the spotter of raw frames loaded from MODELS decides it, and the
  // example written as ever.
  void expect_replay_spots(const std::string& models) {
    const synthetic::Recording& rec = corpus().recordings[0];
    spot::Spotter spotter;
    htk::Error err;
    ASSERT_TRUE(spotter.load(path(models), {}, spot::RawFrames(), &err)) << err.message;
    std::vector<spot::Segment> segments;
    for (std::size_t t = 0; t < rec.frames; ++t) {
      const float* frame = rec.values.data() + t * rec.vecSize;
      ASSERT_TRUE(spotter.push(frame, rec.vecSize, &segments, &err)) << err.message;
    }
    ASSERT_TRUE(spotter.finish(&segments, &err));
    // The input: every frame, and a write right after the frame that decides
    // the first gesture, so its line must come before "written".
    const spot::Segment* first = nullptr;
    for (const spot::Segment& s : segments) {
      if (!s.rest && first == nullptr) first = &s;
    }
    ASSERT_NE(nullptr, first);
    std::string input;
    for (std::size_t t = 0; t < rec.frames; ++t) {
      input += frame_line(rec.values.data() + t * rec.vecSize, rec.vecSize);
      if (static_cast<int64_t>(t) + 1 == first->decided) input += "write 0 1 2\n";
    }
    const RunResult r = replay({"--spot", models}, input);
    ASSERT_EQ(0, r.status) << r.err;
    std::string want;
    for (const spot::Segment& s : segments) {
      if (s.rest) continue;
      want += "spotted " + s.gesture + " " + seconds(s.start) + " " + seconds(s.end) + " +" +
              std::to_string(s.decided - s.end) + "\n";
      if (&s == first) want += "written 0 1 2\n";
    }
    EXPECT_EQ(want, r.out);
    EXPECT_TRUE(exists("0_00001_000002.lab"));  // the example is written as ever
    for (const char* written : {"0_00001_000002.lab", "0_00001_000002.ext"}) {
      EXPECT_EQ(0, std::remove(path(written).c_str()));
    }
  }
};

TEST_F(ReplaySpot, PrintsEachGestureWhenItIsDecided) {
  write_models(corpus().set, path("models-da"), "USER_D_A");
  for (const std::string models : {"models", "models-da"}) {
    SCOPED_TRACE(models);
    expect_replay_spots(models);
  }
}

TEST_F(ReplaySpot, RefusesModelsItCannotSpotWith) {
  write_models(synthetic::make_set(synthetic::clear_options()), path("no-rest"));
  write_models(corpus().set, path("models-daz"), "USER_D_A_Z");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"--spot", "no-rest"},
       "framekeep_replay: no-rest: the models hold no HMM \"rest\": spotting needs a model of the "
       "hand at rest between gestures; record the hand at rest into RECORDINGS/rest/ like any "
       "gesture, then run gestkit build and gestkit train again\n"},
      {{"--vec", "8", "--spot", "models"},
       "framekeep_replay: models: the models take 16 values a frame, and --vec gives 8\n"},
      {{"--spot", "missing"}, "framekeep_replay: missing/hmmdefs: No such file or directory\n"},
      {{"--spot", "models-daz"},
       "framekeep_replay: models-daz: the models take features of kind USER_D_A_Z, whose _Z "
       "subtracts each recording's mean from its statics, and a live stream has no mean before "
       "it ends: push frames whose statics are zero mean already (kind USER_Z), or the models' "
       "features themselves, or train the models without _Z (gestkit train --target USER_D_A); "
       "gestkit spot reads a whole recording twice and spots it with _Z\n"},
      {{"--spot"}, "framekeep_replay: --spot: needs a value\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    const RunResult r = replay(c.args, "");
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(0u, r.err.find(c.message)) << r.err;
    EXPECT_EQ("", r.out);
  }
  const RunResult help = replay({"--help"}, "");
  EXPECT_NE(std::string::npos, help.out.find("--spot MODELS")) << help.out;
}

}  // namespace
