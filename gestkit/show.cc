#include "show.h"

namespace gestkit {

int run_show(const ShowOptions&, std::FILE*, std::FILE* err) {
  std::fputs("gestkit show: not built yet\n", err);
  return kExitTrouble;
}

}  // namespace gestkit
