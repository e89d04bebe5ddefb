#include <cstdio>
#include <new>

#include "collate.h"

int main() {
  try {
    return collate::run_collate();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "collate: out of memory\n");
    return collate::kExitFailed;
  }
}
