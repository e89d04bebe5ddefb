// gestkit plot: pictures of hand-made files decoded again (sizes, the
// colours of cells against their values, the ends and the middle of the
// scale), SVG read as XML, the files show refuses, usage errors, a full disk,
// the default title, the program's command line, and text recordings drawn
// as the parameter files gestconv makes of them.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "gestkit/view/plot.h"
#include "gestkit/view/segment_bands.h"
#include "gestkit/view/show.h"
#include "gestkit_support.h"
#include "test_support.h"

using testing_support::Captured;
using testing_support::RunResult;
using testing_support::unhex;

namespace {

// The published viridis colours at both ends and at entry 128 of 256, as
// 0-1 values times 255, rounded: (0.267004, 0.004874, 0.329415), (0.993248,
// 0.906157, 0.143936) and (0.127568, 0.566949, 0.550556).
struct Colour {
  int r, g, b;
};
bool operator==(const Colour& a, const Colour& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
std::ostream& operator<<(std::ostream& o, const Colour& c) {
  return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}
const Colour kDarkEnd = {0x44, 0x01, 0x54};
const Colour kBrightEnd = {0xFD, 0xE7, 0x25};
const Colour kMiddle = {0x21, 0x91, 0x8C};
const Colour kGrey = {0xB0, 0xB0, 0xB0};  // cells that are not finite

// Big-endian floats as hex: 0 00000000, 1 3F800000, 2 40000000, 3
// 40400000, 4 40800000, 5 40A00000, -1 BF800000, NaN 7FC00000, inf 7F800000.
// Three frames of two features, sampPeriod 100000 (10 ms), USER:
//   frame 0: 3, -1    frame 1: 0, 5    frame 2: 4, 2
const char kSixValues[] =
    "00 00 00 03 00 01 86 A0 00 08 00 09"
    "40 40 00 00 BF 80 00 00"
    "00 00 00 00 40 A0 00 00"
    "40 80 00 00 40 00 00 00";
const float kSixValuesByFrame[3][2] = {{3, -1}, {0, 5}, {4, 2}};

// Two frames of three features, all 2.5 (40200000); sampPeriod 0.
const char kConstant[] =
    "00 00 00 02 00 00 00 00 00 0C 00 09"
    "40 20 00 00 40 20 00 00 40 20 00 00"
    "40 20 00 00 40 20 00 00 40 20 00 00";

// Two frames of two features: (1, NaN) and (inf, 0).
const char kNotFinite[] =
    "00 00 00 02 00 01 86 A0 00 08 00 09"
    "3F 80 00 00 7F C0 00 00"
    "7F 80 00 00 00 00 00 00";

// A decoded picture.
class Picture {
 public:
  explicit Picture(const std::string& path)
      : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  Colour at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    uint32_t p;
    std::memcpy(&p, data + static_cast<std::size_t>(y) * stride + 4 * x, 4);
    return {static_cast<int>(p >> 16 & 255), static_cast<int>(p >> 8 & 255),
            static_cast<int>(p & 255)};
  }

 private:
  cairo_surface_t* surface_;
};

// Relative luminance (sRGB weights, without gamma): rises steadily along
// viridis, from its dark end to its bright end.
double luminance(const Colour& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// Checks that text is well-formed XML: a prolog, comments and a DOCTYPE,
// then one root element; elements closed in order; attributes name="value"
// (or single quotes), unique in their element; no "<" or stray "&" in text
// or values (only the five named entities and character references).
// Says what is wrong in *why and stores the root's name.
bool well_formed_xml(const std::string& s, std::string* root, std::string* why) {
  std::size_t i = 0;
  std::vector<std::string> open;
  bool rootSeen = false;
  const auto fail = [&](const std::string& what) {
    *why = what + " at byte " + std::to_string(i);
    return false;
  };
  const auto is_name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.';
  };
  const auto name_at = [&]() {
    std::size_t start = i;
    while (i < s.size() && is_name_char(s[i])) ++i;
    return s.substr(start, i - start);
  };
  const auto skip_blanks = [&]() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  };
  const auto check_references = [&](const std::string& text) {
    for (std::size_t k = text.find('&'); k != std::string::npos; k = text.find('&', k + 1)) {
      const std::size_t semi = text.find(';', k);
      if (semi == std::string::npos) return false;
      const std::string ref = text.substr(k + 1, semi - k - 1);
      const bool named =
          ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos";
      const bool number =
          ref.size() > 1 && ref[0] == '#' &&
          ref.find_first_not_of(ref[1] == 'x' ? "0123456789abcdefABCDEF" : "0123456789",
                                ref[1] == 'x' ? 2 : 1) == std::string::npos;
      if (!named && !number) return false;
    }
    return true;
  };
  const auto skip_past = [&](const char* end) {
    const std::size_t at = s.find(end, i);
    if (at == std::string::npos) return false;
    i = at + std::strlen(end);
    return true;
  };
  while (i < s.size()) {
    if (s[i] != '<') {
      const std::size_t next = s.find('<', i);
      const std::string text =
          s.substr(i, next == std::string::npos ? std::string::npos : next - i);
      if (open.empty() && text.find_first_not_of(" \t\r\n") != std::string::npos) {
        return fail("text outside the root");
      }
      if (!check_references(text)) return fail("a bad reference in text");
      i = next == std::string::npos ? s.size() : next;
      continue;
    }
    if (s.compare(i, 4, "<!--") == 0) {
      if (!skip_past("-->")) return fail("an open comment");
    } else if (s.compare(i, 2, "<?") == 0) {
      if (!skip_past("?>")) return fail("an open processing instruction");
    } else if (s.compare(i, 9, "<![CDATA[") == 0) {
      if (open.empty() || !skip_past("]]>")) return fail("a bad CDATA section");
    } else if (s.compare(i, 2, "<!") == 0) {
      if (rootSeen || !skip_past(">")) return fail("a bad declaration");
    } else if (s.compare(i, 2, "</") == 0) {
      i += 2;
      const std::string name = name_at();
      skip_blanks();
      if (open.empty() || open.back() != name || i >= s.size() || s[i] != '>') {
        return fail("a mismatched end tag </" + name + ">");
      }
      open.pop_back();
      ++i;
    } else {
      ++i;
      const std::string name = name_at();
      if (name.empty()) return fail("a tag without a name");
      if (open.empty() && rootSeen) return fail("a second root");
      if (!rootSeen) *root = name;
      rootSeen = true;
      std::vector<std::string> attributes;
      for (;;) {
        skip_blanks();
        if (i >= s.size()) return fail("an open tag");
        if (s[i] == '>' || s.compare(i, 2, "/>") == 0) break;
        const std::string attribute = name_at();
        skip_blanks();
        if (attribute.empty() || i >= s.size() || s[i] != '=') return fail("a bad attribute");
        ++i;
        skip_blanks();
        if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return fail("an unquoted value");
        const std::size_t end = s.find(s[i], i + 1);
        if (end == std::string::npos) return fail("an open value");
        const std::string value = s.substr(i + 1, end - i - 1);
        if (value.find('<') != std::string::npos || !check_references(value)) {
          return fail("a bad value");
        }
        if (std::find(attributes.begin(), attributes.end(), attribute) != attributes.end()) {
          return fail("a repeated attribute " + attribute);
        }
        attributes.push_back(attribute);
        i = end + 1;
      }
      if (s[i] == '>') {
        open.push_back(name);
        ++i;
      } else {
        i += 2;
      }
    }
  }
  if (!open.empty()) return fail("<" + open.back() + "> never closed");
  if (!rootSeen) return fail("no root element");
  return true;
}

// What cairo and fontconfig keep for the process is freed at its end, as
// the program does, so the sanitizer build sees no leak.
class DrawingCaches : public ::testing::Environment {
 public:
  void TearDown() override { gestkit::release_drawing_caches(); }
};
const ::testing::Environment* const kDrawingCaches =
    ::testing::AddGlobalTestEnvironment(new DrawingCaches);

class Plot : public testing_support::TempDirTest {
 protected:
  Captured plot(const std::string& file, const std::string& output, int width = 1200,
                int height = 700, const std::string& title = "", const char* target = nullptr) {
    gestkit::PlotOptions o;
    if (target != nullptr) {
      htk::Error err;
      EXPECT_TRUE(models::parse_target(target, &o.target, &err)) << err;
    }
    o.file = path(file);
    o.output = path(output);
    o.width = width;
    o.height = height;
    o.title = title;
    return testing_support::run_captured(
        [&o](std::FILE* out, std::FILE* err) { return gestkit::run_plot(o, out, err); });
  }
  Captured show(const std::string& file) {
    gestkit::ShowOptions o;
    o.file = path(file);
    return testing_support::run_captured(
        [&o](std::FILE* out, std::FILE* err) { return gestkit::run_show(o, out, err); });
  }
  void write_hex(const std::string& name, const std::string& hexBytes) {
    write(name, unhex(hexBytes));
  }
  // The colour at the middle of the cell of frame f and feature k, in a
  // picture of frames x features cells.
  static Colour cell(const Picture& p, int frames, int features, int f, int k) {
    const gestkit::PlotArea a = gestkit::plot_area(p.width(), p.height());
    return p.at(a.x + static_cast<int>((f + 0.5) * a.width / frames),
                a.y + static_cast<int>((k + 0.5) * a.height / features));
  }
};

TEST_F(Plot, PngDecodesToTheRequestedSize) {
  write_hex("six.ext", kSixValues);
  struct Size {
    int width, height;
  };
  for (const Size& s : {Size{1200, 700}, Size{320, 200}, Size{801, 333}}) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    Captured c = plot("six.ext", "six.png", s.width, s.height);
    ASSERT_EQ(0, c.status) << c.err;
    EXPECT_EQ("", c.err);
    EXPECT_EQ("89 50 4E 47 0D 0A 1A 0A", testing_support::hex(read("six.png").substr(0, 8)));
    Picture p(path("six.png"));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(s.width, p.width());
    EXPECT_EQ(s.height, p.height());
  }
}

TEST_F(Plot, CellColoursRiseWithTheirValues) {
  write_hex("six.ext", kSixValues);
  ASSERT_EQ(0, plot("six.ext", "six.png").status);
  Picture p(path("six.png"));
  ASSERT_TRUE(p.ok());
  struct Cell {
    float value;
    Colour colour;
  };
  std::vector<Cell> cells;
  for (int f = 0; f < 3; ++f) {
    for (int k = 0; k < 2; ++k) cells.push_back({kSixValuesByFrame[f][k], cell(p, 3, 2, f, k)});
  }
  std::sort(cells.begin(), cells.end(),
            [](const Cell& a, const Cell& b) { return a.value < b.value; });
  EXPECT_EQ(kDarkEnd, cells.front().colour) << "the smallest value, -1";
  EXPECT_EQ(kBrightEnd, cells.back().colour) << "the largest value, 5";
  for (std::size_t i = 1; i < cells.size(); ++i) {
    SCOPED_TRACE("value " + std::to_string(cells[i].value));
    EXPECT_GT(luminance(cells[i].colour), luminance(cells[i - 1].colour) + 10);
  }
}

TEST_F(Plot, ConstantFileIsTheMiddleColourAndNotFiniteIsGrey) {
  write_hex("constant.ext", kConstant);
  ASSERT_EQ(0, plot("constant.ext", "constant.png").status);
  Picture constant(path("constant.png"));
  ASSERT_TRUE(constant.ok());
  for (int f = 0; f < 2; ++f) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(kMiddle, cell(constant, 2, 3, f, k));
  }
  write_hex("nan.ext", kNotFinite);
  ASSERT_EQ(0, plot("nan.ext", "nan.png").status);
  Picture nan(path("nan.png"));
  ASSERT_TRUE(nan.ok());
  EXPECT_EQ(kBrightEnd, cell(nan, 2, 2, 0, 0));  // 1: the largest finite value
  EXPECT_EQ(kGrey, cell(nan, 2, 2, 0, 1));       // NaN
  EXPECT_EQ(kGrey, cell(nan, 2, 2, 1, 0));       // infinity
  EXPECT_EQ(kDarkEnd, cell(nan, 2, 2, 1, 1));    // 0: the smallest
}

// 3000 frames of one feature whose value is the frame's number: more
// frames than the picture's columns, so each column averages several.
TEST_F(Plot, MoreFramesThanPixelsAreAveragedInOrder) {
  std::string bytes = unhex("00 00 0B B8 00 01 86 A0 00 04 00 09");
  for (int f = 0; f < 3000; ++f) {
    const float v = static_cast<float>(f);
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(u >> shift & 255);
  }
  write("ramp.ext", bytes);
  ASSERT_EQ(0, plot("ramp.ext", "ramp.png", 400, 200).status);
  Picture p(path("ramp.png"));
  ASSERT_TRUE(p.ok());
  const gestkit::PlotArea a = gestkit::plot_area(400, 200);
  const int y = a.y + a.height / 2;
  double last = -1;
  for (int x = a.x; x < a.x + a.width; ++x) {
    const double l = luminance(p.at(x, y));
    EXPECT_GE(l, last) << "column " << x - a.x;
    last = l;
  }
  EXPECT_LT(luminance(p.at(a.x, y)), luminance(kDarkEnd) + 5);
  EXPECT_GT(luminance(p.at(a.x + a.width - 1, y)), luminance(kBrightEnd) - 5);
}

// A ramp 0, 1, ..., 9 of one feature drawn with --target USER_D_Z: two
// rows, the statics less their mean 4.5 (-4.5 to 4.5, the darkest and the
// brightest cells) and the deltas over 2 frames either side, 1 inside and
// (1 + 2 x 2) / 10 = 0.5 at the ends, near the middle of the scale.
TEST_F(Plot, ATargetDrawsTheFeaturesModelsOfItSee) {
  std::string bytes = unhex("00 00 00 0A 00 00 00 64 00 04 00 09");
  for (int f = 0; f < 10; ++f) {
    const float v = static_cast<float>(f);
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(u >> shift & 255);
  }
  write("ramp.ext", bytes);
  Captured c = plot("ramp.ext", "ramp.png", 1200, 700, "", "USER_D_Z");
  ASSERT_EQ(0, c.status) << c.err;
  Picture p(path("ramp.png"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(kDarkEnd, cell(p, 10, 2, 0, 0));
  EXPECT_EQ(kBrightEnd, cell(p, 10, 2, 9, 0));
  const double middle = luminance(cell(p, 10, 2, 5, 1));
  EXPECT_GT(middle, luminance(kDarkEnd) + 20);
  EXPECT_LT(middle, luminance(kBrightEnd) - 20);
  EXPECT_LT(luminance(cell(p, 10, 2, 0, 1)), middle) << "the deltas at the ends are smaller";
  // A target the file cannot give: a usage error, and nothing drawn.
  c = plot("ramp.ext", "none.png", 1200, 700, "", "MFCC_D");
  EXPECT_EQ(2, c.status);
  EXPECT_NE(std::string::npos, c.err.find("target MFCC_D: the files are of kind USER")) << c.err;
  EXPECT_FALSE(exists("none.png"));
}

TEST_F(Plot, SvgIsWellFormedXmlOfTheRequestedSize) {
  write_hex("six.ext", kSixValues);
  write("six.lab", "0 30000 <wave&\n");  // a label that must be escaped, were it text
  Captured c = plot("six.ext", "six.svg", 900, 400, "title <with> & \"quotes\" \xFF");
  ASSERT_EQ(0, c.status) << c.err;
  const std::string svg = read("six.svg");
  std::string root, why;
  EXPECT_TRUE(well_formed_xml(svg, &root, &why)) << why;
  EXPECT_EQ("svg", root);
  EXPECT_NE(std::string::npos, svg.find("width=\"900px\" height=\"400px\""));
  // The checker itself refuses what is not XML.
  for (const char* bad : {"<svg><g></svg>", "<svg a=\"1\" a=\"2\"/>", "<svg>&nbsp;</svg>",
                          "<svg/><svg/>", "<svg x=1/>"}) {
    EXPECT_FALSE(well_formed_xml(bad, &root, &why)) << bad;
  }
}

TEST_F(Plot, RefusesWhatShowRefusesWithItsMessageAndNoOutput) {
  struct Case {
    const char* name;
    const char* hexBytes;  // nullptr: no such file
    int status;
    const char* message;  // part of the message
  };
  const Case kCases[] = {
      {"short.ext", "00 00 00 02 00 01 86 A0 00 08 00 09 3F 80 00 00", 1, "truncated"},
      {"long.ext", "00 00 00 01 00 01 86 A0 00 04 00 09 3F 80 00 00 00", 1, "padded"},
      {"kind.ext", "00 00 00 00 00 01 86 A0 00 04 00 0D", 1, "unknown parameter kind 13"},
      {"wave.ext", "00 00 00 01 00 01 86 A0 00 02 00 00 00 01", 1, "WAVEFORM"},
      {"header.ext", "00 00 00 01 00 01", 1, "shorter than the 12-byte header"},
      {"none.ext", nullptr, 2, "No such file or directory"},
      // A recording, "12 -3 +4\n5 6\n", and a time file, "6673340\n", given
      // alone: both read as text recordings, whose time files are missing.
      {"walk01", "31 32 20 2D 33 20 2B 34 0A 35 20 36 0A", 2,
       "walk01: a text recording needs its time file"},
      {"time_walk01", "36 36 37 33 33 34 30 0A", 2, "time_walk01: a text recording needs its "
                                                   "time file"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    if (k.hexBytes != nullptr) write_hex(k.name, k.hexBytes);
    write("earlier.png", "an earlier picture");
    const Captured shown = show(k.name);
    const Captured plotted = plot(k.name, "earlier.png");
    EXPECT_EQ(k.status, plotted.status);
    EXPECT_EQ(shown.status, plotted.status);
    EXPECT_EQ(shown.err, plotted.err);
    EXPECT_NE(std::string::npos, plotted.err.find(k.message)) << plotted.err;
    EXPECT_EQ("gestkit: " + path(k.name) + ": ", plotted.err.substr(0, 11 + path(k.name).size()));
    EXPECT_EQ("an earlier picture", read("earlier.png"));
    EXPECT_FALSE(exists("new.png"));
    EXPECT_EQ(plot(k.name, "new.png").status, k.status);
    EXPECT_FALSE(exists("new.png"));
  }
  std::filesystem::create_directory(path("folder.ext"));
  EXPECT_EQ(show("folder.ext").err, plot("folder.ext", "new.png").err);
  EXPECT_FALSE(exists("new.png"));
}

TEST_F(Plot, UsageErrorsWriteNothing) {
  write_hex("six.ext", kSixValues);
  write("six.lab", "0 30000 wave\n");
  struct Case {
    const char* file;
    const char* output;
    int width, height;
    const char* message;
  };
  const Case kCases[] = {
      {"six.ext", "six.jpg", 1200, 700, "six.jpg: the output's name must end in .png or .svg"},
      {"six.ext", "png", 1200, 700, "png: the output's name must end in .png or .svg"},
      {"six.lab", "six.png", 1200, 700, "six.lab: a label file; plot draws a parameter file"},
      {"six.ext", "six.png", 319, 700, "--size 319x700 is out of range"},
      {"six.ext", "six.png", 1200, 10001, "--size 1200x10001 is out of range"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.message);
    Captured c = plot(k.file, k.output, k.width, k.height);
    EXPECT_EQ(2, c.status);
    EXPECT_NE(std::string::npos, c.err.find("gestkit: plot: ")) << c.err;
    EXPECT_NE(std::string::npos, c.err.find(k.message)) << c.err;
  }
  EXPECT_EQ((std::vector<std::string>{"six.ext", "six.lab"}), testing_support::folder_names(dir()));
  // The suffix in capitals is still the kind.
  EXPECT_EQ(0, plot("six.ext", "SIX.SVG").status);
  EXPECT_EQ("<?xml", read("SIX.SVG").substr(0, 5));
}

// A picture that does not fit the disk: the earlier one stays, whole, and
// no temporary is left.
TEST_F(Plot, FullDiskKeepsTheEarlierPicture) {
  testing_support::SmallTmpfs fs(path("fs"), "size=256k");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  // Noise compresses badly: 200 frames of 64 features, values from a
  // simple generator.
  std::string bytes = unhex("00 00 00 C8 00 01 86 A0 01 00 00 09");
  uint32_t x = 12345;
  for (int i = 0; i < 200 * 64; ++i) {
    x = x * 1103515245u + 12345u;
    const float v = static_cast<float>(x >> 8 & 0xFFFF);
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(u >> shift & 255);
  }
  write("noise.ext", bytes);
  testing_support::write_file(fs.path() + "/out.png", "an earlier picture");
  ASSERT_TRUE(fs.fill_leaving(8));
  gestkit::PlotOptions o;
  o.file = path("noise.ext");
  o.output = fs.path() + "/out.png";
  o.width = 2000;
  o.height = 1500;
  Captured c = testing_support::run_captured(
      [&o](std::FILE* out, std::FILE* err) { return gestkit::run_plot(o, out, err); });
  EXPECT_EQ(2, c.status);
  EXPECT_EQ("gestkit: plot: " + o.output + ": cannot write: No space left on device\n", c.err);
  EXPECT_EQ("an earlier picture", testing_support::read_file(o.output));
  EXPECT_EQ((std::vector<std::string>{"filler", "out.png"}), fs.names());
}

TEST_F(Plot, DefaultTitleIsTheNameAndTheLabelBesideIt) {
  std::filesystem::create_directory(path("a"));
  write("a/w1.ext", "");
  write("a/w1.lab", "0 10000000 wave\n");
  write("a/p1.ext", "");
  write("a/bad.ext", "");
  write("a/bad.lab", "0 10000000\n");
  write("a/two.ext", "");
  write("a/two.lab", "\n0 5 first\n5 9 second\n");
  write("a/x.dat", "");
  write("a/x.lab", "0 5 other\n");
  write("a/x.dat.lab", "0 5 not-this-one\n");
  struct Case {
    const char* file;
    const char* title;
  };
  const Case kCases[] = {
      {"a/w1.ext", "w1.ext: wave"},
      {"a/p1.ext", "p1.ext"},    // no label file
      {"a/bad.ext", "bad.ext"},  // one that does not parse
      {"a/two.ext", "two.ext: first"},
      {"a/x.dat", "x.dat: other"},  // any suffix is replaced by .lab, as HTK and check do
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.file);
    EXPECT_EQ(k.title, gestkit::default_title(path(k.file)));
  }
}

// The program itself: --size is read and checked, the picture written.
TEST_F(Plot, CommandLine) {
  write_hex("six.ext", kSixValues);
  RunResult r = testing_support::run(
      GESTKIT_PATH, {"plot", "--size", "500x300", "six.ext", "-o", "six.png"}, dir());
  EXPECT_EQ(0, r.status) << r.err;
  Picture p(path("six.png"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(500, p.width());
  EXPECT_EQ(300, p.height());
  for (const char* size : {"300x300", "500x", "500x300x2", "ax300", "20000x300"}) {
    SCOPED_TRACE(size);
    r = testing_support::run(GESTKIT_PATH, {"plot", "--size", size, "six.ext", "-o", "x.png"},
                             dir());
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("expected WxH")) << r.err;
    EXPECT_FALSE(exists("x.png"));
  }
}

// Ten frames of two features, sampPeriod 100000 (10 ms): a continuous
// recording of 1,000,000 units, with what was spotted in it and the truth.
class PlotSegments : public Plot {
 protected:
  void SetUp() override {
    Plot::SetUp();
    std::string bytes = unhex("00 00 00 0A 00 01 86 A0 00 08 00 09");
    for (int i = 0; i < 20; ++i) bytes += unhex(i % 2 == 0 ? "3F 80 00 00" : "40 00 00 00");
    write("take.ext", bytes);
    write("rec.mlf",
          "#!MLF!#\n\"*/other.rec\"\n0 1000000 wave -1\n.\n"
          "\"*/take.rec\"\n0 300000 rest -1.0\n300000 700000 wave -2.0\n"
          "700000 1000000 rest -1.0\n.\n");
    write("ref.mlf",
          "#!MLF!#\n\"*/take.lab\"\n0 400000 rest\n400000 700000 wave\n"
          "700000 1000000 point\n.\n");
  }
  Captured plot_segments(const std::string& output, const std::string& reference = "ref.mlf") {
    gestkit::PlotOptions o;
    o.file = path("take.ext");
    o.output = path(output);
    o.segments = path("rec.mlf");
    if (!reference.empty()) o.reference = path(reference);
    return testing_support::run_captured(
        [&o](std::FILE* out, std::FILE* err) { return gestkit::run_plot(o, out, err); });
  }
};

TEST_F(PlotSegments, DrawsBandsOfColourUnderTheTimeAxis) {
  Captured c = plot_segments("take.png");
  ASSERT_EQ(0, c.status) << c.err;
  Picture p(path("take.png"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(1200, p.width());
  EXPECT_EQ(700, p.height());
  gestkit::SegmentBands bands;
  htk::Error why;
  ASSERT_TRUE(gestkit::read_segment_bands(path("take.ext"), path("rec.mlf"), path("ref.mlf"),
                                          "rest", &bands, &why))
      << why;
  EXPECT_EQ((std::vector<std::string>{"point", "wave"}), bands.gestures);  // the legend's order
  const gestkit::PlotArea a = gestkit::plot_area(1200, 700, gestkit::bands_height(bands, 1200));
  // Colours: rest E4E4E4; point, the first gesture, A6CEE3; wave 1F78B4.
  const Colour kRest = {0xE4, 0xE4, 0xE4}, kPoint = {0xA6, 0xCE, 0xE3}, kWave = {0x1F, 0x78, 0xB4};
  auto at_frame = [&](std::size_t band, double frame) {
    // Near the band's top edge, above the label's letters.
    const int y = gestkit::band_top(a.y + a.height + gestkit::kTimeAxisHeight, band) + 3;
    return p.at(a.x + static_cast<int>(frame / 10 * a.width), y);
  };
  EXPECT_EQ(kRest, at_frame(0, 1.5));
  EXPECT_EQ(kWave, at_frame(0, 3.2));  // recognised from frame 3
  EXPECT_EQ(kRest, at_frame(0, 8.5));
  EXPECT_EQ(kRest, at_frame(1, 3.2));  // the reference's wave begins at frame 4
  EXPECT_EQ(kWave, at_frame(1, 4.5));
  EXPECT_EQ(kPoint, at_frame(1, 8.5));
  // The heatmap above keeps its cells: 1 is the smallest value, 2 the largest.
  EXPECT_EQ(kDarkEnd, cell(p, 10, 2, 4, 0));
  EXPECT_EQ(kBrightEnd, cell(p, 10, 2, 4, 1));
  // The same picture as SVG is well-formed.
  ASSERT_EQ(0, plot_segments("take.svg").status);
  std::string root, notWellFormed;
  EXPECT_TRUE(well_formed_xml(read("take.svg"), &root, &notWellFormed)) << notWellFormed;
}

TEST_F(PlotSegments, RefusesSegmentsItCannotPlace) {
  write("none.mlf", "#!MLF!#\n\"*/other.rec\"\n0 1 wave\n.\n");
  struct Case {
    const char* what;
    std::function<Captured()> run;
    const char* message;
  };
  const std::vector<Case> kCases = {
      {"no entry",
       [&] { return plot_segments("x.png", "none.mlf"); }, "none.mlf: no entry for take.lab"},
      {"no reference file", [&] { return plot_segments("x.png", "gone.mlf"); },
       "gone.mlf: No such file or directory"},
      {"a reference alone",
       [&] {
         gestkit::PlotOptions o;
         o.file = path("take.ext");
         o.output = path("x.png");
         o.reference = path("ref.mlf");
         return testing_support::run_captured(
             [&o](std::FILE* out, std::FILE* err) { return gestkit::run_plot(o, out, err); });
       },
       "--reference goes with --segments"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    const Captured c = k.run();
    EXPECT_EQ(2, c.status);
    EXPECT_NE(std::string::npos, c.err.find(k.message)) << c.err;
    EXPECT_FALSE(exists("x.png"));
  }
}

// A continuous recording in its text form (rows of 18 integers, the last
// one cut short, and its time file), its segments and the reference, beside
// the parameter file gestconv makes of it.
class PlotText : public PlotSegments {
 protected:
  void SetUp() override {
    PlotSegments::SetUp();
    // Ten frames: row r holds 10 r + k at position k (the last two values,
    // 1 1, are not drawn); the tenth row stops after 5 values, the rest
    // taken as 0. 1,000,000 units over 10 frames: a period of 100000.
    std::string text;
    for (int r = 0; r < 10; ++r) {
      for (int k = 0; k < (r == 9 ? 5 : 16); ++k) text += std::to_string(10 * r - 40 + k) + " ";
      text += r == 9 ? "\n" : "1 1\n";
    }
    ASSERT_EQ(0, ::mkdir(path("raw").c_str(), 0777));
    write("raw/take", text);
    write("raw/time_take", "1000000\n");
    ASSERT_EQ(1, testing_support::run(GESTCONV_PATH, {"session", "raw/take"}, dir()).status);
  }
  Captured plot_file(const std::string& file, const std::string& output,
                     const char* target = nullptr, bool segments = true) {
    gestkit::PlotOptions o;
    if (target != nullptr) {
      htk::Error err;
      EXPECT_TRUE(models::parse_target(target, &o.target, &err)) << err;
    }
    o.file = path(file);
    o.output = path(output);
    o.title = "take";
    if (segments) {
      o.segments = path("rec.mlf");
      o.reference = path("ref.mlf");
    }
    return testing_support::run_captured(
        [&o](std::FILE* out, std::FILE* err) { return gestkit::run_plot(o, out, err); });
  }
};

TEST_F(PlotText, DrawsATextRecordingAsTheParameterFileGestconvMakesOfIt) {
  // The parameter file: 10 frames of 16 values, USER, a period of 100000.
  EXPECT_EQ(unhex("00 00 00 0A 00 01 86 A0 00 40 00 09"), read("take.ext").substr(0, 12));
  const std::string kWarning = "gestkit: " + path("raw/take") +
                               ": warning: the last row holds 5 of 18 values (the rest taken as "
                               "0)\n";
  struct Case {
    const char* what;
    const char* output;
    const char* target;
    bool segments;
  };
  const Case kCases[] = {
      {"segments and reference", "a.png", nullptr, true},
      {"without segments", "b.png", nullptr, false},
      {"a target", "d.png", "USER_D_A", true},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    const Captured fromText = plot_file("raw/take", std::string("text-") + k.output, k.target,
                                        k.segments);
    const Captured fromParams = plot_file("take.ext", k.output, k.target, k.segments);
    ASSERT_EQ(0, fromText.status) << fromText.err;
    ASSERT_EQ(0, fromParams.status) << fromParams.err;
    EXPECT_EQ(kWarning, fromText.err);
    EXPECT_EQ("", fromParams.err);
    // The same bytes: PNG and SVG are written alike from the same drawing.
    const std::string a = read(std::string("text-") + k.output), b = read(k.output);
    EXPECT_FALSE(b.empty());
    EXPECT_TRUE(a == b) << a.size() << " bytes against " << b.size();
  }
  // SVG, from the program (cairo numbers an SVG's parts through the whole
  // process, so two drawings compare alike only from two processes).
  std::string svg[2];
  for (int i = 0; i < 2; ++i) {
    const RunResult r = testing_support::run(
        GESTKIT_PATH,
        {"plot", "--title", "take", "--segments", "rec.mlf", "--reference", "ref.mlf",
         i == 0 ? "raw/take" : "take.ext", "-o", "c.svg"},
        dir());
    ASSERT_EQ(0, r.status) << r.err;
    svg[i] = read("c.svg");
  }
  EXPECT_FALSE(svg[1].empty());
  EXPECT_TRUE(svg[0] == svg[1]);
  // The picture is of the right frames: the smallest value, -40, is frame
  // 0's feature 0 (dark), the largest, 55, frame 8's feature 15 (bright).
  Picture p(path("text-b.png"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(kDarkEnd, cell(p, 10, 16, 0, 0));
  EXPECT_EQ(kBrightEnd, cell(p, 10, 16, 8, 15));
}

TEST_F(PlotText, RefusesBadTextWithSpotsMessagesAndWritesNothing) {
  struct Case {
    const char* what;
    const char* data;      // nullptr: the recording as SetUp wrote it
    const char* time;      // nullptr: no time file
    const char* file;      // what is plotted
    int status;
    std::string message;  // the whole of standard error, after "gestkit: "
  };
  const std::string rec = path("raw/take");
  const Case kCases[] = {
      {"no time file", nullptr, nullptr, "raw/take", 2,
       rec + ": a text recording needs its time file, " + path("raw/time_take") +
           ", which holds its duration: No such file or directory\n"},
      {"a time file given alone", nullptr, "1000000\n", "raw/time_take", 2,
       path("raw/time_take") + ": a text recording needs its time file, " +
           path("raw/time_time_take") + ", which holds its duration: No such file or directory\n"},
      {"a row of 18 zeros alone, dropped as a trailing row",
       "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "1000000\n", "raw/take", 1,
       rec + ": no frames to convert (the file is empty or holds no row with a value other than "
             "0)\n"},
      {"a time file that holds no duration", nullptr, "soon\n", "raw/take", 1,
       path("raw/time_take") + ": "},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    if (k.data != nullptr) write("raw/take", k.data);
    ::unlink(path("raw/time_take").c_str());
    if (k.time != nullptr) write("raw/time_take", k.time);
    write("earlier.png", "an earlier picture");
    const Captured c = plot_file(k.file, "earlier.png");
    EXPECT_EQ(k.status, c.status);
    EXPECT_EQ(0u, c.err.find("gestkit: " + k.message)) << c.err;
    EXPECT_EQ(1, std::count(c.err.begin(), c.err.end(), '\n')) << c.err;
    EXPECT_EQ("an earlier picture", read("earlier.png"));
  }
  // A line that is not integers is named by its number, as spot names it.
  write("raw/take", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n1 2 99999999999\n");
  write("raw/time_take", "1000000\n");
  const Captured c = plot_file("raw/take", "new.png");
  EXPECT_EQ(1, c.status);
  EXPECT_EQ(0u, c.err.find("gestkit: " + rec + ": line 2: ")) << c.err;
  EXPECT_FALSE(exists("new.png"));
}

}  // namespace
