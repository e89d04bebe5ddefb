// A random sequence of queue and write calls on both frame stores. Every
// call moves the buffers exactly as the model says (queueing: one buffer to
// the back of frameQueue; a write: all, one or, when refused, none handed
// back), and at the end each buffer of the pool lies in exactly one queue. The writers' files go to in-memory
// streams, so the target touches no disk, keeps no working directory of its
// own and runs many thousand inputs a second, also under -jobs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recorder/example_files.h"
#include "recorder/frame_store.h"

namespace {

// Reads the input a byte at a time; past its end every byte is 0.
struct Bytes {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  bool done() const { return at >= size; }
};

// The buffers of both queues, sorted, must be the pool's buffers (sorted),
// each once. seen is scratch space, reused so that a check allocates nothing.
void check_pool(const framekeep::FrameStore& s, const std::vector<float*>& pool,
                std::vector<float*>* seen) {
  if (s.frameQueue.size() + s.freeQueue.size() != s.numBuffers) std::abort();
  seen->assign(s.frameQueue.begin(), s.frameQueue.end());
  seen->insert(seen->end(), s.freeQueue.begin(), s.freeQueue.end());
  std::sort(seen->begin(), seen->end());
  if (*seen != pool) std::abort();
}

template <typename Store, typename Queue, typename Write>
void drive(Bytes& in, Queue queue, Write write) {
  const uint32_t vecSize = in.next() % 9;
  const uint32_t numBuffers = in.next() % 70;
  Store s(vecSize, numBuffers);
  std::vector<float*> pool(s.freeQueue.begin(), s.freeQueue.end()), seen, queued, spare;
  std::sort(pool.begin(), pool.end());
  std::vector<float> frame(vecSize + 1);
  while (!in.done()) {
    const uint8_t op = in.next();
    if (op < 200) {
      // Queueing moves one buffer, the front spare one, else the oldest
      // queued one, to the back of frameQueue: checked in constant time.
      for (float& v : frame) v = static_cast<float>(in.next()) - 128.0f;
      const std::size_t queued = s.frameQueue.size();
      float* const taken = !s.freeQueue.empty()    ? s.freeQueue.front()
                           : !s.frameQueue.empty() ? s.frameQueue.front()
                                                   : nullptr;
      (s.*queue)(frame.data());
      if (s.frameQueue.size() != std::min<std::size_t>(queued + 1, numBuffers)) std::abort();
      if (taken != nullptr && s.frameQueue.back() != taken) std::abort();
      if (s.frameQueue.size() + s.freeQueue.size() != s.numBuffers) std::abort();
    } else {
      // A refused write changes nothing; class 0 hands every queued buffer
      // back in order, class 1 only the oldest.
      queued.assign(s.frameQueue.begin(), s.frameQueue.end());
      spare.assign(s.freeQueue.begin(), s.freeQueue.end());
      const uint32_t cls = op % 3, major = in.next() % 4, minor = in.next() % 4;
      const bool written = (s.*write)(cls, major, minor) == 0;
      const std::size_t handedBack = !written ? 0 : cls == 0 ? queued.size() : 1;
      spare.insert(spare.end(), queued.begin(), queued.begin() + handedBack);
      if (!std::equal(s.freeQueue.begin(), s.freeQueue.end(), spare.begin(), spare.end()) ||
          !std::equal(s.frameQueue.begin(), s.frameQueue.end(), queued.begin() + handedBack,
                      queued.end())) {
        std::abort();
      }
    }
  }
  check_pool(s, pool, &seen);
}

// In-memory streams on fixed buffers for the files a writer opens; nothing
// is renamed or removed on disk. A buffer holds the largest file the input
// can make (70 frames of 8 floats), so no write fails for want of room.
using framekeep::detail::ExampleFile;

struct Stream {
  std::FILE* file = nullptr;
  char buffer[8192];
};
Stream gStreams[2];

bool open_in_memory(ExampleFile* f, std::string*) {
  for (Stream& s : gStreams) {
    if (s.file == nullptr) {
      f->stream = s.file = fmemopen(s.buffer, sizeof s.buffer, "w");
      return f->stream != nullptr;
    }
  }
  return false;
}

bool close_in_memory(ExampleFile* f, std::string*) {
  for (Stream& s : gStreams) {
    if (s.file != nullptr && s.file == f->stream) {
      const bool ok = !std::ferror(s.file) && std::fclose(s.file) == 0;
      s.file = nullptr;
      f->stream = nullptr;
      return ok;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  framekeep::detail::gExampleFiles = {
      open_in_memory, close_in_memory,
      [](ExampleFile*, std::string*) { return true; },
      [](ExampleFile* f) {
        if (f->stream != nullptr) close_in_memory(f, nullptr);
      }};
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
