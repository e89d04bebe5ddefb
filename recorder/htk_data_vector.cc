// The only file of the library that reorders bytes.
#include "htk_data_vector.h"

#include <cstring>

#include "file_order.h"

void swap2(unsigned char& a, unsigned char& b) {
  a ^= b;
  b ^= a;
  a ^= b;
}

void swap(unsigned char* value, unsigned int width) {
  if (width == 2) {
    swap2(value[0], value[1]);
  } else if (width == 4) {
    swap2(value[0], value[3]);
    swap2(value[1], value[2]);
  }
}

HTKDataVector::HTKDataVector()
    : nSamples(0), nSamplesBE(0), sampPeriod(0), sampPeriodBE(0),
      sampSize(0), sampSizeBE(0), parmKind(0), parmKindBE(0) {}

HTKDataVector::HTKDataVector(uint32_t nSamples_, uint32_t sampPeriod_, uint16_t sampSize_,
                             uint16_t parmKind_)
    : nSamples(nSamples_), nSamplesBE(nSamples_), sampPeriod(sampPeriod_),
      sampPeriodBE(sampPeriod_), sampSize(sampSize_), sampSizeBE(sampSize_),
      parmKind(parmKind_), parmKindBE(parmKind_) {
  swap(reinterpret_cast<unsigned char*>(&nSamplesBE), 4);
  swap(reinterpret_cast<unsigned char*>(&sampPeriodBE), 4);
  swap(reinterpret_cast<unsigned char*>(&sampSizeBE), 2);
  swap(reinterpret_cast<unsigned char*>(&parmKindBE), 2);
}

namespace {

// Reverses the bytes of each value as swap does at width 4, fused with the
// copy so the frame is touched once. The compiler turns the loop into byte
// shuffles where the processor has them; on x86-64 the best variant is
// picked at load time. Sanitizer builds keep the one plain variant: the
// load-time choice runs before their runtime is ready.
#if defined(__SANITIZE_ADDRESS__)
#define FRAMEKEEP_PLAIN_COPY
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define FRAMEKEEP_PLAIN_COPY
#endif
#endif
#if defined(__x86_64__) && defined(__ELF__) && !defined(FRAMEKEEP_PLAIN_COPY)
__attribute__((target_clones("avx2", "ssse3", "default")))
#endif
void reverse_copy(unsigned char* d, const unsigned char* s, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, s + 4 * i, 4);
    v = __builtin_bswap32(v);
    std::memcpy(d + 4 * i, &v, 4);
  }
}

}  // namespace

void copy_to_file_order(float* dst, const float* src, std::size_t count) {
  reverse_copy(reinterpret_cast<unsigned char*>(dst), reinterpret_cast<const unsigned char*>(src),
               count);
}
