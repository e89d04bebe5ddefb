// gestkit report.
#pragma once

#include <cstdio>

#include "options.h"

namespace gestkit {

// Runs gestkit report. Results go to out, findings, errors and progress to
// err. Returns the exit status.
int run_report(const ReportOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
