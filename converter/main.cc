#include <cstdio>
#include <new>

#include "converter/gestconv.h"
#include "htk/whole_file.h"

int main(int argc, char** argv) {
  // A run ended by a signal takes its unfinished outputs with it.
  htk::remove_temporaries_on_signals();
  try {
    return gestconv::run_gestconv(argc, argv, stdout);
  } catch (const std::bad_alloc&) {
    std::printf("gestconv: out of memory\n");
    return gestconv::kExitFailed;
  }
}
