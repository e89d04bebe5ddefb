// The bound on what one input may make a fuzz target do. Each target reads
// at most the first kMaxInputBytes bytes of an input, a length chosen to
// hold every form its readers know several times over and small enough
// that a corpus grown for hours still runs many thousand inputs a second;
// and it starts libFuzzer with -max_len at that length, unless the command
// line gives one, so that no mutation is spent on bytes it never reads and
// a corpus never fills with them, however the target is started (.ci/run,
// -jobs, -fork or by hand).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace fuzz_bound {

// Puts "-max_len=maxBytes" first among the flags of *argc, *argv unless an
// argument already starts with "-max_len=". Meant for LLVMFuzzerInitialize,
// which libFuzzer calls before it reads its flags and which may change
// them; the new argument array lives until the process ends. (No standard
// library template is instantiated here: the targets' own code is left out
// of the coverage, and a copy of one made here could stand in for the
// library's own, hiding its coverage.)
inline void default_max_len(int* argc, char*** argv, std::size_t maxBytes) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return;
  }
  static char flag[32];
  std::snprintf(flag, sizeof flag, "-max_len=%zu", maxBytes);
  char** args = new char*[static_cast<std::size_t>(*argc) + 2];
  args[0] = (*argv)[0];
  args[1] = flag;
  for (int i = 1; i <= *argc; ++i) args[i + 1] = (*argv)[i];  // argv[argc] is null
  *argv = args;
  *argc += 1;
}

}  // namespace fuzz_bound
