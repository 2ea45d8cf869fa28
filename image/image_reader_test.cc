// Every cover is built here from known pixel values and the expected samples are computed
// here too, never taken from another decoder. The formats that cannot be written by hand
// exactly (JPEG, HEIF, GIF, TIFF, WebP) are written with libvips' own savers.
#include "image/image_reader.h"

#include <lcms2.h>
#include <png.h>
#include <vips/vips.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "image/image_test_support.h"
#include "image/image_writer.h"
#include "image/library_errors.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::FileExists;
using testing::Grey;
using testing::Pixels;
using testing::PixelsOf;
using testing::ReadFile;
using testing::WriteFile;

std::string Be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string Be32(std::uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
using testing::Bmp;
using testing::Le16;
using testing::Le32;

// A PNG written with libpng from rows of raw samples.
std::string Png(int width, int height, int bit_depth, int color_type,
                const std::vector<std::string>& rows, const std::vector<png_color>& palette = {}) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  png_write_info(png, info);
  for (const std::string& row : rows) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(row.data()));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// A PNG chunk with its CRC.
std::string PngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return Be32(static_cast<std::uint32_t>(data.size())) + body + Be32(crc);
}

// Writes interleaved 8-bit pixels with libvips' saver for the name's extension.
void SaveWithVips(const std::string& path, int width, int height, int bands,
                  const std::string& pixels, VipsInterpretation interpretation,
                  int orientation = 0) {
  ASSERT_EQ(VIPS_INIT("image_file_test"), 0);
  VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height,
                                                     bands, VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  image->Type = interpretation;
  if (orientation) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  ASSERT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(image);
}

int Round(double v) { return static_cast<int>(std::floor(v + 0.5)); }

class ImageFileTest : public testing::ImageReaderFixture {};

// Each class of cover that a decoder has misread before, with the samples it must give.
TEST_F(ImageFileTest, CoversReadAsTheirExactSamples) {
  const int w = 4, h = 2;
  struct Case {
    std::string name;
    std::function<void(const std::string&)> write;
    Pixels expected;
  };
  std::vector<Case> cases;

  // Plain PBM whose digits stand without blanks between them: 1 is black.
  cases.push_back(
      {"tight.pbm",
       [](auto& p) { WriteFile(p, "P1\n4 2\n01101001"); },
       {Grey(255), Grey(0), Grey(0), Grey(255), Grey(0), Grey(255), Grey(255), Grey(0)}});
  // Packed PBM, as converters hand back black and white, with a row padded to whole bytes.
  cases.push_back(
      {"packed.pbm",
       [](auto& p) { WriteFile(p, "P4\n4 2\n" + std::string("\x90\x60", 2)); },
       {Grey(0), Grey(255), Grey(255), Grey(0), Grey(255), Grey(0), Grey(0), Grey(255)}});
  // A PGM whose size and largest value stand on one line.
  cases.push_back({"one-line.pgm",
                   [](auto& p) {
                     WriteFile(
                         p, "P5\n4 2 255\n" + std::string("\x01\x02\x03\x04\xfd\xfe\xff\x00", 8));
                   },
                   {Grey(1), Grey(2), Grey(3), Grey(4), Grey(253), Grey(254), Grey(255), Grey(0)}});
  // A PPM whose width and height stand on separate lines.
  std::string rgb;
  for (int i = 0; i < 3 * w * h; ++i) rgb += static_cast<char>(10 * i + 5);
  Pixels rgb_pixels;
  for (int i = 0; i < w * h; ++i) rgb_pixels.push_back({30 * i + 5, 30 * i + 15, 30 * i + 25});
  cases.push_back(
      {"lines.ppm", [&](auto& p) { WriteFile(p, "P6\n4\n2\n255\n" + rgb); }, rgb_pixels});
  // 16-bit samples are rounded, halves up, not truncated: 32768 is 127.5 and becomes 128.
  const unsigned wide[] = {0, 128, 129, 257, 32767, 32768, 65279, 65535};
  std::string ppm16;
  Pixels wide_pixels;
  for (unsigned v : wide) {
    ppm16 += Be16(v) + Be16(65535 - v) + Be16(v / 2);
    wide_pixels.push_back({Round(v * 255.0 / 65535), Round((65535 - v) * 255.0 / 65535),
                           Round((v / 2) * 255.0 / 65535)});
  }
  cases.push_back(
      {"wide.ppm", [&](auto& p) { WriteFile(p, "P6\n4 2\n65535\n" + ppm16); }, wide_pixels});
  // Largest values other than 255 are scaled.
  const int fifteen[] = {0, 1, 7, 8, 14, 15, 3, 12};
  Pixels fifteen_pixels;
  std::string pgm15 = "P2\n4 2\n15\n";
  for (int v : fifteen) {
    pgm15 += std::to_string(v) + " ";
    fifteen_pixels.push_back(Grey(Round(v * 255.0 / 15)));
  }
  cases.push_back({"fifteen.pgm", [&](auto& p) { WriteFile(p, pgm15); }, fifteen_pixels});
  const int thousand[] = {0, 1, 2, 499, 500, 501, 998, 1000};
  Pixels thousand_pixels;
  std::string pgm1000 = "P2\n4 2\n1000\n";
  for (int v : thousand) {
    pgm1000 += std::to_string(v) + "\n";
    thousand_pixels.push_back(Grey(Round(v * 255.0 / 1000)));
  }
  cases.push_back({"thousand.pgm", [&](auto& p) { WriteFile(p, pgm1000); }, thousand_pixels});
  // 16-bit BMPs: 5-6-5 through bit fields and 5-5-5 plain, each field scaled to 0..255.
  const unsigned fives[] = {0, 1, 15, 16, 29, 30, 31, 8};
  std::string row565[2], row555[2];
  Pixels p565, p555;
  for (int i = 0; i < 8; ++i) {
    const unsigned r = fives[i], g6 = (fives[i] * 2 + (i & 1)) & 63, b = 31 - fives[i];
    const unsigned g5 = g6 >> 1;
    row565[i / 4] += Le16((r << 11) | (g6 << 5) | b);
    row555[i / 4] += Le16((r << 10) | (g5 << 5) | b);
    p565.push_back({Round(r * 255.0 / 31), Round(g6 * 255.0 / 63), Round(b * 255.0 / 31)});
    p555.push_back({Round(r * 255.0 / 31), Round(g5 * 255.0 / 31), Round(b * 255.0 / 31)});
  }
  cases.push_back({"565.bmp",
                   [&](auto& p) {
                     WriteFile(p, Bmp(4, 2, 16, {row565[1], row565[0]}, "", 3,
                                      Le32(0xF800) + Le32(0x07E0) + Le32(0x001F)));
                   },
                   p565});
  cases.push_back({"555.bmp",
                   [&](auto& p) {
                     WriteFile(p, Bmp(4, 2, 16, {row555[1], row555[0]}));
                   },
                   p555});
  // An 8-bit BMP whose palette has fewer than 256 colours.
  const std::string palette = std::string("\x00\x00\xff\x00", 4) +
                              std::string("\x00\xff\x00\x00", 4) +
                              std::string("\xff\x00\x00\x00", 4);  // blue, green, red order
  cases.push_back(
      {"palette.bmp",
       [&](auto& p) {
         WriteFile(p, Bmp(4, 2, 8,
                          {std::string("\x02\x01\x00\x02", 4), std::string("\x00\x01\x02\x00", 4)},
                          palette));
       },
       {{255, 0, 0},
        {0, 255, 0},
        {0, 0, 255},
        {255, 0, 0},
        {0, 0, 255},
        {0, 255, 0},
        {255, 0, 0},
        {0, 0, 255}}});
  // PNGs: 16-bit, a palette, 1-bit grey, grey with alpha, colour with alpha.
  std::string png16[2];
  for (int i = 0; i < 8; ++i)
    png16[i / 4] += Be16(wide[i]) + Be16(65535 - wide[i]) + Be16(wide[i] / 2);
  cases.push_back({"wide.png",
                   [&](auto& p) {
                     WriteFile(p, Png(4, 2, 16, PNG_COLOR_TYPE_RGB, {png16[0], png16[1]}));
                   },
                   wide_pixels});
  cases.push_back(
      {"palette.png",
       [](auto& p) {
         WriteFile(p, Png(4, 2, 8, PNG_COLOR_TYPE_PALETTE,
                          {std::string("\x00\x01\x02\x00", 4), std::string("\x02\x02\x01\x00", 4)},
                          {{200, 10, 20}, {30, 220, 40}, {50, 60, 230}}));
       },
       {{200, 10, 20},
        {30, 220, 40},
        {50, 60, 230},
        {200, 10, 20},
        {50, 60, 230},
        {50, 60, 230},
        {30, 220, 40},
        {200, 10, 20}}});
  cases.push_back(
      {"bits.png",
       [](auto& p) {
         WriteFile(p, Png(4, 2, 1, PNG_COLOR_TYPE_GRAY,
                          {std::string("\xa0", 1), std::string("\x50", 1)}));
       },
       {Grey(255), Grey(0), Grey(255), Grey(0), Grey(0), Grey(255), Grey(0), Grey(255)}});
  cases.push_back({"grey-alpha.png",
                   [](auto& p) {
                     WriteFile(p, Png(4, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA,
                                      {std::string("\x10\xff\x20\x80\x30\x00\x40\x01", 8),
                                       std::string("\x50\x02\x60\x03\x70\x04\x80\x05", 8)}));
                   },
                   {{16, 16, 16, 255},
                    {32, 32, 32, 128},
                    {48, 48, 48, 0},
                    {64, 64, 64, 1},
                    {80, 80, 80, 2},
                    {96, 96, 96, 3},
                    {112, 112, 112, 4},
                    {128, 128, 128, 5}}});
  // Formats written by libvips: lossless ones give their samples back exactly.
  cases.push_back(
      {"lossless.webp",
       [&](auto& p) { SaveWithVips(p + "[lossless]", w, h, 3, rgb, VIPS_INTERPRETATION_sRGB); },
       rgb_pixels});
  cases.push_back({"plain.tif",
                   [&](auto& p) { SaveWithVips(p, w, h, 3, rgb, VIPS_INTERPRETATION_sRGB); },
                   rgb_pixels});
  for (Case& c : cases) {
    const std::string path = Path(c.name);
    c.write(path);
    StatusOr<Image> image = load_image(path, ImageUse::kCover);
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.status().message();
    EXPECT_EQ(image->width(), w) << c.name;
    EXPECT_EQ(image->height(), h) << c.name;
    EXPECT_EQ(PixelsOf(*image), c.expected) << c.name;
  }
}

// A GIF keeps its colours and comes with alpha; a CMYK TIFF becomes sRGB through a profile.
TEST_F(ImageFileTest, GifAndCmykCovers) {
  std::string pixels;
  for (int i = 0; i < 8; ++i)
    pixels += i % 2 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
  SaveWithVips(Path("two.gif"), 4, 2, 3, pixels, VIPS_INTERPRETATION_sRGB);
  StatusOr<Image> gif = load_image(Path("two.gif"), ImageUse::kCover);
  ASSERT_TRUE(gif.ok()) << gif.status().message();
  ASSERT_GE(gif->spectrum(), 3);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ((*gif)(x, 0, 0, 0), x % 2 ? 255 : 0);
    EXPECT_EQ((*gif)(x, 0, 0, 2), x % 2 ? 0 : 255);
  }
  // White paper, full black, full cyan, full magenta.
  const std::string cmyk = std::string("\x00\x00\x00\x00", 4) + std::string("\x00\x00\x00\xff", 4) +
                           std::string("\xff\x00\x00\x00", 4) + std::string("\x00\xff\x00\x00", 4);
  SaveWithVips(Path("cmyk.tif"), 4, 2, 4, cmyk + cmyk, VIPS_INTERPRETATION_CMYK);
  StatusOr<Image> converted = load_image(Path("cmyk.tif"), ImageUse::kCover);
  ASSERT_TRUE(converted.ok()) << converted.status().message();
  ASSERT_EQ(converted->spectrum(), 3);
  const Image& c = *converted;
  EXPECT_GT(c(0, 0, 0, 0) + c(0, 0, 0, 1) + c(0, 0, 0, 2), 3 * 220) << "paper is not white";
  EXPECT_LT(c(1, 0, 0, 0) + c(1, 0, 0, 1) + c(1, 0, 0, 2), 3 * 70) << "black is not dark";
  EXPECT_LT(c(2, 0, 0, 0), c(2, 0, 0, 2)) << "cyan has more red than blue";
  EXPECT_GT(c(3, 0, 0, 0), c(3, 0, 0, 1)) << "magenta has more green than red";
}

// A photo taken with the camera turned: its pixels are stored sideways, with an orientation
// tag saying how to turn them upright.
TEST_F(ImageFileTest, ExifOrientationTurnsTheCoverUpright) {
  // Stored 16 x 8: left half red, right half blue, top-left corner block green.
  const int w = 16, h = 8;
  std::string stored;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (x < 4 && y < 4) {
        stored += std::string("\x00\xff\x00", 3);
      } else {
        stored += x < w / 2 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
      }
    }
  }
  SaveWithVips(Path("turned.jpg"), w, h, 3, stored, VIPS_INTERPRETATION_sRGB, 6);
  StatusOr<ImageInfo> info = read_image_header(Path("turned.jpg"), ImageUse::kCover);
  ASSERT_TRUE(info.ok()) << info.status().message();
  EXPECT_EQ(info->width, h);
  EXPECT_EQ(info->height, w);
  StatusOr<Image> upright = load_image(Path("turned.jpg"), ImageUse::kCover);
  ASSERT_TRUE(upright.ok()) << upright.status().message();
  ASSERT_EQ(upright->width(), h);
  ASSERT_EQ(upright->height(), w);
  // Turned 90 degrees clockwise: the stored top-left corner is now the top-right one, and the
  // stored left half is the upper half.
  auto near = [&](int x, int y, int r, int g, int b) {
    const Image& i = *upright;
    return std::abs(i(x, y, 0, 0) - r) < 40 && std::abs(i(x, y, 0, 1) - g) < 40 &&
           std::abs(i(x, y, 0, 2) - b) < 40;
  };
  EXPECT_TRUE(near(h - 2, 1, 0, 255, 0)) << "green is not top right";
  EXPECT_TRUE(near(1, 6, 255, 0, 0)) << "red is not in the upper half";
  EXPECT_TRUE(near(4, w - 2, 0, 0, 255)) << "blue is not in the lower half";
  // Hidden data is read as stored: JPEG is refused anyway, so a lossless turned file shows it.
  SaveWithVips(Path("turned.png"), w, h, 3, stored, VIPS_INTERPRETATION_sRGB, 6);
  StatusOr<Image> as_stored = load_image(Path("turned.png"), ImageUse::kHiddenData);
  ASSERT_TRUE(as_stored.ok()) << as_stored.status().message();
  EXPECT_EQ(as_stored->width(), w);
  EXPECT_EQ((*as_stored)(0, 0, 0, 1), 255);
}

// Names are file names: no standard input, no pattern, no "format:" prefix.
TEST_F(ImageFileTest, NamesAreReadAsPlainFileNames) {
  const std::string palette =
      std::string("\x00\x00\xff\x00", 4) + std::string("\xff\x00\x00\x00", 4);
  const std::string eight = std::string(8, '\x01');
  WriteFile(Path("a%d.bmp"), Bmp(8, 1, 8, {eight}, palette));  // decoded through ImageMagick
  WriteFile(Path("a0.bmp"), Bmp(8, 1, 8, {std::string(8, '\x00')}, palette));
  WriteFile(Path("-.bmp"), Bmp(8, 1, 8, {eight}, palette));
  WriteFile(Path("-"), Bmp(8, 1, 8, {eight}, palette));
  WriteFile(Path("bmp:x"), Bmp(8, 1, 8, {eight}, palette));
  for (const char* name : {"a%d.bmp", "-.bmp", "-", "bmp:x"}) {
    StatusOr<Image> image = load_image(Path(name), ImageUse::kCover);
    ASSERT_TRUE(image.ok()) << name << ": " << image.status().message();
    EXPECT_EQ(PixelsOf(*image), Pixels(8, {0, 0, 255})) << name << " read another file";
  }
  // Relative names too, from the working directory, which the test process shares.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>";
  WriteFile(Path("evil.bmp"), svg);
  EXPECT_EQ(load_image(Path("evil.bmp"), ImageUse::kCover).status().message(),
            "cannot load image file \"" + Path("evil.bmp") +
                "\": it is not an image in a format that this tool reads (BMP, PNM, PNG, JPEG, "
                "GIF, TIFF, WebP or HEIF)");
}

// Hostile and damaged headers are refused from the header, before any pixel buffer exists.
TEST_F(ImageFileTest, HostileHeadersAreRefusedBeforeAnyPixelIsDecoded) {
  const std::string row8 = std::string(24, '\x40');
  std::string huge_bmp = Bmp(8, 1, 24, {row8}).substr(0, 54);
  huge_bmp.replace(18, 8, Le32(65536) + Le32(65536));
  const std::string ihdr = Be32(100000) + Be32(100000) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string no_pixels = std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);  // zlib
  const std::string huge_png = "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr) +
                               PngChunk("IDAT", no_pixels) + PngChunk("IEND", "");
  std::vector<std::string> noise_rows;
  for (unsigned r = 0; r < 16; ++r) noise_rows.push_back(testing::RandomBytes(48, r));
  const std::string good_png = Png(16, 16, 8, PNG_COLOR_TYPE_RGB, noise_rows);
  const std::string good_bmp = Bmp(16, 16, 24, std::vector<std::string>(16, std::string(48, 'x')));
  struct Case {
    std::string name, bytes, reason;
  } cases[] = {
      {"huge.bmp", huge_bmp,
       "the header claims 65536 x 65536 pixels, more than the 268435456 that this tool handles"},
      {"huge.png", huge_png,
       "the header claims 100000 x 100000 pixels, more than the 268435456 that this tool handles"},
      {"huge.ppm", "P6\n100000 100000\n255\n",
       "the header claims 100000 x 100000 pixels, more than the 268435456 that this tool handles"},
      {"deep.ppm", "P6\n4 4\n70000\n" + std::string(96, 'x'),
       "the PNM header gives a largest sample value of 70000, outside 1 to 65535"},
      {"depth0.ppm", "P6\n4 4\n0\n" + std::string(48, 'x'),
       "the PNM header gives a largest sample value of 0, outside 1 to 65535"},
      {"tiny.bmp", Bmp(7, 1, 24, {std::string(21, 'x')}),
       "it has 7 pixel(s); hidden data needs at least 8"},
      {"tiny.png", Png(2, 2, 8, PNG_COLOR_TYPE_RGB, {std::string(6, 'x'), std::string(6, 'y')}),
       "it has 4 pixel(s); hidden data needs at least 8"},
      {"short.bmp", good_bmp.substr(0, good_bmp.size() - 10),
       "the file is truncated (812 bytes, its header needs 822)"},
      {"short.ppm", "P6 100 100 255\nabc",
       "the file is truncated (18 bytes, its header needs 30015)"},
      {"bomb.pbm", "P4\n16000 16000\n" + std::string(9, '\0'),
       "the file is truncated (24 bytes, its header needs 32000015)"},
      {"empty.png", "", "the file is empty"},
      {"text.png", "just some text\n",
       "it is not an image in a format that this tool reads (BMP, PNM, PNG, JPEG, GIF, TIFF, "
       "WebP or HEIF)"},
  };
  for (const Case& c : cases) {
    WriteFile(Path(c.name), c.bytes);
    const std::string expected = "cannot load image file \"" + Path(c.name) + "\": " + c.reason;
    EXPECT_EQ(load_image(Path(c.name), ImageUse::kCover).status().message(), expected);
    EXPECT_EQ(read_image_header(Path(c.name), ImageUse::kCover).status().message(), expected);
  }
  // A PGM wider than ImageMagick's policy allowed is read by our own reader.
  WriteFile(Path("wide.pgm"), "P5\n20000 1\n255\n" + std::string(20000, 'x'));
  StatusOr<Image> wide = load_image(Path("wide.pgm"), ImageUse::kCover);
  ASSERT_TRUE(wide.ok()) << wide.status().message();
  EXPECT_EQ(wide->width(), 20000);
  // A raster cut short is found by the decoder, which fails instead of giving part of it.
  WriteFile(Path("cut.png"), good_png.substr(0, good_png.size() - 200));
  StatusOr<Image> cut = load_image(Path("cut.png"), ImageUse::kCover);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.status().message().rfind("cannot load image file \"" + Path("cut.png") + "\": ", 0),
            0u)
      << cut.status().message();
  EXPECT_TRUE(read_image_header(Path("cut.png"), ImageUse::kCover).ok()) << "a header read decodes";
}

TEST_F(ImageFileTest, HiddenDataIsReadRawAndNeverFromALossyFormat) {
  std::string rgb = testing::RandomBytes(3 * 16 * 8, 9);
  SaveWithVips(Path("photo.jpg"), 16, 8, 3, rgb, VIPS_INTERPRETATION_sRGB);
  SaveWithVips(Path("photo.webp"), 16, 8, 3, rgb, VIPS_INTERPRETATION_sRGB);
  SaveWithVips(Path("photo.heic"), 16, 8, 3, rgb, VIPS_INTERPRETATION_sRGB);
  SaveWithVips(Path("exact.webp[lossless]"), 16, 8, 3, rgb, VIPS_INTERPRETATION_sRGB);
  for (const auto& [name, kind] : {std::pair{"photo.jpg", "JPEG"}, std::pair{"photo.webp", "WebP"},
                                   std::pair{"photo.heic", "HEIF"}}) {
    EXPECT_EQ(load_image(Path(name), ImageUse::kHiddenData).status().message(),
              "cannot load image file \"" + Path(name) + "\": it is a lossy " + kind +
                  ", and a lossy format cannot hold hidden bytes");
    EXPECT_TRUE(load_image(Path(name), ImageUse::kCover).ok()) << name << " as a cover";
  }
  StatusOr<Image> exact = load_image(Path("exact.webp"), ImageUse::kHiddenData);
  ASSERT_TRUE(exact.ok()) << exact.status().message();
  EXPECT_EQ((*exact)(5, 3, 0, 1), static_cast<unsigned char>(rgb[3 * (3 * 16 + 5) + 1]));
  std::string row16 = testing::RandomBytes(16 * 6, 3);
  WriteFile(Path("wide.png"), Png(16, 2, 16, PNG_COLOR_TYPE_RGB, {row16, row16}));
  EXPECT_EQ(load_image(Path("wide.png"), ImageUse::kHiddenData).status().message(),
            "cannot load image file \"" + Path("wide.png") +
                "\": it has 16-bit samples, which this tool never writes hidden bytes in");
  WriteFile(Path("grey.png"), Png(4, 2, 8, PNG_COLOR_TYPE_GRAY, {"abcd", "efgh"}));
  StatusOr<Image> grey = load_image(Path("grey.png"), ImageUse::kHiddenData);
  ASSERT_TRUE(grey.ok());
  EXPECT_EQ(grey->spectrum(), 1) << "hidden data is not expanded";
}

TEST_F(ImageFileTest, PngOutputKeepsAlphaAndOtherNamesAreRefused) {
  Image image(5, 3, 1, 4);
  cimg_forXYC(image, x, y, c) image(x, y, 0, c) = static_cast<unsigned char>(x * 50 + y * 7 + c);
  for (const char* name : {"out.png", "OUT.PNG"}) {
    ASSERT_TRUE(save_image(image, Path(name)).ok()) << name;
    StatusOr<Image> back = load_image(Path(name), ImageUse::kHiddenData);
    ASSERT_TRUE(back.ok()) << back.status().message();
    EXPECT_EQ(PixelsOf(*back), PixelsOf(image)) << name;
  }
  ASSERT_TRUE(save_image(image, Path("out.BMP")).ok());
  StatusOr<Image> bmp = load_image(Path("out.BMP"), ImageUse::kHiddenData);
  ASSERT_TRUE(bmp.ok());
  EXPECT_EQ(bmp->spectrum(), 3) << "a BMP holds no alpha";
  for (const char* name : {"out.jpg", "out", "png"}) {
    EXPECT_EQ(save_image(image, Path(name)).message(),
              "cannot write image file \"" + Path(name) +
                  "\": its name must end in .bmp or .png: only those lossless formats keep the "
                  "hidden bytes, which a lossy format would destroy");
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"OUT.PNG", "out.BMP", "out.png"}));
}

// The bytes of a file that libvips writes, for changing them.
std::string VipsFile(const std::string& path, int width, int height, int bands,
                     const std::string& pixels, VipsInterpretation interpretation) {
  SaveWithVips(path, width, height, bands, pixels, interpretation);
  return ReadFile(path.substr(0, path.find('[')));
}

// A smooth picture, as photos are, width x height x 3.
std::string Smooth(int width, int height) {
  std::string rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgb += static_cast<char>(static_cast<unsigned char>(128 + 100 * std::sin(x / 9.0)));
      rgb += static_cast<char>(static_cast<unsigned char>(128 + 100 * std::cos(y / 7.0)));
      rgb += static_cast<char>(static_cast<unsigned char>((x + y) % 256));
    }
  }
  return rgb;
}

// Damage that the decoders report only as warnings, some only at the end of the read, and
// headers that claim more than their files could hold, are refused; a warning about metadata
// that leaves every pixel intact is not.
TEST_F(ImageFileTest, DamagedFilesAreRefusedAndHarmlessWarningsAreNot) {
  const std::string rgb = Smooth(256, 192);
  const std::string jpeg =
      VipsFile(Path("photo.jpg[Q=90]"), 256, 192, 3, rgb, VIPS_INTERPRETATION_sRGB);
  const std::string progressive =
      VipsFile(Path("progressive.jpg[Q=90,interlace]"), 256, 192, 3, rgb, VIPS_INTERPRETATION_sRGB);
  std::string zeroed = jpeg;
  std::fill(zeroed.begin() + zeroed.size() / 2, zeroed.begin() + zeroed.size() / 2 + 2048, '\0');
  // A GIF whose only frame covers a quarter of its screen.
  const std::string gif =
      VipsFile(Path("small.gif"), 8, 8, 3, Smooth(8, 8), VIPS_INTERPRETATION_sRGB);
  std::string quarter = gif;
  quarter.replace(6, 4, Le16(16) + Le16(16));
  // Headers of 16384 x 16384 pixels, with almost nothing after them.
  std::string raised = jpeg;
  for (std::size_t at = 2; at + 9 < raised.size();) {
    const int marker = static_cast<unsigned char>(raised[at + 1]);
    const std::size_t length = (static_cast<unsigned char>(raised[at + 2]) << 8) |
                               static_cast<unsigned char>(raised[at + 3]);
    if (marker == 0xC0) {
      raised.replace(at + 5, 4, Be16(16384) + Be16(16384));
      break;
    }
    at += 2 + length;
  }
  const std::string ihdr = Be32(16384) + Be32(16384) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string tiny_png =
      "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr) +
      PngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + PngChunk("IEND", "");
  std::string tiny_gif = "GIF89a" + Le16(16384) + Le16(16384) + std::string("\x80\x00\x00", 3) +
                         std::string(6, '\x7f') + "," + Le16(0) + Le16(0) + Le16(16384) +
                         Le16(16384) + std::string("\x00\x02\x02\x44\x01\x00;", 8);
  struct Case {
    std::string name, bytes, reason;
  } refused[] = {
      {"cut.jpg", jpeg.substr(0, jpeg.size() / 2) + "\xff\xd9", "it is damaged (Corrupt JPEG data"},
      {"cut-progressive.jpg", progressive.substr(0, progressive.size() / 2) + "\xff\xd9",
       "it is damaged (Corrupt JPEG data"},
      {"zeroed.jpg", zeroed, "it is damaged ("},
      {"raised.jpg", raised,
       "its header claims 16384 x 16384 pixels, more than a JPEG of " +
           std::to_string(raised.size()) + " bytes can hold"},
      {"quarter.gif", quarter,
       "its first frame covers only 8 x 8 pixels at 0, 0 of its screen of 16 x 16"},
      {"tiny.png", tiny_png,
       "its header claims 16384 x 16384 pixels, more than a PNG of 65 bytes can hold"},
      {"tiny.gif", tiny_gif,
       "its header claims 16384 x 16384 pixels, more than a GIF frame of 2 bytes"},
  };
  for (const Case& c : refused) {
    WriteFile(Path(c.name), c.bytes);
    const auto start = std::chrono::steady_clock::now();
    const std::string expected = "cannot load image file \"" + Path(c.name) + "\": " + c.reason;
    const std::string got = load_image(Path(c.name), ImageUse::kCover).status().message();
    EXPECT_EQ(got.substr(0, expected.size()), expected) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
  }
  // Harmless: a PNG whose text chunk fails its check and whose colour profile is cut short,
  // a JPEG with bytes between two of its markers, and one whose EXIF names a resolution unit
  // that the standard lacks. Their pixels are the clean files'.
  std::vector<std::string> rows;
  for (int y = 0; y < 8; ++y) rows.push_back(rgb.substr(static_cast<std::size_t>(y) * 768, 48));
  const std::string png = Png(16, 8, 8, PNG_COLOR_TYPE_RGB, rows);
  std::string text = PngChunk("tEXt", std::string("Comment\0hello", 13));
  text.back() = static_cast<char>(text.back() ^ 1);
  const std::string warned =
      png.substr(0, 33) + text +
      PngChunk("iCCP", std::string("icc\0\0", 5) + "\x78\x9c\x03\x00\x00\x00\x00\x01") +
      png.substr(33);
  const std::string extra =
      jpeg.substr(0, jpeg.size() - 2) + std::string("\x00\x11\x22", 3) + "\xff\xd9";
  // EXIF whose resolution unit is 5, which the standard lacks: its resolutions at 72 and 72.
  const std::string tiff = std::string("MM\x00\x2a", 4) + Be32(8) + Be16(3) + Be16(0x011A) +
                           Be16(5) + Be32(1) + Be32(50) + Be16(0x011B) + Be16(5) + Be32(1) +
                           Be32(58) + Be16(0x0128) + Be16(3) + Be32(1) + Be16(5) + Be16(0) +
                           Be32(0) + Be32(72) + Be32(1) + Be32(72) + Be32(1);
  const std::string exif = std::string("Exif\0\0", 6) + tiff;
  const std::string odd_unit = jpeg.substr(0, 2) + "\xff\xe1" +
                               Be16(static_cast<unsigned>(exif.size() + 2)) + exif + jpeg.substr(2);
  struct Pair {
    std::string name, bytes, clean;
  } harmless[] = {
      {"warned.png", warned, png}, {"extra.jpg", extra, jpeg}, {"odd-unit.jpg", odd_unit, jpeg}};
  for (const Pair& p : harmless) {
    WriteFile(Path(p.name), p.bytes);
    WriteFile(Path("clean-" + p.name), p.clean);
    StatusOr<Image> read = load_image(Path(p.name), ImageUse::kCover);
    ASSERT_TRUE(read.ok()) << p.name << ": " << read.status().message();
    StatusOr<Image> clean = load_image(Path("clean-" + p.name), ImageUse::kCover);
    ASSERT_TRUE(clean.ok());
    EXPECT_EQ(PixelsOf(*read), PixelsOf(*clean)) << p.name;
  }
}

// An ICC profile made by lcms2, as bytes: as long as its header says (lcms2 cannot tell the
// size of some profiles before it writes them).
std::string ProfileBytes(cmsHPROFILE profile) {
  std::string data(1 << 20, '\0');
  cmsUInt32Number bytes = static_cast<cmsUInt32Number>(data.size());
  EXPECT_TRUE(cmsSaveProfileToMem(profile, data.data(), &bytes));
  data.resize(static_cast<unsigned char>(data[0]) << 24 |
              static_cast<unsigned char>(data[1]) << 16 | static_cast<unsigned char>(data[2]) << 8 |
              static_cast<unsigned char>(data[3]));
  return data;
}

// A CMYK profile of our own, whose inks are paler than a press's: each takes off 70% of the
// light it takes off at full strength.
std::string PaleCmykProfile() {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM to_lab =
      cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE cmyk = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(cmyk, 4.3);
  cmsSetDeviceClass(cmyk, cmsSigInputClass);
  cmsSetColorSpace(cmyk, cmsSigCmykData);
  cmsSetPCS(cmyk, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        const double k = 1 - 0.7 * in[3] / 65535.0;
        const double rgb[3] = {(1 - 0.7 * in[0] / 65535.0) * k, (1 - 0.7 * in[1] / 65535.0) * k,
                               (1 - 0.7 * in[2] / 65535.0) * k};
        cmsCIELab lab;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
        cmsFloat2LabEncoded(out, &lab);
        return TRUE;
      },
      to_lab, 0);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(cmyk, cmsSigAToB0Tag, lut);
  cmsWriteTag(cmyk, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsMLU* name = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(name, "en", "US", "pale inks");
  cmsWriteTag(cmyk, cmsSigProfileDescriptionTag, name);
  cmsWriteTag(cmyk, cmsSigCopyrightTag, name);
  const std::string bytes = ProfileBytes(cmyk);
  cmsMLUfree(name);
  cmsPipelineFree(lut);
  cmsCloseProfile(cmyk);
  cmsDeleteTransform(to_lab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return bytes;
}

// Samples in a profile's colours, turned into sRGB by lcms2 as the reference: relative
// colorimetric with black point compensation, where the profile supports it.
std::vector<int> ThroughProfile(const std::string& profile, cmsUInt32Number type,
                                const std::vector<unsigned char>& samples) {
  cmsHPROFILE in =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  const cmsUInt32Number intent =
      cmsIsIntentSupported(in, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT)
          ? INTENT_RELATIVE_COLORIMETRIC
          : INTENT_PERCEPTUAL;
  cmsHTRANSFORM t =
      cmsCreateTransform(in, type, srgb, TYPE_RGB_8, intent, cmsFLAGS_BLACKPOINTCOMPENSATION);
  const std::size_t pixels = samples.size() / T_CHANNELS(type);
  std::vector<unsigned char> out(3 * pixels);
  cmsDoTransform(t, samples.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(in);
  return std::vector<int>(out.begin(), out.end());
}

// The samples of an image as libvips decodes them, colours untouched. (Through a source: the
// decoders' module, once loaded in this process, leaves only libvips' source loaders open.)
std::vector<unsigned char> Stored(const std::string& path) {
  VipsSource* source = vips_source_new_from_file(path.c_str());
  VipsImage* image = vips_image_new_from_source(source, "", nullptr);
  g_object_unref(source);
  EXPECT_NE(image, nullptr) << vips_error_buffer();
  std::size_t size = 0;
  void* bytes = vips_image_write_to_memory(image, &size);
  std::vector<unsigned char> samples(static_cast<unsigned char*>(bytes),
                                     static_cast<unsigned char*>(bytes) + size);
  g_free(bytes);
  g_object_unref(image);
  return samples;
}

void ExpectWithinOneLevel(const Image& image, const std::vector<int>& rgb,
                          const std::string& what) {
  ASSERT_EQ(image.spectrum(), 3) << what;
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(3 * image.width() * image.height())) << what;
  int worst = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const int want = rgb[3 * (y * image.width() + x) + c];
        worst = std::max(worst, std::abs(image(x, y, 0, c) - want));
      }
    }
  }
  EXPECT_LE(worst, 1) << what << " is off by " << worst;
}

// Covers in other colour spaces come out as sRGB, through their own profile where they have
// one: CMYK with none, the library's standard one or a profile of its own, a wide-gamut RGB, and
// CIELab, whose samples libvips hands over packed.
TEST_F(ImageFileTest, ColoursComeOutInSrgbThroughTheImagesOwnProfile) {
  std::string cmyk;
  for (int i = 0; i < 16 * 8; ++i) {
    for (int c = 0; c < 4; ++c) cmyk += static_cast<char>((i * (37 + 11 * c) + 19 * c) % 256);
  }
  VipsBlob* standard = nullptr;
  ASSERT_EQ(vips_profile_load("cmyk", &standard, nullptr), 0);
  std::size_t standard_size = 0;
  const auto* standard_data = static_cast<const char*>(vips_blob_get(standard, &standard_size));
  const std::string standard_profile(standard_data, standard_size);
  vips_area_unref(VIPS_AREA(standard));
  const std::string pale = PaleCmykProfile();
  const std::string wide = [] {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 5000);
    const cmsCIExyYTRIPLE primaries = {
        {0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    const std::string bytes = ProfileBytes(profile);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(gamma);
    return bytes;
  }();
  // Saved with libvips, with the profile given, if any.
  auto save = [&](const std::string& name, int bands, const std::string& pixels,
                  VipsInterpretation space, const std::string& profile) {
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), 16, 8, bands,
                                                       VIPS_FORMAT_UCHAR);
    image->Type = space;
    if (!profile.empty()) {
      vips_image_set_blob_copy(image, VIPS_META_ICC_NAME, profile.data(), profile.size());
    }
    ASSERT_EQ(vips_image_write_to_file(image, Path(name).c_str(), nullptr), 0)
        << vips_error_buffer();
    g_object_unref(image);
  };
  const std::string rgb = Smooth(16, 8);
  save("plain-cmyk.jpg", 4, cmyk, VIPS_INTERPRETATION_CMYK, "");
  save("standard-cmyk.jpg", 4, cmyk, VIPS_INTERPRETATION_CMYK, standard_profile);
  save("pale-cmyk.jpg", 4, cmyk, VIPS_INTERPRETATION_CMYK, pale);
  save("wide.png", 3, rgb, VIPS_INTERPRETATION_sRGB, wide);
  struct Case {
    std::string name, profile;
    cmsUInt32Number type;
  } cases[] = {
      {"plain-cmyk.jpg", standard_profile, TYPE_CMYK_8},  // no profile: the standard one
      {"standard-cmyk.jpg", standard_profile, TYPE_CMYK_8},
      {"pale-cmyk.jpg", pale, TYPE_CMYK_8},
      {"wide.png", wide, TYPE_RGB_8},
  };
  std::vector<std::vector<int>> outputs;
  for (const Case& c : cases) {
    StatusOr<Image> image = load_image(Path(c.name), ImageUse::kCover);
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.status().message();
    ExpectWithinOneLevel(*image, ThroughProfile(c.profile, c.type, Stored(Path(c.name))), c.name);
    outputs.push_back(PixelsOf(*image).front());
  }
  EXPECT_NE(outputs[2], outputs[1]) << "a CMYK JPEG's own profile was not used";

  // CIELab, 8 bits a sample, as a TIFF writes it: L* from 0 to 100 as 0 to 255, a* and b* as
  // signed bytes. The reference is the CIE's own conversion through XYZ (D65, as libvips takes
  // Lab) into sRGB.
  const int lab[8][3] = {{100, 0, 0},    {0, 0, 0},    {50, 0, 0},    {60, 30, 20},
                         {45, -20, -30}, {75, 10, 60}, {70, 20, -30}, {40, -20, 10}};
  std::string samples;
  std::vector<int> want;
  for (const auto& v : lab) {
    samples += static_cast<char>(std::lround(v[0] * 255.0 / 100));
    samples += static_cast<char>(static_cast<signed char>(v[1]));
    samples += static_cast<char>(static_cast<signed char>(v[2]));
    const double L = std::lround(v[0] * 255.0 / 100) * 100.0 / 255;
    const double fy = (L + 16) / 116, fx = fy + v[1] / 500.0, fz = fy - v[2] / 200.0;
    auto inverse = [](double f) {
      return f > 6.0 / 29 ? f * f * f : 3 * (6.0 / 29) * (6.0 / 29) * (f - 4.0 / 29);
    };
    const double X = 0.95047 * inverse(fx), Y = inverse(fy), Z = 1.08883 * inverse(fz);
    const double linear[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                              -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                              0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
    for (double l : linear) {
      l = std::min(1.0, std::max(0.0, l));
      const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      want.push_back(static_cast<int>(std::lround(255 * e)));
    }
  }
  // An uncompressed CIELab TIFF of 4 x 2 pixels, little-endian.
  const struct {
    unsigned tag, type, value;
  } entries[] = {{256, 3, 4}, {257, 3, 2}, {258, 3, 8},
                 {259, 3, 1}, {262, 3, 8}, {273, 4, 8 + 2 + 8 * 12 + 4},
                 {277, 3, 3}, {278, 3, 2}, {279, 4, 24}};
  std::string tiff = "II*\0" + Le32(8) + Le16(9);
  tiff = std::string("II*\0", 4) + Le32(8) + Le16(9);
  for (const auto& e : entries) {
    tiff += Le16(e.tag) + Le16(e.type) + Le32(e.tag == 258 ? 3 : 1);
    if (e.tag == 258) {
      tiff += Le32(8 + 2 + 9 * 12 + 4 + 24);  // the bits of the three samples follow the pixels
    } else {
      tiff += e.type == 3 ? Le16(e.value) + Le16(0) : Le32(e.value);
    }
  }
  tiff += Le32(0);
  tiff.replace(8 + 2 + 5 * 12 + 8, 4, Le32(static_cast<std::uint32_t>(tiff.size())));
  tiff += samples + Le16(8) + Le16(8) + Le16(8);
  WriteFile(Path("lab.tif"), tiff);
  StatusOr<Image> image = load_image(Path("lab.tif"), ImageUse::kCover);
  ASSERT_TRUE(image.ok()) << image.status().message();
  ExpectWithinOneLevel(*image, want, "lab.tif");
}

}  // namespace
}  // namespace quorlix
