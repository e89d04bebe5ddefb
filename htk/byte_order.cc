#include "htk/byte_order.h"

namespace htk {
namespace {

// The loop every variant runs; the compiler turns it into byte shuffles
// where the target has them.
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

// On x86-64 the plain loop stays scalar (the base instruction set has no
// byte shuffle), so variants for SSSE3 (16 bytes a shuffle) and AVX2 (32)
// stand beside it; bench/framekeep_bench times each (plain 3.6 GB/s, SSSE3
// 12.6, AVX2 34 on 1,000 floats). Which runs is chosen at the first call,
// from what the processor reports. The choice needs only the target
// attribute and the processor query, not load-time resolution (ifunc), so
// sanitizer builds carry every variant too.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HTK_HAVE_X86_VARIANTS 1

__attribute__((target("ssse3"))) void copy_ssse3(void* dst, const void* src, std::size_t count) {
  reverse_loop(static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src), count);
}

__attribute__((target("avx2"))) void copy_avx2(void* dst, const void* src, std::size_t count) {
  reverse_loop(static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src), count);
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
ReverseCopyVariant pick_variant() {
  for (std::size_t i = kVariantCount; i-- > 1;) {
    if (kVariants[i].runs_here()) return kVariants[i];
  }
  return kVariants[0];
}

}  // namespace

void copy_reversed32(void* dst, const void* src, std::size_t count) {
  static const auto copy = pick_variant().copy;
  copy(dst, src, count);
}

const ReverseCopyVariant* reverse_copy_variants(std::size_t* count) {
  *count = kVariantCount;
  return kVariants;
}

}  // namespace htk
