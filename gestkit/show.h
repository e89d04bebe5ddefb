// gestkit show.
#pragma once

#include <cstdio>

#include "options.h"

namespace gestkit {

// Runs gestkit show. Results go to out, findings, errors and progress to
// err. Returns the exit status.
int run_show(const ShowOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
