// The baseline as a program of its own: bare_convert IN OUT ROWS.
#include <cstdlib>

#include "bare_convert.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  return bare_convert(argv[1], argv[2], std::atoi(argv[3])) ? 0 : 1;
}
