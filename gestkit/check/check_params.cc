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

// Running sums over the frames of one vector length and kind: per gesture
// the sum of each feature, and over all of them each feature's mean, sum of
// squared deviations from it, its first value and whether it ever differs
// from it.
struct FeatureSums {
  std::size_t vectorSize = 0;
  uint16_t kind = htk::kParmKindUser;  // the frames' kind, without _C and _K
  std::vector<std::size_t> examples;  // indexes into Inputs::examples
  std::map<std::string, std::pair<std::vector<double>, uint64_t>> perGesture;  // sums, frames
  std::vector<double> mean, squares, first;
  std::vector<bool> changes;
  uint64_t frames = 0;
};

// One parameter file's frames, summed while it is read: each feature's
// values less its value in the first frame (shift), and their squares, so
// that the spread of large values close together keeps its digits. A
// feature never changes over the file exactly when its squares stay 0.
struct FileSums {
  std::vector<double> shift, sum, squares;
  bool finite = true;
};

// The frames a file of this header holds: nSamples, less the 4 samples of
// a compressed file's scale and offset.
int64_t frames_of(const htk::ParamHeader& h) {
  if (!htk::kind_is_compressed_floats(h.parmKind)) return h.nSamples;
  return int64_t{h.nSamples} - htk::kCompressedHeadSamples;
}

// The header fields that HTK cannot use, each a finding. True when none.
bool check_fields(const Example& e, const htk::ParamHeader& h, Findings* findings) {
  const std::size_t before = findings->count();
  const bool compressed = htk::kind_is_compressed_floats(h.parmKind);
  const std::size_t valueBytes = compressed ? htk::kCompressedValueBytes : htk::kFloatBytes;
  htk::FrameLayout layout;
  htk::Error why;
  if (!compressed && !htk::kind_holds_floats(h.parmKind)) {
    findings->error(e.extPath, e.name, "bad-kind",
                    "parameter kind " + htk::kind_name(h.parmKind) + " (parmKind " +
                        std::to_string(h.parmKind) + ") holds no vectors of floats to train on");
  } else if (h.sampSize > 0 && h.sampSize % valueBytes == 0 &&
             !htk::frame_layout(h.parmKind, h.sampSize / valueBytes, &layout, &why)) {
    findings->error(e.extPath, e.name, "bad-kind", why.message);
  }
  if (!htk::refuse_checksum(h.parmKind, &why)) {
    findings->error(e.extPath, e.name, "checksum",
                    "parameter kind " + htk::kind_name(h.parmKind) + ": " + why.message);
  }
  if (frames_of(h) <= 0) {
    findings->error(e.extPath, e.name, "no-samples",
                    "nSamples is " + std::to_string(h.nSamples) +
                        (compressed ? ", 4 of them the compression's scale and offset" : "") +
                        ": no frame to train on");
  }
  if (h.sampPeriod <= 0) {
    findings->error(e.extPath, e.name, "bad-period",
                    "sampPeriod is " + std::to_string(h.sampPeriod) + ", not a positive time");
  }
  if (h.sampSize == 0 || h.sampSize % valueBytes != 0) {
    findings->error(e.extPath, e.name, "bad-sample-size",
                    "sampSize is " + std::to_string(h.sampSize) + ", not a positive multiple of " +
                        std::to_string(valueBytes));
  }
  return findings->count() == before;
}

// Compares the label file's end time with the parameter file's length.
void check_end_time(const Example& e, const htk::ParamHeader& h, Findings* findings) {
  // No frames: "no-samples" says it; no duration fits.
  if (!e.labelRead || frames_of(h) <= 0 || h.sampPeriod <= 0) return;
  const htk::LabelLine& last = e.labels.back();
  const int64_t n = frames_of(h);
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
  // gestconv makes sampPeriod the duration divided by the frames,
  // truncated: the duration it was made from lies from n x sampPeriod up to
  // n x (sampPeriod + 1), the second not included.
  const int64_t from = n * h.sampPeriod, to = n * (int64_t{h.sampPeriod} + 1);
  if (last.end < from || last.end >= to) {
    findings->error(e.labPath, e.name, "end-time",
                    at + " does not fit " + e.extPath + ": " + counted(n, "frame", "frames") +
                        " of " + std::to_string(h.sampPeriod) +
                        " come from a duration from " + std::to_string(from) + " up to " +
                        std::to_string(to) + " (not included)");
  }
}

// Reads every frame, looking for values that are not finite and summing.
// False on a read error, with the reason in *why.
bool read_frames(htk::ParamReader* reader, const Example& e, Findings* findings, FileSums* sums,
                 htk::Error* why) {
  const std::size_t size = reader->vector_size();
  sums->shift.assign(size, 0.0);
  sums->sum.assign(size, 0.0);
  sums->squares.assign(size, 0.0);
  sums->finite = true;
  std::vector<float> v(size);
  const float* x = v.data();
  double *shift = sums->shift.data(), *sum = sums->sum.data(), *squares = sums->squares.data();
  bool first = true;
  while (reader->next(v.data(), why)) {
    // A file with a value that is not finite stays out of the sums; it is
    // read on only for the faults of its later frames.
    if (!sums->finite) continue;
    if (first) {
      for (std::size_t i = 0; i < size; ++i) shift[i] = std::isfinite(x[i]) ? x[i] : 0.0;
      first = false;
    }
    // Finite floats add up to a finite double; one that is not makes the
    // probe NaN or infinite, which is checked once a frame.
    double probe = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const double d = static_cast<double>(x[i]) - shift[i];
      sum[i] += d;
      squares[i] += d * d;
      probe += d;
    }
    if (std::isfinite(probe)) continue;
    std::size_t i = 0;
    while (std::isfinite(x[i])) ++i;
    findings->error(e.extPath, e.name, "not-finite",
                    "frame " + std::to_string(reader->samples_read() - 1) + ", value " +
                        std::to_string(i) + " (both from 0) is " + float_text(x[i]) +
                        "; HTK cannot train on it");
    sums->finite = false;
  }
  return !why->failed();
}

// Adds a file's sums to the group's: its raw sums to its gesture's, and
// its mean and squared deviations to the set's by the pairwise rule (Chan,
// Golub and LeVeque), which keeps them exact for any order of files.
void merge(const FileSums& file, uint64_t frames, const std::string& gesture,
           FeatureSums* into) {
  auto& [sum, count] = into->perGesture[gesture];
  const std::size_t size = into->vectorSize;
  if (sum.empty()) sum.assign(size, 0.0);
  if (into->mean.empty()) {
    into->mean.assign(size, 0.0);
    into->squares.assign(size, 0.0);
    into->first = file.shift;
    into->changes.assign(size, false);
  }
  const double n = static_cast<double>(frames);
  const double before = static_cast<double>(into->frames), after = before + n;
  for (std::size_t i = 0; i < size; ++i) {
    const double fileMean = file.shift[i] + file.sum[i] / n;
    const double fileSquares = std::max(file.squares[i] - file.sum[i] * file.sum[i] / n, 0.0);
    sum[i] += file.shift[i] * n + file.sum[i];
    const double delta = fileMean - into->mean[i];
    into->mean[i] += delta * n / after;
    into->squares[i] += fileSquares + delta * delta * before * n / after;
    if (file.squares[i] > 0 || file.shift[i] != into->first[i]) into->changes[i] = true;
  }
  count += frames;
  into->frames += frames;
}

FeatureSums& sums_for(std::vector<FeatureSums>* groups, std::size_t vectorSize, uint16_t kind) {
  for (FeatureSums& g : *groups) {
    if (g.vectorSize == vectorSize && g.kind == kind) return g;
  }
  groups->emplace_back();
  groups->back().vectorSize = vectorSize;
  groups->back().kind = kind;
  return groups->back();
}

// Checks one parameter file; adds its example to the summary when it can
// be read, and its frames to the sums when they are all finite.
bool check_param_file(const CheckOptions& options, std::size_t index, const Example& e,
                      htk::ParamReader* reader, Findings* findings, CheckResult* result,
                      std::vector<FeatureSums>* groups) {
  htk::Error why;
  const bool opened = reader->open(e.extPath, &why, htk::Compressed::kDecode);
  const htk::ParamFault fault = reader->fault();
  if (!reader->has_header()) {
    const bool truncated = fault == htk::ParamFault::kTruncated;
    findings->error(e.extPath, e.name, truncated ? "truncated" : "unreadable", why.message);
    return truncated;
  }
  const htk::ParamHeader h = reader->header();
  check_fields(e, h, findings);
  if (fault == htk::ParamFault::kTruncated || fault == htk::ParamFault::kPadded) {
    findings->error(e.extPath, e.name, fault == htk::ParamFault::kTruncated ? "truncated"
                                                                             : "padded",
                    why.message);
  } else if (fault == htk::ParamFault::kReadError) {
    findings->error(e.extPath, e.name, "unreadable", why.message);
  } else if (fault == htk::ParamFault::kBadCompression) {
    findings->error(e.extPath, e.name, "bad-compression", why.message);
  }
  check_end_time(e, h, findings);
  if (!opened) return true;
  const int64_t frames = reader->frames();
  if (frames > 0 && frames < options.minFrames) {
    findings->error(e.extPath, e.name, "too-few-frames",
                    counted(static_cast<uint64_t>(frames), "frame", "frames") +
                        ", fewer than --min-frames " + std::to_string(options.minFrames));
  }
  ExampleSummary summary;
  summary.name = e.name;
  summary.gesture = e.gesture;
  summary.extPath = e.extPath;
  summary.frames = frames;
  summary.sampPeriod = h.sampPeriod;
  summary.seconds = to_seconds(frames * h.sampPeriod);
  result->examples.push_back(std::move(summary));
  // The frames of a _K file, whose checksum cannot be checked, are not
  // used (check_fields() says so).
  if (!htk::refuse_checksum(h.parmKind, nullptr)) return true;
  FileSums sums;
  if (!read_frames(reader, e, findings, &sums, &why)) {
    findings->error(e.extPath, e.name, "unreadable", why.message);
    return true;
  }
  const auto kind =
      static_cast<uint16_t>(h.parmKind & ~(htk::kQualCompressed | htk::kQualChecksum));
  // A kind whose parts do not divide its frames is a "bad-kind" already.
  htk::FrameLayout layout;
  if (frames == 0 || !htk::frame_layout(kind, reader->vector_size(), &layout, nullptr)) return true;
  FeatureSums& group = sums_for(groups, reader->vector_size(), kind);
  group.examples.push_back(index);
  if (sums.finite) merge(sums, static_cast<uint64_t>(frames), e.gesture, &group);
  return true;
}

// Features that never change over the frames summed; one finding.
void check_constant_features(const FeatureSums& group, const std::string& setFile,
                             Findings* findings) {
  if (group.frames == 0) return;
  std::string which;
  std::size_t count = 0;
  for (std::size_t i = 0; i < group.vectorSize; ++i) {
    if (group.changes[i]) continue;
    which += (which.empty() ? "" : ", ") + std::to_string(i) + " (always " +
             float_text(static_cast<float>(group.first[i])) + ")";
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

// The set's mean and deviation of each feature, and each gesture's means
// as z-scores against them.
void add_z_scores(const FeatureSums& group, CheckResult* result) {
  if (group.frames == 0) return;
  result->featureFrames = group.frames;
  result->featureMean = group.mean;
  for (double squares : group.squares) {
    result->featureDeviation.push_back(std::sqrt(squares / static_cast<double>(group.frames)));
  }
  for (GestureSummary& g : result->gestures) {
    for (std::size_t k = 0; k < g.mean.size(); ++k) {
      const double sd = result->featureDeviation[k];
      g.z.push_back(sd > 0 ? (g.mean[k] - result->featureMean[k]) / sd : 0.0);
    }
  }
}

// Marks the gestures whose median frame rate is off the others'.
void mark_rates(CheckResult* result) {
  std::vector<double> medians;
  for (const GestureSummary& g : result->gestures) {
    if (g.timedExamples > 0) medians.push_back(g.framesPerSecond.median);
  }
  if (medians.size() < 2) return;
  const double typical = spread_of(medians).median;
  for (GestureSummary& g : result->gestures) {
    if (g.timedExamples == 0) continue;
    const double ratio = g.framesPerSecond.median / typical;
    g.rateDiffers = ratio < 1 - kRateTolerance || ratio > 1 + kRateTolerance;
  }
}

struct GestureLists {
  std::vector<double> frames, seconds, rates;
};

void summarise(const FeatureSums* group, CheckResult* result) {
  std::map<std::string, GestureLists> byGesture;
  for (const ExampleSummary& e : result->examples) {
    GestureLists& lists = byGesture[e.gesture];
    lists.frames.push_back(static_cast<double>(e.frames));
    lists.seconds.push_back(e.seconds);
    if (e.sampPeriod > 0) {
      lists.rates.push_back(static_cast<double>(htk::kTimeUnitsPerSecond) / e.sampPeriod);
    }
    result->frames += static_cast<uint64_t>(e.frames);
    result->seconds += e.seconds;
  }
  for (auto& [name, lists] : byGesture) {
    GestureSummary g;
    g.name = name;
    g.examples = lists.frames.size();
    g.frames = spread_of(std::move(lists.frames));
    g.seconds = spread_of(std::move(lists.seconds));
    g.timedExamples = lists.rates.size();
    g.framesPerSecond = spread_of(std::move(lists.rates));
    if (group != nullptr) {
      auto it = group->perGesture.find(name);
      if (it != group->perGesture.end() && it->second.second > 0) {
        g.meanFrames = it->second.second;
        for (double sum : it->second.first) g.mean.push_back(sum / g.meanFrames);
      }
    }
    result->gestures.push_back(std::move(g));
  }
  if (group != nullptr) add_z_scores(*group, result);
  mark_rates(result);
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
  // The vector length and kind of most files are the set's; the others
  // are faults.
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
        if (g.vectorSize != main->vectorSize) {
          findings->error(e.extPath, e.name, "vector-size",
                          "frames of " + counted(g.vectorSize, "value", "values") +
                              ", but most of the set has " + std::to_string(main->vectorSize) +
                              ": HTK needs one length");
        } else {
          findings->error(e.extPath, e.name, "kind-differs",
                          "frames of kind " + htk::kind_name(g.kind) +
                              ", but most of the set has " + htk::kind_name(main->kind) +
                              ": HTK needs one kind");
        }
      }
    }
    check_constant_features(*main, inputs.setFile, findings);
  }
  summarise(main, result);
}

void check_balance(const Inputs& inputs, Findings* findings, CheckResult* result) {
  std::vector<double> counts;
  for (const GestureSummary& g : result->gestures) {
    if (!g.name.empty()) counts.push_back(static_cast<double>(g.examples));
  }
  if (counts.size() < 2) return;
  const double median = spread_of(counts).median;
  for (GestureSummary& g : result->gestures) {
    if (g.name.empty() || 3 * static_cast<double>(g.examples) >= median) continue;
    g.fewExamples = true;
    findings->warning(inputs.setFile, "", "few-examples",
                      "the gesture \"" + g.name + "\" has " +
                          counted(g.examples, "example", "examples") +
                          ", fewer than a third of the " + plain_number(median, 1) +
                          " of the median gesture: its model has little to learn from");
  }
}

void check_lengths(double tolerance, Findings* findings, CheckResult* result) {
  std::map<std::string, const GestureSummary*> byName;
  for (const GestureSummary& g : result->gestures) byName[g.name] = &g;
  for (const ExampleSummary& e : result->examples) {
    const auto it = byName.find(e.gesture);
    if (e.gesture.empty() || it == byName.end() || it->second->examples < 3) continue;
    const double median = it->second->frames.median, n = static_cast<double>(e.frames);
    if (n * tolerance >= median && n <= median * tolerance) continue;
    const std::string bound = n > median ? "over " + plain_number(tolerance, 2) + " times"
                                         : "under 1/" + plain_number(tolerance, 2) + " of";
    findings->warning(e.extPath, e.name, "length-outlier",
                      counted(static_cast<uint64_t>(std::max<int64_t>(e.frames, 0)), "frame",
                              "frames") +
                          ", " + bound + " its gesture's median of " + plain_number(median, 1) +
                          " frames: " +
                          (n > median ? "two takes in one, or another gesture's recording?"
                                      : "cut short, or another gesture's recording?"));
  }
}

}  // namespace check_detail
}  // namespace gestkit
