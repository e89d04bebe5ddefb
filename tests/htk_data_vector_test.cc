#include "recorder/htk_data_vector.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using testing_support::hex;

namespace {

template <typename T>
std::string bytes_of(const T& v) {
  return hex(std::string(reinterpret_cast<const char*>(&v), sizeof v));
}

TEST(Swap, ReversesTwoAndFourBytesOnly) {
  struct Case { unsigned width; const char* before; const char* after; };
  const Case kCases[] = {
      {2, "12 34 56 78 9A 0B 0C 0D", "34 12 56 78 9A 0B 0C 0D"},
      {4, "01 02 03 04 05 06 07 08", "04 03 02 01 05 06 07 08"},
      {0, "01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08"},
      {1, "01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08"},
      {3, "01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08"},
      {8, "01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.width);
    std::string b = testing_support::unhex(c.before);
    unsigned char* p = reinterpret_cast<unsigned char*>(b.data());
    swap(p, c.width);
    EXPECT_EQ(c.after, hex(b));
    swap(p, c.width);  // a second call gives the bytes back
    EXPECT_EQ(c.before, hex(b));
  }
}

TEST(Swap2, ExchangesTwoBytes) {
  unsigned char a = 0x12, b = 0x34;
  swap2(a, b);
  EXPECT_EQ(0x34, a);
  EXPECT_EQ(0x12, b);
  unsigned char c = 0x5A, d = 0x5A;  // two bytes holding the same value
  swap2(c, d);
  EXPECT_EQ(0x5A, c);
  EXPECT_EQ(0x5A, d);
}

TEST(HTKDataVector, ValueConstructorFillsBothOrders) {
  HTKDataVector h(0, 333667, 64, 9);
  EXPECT_EQ(0u, h.nSamples);
  EXPECT_EQ(333667u, h.sampPeriod);
  EXPECT_EQ(64u, h.sampSize);
  EXPECT_EQ(9u, h.parmKind);
  EXPECT_EQ("00 00 00 00", bytes_of(h.nSamplesBE));
  EXPECT_EQ("00 05 17 63", bytes_of(h.sampPeriodBE));
  EXPECT_EQ("00 40", bytes_of(h.sampSizeBE));
  EXPECT_EQ("00 09", bytes_of(h.parmKindBE));

  HTKDataVector g(0x01020304u, 30, 400, 0x1234);
  EXPECT_EQ("01 02 03 04", bytes_of(g.nSamplesBE));
  EXPECT_EQ("00 00 00 1E", bytes_of(g.sampPeriodBE));
  EXPECT_EQ("01 90", bytes_of(g.sampSizeBE));
  EXPECT_EQ("12 34", bytes_of(g.parmKindBE));
}

TEST(HTKDataVector, DefaultConstructorZeroesAllFields) {
  HTKDataVector h;
  EXPECT_EQ("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
            bytes_of(h.nSamples) + " " + bytes_of(h.nSamplesBE) + " " + bytes_of(h.sampPeriod) +
                " " + bytes_of(h.sampPeriodBE) + " " + bytes_of(h.sampSize) + " " +
                bytes_of(h.sampSizeBE) + " " + bytes_of(h.parmKind) + " " +
                bytes_of(h.parmKindBE));
}

}  // namespace
