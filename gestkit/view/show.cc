#include "gestkit/view/show.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "corpus/text_files.h"
#include "gestkit/common/frame_source.h"
#include "gestkit/common/json_text.h"
#include "gestkit/common/param_input.h"
#include "gestkit/common/strings.h"
#include "gestkit/common/text_io.h"
#include "htk/htk_format.h"
#include "htk/label_file.h"
#include "htk/param_file.h"
#include "htk/text.h"
#include "models/features.h"

namespace gestkit {
namespace {

using nlohmann::json;

int trouble(std::FILE* err, const std::string& what) {
  std::fprintf(err, "gestkit: %s\n", htk::printable(what).c_str());
  return kExitTrouble;
}

// Says whether everything written to out reached it.
int finish(std::FILE* out, std::FILE* err, int status) {
  if (std::fflush(out) != 0 || std::ferror(out)) {
    return trouble(err, "show: cannot write the output");
  }
  return status;
}

// A float as JSON: a number that prints as the float's own shortest text,
// or that text as a string where it is not finite.
json json_float(float value) {
  const std::string text = float_text(value);
  if (!std::isfinite(value)) return text;
  return std::strtod(text.c_str(), nullptr);
}

// The frames shown: first and last index, both included; none when last < first.
struct FrameRange {
  int64_t first = 0;
  int64_t last = -1;
};

bool pick_frames(const ShowOptions& o, int32_t nSamples, FrameRange* range, htk::Error* why) {
  if (o.start > 0 && o.start >= nSamples) {
    return htk::fail(
        why, htk::ErrorCode::kInvalid,
        "--start " + std::to_string(o.start) + " is past the last frame: " +
            (nSamples <= 0 ? "the file has no frames"
                           : "the file has " +
                                 counted(static_cast<uint64_t>(nSamples), "frame", "frames") +
                                 ", so --start goes from 0 to " + std::to_string(nSamples - 1)));
  }
  range->first = o.start;
  range->last = o.end < 0 || o.end >= nSamples ? int64_t{nSamples} - 1 : o.end;
  return true;
}

void print_header_text(const htk::ParamHeader& h, int32_t frames, std::size_t vectorSize,
                       std::FILE* out) {
  std::string rate = "no frame rate";
  if (h.sampPeriod > 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g frames a second",
                  static_cast<double>(htk::kTimeUnitsPerSecond) / h.sampPeriod);
    rate = buffer;
  }
  std::fprintf(out, "samples:        %d\n", h.nSamples);
  if (frames != h.nSamples) {
    std::fprintf(out, "frames:         %d (the first 4 samples hold the compression's scale and "
                 "offset)\n", frames);
  }
  std::fprintf(out, "sample period:  %d x 100 ns (%s)\n", h.sampPeriod, rate.c_str());
  std::fprintf(out, "sample size:    %u bytes\n", static_cast<unsigned>(h.sampSize));
  std::fprintf(out, "kind:           %s (parmKind %u)\n", htk::kind_name(h.parmKind).c_str(),
               static_cast<unsigned>(h.parmKind));
  std::fprintf(out, "vector length:  %zu\n", vectorSize);
  std::fprintf(out, "duration:       %s s\n", seconds_text(int64_t{frames} * h.sampPeriod).c_str());
}

json header_json(const std::string& file, const htk::ParamHeader& h, int32_t frames,
                 std::size_t vectorSize) {
  json j;
  put_text(&j, "file", file);
  j["nSamples"] = h.nSamples;
  j["sampPeriod"] = h.sampPeriod;
  j["framesPerSecond"] = h.sampPeriod > 0
                             ? json(static_cast<double>(htk::kTimeUnitsPerSecond) / h.sampPeriod)
                             : json(nullptr);
  j["sampSize"] = h.sampSize;
  j["parmKind"] = h.parmKind;
  j["kind"] = htk::kind_name(h.parmKind);
  j["vectorSize"] = vectorSize;
  j["seconds"] = to_seconds(int64_t{frames} * h.sampPeriod);
  return j;
}

void print_frame_text(int64_t index, const std::vector<float>& values, std::FILE* out) {
  std::string line = std::to_string(index) + ":";
  for (float v : values) {
    line += ' ';
    line += float_text(v);
  }
  line += '\n';
  std::fputs(line.c_str(), out);
}

// Frames one at a time: from the file, or from the features derived from
// it (--target).
struct FrameSupply {
  std::function<bool(float*, htk::Error*)> read;  // the file's next frame
  const std::vector<float>* features;  // null: the file's own frames
  std::size_t vectorSize;
  std::size_t at = 0;
  bool next(float* values, htk::Error* why) {
    if (features == nullptr) return read(values, why);
    std::copy_n(features->data() + at, vectorSize, values);
    at += vectorSize;
    return true;
  }
};

// Reads frames up to range.last and prints those in the range, as text
// lines or as the elements of a JSON array. False on a read error.
bool print_frames(FrameSupply* supply, const FrameRange& range, bool asJson, std::FILE* out,
                  htk::Error* why) {
  std::vector<float> values(supply->vectorSize);
  for (int64_t index = 0; index <= range.last; ++index) {
    if (!supply->next(values.data(), why)) return false;
    if (index < range.first) continue;
    if (!asJson) {
      print_frame_text(index, values, out);
      continue;
    }
    json frame = json::array();
    for (float v : values) frame.push_back(json_float(v));
    if (index > range.first) std::fputc(',', out);
    std::fputs(json_text(frame).c_str(), out);
  }
  return true;
}

// The file shown: a parameter file open in reader, or a text recording
// read as gestkit spot reads it (frame_source.h), once to its end for its
// length (its frames kept for --target), then again frame by frame, so
// that memory stays a frame and a read buffer whatever its length.
struct ShowInput {
  const ShowOptions* options;
  htk::ParamReader reader;
  bool text = false;
  TextRecordingScan scan;
  FrameSource second;

  htk::ParamHeader header() const { return text ? scan.header() : reader.header(); }
  int32_t frames() const { return text ? scan.header().nSamples : reader.frames(); }
  std::size_t vector_size() const { return text ? scan.vecSize : reader.vector_size(); }
  bool next(float* values, htk::Error* why) {
    if (!text) return reader.next(values, why);
    std::size_t got = 0;
    return second.read(values, 1, &got, why) &&
           (got == 1 || changed_between_readings(options->file, why));
  }
  // The line after "gestkit: " when a frame could not be read.
  std::string read_failure(const htk::Error& why) const {
    return text ? why.message : frame_read_message(options->file, why);
  }
};

// Opens o.file into *in: kExitOk, or the status of a refusal, with its line
// (and a text recording's warnings) on err.
int open_show_input(const ShowOptions& o, ShowInput* in, std::FILE* err) {
  in->options = &o;
  const int refused = open_param_input(o.file, &in->reader, err, &in->text);
  if (refused != kExitOk || !in->text) return refused;
  htk::Error why;
  const bool scanned = scan_text_recording(o.file, o.target.given, &in->scan, &why) &&
                       reopen_text_recording(o.file, &in->second, &why);
  for (const std::string& w : in->scan.warnings) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(w).c_str());
  }
  if (scanned) return kExitOk;
  std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
  return why.code == htk::ErrorCode::kSystem || why.code == htk::ErrorCode::kNotRegular
             ? kExitTrouble
             : kExitFound;
}

// The features of --target for every frame of the file: false on a read
// error (with why), or when the file's kind cannot give them (*planned
// false, with why).
bool derive_features(const ShowOptions& o, ShowInput* in, models::FeaturePipeline* pipeline,
                     std::vector<float>* features, bool* planned, htk::Error* why) {
  *planned = pipeline->plan(models::frame_kind(in->header().parmKind), in->vector_size(),
                            o.target, why);
  if (!*planned) return false;
  if (in->text) {
    pipeline->apply(in->scan.values.data(), static_cast<std::size_t>(in->scan.frames), features);
    return true;
  }
  htk::ParamReader* reader = &in->reader;
  std::vector<float> frames(static_cast<std::size_t>(reader->frames()) * reader->vector_size());
  for (float* at = frames.data(); reader->next(at, why);) at += reader->vector_size();
  if (why->failed() || reader->samples_read() < reader->frames()) return false;
  pipeline->apply(frames.data(), static_cast<std::size_t>(reader->frames()), features);
  return true;
}

void print_target_text(const models::FeaturePipeline& p, std::FILE* out) {
  std::fprintf(out, "features:       %s, %zu values a frame (--target)\n",
               htk::kind_name(p.kind()).c_str(), p.vec_size());
}

int show_param_file(const ShowOptions& o, std::FILE* out, std::FILE* err) {
  ShowInput in;
  const int refused = open_show_input(o, &in, err);
  if (refused != kExitOk) return refused;
  htk::Error why;
  const htk::ParamHeader h = in.header();
  FrameRange range;
  if (!o.headerOnly && !pick_frames(o, in.frames(), &range, &why)) {
    return trouble(err, "show: " + why.message);
  }
  models::FeaturePipeline pipeline;
  std::vector<float> features;
  const auto nextFrame = [&in](float* values, htk::Error* e) { return in.next(values, e); };
  FrameSupply supply{nextFrame, nullptr, in.vector_size()};
  if (o.target.given) {
    bool planned;
    if (!derive_features(o, &in, &pipeline, &features, &planned, &why)) {
      if (!planned) {
        return trouble(err, "show: " + o.file + ": target " + htk::kind_name(o.target.kind) +
                                ": " + why.message);
      }
      std::fprintf(err, "gestkit: %s\n", htk::printable(in.read_failure(why)).c_str());
      return kExitFound;
    }
    supply = {nextFrame, &features, pipeline.vec_size()};
  }
  if (!o.json) {
    print_header_text(h, in.frames(), in.vector_size(), out);
    if (o.target.given) print_target_text(pipeline, out);
    if (!o.headerOnly && !print_frames(&supply, range, false, out, &why)) {
      std::fprintf(err, "gestkit: %s\n", htk::printable(in.read_failure(why)).c_str());
      return finish(out, err, kExitFound);
    }
    return finish(out, err, kExitOk);
  }
  json head = header_json(o.file, h, in.frames(), in.vector_size());
  if (o.target.given) {
    head["target"] = {{"kind", htk::kind_name(pipeline.kind())},
                      {"vectorSize", pipeline.vec_size()}};
  }
  if (o.headerOnly) {
    std::fprintf(out, "%s\n", json_text(head).c_str());
    return finish(out, err, kExitOk);
  }
  // The frames are streamed into the object, so it never holds them all:
  // the header's own text without its closing brace, then the array.
  head["start"] = range.first;
  std::string text = json_text(head);
  text.pop_back();
  std::fprintf(out, "%s,\"frames\":[", text.c_str());
  const bool read = print_frames(&supply, range, true, out, &why);
  std::fputs("]}\n", out);
  if (!read) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(in.read_failure(why)).c_str());
    return finish(out, err, kExitFound);
  }
  return finish(out, err, kExitOk);
}

int show_label_file(const ShowOptions& o, std::FILE* out, std::FILE* err) {
  if (o.headerOnly || o.start != 0 || o.end >= 0) {
    return trouble(err, "show: --header, --start and --end apply to parameter files, not to " +
                            o.file);
  }
  std::string text;
  htk::Error why;
  if (!corpus::read_small_file(o.file, corpus::kMaxLabelFileBytes, &text, &why)) {
    return trouble(err, o.file + ": " + why.message);
  }
  std::vector<htk::LabelLine> lines;
  std::vector<htk::LabelProblem> problems;
  if (!htk::parse_labels(text, &lines, &problems)) {
    for (const htk::LabelProblem& p : problems) {
      std::fprintf(err, "gestkit: %s: line %zu: %s\n", htk::printable(o.file).c_str(), p.lineNo,
                   htk::printable(p.what).c_str());
    }
    return kExitFound;
  }
  if (!o.json) {
    for (const htk::LabelLine& l : lines) {
      std::fprintf(out, "%lld %lld %s\n", static_cast<long long>(l.start),
                   static_cast<long long>(l.end), l.name.c_str());
    }
    return finish(out, err, kExitOk);
  }
  json labels = json::array();
  for (const htk::LabelLine& l : lines) {
    json label = {{"start", l.start}, {"end", l.end}};
    put_text(&label, "name", l.name);
    labels.push_back(std::move(label));
  }
  json doc = {{"labels", labels}};
  put_text(&doc, "file", o.file);
  std::fprintf(out, "%s\n", json_text(doc).c_str());
  return finish(out, err, kExitOk);
}

}  // namespace

int run_show(const ShowOptions& options, std::FILE* out, std::FILE* err) {
  if (options.end >= 0 && options.end < options.start) {
    return trouble(err, "show: --end " + std::to_string(options.end) + " comes before --start " +
                            std::to_string(options.start));
  }
  if (ends_with(options.file, htk::kLabelSuffix)) return show_label_file(options, out, err);
  return show_param_file(options, out, err);
}

}  // namespace gestkit
