// Every kind of BMP, built here byte by byte from known samples, with the pixels it must give
// worked out here too; and every way a BMP can be malformed, each refused with its reason.
#include "image/bmp_reader.h"

#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/image_reader.h"
#include "image/image_test_support.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::Le16;
using testing::Le32;
using testing::Pixels;
using testing::PixelsOf;
using testing::WriteFile;

// A BMP's headers and data, as the file holds them.
struct BmpPlan {
  int header = 40;            // 12 (OS/2 1.x), 16 to 64 (OS/2 2.x), 40, 52, 56, 108, 124
  int width = 4, height = 2;  // a negative height: rows stored top-down
  int bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::string palette;               // its entries, 3 or 4 bytes each
  std::vector<std::uint32_t> masks;  // after a 40-byte header, or inside a longer one
  std::string pixels;                // the stored rows, padded, or the RLE codes
  std::string profile;               // embedded, with a 124-byte header
  unsigned planes = 1;
};

std::string Build(const BmpPlan& b) {
  std::string info;
  if (b.header == 12) {
    info = Le32(12) + Le16(static_cast<unsigned>(b.width)) + Le16(static_cast<unsigned>(b.height)) +
           Le16(b.planes) + Le16(static_cast<unsigned>(b.bits));
  } else {
    info = Le32(static_cast<std::uint32_t>(b.header)) + Le32(static_cast<std::uint32_t>(b.width)) +
           Le32(static_cast<std::uint32_t>(b.height)) + Le16(b.planes) +
           Le16(static_cast<unsigned>(b.bits)) + Le32(b.compression) +
           Le32(static_cast<std::uint32_t>(b.pixels.size())) + Le32(2835) + Le32(2835) +
           Le32(b.colours_used) + Le32(0);
    std::string masks;
    for (std::uint32_t m : b.masks) masks += Le32(m);
    if (b.header > 40) {
      info += masks;
      masks.clear();
    }
    info.resize(static_cast<std::size_t>(b.header), '\0');
    info += masks;  // after a 40-byte header
  }
  const std::uint32_t palette_at = static_cast<std::uint32_t>(14 + info.size());
  const std::uint32_t pixels_at = palette_at + static_cast<std::uint32_t>(b.palette.size());
  const std::uint32_t profile_at = pixels_at + static_cast<std::uint32_t>(b.pixels.size());
  if (!b.profile.empty()) {
    info.replace(56, 4, Le32(0x4D424544));  // "MBED"
    info.replace(112, 4, Le32(profile_at - 14));
    info.replace(116, 4, Le32(static_cast<std::uint32_t>(b.profile.size())));
  }
  const std::string body = info + b.palette + b.pixels + b.profile;
  return "BM" + Le32(static_cast<std::uint32_t>(14 + body.size())) + Le32(0) + Le32(pixels_at) +
         body;
}

// Rows as the file stores them, each padded to a multiple of 4 bytes.
std::string Rows(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& row : rows) out += row + std::string((4 - row.size() % 4) % 4, '\0');
  return out;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

int Scale(std::uint32_t v, int bits) {
  const double max = std::ldexp(1.0, bits) - 1;
  return static_cast<int>(std::floor(v * 255.0 / max + 0.5));
}

// A palette of n distinct colours and its entries as a file stores them.
std::vector<std::vector<int>> Colours(int n) {
  std::vector<std::vector<int>> colours;
  for (int i = 0; i < n; ++i)
    colours.push_back({(i * 67 + 13) % 256, (i * 29 + 101) % 256, (i * 151 + 7) % 256});
  return colours;
}
std::string PaletteEntries(const std::vector<std::vector<int>>& colours, int size) {
  std::string bytes;
  for (const auto& c : colours) {
    bytes += Bytes({c[2], c[1], c[0]});
    if (size == 4) bytes += '\0';
  }
  return bytes;
}

class BmpReaderTest : public testing::ImageReaderFixture {};

TEST_F(BmpReaderTest, EveryKindReadsExactly) {
  struct Case {
    std::string name;
    BmpPlan plan;
    Pixels expected;
  };
  std::vector<Case> cases;
  const auto colours = Colours(16);

  // OS/2 1.x: 16-bit sizes, 3-byte palette entries, and a palette of 3 colours for 8 bits,
  // which the place of the pixels cuts short.
  {
    BmpPlan b;
    b.header = 12;
    b.bits = 8;
    b.palette = PaletteEntries({colours.begin(), colours.begin() + 3}, 3);
    b.pixels = Rows({Bytes({2, 1, 0, 2}), Bytes({0, 1, 2, 0})});
    cases.push_back({"os2-1.bmp",
                     b,
                     {colours[0], colours[1], colours[2], colours[0], colours[2], colours[1],
                      colours[0], colours[2]}});
  }
  // OS/2 2.x, the full 64-byte header: 4-byte entries, 4 bits.
  {
    BmpPlan b;
    b.header = 64;
    b.bits = 4;
    b.palette = PaletteEntries(colours, 4);
    b.pixels = Rows({Bytes({0xAB, 0xCD}), Bytes({0x01, 0x2F})});
    cases.push_back({"os2-2.bmp",
                     b,
                     {colours[0], colours[1], colours[2], colours[15], colours[10], colours[11],
                      colours[12], colours[13]}});
  }
  // OS/2 2.x cut to 16 bytes, 24 bits.
  {
    BmpPlan b;
    b.header = 16;
    b.pixels = Rows({Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                     Bytes({21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32})});
    cases.push_back({"os2-2-short.bmp",
                     b,
                     {{23, 22, 21},
                      {26, 25, 24},
                      {29, 28, 27},
                      {32, 31, 30},
                      {3, 2, 1},
                      {6, 5, 4},
                      {9, 8, 7},
                      {12, 11, 10}}});
  }
  // 1 and 2 bits, top-down 8 bits.
  {
    BmpPlan b;
    b.bits = 1;
    b.palette = PaletteEntries({colours[4], colours[5]}, 4);
    b.pixels = Rows({Bytes({0x90}), Bytes({0x60})});
    cases.push_back({"1-bit.bmp",
                     b,
                     {colours[4], colours[5], colours[5], colours[4], colours[5], colours[4],
                      colours[4], colours[5]}});
    b.bits = 2;
    b.palette = PaletteEntries({colours.begin(), colours.begin() + 4}, 4);
    b.pixels = Rows({Bytes({0x1B}), Bytes({0xE4})});
    cases.push_back({"2-bit.bmp",
                     b,
                     {colours[3], colours[2], colours[1], colours[0], colours[0], colours[1],
                      colours[2], colours[3]}});
    b.bits = 8;
    b.height = -2;
    b.palette = PaletteEntries({colours.begin(), colours.begin() + 5}, 4);
    b.pixels = Rows({Bytes({4, 3, 2, 1}), Bytes({0, 1, 2, 3})});
    cases.push_back({"top-down.bmp",
                     b,
                     {colours[4], colours[3], colours[2], colours[1], colours[0], colours[1],
                      colours[2], colours[3]}});
  }
  // Bit fields, each scaled as round(v x 255 / max): 5-5-5 with none given, 2-3-1 given after
  // the header, 4-4-4-4 with alpha, 32 bits with its top byte unused, and 6-7-6 with alpha in a
  // version 3 header.
  {
    const std::uint32_t v[8] = {0x0000, 0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x4210, 0x1234, 0x5555};
    BmpPlan b;
    b.bits = 16;
    std::string rows[2];
    Pixels expected;
    for (int i = 0; i < 8; ++i) {
      rows[i / 4] += Le16(v[i]);
      expected.push_back(
          {Scale(v[i] >> 10 & 31, 5), Scale(v[i] >> 5 & 31, 5), Scale(v[i] & 31, 5)});
    }
    b.pixels = Rows({rows[1], rows[0]});
    cases.push_back({"555.bmp", b, expected});

    b.compression = 3;
    b.masks = {0xC000, 0x3800, 0x0400};
    expected.clear();
    for (int i = 0; i < 8; ++i) {
      expected.push_back(
          {Scale(v[i] >> 14 & 3, 2), Scale(v[i] >> 11 & 7, 3), Scale(v[i] >> 10 & 1, 1)});
    }
    cases.push_back({"231.bmp", b, expected});

    b.compression = 6;  // alpha bit fields after the header
    b.masks = {0xF000, 0x0F00, 0x00F0, 0x000F};
    expected.clear();
    for (int i = 0; i < 8; ++i) {
      expected.push_back({Scale(v[i] >> 12 & 15, 4), Scale(v[i] >> 8 & 15, 4),
                          Scale(v[i] >> 4 & 15, 4), Scale(v[i] & 15, 4)});
    }
    cases.push_back({"4444.bmp", b, expected});
  }
  {
    const std::uint32_t v[8] = {0xFF000000, 0x00FFFFFF, 0xAB123456, 0x12ABCDEF,
                                0x00000001, 0x80808080, 0x7F7F7F7F, 0xFFFFFFFF};
    BmpPlan b;
    b.bits = 32;
    std::string rows[2];
    Pixels plain, fields;
    for (int i = 0; i < 8; ++i) {
      rows[i / 4] += Le32(v[i]);
      plain.push_back({static_cast<int>(v[i] >> 16 & 255), static_cast<int>(v[i] >> 8 & 255),
                       static_cast<int>(v[i] & 255)});
      fields.push_back({Scale(v[i] >> 26 & 63, 6), Scale(v[i] >> 19 & 127, 7),
                        Scale(v[i] >> 13 & 63, 6), Scale(v[i] & 255, 8)});
    }
    b.pixels = Rows({rows[1], rows[0]});
    cases.push_back({"32-bit.bmp", b, plain});  // the unused top byte is no alpha
    b.header = 56;
    b.compression = 3;
    b.masks = {0xFC000000, 0x03F80000, 0x0007E000, 0x000000FF};
    cases.push_back({"676-alpha.bmp", b, fields});
  }
  // Version 4, 24 bits.
  {
    BmpPlan b;
    b.header = 108;
    b.pixels = Rows({Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                     Bytes({21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32})});
    cases.push_back({"v4.bmp",
                     b,
                     {{23, 22, 21},
                      {26, 25, 24},
                      {29, 28, 27},
                      {32, 31, 30},
                      {3, 2, 1},
                      {6, 5, 4},
                      {9, 8, 7},
                      {12, 11, 10}}});
  }
  // RLE8 over 6 x 3: a run, indexes one by one (an odd count, padded), a delta, the ends of a
  // line and of the bitmap. The pixels that the codes skip are entry 0.
  {
    BmpPlan b;
    b.width = 6;
    b.height = 3;
    b.bits = 8;
    b.compression = 1;
    b.palette = PaletteEntries({colours.begin(), colours.begin() + 6}, 4);
    b.pixels = Bytes({3, 5, 0, 3, 1, 2, 3, 0, 0, 0,  // bottom row: 5 5 5 1 2 3, end of line
                      0, 2, 2, 0, 2, 4,              // a delta to column 2, then 4 4
                      0, 2, 1, 1, 1, 1,              // a delta to column 5 of the top row, 1
                      0, 1});                        // the end of the bitmap
    const auto& c = colours;
    cases.push_back({"rle8.bmp",
                     b,
                     {c[0], c[0], c[0], c[0], c[0], c[1],  // top row: skipped but for the 1
                      c[0], c[0], c[4], c[4], c[0], c[0],  // skipped around the run of 4
                      c[5], c[5], c[5], c[1], c[2], c[3]}});
  }
  // RLE4 over 5 x 2: a run of alternating indexes, indexes one by one (odd count).
  {
    BmpPlan b;
    b.width = 5;
    b.height = 2;
    b.bits = 4;
    b.compression = 2;
    b.palette = PaletteEntries(colours, 4);
    b.pixels = Bytes({5, 0x12, 0, 0,                      // 1 2 1 2 1
                      0, 5, 0x34, 0x56, 0x70, 0, 0, 1});  // 3 4 5 6 7, padded; end
    const auto& c = colours;
    cases.push_back({"rle4.bmp", b, {c[3], c[4], c[5], c[6], c[7], c[1], c[2], c[1], c[2], c[1]}});
    // Codes after an odd run of indexes one by one, on the same row: its padding counts.
    b.width = 8;
    b.height = 1;
    b.pixels = Bytes({0, 5, 0x34, 0x56, 0x70, 0, 3, 0x99, 0, 1});  // 3 4 5 6 7, padded; 9 9 9
    cases.push_back({"rle4-after.bmp", b, {c[3], c[4], c[5], c[6], c[7], c[9], c[9], c[9]}});
  }
  for (Case& c : cases) {
    StatusOr<Image> image = Load(c.name, Build(c.plan));
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.status().message();
    EXPECT_EQ(image->width(), c.plan.width) << c.name;
    EXPECT_EQ(image->height(), std::abs(c.plan.height)) << c.name;
    EXPECT_EQ(PixelsOf(*image), c.expected) << c.name;
  }
}

// A version 5 BMP that embeds a wide-gamut profile: its colours are turned into sRGB through
// it, as lcms2 turns them (relative colorimetric, black point compensation), channel for
// channel; a linked profile would be ignored.
// The pixels that RLE codes skip are entry 0 wherever they fall: in any strip of rows after the
// first, and in any part of a row too wide to be decoded whole, whatever the strip or part
// before them held there.
TEST_F(BmpReaderTest, RleSkippedPixelsAreEntryZeroInEveryStripAndPart) {
  const auto colours = Colours(2);
  struct Case {
    const char* name;
    int width, height;
    // The rows, bottom row first, whose codes skip columns [skip_from, skip_to).
    int skipping_from, skipping_to;
    int skip_from, skip_to;
  } cases[] = {
      {"tall.bmp", 2048, 400, 60, 230, 100, 300},     // strips of 170 rows
      {"wide.bmp", 400000, 2, 0, 1, 355000, 365000},  // parts of 349,525 pixels
  };
  for (const Case& c : cases) {
    // Runs of index 1 up to `to`, from the current column.
    auto runs = [](int from, int to) {
      std::string codes;
      for (int x = from; x < to;) {
        const int n = std::min(255, to - x);
        codes += static_cast<char>(n);
        codes += '\x01';
        x += n;
      }
      return codes;
    };
    std::string codes;
    for (int row = 0; row < c.height; ++row) {
      if (row >= c.skipping_from && row < c.skipping_to) {
        codes += runs(0, c.skip_from);
        for (int x = c.skip_from; x < c.skip_to;) {  // deltas of at most 255 columns
          const int dx = std::min(250, c.skip_to - x);
          codes += std::string("\0\2", 2) + static_cast<char>(dx) + '\0';
          x += dx;
        }
        codes += runs(c.skip_to, c.width);
      } else {
        codes += runs(0, c.width);
      }
      codes += std::string("\0\0", 2);
    }
    codes += std::string("\0\1", 2);
    BmpPlan b;
    b.width = c.width;
    b.height = c.height;
    b.bits = 8;
    b.compression = 1;
    b.palette = PaletteEntries(colours, 4);
    b.pixels = codes;
    StatusOr<Image> image = Load(c.name, Build(b));
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.status().message();
    int wrong = 0;
    for (int row = 0; row < c.height; ++row) {
      const int y = c.height - 1 - row;
      for (int x = 0; x < c.width; ++x) {
        const bool skipped =
            row >= c.skipping_from && row < c.skipping_to && x >= c.skip_from && x < c.skip_to;
        const std::vector<int>& want = colours[skipped ? 0 : 1];
        for (int ch = 0; ch < 3; ++ch) wrong += (*image)(x, y, 0, ch) != want[ch];
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

TEST_F(BmpReaderTest, EmbeddedProfileTurnsTheColoursIntoSrgb) {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 5000);
  const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE wide = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number bytes = 0;
  cmsSaveProfileToMem(wide, nullptr, &bytes);
  std::string profile(bytes, '\0');
  cmsSaveProfileToMem(wide, profile.data(), &bytes);
  BmpPlan b;
  b.header = 124;
  const std::string stored = Bytes({0,  0,  255, 0,   255, 0,   255, 0,   0,   40, 120, 200,
                                    10, 20, 30,  128, 128, 128, 255, 255, 255, 60, 200, 90});
  b.pixels = Rows({stored.substr(12), stored.substr(0, 12)});
  b.profile = profile;
  StatusOr<Image> image = Load("wide.bmp", Build(b));
  ASSERT_TRUE(image.ok()) << image.status().message();
  // The reference, pixel by pixel, top row first (the stored second row).
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform =
      cmsCreateTransform(wide, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                         cmsFLAGS_BLACKPOINTCOMPENSATION);
  const std::string& top_first = stored;  // the top row is the file's second
  for (int p = 0; p < 8; ++p) {
    const unsigned char bgr[3] = {static_cast<unsigned char>(top_first[3 * p]),
                                  static_cast<unsigned char>(top_first[3 * p + 1]),
                                  static_cast<unsigned char>(top_first[3 * p + 2])};
    const unsigned char rgb[3] = {bgr[2], bgr[1], bgr[0]};
    unsigned char want[3];
    cmsDoTransform(transform, rgb, want, 1);
    for (int c = 0; c < 3; ++c) {
      EXPECT_LE(std::abs((*image)(p % 4, p / 4, 0, c) - want[c]), 1)
          << "pixel " << p << " channel " << c;
    }
  }
  // Not a quiet copy: a wide-gamut orange is a more saturated one in sRGB.
  const Image& i = *image;
  EXPECT_GT(
      std::abs(i(3, 0, 0, 0) - 200) + std::abs(i(3, 0, 0, 1) - 120) + std::abs(i(3, 0, 0, 2) - 40),
      20);
  cmsDeleteTransform(transform);
  cmsCloseProfile(srgb);
  cmsCloseProfile(wide);
}

TEST_F(BmpReaderTest, MalformedOnesAreRefusedWithTheirReason) {
  const auto colours = Colours(3);
  BmpPlan palette8;
  palette8.bits = 8;
  palette8.palette = PaletteEntries(colours, 4);
  palette8.pixels = Rows({Bytes({0, 1, 2, 0}), Bytes({2, 1, 0, 1})});
  struct Case {
    std::string name;
    std::function<void(BmpPlan&)> change;
    std::string reason;
  } cases[] = {
      {"depth.bmp", [](BmpPlan& b) { b.bits = 3; }, "unsupported BMP depth of 3 bits"},
      {"header.bmp", [](BmpPlan& b) { b.header = 13; }, "unsupported BMP header of 13 bytes"},
      {"planes.bmp", [](BmpPlan& b) { b.planes = 2; }, "its BMP header gives 2 planes, not 1"},
      {"jpeg.bmp", [](BmpPlan& b) { b.compression = 4; },
       "it holds a JPEG picture inside the BMP, which this tool does not read"},
      {"coding.bmp", [](BmpPlan& b) { b.compression = 9; }, "unknown BMP compression 9"},
      {"rle-bits.bmp",
       [](BmpPlan& b) {
         b.compression = 1;
         b.bits = 4;
       },
       "its RLE8 coding needs 8 bits per pixel, not 4"},
      {"rle-down.bmp",
       [](BmpPlan& b) {
         b.compression = 1;
         b.height = -2;
       },
       "its RLE-coded rows are said to be stored top-down, which cannot be"},
      {"overlap.bmp",
       [](BmpPlan& b) {
         b.bits = 16;
         b.palette.clear();
         b.compression = 3;
         b.masks = {0xF800, 0x0FE0, 0x001F};
       },
       "its bit fields overlap, have gaps or lie outside the pixel"},
      {"gap.bmp",
       [](BmpPlan& b) {
         b.bits = 16;
         b.palette.clear();
         b.compression = 3;
         b.masks = {0xF0F0, 0x0F00, 0x000F};
       },
       "its bit fields overlap, have gaps or lie outside the pixel"},
      {"index.bmp",
       [](BmpPlan& b) {
         b.pixels = Rows({Bytes({0, 1, 2, 5}), Bytes({2, 1, 0, 1})});
       },
       "it is damaged (a pixel's colour index 5 is beyond its palette of 3 colours)"},
      {"short.bmp", [](BmpPlan& b) { b.pixels.resize(b.pixels.size() - 2); },
       "the file is truncated"},
      {"run.bmp",
       [](BmpPlan& b) {
         b.compression = 1;
         b.pixels = Bytes({5, 1, 0, 0, 0, 1});
       },
       "it is damaged (an RLE run passes the end of its row)"},
      {"no-end.bmp",
       [](BmpPlan& b) {
         b.compression = 1;
         b.pixels = Bytes({4, 1, 0, 0});
       },
       "it is damaged (its RLE data ends before its end-of-bitmap code)"},
      {"delta.bmp",
       [](BmpPlan& b) {
         b.compression = 1;
         b.pixels = Bytes({0, 2, 1, 5, 0, 1});
       },
       "it is damaged (an RLE delta moves beyond the image)"},
      {"rle-index.bmp",
       [](BmpPlan& b) {
         b.compression = 1;
         b.pixels = Bytes({2, 7, 0, 1});
       },
       "it is damaged (a pixel's colour index 7 is beyond its palette of 3 colours)"},
  };
  for (const Case& c : cases) {
    BmpPlan b = palette8;
    c.change(b);
    const std::string expected = "cannot load image file \"" + Path(c.name) + "\": " + c.reason;
    const std::string got = Load(c.name, Build(b)).status().message();
    EXPECT_EQ(got.substr(0, expected.size()), expected) << c.name;
  }
}

}  // namespace
}  // namespace quorlix
