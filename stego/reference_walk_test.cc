/*
 * Pins the walk to bit patterns worked out by hand, so that the reference does not rest on the
 * kernels it is used to judge. Most walk tests write a length and then bytes into a small image of
 * known samples, turn the low bits into text and check where the cursor stopped. The digit
 * conversions and the capacity formula are tested by themselves, with values at their limits.
 */
#include "stego/reference_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stego/layout.h"

namespace quorlix {
namespace {

// An image whose samples are all even (least significant bit 0) except where a test sets them.
Image EvenImage(int width, int height, unsigned char value = 100) {
  return Image(width, height, 1, 3, value);
}

// The least significant bits of channels 0..2 of pixels first..first+count-1, as "abc/def/...".
std::string Lsbs(const Image& img, int first, int count, int channels = 3) {
  std::string out;
  for (int p = first; p < first + count; ++p) {
    if (!out.empty()) out += '/';
    for (int c = 0; c < channels; ++c) {
      out += static_cast<char>('0' + (img(p % img.width(), p / img.width(), 0, c) & 1));
    }
  }
  return out;
}

TEST(DigitsTest, SplitsMostSignificantFirstAndRebuilds) {
  EXPECT_EQ(convert_char_to_binary('\xA5'), (std::array<int, 8>{1, 0, 1, 0, 0, 1, 0, 1}));
  EXPECT_EQ(convert_char_to_binary('\x01'), (std::array<int, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  // Covers all 256 values, including those that are negative where char is signed.
  for (int v = 0; v < 256; ++v) {
    char byte = static_cast<char>(v);
    EXPECT_EQ(convert_binary_to_char(convert_char_to_binary(byte)), byte);
  }
  std::array<int, 24> one{};
  one[23] = 1;
  EXPECT_EQ(convert_int_to_binary(1), one);
  EXPECT_EQ(convert_binary_to_int(one), 1);
  std::array<int, 24> top{};
  top[0] = 1;
  EXPECT_EQ(convert_binary_to_int(top), 8388608);
  // Only the low 24 bits are kept.
  EXPECT_EQ(convert_binary_to_int(convert_int_to_binary(16777216 + 5)), 5);
  EXPECT_EQ(convert_binary_to_int(convert_int_to_binary(16777215)), 16777215);
}

TEST(WalkTest, ByteA5LandsInThreePixels) {
  // The length fills rows 0 and 1 of this 4 x 4 image, so the byte takes columns 0 to 2 of row 2
  // and the cursor stops at column 3.
  Image img = EvenImage(4, 4);
  int row = 0, column = 0;
  stego_length_encrypt(img, 1, row, column, 4, 4);
  stego_char_encrypt(img, '\xA5', row, column, 4, 4);
  // 0xA5 is 10100101, split 101, 001, 01. The final 0 is no payload bit but the low bit of the
  // untouched sample 100.
  EXPECT_EQ(Lsbs(img, 8, 3), "101/001/010");
  EXPECT_EQ(img(2, 2, 0, 2), 100) << "channel 2 of the third pixel is not touched";
  EXPECT_EQ(row, 2);
  EXPECT_EQ(column, 3);
}

TEST(WalkTest, HeaderParity) {
  // Length 256 has only bit 8 set. That is digit 23 - 8 = 15, counted from 0, so it lies in
  // channel 0 of pixel 15 / 3 = 5, the sixth group.
  struct Case {
    long length;
    std::string lsbs;
  } cases[] = {
      {0, "000/000/000/000/000/000/000/000"},
      {1, "000/000/000/000/000/000/000/001"},
      {256, "000/000/000/000/000/100/000/000"},
      {16777215, "111/111/111/111/111/111/111/111"},
  };
  for (const Case& c : cases) {
    Image img = EvenImage(3, 3);
    int row = 0, column = 0;
    stego_length_encrypt(img, c.length, row, column, 3, 3);
    EXPECT_EQ(Lsbs(img, 0, 8), c.lsbs) << c.length;
    EXPECT_EQ(row * 3 + column, 8) << "the cursor ends on pixel 8";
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
    // In an image one pixel wide, row 8 is the first pixel after the length, so the byte can be
    // written without one. Its three pixels end exactly at the last of the 11 rows.
    int row = 8, column = 0;
    stego_char_encrypt(img, c.byte, row, column, 1, 11);
    // Only the first sample is checked. It carries bit 7 of the byte, which is 0 for 0x00 and 1
    // for 0xFF.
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
  EXPECT_EQ(row, 2);
  EXPECT_EQ(column, 0);
  stego_char_encrypt(img, '\xFF', row, column, 4, 4);
  stego_char_encrypt(img, '\xFF', row, column, 4, 4);
  // byte 1: column 3 of row 2, then columns 0 and 1 of row 3
  EXPECT_EQ(Lsbs(img, 11, 3), "111/111/110");
  // The two bytes take pixels 8 to 13. Pixel 14 is column 2 of row 3, which is also where the
  // cursor must stop.
  EXPECT_EQ(img(2, 3, 0, 0) & 1, 0) << "pixel after the payload is unchanged";
  EXPECT_EQ(row, 3);
  EXPECT_EQ(column, 2);
}

// Eight pixels hold the length alone, and 13 still hold one byte because two of the five left over
// are not a full unit. The 50,400,000 pixels of the last case have room for 16,799,997 bytes, so
// there the 24-bit limit decides.
TEST(CapacityTest, Boundaries) {
  EXPECT_EQ(payload_capacity(1, 7), 0);
  EXPECT_EQ(payload_capacity(2, 4), 0);
  EXPECT_EQ(payload_capacity(1, 11), 1);
  EXPECT_EQ(payload_capacity(1, 13), 1);
  EXPECT_EQ(payload_capacity(1, 14), 2);
  EXPECT_EQ(payload_capacity(7000, 7200), kMaxPayloadBytes);
}

}  // namespace
}  // namespace quorlix
