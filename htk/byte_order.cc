#include "htk/byte_order.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace htk {
namespace {

// The loop every variant ends with, for the values left over after its
// wide steps; alone it is the plain variant.
inline __attribute__((always_inline)) void reverse_loop(unsigned char* d, const unsigned char* s,
                                                        std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, s + 4 * i, 4);
    v = reverse_bytes32(v);
    std::memcpy(d + 4 * i, &v, 4);
  }
}

void copy_plain(void* dst, const void* src, std::size_t count) {
  reverse_loop(static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src), count);
}

bool always() { return true; }

// On x86-64 the base instruction set has no byte shuffle, so the plain loop
// stays scalar; the SSSE3 variant reverses 16 bytes a shuffle and the AVX2
// one 32, each written out with intrinsics (so that they are vector code
// whatever the optimisation level) and unrolled four shuffles deep. Which
// runs is chosen once, when the program is loaded, from what the processor
// reports; the choice needs only the target attribute and the processor
// query, not load-time resolution (ifunc), so sanitizer builds carry every
// variant too. bench/framekeep_bench times each against the plain loop.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HTK_HAVE_X86_VARIANTS 1

// Reverses the four values at s + at into d + at.
__attribute__((target("ssse3"), always_inline)) inline void ssse3_step(unsigned char* d,
                                                                       const unsigned char* s,
                                                                       std::size_t at) {
  const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at), _mm_shuffle_epi8(v, order));
}

__attribute__((target("ssse3"))) void copy_ssse3(void* dst, const void* src, std::size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    ssse3_step(d, s, 4 * i);
    ssse3_step(d, s, 4 * i + 16);
    ssse3_step(d, s, 4 * i + 32);
    ssse3_step(d, s, 4 * i + 48);
  }
  for (; i + 4 <= count; i += 4) ssse3_step(d, s, 4 * i);
  reverse_loop(d + 4 * i, s + 4 * i, count - i);
}

// Reverses the eight values at s + at into d + at; the shuffle works within
// each 16-byte half.
__attribute__((target("avx2"), always_inline)) inline void avx2_step(unsigned char* d,
                                                                     const unsigned char* s,
                                                                     std::size_t at) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                         3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + at), _mm256_shuffle_epi8(v, order));
}

__attribute__((target("avx2"))) void copy_avx2(void* dst, const void* src, std::size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    avx2_step(d, s, 4 * i);
    avx2_step(d, s, 4 * i + 32);
    avx2_step(d, s, 4 * i + 64);
    avx2_step(d, s, 4 * i + 96);
  }
  for (; i + 8 <= count; i += 8) avx2_step(d, s, 4 * i);
  reverse_loop(d + 4 * i, s + 4 * i, count - i);
}

bool has_ssse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

const ReverseCopyVariant kVariants[] = {
    {"plain", copy_plain, always},
#ifdef HTK_HAVE_X86_VARIANTS
    {"ssse3", copy_ssse3, has_ssse3},
    {"avx2", copy_avx2, has_avx2},
#endif
};
constexpr std::size_t kVariantCount = sizeof kVariants / sizeof kVariants[0];

// The last variant that runs here: the table is ordered from plain to best.
ReverseCopyFunction pick_variant() {
  for (std::size_t i = kVariantCount; i-- > 1;) {
    if (kVariants[i].runs_here()) return kVariants[i].copy;
  }
  return kVariants[0].copy;
}

// Stands in until the choice is made, for a caller that runs before this
// file's initialisers (another file's): it makes the choice and copies.
void choose_and_copy(void* dst, const void* src, std::size_t count) {
  const ReverseCopyFunction copy = pick_variant();
  detail::gReverseCopy.store(copy, std::memory_order_relaxed);
  copy(dst, src, count);
}

}  // namespace

std::atomic<ReverseCopyFunction> detail::gReverseCopy{choose_and_copy};

namespace {

// The choice, made once when the program is loaded.
const bool kChosen = (detail::gReverseCopy.store(pick_variant(), std::memory_order_relaxed), true);

}  // namespace

const ReverseCopyVariant* reverse_copy_variants(std::size_t* count) {
  *count = kVariantCount;
  return kVariants;
}

}  // namespace htk
