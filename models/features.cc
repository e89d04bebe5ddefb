#include "models/features.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "htk/htk_format.h"
#include "htk/param_file.h"
#include "models/parallel.h"

namespace models {
namespace {

using htk::ErrorCode;

bool refuse(htk::Error* err, std::string why) {
  return htk::fail(err, ErrorCode::kInvalid, std::move(why));
}

bool has(uint16_t kind, uint16_t qualifier) { return (kind & qualifier) != 0; }

struct QualifierLetter {
  char letter;
  uint16_t bit;
};
const QualifierLetter kLetters[] = {
    {'E', htk::kQualEnergy}, {'N', htk::kQualNoAbsEnergy}, {'D', htk::kQualDelta},
    {'A', htk::kQualAccel},  {'C', htk::kQualCompressed},  {'Z', htk::kQualZeroMean},
    {'K', htk::kQualChecksum}, {'0', htk::kQualZeroth},    {'O', htk::kQualZeroth},
    {'V', htk::kQualNoVar},  {'T', htk::kQualThird},
};

using Layout = htk::FrameLayout;

// The base kinds whose data are no feature vectors, and what they are.
const char* not_features(uint16_t base) {
  switch (base) {
    case htk::kWaveform:
      return "sampled waveforms, not feature vectors: these models train on parameter files of "
             "features (HTK's HCopy makes them from waveforms)";
    case htk::kIRefc:
      return "reflection coefficients stored as 16-bit integers, which these models do not "
             "read: they take vectors of floats (HCopy turns IREFC into LPREFC)";
    case htk::kDiscrete:
      return "vector-quantised codebook indices, not the continuous vectors of floats these "
             "models take";
    default:
      return nullptr;
  }
}

bool layout_of(uint16_t kind, std::size_t vecSize, Layout* layout, htk::Error* err) {
  const std::string name = htk::kind_name(kind);
  const uint16_t base = kind & htk::kBaseKindMask;
  if (base > htk::kLastBaseKind) return refuse(err, "unknown parameter kind " + name);
  if (const char* what = not_features(base)) return refuse(err, "kind " + name + ": " + what);
  if (has(kind, htk::kQualNoVar)) {
    return refuse(err, "kind " + name + ": _V (VQ indices beside the vectors) is not read");
  }
  return htk::frame_layout(kind, vecSize, layout, err);
}

// What a target asks that frames of the source kind cannot give, or nullptr.
const char* unreachable(uint16_t source, uint16_t target) {
  if (has(target, htk::kQualEnergy) && !has(source, htk::kQualEnergy)) {
    return "the files hold no energy (_E), which cannot be computed from their values";
  }
  if (has(source, htk::kQualEnergy) && !has(target, htk::kQualEnergy)) {
    return "the files hold an energy (_E), which the target leaves out: that is not done here";
  }
  if (has(target, htk::kQualZeroth) && !has(source, htk::kQualZeroth)) {
    return "the files hold no c0 (_0), which cannot be computed from their values";
  }
  if (has(source, htk::kQualZeroth) && !has(target, htk::kQualZeroth)) {
    return "the files hold c0 (_0), which the target leaves out: that is not done here";
  }
  if (has(source, htk::kQualZeroMean) && !has(target, htk::kQualZeroMean)) {
    return "the files' statics are zero mean (_Z), which cannot be undone";
  }
  if (has(source, htk::kQualNoAbsEnergy) && !has(target, htk::kQualNoAbsEnergy)) {
    return "the files hold no absolute energy (_N), which cannot be given back";
  }
  return nullptr;
}

// The values a loop below keeps in registers at a time, as one vector of
// the width the instruction set holds (SSE2's two doubles, AVX2's four):
// each lane the scalar operation, so the same bits whatever the width.
typedef double Doubles2 __attribute__((vector_size(2 * sizeof(double))));
typedef double Doubles4 __attribute__((vector_size(4 * sizeof(double))));

// Subtracts from each of width values of n frames (rows stride values
// apart) its mean over the frames: the sum taken from 0 in frame order,
// divided by n. A block of values at a time, its sums in registers.
template <typename Block>
__attribute__((always_inline)) inline void subtract_means(double* rows, std::size_t n,
                                                          std::size_t width, std::size_t stride) {
  constexpr std::size_t kBlock = sizeof(Block) / sizeof(double);
  const double count = static_cast<double>(n);
  std::size_t d = 0;
  for (; d + kBlock <= width; d += kBlock) {
    Block mean = {}, r;
    for (std::size_t t = 0; t < n; ++t) {
      std::memcpy(&r, rows + t * stride + d, sizeof r);
      mean += r;
    }
    mean /= count;
    for (std::size_t t = 0; t < n; ++t) {
      double* at = rows + t * stride + d;
      std::memcpy(&r, at, sizeof r);
      r -= mean;
      std::memcpy(at, &r, sizeof r);
    }
  }
  for (; d < width; ++d) {
    double mean = 0;
    for (std::size_t t = 0; t < n; ++t) mean += rows[t * stride + d];
    mean /= count;
    for (std::size_t t = 0; t < n; ++t) rows[t * stride + d] -= mean;
  }
}

// One frame's regression: o[d] = (sum_{k=1..w} k (ahead[k-1][d] -
// behind[k-1][d])) * scale for each of width values, the sum taken from 0
// in the order of k. The sums of a block of values stay in registers over
// the window (o is written once, never read back), which is what makes
// the loop fast; the operations and their order are those of the plain
// sum, so the bits are too.
template <typename Block>
__attribute__((always_inline)) inline void regress_frame(const double* const* ahead,
                                                         const double* const* behind, int w,
                                                         double scale, std::size_t width,
                                                         double* o) {
  constexpr std::size_t kBlock = sizeof(Block) / sizeof(double);
  std::size_t d = 0;
  for (; d + kBlock <= width; d += kBlock) {
    Block sum = {}, x, y;
    for (int k = 1; k <= w; ++k) {
      std::memcpy(&x, ahead[k - 1] + d, sizeof x);
      std::memcpy(&y, behind[k - 1] + d, sizeof y);
      const double weight = k;
      sum += weight * (x - y);
    }
    sum *= scale;
    std::memcpy(o + d, &sum, sizeof sum);
  }
  for (; d < width; ++d) {
    double sum = 0;
    for (int k = 1; k <= w; ++k) {
      const double weight = k;
      sum += weight * (ahead[k - 1][d] - behind[k - 1][d]);
    }
    o[d] = sum * scale;
  }
}

// out[t] = sum_{k=1..w} k (in[t+k] - in[t-k]) / (2 sum k^2) for each of
// width values, frames t of n, the first and last frames standing in
// beyond the ends. Rows lie stride values apart in both.
template <typename Block>
__attribute__((always_inline)) inline void regress(const double* in, std::size_t n,
                                                  std::size_t width, std::size_t stride, int w,
                                                  double* out) {
  double norm = 0;
  for (int k = 1; k <= w; ++k) norm += 2.0 * k * k;
  const double scale = 1.0 / norm;
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(n) - 1;
  const double* ahead[kMaxFeatureWindow];
  const double* behind[kMaxFeatureWindow];
  for (std::ptrdiff_t t = 0; t <= last; ++t) {
    for (int k = 1; k <= w; ++k) {
      ahead[k - 1] = in + static_cast<std::size_t>(std::min(t + k, last)) * stride;
      behind[k - 1] = in + static_cast<std::size_t>(std::max<std::ptrdiff_t>(t - k, 0)) * stride;
    }
    regress_frame<Block>(ahead, behind, w, scale, width,
                         out + static_cast<std::size_t>(t) * stride);
  }
}

// What FeaturePipeline::apply() needs of a plan.
struct RowPlan {
  std::size_t statics, inSize, outSize, inStatics, outStatics;
  const bool* inHas;
  const std::size_t* inBlocks;
  const bool* derive;
  const bool* keep;
  const int* windows;
  bool zeroMean;
};

// The features of frames frames at in into out (frames x outSize): the
// statics (all S of them), then each block of S, frame after frame in rows
// of 4 S doubles at rows. Compiled twice, for the base instruction set and
// for AVX2: the same operations in the same order (none fused into one
// rounding: AVX2 has no fused multiply-add, and the file is compiled
// without contraction), so the same bits, on wider vectors.
template <typename Block>
__attribute__((always_inline)) inline void derive_rows(const RowPlan& p, const float* in,
                                                       std::size_t frames, double* rows,
                                                       float* out) {
  const std::size_t s = p.statics, stride = 4 * s;
  for (std::size_t t = 0; t < frames; ++t) {
    const float* x = in + t * p.inSize;
    double* row = rows + t * stride;
    for (std::size_t d = 0; d < p.inStatics; ++d) row[d] = x[d];
    for (int b = 0; b < 3; ++b) {
      if (!p.inHas[b]) continue;
      for (std::size_t d = 0; d < s; ++d) row[(b + 1) * s + d] = x[p.inBlocks[b] + d];
    }
  }
  if (p.zeroMean) subtract_means<Block>(rows, frames, p.inStatics, stride);
  for (int b = 0; b < 3; ++b) {
    if (p.derive[b]) {
      regress<Block>(rows + b * s, frames, s, stride, p.windows[b], rows + (b + 1) * s);
    }
  }
  for (std::size_t t = 0; t < frames; ++t) {
    const double* row = rows + t * stride;
    float* o = out + t * p.outSize;
    for (std::size_t d = 0; d < p.outStatics; ++d) o[d] = static_cast<float>(row[d]);
    o += p.outStatics;
    for (int b = 0; b < 3; ++b) {
      if (!p.keep[b]) continue;
      for (std::size_t d = 0; d < s; ++d) o[d] = static_cast<float>(row[(b + 1) * s + d]);
      o += s;
    }
  }
}

void derive_rows_plain(const RowPlan& p, const float* in, std::size_t frames, double* rows,
                       float* out) {
  derive_rows<Doubles2>(p, in, frames, rows, out);
}

__attribute__((target("avx2"))) void derive_rows_avx2(const RowPlan& p, const float* in,
                                                      std::size_t frames, double* rows,
                                                      float* out) {
  derive_rows<Doubles4>(p, in, frames, rows, out);
}

}  // namespace

bool parse_kind_name(const std::string& name, uint16_t* kind, htk::Error* err) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::size_t underscore = upper.find('_');
  const std::string base = upper.substr(0, underscore);
  uint16_t code = htk::kLastBaseKind + 1;
  for (uint16_t b = 0; b <= htk::kLastBaseKind; ++b) {
    if (htk::kind_name(b) == base) code = b;
  }
  const std::string shown = "\"" + name + "\"";
  if (code > htk::kLastBaseKind) {
    return refuse(err, shown + " is not a parameter kind: " + (base.empty() ? "no" : "unknown") +
                           " base kind" + (base.empty() ? "" : " " + base) +
                           " (USER, MFCC, FBANK, PLP, ANON, ...)");
  }
  for (std::size_t i = underscore; i < upper.size(); i += 2) {
    const char letter = i + 1 < upper.size() ? upper[i + 1] : '\0';
    const bool alone = i + 2 >= upper.size() || upper[i + 2] == '_';
    uint16_t bit = 0;
    for (const QualifierLetter& q : kLetters) {
      if (q.letter == letter) bit = q.bit;
    }
    if (upper[i] != '_' || bit == 0 || !alone) {
      return refuse(err, shown + " is not a parameter kind: qualifiers are _E _N _D _A _C _Z _K "
                             "_0 _V _T, each after one underscore");
    }
    if (code & bit) return refuse(err, shown + " names _" + std::string(1, letter) + " twice");
    code |= bit;
  }
  *kind = code;
  return true;
}

bool parse_target(const std::string& name, FeatureTarget* target, htk::Error* err) {
  uint16_t kind;
  if (!parse_kind_name(name, &kind, err)) return false;
  target->given = true;
  target->kind = kind;
  return true;
}

uint16_t frame_kind(uint16_t parmKind) {
  return static_cast<uint16_t>(parmKind & ~(htk::kQualCompressed | htk::kQualChecksum));
}

bool check_frame_kind(uint16_t kind, std::size_t vecSize, htk::Error* err) {
  Layout layout;
  return layout_of(kind, vecSize, &layout, err);
}

bool FeaturePipeline::plan(uint16_t sourceKind, std::size_t sourceSize,
                           const FeatureTarget& target, htk::Error* err) {
  *this = FeaturePipeline();
  Layout in;
  if (!layout_of(sourceKind, sourceSize, &in, err)) return false;
  inSize_ = outSize_ = sourceSize;
  kind_ = sourceKind;
  if (!target.given) return true;
  uint16_t wanted = target.kind;
  const uint16_t base = wanted & htk::kBaseKindMask;
  if (base == htk::kAnon) {
    wanted = static_cast<uint16_t>((wanted & ~htk::kBaseKindMask) |
                                   (sourceKind & htk::kBaseKindMask));
  }
  const std::string name = htk::kind_name(wanted);
  if (has(wanted, htk::kQualCompressed | htk::kQualChecksum)) {
    return refuse(err, "_C and _K say how a file is stored: a target kind takes neither");
  }
  if ((wanted & htk::kBaseKindMask) != (sourceKind & htk::kBaseKindMask)) {
    return refuse(err, "the files are of kind " + htk::kind_name(sourceKind) +
                           ": their base kind cannot become " +
                           htk::kind_name(wanted & htk::kBaseKindMask) +
                           " (ANON stands for the files' own)");
  }
  if (const char* fault = htk::qualifier_fault(wanted)) {
    return refuse(err, "kind " + name + " is not one HTK defines: " + fault);
  }
  if (const char* why = unreachable(sourceKind, wanted)) return refuse(err, why);
  const int windows[3] = {target.windows.delta, target.windows.accel, target.windows.third};
  const char* names[3] = {"delta", "acceleration", "third-differential"};
  for (int b = 0; b < 3; ++b) {
    if (windows[b] < 1 || windows[b] > kMaxFeatureWindow) {
      return refuse(err, std::string("the ") + names[b] + " window " +
                             std::to_string(windows[b]) + " is not from 1 to " +
                             std::to_string(kMaxFeatureWindow) + " frames");
    }
    windows_[b] = windows[b];
  }
  Layout out = in;
  out.noAbsEnergy = has(wanted, htk::kQualNoAbsEnergy);
  out.blocks[0] = has(wanted, htk::kQualDelta);
  out.blocks[1] = has(wanted, htk::kQualAccel);
  out.blocks[2] = has(wanted, htk::kQualThird);
  statics_ = in.statics;
  inStatics_ = in.stored_statics();
  outStatics_ = out.stored_statics();
  std::size_t at = inStatics_;
  for (int b = 0; b < 3; ++b) {
    inHas_[b] = in.blocks[b];
    if (in.blocks[b]) {
      inBlocks_[b] = at;
      at += statics_;
    }
    keep_[b] = out.blocks[b];
    derive_[b] = out.blocks[b] && !in.blocks[b];
  }
  zeroMean_ = has(wanted, htk::kQualZeroMean) && !has(sourceKind, htk::kQualZeroMean);
  kind_ = wanted;
  outSize_ = out.size();
  identity_ = wanted == sourceKind;
  return true;
}

void FeaturePipeline::apply(const float* in, std::size_t frames, std::vector<float>* out) const {
  if (identity_) {
    out->assign(in, in + frames * inSize_);
    return;
  }
  out->resize(frames * outSize_);
  if (frames == 0) return;
  // The rows in double precision; the memory a thread's, kept from file to
  // file.
  thread_local std::vector<double> rows;
  rows.resize(frames * 4 * statics_);  // every value read is written first
  const RowPlan plan{statics_, inSize_, outSize_, inStatics_, outStatics_, inHas_, inBlocks_,
                     derive_, keep_, windows_, zeroMean_};
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) {
    derive_rows_avx2(plan, in, frames, rows.data(), out->data());
  } else {
    derive_rows_plain(plan, in, frames, rows.data(), out->data());
  }
}

std::size_t FeaturePipeline::lookahead() const {
  // The statics and the blocks the source holds are there at once; a
  // derived block needs its window of the block before it.
  std::size_t before = 0, most = 0;
  for (int b = 0; b < 3; ++b) {
    if (derive_[b]) {
      before += static_cast<std::size_t>(windows_[b]);
    } else if (inHas_[b]) {
      before = 0;
    }
    if (keep_[b]) most = std::max(most, before);
  }
  return most;
}

bool plan_model_features(uint16_t sourceKind, std::size_t sourceSize, const FeatureTarget& target,
                         const ModelSet& set, FeaturePipeline* pipeline, htk::Error* err) {
  if (!pipeline->plan(sourceKind, sourceSize, target, err)) return false;
  const std::string kind = htk::kind_name(pipeline->kind());
  if (!set.parmKind.empty() && kind != set.parmKind) {
    return refuse(err, "frames of kind " + kind + ", the models are for " + set.parmKind);
  }
  if (pipeline->vec_size() != set.vecSize) {
    return refuse(err, std::to_string(pipeline->vec_size()) + " values a frame where " +
                           std::to_string(set.vecSize) + " are expected");
  }
  return true;
}

StaticMean::StaticMean(const FeaturePipeline& pipeline)
    : inSize_(pipeline.inSize_), sums_(pipeline.zeroMean_ ? pipeline.inStatics_ : 0, 0.0) {}

void StaticMean::add(const float* in, std::size_t frames) {
  // In file order, frame after frame, as apply() sums them.
  const std::size_t statics = sums_.size();
  double* sum = sums_.data();
  for (std::size_t t = 0; t < frames; ++t) {
    const float* x = in + t * inSize_;
    for (std::size_t d = 0; d < statics; ++d) sum[d] += static_cast<double>(x[d]);
  }
  frames_ += frames;
}

bool FeatureStream::open(const FeaturePipeline& pipeline, htk::Error* err,
                         const StaticMean* mean) {
  open_ = ended_ = false;
  plan_ = pipeline;
  taken_ = given_ = 0;
  for (uint64_t& d : done_) d = 0;
  mean_.clear();
  meanFrames_ = 0;
  lookahead_ = plan_.lookahead();
  if (plan_.zeroMean_) {
    if (mean == nullptr || mean->inSize_ != plan_.inSize_ ||
        mean->sums_.size() != plan_.inStatics_) {
      return refuse(err, "features of kind " + htk::kind_name(plan_.kind_) +
                             " subtract the mean of the whole stream from its statics (_Z): "
                             "it must be taken first");
    }
    meanFrames_ = mean->frames_;
    mean_ = mean->sums_;
    // As apply() divides; a stream of no frame has no mean, and no frame
    // to take it from.
    if (meanFrames_ > 0) {
      for (double& m : mean_) m /= static_cast<double>(meanFrames_);
    }
  }
  stride_ = 4 * plan_.statics_;
  for (int b = 0; b < 3; ++b) {
    double norm = 0;
    for (int k = 1; k <= plan_.windows_[b]; ++k) norm += 2.0 * k * k;
    scales_[b] = 1.0 / norm;
  }
  // The rows a frame's features reach back and ahead to, and one more
  // being taken, rounded up to a power of two.
  std::size_t rows = 2;
  while (rows < 2 * lookahead_ + 2) rows *= 2;
  mask_ = rows - 1;
  if (!plan_.identity_) rows_.assign(rows * stride_, 0.0);
  open_ = true;
  return true;
}

void FeatureStream::take(const float* x) {
  const FeaturePipeline& p = plan_;
  const std::size_t s = p.statics_;
  double* r = row(taken_);
  if (mean_.empty()) {
    for (std::size_t d = 0; d < p.inStatics_; ++d) r[d] = x[d];
  } else {
    for (std::size_t d = 0; d < p.inStatics_; ++d) r[d] = static_cast<double>(x[d]) - mean_[d];
  }
  for (int b = 0; b < 3; ++b) {
    if (!p.inHas_[b]) continue;
    for (std::size_t d = 0; d < s; ++d) r[(b + 1) * s + d] = x[p.inBlocks_[b] + d];
  }
  ++taken_;
}

// Derives every row each derived block can have now (all of them once the
// stream has ended), block after block, with the arithmetic of regress(),
// then gives the features of the rows every block has.
void FeatureStream::derive_ready(std::vector<float>* out, bool ended) {
  const FeaturePipeline& p = plan_;
  const std::size_t s = p.statics_;
  uint64_t ready = taken_;  // rows of the block before, there
  uint64_t complete = taken_;
  for (int b = 0; b < 3; ++b) {
    if (!p.derive_[b]) {
      if (p.inHas_[b]) ready = taken_;
      continue;
    }
    const int w = p.windows_[b];
    const double scale = scales_[b];
    const uint64_t last = taken_ - 1;
    uint64_t& t = done_[b];
    for (; ended ? t < ready : t + static_cast<uint64_t>(w) < ready; ++t) {
      double* o = row(t) + (b + 1) * s;
      for (std::size_t d = 0; d < s; ++d) o[d] = 0;
      for (int k = 1; k <= w; ++k) {
        const uint64_t uk = static_cast<uint64_t>(k);
        const double* ahead = row(std::min(t + uk, last)) + b * s;
        const double* behind = row(t >= uk ? t - uk : 0) + b * s;
        for (std::size_t d = 0; d < s; ++d) o[d] += k * (ahead[d] - behind[d]);
      }
      for (std::size_t d = 0; d < s; ++d) o[d] *= scale;
    }
    ready = t;
    complete = std::min(complete, t);
  }
  const std::size_t first = out->size();
  out->resize(first + static_cast<std::size_t>(complete - given_) * p.outSize_);
  float* o = out->data() + first;
  for (; given_ < complete; ++given_) {
    const double* r = row(given_);
    for (std::size_t d = 0; d < p.outStatics_; ++d) *o++ = static_cast<float>(r[d]);
    for (int b = 0; b < 3; ++b) {
      if (!p.keep_[b]) continue;
      for (std::size_t d = 0; d < s; ++d) *o++ = static_cast<float>(r[(b + 1) * s + d]);
    }
  }
}

bool FeatureStream::push(const float* in, std::size_t frames, std::vector<float>* out,
                         htk::Error* err) {
  if (!open_) return refuse(err, "push before the stream is open");
  if (ended_) return refuse(err, "push after finish");
  const std::size_t n = plan_.inSize_, count = frames * n;
  bool finite = true;
  for (std::size_t i = 0; i < count; ++i) finite = finite && std::isfinite(in[i]);
  if (!finite) {
    for (std::size_t i = 0; i < count; ++i) {
      if (std::isfinite(in[i])) continue;
      return refuse(err, "frame " + std::to_string(taken_ + i / n) + ", value " +
                             std::to_string(i % n) +
                             (std::isnan(in[i]) ? " is not a number (NaN)" : " is infinite"));
    }
  }
  if (plan_.zeroMean_ && taken_ + frames > meanFrames_) {
    return refuse(err, "more frames than the " + std::to_string(meanFrames_) +
                           " the mean of the statics was taken over: the stream changed since");
  }
  if (plan_.identity_) {
    out->insert(out->end(), in, in + count);
    taken_ += frames;
    given_ += frames;
    return true;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    take(in + f * n);
    derive_ready(out, false);
  }
  return true;
}

bool FeatureStream::finish(std::vector<float>* out, htk::Error* err) {
  if (!open_) return refuse(err, "finish before the stream is open");
  if (ended_) return refuse(err, "finish after finish");
  ended_ = true;
  if (plan_.zeroMean_ && taken_ != meanFrames_) {
    return refuse(err, std::to_string(taken_) + " frames where the mean of the statics was "
                           "taken over " + std::to_string(meanFrames_) +
                           ": the stream changed since");
  }
  if (!plan_.identity_ && taken_ > 0) derive_ready(out, true);
  return true;
}

bool derive_set_features(TrainingSet* set, const FeatureTarget& target, htk::Error* err,
                         unsigned jobs) {
  if (set->examples.empty()) return true;
  const std::size_t size = set->vecSize != 0 ? set->vecSize : set->examples.front().vecSize;
  FeaturePipeline pipeline;
  if (!pipeline.plan(set->parmKind, size, target, err)) {
    if (target.given) err->add_context("target " + htk::kind_name(target.kind));
    return false;
  }
  if (pipeline.identity()) return true;
  parallel_for(set->examples.size(), jobs, [&](std::size_t i, unsigned) {
    Example& e = set->examples[i];
    std::vector<float> features;
    pipeline.apply(e.values.data(), e.frames, &features);
    e.values = std::move(features);
    e.vecSize = pipeline.vec_size();
    e.parmKind = pipeline.kind();
  });
  set->vecSize = pipeline.vec_size();
  set->parmKind = pipeline.kind();
  return true;
}

bool read_features(const std::string& path, const FeatureTarget& target, Example* example,
                   htk::Error* err) {
  if (!read_example(path, 0, example, err)) return false;
  FeaturePipeline pipeline;
  if (!pipeline.plan(example->parmKind, example->vecSize, target, err)) {
    err->add_context(path);
    return false;
  }
  if (pipeline.identity()) return true;
  std::vector<float> features;
  pipeline.apply(example->values.data(), example->frames, &features);
  example->values = std::move(features);
  example->vecSize = pipeline.vec_size();
  example->parmKind = pipeline.kind();
  return true;
}

bool read_model_features(const std::string& path, const FeatureTarget& target,
                         const ModelSet& models, Example* example, htk::Error* err) {
  if (!read_features(path, target, example, err)) return false;
  const std::string kind = htk::kind_name(example->parmKind);
  if (!models.parmKind.empty() && kind != models.parmKind) {
    return refuse(err, path + ": frames of kind " + kind + ", the models are for " +
                           models.parmKind);
  }
  if (example->frames > 0 && example->vecSize != models.vecSize) {
    return refuse(err, path + ": " + std::to_string(example->vecSize) + " values a frame where " +
                           std::to_string(models.vecSize) + " are expected");
  }
  return true;
}

}  // namespace models
