// gestkit plot.
#pragma once

#include <cstdio>

#include "options.h"

namespace gestkit {

// Runs gestkit plot. Results go to out, findings, errors and progress to
// err. Returns the exit status.
int run_plot(const PlotOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
