#include "sealed/jpeg_carrier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "image/library_errors.h"
#include "tests/test_support.h"

namespace quorlix::sealed {
namespace {

// UERD's cost of coefficient k of block (bx, by) of a component, as the paper writes it, in
// double precision: q'(k) / (D(b) + 0.25 (D of the up to four blocks beside b)), where D is a
// block's energy, the sum over its AC coefficients of |c| q; q'(0) is the mean of the two
// nearest AC steps; with no energy around, 10^10 q'.
double Direct(const QuorlixJpegComponent& comp, std::size_t bx, std::size_t by, int k) {
  const std::size_t w = comp.width_in_blocks, h = comp.height_in_blocks;
  auto energy = [&](std::size_t x, std::size_t y) {
    const std::int16_t* block = comp.coef + 64 * (y * w + x);
    double d = 0;
    for (int i = 1; i < 64; ++i) d += std::abs(block[i]) * static_cast<double>(comp.quant[i]);
    return d;
  };
  double around = 0;
  if (bx > 0) around += energy(bx - 1, by);
  if (bx + 1 < w) around += energy(bx + 1, by);
  if (by > 0) around += energy(bx, by - 1);
  if (by + 1 < h) around += energy(bx, by + 1);
  const double denominator = energy(bx, by) + 0.25 * around;
  const double q = k == 0 ? (comp.quant[1] + comp.quant[8]) / 2.0 : comp.quant[k];
  return denominator > 0 ? q / denominator : 1e10 * q;
}

class JpegCarrierTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    set_library_errors(LibraryErrors::kQuiet);
  }
};

// The costs are UERD's, element by element, over a colour JPEG with subsampled chroma whose
// coefficients are set at random (blocks of zeros among them, whole rows and columns of them,
// and values up to ±1023); a coefficient at ±1023 may move only back towards 0.
TEST_F(JpegCarrierTest, CostsAreUerdsAndNoChangeGoesPast1023) {
  testing::WritePhotoPpm(Path("photo.ppm"), 70, 50);
  testing::Cjpeg({"-quality", "80", "-sample", "2x2"}, Path("photo.ppm"), Path("cover.jpg"));
  StatusOr<InputFile> file = InputFile::Open(Path("cover.jpg"), "cover");
  ASSERT_TRUE(file.ok());
  StatusOr<JpegCover> cover = read_jpeg_cover(*file);
  ASSERT_TRUE(cover.ok()) << cover.status().message();
  ASSERT_EQ(cover->components(), 3);
  std::mt19937 random(21);
  for (int c = 0; c < cover->components(); ++c) {
    QuorlixJpegComponent& comp = cover->component(c);
    const std::size_t blocks = std::size_t{comp.width_in_blocks} * comp.height_in_blocks;
    for (std::size_t b = 0; b < blocks; ++b) {
      const bool silent =
          random() % 4 == 0 || b % comp.width_in_blocks == 2 || b / comp.width_in_blocks == 1;
      for (int k = 0; k < 64; ++k) {
        const int roll = static_cast<int>(random() % 100);
        int v = roll < 60 ? 0 : static_cast<int>(random() % 21) - 10;
        if (roll == 99) v = random() % 2 ? 1023 : -1023;
        if (silent && k > 0) v = 0;
        comp.coef[64 * b + static_cast<std::size_t>(k)] = static_cast<std::int16_t>(v);
      }
    }
  }
  JpegCarrier carrier(*cover);
  carrier.ComputeCosts();
  std::uint64_t u = 0, at_most = 0;
  for (int c = 0; c < cover->components(); ++c) {
    const QuorlixJpegComponent& comp = cover->component(c);
    for (std::size_t by = 0; by < comp.height_in_blocks; ++by) {
      for (std::size_t bx = 0; bx < comp.width_in_blocks; ++bx) {
        for (int k = 0; k < 64; ++k, ++u) {
          float cost, down;
          unsigned char moves;
          carrier.Costs(&u, 1, kEveryChange, &cost, &down, &moves);
          ASSERT_EQ(down, cost) << "nothing has changed yet";
          const double want = Direct(comp, bx, by, k);
          ASSERT_NEAR(cost, want, 1e-5 * want)
              << "component " << c << ", block " << bx << ", " << by << ", k " << k;
          const int v = comp.coef[64 * (by * comp.width_in_blocks + bx) + static_cast<unsigned>(k)];
          const unsigned char want_moves =
              static_cast<unsigned char>((v < 1023 ? kUp : 0) | (v > -1023 ? kDown : 0));
          ASSERT_EQ(moves, want_moves) << v;
          at_most += v == 1023 || v == -1023;
        }
      }
    }
  }
  EXPECT_EQ(u, carrier.size());
  EXPECT_GT(at_most, 10u);
}

}  // namespace
}  // namespace quorlix::sealed
