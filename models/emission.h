// The output densities of the emitting states of a list of HMMs, compiled
// for speed: every mixture component of every state of every HMM in one
// table, dimension by dimension, with its constant log(weight) - gConst/2
// and its -1/(2 variance) worked out once, so that a frame costs one pass
// over the table. Components of a weight below kMinMixWeight are left out,
// as HTK leaves them out; a state left with none emits nothing (log 0).
// Immutable once built: threads may share one.
//
// Every component's sum runs in the order of the dimensions, with the same
// operations, whichever variant of the loop runs (the plain one, or one
// for wider vectors that the processor has): the variants differ only in
// how many components they take at once, so that every variant gives the
// same bits, and so do scores, training and spotting on any processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "models/hmm.h"

namespace models {

// The compiled table that the component sums read; the layout of its
// arrays is Emissions' (below).
struct ComponentTable {
  const double* mean;      // [d * slots + k]
  const double* scale;     // -0.5 / variance, same layout
  const double* constant;  // log(weight) - 0.5 gConst, one a slot
  std::size_t slots;       // a multiple of kComponentBlock
  std::size_t vecSize;
};

// Slots come in blocks of this many: a variant takes one or more blocks at
// a time, and the table's rows start on a 64-byte boundary.
constexpr std::size_t kComponentBlock = 8;

// For the frame x: comp[k] = constant[k] + the sum over d, in order of d,
// of (x[d] - mean[d][k])^2 x scale[d][k], squared and scaled before the
// sum, for every slot k of the table.
using ComponentSums = void (*)(const ComponentTable& table, const float* x, double* comp);

// One variant of the component sums, for tests that check every variant
// the build holds and benchmarks that time each.
struct ComponentSumVariant {
  const char* name;
  ComponentSums sums;
  bool (*runs_here)();
};

// The variants built in, the plain one first (it runs anywhere); never
// empty.
const ComponentSumVariant* component_sum_variants(std::size_t* count);

// The fastest variant this processor runs, chosen once.
ComponentSums best_component_sums();

// An allocator of storage on a 64-byte boundary, for the rows that the
// wide variants load a block at a time.
template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  CacheLineAllocator() = default;
  template <typename U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64}));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{64}); }
  template <typename U>
  bool operator==(const CacheLineAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const CacheLineAllocator<U>&) const { return false; }
};

class Emissions {
 public:
  // Compiles the states of hmms, in order; each must hold vecSize values a
  // mean and a variance. The HMMs stay the caller's and are not kept. The
  // sums run through sums, or the fastest variant here when it is null.
  Emissions(const std::vector<const Hmm*>& hmms, std::size_t vecSize,
            ComponentSums sums = nullptr);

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
  using Row = std::vector<double, CacheLineAllocator<double>>;
  Row mean_;      // [d * slots_ + k]
  Row scale_;     // -0.5 / variance, same layout
  Row constant_;  // log(weight) - 0.5 gConst, per slot
  ComponentSums sums_;
  bool oneEach_ = false;  // every state has one component, slot s state s's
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
