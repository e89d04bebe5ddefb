// Running out of memory in the frame stores: this test program replaces the
// global allocation functions so that a chosen allocation fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <new>
#include <vector>

#include "recorder/frame_store.h"

namespace {

long gFailIn = -1;  // the allocation that fails: 0 is the next one, -1 none
long gLive = 0;     // blocks allocated and not yet released

void* allocate(std::size_t size) {
  if (gFailIn == 0) {
    gFailIn = -1;
    throw std::bad_alloc();
  }
  if (gFailIn > 0) --gFailIn;
  void* p = std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  ++gLive;
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  --gLive;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

TEST(FrameStoreOutOfMemory, ConstructorReleasesWhatItAllocated) {
  for (long failAt : {0L, 1L, 2L, 5L, 9L}) {
    SCOPED_TRACE(failAt);
    const long live = gLive;
    gFailIn = failAt;
    EXPECT_THROW({ FreqHistData s(16, 8); }, std::bad_alloc);
    gFailIn = -1;
    EXPECT_EQ(live, gLive);
  }
}

// Arms a failure of the next allocation before each queueing call, until one
// call fails; that call must leave both queues as they were.
template <typename Store>
void expect_queueing_failure_loses_nothing(Store& s, bool fullPool) {
  std::vector<float> v(4, 1.0f);
  for (int i = 0; i < 1000; ++i) {
    const std::deque<float*> queued = s.frameQueue, spare = s.freeQueue;
    gFailIn = 0;
    try {
      s.QueueImgData(v.data());
    } catch (const std::bad_alloc&) {
      gFailIn = -1;
      EXPECT_EQ(queued, s.frameQueue);
      EXPECT_EQ(spare, s.freeQueue);
      EXPECT_EQ(fullPool, s.freeQueue.empty());
      return;
    }
    gFailIn = -1;
    ASSERT_EQ(s.numBuffers, s.frameQueue.size() + s.freeQueue.size());
  }
  ADD_FAILURE() << "no queueing call needed memory";
}

TEST(FrameStoreOutOfMemory, QueueingLosesNoBuffer) {
  RawImgData filling(4, 5000);
  expect_queueing_failure_loses_nothing(filling, false);
  RawImgData full(4, 3);
  std::vector<float> v(4, 2.0f);
  for (int i = 0; i < 3; ++i) full.QueueImgData(v.data());
  expect_queueing_failure_loses_nothing(full, true);
}

}  // namespace
