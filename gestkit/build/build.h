// gestkit build.
#pragma once

#include <cstdio>
#include <string>

#include "gestkit/common/exit_status.h"

namespace gestkit {

// gestkit build [--jobs N] [--force] [--names example|gesture-example]
//               [--strict] [--quiet] RECORDINGS OUT
struct BuildOptions {
  enum class Names { kExample, kGestureExample };
  unsigned jobs = 0;  // examples converted at once; 0: the number of CPUs
  bool force = false;
  Names names = Names::kExample;
  bool strict = false;
  bool quiet = false;
  std::string recordings;
  std::string out;
};

// Runs gestkit build. Results go to out, findings, errors and progress to
// err. Returns the exit status.
int run_build(const BuildOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
