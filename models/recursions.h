// The forward, backward and Viterbi recursions of one HMM in log
// arithmetic, which cannot underflow however long the example: a step at a
// time (O(states) memory, for scoring) and over a whole example's lattice
// (for training). The output densities come as log b, one row per frame of
// at least N values, state j of the HMM in column first + j of the row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "models/emission.h"

namespace models {

// log(exp(a) + exp(b)), exact to double precision; -inf stands for 0.
double log_add(double a, double b);

// alpha[j] = log a(entry, j) + logb[j].
void forward_first(const Transitions& t, const double* logb, double* alpha);
// alpha[j] = log sum_i exp(prev[i]) a(i, j) + logb[j]; alpha and prev differ.
void forward_next(const Transitions& t, const double* prev, const double* logb, double* alpha);
// log sum_i exp(alpha[i]) a(i, exit): the log-likelihood after the last frame.
double forward_end(const Transitions& t, const double* alpha);

// One example's lattice: frames x N values, frame after frame.
struct Lattice {
  std::size_t frames = 0;
  std::size_t states = 0;
  std::vector<double> alpha, beta;  // log forward and backward probabilities
  double logLikelihood = 0;         // log P(frames | HMM); -inf when no path
  double at(const std::vector<double>& v, std::size_t t, std::size_t j) const {
    return v[t * states + j];
  }
};

// The forward and backward lattices of frames frames whose log b rows lie
// stride values apart from logb (state j at logb[t * stride + first + j]).
// Reuses the storage of *lattice.
void forward_backward(const Transitions& t, const double* logb, std::size_t stride,
                      std::size_t first, std::size_t frames, Lattice* lattice);

// The best state path (the state of each frame into *path) and its log
// likelihood, -inf when no path leads from entry to exit in that many
// frames (then *path is left empty). back is scratch of frames x N.
double viterbi_path(const Transitions& t, const double* logb, std::size_t stride, std::size_t first,
                    std::size_t frames, std::vector<uint32_t>* back, std::vector<uint32_t>* path);

}  // namespace models
