// A random sequence of queue and write calls on both frame stores. Every
// call moves the buffers exactly as a model of the two queues says
// (queueing: the front spare buffer, else the oldest queued one, to the
// back of frameQueue; a write: all, one or, when refused, none of the
// queued buffers handed back, oldest first). The sizes and the moved
// buffer are checked after every call, the ends of both queues after every
// write, and both queues whole at the end. The writers' files go to
// in-memory streams, so the target touches no disk, keeps no working
// directory of its own and runs many thousand inputs a second, also under
// -jobs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "fuzz/input_bound.h"
#include "htk/error.h"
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

// An input makes at most kMaxCalls calls, kMaxWrites of them writes; the
// rest of a longer input is not read. 256 calls fill the largest pool (69
// buffers) more than three times over, and every branch of the stores is
// reached within far fewer: longer inputs would only be slower, a write
// most of all (it costs about as much as a hundred queued frames under the
// sanitizers).
constexpr int kMaxCalls = 256;
constexpr int kMaxWrites = 16;
// The most bytes an input can have read: the store and its two sizes, then
// kMaxCalls calls of at most 10 bytes each (an operation and a frame of at
// most 9 values). libFuzzer is asked to make no longer inputs.
constexpr std::size_t kMaxInputBytes = 3 + kMaxCalls * 10;

// Where the buffers should be: the two queues as the model moves them.
struct Model {
  std::deque<float*> queued;  // frameQueue
  std::deque<float*> spare;   // freeQueue
};

// The ends and sizes of both queues agree with the model: cheap enough for
// every call.
void check_ends(const framekeep::FrameStore& s, const Model& m) {
  if (s.frameQueue.size() != m.queued.size() || s.freeQueue.size() != m.spare.size() ||
      s.frameQueue.size() + s.freeQueue.size() != s.numBuffers) {
    std::abort();
  }
  if (!m.queued.empty() &&
      (s.frameQueue.front() != m.queued.front() || s.frameQueue.back() != m.queued.back())) {
    std::abort();
  }
  if (!m.spare.empty() &&
      (s.freeQueue.front() != m.spare.front() || s.freeQueue.back() != m.spare.back())) {
    std::abort();
  }
}

// Both queues agree with the model buffer by buffer. The model only ever
// moves a buffer from one queue to the other, so every buffer of the pool
// then lies in exactly one queue, once.
void check_whole(const framekeep::FrameStore& s, const Model& m) {
  if (s.frameQueue != m.queued || s.freeQueue != m.spare) std::abort();
}

template <typename Store, typename Queue, typename Write>
void drive(Bytes& in, Queue queue, Write write) {
  const uint32_t vecSize = in.next() % 9;
  const uint32_t numBuffers = in.next() % 70;
  Store s(vecSize, numBuffers);
  if (!s.frameQueue.empty() || s.freeQueue.size() != s.numBuffers) std::abort();
  Model m;
  m.spare = s.freeQueue;
  std::vector<float> frame(vecSize + 1);
  int writes = 0;
  for (int calls = 0; calls < kMaxCalls && !in.done(); ++calls) {
    const uint8_t op = in.next();
    if (op < 200) {
      for (float& v : frame) v = static_cast<float>(in.next()) - 128.0f;
      (s.*queue)(frame.data());
      std::deque<float*>& source = !m.spare.empty() ? m.spare : m.queued;
      if (source.empty()) continue;  // no buffers: nothing moves
      float* const taken = source.front();
      source.pop_front();
      m.queued.push_back(taken);
      // Only the taken buffer moved: the sizes and where it went say so.
      if (s.frameQueue.size() != m.queued.size() || s.freeQueue.size() != m.spare.size() ||
          s.frameQueue.back() != taken) {
        std::abort();
      }
    } else if (writes++ < kMaxWrites) {
      const uint32_t cls = op % 3, major = in.next() % 4, minor = in.next() % 4;
      const std::size_t queued = m.queued.size();
      const bool written = (s.*write)(cls, major, minor) == 0;
      // A refused write changes nothing; class 0 hands every queued buffer
      // back in order, class 1 only the oldest.
      const std::size_t handedBack = !written ? 0 : cls == 0 ? queued : 1;
      for (std::size_t i = 0; i < handedBack; ++i) {
        m.spare.push_back(m.queued.front());
        m.queued.pop_front();
      }
      check_ends(s, m);
    }
  }
  check_whole(s, m);
}

// Two in-memory streams on fixed buffers, opened once and handed out in
// turn for the files a writer opens; nothing is renamed or removed on disk.
// A buffer holds the largest file the input can make (70 frames of 8
// floats), so no write fails for want of room. Each stream has a fixed
// stdio buffer too. Opening and closing a stream for every file, each with
// a stdio buffer of its own, cost more under the sanitizers than all the
// rest of a write.
using framekeep::detail::ExampleFile;

struct Stream {
  std::FILE* file = nullptr;
  bool inUse = false;
  char buffer[8192];
  char stdioBuffer[4096];
};
Stream gStreams[2];

bool open_in_memory(ExampleFile* f, htk::Error*) {
  for (Stream& s : gStreams) {
    if (!s.inUse) {
      std::rewind(s.file);
      s.inUse = true;
      f->stream = s.file;
      return true;
    }
  }
  return false;
}

bool close_in_memory(ExampleFile* f, htk::Error*) {
  for (Stream& s : gStreams) {
    if (s.inUse && s.file == f->stream) {
      const bool ok = std::fflush(s.file) == 0 && !std::ferror(s.file);
      s.inUse = false;
      f->stream = nullptr;
      return ok;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_bound::default_max_len(argc, argv, kMaxInputBytes);
  for (Stream& s : gStreams) {
    s.file = fmemopen(s.buffer, sizeof s.buffer, "w");
    if (s.file == nullptr) std::abort();
    std::setvbuf(s.file, s.stdioBuffer, _IOFBF, sizeof s.stdioBuffer);
  }
  framekeep::detail::gExampleFiles = {
      open_in_memory, close_in_memory,
      [](ExampleFile*, htk::Error*) { return true; },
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
