/*
 * Checks the bit layout from the bottom up. The digit conversions come first, then the one-unit
 * pixel walk against bit strings written out by hand. The whole-image kernels must then equal the
 * walk, and the kernels for runs of pixels must equal the whole-image ones, so a failure in an
 * early test explains those after it. The last tests cover the samples that must stay unchanged
 * and the capacity at its limits.
 */
#include "stego/bit_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlix {
namespace {

// An image whose samples are all even (least significant bit 0) except where a test sets them.
Image EvenImage(int width, int height, unsigned char value = 100) {
  // One slice and three channels, every sample set to value. An odd value such as 101 starts all
  // the low bits at 1 instead.
  return Image(width, height, 1, 3, value);
}

// The least significant bits of channels 0..2 of pixels first..first+count-1, as "abc/def/...".
std::string Lsbs(const Image& img, int first, int count, int channels = 3) {
  std::string out;
  for (int p = first; p < first + count; ++p) {
    if (!out.empty()) out += '/';
    for (int c = 0; c < channels; ++c) {
      // Pixel p is found in row-major order: in an image 4 wide, pixel 9 is column 1 of row 2.
      out += static_cast<char>('0' + (img(p % img.width(), p / img.width(), 0, c) & 1));
    }
  }
  return out;
}

TEST(DigitsTest, SplitsMostSignificantFirstAndRebuilds) {
  EXPECT_EQ(convert_char_to_binary('\xA5'), (std::array<int, 8>{1, 0, 1, 0, 0, 1, 0, 1}));
  EXPECT_EQ(convert_char_to_binary('\x01'), (std::array<int, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  // All 256 values make the round trip, including those that are negative where char is signed.
  for (int v = 0; v < 256; ++v) {
    char byte = static_cast<char>(v);
    EXPECT_EQ(convert_binary_to_char(convert_char_to_binary(byte)), byte);
  }
  std::array<int, 24> one{};
  one[23] = 1;
  EXPECT_EQ(convert_int_to_binary(1), one);
  EXPECT_EQ(convert_binary_to_int(one), 1);
  // Element 0 has weight 2^23 = 8,388,608, so swapping the digit order in both conversions would
  // still fail here.
  std::array<int, 24> top{};
  top[0] = 1;
  EXPECT_EQ(convert_binary_to_int(top), 8388608);
  // Only the low 24 bits are kept.
  EXPECT_EQ(convert_binary_to_int(convert_int_to_binary(16777216 + 5)), 5);
  EXPECT_EQ(convert_binary_to_int(convert_int_to_binary(16777215)), 16777215);
}

TEST(WalkTest, ByteA5LandsInThreePixels) {
  Image img = EvenImage(4, 4);
  int row = 0, column = 0;
  stego_length_encrypt(img, 1, row, column, 4, 4);
  stego_char_encrypt(img, '\xA5', row, column, 4, 4);
  // 0xA5 is 10100101, cut as 101, 001 and 01. The final 0 is the third pixel's own channel 2, not
  // a payload bit.
  EXPECT_EQ(Lsbs(img, 8, 3), "101/001/010");
  EXPECT_EQ(img(2, 2, 0, 2), 100) << "channel 2 of the third pixel is not touched";
  // Eight length pixels and three for the byte leave the cursor on pixel 11, which is row 2,
  // column 3 at width 4.
  EXPECT_EQ(row, 2);
  EXPECT_EQ(column, 3);
}

TEST(WalkTest, HeaderParity) {
  struct Case {
    long length;
    std::string lsbs;
  } cases[] = {
      {0, "000/000/000/000/000/000/000/000"},
      {1, "000/000/000/000/000/000/000/001"},
      {256, "000/000/000/000/000/100/000/000"},
      {16777215, "111/111/111/111/111/111/111/111"},
  };
  // Length bit b belongs in pixel (23 - b) / 3, channel (23 - b) % 3. For 256, b is 8, which gives
  // pixel 5, channel 0.
  for (const Case& c : cases) {
    Image img = EvenImage(3, 3);
    int row = 0, column = 0;
    stego_length_encrypt(img, c.length, row, column, 3, 3);
    EXPECT_EQ(Lsbs(img, 0, 8), c.lsbs) << c.length;
    EXPECT_EQ(row * 3 + column, 8) << "the cursor ends on pixel 8";
    // Reading walks the same cursor as writing, so it has to go back to pixel 0 first.
    row = column = 0;
    EXPECT_EQ(stego_length_decrypt(img, row, column, 3, 3), c.length);
  }
}

TEST(WalkTest, BytesZeroAndFFSetAllEightBits) {
  Image img = EvenImage(2, 8, 101);  // odd samples: a 0 bit must clear them
  int row = 0, column = 0;
  stego_length_encrypt(img, 2, row, column, 2, 8);
  stego_char_encrypt(img, '\x00', row, column, 2, 8);
  stego_char_encrypt(img, '\xFF', row, column, 2, 8);
  EXPECT_EQ(Lsbs(img, 8, 6), "000/000/001/111/111/111");  // 001: the untouched odd channel 2
}

TEST(WalkTest, SampleValuesMoveByTheLowBitOnly) {
  struct Case {
    unsigned char before;
    char byte;
    unsigned char after;
  } cases[] = {{255, '\x00', 254}, {255, '\xFF', 255}, {0, '\xFF', 1}, {129, '\x00', 128}};
  for (const Case& c : cases) {
    Image img(1, 11, 1, 3, c.before);
    // The cursor is set straight to pixel 8, so the byte is written without a length before it.
    // The 11 rows are just enough for its three pixels.
    int row = 8, column = 0;
    stego_char_encrypt(img, c.byte, row, column, 1, 11);
    // Channel 0 of pixel 8 takes bit 7 of the byte, which is 0 for 0x00 and 1 for 0xFF. Thus 255
    // may drop to 254 and 0 may rise to 1, with no carry or wrap.
    EXPECT_EQ(img(0, 8, 0, 0), c.after) << int{c.before};
  }
}

TEST(WalkTest, WidthOneWalksDownTheColumn) {
  Image img = EvenImage(1, 14);
  int row = 0, column = 0;
  stego_length_encrypt(img, 2, row, column, 1, 14);
  EXPECT_EQ(row, 8);
  stego_char_encrypt(img, '\xA5', row, column, 1, 14);
  EXPECT_EQ(row, 11);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(Lsbs(img, 8, 3), "101/001/010");
}

TEST(WalkTest, WidthFourWrapsWithoutGap) {
  Image img = EvenImage(4, 4);
  int row = 0, column = 0;
  stego_length_encrypt(img, 2, row, column, 4, 4);
  // At width 4 the length fills exactly two rows, so the cursor must already have wrapped to
  // column 0.
  EXPECT_EQ(row, 2);
  EXPECT_EQ(column, 0);
  stego_char_encrypt(img, '\xFF', row, column, 4, 4);
  stego_char_encrypt(img, '\xFF', row, column, 4, 4);
  // byte 1: column 3 of row 2, then columns 0 and 1 of row 3
  EXPECT_EQ(Lsbs(img, 11, 3), "111/111/110");
  EXPECT_EQ(img(2, 3, 0, 0) & 1, 0) << "pixel after the payload is unchanged";
  EXPECT_EQ(row, 3);
  EXPECT_EQ(column, 2);
}

// The kernels the commands use must match the walk exactly, on any width.
TEST(KernelTest, MatchesTheWalkAndReadsBack) {
  for (int width : {1, 3, 4, 7, 64}) {
    const int height = 200 / width + 5;
    Image cover(width, height, 1, 3);
    // A fixed seed gives the same noisy cover on each run, and the unsigned arithmetic wraps by
    // definition.
    unsigned seed = 7;
    cimg_for(cover, p, unsigned char)* p =
        static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    // The payload fills the image to its capacity. At width 1 there are 205 pixels, so it has (205
    // - 8) / 3 = 65 bytes and two pixels are left over.
    std::vector<unsigned char> payload(static_cast<std::size_t>(payload_capacity(width, height)));
    for (std::size_t i = 0; i < payload.size(); ++i)
      payload[i] = static_cast<unsigned char>(i * 37 + 11);

    Image walked = cover, fast = cover;
    int row = 0, column = 0;
    stego_length_encrypt(walked, static_cast<long>(payload.size()), row, column, width, height);
    for (unsigned char b : payload)
      stego_char_encrypt(walked, static_cast<char>(b), row, column, width, height);
    embed_payload(fast, payload.data(), payload.size());
    // Whole images are compared, so a kernel that changes a sample outside the payload fails as
    // well.
    EXPECT_TRUE(fast == walked) << "width " << width;

    ASSERT_EQ(read_payload_length(fast), static_cast<long>(payload.size()));
    std::vector<unsigned char> back(payload.size());
    extract_payload(fast, back.data(), back.size());
    EXPECT_EQ(back, payload);
    row = column = 0;
    EXPECT_EQ(stego_length_decrypt(fast, row, column, width, height),
              static_cast<long>(payload.size()));
    for (unsigned char b : payload) {
      ASSERT_EQ(static_cast<unsigned char>(stego_char_decrypt(fast, row, column, width, height)),
                b);
    }
  }
}

// Runs of pixels, cut anywhere (inside the length, inside a unit, between rows), give the
// whole-image result, in both directions.
TEST(KernelTest, RunsCutAnywhereMatchTheWholeImage) {
  for (int width : {1, 5, 7, 64}) {
    const int height = 300 / width + 9;
    Image cover(width, height, 1, 3);
    unsigned seed = 3;
    cimg_for(cover, p, unsigned char)* p =
        static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    const std::int64_t pixels = std::int64_t{width} * height;
    // Size 0 writes the length alone, and the last size uses the full capacity.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{9},
                             static_cast<std::size_t>(payload_capacity(width, height))}) {
      std::vector<unsigned char> payload(size);
      for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<unsigned char>(i * 91 + 5);
      Image whole = cover;
      embed_payload(whole, payload.data(), size);
      // Runs of 1, 2 and 5 pixels split the length and the three-pixel units, width gives whole
      // rows, and 29 drifts against the row ends.
      for (std::int64_t step : {std::int64_t{1}, std::int64_t{2}, std::int64_t{5},
                                std::int64_t{width}, std::int64_t{29}}) {
        Image cut = cover;
        // The 0xAA filling mixes ones and zeros, so bits that extraction fails to write show up as
        // wrong bytes.
        std::vector<unsigned char> back(size, 0xAA);
        for (std::int64_t first = 0; first < pixels; first += step) {
          // The last run may be short: 832 pixels in runs of 29 leave 20.
          const std::int64_t count = std::min(step, pixels - first);
          // The image stores each channel as one plane in row-major order, so adding first to a
          // plane's start reaches that channel of pixel first.
          unsigned char* planes[3] = {cut.data() + first, cut.data(0, 0, 0, 1) + first,
                                      cut.data(0, 0, 0, 2) + first};
          embed_payload_run(planes, first, count, payload.data(), size);
          // Each run has just been embedded, and back gathers its bits across the runs, since one
          // byte can be spread over several.
          extract_payload_run(planes, first, count, back.data(), size);
        }
        EXPECT_TRUE(cut == whole) << "width " << width << ", " << size << " bytes, runs of "
                                  << step;
        EXPECT_EQ(back, payload) << "width " << width << ", " << size << " bytes, runs of " << step;
      }
    }
  }
}

TEST(KernelTest, LeavesEverythingElseUnchanged) {
  Image cover(5, 5, 1, 4);
  cimg_forXYC(cover, x, y, c) cover(x, y, 0, c) = static_cast<unsigned char>(x * 50 + y * 7 + c);
  Image img = cover;
  const unsigned char payload[] = {0x12, 0xEF};
  embed_payload(img, payload, 2);
  cimg_forXYC(img, x, y, c) {
    const int p = y * 5 + x;
    // Two bytes use pixels 0 to 13. Within them, channel 2 of pixels 10 and 13, the last of each
    // byte, carries nothing.
    const bool carries = c < 3 && p < 14 && !(p >= 8 && (p - 8) % 3 == 2 && c == 2);
    // A carrying sample is compared without its low bit, any other sample in full, the fourth
    // channel included.
    EXPECT_EQ(img(x, y, 0, c) >> (carries ? 1 : 0), cover(x, y, 0, c) >> (carries ? 1 : 0))
        << "pixel " << p << " channel " << c;
  }
}

TEST(CapacityTest, Boundaries) {
  EXPECT_EQ(payload_capacity(1, 7), 0);
  EXPECT_EQ(payload_capacity(2, 4), 0);
  EXPECT_EQ(payload_capacity(1, 11), 1);
  EXPECT_EQ(payload_capacity(1, 13), 1);
  EXPECT_EQ(payload_capacity(1, 14), 2);
  // The pixels would give (50,400,000 - 8) / 3 = 16,799,997 bytes, more than the 24-bit length can
  // state, so the cap applies.
  EXPECT_EQ(payload_capacity(7000, 7200), kMaxPayloadBytes);
}

}  // namespace
}  // namespace quorlix
