// gestkit show: hand-made files with their expected text and JSON, frame
// ranges, refusals, and files of both writers read against ch_track.
#include "gestkit/view/show.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "gestkit_support.h"
#include "models/features.h"
#include "test_support.h"

using testing_support::Captured;
using testing_support::unhex;

namespace {

// nSamples 2, sampPeriod 333667, sampSize 12, USER: frames (0.1, 1e-7,
// 16777216) and (-1.5, -0, the largest float).
const char kTwoFrames[] =
    "00 00 00 02 00 05 17 63 00 0C 00 09"
    "3D CC CC CD 33 D6 BF 95 4B 80 00 00"
    "BF C0 00 00 80 00 00 00 7F 7F FF FF";

const char kTwoFramesHeaderText[] =
    "samples:        2\n"
    "sample period:  333667 x 100 ns (29.97 frames a second)\n"
    "sample size:    12 bytes\n"
    "kind:           USER (parmKind 9)\n"
    "vector length:  3\n"
    "duration:       0.0667334 s\n";

// One frame of NaN, NaN with the sign bit, infinity, minus infinity.
const char kNotFinite[] =
    "00 00 00 01 00 00 00 64 00 10 00 09"
    "7F C0 00 00 FF C0 00 00 7F 80 00 00 FF 80 00 00";

// Five frames of one value each, 0 to 4; sampPeriod 0.
const char kFiveFrames[] =
    "00 00 00 05 00 00 00 00 00 04 00 09"
    "00 00 00 00 3F 80 00 00 40 00 00 00 40 40 00 00 40 80 00 00";

// Five frames of one value, 1, 2, 4, 8, 16; sampPeriod 100.
const char kPowers[] =
    "00 00 00 05 00 00 00 64 00 04 00 09"
    "3F 80 00 00 40 00 00 00 40 80 00 00 41 00 00 00 41 80 00 00";

class Show : public testing_support::TempDirTest {
 protected:
  Captured show(const std::string& file, bool json = false, bool headerOnly = false,
                int64_t start = 0, int64_t end = -1, const char* target = nullptr) {
    gestkit::ShowOptions o;
    if (target != nullptr) {
      htk::Error err;
      EXPECT_TRUE(models::parse_target(target, &o.target, &err)) << err;
    }
    o.file = path(file);
    o.json = json;
    o.headerOnly = headerOnly;
    o.start = start;
    o.end = end;
    return testing_support::run_captured(
        [&o](std::FILE* out, std::FILE* err) { return gestkit::run_show(o, out, err); });
  }
  void write_hex(const std::string& name, const std::string& hexBytes) {
    write(name, unhex(hexBytes));
  }
};

TEST_F(Show, HeaderAndFramesAsText) {
  write_hex("a.ext", kTwoFrames);
  Captured c = show("a.ext");
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_EQ(std::string(kTwoFramesHeaderText) +
                "0: 0.1 1e-07 16777216\n"
                "1: -1.5 -0 3.4028235e+38\n",
            c.out);
  EXPECT_EQ("", c.err);

  c = show("a.ext", false, true);
  EXPECT_EQ(kTwoFramesHeaderText, c.out);
}

TEST_F(Show, KindsWithQualifiersAndNoFrameRate) {
  // MFCC_E_D: 6 | 0100 | 0400 = 0x0146; sampPeriod 0.
  write_hex("m.ext", "00 00 00 01 00 00 00 00 00 04 01 46 3F 80 00 00");
  Captured c = show("m.ext", false, true);
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_EQ("samples:        1\n"
            "sample period:  0 x 100 ns (no frame rate)\n"
            "sample size:    4 bytes\n"
            "kind:           MFCC_E_D (parmKind 326)\n"
            "vector length:  1\n"
            "duration:       0 s\n",
            c.out);
}

TEST_F(Show, ValuesThatAreNotFinite) {
  write_hex("n.ext", kNotFinite);
  Captured c = show("n.ext");
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_NE(std::string::npos, c.out.find("\n0: nan -nan inf -inf\n")) << c.out;
  c = show("n.ext", true);
  const nlohmann::json j = nlohmann::json::parse(c.out);
  EXPECT_EQ(nlohmann::json::parse(R"([["nan", "-nan", "inf", "-inf"]])"), j["frames"]);
}

TEST_F(Show, FrameRanges) {
  write_hex("f.ext", kFiveFrames);
  struct Case { int64_t start, end; const char* frames; };
  const Case kCases[] = {
      {0, -1, "0: 0\n1: 1\n2: 2\n3: 3\n4: 4\n"},
      {1, 3, "1: 1\n2: 2\n3: 3\n"},
      {4, -1, "4: 4\n"},
      {2, 2, "2: 2\n"},
      {3, 99, "3: 3\n4: 4\n"},  // an end past the last frame stops at the last
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.frames);
    Captured c = show("f.ext", false, false, k.start, k.end);
    EXPECT_EQ(0, c.status) << c.err;
    const std::size_t at = c.out.find('\n', c.out.find("duration:")) + 1;
    EXPECT_EQ(k.frames, c.out.substr(at));
  }
  Captured c = show("f.ext", true, false, 3, -1);
  const nlohmann::json j = nlohmann::json::parse(c.out);
  EXPECT_EQ(3, j["start"]);
  EXPECT_EQ(nlohmann::json::parse("[[3.0], [4.0]]"), j["frames"]);
}

TEST_F(Show, JsonReadsBackToTheSameFloats) {
  write_hex("a.ext", kTwoFrames);
  Captured c = show("a.ext", true);
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_NE(std::string::npos, c.out.find("[0.1,1e-07,16777216.0]")) << c.out;
  const nlohmann::json j = nlohmann::json::parse(c.out);
  EXPECT_EQ(path("a.ext"), j["file"]);
  EXPECT_EQ(2, j["nSamples"]);
  EXPECT_EQ(333667, j["sampPeriod"]);
  EXPECT_NEAR(29.97, j["framesPerSecond"].get<double>(), 1e-6);
  EXPECT_EQ(12, j["sampSize"]);
  EXPECT_EQ(9, j["parmKind"]);
  EXPECT_EQ("USER", j["kind"]);
  EXPECT_EQ(3, j["vectorSize"]);
  EXPECT_DOUBLE_EQ(0.0667334, j["seconds"].get<double>());
  EXPECT_EQ(0, j["start"]);
  const uint32_t bits[2][3] = {{0x3DCCCCCD, 0x33D6BF95, 0x4B800000},
                               {0xBFC00000, 0x80000000, 0x7F7FFFFF}};
  ASSERT_EQ(2u, j["frames"].size());
  for (int f = 0; f < 2; ++f) {
    for (int k = 0; k < 3; ++k) {
      const float back = static_cast<float>(j["frames"][f][k].get<double>());
      uint32_t u;
      std::memcpy(&u, &back, 4);
      EXPECT_EQ(bits[f][k], u) << f << " " << k;
    }
  }

  c = show("a.ext", true, true);
  const nlohmann::json h = nlohmann::json::parse(c.out);
  EXPECT_FALSE(h.contains("frames"));
  EXPECT_EQ(2, h["nSamples"]);

  write_hex("z.ext", kFiveFrames);  // sampPeriod 0
  EXPECT_TRUE(nlohmann::json::parse(show("z.ext", true, true).out)["framesPerSecond"].is_null());
}

// The features models of a target kind see: c - 6.2 (the mean of 1, 2, 4,
// 8, 16) and the regression deltas over 2 frames either side, (1 (c[t+1] -
// c[t-1]) + 2 (c[t+2] - c[t-2])) / 10 with the ends replicated: 0.7, 1.7,
// 3.6, 4, 3.2.
TEST_F(Show, TheFeaturesOfATargetKind) {
  write_hex("p.ext", kPowers);
  Captured c = show("p.ext", false, false, 0, -1, "USER_D_Z");
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_NE(std::string::npos,
            c.out.find("vector length:  1\nduration:       0.00005 s\n"
                       "features:       USER_D_Z, 2 values a frame (--target)\n"
                       "0: -5.2 0.7\n1: -4.2 1.7\n2: -2.2 3.6\n3: 1.8 4\n4: 9.8 3.2\n"))
      << c.out;
  c = show("p.ext", true, false, 3, 4, "USER_D_Z");
  EXPECT_EQ(0, c.status) << c.err;
  const nlohmann::json j = nlohmann::json::parse(c.out);
  EXPECT_EQ(nlohmann::json({{"kind", "USER_D_Z"}, {"vectorSize", 2}}), j.at("target"));
  EXPECT_EQ(1, j.at("vectorSize"));
  EXPECT_EQ(nlohmann::json({{1.8, 4}, {9.8, 3.2}}), j.at("frames"));
  c = show("p.ext", false, false, 0, -1, "USER_E_D");
  EXPECT_EQ(2, c.status);
  EXPECT_EQ("gestkit: show: " + path("p.ext") +
                ": target USER_E_D: the files hold no energy (_E), which cannot be computed "
                "from their values\n",
            c.err);
  EXPECT_EQ("", c.out);
}

// A compressed file: the scale A = 2 and offset B = 1 in the first 4
// samples (of 2 bytes each), then 2-byte values s, each (s + B) / A:
// 1, 3 and -1 stand for 1, 2 and 0.
TEST_F(Show, CompressedFilesAreDecoded) {
  write_hex("c.ext", "00 00 00 07 00 00 00 64 00 02 04 09  40 00 00 00 3F 80 00 00"
                     "00 01 00 03 FF FF");
  Captured c = show("c.ext");
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_EQ("samples:        7\n"
            "frames:         3 (the first 4 samples hold the compression's scale and offset)\n"
            "sample period:  100 x 100 ns (100000 frames a second)\n"
            "sample size:    2 bytes\n"
            "kind:           USER_C (parmKind 1033)\n"
            "vector length:  1\n"
            "duration:       0.00003 s\n"
            "0: 1\n1: 2\n2: 0\n",
            c.out);
}

TEST_F(Show, LabelFiles) {
  struct Case { const char* text; const char* shown; const char* json; };
  const Case kCases[] = {
      {"0 10000000 wave\n", "0 10000000 wave\n",
       R"({"labels":[{"end":10000000,"name":"wave","start":0}]})"},
      {"0   7007007   lineup\n", "0 7007007 lineup\n",
       R"({"labels":[{"end":7007007,"name":"lineup","start":0}]})"},
      {"0 5 a\n5 9 b", "0 5 a\n5 9 b\n",
       R"({"labels":[{"end":5,"name":"a","start":0},{"end":9,"name":"b","start":5}]})"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.text);
    write("x.lab", k.text);
    Captured c = show("x.lab");
    EXPECT_EQ(0, c.status) << c.err;
    EXPECT_EQ(k.shown, c.out);
    c = show("x.lab", true);
    nlohmann::json want = nlohmann::json::parse(k.json);
    want["file"] = path("x.lab");
    EXPECT_EQ(want, nlohmann::json::parse(c.out));
  }
}

TEST_F(Show, MalformedFilesAreFoundAndUsageIsTrouble) {
  write("short.ext", unhex(kTwoFrames).substr(0, 30));  // 30 of 36 bytes
  write_hex("kind.ext", "00 00 00 01 00 00 00 64 00 04 00 0D 3F 80 00 00");
  write_hex("f.ext", kFiveFrames);
  write("bad.lab", "0 10 wave\n0 wave\n");
  write_hex("none.ext", "00 00 00 00 00 00 00 64 00 04 00 09");  // no frames
  write("rec", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n19 20 21 22 23 24 25 26 27 28 "
               "29 30 31 32 33 34 35 36\n");
  struct Case {
    const char* file;
    int64_t start, end;
    bool headerOnly;
    int status;
    const char* error;
  };
  const Case kCases[] = {
      {"short.ext", 0, -1, false, 1, "short.ext: truncated: the header gives 2 samples of 12 "
                                     "bytes, which make a file of 36 bytes, but the file holds "
                                     "30 bytes"},
      {"kind.ext", 0, -1, false, 1, "kind.ext: unknown parameter kind 13"},
      {"bad.lab", 0, -1, false, 1, "bad.lab: line 2: expected \"start end name\""},
      {"missing.ext", 0, -1, false, 2, "missing.ext: No such file or directory"},
      {"f.ext", 5, -1, false, 2,
       "--start 5 is past the last frame: the file has 5 frames, so --start goes from 0 to 4"},
      {"none.ext", 1, -1, false, 2, "--start 1 is past the last frame: the file has no frames"},
      // A text recording is read as gestkit spot reads it: it needs its time file.
      {"rec", 0, -1, false, 2,
       "rec: a text recording needs its time file, " },
      {"f.ext", 3, 2, false, 2, "--end 2 comes before --start 3"},
      {"bad.lab", 0, -1, true, 2, "apply to parameter files"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.error);
    Captured c = show(k.file, false, k.headerOnly, k.start, k.end);
    EXPECT_EQ(k.status, c.status);
    EXPECT_EQ("", c.out);
    EXPECT_NE(std::string::npos, c.err.find(k.error)) << c.err;
  }
}

// A text recording (rows of 18 integers, its time file beside it) is shown
// as the parameter file gestconv makes of it, header, frames and features
// alike; its rows' warnings go to the error stream.
TEST_F(Show, ATextRecordingIsShownAsTheParameterFileGestconvMakesOfIt) {
  std::string rows;
  for (int r = 0; r < 7; ++r) {
    for (int k = 0; k < (r == 6 ? 9 : 18); ++k) rows += std::to_string(3 * r - 5 + k) + " ";
    rows += "\n";
  }
  ASSERT_EQ(0, ::mkdir(path("raw").c_str(), 0777));
  write("raw/take", rows);
  write("raw/time_take", "700000\n");  // 7 frames of 100000
  ASSERT_EQ(1, testing_support::run(GESTCONV_PATH, {"g", "raw/take"}, dir()).status);
  const std::string kWarning = "gestkit: " + path("raw/take") +
                               ": warning: the last row holds 9 of 18 values (the rest taken as "
                               "0)\n";
  struct Case {
    const char* what;
    bool json, headerOnly;
    int64_t start, end;
    const char* target;
  };
  const Case kCases[] = {
      {"text", false, false, 0, -1, nullptr},     {"header", false, true, 0, -1, nullptr},
      {"a range", false, false, 2, 4, nullptr},   {"JSON", true, false, 1, -1, nullptr},
      {"a target", false, false, 0, -1, "USER_D"}, {"JSON of a target", true, false, 0, 3, "USER_D"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    const Captured text = show("raw/take", k.json, k.headerOnly, k.start, k.end, k.target);
    const Captured params = show("take.ext", k.json, k.headerOnly, k.start, k.end, k.target);
    ASSERT_EQ(0, text.status) << text.err;
    ASSERT_EQ(0, params.status) << params.err;
    EXPECT_EQ(kWarning, text.err);
    std::string expected = params.out;
    if (k.json) {  // the file's own name
      const std::string from = "\"file\":\"" + path("take.ext") + "\"";
      ASSERT_NE(std::string::npos, expected.find(from)) << expected;
      expected.replace(expected.find(from), from.size(), "\"file\":\"" + path("raw/take") + "\"");
    }
    EXPECT_EQ(expected, text.out);
  }
  // The frames are the rows' first 16 values: row 1 begins -2 -1 0.
  EXPECT_EQ(0u, show("raw/take", false, false, 1, 1).out.find(
                    "samples:        7\nsample period:  100000 x 100 ns"));
  EXPECT_NE(std::string::npos, show("raw/take", false, false, 1, 1).out.find("\n1: -2 -1 0 1 "));
}

// Frame numbers on the command line are whole numbers; the refusal gives
// the range in plain digits, not CLI11's floating-point bounds.
TEST_F(Show, FrameNumbersOnTheCommandLine) {
  write_hex("f.ext", kFiveFrames);
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case kCases[] = {
      {{"show", "--start", "-1", "f.ext"},
       "--start: \"-1\" is not a frame number: a whole number from 0 to 2147483646\n"},
      {{"show", "--end", "99999999999999999999", "f.ext"},
       "--end: \"99999999999999999999\" is not a frame number: a whole number from 0 to "
       "2147483646\n"},
      {{"show", "--start", "2147483647", "f.ext"},
       "--start: \"2147483647\" is not a frame number: a whole number from 0 to 2147483646\n"},
      {{"show", "--start", "1e3", "f.ext"},
       "--start: \"1e3\" is not a frame number: a whole number from 0 to 2147483646\n"},
      {{"check", "--min-frames", "1.5", "f.ext"},
       "--min-frames: \"1.5\" is not a number of frames: a whole number from 0 to 2147483647\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    const testing_support::RunResult r = testing_support::run(GESTKIT_PATH, c.args, dir());
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.error, r.err.substr(0, r.err.find('\n') + 1));
  }
  const testing_support::RunResult r =
      testing_support::run(GESTKIT_PATH, {"show", "--start", "2", "--end", "3", "f.ext"}, dir());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\n2: 2\n3: 3\n")) << r.out;
}

// A name that is not UTF-8 in JSON: U+FFFD in the text, its bytes beside.
TEST_F(Show, JsonKeepsTheBytesOfNamesThatAreNotUtf8) {
  write("w\xFF.lab", "0 10 wave\xFF\n");
  const Captured c = show("w\xFF.lab", true);
  ASSERT_EQ(0, c.status) << c.err;
  const nlohmann::json j = nlohmann::json::parse(c.out);
  EXPECT_EQ(nlohmann::json::parse(
                R"([{"start": 0, "end": 10, "name": "wave\ufffd", "nameBytes": "77617665ff"}])"),
            j["labels"]);
  EXPECT_EQ(path("w\xEF\xBF\xBD.lab"), j["file"]);
  const std::string fileBytes = j["fileBytes"];  // the path's bytes, ending in "w\xFF.lab"
  ASSERT_GE(fileBytes.size(), 12u);
  EXPECT_EQ("77ff2e6c6162", fileBytes.substr(fileBytes.size() - 12));
  write_hex("x\xFF.ext", kTwoFrames);
  const nlohmann::json h = nlohmann::json::parse(show("x\xFF.ext", true, true).out);
  EXPECT_EQ(path("x\xEF\xBF\xBD.ext"), h["file"]);
  ASSERT_TRUE(h.contains("fileBytes"));
  EXPECT_EQ("78ff2e657874", h["fileBytes"].get<std::string>().substr(2 * path("").size()));
}

// Rows of numbers from text, one vector per non-empty line, skipping the
// "INDEX:" of our lines.
std::vector<std::vector<double>> number_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string w;
    std::vector<double> row;
    while (words >> w) {
      if (w.back() != ':') row.push_back(std::stod(w));
    }
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

class ShowAgainstChTrack : public testing_support::TempDirTest {};

TEST_F(ShowAgainstChTrack, FilesOfBothWritersShowTheSameValues) {
  const std::string chTrack = testing_support::find_on_path("ch_track");
  if (chTrack.empty()) GTEST_SKIP() << "ch_track (speech-tools) is not installed";
  testing_support::make_training_set(dir());
  for (const char* name : {"w2.ext", "1_00001_000002.ext"}) {
    SCOPED_TRACE(name);
    gestkit::ShowOptions o;
    o.file = path(name);
    Captured ours = testing_support::run_captured(
        [&o](std::FILE* out, std::FILE* err) { return gestkit::run_show(o, out, err); });
    ASSERT_EQ(0, ours.status) << ours.err;
    const std::string frames = ours.out.substr(ours.out.find("\n0: ") + 1);
    testing_support::RunResult theirs =
        testing_support::run(chTrack, {name, "-otype", "ascii"}, dir());
    ASSERT_EQ(0, theirs.status) << theirs.err;
    const auto a = number_rows(frames), b = number_rows(theirs.out);
    ASSERT_EQ(b.size(), a.size());
    ASSERT_GE(a.size(), 22u);
    for (std::size_t f = 0; f < a.size(); ++f) {
      ASSERT_EQ(b[f].size(), a[f].size()) << f;
      for (std::size_t k = 0; k < a[f].size(); ++k) {
        // ch_track prints six significant digits.
        EXPECT_NEAR(b[f][k], a[f][k], std::fabs(a[f][k]) * 1e-5) << f << " " << k;
      }
    }
  }
}

}  // namespace
