// gestkit build --from-pairs: a folder of HTK pairs (NAME.ext and NAME.lab)
// listed where it lies, checked as a set, read by check; and gestkit
// evaluate --test: models trained on one set recognising another once,
// whose figures gestkit results gives again from recognize's output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "models/training_set.h"
#include "models_synthetic.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using testing_support::RunResult;

// The bytes of a float, most significant first, worked out apart from the
// suite's own byte order code.
std::string be_float(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}

std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

std::string be32(uint32_t v) {
  return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v));
}

// A parameter file of frames x size floats, frame t holding seed + 10 t + k
// at k: period 100000 (10 ms).
std::string param_bytes(int frames, int size, int seed, uint16_t kind = 9) {
  std::string s = be32(static_cast<uint32_t>(frames)) + be32(100000) +
                  be16(static_cast<uint16_t>(size * 4)) + be16(kind);
  for (int t = 0; t < frames; ++t) {
    for (int k = 0; k < size; ++k) s += be_float(static_cast<float>(seed + 10 * t + k));
  }
  return s;
}

// The label file of an example of frames 10 ms frames.
std::string label_of(int frames, const std::string& gesture) {
  return "0 " + std::to_string(frames * 100000) + " " + gesture + "\n";
}

class Pairs : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ::mkdir(path("pairs").c_str(), 0777);
  }
  void pair(const std::string& name, const std::string& gesture, int frames, int seed) {
    write("pairs/" + name + ".ext", param_bytes(frames, 3, seed));
    write("pairs/" + name + ".lab", label_of(frames, gesture));
  }
  // Three examples of grab and three of swipe, 4 frames of 3 values each.
  void good_pairs() {
    for (int i = 0; i < 3; ++i) {
      pair("a" + std::to_string(i), "grab", 4, 100 * i);
      pair("b" + std::to_string(i), "swipe", 4, 1000 + 100 * i);
    }
  }
  RunResult gestkit(std::vector<std::string> args) {
    return testing_support::run(GESTKIT_PATH, args, dir());
  }
  RunResult build(const std::string& out) {
    return gestkit({"build", "--from-pairs", "pairs", out});
  }
};

TEST_F(Pairs, TheListsNameThePairsWhereTheyLieFromOut) {
  struct Case {
    const char* out;
    const char* prefix;  // of each path in train.scp and labfiles
    const char* warnings;
  };
  const Case kCases[] = {
      {"set", "../pairs/", "0 warnings"},
      {"a/b/set", "../../../pairs/", "0 warnings"},
      // Inside the folder of pairs: skipped by the scan, with a note.
      {"pairs/set", "../", "1 warning"},
  };
  good_pairs();
  const std::string before = read("pairs/a0.ext");
  // a0: 4 frames of 3 floats, 0 1 2 / 10 11 12 / ..., period 100000.
  ASSERT_EQ(testing_support::unhex("00000004 000186A0 000C 0009"
                                   "00000000 3F800000 40000000"
                                   "41200000 41300000 41400000"
                                   "41A00000 41A80000 41B00000"
                                   "41F00000 41F80000 42000000"),
            before);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.out);
    std::filesystem::create_directories(path(c.out));
    const RunResult r = build(c.out);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string("gestkit: 6 HTK pairs listed where they are (nothing converted), 0 failed, ") +
                  c.warnings + "; " + c.out +
                  "/labels.mlf\n",
              r.out);
    const std::string p = c.prefix;
    EXPECT_EQ(p + "a0.ext\n" + p + "a1.ext\n" + p + "a2.ext\n" + p + "b0.ext\n" + p + "b1.ext\n" +
                  p + "b2.ext\n",
              read(std::string(c.out) + "/train.scp"));
    EXPECT_EQ(p + "a0.lab\n" + p + "a1.lab\n" + p + "a2.lab\n" + p + "b0.lab\n" + p + "b1.lab\n" +
                  p + "b2.lab\n",
              read(std::string(c.out) + "/labfiles"));
    EXPECT_EQ("grab\nswipe\n", read(std::string(c.out) + "/gestures"));
    EXPECT_EQ("#!MLF!#\n"
              "\"*/a0.lab\"\n0 400000 grab\n .\n\"*/a1.lab\"\n0 400000 grab\n .\n"
              "\"*/a2.lab\"\n0 400000 grab\n .\n\"*/b0.lab\"\n0 400000 swipe\n .\n"
              "\"*/b1.lab\"\n0 400000 swipe\n .\n\"*/b2.lab\"\n0 400000 swipe\n .\n",
              read(std::string(c.out) + "/labels.mlf"));
    // Nothing converted or copied: OUT holds the lists and the state alone.
    std::vector<std::string> names = testing_support::folder_names(path(c.out));
    EXPECT_EQ((std::vector<std::string>{".gestkit", "gestures", "labels.mlf", "labfiles",
                                        "train.scp"}),
              names);
    EXPECT_EQ(before, read("pairs/a0.ext"));
    const RunResult check = gestkit({"check", c.out});
    EXPECT_EQ(0, check.status) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("6 examples of 2 gestures, 24 frames, 0.240 s; "
                                                "0 errors, 0 warnings"))
        << check.out;
  }
}

TEST_F(Pairs, APairThatCannotStandInTheSetIsLeftOutNamingTheFile) {
  struct Case {
    const char* what;
    std::string ext, lab;  // "" for no file
    const char* line;      // what build says of it
  };
  const std::string k = "parameter kind USER_K: the checksum of a _K file cannot be checked: "
                        "write the file without it";
  const Case kCases[] = {
      {"four values a frame", param_bytes(4, 4, 7), label_of(4, "grab"),
       "gestkit: pairs/x.ext: USER, 4 values a frame, not the USER, 3 values a frame of most of "
       "the set: the files of a set share one kind and size"},
      {"another kind", param_bytes(4, 3, 7, 6), label_of(4, "grab"),
       "gestkit: pairs/x.ext: MFCC, 3 values a frame, not the USER, 3 values a frame of most of "
       "the set: the files of a set share one kind and size"},
      // USER_K (9 + 010000), its 2 checksum bytes after the samples.
      {"a checksum", param_bytes(4, 3, 7, 9 | 010000) + std::string(2, '\0'),
       label_of(4, "grab"), nullptr},
      {"no frame", param_bytes(0, 3, 7), label_of(4, "grab"),
       "gestkit: pairs/x.ext: nSamples is 0: no frame to train on"},
      {"two labels", param_bytes(4, 3, 7), "0 200000 grab\n200000 400000 swipe\n",
       "gestkit: pairs/x.lab: 2 labels, not the one label of an example"},
      {"no label file", param_bytes(4, 3, 7), "",
       "gestkit: pairs/x.ext: no label file x.lab beside it"},
      {"a label of a pattern", param_bytes(4, 3, 7), "0 400000 gr*b\n", nullptr},
      {"cut short", param_bytes(4, 3, 7).substr(0, 40), label_of(4, "grab"), nullptr},
  };
  good_pairs();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path("pairs/x.lab"));
    write("pairs/x.ext", c.ext);
    if (!c.lab.empty()) write("pairs/x.lab", c.lab);
    const RunResult r = build("set");
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("gestkit: 6 HTK pairs listed where they are (nothing converted), 1 failed, "
              "0 warnings; set/labels.mlf\n",
              r.out);
    if (c.line != nullptr) {
      EXPECT_EQ(std::string(c.line) + "\n", r.err);
    } else {
      const std::string file = c.what == std::string("a label of a pattern") ? "x.lab" : "x.ext";
      EXPECT_EQ(0u, r.err.rfind("gestkit: pairs/" + file + ": ", 0)) << r.err;
      if (c.what == std::string("a checksum")) {
        EXPECT_EQ("gestkit: pairs/x.ext: " + k + "\n", r.err);
      }
      EXPECT_EQ(1u, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    }
    EXPECT_EQ(std::string::npos, read("set/train.scp").find("x.ext"));
    // check says what build left out, after the file's path.
    const RunResult check = gestkit({"check", "set"});
    EXPECT_NE(std::string::npos, check.out.find("not in the set: 1\n  pairs/x.ext: ")) << check.out;
  }
}

TEST_F(Pairs, CopiesConflictsAndLengthsAreCheckedAgainstTheSet) {
  good_pairs();
  // a0's bytes as a swipe, a1's again as a grab, and a grab of 1 frame
  // (under a third of grab's median of 4).
  write("pairs/c.ext", read("pairs/a0.ext"));
  write("pairs/c.lab", label_of(4, "swipe"));
  write("pairs/d.ext", read("pairs/a1.ext"));
  write("pairs/d.lab", label_of(4, "grab"));
  pair("e", "grab", 1, 5000);
  RunResult r = build("set");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("gestkit: 9 HTK pairs listed where they are (nothing converted), 0 failed, "
            "3 warnings; set/labels.mlf\n",
            r.out);
  EXPECT_EQ("gestkit: pairs/a0.ext, pairs/c.ext: warning: the same recording is filed as grab "
            "and as swipe: one of them is wrong\n"
            "gestkit: pairs/d.ext: warning: its data file holds the same bytes as "
            "pairs/a1.ext's: one recording under two names?\n"
            "gestkit: pairs/e.ext: warning: 1 frame, under 1/3 of its gesture's median of 4 "
            "frames: cut short, or another gesture's recording?\n",
            r.err);
  const RunResult check = gestkit({"check", "set"});
  EXPECT_NE(std::string::npos,
            check.out.find("label conflicts, one recording filed as two gestures: 1\n"
                           "  pairs/a0.ext, pairs/c.ext: the same recording is filed as grab and "
                           "as swipe: one of them is wrong\n"))
      << check.out;

  // --strict leaves out each file warned of.
  r = gestkit({"build", "--strict", "--from-pairs", "pairs", "set"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("../pairs/a1.ext\n../pairs/a2.ext\n../pairs/b0.ext\n../pairs/b1.ext\n"
            "../pairs/b2.ext\n",
            read("set/train.scp"));
}

TEST_F(Pairs, CheckReadsEachPairWhereItLies) {
  good_pairs();
  ASSERT_EQ(0, build("set").status);
  // a0 cut to its header and one frame after the build.
  write("pairs/a0.ext", read("pairs/a0.ext").substr(0, 24));
  const RunResult check = gestkit({"check", "set"});
  EXPECT_EQ(1, check.status);
  EXPECT_NE(std::string::npos,
            check.out.find("gestkit: set/../pairs/a0.ext: error: truncated: the header gives 4 "
                           "samples of 12 bytes"))
      << check.out;
}

TEST_F(Pairs, WhatIsNoPairIsANoteAndAnUnusableOutChangesNothing) {
  good_pairs();
  write("pairs/README", "notes\n");
  write("pairs/lonely.lab", label_of(4, "grab"));
  RunResult r = build("set");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("gestkit: pairs/README: warning: not a file of an HTK pair (NAME.ext and NAME.lab); "
            "skipped\n"
            "gestkit: pairs/lonely.lab: warning: a label file without its parameter file "
            "lonely.ext; skipped\n",
            r.err);
  r = gestkit({"build", "--from-pairs", "missing", "new"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("gestkit: missing: No such file or directory\n", r.err);
  EXPECT_FALSE(exists("new"));
  const std::string scp = read("set/train.scp");
  write("taken", "a file\n");
  r = build("taken/set");
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("a file\n", read("taken"));
  EXPECT_EQ(scp, read("set/train.scp"));
}

// A set of clear synthetic gestures split in two: the first 10 examples of
// each gesture to train on, the last 5 to test; one test example of
// gesture00 filed as gesture01.
class HeldOut : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    synthetic::Options o = synthetic::clear_options();
    o.examplesPerGesture = 15;
    const models::TrainingSet all = synthetic::make_set(o);
    models::TrainingSet train, test;
    train.gestures = test.gestures = all.gestures;
    train.vecSize = test.vecSize = all.vecSize;
    for (std::size_t i = 0; i < all.examples.size(); ++i) {
      (i % 15 < 10 ? train : test).examples.push_back(all.examples[i]);
    }
    misfiled_ = test.examples[0].name;
    test.examples[0].gesture = synthetic::gesture_name(1);
    for (const char* d : {"train", "test"}) ::mkdir(path(d).c_str(), 0777);
    htk::Error err;
    ASSERT_TRUE(synthetic::write_set(train, path("train"), &err)) << err.message;
    ASSERT_TRUE(synthetic::write_set(test, path("test"), &err)) << err.message;
  }
  RunResult gestkit(std::vector<std::string> args) {
    return testing_support::run(GESTKIT_PATH, args, dir());
  }
  std::string misfiled_;
};

TEST_F(HeldOut, TrainsOnOneSetRecognisesTheOtherOnceAndResultsAgree) {
  const RunResult r = gestkit({"evaluate", "--json", "-q", "--test", "test", "train"});
  ASSERT_EQ(0, r.status) << r.err;
  const json j = json::parse(r.out);
  EXPECT_TRUE(j["folds"].is_null());
  EXPECT_EQ("train", j["trained_on"]["set"]);
  EXPECT_EQ(40, j["trained_on"]["examples"]);
  ASSERT_EQ(20u, j["examples"].size());
  // Every test example its gesture's but the misfiled one, which its true
  // gesture's model takes: 19 of 20.
  EXPECT_DOUBLE_EQ(19.0 / 20.0, j["accuracy"].get<double>());
  EXPECT_EQ(1, j["confusion"]["gesture01"]["gesture00"]);
  ASSERT_EQ(1u, j["suspects"].size());
  EXPECT_EQ(misfiled_ + ".ext", j["suspects"][0]["file"]);
  EXPECT_EQ("gesture00", j["suspects"][0]["resembles"]);
  EXPECT_NE("ordinary", j["suspects"][0]["grade"]);
  EXPECT_TRUE(j["examples"][0]["fold"].is_null());
  EXPECT_DOUBLE_EQ(19.0 / 20.0, j["dtw"]["accuracy"].get<double>());

  // The same from the models train writes, recognize's master label file
  // and results against the test set's labels.
  ASSERT_EQ(0, gestkit({"train", "-q", "train", "models"}).status);
  const RunResult rec = gestkit({"recognize", "-q", "-o", "rec.mlf", "--set", "test", "models"});
  ASSERT_EQ(0, rec.status) << rec.err;
  const RunResult res = gestkit({"results", "--json", "test/labels.mlf", "rec.mlf"});
  ASSERT_EQ(0, res.status) << res.err;
  const json s = json::parse(res.out);
  EXPECT_EQ(19, s["sentences"]["correct"]);
  EXPECT_EQ(20, s["sentences"]["total"]);
  EXPECT_DOUBLE_EQ(j["accuracy"].get<double>(), s["words"]["accuracy"].get<double>());
}

TEST_F(HeldOut, TheTextSaysWhatTrainedAndWhatWasTested) {
  const RunResult r = gestkit({"evaluate", "-q", "--no-peer", "--test", "test", "train"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("test: 20 examples of 4 gestures, recognized once by models trained "
                           "on train (40 examples); models of 6 states, 1 component a state\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("HMMs     0.950  0.764 to 0.991  19 of 20\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(misfiled_ + ".ext  gesture01  gesture00")) << r.out;
}

TEST_F(HeldOut, ThePageOfTheTestSetShowsItsSuspects) {
  const RunResult r =
      gestkit({"report", "--evaluate", "--no-peer", "--trained-on", "train", "-o", "page.html",
               "test"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string page = read("page.html");
  EXPECT_NE(std::string::npos, page.find("trained on train, 40 examples, this set recognised "
                                         "once): accuracy 0.950 (95% interval 0.764 to 0.991), "
                                         "19 of 20 examples recognised"));
  const std::string card = "<figure class=\"ex suspect likely\" id=\"suspect-0\"><a href=\"#";
  EXPECT_NE(std::string::npos, page.find(card)) << "the misfiled test example, linked";
  EXPECT_EQ(std::string::npos, page.find("<figure class=\"ex suspect", page.find(card) + 1));
}

TEST_F(HeldOut, APairsFolderTestsAsWellAsABuiltSet) {
  // The test set's pairs alone, listed by build --from-pairs.
  for (const char* list : {"labfiles", "labels.mlf", "train.scp", "gestures"}) {
    std::filesystem::remove(path(std::string("test/") + list));
  }
  ASSERT_EQ(0, gestkit({"build", "--from-pairs", "test", "testset"}).status);
  const RunResult r = gestkit({"evaluate", "--json", "-q", "--test", "testset", "train"});
  ASSERT_EQ(0, r.status) << r.err;
  const json j = json::parse(r.out);
  EXPECT_DOUBLE_EQ(19.0 / 20.0, j["accuracy"].get<double>());
  EXPECT_EQ("../test/" + misfiled_ + ".ext", j["suspects"][0]["file"]);
}

TEST_F(HeldOut, ATestSetTheModelsCannotRecogniseIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* line;
  };
  const Case kCases[] = {
      {"a gesture of its own", {"--test", "other", "train"}, nullptr},
      {"another size", {"--test", "small", "train"},
       "gestkit: small: frames of kind USER, 8 values a frame, where those of train are USER, "
       "16 values a frame: a test set must be of the training set's kind and size\n"},
      {"a sweep", {"--sweep", "states=3,4", "--test", "test", "train"},
       "gestkit: evaluate: --sweep cross-validates one set; it does not go with --test\n"},
  };
  ::mkdir(path("other").c_str(), 0777);
  // other: the test set with its first example relabelled gesture09.
  for (const std::string& name : testing_support::folder_names(path("test"))) {
    write("other/" + name, read("test/" + name));
  }
  std::string mlf = read("test/labels.mlf");
  const std::size_t at = mlf.find("gesture01");
  mlf.replace(at, 9, "gesture09");
  write("other/labels.mlf", mlf);
  write("other/gestures", "gesture00\ngesture01\ngesture02\ngesture03\ngesture09\n");
  // small: clear gestures of 8 values a frame.
  synthetic::Options o = synthetic::clear_options();
  o.vecSize = 8;
  ::mkdir(path("small").c_str(), 0777);
  htk::Error err;
  ASSERT_TRUE(synthetic::write_set(synthetic::make_set(o), path("small"), &err)) << err.message;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"evaluate", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = gestkit(args);
    EXPECT_EQ(2, r.status) << r.err;
    if (c.line != nullptr) {
      EXPECT_EQ(c.line, r.err);
    } else {
      EXPECT_EQ("gestkit: other: gesture gesture09 is not among those of train, which its models "
                "cannot recognise\n",
                r.err);
    }
    EXPECT_EQ("", r.out);
  }
}

}  // namespace
