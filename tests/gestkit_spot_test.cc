// gestkit spot run as the program on continuous recordings of synthetic
// gestures out of rest, with models gestkit train made of isolated examples:
// the gesture sequences and boundaries recovered (scored by gestkit
// results), the JSON equal to the live spotter's segments pushed a frame
// at a time, the same output whatever --jobs, text recordings read as
// gestkit build reads them, the master label file, and the files and
// models refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "htk/byte_order.h"
#include "htk/label_file.h"
#include "htk/mlf.h"
#include "htk/param_file.h"
#include "models/evaluate.h"
#include "models/features.h"
#include "models/hmm_reader.h"
#include "models/models_folder.h"
#include "models_synthetic.h"
#include "spot/spotter.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using testing_support::RunResult;

// The corpus of every test here: four gestures told apart well, rest,
// and four recordings of twelve gestures each.
const synthetic::Corpus& corpus() {
  static const synthetic::Corpus c =
      synthetic::make_corpus(synthetic::clear_options(), synthetic::ContinuousOptions());
  return c;
}

class SpotVerb : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    htk::Error err;
    ASSERT_EQ(0, ::mkdir(path("set").c_str(), 0777));
    ASSERT_TRUE(synthetic::write_set(corpus().set, path("set"), &err)) << err.message;
    const RunResult r = gestkit({"train", "--quiet", "set", "models"});
    ASSERT_EQ(0, r.status) << r.err;
    for (const synthetic::Recording& rec : corpus().recordings) {
      write(rec.name + ".ext", synthetic::recording_bytes(rec));
      files_.push_back(rec.name + ".ext");
    }
    write("truth.mlf", synthetic::truth_mlf(corpus().recordings));
  }

  RunResult gestkit(const std::vector<std::string>& args) {
    return testing_support::run(GESTKIT_PATH, args, dir());
  }
  RunResult spot(std::vector<std::string> args) {
    args.insert(args.begin(), {"spot", "--quiet"});
    args.push_back("models");
    args.insert(args.end(), files_.begin(), files_.end());
    return gestkit(args);
  }

  std::vector<std::string> files_;
};

TEST_F(SpotVerb, RecoversTheGesturesAndTheirBoundaries) {
  // Isolated, the gestures are told apart by cross-validation...
  models::EvaluateOptions eval;
  models::Evaluation e;
  htk::Error err;
  ASSERT_TRUE(models::cross_validate(corpus().set, eval, &e, &err)) << err;
  ASSERT_GE(e.accuracy, 0.97);
  // ...and in the recordings the spotter finds them in order, their
  // boundaries near the true ones.
  RunResult r = spot({"-o", "rec.mlf"});
  ASSERT_EQ(0, r.status) << r.err;
  r = gestkit({"results", "--json", "truth.mlf", "rec.mlf"});
  ASSERT_EQ(0, r.status) << r.err;
  const json j = json::parse(r.out);
  const json& words = j["words"];
  EXPECT_EQ(48, words["total"]);
  EXPECT_GE(words["accuracy"].get<double>(), 0.95) << r.out;
  EXPECT_LE(j["boundaries"]["start"]["p90"].get<double>(), 5.0) << r.out;
  EXPECT_LE(j["boundaries"]["end"]["p90"].get<double>(), 5.0) << r.out;
  std::printf("spotting the synthetic corpus: accuracy %.4f, hits %d of %d, start median %g "
              "p90 %g, end median %g p90 %g frames\n",
              words["accuracy"].get<double>(), words["hits"].get<int>(),
              words["total"].get<int>(), j["boundaries"]["start"]["median"].get<double>(),
              j["boundaries"]["start"]["p90"].get<double>(),
              j["boundaries"]["end"]["median"].get<double>(),
              j["boundaries"]["end"]["p90"].get<double>());
}

// The segments a spotter gives for a recording pushed in chunks of the
// sizes given in turn, and finished.
std::vector<spot::Segment> pushed_in_chunks(spot::Spotter* spotter,
                                            const synthetic::Recording& rec,
                                            const std::vector<std::size_t>& chunks) {
  htk::Error err;
  std::vector<spot::Segment> out;
  std::size_t at = 0, k = 0;
  while (at < rec.values.size()) {
    const std::size_t n =
        std::min(chunks[k++ % chunks.size()] * rec.vecSize, rec.values.size() - at);
    EXPECT_TRUE(spotter->push(rec.values.data() + at, n, &out, &err)) << err.message;
    at += n;
  }
  EXPECT_TRUE(spotter->finish(&out, &err)) << err.message;
  return out;
}

// The segments of a recording as the live spotter gives them, pushed in
// chunks of the sizes given in turn.
std::vector<spot::Segment> live(const std::string& models, const synthetic::Recording& rec,
                                const std::vector<std::size_t>& chunks) {
  spot::Spotter spotter;
  htk::Error err;
  EXPECT_TRUE(spotter.load(models, {}, &err)) << err.message;
  return pushed_in_chunks(&spotter, rec, chunks);
}

TEST_F(SpotVerb, JsonHoldsTheLiveSpottersSegmentsWhateverTheChunks) {
  const RunResult r = spot({"--json"});
  ASSERT_EQ(0, r.status) << r.err;
  const json j = json::parse(r.out);
  ASSERT_EQ(corpus().recordings.size(), j["files"].size());
  uint64_t seed = 3;
  for (std::size_t f = 0; f < corpus().recordings.size(); ++f) {
    const synthetic::Recording& rec = corpus().recordings[f];
    SCOPED_TRACE(rec.name);
    const json& file = j["files"][f];
    EXPECT_EQ(rec.name + ".ext", file["file"]);
    EXPECT_EQ(rec.frames, file["frames"].get<std::size_t>());
    std::vector<std::size_t> random;
    for (int i = 0; i < 40; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      random.push_back(1 + (seed >> 33) % 50);
    }
    const std::vector<std::vector<std::size_t>> chunkings = {{1}, random, {rec.frames}};
    const std::vector<spot::Segment> first = live(path("models"), rec, {1});
    for (const std::vector<std::size_t>& chunks : chunkings) {
      const std::vector<spot::Segment> segments = live(path("models"), rec, chunks);
      ASSERT_EQ(file["segments"].size(), segments.size());
      for (std::size_t k = 0; k < segments.size(); ++k) {
        const json& s = file["segments"][k];
        EXPECT_EQ(s["gesture"], segments[k].gesture);
        EXPECT_EQ(s["start"].get<int64_t>(), segments[k].start);
        EXPECT_EQ(s["end"].get<int64_t>(), segments[k].end);
        EXPECT_EQ(s["score"].get<double>(), segments[k].score);  // bit for bit
        EXPECT_EQ(first[k].decided, segments[k].decided);
      }
    }
  }
}

// max_delay trades what may differ from the offline result for a bound on
// how late a decision comes: on the corpus, how many gestures differ.
TEST_F(SpotVerb, MaxDelayDiffersFromOfflineByLittle) {
  models::ModelSet set;
  htk::Error why;
  ASSERT_TRUE(models::read_models_folder(path("models"), &set, &why)) << why;
  for (const int64_t delay : {5, 10, 20}) {
    SCOPED_TRACE("max_delay " + std::to_string(delay));
    std::size_t gestures = 0, differ = 0;
    int64_t latest = 0;
    for (const synthetic::Recording& rec : corpus().recordings) {
      spot::SpotOptions options;
      options.maxDelay = delay;
      spot::Spotter live, offline;
      htk::Error err;
      ASSERT_TRUE(live.open(set, options, &err));
      ASSERT_TRUE(offline.open(set, {}, &err));
      std::vector<spot::Segment> got, want;
      for (std::size_t t = 0; t < rec.frames; ++t) {
        ASSERT_TRUE(live.push(rec.values.data() + t * rec.vecSize, rec.vecSize, &got, &err));
      }
      ASSERT_TRUE(live.finish(&got, &err));
      ASSERT_TRUE(offline.push(rec.values.data(), rec.values.size(), &want, &err));
      ASSERT_TRUE(offline.finish(&want, &err));
      for (const spot::Segment& g : got) latest = std::max(latest, g.decided - g.end);
      for (const spot::Segment& w : want) {
        if (w.rest) continue;
        ++gestures;
        bool same = false;
        for (const spot::Segment& g : got) {
          same = same || (g.model == w.model && g.start == w.start && g.end == w.end);
        }
        differ += same ? 0 : 1;
      }
    }
    EXPECT_LE(latest, delay);
    EXPECT_EQ(48u, gestures);
    // Decided at 20 frames, every gesture is the offline one; at 5 a few
    // of their boundaries move.
    EXPECT_LE(differ, delay >= 20 ? 0u : 5u);
    std::printf("max_delay %d: %zu of %zu gestures differ from offline\n",
                static_cast<int>(delay), differ, gestures);
  }
}

TEST_F(SpotVerb, GivesTheSameOutputWhateverTheJobs) {
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{}, {"--json"}}) {
    std::vector<std::string> one = options, many = options;
    one.insert(one.end(), {"--jobs", "1", "-o", "one.mlf"});
    many.insert(many.end(), {"--jobs", "3", "-o", "many.mlf"});
    const RunResult a = spot(one), b = spot(many);
    ASSERT_EQ(0, a.status) << a.err;
    ASSERT_EQ(0, b.status) << b.err;
    EXPECT_EQ(a.out.substr(0, a.out.rfind("results in")),
              b.out.substr(0, b.out.rfind("results in")));
    EXPECT_EQ(read("one.mlf"), read("many.mlf"));
  }
}

TEST_F(SpotVerb, TableShowsTheGesturesAndLeavesRestOut) {
  const RunResult r = spot({});
  ASSERT_EQ(0, r.status) << r.err;
  std::size_t rows = 0;
  std::size_t at = r.out.find('\n') + 1;
  EXPECT_EQ(0u, r.out.find("file "));
  for (std::size_t next; (next = r.out.find('\n', at)) != std::string::npos; at = next + 1) {
    const std::string line = r.out.substr(at, next - at);
    if (line.rfind("spotted ", 0) == 0) {
      EXPECT_EQ("spotted 48 gestures in 4 files (" + std::to_string([] {
                  std::size_t n = 0;
                  for (const synthetic::Recording& rec : corpus().recordings) n += rec.frames;
                  return n;
                }()) + " frames) against 5 models",
                line);
      continue;
    }
    EXPECT_EQ(std::string::npos, line.find(" rest ")) << line;
    ++rows;
  }
  EXPECT_EQ(48u, rows);
  // The first gesture of the first recording, as the truth has it near.
  const synthetic::TrueSegment& g = corpus().recordings[0].truth[1];
  EXPECT_NE(std::string::npos, r.out.find("session00.ext ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(g.gesture)) << r.out;
}

TEST_F(SpotVerb, WritesTheMasterLabelFileAsHViteDoes) {
  const RunResult r = spot({"-o", "rec.mlf", "--json"});
  ASSERT_EQ(0, r.status) << r.err;
  const json j = json::parse(r.out);
  std::FILE* in = std::fopen(path("rec.mlf").c_str(), "r");
  ASSERT_NE(nullptr, in);
  htk::MlfReader reader(in);
  htk::MlfEntry entry;
  htk::Error err;
  std::size_t f = 0;
  const std::string text = read("rec.mlf");
  while (reader.next(&entry, &err)) {
    const synthetic::Recording& rec = corpus().recordings[f];
    const json& segments = j["files"][f]["segments"];
    EXPECT_EQ("*/" + rec.name + ".rec", entry.pattern);
    ASSERT_EQ(segments.size(), entry.lines.size());
    int64_t at = 0;
    for (std::size_t k = 0; k < entry.lines.size(); ++k) {
      const htk::LabelLine& line = entry.lines[k];
      const json& s = segments[k];
      EXPECT_EQ(at, line.start);
      EXPECT_EQ(s["start"].get<int64_t>() * rec.sampPeriod, line.start);
      EXPECT_EQ(s["end"].get<int64_t>() * rec.sampPeriod, line.end);
      EXPECT_EQ(s["gesture"], line.name);  // rest included
      ASSERT_TRUE(line.hasScore);
      const double frames = s["end"].get<double>() - s["start"].get<double>();
      EXPECT_NEAR(s["score"].get<double>() * frames, line.score, 1e-6);
      at = line.end;
    }
    EXPECT_EQ(static_cast<int64_t>(rec.frames) * rec.sampPeriod, at);
    ++f;
  }
  std::fclose(in);
  EXPECT_EQ("", err.message);
  EXPECT_EQ(corpus().recordings.size(), f);
  // Scores with six decimals, as HVite writes them: "0 10010010 rest -436.411736".
  const std::size_t line = text.find('\n', text.find(".rec\"")) + 1;
  const std::string first = text.substr(line, text.find('\n', line) - line);
  const std::string score = first.substr(first.rfind(' ') + 1);
  EXPECT_EQ(6u, score.size() - score.find('.') - 1) << first;
}

// The recording as a lab records it: rows of 18 integers (the values x
// 100, rounded, then two 1s), and the time file of its duration.
void write_text_recording(const synthetic::Recording& rec, const std::string& dir,
                          const std::string& name, std::vector<float>* values) {
  std::string text;
  values->clear();
  for (std::size_t t = 0; t < rec.frames; ++t) {
    for (std::size_t d = 0; d < rec.vecSize; ++d) {
      const long v = std::lround(rec.values[t * rec.vecSize + d] * 100.0);
      text += std::to_string(v) + " ";
      values->push_back(static_cast<float>(v));
    }
    text += "1 1\n";
  }
  testing_support::write_file(dir + "/" + name, text);
  const std::size_t duration = rec.frames * static_cast<std::size_t>(rec.sampPeriod);
  testing_support::write_file(dir + "/time_" + name, std::to_string(duration));
}

TEST_F(SpotVerb, ReadsTextRecordingsAsBuildReadsThem) {
  // Values 100 times as large as the models': the same recording in its
  // text form and as the parameter file gestconv makes of it spot alike.
  const synthetic::Recording& rec = corpus().recordings[1];
  std::vector<float> values;
  ASSERT_EQ(0, ::mkdir(path("raw").c_str(), 0777));
  write_text_recording(rec, path("raw"), "take1", &values);
  synthetic::Recording scaled = rec;
  scaled.values = values;
  write("take1.ext", synthetic::recording_bytes(scaled));
  const RunResult text = gestkit({"spot", "--json", "models", "raw/take1"});
  const RunResult param = gestkit({"spot", "--json", "models", "take1.ext"});
  ASSERT_EQ(0, text.status) << text.err;
  ASSERT_EQ(0, param.status) << param.err;
  json a = json::parse(text.out), b = json::parse(param.out);
  EXPECT_EQ("raw/take1", a["files"][0]["file"]);
  a["files"][0]["file"] = b["files"][0]["file"];
  EXPECT_EQ(b, a);
  // A text recording needs its time file.
  ASSERT_EQ(0, ::unlink(path("raw/time_take1").c_str()));
  const RunResult lost = gestkit({"spot", "models", "raw/take1"});
  EXPECT_EQ(1, lost.status);
  EXPECT_EQ("gestkit: raw/take1: a text recording needs its time file, raw/time_take1, which holds "
            "its duration: No such file or directory\n",
            lost.err);
}

// A parameter file of frames x vec values v, of kind kind.
std::string param_bytes(int32_t frames, std::size_t vec, float v, uint16_t kind = 9) {
  std::string bytes(12 + static_cast<std::size_t>(frames) * vec * 4, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&bytes[0]);
  htk::encode_header({frames, 333667, static_cast<uint16_t>(vec * 4), kind}, out);
  for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * vec; ++i) {
    htk::put_be_float(out + 12 + 4 * i, v);
  }
  return bytes;
}

TEST_F(SpotVerb, RefusesBadFilesAndSpotsTheOthers) {
  std::string nan = param_bytes(20, 16, 0.5f);
  htk::put_be_float(reinterpret_cast<unsigned char*>(&nan[0]) + 12 + 4 * (16 * 7 + 3),
                    std::numeric_limits<float>::quiet_NaN());
  struct BadFile {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const BadFile kBad[] = {
      {"eight.ext", param_bytes(20, 8, 0.5f), "8 values a frame where 16 are expected"},
      {"nan.ext", nan, "frame 7, value 3 is not a number (NaN)"},
      {"empty.ext", param_bytes(0, 16, 0.5f), "holds no frame"},
      {"short.ext", param_bytes(5, 16, 0.5f),
       "holds 5 frames, fewer than the 6 of the shortest path through any model"},
      {"mfcc.ext", param_bytes(20, 16, 0.5f, 6),
       "the files are of kind MFCC: their base kind cannot become USER (ANON stands for the "
       "files' own)"},
      {"checksum.ext", param_bytes(20, 16, 0.5f, 0x1009) + "\x12\x34",  // USER_K
       "the checksum of a _K file cannot be checked: write the file without it"},
  };
  for (const BadFile& bad : kBad) {
    SCOPED_TRACE(bad.name);
    write(bad.name, bad.bytes);
    const RunResult r = gestkit({"spot", "--json", "models", bad.name, files_[0]});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("gestkit: ") + bad.name + ": " + bad.message + "\n", r.err);
    const json j = json::parse(r.out);
    ASSERT_EQ(1u, j["files"].size());
    EXPECT_EQ(files_[0], j["files"][0]["file"]);
  }
}

TEST_F(SpotVerb, RefusesModelsWithoutRest) {
  htk::Error err;
  ASSERT_EQ(0, ::mkdir(path("gestures-only").c_str(), 0777));
  ASSERT_TRUE(synthetic::write_set(synthetic::make_set(synthetic::clear_options()),
                                   path("gestures-only"), &err))
      << err.message;
  ASSERT_EQ(0, gestkit({"train", "--quiet", "gestures-only", "no-rest"}).status);
  const RunResult r = gestkit({"spot", "no-rest", files_[0]});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("gestkit: spot: no-rest/hmmdefs: the models hold no HMM \"rest\": spotting needs a "
            "model of the hand at rest between gestures; record the hand at rest into "
            "RECORDINGS/rest/ like any gesture, then run gestkit build and gestkit train again\n",
            r.err);
  EXPECT_EQ("", r.out);
  // Another model may stand for rest.
  EXPECT_EQ(0, gestkit({"spot", "--rest", "gesture00", "no-rest", files_[0]}).status);
  const RunResult nan = gestkit({"spot", "--penalty", "nan", "models", files_[0]});
  EXPECT_EQ(2, nan.status);
  // The command line is at fault, not the models.
  EXPECT_EQ("gestkit: spot: --penalty: the penalty must be a finite number\n", nan.err);
}

TEST_F(SpotVerb, ANegativePenaltyMakesFewerSegments) {
  auto segments = [&](const std::string& penalty) {
    const RunResult r = spot({"--json", "--penalty", penalty});
    EXPECT_EQ(0, r.status) << r.err;
    std::size_t n = 0;
    const json j = json::parse(r.out);
    for (const json& f : j["files"]) n += f["segments"].size();
    return n;
  };
  const std::size_t none = segments("0"), low = segments("-2000"), high = segments("50");
  EXPECT_LT(low, none);
  EXPECT_LE(none, high);
}

// Models trained with --target, whose config names the features spot
// derives from the recordings' USER frames as they are read.
class SpotTargets : public SpotVerb {
 protected:
  // Trains MODELS-KIND on the set with --target KIND; its folder.
  std::string train_target(const std::string& kind) {
    const std::string models = "models-" + kind;
    const RunResult r = gestkit({"train", "--quiet", "--target", kind, "set", models});
    EXPECT_EQ(0, r.status) << r.err;
    return models;
  }
  json spot_json(const std::string& models, const std::vector<std::string>& files) {
    std::vector<std::string> args = {"spot", "--quiet", "--json", models};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult r = gestkit(args);
    EXPECT_EQ(0, r.status) << r.err;
    return json::parse(r.out);
  }
};

// The recording's features as recognize derives them from the whole file.
std::vector<float> whole_file_features(const std::string& models,
                                       const synthetic::Recording& rec) {
  models::ModelSet set;
  models::FeatureTarget target;
  models::FeaturePipeline pipeline;
  htk::Error err;
  EXPECT_TRUE(models::read_models_folder(models, &set, &err) &&
              models::read_models_target(models, set, &target, &err) &&
              pipeline.plan(htk::kUser, rec.vecSize, target, &err))
      << err.message;
  std::vector<float> features;
  pipeline.apply(rec.values.data(), rec.frames, &features);
  return features;
}

void expect_segments(const json& file, const std::vector<spot::Segment>& segments) {
  ASSERT_EQ(file["segments"].size(), segments.size());
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const json& s = file["segments"][k];
    EXPECT_EQ(s["gesture"], segments[k].gesture);
    EXPECT_EQ(s["start"].get<int64_t>(), segments[k].start);
    EXPECT_EQ(s["end"].get<int64_t>(), segments[k].end);
    EXPECT_EQ(s["score"].get<double>(), segments[k].score);  // bit for bit
  }
}

TEST_F(SpotTargets, SpotsTheFeaturesOfTheWholeFileAsTheyAreRead) {
  // Two readings for _Z, one for the rest: either gives the segments of the
  // features recognize derives from the whole file.
  for (const std::string kind : {"USER_D_A", "USER_D_A_Z"}) {
    SCOPED_TRACE(kind);
    const std::string models = train_target(kind);
    const json j = spot_json(models, files_);
    ASSERT_EQ(corpus().recordings.size(), j["files"].size());
    for (std::size_t f = 0; f < corpus().recordings.size(); ++f) {
      const synthetic::Recording& rec = corpus().recordings[f];
      SCOPED_TRACE(rec.name);
      EXPECT_EQ(rec.frames, j["files"][f]["frames"].get<std::size_t>());
      const std::vector<float> features = whole_file_features(path(models), rec);
      synthetic::Recording derived = rec;
      derived.vecSize = 48;
      derived.values = features;
      expect_segments(j["files"][f], live(path(models), derived, {derived.frames}));
    }
    std::vector<std::string> args = {"spot", "--quiet", "-o", "rec-" + kind + ".mlf", models};
    args.insert(args.end(), files_.begin(), files_.end());
    RunResult r = gestkit(args);
    ASSERT_EQ(0, r.status) << r.err;
    r = gestkit({"results", "--json", "truth.mlf", "rec-" + kind + ".mlf"});
    ASSERT_EQ(0, r.status) << r.err;
    const json results = json::parse(r.out);
    std::printf("spotting the synthetic corpus with %s: accuracy %.4f, hits %d of %d\n",
                kind.c_str(), results["words"]["accuracy"].get<double>(),
                results["words"]["hits"].get<int>(), results["words"]["total"].get<int>());
  }
}

// The segments of a recording's USER frames pushed into a spotter of raw
// frames loaded from models, in chunks of the sizes given in turn.
std::vector<spot::Segment> live_raw(const std::string& models, const synthetic::Recording& rec,
                                    const std::vector<std::size_t>& chunks) {
  spot::Spotter spotter;
  htk::Error err;
  EXPECT_TRUE(spotter.load(models, {}, spot::RawFrames(), &err)) << err.message;
  EXPECT_EQ(4u, spotter.lookahead());
  return pushed_in_chunks(&spotter, rec, chunks);
}

TEST_F(SpotTargets, LiveRawFramesGiveTheOfflineSegmentsWhateverTheChunks) {
  const std::string models = train_target("USER_D_A");
  const json j = spot_json(models, files_);
  uint64_t seed = 5;
  for (std::size_t f = 0; f < corpus().recordings.size(); ++f) {
    const synthetic::Recording& rec = corpus().recordings[f];
    SCOPED_TRACE(rec.name);
    std::vector<std::size_t> random;
    for (int i = 0; i < 40; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      random.push_back(1 + (seed >> 33) % 50);
    }
    const std::vector<spot::Segment> first = live_raw(path(models), rec, {1});
    expect_segments(j["files"][f], first);
    // Decided the lookahead later than the features alone would decide
    // it, or at the end.
    for (const spot::Segment& s : first) {
      EXPECT_GE(s.decided, std::min<int64_t>(s.end + 4, static_cast<int64_t>(rec.frames)));
    }
    for (const std::vector<std::size_t>& chunks :
         std::vector<std::vector<std::size_t>>{random, {rec.frames}}) {
      const std::vector<spot::Segment> segments = live_raw(path(models), rec, chunks);
      expect_segments(j["files"][f], segments);
      ASSERT_EQ(first.size(), segments.size());
      for (std::size_t k = 0; k < segments.size(); ++k) {
        EXPECT_EQ(first[k].decided, segments[k].decided);
      }
    }
  }
  // Live, _Z cannot be known: the spotter says so and what to do instead.
  const std::string zero = train_target("USER_D_A_Z");
  spot::Spotter spotter;
  htk::Error err;
  EXPECT_FALSE(spotter.load(path(zero), {}, spot::RawFrames(), &err));
  EXPECT_EQ(0u, err.message.find(path(zero) + ": the models take features of kind USER_D_A_Z, "
                                 "whose _Z subtracts each recording's mean"))
      << err.message;
}

TEST_F(SpotTargets, TextRecordingsAndCompressedFilesGoThroughTheSameDerivation) {
  const std::string models = train_target("USER_D_A_Z");
  const synthetic::Recording& rec = corpus().recordings[2];
  // The text of the recording and the parameter file of its values.
  std::vector<float> values;
  ASSERT_EQ(0, ::mkdir(path("raw").c_str(), 0777));
  write_text_recording(rec, path("raw"), "take2", &values);
  synthetic::Recording scaled = rec;
  scaled.values = values;
  write("take2.ext", synthetic::recording_bytes(scaled));
  json a = spot_json(models, {"raw/take2"}), b = spot_json(models, {"take2.ext"});
  a["files"][0]["file"] = b["files"][0]["file"];
  EXPECT_EQ(b, a);
  // USER_C: 2-byte values s a frame after the scale A and the offset B of
  // each value (the first 4 samples), which read back as (s + B) / A in
  // float arithmetic; the file of those floats spots alike.
  const std::size_t vec = rec.vecSize;
  std::string packed(12 + (rec.frames + 4) * vec * 2, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&packed[0]);
  htk::encode_header({static_cast<int32_t>(rec.frames + 4), rec.sampPeriod,
                      static_cast<uint16_t>(2 * vec),
                      static_cast<uint16_t>(htk::kUser | htk::kQualCompressed)},
                     out);
  synthetic::Recording decoded = rec;
  for (std::size_t d = 0; d < vec; ++d) {
    float low = rec.values[d], high = rec.values[d];
    for (std::size_t t = 0; t < rec.frames; ++t) {
      low = std::min(low, rec.values[t * vec + d]);
      high = std::max(high, rec.values[t * vec + d]);
    }
    const float scale = high > low ? 2 * 32767 / (high - low) : 1.0f;
    const float offset = (high + low) * 32767 / (high > low ? high - low : 2.0f);
    htk::put_be_float(out + 12 + 4 * d, scale);
    htk::put_be_float(out + 12 + 4 * (vec + d), offset);
    for (std::size_t t = 0; t < rec.frames; ++t) {
      const long v = std::lround(rec.values[t * vec + d] * scale - offset);
      const int16_t q = static_cast<int16_t>(std::max(-32767L, std::min(32767L, v)));
      htk::put_be16(out + 12 + 8 * vec + 2 * (t * vec + d), static_cast<uint16_t>(q));
      decoded.values[t * vec + d] = (static_cast<float>(q) + offset) / scale;
    }
  }
  write("packed.ext", packed);
  write("unpacked.ext", synthetic::recording_bytes(decoded));
  a = spot_json(models, {"packed.ext"});
  b = spot_json(models, {"unpacked.ext"});
  EXPECT_EQ(rec.frames, a["files"][0]["frames"].get<std::size_t>());
  a["files"][0]["file"] = b["files"][0]["file"];
  EXPECT_EQ(b, a);
}

TEST_F(SpotTargets, RefusesFilesTheFeaturesCannotComeFromAsRecognizeDoes) {
  const std::string models = train_target("USER_D_A_Z");
  std::string nan = param_bytes(40, 16, 0.5f);
  htk::put_be_float(reinterpret_cast<unsigned char*>(&nan[0]) + 12 + 4 * (16 * 33 + 3),
                    std::numeric_limits<float>::infinity());
  struct BadFile {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const BadFile kBad[] = {
      {"mfcc.ext", param_bytes(20, 16, 0.5f, htk::kMfcc),
       "the files are of kind MFCC: their base kind cannot become USER (ANON stands for the "
       "files' own)"},
      {"energy.ext", param_bytes(20, 17, 0.5f, htk::kUser | htk::kQualEnergy),
       "the files hold an energy (_E), which the target leaves out: that is not done here"},
      {"eight.ext", param_bytes(20, 8, 0.5f), "24 values a frame where 48 are expected"},
      {"wave.ext", std::string("\0\0\0\x02\0\0\0\x7d\0\x02\0\0\0\x01\0\x02", 16),
       "kind WAVEFORM: sampled waveforms, not feature vectors: these models train on parameter "
       "files of features (HTK's HCopy makes them from waveforms)"},
      {"nan.ext", nan, "frame 33, value 3 is infinite"},
  };
  for (const BadFile& bad : kBad) {
    SCOPED_TRACE(bad.name);
    write(bad.name, bad.bytes);
    const RunResult r = gestkit({"spot", "--json", models, bad.name, files_[0]});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("gestkit: ") + bad.name + ": " + bad.message + "\n", r.err);
    const json j = json::parse(r.out);
    ASSERT_EQ(1u, j["files"].size());
    EXPECT_EQ(files_[0], j["files"][0]["file"]);
  }
  // A config that asks for what gestkit does not compute: the models
  // cannot be used.
  write(models + "/config", "TARGETKIND = USER_D_A_Z\nENORMALISE = T\n");
  const RunResult r = gestkit({"spot", models, files_[0]});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("gestkit: " + models + "/config: line 2: ENORMALISE is not a setting gestkit "
            "applies: the features would differ from HTK's\n",
            r.err);
}

}  // namespace
