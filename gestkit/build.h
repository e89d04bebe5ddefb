// gestkit build.
#pragma once

#include <cstdio>

#include "options.h"

namespace gestkit {

// Runs gestkit build. Results go to out, findings, errors and progress to
// err. Returns the exit status.
int run_build(const BuildOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
