// gestkit check, step three: the parameter files, one at a time, and the
// summary of the set.
#include <algorithm>
#include <cmath>
#include <map>

#include "gestkit/check/check_internal.h"
#include "gestkit/common/strings.h"
#include "gestkit/common/text_io.h"
#include "htk/htk_format.h"
#include "htk/param_file.h"

namespace gestkit {
namespace check_detail {
namespace {

// Running sums over the frames of one vector length: per gesture the sum of
// each feature, and over all of them each feature's smallest and largest
// value.
struct FeatureSums {
  std::size_t vectorSize = 0;
  std::vector<std::size_t> examples;  // indexes into Inputs::examples
  std::map<std::string, std::pair<std::vector<double>, uint64_t>> perGesture;  // sums, frames
  std::vector<float> min, max;
  uint64_t frames = 0;
};

// One parameter file's frames, summed while it is read.
struct FileSums {
  std::vector<double> sum;
  std::vector<float> min, max;
  bool finite = true;
};

// The header fields that HTK cannot use, each a finding. True when none.
bool check_fields(const Example& e, const htk::ParamHeader& h, Findings* findings) {
  const std::size_t before = findings->count();
  if (h.parmKind != htk::kParmKindUser) {
    findings->error(e.extPath, e.name, "bad-kind",
                    "parameter kind " + htk::kind_name(h.parmKind) + " (parmKind " +
                        std::to_string(h.parmKind) + "), not USER (9)");
  }
  if (h.nSamples <= 0) {
    findings->error(e.extPath, e.name, "no-samples",
                    "nSamples is " + std::to_string(h.nSamples) + ": no frame to train on");
  }
  if (h.sampPeriod <= 0) {
    findings->error(e.extPath, e.name, "bad-period",
                    "sampPeriod is " + std::to_string(h.sampPeriod) + ", not a positive time");
  }
  if (h.sampSize == 0 || h.sampSize % htk::kFloatBytes != 0) {
    findings->error(e.extPath, e.name, "bad-sample-size",
                    "sampSize is " + std::to_string(h.sampSize) + ", not a positive multiple of " +
                        std::to_string(htk::kFloatBytes));
  }
  return findings->count() == before;
}

// Compares the label file's end time with the parameter file's length.
void check_end_time(const Example& e, const htk::ParamHeader& h, Findings* findings) {
  if (!e.labelRead || h.nSamples < 0 || h.sampPeriod <= 0) return;
  const htk::LabelLine& last = e.labels.back();
  const int64_t n = h.nSamples;
  const std::string at = "line " + std::to_string(last.lineNo) + ": the end time " +
                         std::to_string(last.end);
  if (last.layout == htk::LabelLayout::kFramekeep) {
    const int64_t expected = n * htk::kFramePeriod;
    if (last.end != expected) {
      findings->error(e.labPath, e.name, "end-time",
                      at + " is not the " + counted(n, "frame", "frames") + " of " + e.extPath +
                          " x " + std::to_string(htk::kFramePeriod) + " = " +
                          std::to_string(expected));
    }
    return;
  }
  const int64_t from = n * h.sampPeriod, to = (n + 1) * h.sampPeriod;
  if (last.end < from || last.end >= to) {
    findings->error(e.labPath, e.name, "end-time",
                    at + " does not fit " + e.extPath + ": " + counted(n, "frame", "frames") +
                        " of " + std::to_string(h.sampPeriod) + " make a duration from " +
                        std::to_string(from) + " up to " + std::to_string(to) +
                        " (not included)");
  }
}

// Reads every frame, looking for values that are not finite and summing.
// False on a read error, with the reason in *why.
bool read_frames(htk::ParamReader* reader, const Example& e, Findings* findings, FileSums* sums,
                 std::string* why) {
  const std::size_t size = reader->vector_size();
  sums->sum.assign(size, 0.0);
  sums->min.assign(size, INFINITY);
  sums->max.assign(size, -INFINITY);
  sums->finite = true;
  std::vector<float> v(size);
  while (reader->next(v.data(), why)) {
    for (std::size_t i = 0; i < size; ++i) {
      const float x = v[i];
      if (!std::isfinite(x)) {
        if (sums->finite) {
          findings->error(e.extPath, e.name, "not-finite",
                          "frame " + std::to_string(reader->samples_read() - 1) + ", value " +
                              std::to_string(i) + " (both from 0) is " + float_text(x) +
                              "; HTK cannot train on it");
        }
        sums->finite = false;
        continue;
      }
      sums->sum[i] += x;
      sums->min[i] = std::min(sums->min[i], x);
      sums->max[i] = std::max(sums->max[i], x);
    }
  }
  return why->empty();
}

void merge(const FileSums& file, uint64_t frames, const std::string& gesture,
           FeatureSums* into) {
  auto& [sum, count] = into->perGesture[gesture];
  if (sum.empty()) sum.assign(into->vectorSize, 0.0);
  if (into->min.empty()) {
    into->min.assign(into->vectorSize, INFINITY);
    into->max.assign(into->vectorSize, -INFINITY);
  }
  for (std::size_t i = 0; i < into->vectorSize; ++i) {
    sum[i] += file.sum[i];
    into->min[i] = std::min(into->min[i], file.min[i]);
    into->max[i] = std::max(into->max[i], file.max[i]);
  }
  count += frames;
  into->frames += frames;
}

FeatureSums& sums_for(std::vector<FeatureSums>* groups, std::size_t vectorSize) {
  for (FeatureSums& g : *groups) {
    if (g.vectorSize == vectorSize) return g;
  }
  groups->emplace_back();
  groups->back().vectorSize = vectorSize;
  return groups->back();
}

// Checks one parameter file; adds its example to the summary when it can
// be read, and its frames to the sums when they are all finite.
bool check_param_file(const CheckOptions& options, std::size_t index, const Example& e,
                      htk::ParamReader* reader, Findings* findings, CheckResult* result,
                      std::vector<FeatureSums>* groups) {
  std::string why;
  const bool opened = reader->open(e.extPath, &why);
  const htk::ParamFault fault = reader->fault();
  if (!reader->has_header()) {
    const bool truncated = fault == htk::ParamFault::kTruncated;
    findings->error(e.extPath, e.name, truncated ? "truncated" : "unreadable", why);
    return truncated;
  }
  const htk::ParamHeader h = reader->header();
  check_fields(e, h, findings);
  if (fault == htk::ParamFault::kTruncated || fault == htk::ParamFault::kPadded) {
    findings->error(e.extPath, e.name, fault == htk::ParamFault::kTruncated ? "truncated"
                                                                             : "padded",
                    why);
  } else if (fault == htk::ParamFault::kReadError) {
    findings->error(e.extPath, e.name, "unreadable", why);
  }
  check_end_time(e, h, findings);
  if (!opened) return true;
  if (h.nSamples > 0 && h.nSamples < options.minFrames) {
    findings->error(e.extPath, e.name, "too-few-frames",
                    counted(static_cast<uint64_t>(h.nSamples), "frame", "frames") +
                        ", fewer than --min-frames " + std::to_string(options.minFrames));
  }
  result->examples.push_back({e.name, e.gesture, e.extPath, h.nSamples,
                              to_seconds(int64_t{h.nSamples} * h.sampPeriod)});
  FileSums sums;
  if (!read_frames(reader, e, findings, &sums, &why)) {
    findings->error(e.extPath, e.name, "unreadable", why);
    return true;
  }
  if (h.parmKind != htk::kParmKindUser || h.nSamples == 0) return true;
  FeatureSums& group = sums_for(groups, reader->vector_size());
  group.examples.push_back(index);
  if (sums.finite) merge(sums, static_cast<uint64_t>(h.nSamples), e.gesture, &group);
  return true;
}

// Features that never change over the frames summed; one finding.
void check_constant_features(const FeatureSums& group, const std::string& setFile,
                             Findings* findings) {
  if (group.frames == 0) return;
  std::string which;
  std::size_t count = 0;
  for (std::size_t i = 0; i < group.vectorSize; ++i) {
    if (group.min[i] != group.max[i]) continue;
    which += (which.empty() ? "" : ", ") + std::to_string(i) + " (always " +
             float_text(group.min[i]) + ")";
    ++count;
  }
  if (count == 0) return;
  findings->warning(setFile, "", "constant-feature",
                    std::string(count == 1 ? "feature " : "features ") + which +
                        ", counted from 0, never change" + (count == 1 ? "s" : "") + " over the " +
                        counted(group.frames, "frame", "frames") +
                        " of the set: HTK's variance estimate for " +
                        (count == 1 ? "it" : "them") + " is 0");
}

Spread spread_of(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  s.min = values.front();
  s.max = values.back();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return s;
}

void summarise(const FeatureSums* group, CheckResult* result) {
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> byGesture;
  for (const ExampleSummary& e : result->examples) {
    auto& [frames, seconds] = byGesture[e.gesture];
    frames.push_back(static_cast<double>(e.frames));
    seconds.push_back(e.seconds);
    result->frames += static_cast<uint64_t>(e.frames);
    result->seconds += e.seconds;
  }
  for (auto& [name, lists] : byGesture) {
    GestureSummary g;
    g.name = name;
    g.examples = lists.first.size();
    g.frames = spread_of(std::move(lists.first));
    g.seconds = spread_of(std::move(lists.second));
    if (group != nullptr) {
      auto it = group->perGesture.find(name);
      if (it != group->perGesture.end() && it->second.second > 0) {
        g.meanFrames = it->second.second;
        for (double sum : it->second.first) g.mean.push_back(sum / g.meanFrames);
      }
    }
    result->gestures.push_back(std::move(g));
  }
  std::sort(result->examples.begin(), result->examples.end(),
            [](const ExampleSummary& a, const ExampleSummary& b) { return a.extPath < b.extPath; });
}

}  // namespace

void check_params(const CheckOptions& options, const Inputs& inputs, Findings* findings,
                  CheckResult* result, bool* readAny) {
  htk::ParamReader reader;  // one for every file, so its buffer is made once
  std::vector<FeatureSums> groups;
  for (std::size_t i = 0; i < inputs.examples.size(); ++i) {
    const Example& e = inputs.examples[i];
    if (e.extPath.empty()) continue;
    if (check_param_file(options, i, e, &reader, findings, result, &groups)) *readAny = true;
  }
  // The vector length of most files is the set's; the others are faults.
  const FeatureSums* main = nullptr;
  for (const FeatureSums& g : groups) {
    if (main == nullptr || g.examples.size() > main->examples.size()) main = &g;
  }
  if (main != nullptr) {
    result->vectorSize = main->vectorSize;
    for (const FeatureSums& g : groups) {
      if (&g == main) continue;
      for (std::size_t index : g.examples) {
        const Example& e = inputs.examples[index];
        findings->error(e.extPath, e.name, "vector-size",
                        "frames of " + counted(g.vectorSize, "value", "values") +
                            ", but most of the set has " + std::to_string(main->vectorSize) +
                            ": HTK needs one length");
      }
    }
    check_constant_features(*main, inputs.setFile, findings);
  }
  summarise(main, result);
}

}  // namespace check_detail
}  // namespace gestkit
