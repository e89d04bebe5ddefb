#include "models_synthetic.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "htk/byte_order.h"
#include "htk/htk_format.h"
#include "htk/label_file.h"
#include "htk/mlf.h"
#include "htk/param_file.h"
#include "htk/whole_file.h"

namespace synthetic {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kKeySpread = 3.0;  // key points lie in [-3, 3]

using Path = std::vector<std::vector<double>>;  // key points x features

// The path's value at u in [0, 1]: cosine easing between key points.
double path_at(const Path& keys, std::size_t d, double u) {
  const double at = u * static_cast<double>(keys.size() - 1);
  const std::size_t k = std::min(static_cast<std::size_t>(at), keys.size() - 2);
  const double f = at - static_cast<double>(k);
  const double w = 0.5 - 0.5 * std::cos(kPi * f);
  return keys[k][d] * (1 - w) + keys[k + 1][d] * w;
}

std::vector<Path> gesture_paths(const Options& o, Random* random) {
  const std::size_t varying = o.vecSize - o.constantFeatures;
  Path base(o.keyPoints, std::vector<double>(varying));
  for (auto& key : base) {
    for (double& v : key) v = random->uniform(-kKeySpread, kKeySpread);
  }
  std::vector<Path> paths(o.gestures, base);
  for (Path& path : paths) {
    for (auto& key : path) {
      for (double& v : key) {
        v = o.likeness * v + (1 - o.likeness) * random->uniform(-kKeySpread, kKeySpread);
      }
    }
  }
  return paths;
}

// A monotone warp of [0, 1] onto itself: u + a sin(pi u) / pi + b sin(2 pi u) / (2 pi),
// whose slope 1 + a cos(pi u) + b cos(2 pi u) stays above 1 - |a| - |b| > 0.
double warped(double u, double a, double b) {
  return u + a * std::sin(kPi * u) / kPi + b * std::sin(2 * kPi * u) / (2 * kPi);
}

models::Example make_example(const Options& o, const Path& path, const std::string& gesture,
                             std::size_t index, Random* random) {
  models::Example e;
  e.name = gesture + "_" + std::string(index < 100 ? "0" : "") + (index < 10 ? "0" : "") +
           std::to_string(index);
  e.file = e.name + htk::kParamSuffix;
  e.gesture = gesture;
  e.sampPeriod = static_cast<int32_t>(htk::kFramePeriod);
  e.vecSize = o.vecSize;
  e.frames =
      o.minFrames + static_cast<std::size_t>(random->next() % (o.maxFrames - o.minFrames + 1));
  const double a = random->uniform(-o.warp, o.warp) * 0.5;
  const double b = random->uniform(-o.warp, o.warp) * 0.5;
  const std::size_t varying = o.vecSize - o.constantFeatures;
  std::vector<double> offset(varying);
  for (double& v : offset) v = o.offset * random->normal();
  e.values.assign(e.frames * o.vecSize, 0.0f);
  for (std::size_t t = 0; t < e.frames; ++t) {
    const double u = warped(static_cast<double>(t) / static_cast<double>(e.frames - 1), a, b);
    for (std::size_t d = 0; d < varying; ++d) {
      const double v = path_at(path, d, u) + offset[d] + o.noise * random->normal();
      e.values[t * o.vecSize + d] = static_cast<float>(v);
    }
  }
  return e;
}

}  // namespace

double Random::normal() {
  const double u = 1.0 - uniform(), v = uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
}

Options clear_options() {
  Options o;
  o.gestures = 4;
  o.examplesPerGesture = 11;
  o.minFrames = 25;
  o.maxFrames = 45;
  o.likeness = 0.5;
  return o;
}

std::string gesture_name(std::size_t g) {
  char name[32];
  std::snprintf(name, sizeof name, "gesture%02zu", g);
  return name;
}

models::TrainingSet make_set(const Options& o) {
  Random random(o.seed);
  const std::vector<Path> paths = gesture_paths(o, &random);
  models::TrainingSet set;
  set.vecSize = o.vecSize;
  for (std::size_t g = 0; g < o.gestures; ++g) {
    set.gestures.push_back(gesture_name(g));
    for (std::size_t i = 0; i < o.examplesPerGesture; ++i) {
      set.examples.push_back(make_example(o, paths[g], gesture_name(g), i, &random));
    }
  }
  return set;
}

namespace {

std::string parameter_bytes(const models::Example& e);

// The point of a gesture path, with the recording's offset and noise.
void add_frame(const std::vector<double>& point, const std::vector<double>& offset, double noise,
               std::size_t vecSize, Random* random, Recording* r) {
  for (std::size_t d = 0; d < vecSize; ++d) {
    const double v = d < point.size() ? point[d] + offset[d] + noise * random->normal() : 0.0;
    r->values.push_back(static_cast<float>(v));
  }
  ++r->frames;
}

std::vector<double> path_point(const Path& path, double u) {
  std::vector<double> p(path.front().size());
  for (std::size_t d = 0; d < p.size(); ++d) p[d] = path_at(path, d, u);
  return p;
}

std::vector<double> blended(const std::vector<double>& a, const std::vector<double>& b, double w) {
  std::vector<double> p(a.size());
  for (std::size_t d = 0; d < p.size(); ++d) p[d] = a[d] * (1 - w) + b[d] * w;
  return p;
}

void add_segment(Recording* r, const std::string& gesture, std::size_t start) {
  if (!r->truth.empty() && r->truth.back().gesture == gesture) {
    r->truth.back().end = r->frames;
  } else {
    r->truth.push_back({gesture, start, r->frames});
  }
}

Recording make_recording(const Options& o, const ContinuousOptions& c,
                         const std::vector<Path>& paths, const std::vector<double>& rest,
                         std::size_t index, Random* random) {
  Recording r;
  char name[32];
  std::snprintf(name, sizeof name, "session%02zu", index);
  r.name = name;
  r.sampPeriod = static_cast<int32_t>(htk::kFramePeriod);
  r.vecSize = o.vecSize;
  std::vector<double> offset(rest.size());
  for (double& v : offset) v = o.offset * random->normal();
  auto rest_frames = [&](std::size_t n) {
    const std::size_t start = r.frames;
    for (std::size_t i = 0; i < n; ++i) add_frame(rest, offset, o.noise, o.vecSize, random, &r);
    add_segment(&r, kRestGesture, start);
  };
  auto rest_length = [&] {
    return c.minRest + static_cast<std::size_t>(random->next() % (c.maxRest - c.minRest + 1));
  };
  rest_frames(rest_length());
  for (std::size_t k = 0; k < c.gesturesPerRecording; ++k) {
    const std::size_t g = static_cast<std::size_t>(random->next() % paths.size());
    const Path& path = paths[g];
    const std::size_t frames =
        o.minFrames + static_cast<std::size_t>(random->next() % (o.maxFrames - o.minFrames + 1));
    const double a = random->uniform(-o.warp, o.warp) * 0.5;
    const double b = random->uniform(-o.warp, o.warp) * 0.5;
    std::size_t start = r.frames;
    for (std::size_t i = 1; i <= c.blendFrames; ++i) {
      const double w = static_cast<double>(i) / static_cast<double>(c.blendFrames + 1);
      add_frame(blended(rest, path_point(path, 0), w), offset, o.noise, o.vecSize, random, &r);
    }
    add_segment(&r, kRestGesture, start);
    start = r.frames;
    for (std::size_t t = 0; t < frames; ++t) {
      const double u = warped(static_cast<double>(t) / static_cast<double>(frames - 1), a, b);
      add_frame(path_point(path, u), offset, o.noise, o.vecSize, random, &r);
    }
    add_segment(&r, gesture_name(g), start);
    start = r.frames;
    for (std::size_t i = 1; i <= c.blendFrames; ++i) {
      const double w = static_cast<double>(i) / static_cast<double>(c.blendFrames + 1);
      add_frame(blended(path_point(path, 1), rest, w), offset, o.noise, o.vecSize, random, &r);
    }
    add_segment(&r, kRestGesture, start);
    rest_frames(rest_length());
  }
  return r;
}

// An example of the hand at rest: the posture, an offset, noise.
models::Example rest_example(const Options& o, const std::vector<double>& rest, std::size_t index,
                             Random* random) {
  Recording r;
  std::vector<double> offset(rest.size());
  for (double& v : offset) v = o.offset * random->normal();
  const std::size_t frames =
      o.minFrames + static_cast<std::size_t>(random->next() % (o.maxFrames - o.minFrames + 1));
  for (std::size_t t = 0; t < frames; ++t) add_frame(rest, offset, o.noise, o.vecSize, random, &r);
  models::Example e;
  e.name = std::string(kRestGesture) + "_" + (index < 100 ? "0" : "") + (index < 10 ? "0" : "") +
           std::to_string(index);
  e.file = e.name + htk::kParamSuffix;
  e.gesture = kRestGesture;
  e.sampPeriod = static_cast<int32_t>(htk::kFramePeriod);
  e.vecSize = o.vecSize;
  e.frames = r.frames;
  e.values = std::move(r.values);
  return e;
}

}  // namespace

Corpus make_corpus(const Options& o, const ContinuousOptions& c) {
  Random random(o.seed);
  const std::vector<Path> paths = gesture_paths(o, &random);
  Corpus corpus;
  corpus.set.vecSize = o.vecSize;
  for (std::size_t g = 0; g < o.gestures; ++g) {
    corpus.set.gestures.push_back(gesture_name(g));
    for (std::size_t i = 0; i < o.examplesPerGesture; ++i) {
      corpus.set.examples.push_back(make_example(o, paths[g], gesture_name(g), i, &random));
    }
  }
  // What follows has its own numbers, so the gestures stay make_set's.
  Random more(c.seed * 0x9E3779B97F4A7C15ull + o.seed);
  std::vector<double> rest(o.vecSize - o.constantFeatures);
  for (double& v : rest) v = more.uniform(-kKeySpread, kKeySpread);
  corpus.set.gestures.push_back(kRestGesture);
  for (std::size_t i = 0; i < c.restExamples; ++i) {
    corpus.set.examples.push_back(rest_example(o, rest, i, &more));
  }
  for (std::size_t k = 0; k < c.recordings; ++k) {
    corpus.recordings.push_back(make_recording(o, c, paths, rest, k, &more));
  }
  return corpus;
}

std::string recording_bytes(const Recording& r) {
  models::Example e;
  e.frames = r.frames;
  e.vecSize = r.vecSize;
  e.sampPeriod = r.sampPeriod;
  e.values = r.values;
  return parameter_bytes(e);
}

std::string truth_mlf(const std::vector<Recording>& recordings) {
  std::string mlf = htk::kMlfHeader;
  for (const Recording& r : recordings) {
    mlf += htk::mlf_pattern_line(r.name + htk::kLabelSuffix);
    for (const TrueSegment& s : r.truth) {
      mlf += std::to_string(static_cast<int64_t>(s.start) * r.sampPeriod) + " " +
             std::to_string(static_cast<int64_t>(s.end) * r.sampPeriod) + " " + s.gesture + "\n";
    }
    mlf += htk::kMlfTerminator;
  }
  return mlf;
}

namespace {

std::string parameter_bytes(const models::Example& e) {
  htk::ParamHeader h;
  h.nSamples = static_cast<int32_t>(e.frames);
  h.sampPeriod = e.sampPeriod;
  h.sampSize = static_cast<uint16_t>(e.vecSize * htk::kFloatBytes);
  h.parmKind = e.parmKind;
  std::string bytes(htk::kHeaderBytes + e.values.size() * htk::kFloatBytes, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(bytes.data());
  htk::encode_header(h, out);
  out += htk::kHeaderBytes;
  for (float v : e.values) {
    htk::put_be_float(out, v);
    out += htk::kFloatBytes;
  }
  return bytes;
}

}  // namespace

bool write_set(const models::TrainingSet& set, const std::string& dir, htk::Error* err) {
  std::string labfiles, scp, gestures, mlf = htk::kMlfHeader;
  for (const models::Example& e : set.examples) {
    const int32_t duration =
        static_cast<int32_t>(e.frames * static_cast<std::size_t>(e.sampPeriod));
    const std::string label = htk::gestconv_label_line(duration, e.gesture);
    if (!htk::write_whole(dir + "/" + e.file, parameter_bytes(e), err) ||
        !htk::write_whole(dir + "/" + e.name + htk::kLabelSuffix, label, err)) {
      return false;
    }
    // The entry as collate writes it: each line followed by a space.
    mlf += htk::mlf_pattern_line(e.name + htk::kLabelSuffix);
    mlf += label.substr(0, label.size() - 1) + "\n .\n";
    labfiles += e.name + htk::kLabelSuffix + "\n";
    scp += e.file + "\n";
  }
  for (const std::string& g : set.gestures) gestures += g + "\n";
  return htk::write_whole(dir + "/labels.mlf", mlf, err) &&
         htk::write_whole(dir + "/labfiles", labfiles, err) &&
         htk::write_whole(dir + "/train.scp", scp, err) &&
         htk::write_whole(dir + "/gestures", gestures, err);
}

}  // namespace synthetic
