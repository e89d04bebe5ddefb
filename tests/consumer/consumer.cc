// Queues 21 frames and writes them as a lineup example. The capture
// program's own FrameStore must not clash with anything of the library's.
#include <vector>

#include "frame_store.h"

struct FrameStore {
  std::vector<float> frame = std::vector<float>(16, 1.0f);
};

int main() {
  FreqHistData store(16, 30);
  FrameStore own;
  for (int i = 0; i < 21; ++i) store.QueueHistData(own.frame.data());
  return store.WriteHistData(0, 1, 2);
}
