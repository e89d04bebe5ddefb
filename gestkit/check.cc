#include "check.h"

namespace gestkit {

int run_check(const CheckOptions&, std::FILE*, std::FILE* err) {
  std::fputs("gestkit check: not built yet\n", err);
  return kExitTrouble;
}

}  // namespace gestkit
