// Baum-Welch on isolated examples: one forward-backward pass gathers the
// expected counts, the update turns them into a new HMM.
#include <cmath>

#include "models/train.h"
#include "models/train_steps.h"

namespace models {
namespace training {
namespace {

// The Gaussian each of the emissions' slots came from.
std::vector<const Gaussian*> slot_gaussians(const Hmm& hmm, const Emissions& emissions) {
  std::vector<const Gaussian*> slots(emissions.slots(), nullptr);
  for (std::size_t s = 0; s < hmm.states.size(); ++s) {
    for (std::size_t k = emissions.comp_begin(s); k < emissions.comp_begin(s + 1); ++k) {
      slots[k] = &hmm.states[s].mixes[emissions.mix_of(k)];
    }
  }
  return slots;
}

// Adds the state and component occupations of one example.
void add_occupations(const Emissions& emissions, const std::vector<const Gaussian*>& slots,
                     const Example& e, std::size_t vecSize, const Scratch& w, Accumulators* acc) {
  const Lattice& l = w.lattice;
  const std::size_t n = l.states, k = emissions.slots();
  for (std::size_t t = 0; t < e.frames; ++t) {
    const float* x = e.values.data() + t * vecSize;
    for (std::size_t s = 0; s < n; ++s) {
      const double gamma = std::exp(l.at(l.alpha, t, s) + l.at(l.beta, t, s) - l.logLikelihood);
      if (gamma == 0) continue;
      const std::size_t begin = emissions.comp_begin(s), end = emissions.comp_begin(s + 1);
      for (std::size_t c = begin; c < end; ++c) {
        const double post =
            end - begin == 1 ? gamma : gamma * std::exp(w.comp[t * k + c] - w.logb[t * n + s]);
        acc->occupation[c] += post;
        const std::vector<double>& mean = slots[c]->mean;
        double* sum = acc->sum.data() + c * vecSize;
        double* square = acc->square.data() + c * vecSize;
        for (std::size_t d = 0; d < vecSize; ++d) {
          const double dev = x[d] - mean[d];
          sum[d] += post * dev;
          square[d] += post * dev * dev;
        }
      }
    }
  }
}

// Adds the expected transition counts of one example.
void add_transitions(const Transitions& t, const Lattice& l, const std::vector<double>& logb,
                     Accumulators* acc) {
  const std::size_t n = l.states, size = n + 2;
  double* counts = acc->transitions.data();
  for (std::size_t j = 0; j < n; ++j) {
    counts[j + 1] += std::exp(l.at(l.alpha, 0, j) + l.at(l.beta, 0, j) - l.logLikelihood);
  }
  for (std::size_t f = 0; f + 1 < l.frames; ++f) {
    for (std::size_t j = 0; j < n; ++j) {
      const double ahead = logb[(f + 1) * n + j] + l.at(l.beta, f + 1, j) - l.logLikelihood;
      for (std::size_t p = t.predBegin[j]; p < t.predBegin[j + 1]; ++p) {
        const std::size_t i = t.pred[p];
        counts[(i + 1) * size + j + 1] += std::exp(l.at(l.alpha, f, i) + t.predLog[p] + ahead);
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    counts[(i + 1) * size + n + 1] +=
        std::exp(l.at(l.alpha, l.frames - 1, i) + t.logExit[i] - l.logLikelihood);
  }
}

}  // namespace

double accumulate(const Hmm& hmm, const Examples& examples, std::size_t vecSize, Accumulators* acc,
                  Scratch* w) {
  const Emissions emissions({&hmm}, vecSize);
  const Transitions transitions = compile_transitions(hmm);
  const std::vector<const Gaussian*> slots = slot_gaussians(hmm, emissions);
  const std::size_t n = hmm.states.size(), k = emissions.slots(), size = n + 2;
  *acc = Accumulators();
  acc->occupation.assign(k, 0.0);
  acc->sum.assign(k * vecSize, 0.0);
  acc->square.assign(k * vecSize, 0.0);
  acc->transitions.assign(size * size, 0.0);
  for (const Example* e : examples) {
    w->comp.resize(e->frames * k);
    w->logb.resize(e->frames * n);
    for (std::size_t t = 0; t < e->frames; ++t) {
      emissions.log_b(e->values.data() + t * vecSize, w->comp.data() + t * k,
                      w->logb.data() + t * n);
    }
    forward_backward(transitions, w->logb.data(), n, 0, e->frames, &w->lattice);
    if (!std::isfinite(w->lattice.logLikelihood) || e->frames == 0) {
      acc->logLikelihood = kLogZero;
      return kLogZero;
    }
    acc->logLikelihood += w->lattice.logLikelihood;
    acc->frames += e->frames;
    add_occupations(emissions, slots, *e, vecSize, *w, acc);
    add_transitions(transitions, w->lattice, w->logb, acc);
  }
  return acc->logLikelihood;
}

namespace {

// Whether a component of occupation occ of a state of total stays: its
// weight at least kMinMixWeight and its frames at least kMinMixOccupation.
bool stays(double occ, double total) {
  return occ / total >= kMinMixWeight && occ >= kMinMixOccupation;
}

// The state's components re-estimated from their slots' sums; in a state of
// several those that do not stay dropped (into *dropped, when not null),
// the one of the most frames kept whatever it holds, and the weights of the
// rest summing to 1.
HmmState reestimated_state(const HmmState& old, std::size_t s, const Emissions& emissions,
                           const Accumulators& acc, std::size_t vecSize,
                           const std::vector<double>& floor,
                           std::vector<DroppedComponent>* dropped) {
  const std::size_t begin = emissions.comp_begin(s), end = emissions.comp_begin(s + 1);
  double total = 0;
  std::size_t most = begin;
  for (std::size_t c = begin; c < end; ++c) {
    total += acc.occupation[c];
    if (acc.occupation[c] > acc.occupation[most]) most = c;
  }
  if (!(total > 0)) return old;
  HmmState state;
  for (std::size_t c = begin; c < end; ++c) {
    const double occ = acc.occupation[c];
    if (end - begin > 1 && c != most && !stays(occ, total)) {
      if (dropped != nullptr) {
        DroppedComponent d;
        d.state = s + 2;
        d.weight = occ / total;
        d.occupation = occ;
        d.lowWeight = !(d.weight >= kMinMixWeight);
        dropped->push_back(d);
      }
      continue;
    }
    Gaussian g = old.mixes[emissions.mix_of(c)];
    g.weight = occ / total;
    for (std::size_t d = 0; d < vecSize; ++d) {
      const double shift = acc.sum[c * vecSize + d] / occ;
      g.mean[d] += shift;
      g.variance[d] = acc.square[c * vecSize + d] / occ - shift * shift;
    }
    apply_floor(floor, &g);
    state.mixes.push_back(std::move(g));
  }
  double kept = 0;
  for (const Gaussian& g : state.mixes) kept += g.weight;
  for (Gaussian& g : state.mixes) g.weight /= kept;
  return state;
}

// Raises the self-loop of row i of out to kMinSelfLoop where re-estimation
// left it below (examples no longer than the model never stay in a state),
// the rest of the row scaled to share what remains, so that an example
// longer than those seen can still pass. A row whose self-loop the model
// before did not have keeps none.
void keep_least_self_loop(const Hmm& before, std::size_t i, Hmm* out) {
  const std::size_t size = out->total_states();
  if (!(before.trans(i, i) > 0) || out->trans(i, i) >= kMinSelfLoop) return;
  double others = 0;
  for (std::size_t j = 0; j < size; ++j) {
    if (j != i) others += out->trans(i, j);
  }
  if (!(others > 0)) return;
  const double scale = (1 - kMinSelfLoop) / others;
  for (std::size_t j = 0; j < size; ++j) {
    if (j != i) out->trans(i, j) *= scale;
  }
  out->trans(i, i) = kMinSelfLoop;
}

}  // namespace

Hmm reestimated(const Hmm& hmm, const Accumulators& acc, std::size_t vecSize,
                const std::vector<double>& floor, std::vector<DroppedComponent>* dropped) {
  const Emissions emissions({&hmm}, vecSize);
  Hmm out = hmm;
  const std::size_t size = hmm.total_states();
  for (std::size_t i = 0; i + 1 < size; ++i) {
    double total = 0;
    for (std::size_t j = 0; j < size; ++j) total += acc.transitions[i * size + j];
    if (!(total > 0)) continue;
    for (std::size_t j = 0; j < size; ++j) out.trans(i, j) = acc.transitions[i * size + j] / total;
    if (i > 0) keep_least_self_loop(hmm, i, &out);
  }
  for (std::size_t s = 0; s < hmm.states.size(); ++s) {
    out.states[s] = reestimated_state(hmm.states[s], s, emissions, acc, vecSize, floor, dropped);
  }
  return out;
}

void split_mixes(Hmm* hmm, std::size_t target) {
  for (HmmState& state : hmm->states) {
    while (!state.mixes.empty() && state.mixes.size() < target) {
      std::size_t heaviest = 0;
      for (std::size_t m = 1; m < state.mixes.size(); ++m) {
        if (state.mixes[m].weight > state.mixes[heaviest].weight) heaviest = m;
      }
      Gaussian& up = state.mixes[heaviest];
      Gaussian down = up;
      for (std::size_t d = 0; d < up.mean.size(); ++d) {
        const double step = kSplitDeviations * std::sqrt(up.variance[d]);
        up.mean[d] += step;
        down.mean[d] -= step;
      }
      up.weight /= 2;
      down.weight /= 2;
      state.mixes.push_back(std::move(down));
    }
  }
}

}  // namespace training
}  // namespace models
