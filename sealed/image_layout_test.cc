#include "sealed/image_layout.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quorlix::sealed {
namespace {

class SealedLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { set_kdf_for_testing(kTestKdfCost); }
  void TearDown() override { set_kdf_for_testing(kKdfCost); }
  static void Derive(const std::string& key, const Salt& salt, Keys& keys) {
    ASSERT_TRUE(derive_keys(key, salt, keys).ok());
  }
};

Salt SomeSalt(unsigned seed) {
  const std::string bytes = testing::RandomBytes(kSaltBytes, seed);
  Salt salt;
  std::copy(bytes.begin(), bytes.end(), salt.begin());
  return salt;
}

// Every position lands on its own sample, for domains of every shape, the batch walk gives
// what one position at a time gives, and the inverse takes each sample back to its position.
TEST_F(SealedLayoutTest, PositionsArePermuted) {
  Keys keys;
  Derive("k", SomeSalt(1), keys);
  for (std::uint64_t n :
       {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{7}, std::uint64_t{1000},
        std::uint64_t{65537}, (std::uint64_t{1} << 20) + 3}) {
    const Permutation pi(keys, n);
    std::vector<std::uint64_t> all(static_cast<std::size_t>(n));
    pi.Fill(0, all.size(), all.data());
    std::vector<bool> seen(all.size());
    for (std::size_t j = 0; j < all.size(); ++j) {
      ASSERT_LT(all[j], n);
      ASSERT_FALSE(seen[static_cast<std::size_t>(all[j])]) << "twice in " << n;
      seen[static_cast<std::size_t>(all[j])] = true;
      if (j % 97 == 0) {
        ASSERT_EQ(pi(j), all[j]) << n;
      }
      ASSERT_EQ(pi.Inverse(all[j]), j) << n;
    }
    if (n >= 1000) {
      // Spread over the image, not left in order: few neighbours stay neighbours.
      std::size_t in_order = 0;
      for (std::size_t j = 1; j < all.size(); ++j) in_order += all[j] == all[j - 1] + 1;
      EXPECT_LT(in_order, all.size() / 100) << n;
    }
  }
}

// The code's parameter is the largest that fits the body in the room, by the stated rule.
TEST_F(SealedLayoutTest, MatrixParameterIsTheLargestThatFits) {
  const struct {
    std::uint64_t body, room;
    int k;
  } cases[] = {
      {16, 127, 0},          {16, 128, 1},        {16, 191, 1},
      {16, 192, 2},          {16, 300, 2},        {16, 301, 3},
      {16, 128 / 4 * 15, 4}, {1000, 1000000, 10}, {1, 1 << 30, kMaxMatrixK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matrix_k(c.body, c.room), c.k) << c.body << " bytes in " << c.room;
  }
}

// Bodies of every size that the image takes come back whole through the header; only the low
// bits of red, green and blue change, by one at a time, 0 up and 255 down; a small body changes
// far fewer samples than it has bits.
TEST_F(SealedLayoutTest, BodiesComeBackAndOnlyTheLowBitsMoveByOne) {
  const struct {
    int width, height, channels;
    std::size_t body;
    bool extremes;  // a cover of 0s and 255s only
  } cases[] = {
      {64, 48, 3, 16, false},      {64, 48, 4, 1100, false},  {64, 48, 3, 1100, true},
      {300, 200, 3, 20000, false}, {300, 200, 4, 500, false},
  };
  for (const auto& c : cases) {
    Image cover(c.width, c.height, 1, c.channels);
    const std::string noise = testing::RandomBytes(cover.size(), static_cast<unsigned>(c.body));
    for (std::size_t i = 0; i < cover.size(); ++i) {
      const auto v = static_cast<unsigned char>(noise[i]);
      cover[i] = c.extremes ? (v & 1 ? 255 : 0) : v;
    }
    const std::string body_bytes = testing::RandomBytes(c.body, 7);
    const auto* body = reinterpret_cast<const unsigned char*>(body_bytes.data());
    const Salt salt = SomeSalt(2);
    Keys keys;
    Derive("key", salt, keys);
    Image image = cover;
    ASSERT_TRUE(embed_sealed(image, salt, keys, body, c.body).ok());

    EXPECT_TRUE(read_salt(image) == salt);
    SealedHeader header;
    ASSERT_TRUE(read_header(image, keys, header)) << c.body;
    EXPECT_EQ(header.body_bytes, c.body);
    const std::uint64_t room = position_count(c.width, c.height) - kHeaderPositions;
    EXPECT_EQ(header.k, matrix_k(c.body, room));
    std::vector<unsigned char> back(c.body);
    StatusOr<bool> read = read_body(image, keys, header, back.data());
    ASSERT_TRUE(read.ok() && *read);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), body)) << c.body;

    // The salt's and the header's samples, which change by one bit each, apart from the body's.
    std::vector<bool> fixed(static_cast<std::size_t>(3 * c.width * c.height));
    for (std::int64_t i = 0; i < kSaltSamples; ++i) fixed[static_cast<std::size_t>(i)] = true;
    for (std::int64_t j = 0; j < kHeaderPositions; ++j) {
      fixed[static_cast<std::size_t>(
          sample_of_position(keys, c.width, c.height, static_cast<std::uint64_t>(j)))] = true;
    }
    std::size_t changed = 0;
    for (int ch = 0; ch < c.channels; ++ch) {
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const int before = cover(x, y, 0, ch), after = image(x, y, 0, ch);
          if (ch == 3) {
            ASSERT_EQ(after, before) << "alpha changed";
            continue;
          }
          // One step, never round the ends: 0 goes up and 255 down.
          ASSERT_LE(std::abs(after - before), 1);
          const auto sample = static_cast<std::size_t>(3 * (y * c.width + x) + ch);
          changed += after != before && !fixed[sample];
        }
      }
    }
    const std::uint64_t bits = 8 * c.body;
    const std::uint64_t blocks = (bits + header.k - 1) / header.k;
    EXPECT_LE(changed, blocks) << c.body << ": more than one change a block";
    if (header.k >= 4) {
      EXPECT_LT(changed, bits / 3) << c.body;
    }
  }
}

// The header opens for the key that sealed it and for no other: a thousand random keys fail.
TEST_F(SealedLayoutTest, AThousandWrongKeysFindNoHeader) {
  Image image(40, 30, 1, 3, 128);
  const Salt salt = SomeSalt(3);
  Keys keys;
  Derive("the right key", salt, keys);
  const unsigned char body[kTagBytes] = {};
  ASSERT_TRUE(embed_sealed(image, salt, keys, body, sizeof body).ok());
  SealedHeader header;
  ASSERT_TRUE(read_header(image, keys, header));
  int refused = 0;
  for (unsigned i = 0; i < 1000; ++i) {
    Keys wrong;
    Derive(testing::RandomBytes(1 + i % 30, 5000 + i) + "x", read_salt(image), wrong);
    refused += !read_header(image, wrong, header);
  }
  EXPECT_EQ(refused, 1000);
}

}  // namespace
}  // namespace quorlix::sealed
