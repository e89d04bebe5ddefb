// Writes a MODELS folder of two one-state HMMs, rest near (0, 0) and wave
// near (4, 4), loads it, pushes 20 frames of rest, 10 of wave and 20 of
// rest one at a time, and prints every segment as "GESTURE START END
// DECIDED", the last ones from finish(); then the same again with a
// spotter of raw USER frames (the folder has no config: the frames are
// the features). The capture program's own Segment must not clash with
// anything of the library's.
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "spotter.h"

struct Segment {
  int start = 0;
};

namespace {

const char kHmmdefs[] =
    "~o <VECSIZE> 2 <USER> <DIAGC>\n"
    "~h \"rest\"\n<BEGINHMM> <NUMSTATES> 3\n<STATE> 2 <MEAN> 2 0 0 <VARIANCE> 2 1 1\n"
    "<TRANSP> 3\n0 1 0\n0 0.9 0.1\n0 0 0\n<ENDHMM>\n"
    "~h \"wave\"\n<BEGINHMM> <NUMSTATES> 3\n<STATE> 2 <MEAN> 2 4 4 <VARIANCE> 2 1 1\n"
    "<TRANSP> 3\n0 1 0\n0 0.9 0.1\n0 0 0\n<ENDHMM>\n";

void print(const std::vector<spot::Segment>& segments) {
  for (const spot::Segment& s : segments) {
    std::printf("%s %lld %lld %lld\n", s.gesture.c_str(), static_cast<long long>(s.start),
                static_cast<long long>(s.end), static_cast<long long>(s.decided));
  }
}

}  // namespace

int main() {
  ::mkdir("MODELS", 0777);
  std::FILE* out = std::fopen("MODELS/hmmdefs", "w");
  if (out == nullptr || std::fputs(kHmmdefs, out) < 0 || std::fclose(out) != 0) return 1;
  for (const bool raw : {false, true}) {
    spot::Spotter spotter;
    htk::Error err;
    const bool loaded = raw ? spotter.load("MODELS", spot::SpotOptions(), spot::RawFrames(), &err)
                            : spotter.load("MODELS", spot::SpotOptions(), &err);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", err.message.c_str());
      return 1;
    }
    const Segment own;
    std::vector<spot::Segment> decided;
    for (int t = own.start; t < 50; ++t) {
      const float v = t >= 20 && t < 30 ? 4.0f : 0.0f;
      const float frame[2] = {v, v};
      if (!spotter.push(frame, 2, &decided, &err)) return 1;
      print(decided);
      decided.clear();
    }
    if (!spotter.finish(&decided, &err)) return 1;
    print(decided);
  }
  return 0;
}
