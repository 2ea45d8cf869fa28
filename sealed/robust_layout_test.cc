/*
 * Exercises the robust layout from its code outwards: encoding and decoding over a simulated noisy
 * channel, the code's pinned sizes and bits, the values taken from pixels and from a JPEG, and
 * lastly a whole embed and read. The code tests turn robust_encode's bits into soft symbols with
 * Received before decoding them. The layout test needs the fixture, which lowers the key
 * derivation's cost, derives the structure and data keys, and restores the cost afterwards. Random
 * inputs come from fixed seeds, so a failure can be repeated.
 */
#include "sealed/robust_layout.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "image/image_reader.h"
#include "image/jpeg_cover.h"
#include "image/jpeg_encoder.h"
#include "tests/sha256.h"
#include "tests/test_support.h"

namespace quorlix::sealed {
namespace {

// Soft symbols of a code's bits as a noisy channel gives them: each bit flipped with
// probability `flips`, with a weak confidence where it is, and a burst of `burst` flipped bits
// from the middle on.
std::vector<unsigned char> Received(const std::vector<unsigned char>& bits, double flips,
                                    std::size_t burst, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<unsigned char> symbols(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) {
    // The uniform draw comes first, so it is made for every bit, inside the burst or not. With one
    // strength draw after it, each bit uses the generator alike, and changing the burst leaves the
    // scattered flips where they were.
    const bool flipped =
        uniform(random) < flips || (i >= bits.size() / 2 && i < bits.size() / 2 + burst);
    const int bit = bits[i] ^ (flipped ? 1 : 0);
    const int strength =
        flipped ? 20 + static_cast<int>(random() % 60) : 60 + static_cast<int>(random() % 68);
    // A kept 1 lands in 187 ... 254 and a kept 0 in 1 ... 68; a flipped bit reads as 147 ... 206
    // or 49 ... 108. Flips thus sit nearer the undecided middle, and no value leaves a byte's
    // range.
    symbols[i] = static_cast<unsigned char>(bit ? 127 + strength : 128 - strength);
  }
  return symbols;
}

TEST(RobustCodeTest, DecodesThroughScatteredErrorsAndABurst) {
  struct Case {
    std::size_t bytes;
    double flips;
    std::size_t burst;
  };
  // The sizes cross the codeword limit: 223 bytes fill one codeword, 224 make two of 112 data
  // bytes, and 12,000 make 54 of 223 with 42 zeros of padding. The last burst, 600 coded bits,
  // spans about 38 stream bytes, which interleaving spreads to roughly one per codeword, far below
  // the 16 that 32 parity bytes can correct.
  for (const Case& c : {Case{1, 0.0, 0}, Case{37, 0.05, 0}, Case{223, 0.06, 40},
                        Case{224, 0.04, 200}, Case{12000, 0.07, 600}}) {
    SCOPED_TRACE(c.bytes);
    const std::string data = testing::RandomBytes(c.bytes, static_cast<unsigned>(c.bytes));
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::vector<unsigned char> bits = robust_encode(bytes, data.size());
    ASSERT_EQ(bits.size(), robust_code_bits(data.size()));
    const std::vector<unsigned char> symbols = Received(bits, c.flips, c.burst, 3);
    std::vector<unsigned char> out(data.size());
    EXPECT_TRUE(robust_decode(symbols.data(), data.size(), out.data()));
    EXPECT_EQ(std::string(out.begin(), out.end()), data);
  }
}

TEST(RobustCodeTest, SaysWhenErrorsAreBeyondIt) {
  const std::string data = testing::RandomBytes(500, 9);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // 500 bytes make three codewords, and one beyond repair is enough for false. Three flips in ten
  // leave the Viterbi decoder too many wrong bytes for that.
  const std::vector<unsigned char> symbols = Received(robust_encode(bytes, data.size()), 0.3, 0, 4);
  std::vector<unsigned char> out(data.size());
  EXPECT_FALSE(robust_decode(symbols.data(), data.size(), out.data()));
}

// The code's sizes and bits, pinned: the head's 37 bytes 0, 1, ... 36, and the sizes that the
// layout's table gives.
TEST(RobustCodeTest, KnownAnswers) {
  EXPECT_EQ(robust_code_bits(37), 1116u);
  EXPECT_EQ(robust_head_positions(), 2232u);
  EXPECT_EQ(robust_code_bits(223), 2u * (8 * 255 + 6));
  EXPECT_EQ(robust_code_bits(224), 2u * (8 * 2 * (112 + 32) + 6));
  unsigned char head[37];
  for (int i = 0; i < 37; ++i) head[i] = static_cast<unsigned char>(i);
  const std::vector<unsigned char> bits = robust_encode(head, sizeof head);
  std::string text;
  for (unsigned char bit : bits) text += static_cast<char>('0' + bit);
  // Byte 0 and the seven leading zeros of byte 1 give 30 zero bits. The 1 that follows makes the
  // state 1, whose two parities are both 1, hence the first "11"; the next bit, 0, makes the state
  // 2 and gives "01".
  EXPECT_EQ(text.substr(0, 48), "000000000000000000000000000000110111110010111101");
  EXPECT_EQ(testing::Sha256Hex(text),
            "ce00a650345bf983c30da0d101e94fc40212f8ea3f1a1b84931ad2a84de99ecd");
  // The room is the largest body whose code fits after the head.
  EXPECT_EQ(robust_body_room(2232 + robust_code_bits(0) - 1), -1);
  EXPECT_EQ(robust_body_room(2232 + robust_code_bits(16) - 1), 15);
  EXPECT_EQ(robust_body_room(2232 + robust_code_bits(16)), 16);
}

// An 8 x 8 block of one DCT basis pattern, amplitude a, reads as a / q at its place and 0
// elsewhere; a second block to the right, flat, reads 0 everywhere.
TEST(RobustValuesTest, FindTheBasisPatternAtItsPlace) {
  std::uint16_t grid[64];
  // Every place has its own step, so a value divided by the step of another place, such as the
  // transposed one, shows up as a wrong number.
  for (int i = 0; i < 64; ++i) grid[i] = static_cast<std::uint16_t>(4 + i);
  const int places[] = {1, 8, 16, 9, 2, 3, 10, 17, 24, 32};
  for (int z = 0; z < 10; ++z) {
    const int r = places[z] / 8, c = places[z] % 8;
    Image picture(16, 8, 1, 1, 0);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const double basis = (r ? 0.5 : std::sqrt(0.125)) * std::cos((2 * y + 1) * r * M_PI / 16) *
                             (c ? 0.5 : std::sqrt(0.125)) * std::cos((2 * x + 1) * c * M_PI / 16);
        // The pattern swings less than 50 either way around 128, so no pixel is clipped and
        // rounding is the only error. For z = 0 the place is 1 and the step 5, so the value
        // expected is 200 / 5 = 40.
        picture(x, y) = static_cast<unsigned char>(std::lround(128 + 200 * basis));
      }
      for (int x = 8; x < 16; ++x) picture(x, y) = 128;
    }
    std::vector<float> values(20);
    robust_values_from_pixels(picture, grid, values.data());
    for (int k = 0; k < 20; ++k) {
      const double expected = k == z ? 200.0 / grid[places[z]] : 0.0;
      // Rounding the pixels moves a value by at most 3.3 / q.
      EXPECT_NEAR(values[k], expected, 3.3 / grid[places[k % 10]]) << z << " " << k;
    }
  }
}

// The values of a picture against libjpeg's own quantisation of it: the nearest integer is
// libjpeg's coefficient nearly everywhere, and the table is libjpeg's.
TEST(RobustValuesTest, AgreeWithLibjpeg) {
  const std::string dir = ::testing::TempDir();
  testing::WritePhotoPpm(dir + "/robust_values.ppm", 203, 150, 5);
  StatusOr<Image> picture = load_image(dir + "/robust_values.ppm", ImageUse::kCover);
  ASSERT_TRUE(picture.ok());
  StatusOr<std::vector<unsigned char>> jpeg = encode_jpeg_pixels(*picture, 70, "x.jpg");
  ASSERT_TRUE(jpeg.ok()) << jpeg.status().message();
  StatusOr<JpegCover> cover = read_jpeg_cover(std::move(*jpeg), "x.jpg");
  ASSERT_TRUE(cover.ok());
  std::uint16_t grid[64];
  quorlix_jpeg_luma_table(70, grid);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(cover->component(0).quant[i], grid[i]);
  const QuorlixJpegComponent& luma = cover->component(0);
  // 203 x 150 pixels are not whole blocks: 26 x 19 blocks cover 208 x 152, so the last column and
  // row also test the replicated edges.
  ASSERT_EQ(luma.width_in_blocks, 26u);
  ASSERT_EQ(luma.height_in_blocks, 19u);
  const std::size_t elements = 10 * 26 * 19;
  std::vector<float> from_pixels(elements), from_jpeg(elements);
  robust_values_from_pixels(*picture, grid, from_pixels.data());
  robust_values_from_coefficients(luma, grid, from_jpeg.data());
  std::size_t same = 0;
  for (std::size_t e = 0; e < elements; ++e) {
    EXPECT_NEAR(from_pixels[e], from_jpeg[e], 1.0);
    // With the JPEG's steps equal to the grid's, its values are whole coefficients. Of the 4,940
    // elements more than 4,791 must round alike; the rest allow for values close to a half, where
    // small arithmetic differences change the rounding.
    same += std::lround(from_pixels[e]) == std::lround(from_jpeg[e]);
  }
  EXPECT_GT(same, elements * 97 / 100);
}

class RobustLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cost must be set before either derivation, since it is part of what determines the keys.
    // It is shared by the whole process, so TearDown has to put it back for later tests.
    set_kdf_for_testing(kTestKdfCost);
    ASSERT_TRUE(derive_structure("the key", structure_, kRobustStructureSalt).ok());
    for (std::size_t i = 0; i < salt_.size(); ++i) salt_[i] = static_cast<unsigned char>(5 * i);
    ASSERT_TRUE(derive_keys("the key", salt_, keys_).ok());
  }
  void TearDown() override { set_kdf_for_testing(kKdfCost); }

  StructureKeys structure_;
  Salt salt_;
  Keys keys_;
};

// A luma of random coefficients, and unquantised values near them.
struct Luma {
  std::vector<std::int16_t> coef;
  std::vector<float> unquantised;
  QuorlixJpegComponent component{};
  Luma(unsigned wide, unsigned high, unsigned seed) : coef(64u * wide * high) {
    std::mt19937 random(seed);
    for (std::int16_t& c : coef)
      c = static_cast<std::int16_t>(static_cast<int>(random() % 21) - 10);
    component.width_in_blocks = wide;
    component.height_in_blocks = high;
    for (int i = 0; i < 64; ++i) component.quant[i] = 10;
    // The component points into this object's own vector, so a copied Luma would still refer to
    // the coefficients of the one it was copied from.
    component.coef = coef.data();
    unquantised.resize(10u * wide * high);
    const int places[] = {1, 8, 16, 9, 2, 3, 10, 17, 24, 32};
    for (std::size_t e = 0; e < unquantised.size(); ++e) {
      // The offset stays within 0.49, so each value still rounds to its coefficient. Element 23,
      // for example, is block 2 at place 9, coefficient 128 + 9 = 137. An offset of 0 makes the
      // tie that embedding settles from the key stream.
      unquantised[e] = coef[64 * (e / 10) + places[e % 10]] +
                       static_cast<float>(static_cast<int>(random() % 99) - 49) / 100.0f;
    }
  }
};

TEST_F(RobustLayoutTest, ReadsBackTheSaltHeaderAndBody) {
  Luma luma(60, 40, 1);
  const std::uint64_t elements = 10 * 60 * 40;
  // 24,000 elements less the head leave 21,768 positions. The largest body is 1,164 bytes: six
  // codewords of 194 data bytes take 21,708 positions, while one byte more would need 21,804.
  // Filling the room tests the layout at its limit.
  const std::int64_t room = robust_body_room(elements);
  ASSERT_GT(room, 500);
  const std::string body = testing::RandomBytes(static_cast<std::size_t>(room), 2);
  const std::vector<std::int16_t> before = luma.coef;
  embed_robust(luma.component, luma.unquantised.data(), structure_, salt_, keys_,
               reinterpret_cast<const unsigned char*>(body.data()), body.size());
  // Every change is by one, towards the unquantised value.
  std::size_t changed = 0;
  // All 64 places of every block are compared, so a change outside the ten that carry bits is held
  // to the same limit.
  for (std::size_t i = 0; i < before.size(); ++i) {
    ASSERT_LE(std::abs(luma.coef[i] - before[i]), 1);
    changed += luma.coef[i] != before[i];
  }
  EXPECT_GT(changed, 0u);
  std::vector<float> values(elements);
  std::uint16_t grid[64];
  for (std::uint16_t& q : grid) q = 10;
  robust_values_from_coefficients(luma.component, grid, values.data());
  // The reader keeps the pointer to the values and a reference to the structure, so both must
  // outlive it.
  RobustReader reader(values.data(), elements, structure_);
  ASSERT_TRUE(reader.fits());
  EXPECT_TRUE(reader.head_whole());
  EXPECT_EQ(reader.salt(), salt_);
  std::uint32_t body_bytes = 0;
  ASSERT_TRUE(reader.OpenHeader(keys_, body_bytes));
  EXPECT_EQ(body_bytes, body.size());
  std::vector<unsigned char> out(body_bytes);
  reader.ReadBody(body_bytes, out.data());
  EXPECT_EQ(std::string(out.begin(), out.end()), body);

  // Another key's structure finds another salt, and its header does not open.
  StructureKeys other;
  ASSERT_TRUE(derive_structure("another key", other, kRobustStructureSalt).ok());
  RobustReader wrong(values.data(), elements, other);
  std::uint32_t ignored = 0;
  // The data keys are the right ones here, so only the other position key and mask can make the
  // header fail.
  EXPECT_FALSE(wrong.OpenHeader(keys_, ignored));
}

}  // namespace
}  // namespace quorlix::sealed
