#include "stego/hill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace quorlix {
namespace {

std::int64_t Mirror(std::int64_t i, std::int64_t n) {
  while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
  return i;
}

// The costs as the paper writes them, each one summed afresh in double precision.
std::vector<double> Direct(const std::vector<unsigned char>& plane, int width, int height) {
  auto at = [&](std::int64_t x, std::int64_t y) {
    return static_cast<int>(
        plane[static_cast<std::size_t>(Mirror(y, height) * width + Mirror(x, width))]);
  };
  const int kb[3][3] = {{-1, 2, -1}, {2, -4, 2}, {-1, 2, -1}};
  auto residual = [&](std::int64_t x, std::int64_t y) {
    x = Mirror(x, width);
    y = Mirror(y, height);
    int r = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) r += kb[dy + 1][dx + 1] * at(x + dx, y + dy);
    return std::abs(r);
  };
  std::vector<double> reciprocal(plane.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double xi = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) xi += residual(x + dx, y + dy);
      reciprocal[static_cast<std::size_t>(y * width + x)] = std::min(1e10, 1 / (xi / 9 + 1e-10));
    }
  }
  std::vector<double> cost(plane.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (int dy = -7; dy <= 7; ++dy)
        for (int dx = -7; dx <= 7; ++dx)
          sum += reciprocal[static_cast<std::size_t>(Mirror(y + dy, height) * width +
                                                     Mirror(x + dx, width))];
      cost[static_cast<std::size_t>(y * width + x)] = sum / 225;
    }
  }
  return cost;
}

// The running sums give what summing each window afresh gives, to the rounding that the 10^10 of
// a flat neighbourhood leaves behind when it leaves a window: planes of every shape, small ones
// whose borders fold more than once among them, noisy and flat.
TEST(HillTest, CostsAreThePapersFilters) {
  std::mt19937 random(3);
  const struct {
    int width, height;
    bool flat_corner;
  } cases[] = {{1, 1, false}, {5, 3, false}, {17, 9, true}, {40, 33, true}, {64, 20, false}};
  for (const auto& c : cases) {
    std::vector<unsigned char> plane(static_cast<std::size_t>(c.width * c.height));
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const bool flat = c.flat_corner && x < c.width / 2 && y < c.height / 2;
        plane[static_cast<std::size_t>(y * c.width + x)] =
            static_cast<unsigned char>(flat ? 90 : random() % 256);
      }
    }
    std::vector<float> fast(plane.size());
    hill_costs(plane.data(), c.width, c.height, fast.data());
    const std::vector<double> direct = Direct(plane, c.width, c.height);
    for (std::size_t i = 0; i < plane.size(); ++i) {
      ASSERT_NEAR(fast[i], direct[i], 1e-4 * direct[i] + 1e-4)
          << c.width << " x " << c.height << " at " << i;
    }
  }
}

// A plane's costs computed in bands of rows are its costs: the first band's bit for bit, the
// others to the rounding of a window summed afresh, bands of one row and bands at the edges
// among them.
TEST(HillTest, BandsOfRowsGiveThePlanesCosts) {
  std::mt19937 random(5);
  const int width = 37, height = 61;
  std::vector<unsigned char> plane(width * height);
  for (unsigned char& v : plane) v = static_cast<unsigned char>(random() % 256);
  std::vector<float> whole(plane.size()), banded(plane.size(), -1.0f);
  hill_costs(plane.data(), width, height, whole.data());
  const int cuts[] = {0, 3, 4, 9, 30, 55, height};
  for (std::size_t b = 0; b + 1 < std::size(cuts); ++b) {
    hill_cost_band(plane.data(), width, height, cuts[b], cuts[b + 1],
                   [&](std::int64_t y, const float* row) {
                     ASSERT_GE(y, cuts[b]);
                     ASSERT_LT(y, cuts[b + 1]);
                     std::copy(row, row + width, banded.data() + y * width);
                   });
  }
  for (std::size_t i = 0; i < plane.size(); ++i) {
    if (static_cast<int>(i) < cuts[1] * width) {
      ASSERT_EQ(banded[i], whole[i]) << i;
    } else {
      ASSERT_NEAR(banded[i], whole[i], 1e-5 * whole[i]) << i;
    }
  }
}

// Busy samples cost less than smooth ones.
TEST(HillTest, NoiseCostsLessThanASmoothField) {
  const int width = 64, height = 64;
  std::vector<unsigned char> plane(width * height);
  std::mt19937 random(4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      plane[y * width + x] =
          static_cast<unsigned char>(x < 32 ? 100 + (x + y) / 8 : random() % 256);
  std::vector<float> cost(plane.size());
  hill_costs(plane.data(), width, height, cost.data());
  EXPECT_GT(cost[32 * width + 5], 100 * cost[32 * width + 58]);
}

}  // namespace
}  // namespace quorlix
