#include <cstdio>
#include <cstring>
#include <new>

#include "collate/collate.h"

namespace {

constexpr const char kUsageLine[] = "usage: collate [--help]\n";
constexpr const char kHelp[] =
    "Reads the label file names listed in labfiles (separated by white space) and writes\n"
    "their text, as entries of one HTK master label file, to labels.mlf; both files are\n"
    "in the working directory. labels.mlf is replaced only once it is complete.\n"
    "Exit status: 0 every listed file collated; 1 labels.mlf written, but a listed file\n"
    "was skipped or cut short; 255 labfiles unusable or labels.mlf not written.\n";

bool is_help(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && is_help(argv[1])) {
    std::fputs(kUsageLine, stdout);
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? collate::kExitHelp
                                                             : collate::kExitUsage;
  }
  if (argc > 1) {
    // Name the first argument that is not --help: with it, --help is wrong too.
    int bad = 1;
    while (bad < argc - 1 && is_help(argv[bad])) ++bad;
    std::fprintf(stderr, "collate: %s: unexpected argument; collate takes none\n%s", argv[bad],
                 kUsageLine);
    return collate::kExitUsage;
  }
  try {
    return collate::run_collate();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "collate: out of memory\n");
    return collate::kExitFailed;
  }
}
