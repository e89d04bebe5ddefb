// The output densities of the emitting states of a list of HMMs, compiled
// for speed: every mixture component of every state of every HMM in one
// table, dimension by dimension, with its constant log(weight) - gConst/2
// and its -1/(2 variance) worked out once, so that a frame costs one pass
// over the table. Components of a weight below kMinMixWeight are left out,
// as HTK leaves them out; a state left with none emits nothing (log 0).
// Immutable once built: threads may share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "models/hmm.h"

namespace models {

class Emissions {
 public:
  // Compiles the states of hmms, in order; each must hold vecSize values a
  // mean and a variance. The HMMs stay the caller's and are not kept.
  Emissions(const std::vector<const Hmm*>& hmms, std::size_t vecSize);

  std::size_t vec_size() const { return vecSize_; }
  // Emitting states of all the HMMs; those of HMM h start at state_begin(h).
  std::size_t states() const { return stateComp_.size() - 1; }
  std::size_t state_begin(std::size_t hmm) const { return hmmState_[hmm]; }
  // Component slots, padding included: the size of the scratch of log_b().
  std::size_t slots() const { return slots_; }
  // The components of state s lie in slots [comp_begin(s), comp_begin(s + 1)).
  std::size_t comp_begin(std::size_t s) const { return stateComp_[s]; }
  // The mixture of its state's HMM that slot k came from.
  std::size_t mix_of(std::size_t k) const { return compMix_[k]; }

  // For the frame x (vec_size() floats): the log output density of every
  // state into logb (states() values), and log(weight) plus the log
  // density of every component into comp (slots() values).
  void log_b(const float* x, double* comp, double* logb) const;

 private:
  std::size_t vecSize_;
  std::size_t slots_ = 0;
  std::vector<double> mean_;      // [d * slots_ + k]
  std::vector<double> scale_;     // -0.5 / variance, same layout
  std::vector<double> constant_;  // log(weight) - 0.5 gConst, per slot
  std::vector<std::size_t> stateComp_;
  std::vector<std::size_t> hmmState_;
  std::vector<std::size_t> compMix_;
};

// The transitions of one HMM between its emitting states 0..N-1, compiled:
// for each state the states it can be entered from, with the log and the
// plain probability, and the log probabilities of entering from the entry
// state and leaving to the exit state. Zero probabilities are left out.
struct Transitions {
  std::size_t states = 0;
  std::vector<double> logEntry;        // N values, -inf where the entry cannot go
  std::vector<double> logExit;         // N values
  double logTee = 0;                   // entry straight to exit; -inf when not allowed
  std::vector<std::size_t> predBegin;  // N + 1 offsets into the arrays below
  std::vector<uint32_t> pred;          // the state entered from
  std::vector<double> predLog;         // log a(pred, state)
  std::vector<double> predProb;        // a(pred, state)
};

Transitions compile_transitions(const Hmm& hmm);

}  // namespace models
