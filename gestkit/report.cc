#include "report.h"

namespace gestkit {

int run_report(const ReportOptions&, std::FILE*, std::FILE* err) {
  std::fputs("gestkit report: not built yet\n", err);
  return kExitTrouble;
}

}  // namespace gestkit
