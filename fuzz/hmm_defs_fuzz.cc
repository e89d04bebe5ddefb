// Text read as HTK's HMM definition language (the files of a MODELS folder,
// as train writes them and as HTK's tools write them back). No input may
// crash the reader; what it accepts must hold together: every HMM scores a
// few frames without a NaN and with the best path no likelier than all
// paths, and the set written back reads back to the same text. The work
// of one input is bounded twice: the target reads at most kMaxInputBytes of
// it, and checks only sets of at most kMaxCheckedValues values, since
// shared macros let a few hundred bytes stand for tens of thousands of
// values, each of them scored, written and read again.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/input_bound.h"
#include "htk/error.h"
#include "models/hmm_reader.h"
#include "models/hmm_writer.h"
#include "models/scoring.h"

namespace {

// Room for every form of the language several times over: the options,
// each kind of macro defined and used, HMMs of several states and
// components, as train writes them (the seed "trained", two models of two
// components, is 888 bytes) and as HTK's tools and hands write them. The
// reader's own bounds (states, components, the values macros copy in) are
// far beyond what any input of this length reaches; they are tested with
// files made for them. Grown with inputs of up to 4096 bytes for an hour,
// the corpus ran at 9,300 inputs a second.
constexpr std::size_t kMaxInputBytes = 1024;

// Scoring, writing and reading back cost a few microseconds a value under
// the sanitizers: a set that holds more is only read. Without macros an
// input of kMaxInputBytes hardly holds more (a value takes a digit and a
// space), so only the sets that copies of macros make large go unchecked,
// and no check takes another path for thousands of values than for a few.
constexpr std::size_t kMaxCheckedValues = kMaxInputBytes / 2;
constexpr std::size_t kFrames = 3;

// Means, variances and transition probabilities.
std::size_t values_of(const models::ModelSet& set) {
  std::size_t n = 0;
  for (const models::Hmm& h : set.hmms) {
    n += h.transP.size();
    for (const models::HmmState& s : h.states) n += s.mixes.size() * 2 * set.vecSize;
  }
  return n;
}

void check_scores(const models::ModelSet& set) {
  if (set.hmms.empty()) return;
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

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_bound::default_max_len(argc, argv, kMaxInputBytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), std::min(size, kMaxInputBytes));
  models::ModelSet set;
  htk::Error err;
  if (!models::read_model_text(text, "fuzz", &set, &err)) {
    if (!err.failed() || err.message.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (values_of(set) > kMaxCheckedValues) return 0;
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
