// PNM files of each kind, written here from known samples, with the pixels they must give; and
// the malformed ones, each refused with its reason.
#include "image/pnm_reader.h"

#include <cmath>
#include <string>
#include <vector>

#include "image/image_reader.h"
#include "image/image_test_support.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::Grey;
using testing::Pixels;
using testing::PixelsOf;
using testing::WriteFile;

// Works in floating point, apart from the decoder's whole-number formula, so that the two check
// each other.
int Scaled(int v, int maxval) { return static_cast<int>(std::floor(v * 255.0 / maxval + 0.5)); }

class PnmReaderTest : public testing::ImageReaderFixture {};

// The table holds P1, P2, P3, P5 and P6 files, each with the pixels expected in reading order, top
// row first.
TEST_F(PnmReaderTest, EveryKindReadsExactly) {
  struct Case {
    std::string name, bytes;
    Pixels expected;
  };
  std::vector<Case> cases;
  // Comments wherever white space may stand, in the header and in a plain raster.
  cases.push_back(
      {"comments.pgm",
       "P2 # a grey image\n# its size:\n4 #wide\n2\n# its largest value\n15\n"
       "0 # the first row\n5 10 15\n# the second\n1 2 3 4\n",
       {Grey(0), Grey(Scaled(5, 15)), Grey(Scaled(10, 15)), Grey(255), Grey(Scaled(1, 15)),
        Grey(Scaled(2, 15)), Grey(Scaled(3, 15)), Grey(Scaled(4, 15))}});
  // The first row's digits are spaced and the second's touch, with an empty comment between them.
  // The file ends right on the last digit, and a 1 gives black.
  cases.push_back(
      {"plain.pbm",
       "P1\n4 2\n1 0 0 1\n#\n0110",
       {Grey(0), Grey(255), Grey(255), Grey(0), Grey(255), Grey(0), Grey(0), Grey(255)}});
  // The first pixels have three different samples each, which would show channels in the wrong
  // order. The largest value 7 must give exactly 255.
  cases.push_back({"plain.ppm",
                   "P3\n2 4\n7\n0 1 2  3 4 5\n6 7 0  1 1 1\n2 2 2  3 3 3\n4 4 4  5 5 5\n",
                   {{0, Scaled(1, 7), Scaled(2, 7)},
                    {Scaled(3, 7), Scaled(4, 7), Scaled(5, 7)},
                    {Scaled(6, 7), 255, 0},
                    Grey(Scaled(1, 7)),
                    Grey(Scaled(2, 7)),
                    Grey(Scaled(3, 7)),
                    Grey(Scaled(4, 7)),
                    Grey(Scaled(5, 7))}});
  // A comment longer than any block that the header is read in.
  cases.push_back(
      {"long-comment.ppm",
       "P6\n# " + std::string(5000, 'c') + "\n# " + std::string(9000, 'd') + "\n8 1\n255\n" +
           std::string(21, '\x07') + std::string("\xfd\xfe\xff", 3),
       {Grey(7), Grey(7), Grey(7), Grey(7), Grey(7), Grey(7), Grey(7), {253, 254, 255}}});
  // 16-bit samples, big-endian, for largest values above 255; the first of two images.
  std::string wide = "P5\n4 2\n1000\n";
  // The values around the middle test the rounding: 499 gives 127.245, so 127, while 500 gives
  // exactly 127.5, so 128.
  const int thousand[] = {0, 1, 2, 499, 500, 501, 998, 1000};
  Pixels wide_pixels;
  for (int v : thousand) {
    // High byte first: 1000 is written as 3, then 232.
    wide += static_cast<char>(v >> 8);
    wide += static_cast<char>(v & 255);
    wide_pixels.push_back(Grey(Scaled(v, 1000)));
  }
  // The bytes after the first raster are allowed, as only a file shorter than its header needs is
  // refused.
  cases.push_back({"two-images.pgm", wide + "P5\n1 1\n255\n\x7f", wide_pixels});
  // In a PGM whose largest value is 1, a 1 is white, the reverse of a PBM. The length is given
  // because the raster holds zero bytes, which would end a plain literal.
  cases.push_back(
      {"one.pgm",
       "P5\n4 2\n1\n" + std::string("\x00\x01\x01\x00\x00\x00\x01\x01", 8),
       {Grey(0), Grey(255), Grey(255), Grey(0), Grey(0), Grey(0), Grey(255), Grey(255)}});
  for (const Case& c : cases) {
    StatusOr<Image> image = Load(c.name, c.bytes);
    // Stops the test here, since the next line takes the image out of the result.
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.status().message();
    EXPECT_EQ(PixelsOf(*image), c.expected) << c.name;
  }
}

// The files with a sound header are long enough for it, so each gets past the size check and is
// refused for its samples. In early.pgm trailing spaces do this: 8 samples need 15 bytes, and only
// 7 numbers are there.
TEST_F(PnmReaderTest, MalformedOnesAreRefusedWithTheirReason) {
  struct Case {
    std::string name, bytes, reason;
  } cases[] = {
      {"above.pgm", "P5\n4 2\n15\n" + std::string("\x01\x02\x10\x03\x04\x05\x06\x07", 8),
       "its PNM samples are damaged (a sample of 16 is above its largest value 15)"},
      {"above.ppm", "P3\n1 8\n9\n1 2 3 4 5 6 7 8 9 10 1 1 1 1 1 1 1 1 1 1 1 1 1 1",
       "its PNM samples are damaged (a sample of 10 is above its largest value 9)"},
      {"letter.pgm", "P2\n4 2\n255\n1 2 x 4 5 6 7 8\n",
       "its PNM samples are damaged (it holds a character that is not a digit)"},
      {"glued.pgm", "P2\n4 2\n255\n1 2 3a 4 5 6 7 8\n",
       "its PNM samples are damaged (a sample is followed by a letter)"},
      {"digit.pbm", "P1\n4 2\n01201101",
       "its PNM samples are damaged (a sample of 2 is above its largest value 1)"},
      {"early.pgm", "P2\n4 2\n255\n1 2 3 4 5 6 7                ",
       "its PNM samples are damaged (the raster ends early)"},
      {"glued-header.pgm", "P5\n4 2\n255x" + std::string(8, 'a'),
       "the PNM header is damaged or truncated"},
  };
  for (const Case& c : cases) {
    // Compares the whole message, path included, so a file refused for another reason fails too;
    // the remaining cases still run.
    EXPECT_EQ(Load(c.name, c.bytes).status().message(),
              "cannot load image file \"" + Path(c.name) + "\": " + c.reason)
        << c.name;
  }
}

}  // namespace
}  // namespace quorlix
