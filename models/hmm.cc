#include "models/hmm.h"

#include <cmath>

namespace models {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

}  // namespace

const Hmm* ModelSet::find(const std::string& name) const {
  for (const Hmm& hmm : hmms) {
    if (hmm.name == name) return &hmm;
  }
  return nullptr;
}

double gconst(const std::vector<double>& variance) {
  const double log2Pi = std::log(kTwoPi);
  double sum = static_cast<double>(variance.size()) * log2Pi;
  for (double v : variance) sum += std::log(v);
  return sum;
}

Hmm left_to_right_hmm(const std::string& name, std::size_t states, double selfLoop,
                      const std::vector<double>& mean, const std::vector<double>& variance) {
  Hmm hmm;
  hmm.name = name;
  Gaussian g;
  g.mean = mean;
  g.variance = variance;
  g.gConst = gconst(variance);
  hmm.states.assign(states, HmmState{{g}});
  const std::size_t size = states + 2;
  hmm.transP.assign(size * size, 0.0);
  hmm.trans(0, 1) = 1.0;
  for (std::size_t i = 1; i <= states; ++i) {
    hmm.trans(i, i) = selfLoop;
    hmm.trans(i, i + 1) = 1.0 - selfLoop;
  }
  return hmm;
}

}  // namespace models
