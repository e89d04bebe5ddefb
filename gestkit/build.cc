#include "build.h"

namespace gestkit {

int run_build(const BuildOptions&, std::FILE*, std::FILE* err) {
  std::fputs("gestkit build: not built yet\n", err);
  return kExitTrouble;
}

}  // namespace gestkit
