#include "plot.h"

namespace gestkit {

int run_plot(const PlotOptions&, std::FILE*, std::FILE* err) {
  std::fputs("gestkit plot: not built yet\n", err);
  return kExitTrouble;
}

}  // namespace gestkit
