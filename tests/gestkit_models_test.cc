// gestkit train, recognize and evaluate run as programs on training sets
// that gestkit build made from synthetic recordings: the MODELS folder and
// what HTK's tools take from it, the same bytes whatever --jobs, the sets
// train refuses, recognize's scores against the library's and its master
// label file, and evaluate's folds, figures and suspects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "gestkit_models_support.h"
#include "htk/byte_order.h"
#include "htk/mlf.h"
#include "models/dtw.h"
#include "models/evaluate.h"
#include "models/hmm_reader.h"
#include "models/models_folder.h"
#include "models/training_set.h"
#include "models_synthetic.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using testing_support::folder_names;
using testing_support::read_file;
using testing_support::RunResult;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// The names and contents of a folder, "name=content;" each.
std::string folder_text(const std::string& dir) {
  std::string out;
  for (const std::string& name : folder_names(dir))
    out += name + "=" + read_file(dir + "/" + name) + ";";
  return out;
}

// The last line of text (without its line feed).
std::string last_line(const std::string& text) {
  const std::size_t end = text.empty() || text.back() != '\n' ? text.size() : text.size() - 1;
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

class ModelVerbs : public testing_support::TempDirTest {
 protected:
  // The recordings of synthetic gestures in "rec", and the set gestkit
  // build makes of them in "set".
  void make_set(const synthetic::Options& o = synthetic::clear_options()) {
    testing_support::write_recordings(synthetic::make_set(o), path("rec"));
    build_set();
  }
  void build_set() {
    const RunResult r = gestkit({"build", "--quiet", "rec", "set"});
    ASSERT_EQ(0, r.status) << r.err;
  }
  RunResult gestkit(const std::vector<std::string>& args) {
    return testing_support::run(GESTKIT_PATH, args, dir());
  }

  // The set as the library loads it.
  models::TrainingSet loaded() {
    models::TrainingSet set;
    htk::Error err;
    EXPECT_TRUE(models::load_training_set(path("set"), &set, &err)) << err;
    return set;
  }
  models::ModelSet models_in(const std::string& folder) {
    models::ModelSet set;
    htk::Error err;
    EXPECT_TRUE(
        models::read_model_files({path(folder + "/macros"), path(folder + "/hmmdefs")}, &set, &err))
        << err;
    return set;
  }
};

// ---- train

TEST_F(ModelVerbs, TrainWritesTheModelsFolderHtkReads) {
  make_set();
  const RunResult r = gestkit({"train", "--quiet", "set", "MODELS"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ("trained 4 models of 6 states, 1 component a state, on 44 examples: MODELS",
            last_line(r.out));
  EXPECT_EQ(0u, r.out.find("gesture    examples  left out  iterations  log-likelihood a frame\n"
                           "gesture00        11         0  "))
      << r.out;
  EXPECT_EQ((std::vector<std::string>{"config", "dict", "gestures", "grammar", "hmmdefs",
                                      "loop.grammar", "loop.wdnet", "macros", "proto",
                                      "train.json", "wdnet"}),
            folder_names(path("MODELS")));
  EXPECT_EQ(read_file(path("set/gestures")), read_file(path("MODELS/gestures")));
  const std::string config = read_file(path("MODELS/config"));
  EXPECT_NE(std::string::npos, config.find("\nTARGETKIND = USER\n")) << config;
  const std::string gestures[] = {"gesture00", "gesture01", "gesture02", "gesture03"};
  EXPECT_EQ("gesture00 gesture00\ngesture01 gesture01\ngesture02 gesture02\ngesture03 gesture03\n",
            read_file(path("MODELS/dict")));
  EXPECT_EQ("$gesture = gesture00 | gesture01 | gesture02 | gesture03;\n( $gesture )\n",
            read_file(path("MODELS/grammar")));
  const std::string macros = read_file(path("MODELS/macros"));
  EXPECT_EQ(0u, macros.find(
                    "~o\n<STREAMINFO> 1 16\n<VECSIZE> 16<NULLD><USER><DIAGC>\n~v \"varFloor1\"\n"))
      << macros;

  // Every model of 6 emitting states between entry and exit, left to
  // right with no skips, its Gaussians' GCONST as HTK computes it.
  const models::ModelSet set = models_in("MODELS");
  EXPECT_EQ(16u, set.vecSize);
  EXPECT_EQ("USER", set.parmKind);
  ASSERT_EQ(4u, set.hmms.size());
  for (std::size_t h = 0; h < 4; ++h) {
    const models::Hmm& hmm = set.hmms[h];
    SCOPED_TRACE(hmm.name);
    EXPECT_EQ(gestures[h], hmm.name);
    ASSERT_EQ(6u, hmm.states.size());
    for (std::size_t i = 0; i < 8; ++i) {
      for (std::size_t j = 0; j < 8; ++j) {
        const bool allowed = (i == 0 && j == 1) || (i >= 1 && i <= 6 && (j == i || j == i + 1));
        if (!allowed) {
          EXPECT_EQ(0.0, hmm.trans(i, j)) << i << " -> " << j;
        }
      }
    }
    const models::Gaussian& g = hmm.states[2].mixes.at(0);
    double gconst = 16 * std::log(2 * kPi);
    for (double v : g.variance) gconst += std::log(v);
    EXPECT_NEAR(gconst, g.gConst, 1e-6 * std::fabs(gconst));
  }
  const json trace = json::parse(read_file(path("MODELS/train.json")));
  for (const std::string& g : gestures) {
    SCOPED_TRACE(g);
    const json& m = trace.at("models").at(g);
    EXPECT_EQ(11, m.at("examples"));
    EXPECT_EQ(json::array(), m.at("left_out"));
    const std::vector<double> lls = m.at("iterations").get<std::vector<double>>();
    ASSERT_GE(lls.size(), 2u);
    EXPECT_TRUE(std::is_sorted(lls.begin(), lls.end())) << "the log-likelihood never falls";
  }
}

TEST_F(ModelVerbs, TrainOptionsShapeTheModels) {
  make_set();
  const RunResult r = gestkit(
      {"train", "--quiet", "--states", "4", "--mixes", "2", "--min-var", "0.05", "set", "MODELS"});
  ASSERT_EQ(0, r.status) << r.err;
  const models::ModelSet set = models_in("MODELS");
  for (const models::Hmm& hmm : set.hmms) {
    SCOPED_TRACE(hmm.name);
    ASSERT_EQ(4u, hmm.states.size());
    for (const models::HmmState& s : hmm.states) EXPECT_EQ(2u, s.mixes.size());
  }
  // The floor is 0.05 of each feature's variance over every frame of the
  // set, and never below 1e-3 (the last feature is constant).
  const models::TrainingSet data = loaded();
  std::vector<double> sum(16, 0), square(16, 0);
  double frames = 0;
  for (const models::Example& e : data.examples) {
    for (std::size_t i = 0; i < e.values.size(); ++i) sum[i % 16] += e.values[i];
    frames += static_cast<double>(e.frames);
  }
  for (const models::Example& e : data.examples) {
    for (std::size_t i = 0; i < e.values.size(); ++i) {
      const double dev = e.values[i] - sum[i % 16] / frames;
      square[i % 16] += dev * dev;
    }
  }
  ASSERT_EQ(16u, set.varFloor.size());
  for (std::size_t d = 0; d < 15; ++d) {
    EXPECT_NEAR(0.05 * square[d] / frames, set.varFloor[d], 1e-6 * set.varFloor[d]) << d;
  }
  EXPECT_EQ(1e-3, set.varFloor[15]);
  const std::string proto = read_file(path("MODELS/proto"));
  EXPECT_NE(std::string::npos, proto.find("<NUMSTATES> 6")) << proto;
  // train.json: per model and state the components kept, none dropped,
  // and where the split step begins in the iterations.
  const json trace = json::parse(read_file(path("MODELS/train.json")));
  for (const auto& [gesture, m] : trace.at("models").items()) {
    SCOPED_TRACE(gesture);
    ASSERT_EQ(1u, m.at("splits").size());
    EXPECT_LT(m.at("splits")[0].get<std::size_t>(), m.at("iterations").size());
    ASSERT_EQ(4u, m.at("states").size());
    for (std::size_t s = 0; s < 4; ++s) {
      EXPECT_EQ(json({{"state", s + 2}, {"components", 2}, {"dropped", json::array()}}),
                m.at("states")[s]);
    }
  }
}

TEST_F(ModelVerbs, TrainGivesTheSameBytesWhateverTheJobs) {
  synthetic::Options o = synthetic::clear_options();
  o.gestures = 9;  // more models than one thread at a time takes
  make_set(o);
  for (const char* jobs : {"1", "8"}) {
    const RunResult r = gestkit(
        {"train", "--quiet", "--mixes", "2", "--jobs", jobs, "set", std::string("M") + jobs});
    ASSERT_EQ(0, r.status) << r.err;
  }
  EXPECT_EQ(folder_text(path("M1")), folder_text(path("M8")));
}

// An example too short for a model with no skips is left out, with a
// warning that names it; the train goes on.
TEST_F(ModelVerbs, TrainLeavesOutAnExampleShorterThanTheModel) {
  models::TrainingSet data = synthetic::make_set(synthetic::clear_options());
  models::Example& e = data.examples[2];  // gesture00_002
  e.frames = 5;
  e.values.resize(5 * 16);
  data.examples[3].frames = 6;  // as many frames as states: kept
  data.examples[3].values.resize(6 * 16);
  testing_support::write_recordings(data, path("rec"));
  build_set();
  const RunResult r = gestkit({"train", "--quiet", "set", "MODELS"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "gestkit: set/gesture00_002.ext: warning: 5 frames, fewer than the 6 states of a model: left "
      "out\n",
      r.err);
  const json m = json::parse(read_file(path("MODELS/train.json"))).at("models").at("gesture00");
  EXPECT_EQ(10, m.at("examples"));
  EXPECT_EQ(json::array({"gesture00_002.ext"}), m.at("left_out"));
}

// Rewrites value `at` (frame x 16 + feature) of the parameter file as the
// float of the given bits, or its kind.
void patch_value(const std::string& file, std::size_t at, uint32_t bits) {
  std::string bytes = read_file(file);
  ASSERT_GT(bytes.size(), 12 + at * 4 + 3);
  htk::put_be32(reinterpret_cast<unsigned char*>(&bytes[12 + at * 4]), bits);
  testing_support::write_file(file, bytes);
}
void patch_kind(const std::string& file, uint16_t kind) {
  std::string bytes = read_file(file);
  bytes[10] = static_cast<char>(kind >> 8);
  bytes[11] = static_cast<char>(kind & 0xFF);
  testing_support::write_file(file, bytes);
}
// The file with 12 values a frame instead of 16: the same bytes, read as
// a third more frames.
void patch_vector_size(const std::string& file) {
  std::string bytes = read_file(file);
  const uint32_t values = static_cast<uint32_t>((bytes.size() - 12) / 4);
  ASSERT_EQ(0u, values % 12) << "choose a file whose values divide by 12";
  htk::put_be32(reinterpret_cast<unsigned char*>(&bytes[0]), values / 12);
  bytes[8] = 0;
  bytes[9] = 48;
  testing_support::write_file(file, bytes);
}

// Sets train refuses: a line naming the file, nothing written, an earlier
// MODELS left as it was.
TEST_F(ModelVerbs, TrainRefusesASetItCannotUseAndWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string& set)> spoil;
    int status;
    const char* message;
  };
  const Case kCases[] = {
      {"a vector size other than the first example's",
       [](const std::string& s) { patch_vector_size(s + "/gesture02_003.ext"); }, 2,
       "gestkit: set/gesture02_003.ext: 12 values a frame where 16 are expected\n"},
      {"a kind other than the set's",
       [](const std::string& s) { patch_kind(s + "/gesture01_000.ext", 6); }, 2,
       "gestkit: set/gesture01_000.ext: kind MFCC where the set's first file is USER: the files "
       "of a set share one kind\n"},
      {"waveforms",
       [](const std::string& s) { patch_kind(s + "/gesture00_000.ext", 0); }, 2,
       "gestkit: set/gesture00_000.ext: kind WAVEFORM: sampled waveforms, not feature vectors: "
       "these models train on parameter files of features (HTK's HCopy makes them from "
       "waveforms)\n"},
      {"a NaN",
       [](const std::string& s) { patch_value(s + "/gesture03_004.ext", 2 * 16 + 5, 0x7FC00000); },
       2, "gestkit: set/gesture03_004.ext: frame 2, value 5 is not a number (NaN)\n"},
      {"an infinity",
       [](const std::string& s) { patch_value(s + "/gesture00_001.ext", 7, 0xFF800000); }, 2,
       "gestkit: set/gesture00_001.ext: frame 0, value 7 is infinite\n"},
      {"a gesture with no example",
       [](const std::string& s) {
         testing_support::write_file(s + "/gestures", read_file(s + "/gestures") + "gesture09\n");
       },
       1, "gestkit: set/gestures: gesture gesture09: no example left to train on\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : folder_names(dir())) std::filesystem::remove_all(path(name));
    synthetic::Options o = synthetic::clear_options();
    o.minFrames = o.maxFrames = 36;  // 36 x 16 values divide by 12
    make_set(o);
    ASSERT_EQ(0, gestkit({"train", "--quiet", "--states", "3", "set", "MODELS"}).status);
    const std::string before = folder_text(path("MODELS"));
    c.spoil(path("set"));
    const RunResult r = gestkit({"train", "--quiet", "set", "MODELS"});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(std::string(c.message) + "gestkit: nothing written to MODELS\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(before, folder_text(path("MODELS")));
    EXPECT_EQ((std::vector<std::string>{"MODELS", "rec", "set"}), folder_names(dir()));
  }
}

// Every example of a gesture too short: each is named, and the gesture
// left with none fails the train.
TEST_F(ModelVerbs, TrainFailsAGestureWhoseExamplesAreAllTooShort) {
  models::TrainingSet data = synthetic::make_set(synthetic::clear_options());
  data.examples.resize(2 * 11 + 2);  // gesture02: two examples, of 4 and 5 frames
  data.gestures.resize(3);
  for (std::size_t k = 0; k < 2; ++k) {
    data.examples[22 + k].frames = 4 + k;
    data.examples[22 + k].values.resize((4 + k) * 16);
  }
  testing_support::write_recordings(data, path("rec"));
  build_set();
  const RunResult r = gestkit({"train", "--quiet", "set", "MODELS"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "gestkit: set/gesture02_000.ext: warning: 4 frames, fewer than the 6 states of a model: left "
      "out\n"
      "gestkit: set/gesture02_001.ext: warning: 5 frames, fewer than the 6 states of a model: left "
      "out\n"
      "gestkit: set/gestures: gesture gesture02: no example left to train on\n"
      "gestkit: nothing written to MODELS\n",
      r.err);
  EXPECT_FALSE(testing_support::file_exists(path("MODELS")));
  EXPECT_EQ(0, gestkit({"train", "--quiet", "--states", "4", "set", "MODELS"}).status)
      << "models of 4 states take them";
}

// A gesture name that gestkit build takes but HTK's grammar reserves a
// character of: refused before any training.
TEST_F(ModelVerbs, TrainRefusesAGestureNameHtkCannotTake) {
  testing_support::write_recordings(synthetic::make_set(synthetic::clear_options()), path("rec"));
  ASSERT_EQ(0, std::rename(path("rec/gesture02").c_str(), path("rec/thumbs|up").c_str()));
  build_set();
  const RunResult r = gestkit({"train", "set", "MODELS"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "gestkit: set/gestures: gesture \"thumbs|up\" holds '|', which HTK's grammar or files "
      "reserve: HTK cannot take it as a model name\n",
      r.err);
  EXPECT_FALSE(testing_support::file_exists(path("MODELS")));
}

TEST_F(ModelVerbs, TrainRefusesAModelsFolderHoldingOtherFiles) {
  make_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "set", "MODELS"}).status);
  ASSERT_EQ(0, ::mkdir(path("MODELS/hmm1").c_str(), 0777));
  const std::string before = folder_text(path("MODELS"));
  const RunResult r = gestkit({"train", "--quiet", "--states", "3", "set", "MODELS"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(
      "gestkit: MODELS: holds hmm1, which is not a file of the models; nothing was written: "
      "move it away or choose another folder\n",
      r.err);
  EXPECT_EQ(before, folder_text(path("MODELS")));
}

TEST_F(ModelVerbs, UsageErrorsAreStatusTwo) {
  make_set();
  const std::vector<std::vector<std::string>> kCases = {
      {"train", "set"},
      {"train", "--states", "0", "set", "M"},
      {"train", "--min-var", "0", "set", "M"},
      {"train", "--mixes", "2", "--iterations", "0", "set", "M"},
      {"recognize", "M"},
      {"recognize", "M", "--set", "set", "set/gesture00_000.ext"},
      {"evaluate", "--folds", "1", "set"},
      {"evaluate", "missing"},
      {"train", "missing", "M"},
  };
  for (const auto& args : kCases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const RunResult r = gestkit(args);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE("", r.err);
  }
  EXPECT_FALSE(testing_support::file_exists(path("M")));
}

// ---- recognize

// The scores of every example against every model, as the library gives
// them from the models as read, bit for bit.
TEST_F(ModelVerbs, RecognizeJsonHoldsTheScoresOfTheLibrary) {
  make_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "--states", "5", "set", "MODELS"}).status);
  const RunResult r = gestkit({"recognize", "--json", "--jobs", "3", "MODELS", "--set", "set"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  const models::TrainingSet data = loaded();
  const models::ModelSet set = models_in("MODELS");
  std::vector<const models::Example*> examples;
  for (const models::Example& e : data.examples) examples.push_back(&e);
  std::vector<models::Recognition> expected;
  htk::Error err;
  ASSERT_TRUE(models::recognize(set, examples, 1, &expected, &err)) << err;
  const json doc = json::parse(r.out);
  ASSERT_EQ(data.examples.size(), doc.at("examples").size());
  std::size_t right = 0;
  for (std::size_t i = 0; i < data.examples.size(); ++i) {
    const json& x = doc["examples"][i];
    SCOPED_TRACE(data.examples[i].file);
    EXPECT_EQ(data.examples[i].file, x.at("file"));
    EXPECT_EQ(data.examples[i].frames, x.at("frames"));
    ASSERT_EQ(4u, x.at("scores").size());
    for (std::size_t h = 0; h < 4; ++h) {
      const json& s = x["scores"].at(set.hmms[h].name);
      EXPECT_EQ(expected[i].scores[h].viterbi, s.at("viterbi").get<double>());
      EXPECT_EQ(expected[i].scores[h].forward, s.at("forward").get<double>());
      EXPECT_LE(s["viterbi"].get<double>(), s["forward"].get<double>());
    }
    EXPECT_EQ(set.hmms[static_cast<std::size_t>(expected[i].best)].name, x.at("label"));
    right += x["label"] == data.examples[i].gesture;
  }
  EXPECT_GT(right, 40u) << "models recognise most of the examples they learnt from";
  const RunResult one = gestkit({"recognize", "--json", "--jobs", "1", "MODELS", "--set", "set"});
  EXPECT_EQ(r.out, one.out) << "the same whatever --jobs";
}

// hmmdefs as HTK's re-estimation may write it back: keywords in lower
// case, no white space between them, the global options in hmmdefs and no
// macros file. The scores stay the same.
TEST_F(ModelVerbs, RecognizeReadsModelsAsHtkWritesThemBack) {
  make_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "set", "MODELS"}).status);
  const RunResult ours = gestkit({"recognize", "--json", "MODELS", "--set", "set"});
  ASSERT_EQ(0, ours.status) << ours.err;
  ::mkdir(path("HTK").c_str(), 0777);
  std::string text = "~o <vecsize> 16 <user><diagc><nulld>\n" + read_file(path("MODELS/hmmdefs"));
  std::string squeezed;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '<') continue;
    squeezed += text[i];
  }
  bool inKeyword = false;
  for (char& c : squeezed) {
    if (c == '<') inKeyword = true;
    if (c == '>') inKeyword = false;
    if (inKeyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  ASSERT_NE(std::string::npos, squeezed.find("<mean> 16")) << squeezed.substr(0, 300);
  testing_support::write_file(path("HTK/hmmdefs"), squeezed);
  const RunResult back = gestkit({"recognize", "--json", "HTK", "--set", "set"});
  ASSERT_EQ(0, back.status) << back.err;
  EXPECT_EQ(ours.out, back.out);
}

// REC.mlf in the form HVite writes: a pattern line "*/NAME.rec", one line
// "0 END GESTURE SCORE" (END = frames x sampPeriod, SCORE the Viterbi
// log-likelihood) and "." per example.
TEST_F(ModelVerbs, RecognizeWritesAMasterLabelFileAsHtksRecogniserDoes) {
  make_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "set", "MODELS"}).status);
  const RunResult r = gestkit({"recognize", "--json", "-o", "rec.mlf", "MODELS", "--set", "set"});
  ASSERT_EQ(0, r.status) << r.err;
  const json doc = json::parse(r.out);
  const models::TrainingSet data = loaded();
  std::string expected = "#!MLF!#\n";
  for (std::size_t i = 0; i < data.examples.size(); ++i) {
    const models::Example& e = data.examples[i];
    const std::string label = doc["examples"][i]["label"];
    char score[64];
    std::snprintf(score, sizeof score, "%.6f",
                  doc["examples"][i]["scores"][label]["viterbi"].get<double>());
    expected += "\"*/" + e.name + ".rec\"\n0 " +
                std::to_string(static_cast<int64_t>(e.frames) * e.sampPeriod) + " " + label + " " +
                score + "\n.\n";
  }
  EXPECT_EQ(expected, read_file(path("rec.mlf")));
  // END is the recording's duration, as its time file gives it.
  const std::string duration = read_file(path("rec/gesture00/time_gesture00_000"));
  const std::string first = "#!MLF!#\n\"*/gesture00_000.rec\"\n0 " +
                            duration.substr(0, duration.size() - 1) + " gesture00 -";
  EXPECT_EQ(first, expected.substr(0, first.size()));
}

// The suite's own reader of master label files takes REC.mlf back.
TEST_F(ModelVerbs, RecognizeMasterLabelFileReadsBack) {
  make_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "set", "MODELS"}).status);
  const RunResult r = gestkit({"recognize", "--json", "-o", "rec.mlf", "MODELS", "--set", "set"});
  ASSERT_EQ(0, r.status) << r.err;
  const json doc = json::parse(r.out);
  std::FILE* in = std::fopen(path("rec.mlf").c_str(), "r");
  ASSERT_NE(nullptr, in);
  htk::MlfReader reader(in);
  htk::MlfEntry entry;
  htk::Error err;
  std::size_t entries = 0;
  while (reader.next(&entry, &err)) {
    const std::string file = doc["examples"][entries]["file"];
    ASSERT_EQ(1u, entry.lines.size());
    EXPECT_EQ("*/" + file.substr(0, file.size() - 4) + ".rec", entry.pattern);
    EXPECT_EQ(doc["examples"][entries]["label"], entry.lines[0].name);
    ++entries;
  }
  std::fclose(in);
  EXPECT_FALSE(err.failed()) << err;
  EXPECT_EQ(doc["examples"].size(), entries);
}

// speech-tools' ch_lab takes REC.mlf for a master label file and finds
// each example's label and score in it.
TEST_F(ModelVerbs, ChLabReadsTheMasterLabelFile) {
  const std::string chLab = testing_support::find_on_path("ch_lab");
  if (chLab.empty()) GTEST_SKIP() << "speech-tools' ch_lab is not installed";
  make_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "set", "MODELS"}).status);
  const RunResult r = gestkit({"recognize", "--json", "-o", "rec.mlf", "MODELS", "--set", "set"});
  ASSERT_EQ(0, r.status) << r.err;
  const json doc = json::parse(r.out);
  for (std::size_t i : {0u, 17u, 43u}) {
    const std::string file = doc["examples"][i]["file"];
    const std::string name = file.substr(0, file.size() - 4);
    const std::string label = doc["examples"][i]["label"];
    SCOPED_TRACE(name);
    const RunResult lab = testing_support::run(
        chLab, {"-itype", "mlf", "rec.mlf", "-extract", name + ".rec", "-otype", "esps", "-o", "-"},
        dir());
    ASSERT_EQ(0, lab.status) << lab.err;
    char score[64], seconds[64];
    std::snprintf(score, sizeof score, "%.6f",
                  doc["examples"][i]["scores"][label]["viterbi"].get<double>());
    std::snprintf(seconds, sizeof seconds, "%.5e",
                  doc["examples"][i]["frames"].get<double>() * 0.01);
    EXPECT_NE(std::string::npos, lab.out.find(std::string(seconds) + " 26 \t" + label + " ;"))
        << lab.out;
    EXPECT_NE(std::string::npos, lab.out.find(std::string("\"") + " " + score + "\"")) << lab.out;
  }
}

// Files named one by one: each that cannot be used is named and skipped,
// the rest recognised; the status says one was skipped.
TEST_F(ModelVerbs, RecognizeFilesOneByOneSkipsWhatItCannotRead) {
  make_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "set", "MODELS"}).status);
  patch_value(path("set/gesture01_002.ext"), 3, 0x7FC00000);
  const RunResult r =
      gestkit({"recognize", "-o", "rec.mlf", "MODELS", "set/gesture00_000.ext", "set/missing.ext",
               "set/gesture01_002.ext", "set/gesture02_005.ext"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "gestkit: set/missing.ext: No such file or directory: skipped\n"
      "gestkit: set/gesture01_002.ext: frame 0, value 3 is not a number (NaN): skipped\n",
      r.err);
  EXPECT_EQ(0u,
            r.out.find("file                   frames  recognized         viterbi         forward\n"
                       "set/gesture00_000.ext      36  gesture00  "))
      << r.out;
  EXPECT_EQ("recognized 2 examples against 4 models, 2 skipped; results in rec.mlf",
            last_line(r.out));
  const std::string mlf = read_file(path("rec.mlf"));
  EXPECT_EQ(0u, mlf.find("#!MLF!#\n\"*/gesture00_000.rec\"\n0 3600000 gesture00 -")) << mlf;
  EXPECT_NE(std::string::npos, mlf.find("\"*/gesture02_005.rec\"\n0 ")) << mlf;
  EXPECT_EQ(std::string::npos, mlf.find("gesture01_002")) << mlf;
}

// Two files of one name in different folders: both are recognised and in
// REC.mlf under one pattern, and the second is named in a warning, as
// HResults counts only the first entry of a pattern. Without -o, no warning.
TEST_F(ModelVerbs, RecognizeWarnsOfFilesThatShareAPattern) {
  make_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "set", "MODELS"}).status);
  ASSERT_EQ(0, ::mkdir(path("other").c_str(), 0777));
  testing_support::write_file(path("other/gesture00_000.ext"),
                              read_file(path("set/gesture01_002.ext")));
  const std::vector<std::string> files = {"set/gesture00_000.ext", "set/gesture02_005.ext",
                                          "other/gesture00_000.ext"};
  std::vector<std::string> args = {"recognize", "-o", "rec.mlf", "MODELS"};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult r = gestkit(args);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "gestkit: other/gesture00_000.ext: warning: rec.mlf holds \"*/gesture00_000.rec\" for "
      "set/gesture00_000.ext already; HResults reads only the first\n",
      r.err);
  EXPECT_EQ("recognized 3 examples against 4 models; results in rec.mlf", last_line(r.out));
  const std::string mlf = read_file(path("rec.mlf"));
  const std::size_t first = mlf.find("\"*/gesture00_000.rec\"\n0 3600000 gesture00 ");
  EXPECT_NE(std::string::npos, first) << mlf;
  EXPECT_NE(std::string::npos, mlf.find("\"*/gesture00_000.rec\"\n0 ", first + 1)) << mlf;

  std::vector<std::string> plain = {"recognize", "MODELS"};
  plain.insert(plain.end(), files.begin(), files.end());
  const RunResult quiet = gestkit(plain);
  EXPECT_EQ(0, quiet.status);
  EXPECT_EQ("", quiet.err);
}

// REC.mlf never replaces a file the run reads: the models, the set's list,
// an example, under its own name or through a hard link. Nothing is
// written and the file stays.
TEST_F(ModelVerbs, RecognizeRefusesToWriteOverItsInputs) {
  make_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "set", "MODELS"}).status);
  ASSERT_EQ(0, ::link(path("MODELS/macros").c_str(), path("macros-too").c_str()));
  const struct {
    std::vector<std::string> args;
    std::string output, message;
  } kCases[] = {
      {{"--set", "set"}, "MODELS/hmmdefs", "a file recognize reads"},
      {{"--set", "set"}, "set/train.scp", "a file recognize reads"},
      {{"--set", "set"}, "set/gesture01_002.ext", "a file recognize reads"},
      {{"set/gesture00_000.ext"}, "set/gesture00_000.ext", "a file recognize reads"},
      {{"--set", "set"}, "macros-too", "the file MODELS/macros, which recognize reads"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.output);
    const std::string before = read_file(path(c.output));
    std::vector<std::string> args = {"recognize", "-o", c.output, "MODELS"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = gestkit(args);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("gestkit: recognize: " + c.output + ": " + c.message + "; give another name\n",
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(before, read_file(path(c.output)));
  }
}

// An example with no path through any model (fewer frames than states):
// named, "label" null, no entry in REC.mlf.
TEST_F(ModelVerbs, RecognizeNamesAnExampleNoModelCanScore) {
  models::TrainingSet data = synthetic::make_set(synthetic::clear_options());
  data.examples[5].frames = 3;  // gesture00_005
  data.examples[5].values.resize(3 * 16);
  testing_support::write_recordings(data, path("rec"));
  build_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "set", "MODELS"}).status);
  const RunResult r = gestkit({"recognize", "--json", "-o", "rec.mlf", "MODELS", "--set", "set"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("gestkit: set/gesture00_005.ext: no model has a path for its 3 frames\n", r.err);
  const json x = json::parse(r.out)["examples"][5];
  EXPECT_EQ(nullptr, x.at("label"));
  EXPECT_EQ("-inf", x["scores"]["gesture00"]["viterbi"]);
  EXPECT_EQ("-inf", x["scores"]["gesture03"]["forward"]);
  EXPECT_EQ(std::string::npos, read_file(path("rec.mlf")).find("gesture00_005"));
  EXPECT_NE(std::string::npos, read_file(path("rec.mlf")).find("gesture00_006"));
}

// HTK's files may quote any name, but a result is the label line "0 END
// NAME SCORE": with -o, a model whose name is not one word is refused before
// anything is written. The table escapes the name instead.
TEST_F(ModelVerbs, RecognizeRefusesModelNamesThatCannotBeLabels) {
  make_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "set", "MODELS"}).status);
  const std::string hmmdefs = read_file(path("MODELS/hmmdefs"));
  const std::string named = "~h \"gesture00\"";
  ASSERT_NE(std::string::npos, hmmdefs.find(named));
  const struct {
    const char* quoted;  // as the file spells it
    const char* shown;   // in messages, escaped
    const char* what;
  } kCases[] = {
      {"two words", "two words", "a name with white space or a control character"},
      {"a\\012.\\012b", "a\\x0A.\\x0Ab", "a name with white space or a control character"},
      {"\\033[31mred", "\\x1B[31mred", "a name with white space or a control character"},
      {"", "", "an empty name"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shown);
    std::string spoilt = hmmdefs;
    spoilt.replace(spoilt.find(named), named.size(), std::string("~h \"") + c.quoted + "\"");
    testing_support::write_file(path("MODELS/hmmdefs"), spoilt);
    const RunResult r = gestkit({"recognize", "-o", "rec.mlf", "MODELS", "set/gesture00_000.ext"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(std::string("gestkit: recognize: MODELS/hmmdefs: HMM \"") + c.shown +
                  "\": " + c.what + " cannot stand as a label in rec.mlf\n",
              r.err);
    EXPECT_FALSE(exists("rec.mlf"));
    const RunResult table = gestkit({"recognize", "MODELS", "set/gesture00_000.ext"});
    EXPECT_EQ(0, table.status) << table.err;
    EXPECT_EQ(std::string::npos, table.out.find('\x1B')) << table.out;
    EXPECT_EQ(3, std::count(table.out.begin(), table.out.end(), '\n')) << table.out;
  }
}

TEST_F(ModelVerbs, RecognizeRefusesModelsItCannotRead) {
  make_set();
  ASSERT_EQ(0, gestkit({"train", "--quiet", "set", "MODELS"}).status);
  testing_support::write_file(path("MODELS/macros"), "~o <VECSIZE> 12 <USER>\n");
  RunResult r = gestkit({"recognize", "MODELS", "--set", "set"});
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("gestkit: MODELS/hmmdefs: line ")) << r.err;
  ::unlink(path("MODELS/macros").c_str());
  ::unlink(path("MODELS/hmmdefs").c_str());
  r = gestkit({"recognize", "MODELS", "--set", "set"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("gestkit: MODELS/hmmdefs: No such file or directory\n", r.err);
}

// ---- evaluate

synthetic::Options evaluate_options() {
  synthetic::Options o = synthetic::clear_options();
  o.likeness = 0.7;  // close enough that a few are confused
  return o;
}

// Every example carries the fold it was dealt (each gesture's examples in
// name order, round robin), and was recognised by the models trained on
// the other folds: the same models the library trains on them.
TEST_F(ModelVerbs, EvaluateRecognisesEachExampleByModelsThatNeverSawIt) {
  make_set(evaluate_options());
  const RunResult r = gestkit({"evaluate", "--json", "--folds", "3", "--states", "4", "set"});
  ASSERT_EQ(0, r.status) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_EQ(3, doc.at("folds"));
  const models::TrainingSet data = loaded();
  ASSERT_EQ(data.examples.size(), doc.at("examples").size());
  std::map<std::string, std::vector<std::string>> names;
  for (const models::Example& e : data.examples) names[e.gesture].push_back(e.name);
  std::vector<int> foldOf;
  for (const models::Example& e : data.examples) {
    std::vector<std::string> mine = names[e.gesture];
    std::sort(mine.begin(), mine.end());
    foldOf.push_back(
        static_cast<int>((std::find(mine.begin(), mine.end(), e.name) - mine.begin()) % 3));
  }
  std::size_t correct = 0;
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE("fold " + std::to_string(f + 1));
    std::vector<std::size_t> others;
    std::vector<const models::Example*> tested;
    for (std::size_t i = 0; i < data.examples.size(); ++i) {
      if (foldOf[i] != f) {
        others.push_back(i);
      } else {
        tested.push_back(&data.examples[i]);
      }
    }
    models::TrainOptions train;
    train.states = 4;
    models::TrainResult trained;
    htk::Error err;
    ASSERT_TRUE(models::train_models(data, others, train, &trained, &err)) << err;
    std::vector<models::Recognition> got;
    ASSERT_TRUE(models::recognize(trained.models, tested, 1, &got, &err)) << err;
    for (std::size_t k = 0; k < tested.size(); ++k) {
      const std::size_t i = static_cast<std::size_t>(tested[k] - data.examples.data());
      const json& x = doc["examples"][i];
      SCOPED_TRACE(tested[k]->file);
      EXPECT_EQ(tested[k]->file, x.at("file"));
      EXPECT_EQ(tested[k]->gesture, x.at("gesture"));
      EXPECT_EQ(f + 1, x.at("fold"));
      EXPECT_EQ(data.gestures[static_cast<std::size_t>(got[k].best)], x.at("recognized"));
      const std::size_t own = static_cast<std::size_t>(
          std::find(data.gestures.begin(), data.gestures.end(), tested[k]->gesture) -
          data.gestures.begin());
      double other = -kInf;
      for (std::size_t h = 0; h < got[k].scores.size(); ++h) {
        if (h != own) other = std::max(other, got[k].scores[h].viterbi);
      }
      EXPECT_EQ((other - got[k].scores[own].viterbi) / static_cast<double>(tested[k]->frames),
                x.at("margin").get<double>());
      correct += x["recognized"] == x["gesture"];
    }
  }
  // The figures follow from the examples: accuracy, Wilson's interval, the
  // confusion counts and the suspects, the likeliest misfiled first, then
  // the largest margin.
  const double n = static_cast<double>(data.examples.size()), p = correct / n,
               z = 1.959963984540054;
  const double centre = (p + z * z / (2 * n)) / (1 + z * z / n);
  const double half = z * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n);
  EXPECT_DOUBLE_EQ(p, doc.at("accuracy").get<double>());
  EXPECT_NEAR(centre - half, doc["interval"][0].get<double>(), 1e-12);
  EXPECT_NEAR(centre + half, doc["interval"][1].get<double>(), 1e-12);
  EXPECT_GT(correct, 30u);
  EXPECT_LT(correct, data.examples.size()) << "choose gestures closer: no suspect to check";
  std::map<std::string, std::map<std::string, int>> confusion;
  std::vector<std::tuple<double, double, std::string>> wrong;
  for (const json& x : doc["examples"]) {
    ++confusion[x["gesture"]][x["recognized"]];
    if (x["gesture"] != x["recognized"]) {
      wrong.push_back({-x["probability"].get<double>(), -x["margin"].get<double>(), x["file"]});
    }
  }
  for (const std::string& t : data.gestures) {
    for (const std::string& g : data.gestures) {
      EXPECT_EQ(confusion[t][g], doc.at("confusion").at(t).at(g)) << t << " as " << g;
    }
  }
  std::sort(wrong.begin(), wrong.end());
  ASSERT_EQ(wrong.size(), doc.at("suspects").size());
  for (std::size_t k = 0; k < wrong.size(); ++k) {
    const json& s = doc["suspects"][k];
    EXPECT_EQ(std::get<2>(wrong[k]), s.at("file"));
    EXPECT_EQ(-std::get<1>(wrong[k]), s.at("margin").get<double>());
    const double p = s.at("probability").get<double>();
    EXPECT_EQ(-std::get<0>(wrong[k]), p);
    EXPECT_EQ(p >= 0.9 ? "likely" : p >= 0.2 ? "possible" : "ordinary", s.at("grade")) << p;
  }
}

// A recording filed in the wrong gesture's folder leads the suspects,
// resembling the gesture it is.
TEST_F(ModelVerbs, EvaluateShowsARecordingFiledUnderTheWrongGestureFirst) {
  testing_support::write_recordings(synthetic::make_set(synthetic::clear_options()), path("rec"));
  for (const char* f : {"gesture01_004", "time_gesture01_004"}) {
    ASSERT_EQ(0, std::rename(path(std::string("rec/gesture01/") + f).c_str(),
                             path(std::string("rec/gesture03/") + f).c_str()));
  }
  build_set();
  const RunResult r = gestkit({"evaluate", "--json", "set"});
  ASSERT_EQ(0, r.status) << r.err;
  const json doc = json::parse(r.out);
  ASSERT_FALSE(doc.at("suspects").empty());
  const json& first = doc["suspects"][0];
  EXPECT_EQ("gesture01_004.ext", first.at("file"));
  EXPECT_EQ("gesture03", first.at("gesture"));
  EXPECT_EQ("gesture01", first.at("resembles"));
  EXPECT_GT(first.at("margin").get<double>(), 0);

  const RunResult text = gestkit({"evaluate", "set"});
  ASSERT_EQ(0, text.status) << text.err;
  const std::size_t table = text.out.find("\nfile               gesture    resembles  ");
  ASSERT_NE(std::string::npos, table) << text.out;
  const std::size_t row = text.out.find('\n', table + 1);
  EXPECT_EQ(row, text.out.find("\ngesture01_004.ext  gesture03  gesture01  ")) << text.out;
}

// The text report: both accuracies with their intervals, recall and
// precision, the confusion matrix, the suspects, in aligned columns and
// plain numbers, the same figures as the JSON.
TEST_F(ModelVerbs, EvaluateReportsInAlignedColumns) {
  make_set(evaluate_options());
  const RunResult r = gestkit({"evaluate", "--jobs", "2", "set"});
  ASSERT_EQ(0, r.status) << r.err;
  const json doc = json::parse(gestkit({"evaluate", "--jobs", "5", "--json", "set"}).out);
  auto fixed = [](double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%.3f", v);
    return std::string(s);
  };
  int correct = 0;
  for (const json& x : doc["examples"]) correct += x["gesture"] == x["recognized"];
  const std::string hmms = "HMMs         " + fixed(doc["accuracy"]) + "  " +
                           fixed(doc["interval"][0]) + " to " + fixed(doc["interval"][1]) + "  " +
                           std::to_string(correct) + " of 44\n";
  EXPECT_EQ(0u,
            r.out.find("set: 44 examples of 4 gestures, 5 folds; models of 6 states, 1 component a "
                       "state\n\n          accuracy  95% interval    recognized\n" +
                       hmms + "DTW 1-NN     " + fixed(doc["dtw"]["accuracy"]) + "  "))
      << r.out;
  std::string matrix =
      "confusion matrix: rows the true gesture, columns the gesture recognized\n"
      "           gesture00  gesture01  gesture02  gesture03\n";
  for (const char* t : {"gesture00", "gesture01", "gesture02", "gesture03"}) {
    matrix += t;
    for (const char* g : {"gesture00", "gesture01", "gesture02", "gesture03"}) {
      const std::string n = std::to_string(doc["confusion"][t][g].get<int>());
      matrix += std::string(11 - n.size(), ' ') + n;
    }
    matrix += "\n";
  }
  EXPECT_NE(std::string::npos, r.out.find(matrix)) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("\ngesture    examples  recall  precision\ngesture00        11   "))
      << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("e+")) << "numbers in plain form";
  EXPECT_EQ(std::string::npos, r.out.find("e-")) << "numbers in plain form";
}

// The DTW peer runs on the same folds; its accuracy is the library's.
TEST_F(ModelVerbs, EvaluateGivesThePeersAccuracyOnTheSameFolds) {
  make_set(evaluate_options());
  const json doc = json::parse(gestkit({"evaluate", "--json", "--folds", "4", "set"}).out);
  models::Evaluation dtw;
  htk::Error err;
  ASSERT_TRUE(models::dtw_cross_validate(loaded(), 4, 2, &dtw, &err)) << err;
  EXPECT_EQ(dtw.accuracy, doc.at("dtw").at("accuracy").get<double>());
  EXPECT_EQ(dtw.interval.low, doc["dtw"].at("interval")[0].get<double>());
  const json without =
      json::parse(gestkit({"evaluate", "--json", "--no-peer", "--folds", "4", "set"}).out);
  EXPECT_EQ(nullptr, without.at("dtw"));
  EXPECT_EQ(doc.at("examples"), without.at("examples"));
}

TEST_F(ModelVerbs, EvaluateStatusOneForAnExampleItCannotScore) {
  models::TrainingSet data = synthetic::make_set(synthetic::clear_options());
  data.examples[13].frames = 4;  // gesture01_002
  data.examples[13].values.resize(4 * 16);
  testing_support::write_recordings(data, path("rec"));
  build_set();
  RunResult r = gestkit({"evaluate", "--json", "set"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "gestkit: set/gesture01_002.ext: 4 frames, fewer than the 6 states of a model: left out of "
      "training and not scored\n",
      r.err);
  const json x = json::parse(r.out)["examples"][13];
  EXPECT_EQ(nullptr, x.at("recognized"));
  EXPECT_EQ(nullptr, x.at("margin"));
  EXPECT_EQ(3, x.at("fold")) << "the third of gesture01 by name, in the third fold";

  // A gesture of one example leaves a fold's models without it.
  data.examples.resize(34);  // gesture03: one example
  std::filesystem::remove_all(path("rec"));
  std::filesystem::remove_all(path("set"));
  testing_support::write_recordings(data, path("rec"));
  build_set();
  r = gestkit({"evaluate", "set"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("gestkit: set: fold 1: gesture gesture03: no example left to train on\n", r.err);
  EXPECT_EQ("", r.out);
}

}  // namespace
