#include "gestkit/spot/spot_verb.h"

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "gestkit/common/exit_status.h"
#include "gestkit/common/frame_source.h"
#include "gestkit/common/json_text.h"
#include "gestkit/common/ordered_work.h"
#include "gestkit/common/strings.h"
#include "gestkit/common/text_io.h"
#include "gestkit/models/verb_support.h"
#include "htk/file_id.h"
#include "htk/htk_format.h"
#include "htk/label_file.h"
#include "htk/mlf.h"
#include "htk/param_file.h"
#include "htk/text.h"
#include "htk/whole_file.h"
#include "models/features.h"
#include "models/hmm_reader.h"
#include "models/models_folder.h"
#include "models/parallel.h"
#include "spot/spotter.h"

namespace gestkit {
namespace {

// Frames read and pushed at once: a few kilobytes, whatever the file.
constexpr std::size_t kChunkFrames = 256;
constexpr std::size_t kAheadPerThread = 4;
constexpr std::size_t kMlfFlushBytes = 1 << 16;

// What became of one file.
struct Outcome {
  std::string error;  // "PATH: reason" when it was refused
  std::vector<std::string> warnings;
  int64_t frames = 0;
  int32_t sampPeriod = 0;
  std::vector<spot::Segment> segments;
};

// The models and the loop network every file is spotted with, and the
// features they take (MODELS/config).
struct SpotModels {
  models::ModelSet set;
  models::FeatureTarget target;
  std::shared_ptr<const spot::LoopNetwork> net;
};

// Opens path and plans how its frames become the models' features, with
// the checks and messages of recognize: a kind the models cannot take,
// one their features cannot be derived from, features of another kind or
// size than theirs. "PATH: reason" in *err.
bool open_planned(const std::string& path, const SpotModels& m, FrameSource* source,
                  models::FeaturePipeline* pipeline, htk::Error* err) {
  if (!source->open(path, err)) return false;
  const uint16_t kind = models::frame_kind(source->parm_kind());
  if (!models::check_frame_kind(kind, source->vec_size(), err) ||
      !models::plan_model_features(kind, source->vec_size(), m.target, m.set, pipeline, err)) {
    err->add_context(path);
    return false;
  }
  return true;
}

// The first of two readings of a file whose features subtract its mean
// (_Z): the sums of its statics, a chunk at a time.
bool take_mean(const std::string& path, const SpotModels& m, models::StaticMean* mean,
               htk::Error* err) {
  FrameSource source;
  models::FeaturePipeline pipeline;
  if (!open_planned(path, m, &source, &pipeline, err)) return false;
  std::vector<float> chunk(kChunkFrames * source.vec_size());
  for (std::size_t got = 1; got > 0;) {
    if (!source.read(chunk.data(), kChunkFrames, &got, err)) return false;
    mean->add(chunk.data(), got);
  }
  return true;
}

// Reads the file a chunk at a time, turns its frames into the models'
// features as they come (FeatureStream: the same features as recognize
// derives from the whole file) and pushes them into a spotter.
bool spot_stream(const std::string& path, FrameSource* source,
                 const models::FeaturePipeline& pipeline, const models::StaticMean* mean,
                 spot::Spotter* spotter, Outcome* o, htk::Error* err) {
  models::FeatureStream stream;
  if (!pipeline.identity() && !stream.open(pipeline, err, mean)) return false;
  std::vector<float> chunk(kChunkFrames * source->vec_size()), features;
  for (;;) {
    std::size_t got = 0;
    if (!source->read(chunk.data(), kChunkFrames, &got, err)) return false;
    const bool ended = got == 0;
    const float* frames = chunk.data();
    std::size_t count = got * source->vec_size();
    if (!pipeline.identity()) {
      features.clear();
      if (!(ended ? stream.finish(&features, err)
                  : stream.push(chunk.data(), got, &features, err))) {
        err->add_context(path);
        return false;
      }
      frames = features.data();
      count = features.size();
    }
    if (!spotter->push(frames, count, &o->segments, err)) {
      err->add_context(path);
      return false;
    }
    if (ended) return true;
  }
}

// Spots one file with the network: reads it a chunk at a time into a
// spotter (twice for features that subtract its mean), then finishes the
// stream.
Outcome spot_file(const std::string& path, const SpotModels& m) {
  Outcome o;
  FrameSource source;
  models::FeaturePipeline pipeline;
  htk::Error failure;
  if (!open_planned(path, m, &source, &pipeline, &failure)) {
    o.error = failure.message;
    return o;
  }
  models::StaticMean mean(pipeline);
  if (pipeline.subtracts_mean() && !take_mean(path, m, &mean, &failure)) {
    o.error = failure.message;
    return o;
  }
  spot::Spotter spotter;
  if (!spotter.open(m.net, &failure)) {
    o.error = path + ": " + failure.message;
    return o;
  }
  if (!spot_stream(path, &source, pipeline, &mean, &spotter, &o, &failure)) {
    o.error = failure.message;
    return o;
  }
  o.frames = spotter.frames();
  o.warnings = source.warnings();
  const std::size_t shortest = spot::loop_shortest_path(*m.net);
  if (o.frames == 0) {
    o.error = path + ": holds no frame";
  } else if (o.frames < static_cast<int64_t>(shortest)) {
    o.error = path + ": holds " + counted(static_cast<uint64_t>(o.frames), "frame", "frames") +
              ", fewer than the " + std::to_string(shortest) +
              " of the shortest path through any model";
  } else if (!spotter.finish(&o.segments, &failure)) {
    o.error = path + ": " + failure.message;
  } else if ((o.sampPeriod = source.samp_period()) <= 0) {
    o.error = path + ": its sample period is " + std::to_string(o.sampPeriod) +
              ", which gives its frames no time";
  }
  return o;
}

// Where the results go: the table or the JSON document on out, and REC.mlf.
class Output {
 public:
  Output(const SpotVerbOptions& options, const models::ModelSet& set, std::FILE* out)
      : options_(options), out_(out) {
    fileWidth_ = std::string("file").size();
    for (const std::string& f : options.files) {
      fileWidth_ = std::max(fileWidth_, htk::printable(f).size());
    }
    gestureWidth_ = std::string("gesture").size();
    for (const models::Hmm& h : set.hmms) {
      gestureWidth_ = std::max(gestureWidth_, htk::printable(h.name).size());
    }
  }

  bool open_mlf(htk::Error* err) {
    if (options_.output.empty()) return true;
    if (!mlf_.create(options_.output, err)) {
      err->add_context(options_.output);
      return false;
    }
    mlfText_ = htk::kMlfHeader;
    return true;
  }

  void begin() {
    if (options_.json) {
      std::fputs("{\"files\":[", out_);
    } else {
      row("file", "start", "end", "gesture", "score");
    }
  }

  // Adds a file spotted; false with the reason when REC.mlf cannot take it.
  bool add(const std::string& file, const Outcome& o, htk::Error* err) {
    if (options_.json) {
      if (!first_) std::fputc(',', out_);
      first_ = false;
      std::fputs(json_text(json_of(file, o)).c_str(), out_);
    } else {
      for (const spot::Segment& s : o.segments) {
        if (s.rest) continue;
        row(htk::printable(file), seconds_text(s.start * int64_t{o.sampPeriod}),
            seconds_text(s.end * int64_t{o.sampPeriod}), htk::printable(s.gesture),
            fixed_number(s.score, 4));
      }
    }
    if (options_.output.empty()) return true;
    mlfText_ += htk::mlf_pattern_line(rec_entry_name(file) + ".rec");
    for (const spot::Segment& s : o.segments) {
      mlfText_ += std::to_string(s.start * int64_t{o.sampPeriod}) + " " +
                  std::to_string(s.end * int64_t{o.sampPeriod}) + " " + s.gesture + " " +
                  fixed_number(s.logLikelihood, 6) + "\n";
    }
    mlfText_ += htk::kMlfTerminator;
    return mlfText_.size() < kMlfFlushBytes || flush_mlf(err);
  }

  void end() {
    if (options_.json) std::fputs("]}\n", out_);
  }

  bool commit_mlf(htk::Error* err) {
    if (options_.output.empty()) return true;
    if (!flush_mlf(err)) return false;
    if (!mlf_.commit(err)) {
      err->add_context(options_.output);
      return false;
    }
    return true;
  }

 private:
  static nlohmann::json json_of(const std::string& file, const Outcome& o) {
    nlohmann::json segments = nlohmann::json::array();
    for (const spot::Segment& s : o.segments) {
      nlohmann::json j = nlohmann::json::object();
      put_text(&j, "gesture", s.gesture);
      j["start"] = s.start;
      j["end"] = s.end;
      j["score"] = json_number(s.score);
      segments.push_back(std::move(j));
    }
    nlohmann::json j = nlohmann::json::object();
    put_text(&j, "file", file);
    j["frames"] = o.frames;
    j["segments"] = std::move(segments);
    return j;
  }

  void row(const std::string& file, const std::string& start, const std::string& end,
           const std::string& gesture, const std::string& score) {
    std::fprintf(out_, "%-*s  %12s  %12s  %-*s  %12s\n", static_cast<int>(fileWidth_),
                 file.c_str(), start.c_str(), end.c_str(), static_cast<int>(gestureWidth_),
                 gesture.c_str(), score.c_str());
  }

  bool flush_mlf(htk::Error* err) {
    if (!htk::write_all(mlf_.fd(), mlfText_.data(), mlfText_.size(), err)) {
      err->add_context(options_.output);
      return false;
    }
    mlfText_.clear();
    return true;
  }

  const SpotVerbOptions& options_;
  std::FILE* out_;
  std::size_t fileWidth_ = 0, gestureWidth_ = 0;
  bool first_ = true;
  htk::TempOutput mlf_;
  std::string mlfText_;
};

// REC.mlf never replaces a file the run reads, and every model's name must
// stand as one word of a label line.
bool check_output(const SpotVerbOptions& options, const models::ModelSet& set, std::FILE* err) {
  std::vector<std::string> read = {join_path(options.models, "hmmdefs"),
                                   join_path(options.models, "macros"),
                                   join_path(options.models, "config")};
  read.insert(read.end(), options.files.begin(), options.files.end());
  for (const std::string& f : options.files) read.push_back(time_file_of(f));
  return check_rec_output("spot", options.output, options.models, set, read, options.files, err);
}

}  // namespace

int run_spot(const SpotVerbOptions& options, std::FILE* out, std::FILE* err) {
  SpotModels m;
  const models::ModelSet& set = m.set;
  htk::Error why;
  if (!models::read_models_folder(options.models, &m.set, &why) ||
      !models::read_models_target(options.models, m.set, &m.target, &why)) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
    return kExitTrouble;
  }
  // A penalty that is not a number is the command line's fault, not the
  // models': say so before the loop is compiled.
  if (!std::isfinite(options.penalty)) {
    std::fprintf(err, "gestkit: spot: --penalty: the penalty must be a finite number\n");
    return kExitTrouble;
  }
  spot::SpotOptions spotOptions;
  spotOptions.rest = options.rest;
  spotOptions.penalty = options.penalty;
  htk::Error failure;
  if (!spot::compile_loop(set, spotOptions, &m.net, &failure)) {
    std::fprintf(err, "gestkit: spot: %s: %s\n",
                 htk::printable(join_path(options.models, "hmmdefs")).c_str(),
                 htk::printable(failure.message).c_str());
    return kExitTrouble;
  }
  if (!options.output.empty() && !check_output(options, set, err)) return kExitTrouble;
  Output output(options, set, out);
  if (!output.open_mlf(&why)) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
    return kExitTrouble;
  }
  ProgressLine progress(err, shows_progress(err, options.quiet));
  std::size_t refused = 0, gestures = 0;
  int64_t frames = 0;
  bool mlfFailed = false;
  output.begin();
  const std::vector<std::string>& files = options.files;
  run_in_order<Outcome>(
      files.size(), models::thread_count(options.jobs), kAheadPerThread,
      [&](std::size_t i) { return spot_file(files[i], m); },
      [&](std::size_t i, const Outcome& o) {
        progress.clear();
        for (const std::string& w : o.warnings) {
          std::fprintf(err, "gestkit: %s\n", htk::printable(w).c_str());
        }
        if (!o.error.empty()) {
          std::fprintf(err, "gestkit: %s\n", htk::printable(o.error).c_str());
          ++refused;
        } else {
          frames += o.frames;
          for (const spot::Segment& s : o.segments) gestures += s.rest ? 0 : 1;
          if (!mlfFailed && !output.add(files[i], o, &why)) mlfFailed = true;
        }
        progress.update("spotting", "files", i + 1, files.size());
      });
  progress.clear();
  output.end();
  if (!options.json) {
    std::fprintf(out, "spotted %s in %s (%s) against %s",
                 counted(gestures, "gesture", "gestures").c_str(),
                 counted(files.size() - refused, "file", "files").c_str(),
                 counted(static_cast<uint64_t>(frames), "frame", "frames").c_str(),
                 counted(set.hmms.size(), "model", "models").c_str());
    if (refused > 0) std::fprintf(out, ", %zu refused", refused);
    if (!options.output.empty()) {
      std::fprintf(out, "; results in %s", htk::printable(options.output).c_str());
    }
    std::fputc('\n', out);
  }
  const bool committed = !mlfFailed && output.commit_mlf(&why);
  return status_after_outputs(committed, why, refused > 0 ? kExitFound : kExitOk, out, err);
}

}  // namespace gestkit
