// Queues 21 frames and writes them as a lineup example.
#include <vector>

#include "frame_store.h"

int main() {
  FreqHistData store(16, 30);
  std::vector<float> frame(16, 1.0f);
  for (int i = 0; i < 21; ++i) store.QueueHistData(frame.data());
  return store.WriteHistData(0, 1, 2);
}
