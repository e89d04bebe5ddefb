#include "byte_order.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "gestconv.h"
#include "test_support.h"

using testing_support::hex;

namespace {

std::string be32(uint32_t v) {
  unsigned char b[4];
  put_be32(b, v);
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

TEST(ByteOrder, FloatsAreStoredMostSignificantByteFirst) {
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
    EXPECT_EQ(c.bytes, be32(float_bits(c.value)));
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
    EXPECT_EQ(c.bytes, be32(float_bits(static_cast<float>(c.value))));
  }
}

TEST(ByteOrder, HeaderBytes) {
  struct Case { int32_t nSamples; int32_t sampPeriod; const char* bytes; };
  const Case kCases[] = {
      {50, 200000, "00 00 00 32 00 03 0D 40 00 40 00 09"},
      {3, 333, "00 00 00 03 00 00 01 4D 00 40 00 09"},
      {3, -333, "00 00 00 03 FF FF FE B3 00 40 00 09"},
      {30, 33366, "00 00 00 1E 00 00 82 56 00 40 00 09"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.nSamples);
    unsigned char header[12];
    encode_header(header, c.nSamples, c.sampPeriod);
    EXPECT_EQ(c.bytes, hex(std::string(reinterpret_cast<char*>(header), 12)));
  }
}

}  // namespace
