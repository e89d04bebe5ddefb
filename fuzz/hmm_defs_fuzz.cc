// Text read as HTK's HMM definition language (the files of a MODELS folder,
// as train writes them and as HTK's tools write them back). No input may
// crash the reader; what it accepts must hold together: every HMM scores a
// few frames without a NaN and with the best path no likelier than all
// paths, and the set written back reads back to the same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/hmm_reader.h"
#include "models/hmm_writer.h"
#include "models/scoring.h"

namespace {

// Scoring costs about frames x values; bigger sets are only read.
constexpr std::size_t kMaxScoredValues = 1 << 16;
constexpr std::size_t kFrames = 3;

std::size_t values_of(const models::ModelSet& set) {
  std::size_t n = 0;
  for (const models::Hmm& h : set.hmms) {
    for (const models::HmmState& s : h.states) n += s.mixes.size() * 2 * set.vecSize;
  }
  return n;
}

void check_scores(const models::ModelSet& set) {
  if (set.hmms.empty() || values_of(set) > kMaxScoredValues) return;
  std::vector<float> frames(kFrames * set.vecSize);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i % 7) - 3.0f;
  const models::Scorer scorer(set);
  models::Scorer::Work work;
  std::vector<models::ModelScore> scores(scorer.models());
  for (std::size_t count = 0; count <= kFrames; ++count) {
    scorer.score(frames.data(), count, &work, scores.data());
    for (const models::ModelScore& s : scores) {
      if (std::isnan(s.viterbi) || std::isnan(s.forward)) std::abort();
      if (s.viterbi > s.forward + 1e-9 * (1 + std::fabs(s.forward))) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  models::ModelSet set;
  std::string err;
  if (!models::read_model_text(text, "fuzz", &set, &err)) {
    if (err.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  check_scores(set);
  if (set.vecSize == 0) return 0;  // no vector anywhere: nothing a writer can describe
  // Written back, the set reads back to the same text (the numbers were
  // rounded once, on the first writing).
  const std::string written = models::macros_text(set) + models::hmmdefs_text(set);
  models::ModelSet back;
  if (!models::read_model_text(written, "written", &back, &err)) std::abort();
  if (models::macros_text(back) + models::hmmdefs_text(back) != written) std::abort();
  return 0;
}
