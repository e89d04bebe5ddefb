// The HTK layer's byte order: stores and loads by direction, and every
// variant of the byte-reversing copy the build contains.
#include "htk/byte_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using testing_support::hex;

namespace {

std::string bytes(const unsigned char* b, std::size_t n) {
  return hex(std::string(reinterpret_cast<const char*>(b), n));
}

TEST(HtkByteOrder, StoresAndLoadsMostSignificantByteFirst) {
  struct Case { uint32_t value; const char* bytes; };
  const Case kCases[] = {
      {0x12345678u, "12 34 56 78"},
      {333667u, "00 05 17 63"},
      {0xFFFFFEB3u, "FF FF FE B3"},  // -333
      {0u, "00 00 00 00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    unsigned char b[4];
    htk::put_be32(b, c.value);
    EXPECT_EQ(c.bytes, bytes(b, 4));
    EXPECT_EQ(c.value, htk::get_be32(b));
  }
  unsigned char s[2];
  htk::put_be16(s, 400);
  EXPECT_EQ("01 90", bytes(s, 2));
  EXPECT_EQ(400, htk::get_be16(s));
  htk::put_be16(s, 0xFFFC);
  EXPECT_EQ(0xFFFC, htk::get_be16(s));  // unsigned: 4 x 16383 stays positive
}

TEST(HtkByteOrder, FloatsAreStoredMostSignificantByteFirst) {
  struct Case { float value; const char* bytes; };
  const Case kCases[] = {
      {0.0f, "00 00 00 00"},
      {1.0f, "3F 80 00 00"},
      {-1.0f, "BF 80 00 00"},
      {255.0f, "43 7F 00 00"},
      {-2.5f, "C0 20 00 00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    unsigned char b[4];
    htk::put_be_float(b, c.value);
    EXPECT_EQ(c.bytes, bytes(b, 4));
    EXPECT_EQ(c.value, htk::get_be_float(b));
  }
}

// Every variant, over lengths around each vector width and each unrolled
// step (4 values a shuffle and 16 a step for SSSE3, 8 and 32 for AVX2),
// with distinct values and guard bytes on both sides of the destination.
TEST(HtkByteOrder, EveryReverseCopyVariantReversesEachValueInPlace) {
  const std::size_t kLengths[] = {0,  1,  3,  4,  5,  7,  8,  9,   15,  16,  17,  19,   20, 21,
                                  31, 32, 33, 39, 40, 41, 47, 63, 64, 65, 127, 128, 129, 1000};
  std::size_t count = 0;
  const htk::ReverseCopyVariant* variants = htk::reverse_copy_variants(&count);
  ASSERT_GE(count, 1u);
  EXPECT_STREQ("plain", variants[0].name);
  int tested = 0;
  for (std::size_t v = 0; v < count; ++v) {
    SCOPED_TRACE(variants[v].name);
    if (!variants[v].runs_here()) {
      ADD_FAILURE() << "variant " << variants[v].name << " cannot run on this processor";
      continue;
    }
    ++tested;
    for (std::size_t n : kLengths) {
      SCOPED_TRACE(n);
      std::vector<unsigned char> src(4 * n), dst(4 * n + 8, 0xEE);
      for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
      variants[v].copy(dst.data() + 4, src.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
          ASSERT_EQ(src[4 * i + 3 - b], dst[4 + 4 * i + b]) << "value " << i << " byte " << b;
        }
      }
      EXPECT_EQ("EE EE EE EE", bytes(dst.data(), 4));
      EXPECT_EQ("EE EE EE EE", bytes(dst.data() + 4 + 4 * n, 4));
    }
  }
  EXPECT_EQ(static_cast<int>(count), tested);
}

TEST(HtkByteOrder, TheChosenCopyReversesToo) {
  const float in[] = {1.0f, -2.5f, 255.0f};
  unsigned char out[12];
  htk::copy_reversed32(out, in, 3);
  EXPECT_EQ("3F 80 00 00 C0 20 00 00 43 7F 00 00", bytes(out, 12));
}

}  // namespace
