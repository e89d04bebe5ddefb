// Queueing a frame against memcpy of the same bytes, and writing a 60-frame
// example. Allocations are counted to show that queueing allocates nothing
// per frame.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "htk/byte_order.h"
#include "ratio_main.h"
#include "recorder/frame_store.h"

namespace {

std::atomic<long> gAllocations{0};

void* allocate(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void release(void* p) { std::free(p); }

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

void BM_QueueImgData(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  RawImgData store(n, 60);
  std::vector<float> frame(n, 1.5f);
  for (int i = 0; i < 120; ++i) store.QueueImgData(frame.data());  // full pool: steady state
  const long before = gAllocations;
  for (auto _ : state) {
    store.QueueImgData(frame.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocs/frame"] = benchmark::Counter(
      static_cast<double>(gAllocations - before) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * 4);
}

// The baseline: copying the same bytes into a buffer of a pool of 60.
void BM_Memcpy(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  std::vector<std::vector<float>> pool(60, std::vector<float>(n));
  std::vector<float> frame(n, 1.5f);
  std::size_t next = 0;
  for (auto _ : state) {
    std::memcpy(pool[next].data(), frame.data(), n * 4);
    next = next == 59 ? 0 : next + 1;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * 4);
}

void BM_WriteImgData60Frames(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::string dir = std::filesystem::temp_directory_path() / "framekeep_bench";
  std::filesystem::create_directories(dir);
  const std::string oldCwd = std::filesystem::current_path();
  if (::chdir(dir.c_str()) != 0) std::abort();
  RawImgData store(n, 60);
  std::vector<float> frame(n, 1.5f);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 60; ++i) store.QueueImgData(frame.data());
    state.ResumeTiming();
    if (store.WriteImgData(1, 1, 1) != 0) state.SkipWithError("write refused");
  }
  if (::chdir(oldCwd.c_str()) != 0) std::abort();
  std::filesystem::remove_all(dir);
}

// Each variant of the byte-reversing copy the build contains, on its own,
// so that a variant that does not beat the plain loop can be dropped.
void BM_ReverseCopy(benchmark::State& state, const htk::ReverseCopyVariant* variant) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::vector<float> src(n, 1.5f), dst(n);
  for (auto _ : state) {
    variant->copy(dst.data(), src.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * 4);
}

int register_variants() {
  std::size_t count = 0;
  const htk::ReverseCopyVariant* variants = htk::reverse_copy_variants(&count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!variants[i].runs_here()) continue;
    benchmark::RegisterBenchmark((std::string("BM_ReverseCopy/") + variants[i].name).c_str(),
                                 BM_ReverseCopy, &variants[i])
        ->Arg(16)->Arg(1000)->Arg(16383);
  }
  return 0;
}
const int kRegistered = register_variants();

BENCHMARK(BM_Memcpy)->Arg(16)->Arg(1000)->Arg(16383);
BENCHMARK(BM_QueueImgData)->Arg(16)->Arg(1000)->Arg(16383);
BENCHMARK(BM_WriteImgData60Frames)->Arg(16)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_ratios(argc, argv,
                                {{"BM_QueueImgData/16", "BM_Memcpy/16"},
                                 {"BM_QueueImgData/1000", "BM_Memcpy/1000"},
                                 {"BM_QueueImgData/16383", "BM_Memcpy/16383"}});
}
