// gestkit check.
#pragma once

#include <cstdio>

#include "options.h"

namespace gestkit {

// Runs gestkit check. Results go to out, findings, errors and progress to
// err. Returns the exit status.
int run_check(const CheckOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
