// The first estimate of an HMM: uniform segmentation, then segmental
// k-means (estimate from the alignment, re-align by Viterbi, again).
#include <algorithm>

#include "models/train.h"
#include "models/train_steps.h"

namespace models {
namespace training {

void apply_floor(const std::vector<double>& floor, Gaussian* g) {
  for (std::size_t d = 0; d < g->variance.size(); ++d) {
    g->variance[d] = std::max(g->variance[d], floor[d]);
  }
  g->gConst = gconst(g->variance);
}

Alignment uniform_alignment(const Examples& examples, std::size_t states) {
  Alignment alignment;
  for (const Example* e : examples) {
    std::vector<uint32_t> path(e->frames);
    for (std::size_t t = 0; t < e->frames; ++t) {
      path[t] = static_cast<uint32_t>(t * states / e->frames);
    }
    alignment.push_back(std::move(path));
  }
  return alignment;
}

namespace {

// Means, then variances about them, of the frames aligned to each state.
std::vector<Gaussian> state_gaussians(const Examples& examples, const Alignment& alignment,
                                      std::size_t states, std::size_t vecSize,
                                      const std::vector<double>& floor) {
  std::vector<double> count(states, 0.0), sum(states * vecSize, 0.0), square(states * vecSize, 0.0);
  for (std::size_t r = 0; r < examples.size(); ++r) {
    const float* x = examples[r]->values.data();
    for (std::size_t t = 0; t < alignment[r].size(); ++t, x += vecSize) {
      const std::size_t s = alignment[r][t];
      count[s] += 1;
      for (std::size_t d = 0; d < vecSize; ++d) sum[s * vecSize + d] += x[d];
    }
  }
  std::vector<Gaussian> out(states);
  for (std::size_t s = 0; s < states; ++s) {
    out[s].mean.resize(vecSize);
    for (std::size_t d = 0; d < vecSize; ++d) out[s].mean[d] = sum[s * vecSize + d] / count[s];
  }
  for (std::size_t r = 0; r < examples.size(); ++r) {
    const float* x = examples[r]->values.data();
    for (std::size_t t = 0; t < alignment[r].size(); ++t, x += vecSize) {
      const std::size_t s = alignment[r][t];
      for (std::size_t d = 0; d < vecSize; ++d) {
        const double dev = x[d] - out[s].mean[d];
        square[s * vecSize + d] += dev * dev;
      }
    }
  }
  for (std::size_t s = 0; s < states; ++s) {
    out[s].variance.resize(vecSize);
    for (std::size_t d = 0; d < vecSize; ++d) {
      out[s].variance[d] = square[s * vecSize + d] / count[s];
    }
    apply_floor(floor, &out[s]);
  }
  return out;
}

}  // namespace

Hmm estimate_from_alignment(const std::string& name, const Examples& examples,
                            const Alignment& alignment, std::size_t vecSize,
                            const std::vector<double>& floor) {
  std::size_t states = 0;
  for (const std::vector<uint32_t>& path : alignment) {
    for (uint32_t s : path) states = std::max<std::size_t>(states, s + 1);
  }
  // Stays and moves on of each state, counted along the alignment.
  std::vector<double> stay(states, 0.0), leave(states, 0.0);
  for (const std::vector<uint32_t>& path : alignment) {
    for (std::size_t t = 0; t < path.size(); ++t) {
      if (t + 1 < path.size() && path[t + 1] == path[t]) {
        stay[path[t]] += 1;
      } else {
        leave[path[t]] += 1;
      }
    }
  }
  Hmm hmm = left_to_right_hmm(name, states, 0.5, std::vector<double>(vecSize, 0.0),
                              std::vector<double>(vecSize, 1.0));
  const std::vector<Gaussian> gaussians =
      state_gaussians(examples, alignment, states, vecSize, floor);
  for (std::size_t s = 0; s < states; ++s) {
    hmm.states[s].mixes.assign(1, gaussians[s]);
    const double self = std::max(stay[s] / (stay[s] + leave[s]), kMinSelfLoop);
    hmm.trans(s + 1, s + 1) = self;
    hmm.trans(s + 1, s + 2) = 1.0 - self;
  }
  return hmm;
}

Alignment viterbi_alignment(const Hmm& hmm, const Examples& examples, std::size_t vecSize,
                            const Alignment& before) {
  const Emissions emissions({&hmm}, vecSize);
  const Transitions transitions = compile_transitions(hmm);
  const std::size_t n = hmm.states.size();
  std::vector<double> comp(emissions.slots()), logb;
  std::vector<uint32_t> back;
  Alignment alignment;
  for (std::size_t r = 0; r < examples.size(); ++r) {
    const Example& e = *examples[r];
    logb.resize(e.frames * n);
    for (std::size_t t = 0; t < e.frames; ++t) {
      emissions.log_b(e.values.data() + t * vecSize, comp.data(), logb.data() + t * n);
    }
    std::vector<uint32_t> path;
    viterbi_path(transitions, logb.data(), n, 0, e.frames, &back, &path);
    alignment.push_back(path.empty() ? before[r] : std::move(path));
  }
  return alignment;
}

Hmm initial_hmm(const std::string& name, const Examples& examples, std::size_t vecSize,
                std::size_t states, const std::vector<double>& floor) {
  Alignment alignment = uniform_alignment(examples, states);
  Hmm hmm = estimate_from_alignment(name, examples, alignment, vecSize, floor);
  for (int round = 0; round < kMaxAlignmentRounds; ++round) {
    Alignment next = viterbi_alignment(hmm, examples, vecSize, alignment);
    if (next == alignment) break;
    alignment = std::move(next);
    hmm = estimate_from_alignment(name, examples, alignment, vecSize, floor);
  }
  return hmm;
}

}  // namespace training
}  // namespace models
