#include <cstdio>
#include <new>

#include "gestconv.h"

int main(int argc, char** argv) {
  try {
    return gestconv::run_gestconv(argc, argv, stdout);
  } catch (const std::bad_alloc&) {
    std::printf("gestconv: out of memory\n");
    return gestconv::kExitFailed;
  }
}
