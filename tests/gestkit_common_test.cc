// The small pieces every gestkit verb shares: path and word helpers, text
// made safe for pages and pictures, base64.
#include <gtest/gtest.h>

#include <string>

#include "gestkit/common/markup.h"
#include "gestkit/common/strings.h"

namespace {

TEST(Strings, PathsAndSuffixes) {
  struct Case {
    const char* path;
    const char* base;
    const char* label;
  };
  const Case kCases[] = {
      {"set/w1.ext", "w1.ext", "set/w1.lab"},
      {"w1.ext", "w1.ext", "w1.lab"},
      {"a/x.dat", "x.dat", "a/x.lab"},          // any suffix is replaced
      {"a.b/noext", "noext", "a.b/noext.lab"},  // a dot in a folder is no suffix
      {"a/b.c.ext", "b.c.ext", "a/b.c.lab"},    // only the last suffix
      {"/abs/", "", "/abs/.lab"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.base, gestkit::base_name(c.path));
    EXPECT_EQ(c.label, gestkit::label_path_of(c.path));
  }
  EXPECT_TRUE(gestkit::ends_with("x.ext", ".ext"));
  EXPECT_FALSE(gestkit::ends_with("ext", ".ext"));
  EXPECT_TRUE(gestkit::ends_with_folded("A.PnG", ".png"));
  EXPECT_FALSE(gestkit::ends_with_folded("a.pn", ".png"));
  EXPECT_FALSE(gestkit::ends_with_folded("a.jpg", ".png"));
  EXPECT_EQ("d/n", gestkit::join_path("d", "n"));
  EXPECT_EQ("d/n", gestkit::join_path("d/", "n"));
}

TEST(Strings, CountedWordsAndNumbers) {
  EXPECT_EQ("0 frames", gestkit::counted(0, "frame", "frames"));
  EXPECT_EQ("1 frame", gestkit::counted(1, "frame", "frames"));
  EXPECT_EQ("2 frames", gestkit::counted(2, "frame", "frames"));
  EXPECT_EQ("1.235", gestkit::format_number(1.2345678, "%.3f"));
}

// RFC 4648, section 10.
TEST(Markup, Base64OfTheRfcTestVectors) {
  const std::pair<const char*, const char*> kCases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : kCases) {
    SCOPED_TRACE(plain);
    const std::string s = plain;
    EXPECT_EQ(encoded,
              gestkit::base64(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
  }
  // Every digit: the bytes 00 10 83 10 51 87 20 92 8B 30 D3 8F 41 14 93 51 55 97 61 96 9B 71 D7
  // 9F 82 18 A3 92 59 A7 A2 9A AB B2 DB AF C3 1C B3 D3 5D B7 E3 9E BB F3 DF BF.
  const unsigned char all[] = {
      0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8B, 0x30, 0xD3, 0x8F, 0x41, 0x14, 0x93, 0x51,
      0x55, 0x97, 0x61, 0x96, 0x9B, 0x71, 0xD7, 0x9F, 0x82, 0x18, 0xA3, 0x92, 0x59, 0xA7, 0xA2, 0x9A,
      0xAB, 0xB2, 0xDB, 0xAF, 0xC3, 0x1C, 0xB3, 0xD3, 0x5D, 0xB7, 0xE3, 0x9E, 0xBB, 0xF3, 0xDF, 0xBF};
  EXPECT_EQ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
            gestkit::base64(all, sizeof all));
}

TEST(Markup, CleaningUtf8ReplacesEveryByteThatIsNotPartOfAValidCharacter) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case kCases[] = {
      {"ASCII", "walk 01", "walk 01"},
      {"two bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"the last character, U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"overlong two-byte slash", "\xC0\xAF", r + r},
      {"overlong three-byte slash", "\xE0\x80\xAF", r + r + r},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", r + r + r + r},
      {"a surrogate, U+D800", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"a lone continuation byte", "a\x80z", "a" + r + "z"},
      {"a sequence cut off at the end", "a\xE2\x82", "a" + r + r},
      {"a sequence cut off by ASCII", "\xE2\x82z", r + r + "z"},
      {"control characters but tab and line feed", std::string("a\x01\t\n\x7F\x1B", 6),
       "a" + r + "\t\n" + r + r},
      {"NUL", std::string("a\0b", 3), "a" + r + "b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.out, gestkit::clean_utf8(c.in));
  }
}

TEST(Markup, HtmlEscapeMakesTextSafeInTextAndAttributes) {
  EXPECT_EQ("&lt;b&gt; &amp; &quot;q&quot; &#39;s&#39;",
            gestkit::html_escape("<b> & \"q\" 's'"));
  EXPECT_EQ("x\xEF\xBF\xBD", gestkit::html_escape("x\x80"));
}

}  // namespace
