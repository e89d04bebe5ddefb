// gestconv's byte-order utilities and the value conversion of a sample.
#include "converter/host_to_htk.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "test_support.h"

using testing_support::hex;

namespace {

std::string be32(uint32_t v) {
  unsigned char b[4];
  htk::put_be32(b, v);
  return hex(std::string(reinterpret_cast<char*>(b), 4));
}

TEST(ByteOrder, LitohtkiReversesFourBytes) {
  struct Case { int32_t in; int32_t out; };
  const Case kCases[] = {
      {0x12345678, 0x78563412},
      {1, 16777216},
      {-2, -16777217},  // FF FF FF FE -> FE FF FF FF
      {0, 0},
      {INT32_MIN, 0x00000080},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, litohtki(c.in));
    EXPECT_EQ(c.in, litohtki(litohtki(c.in)));
  }
}

TEST(ByteOrder, LstohtksExchangesTwoBytes) {
  struct Case { int16_t in; int16_t out; };
  const Case kCases[] = {
      {64, 16384},
      {9, 2304},
      {128, -32768},  // 00 80 -> 80 00, negative when widened
      {-1, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, lstohtks(c.in));
  }
}

TEST(ByteOrder, SwitchWordsExchangesHalves) {
  struct Case { uint32_t in; uint32_t out; };
  const Case kCases[] = {
      {0x12345678u, 0x56781234u},
      {0xFFFF0000u, 0x0000FFFFu},  // no sign carried into the lower half
      {0x0000FFFFu, 0xFFFF0000u},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(static_cast<int32_t>(c.out), switchWords(static_cast<int32_t>(c.in)));
  }
}

TEST(ByteOrder, IntegersBecomeTheNearestFloatTiesToEven) {
  struct Case { int32_t value; const char* bytes; };
  const Case kCases[] = {
      {16777216, "4B 80 00 00"},
      {16777217, "4B 80 00 00"},  // tie: down to the even 16777216
      {16777219, "4B 80 00 02"},  // tie: up to the even 16777220
      {-16777217, "CB 80 00 00"},
      {INT32_MAX, "4F 00 00 00"},  // 2147483648.0
      {INT32_MIN, "CF 00 00 00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.bytes, be32(htk::float_bits(static_cast<float>(c.value))));
  }
}

}  // namespace
