// A random sequence of queue and write calls on both frame stores. After
// every call each buffer of the pool lies in exactly one queue, and a
// refused write changes neither queue.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "frame_store.h"

namespace {

// Reads the input a byte at a time; past its end every byte is 0.
struct Bytes {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  bool done() const { return at >= size; }
};

void check_pool(const FrameStore& s, const std::map<float*, int>& pool) {
  std::map<float*, int> seen;
  for (float* b : s.frameQueue) ++seen[b];
  for (float* b : s.freeQueue) ++seen[b];
  if (seen.size() != pool.size()) std::abort();
  for (const auto& [buffer, count] : seen) {
    if (count != 1 || pool.count(buffer) == 0) std::abort();
  }
  if (s.frameQueue.size() + s.freeQueue.size() != s.numBuffers) std::abort();
}

template <typename Store, typename Queue, typename Write>
void drive(Bytes& in, Queue queue, Write write) {
  const uint32_t vecSize = in.next() % 9;
  const uint32_t numBuffers = in.next() % 70;
  Store s(vecSize, numBuffers);
  std::map<float*, int> pool;
  for (float* b : s.freeQueue) pool[b] = 1;
  std::vector<float> frame(vecSize + 1);
  while (!in.done()) {
    const uint8_t op = in.next();
    if (op < 200) {
      for (float& v : frame) v = static_cast<float>(in.next()) - 128.0f;
      (s.*queue)(frame.data());
    } else {
      const std::deque<float*> queued = s.frameQueue, spare = s.freeQueue;
      const uint32_t cls = op % 3, major = in.next() % 4, minor = in.next() % 4;
      if ((s.*write)(cls, major, minor) != 0 && (queued != s.frameQueue || spare != s.freeQueue)) {
        std::abort();
      }
    }
    check_pool(s, pool);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The writers write into the working directory: give them one of their own.
  std::string dir = std::filesystem::temp_directory_path() / "frame_store_fuzz.XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr || ::chdir(dir.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  if (in.next() % 2 == 0) {
    drive<FreqHistData>(in, &FreqHistData::QueueHistData, &FreqHistData::WriteHistData);
  } else {
    drive<RawImgData>(in, &RawImgData::QueueImgData, &RawImgData::WriteImgData);
  }
  return 0;
}
