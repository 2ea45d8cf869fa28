#include "stego/hill.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace quorlix {
namespace {

constexpr double kFlat = 1e-10;     // added to xi, for a flat neighbourhood
constexpr double kMostCost = 1e10;  // and the most that 1 / xi may be
constexpr int kL2Radius = 7;        // the 15 x 15 mean
constexpr std::int64_t kRing = 2 * kL2Radius + 2;

// Index i of a line of n, read through symmetric borders.
std::int64_t Mirror(std::int64_t i, std::int64_t n) {
  while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
  return i;
}

// |R| of row y: the Ker-Boehme filter, exact in integers.
void AbsResidual(const unsigned char* plane, std::int64_t width, std::int64_t height,
                 std::int64_t y, int* out) {
  const unsigned char* rows[3];
  for (int dy = -1; dy <= 1; ++dy) rows[dy + 1] = plane + Mirror(y + dy, height) * width;
  static constexpr int kKernel[3][3] = {{-1, 2, -1}, {2, -4, 2}, {-1, 2, -1}};
  for (std::int64_t x = 0; x < width; ++x) {
    int r = 0;
    for (int dx = -1; dx <= 1; ++dx) {
      const std::int64_t at = Mirror(x + dx, width);
      for (int dy = 0; dy < 3; ++dy) r += kKernel[dy][dx + 1] * rows[dy][at];
    }
    out[x] = std::abs(r);
  }
}

// The sums of 2 radius + 1 values of a line of n around each place, read through symmetric
// borders, as a window that moves along it.
void WindowSums(const float* line, std::int64_t n, int radius, double* sums) {
  double sum = 0;
  for (std::int64_t d = -radius; d <= radius; ++d) sum += line[Mirror(d, n)];
  sums[0] = sum;
  for (std::int64_t x = 1; x < n; ++x) {
    sum += static_cast<double>(line[Mirror(x + radius, n)]) -
           static_cast<double>(line[Mirror(x - radius - 1, n)]);
    sums[x] = sum;
  }
}

}  // namespace

void hill_cost_rows(const unsigned char* plane, std::int64_t width, std::int64_t height,
                    const std::function<void(std::int64_t, const float*)>& row_done) {
  hill_cost_band(plane, width, height, 0, height, row_done);
}

void hill_cost_band(const unsigned char* plane, std::int64_t width, std::int64_t height,
                    std::int64_t first, std::int64_t end,
                    const std::function<void(std::int64_t, const float*)>& row_done) {
  const auto w = static_cast<std::size_t>(width);
  // 1 / (|R| * L1) of a row, from a ring of the three rows of |R| that it reads.
  std::vector<int> residual(3 * w);
  std::int64_t held[3] = {-1, -1, -1};
  auto residual_row = [&](std::int64_t y) -> const int* {
    int* slot = residual.data() + static_cast<std::size_t>(y % 3) * w;
    if (held[y % 3] != y) {
      AbsResidual(plane, width, height, y, slot);
      held[y % 3] = y;
    }
    return slot;
  };
  std::vector<float> inverse(w);
  auto inverse_row = [&](std::int64_t y) {
    // Rows y - 1, y and y + 1 (mirrored at the edges) take three slots of their own.
    const int* rows[3];
    for (int dy = -1; dy <= 1; ++dy) rows[dy + 1] = residual_row(Mirror(y + dy, height));
    for (std::int64_t x = 0; x < width; ++x) {
      int sum = 0;
      for (int dx = -1; dx <= 1; ++dx) {
        const std::int64_t at = Mirror(x + dx, width);
        sum += rows[0][at] + rows[1][at] + rows[2][at];
      }
      const double xi = sum / 9.0;
      inverse[static_cast<std::size_t>(x)] =
          static_cast<float>(std::min(kMostCost, 1.0 / (xi + kFlat)));
    }
  };
  // Then * L2: the sums along each row of 1 / xi go into a ring of the rows that the column
  // sums still need (the window's 15 and the one that leaves it), and the window moves down.
  // Rows are taken in order, so only the ring is held, never the plane's 1 / xi.
  std::vector<float> ring(static_cast<std::size_t>(kRing) * w);
  std::vector<double> row_sums(w), column(w, 0.0);
  std::vector<float> out(w);
  // The last row whose sums are in the ring: the band's window reaches 8 rows above it.
  std::int64_t summed = std::max<std::int64_t>(0, first - kL2Radius - 1) - 1;
  auto sums_of = [&](std::int64_t y) -> const float* {
    return ring.data() + static_cast<std::size_t>(y % kRing) * w;
  };
  auto sum_rows_to = [&](std::int64_t last) {
    for (; summed < last; ++summed) {
      const std::int64_t y = summed + 1;
      inverse_row(y);
      WindowSums(inverse.data(), width, kL2Radius, row_sums.data());
      float* slot = ring.data() + static_cast<std::size_t>(y % kRing) * w;
      for (std::size_t x = 0; x < w; ++x) slot[x] = static_cast<float>(row_sums[x]);
    }
  };
  for (std::int64_t y = first; y < end; ++y) {
    const std::int64_t enters = Mirror(y + kL2Radius, height);
    sum_rows_to(std::min(height - 1, y + kL2Radius));
    if (y == first) {
      for (std::int64_t d = -kL2Radius; d <= kL2Radius; ++d) {
        const float* sums = sums_of(Mirror(y + d, height));
        for (std::size_t x = 0; x < w; ++x) column[x] += sums[x];
      }
    } else {
      const float* in = sums_of(enters);
      const float* leaves = sums_of(Mirror(y - kL2Radius - 1, height));
      for (std::size_t x = 0; x < w; ++x) {
        column[x] += static_cast<double>(in[x]) - static_cast<double>(leaves[x]);
      }
    }
    constexpr double kArea = (2 * kL2Radius + 1) * (2 * kL2Radius + 1);
    for (std::size_t x = 0; x < w; ++x) out[x] = static_cast<float>(column[x] / kArea);
    row_done(y, out.data());
  }
}

void hill_costs(const unsigned char* plane, std::int64_t width, std::int64_t height, float* costs) {
  hill_cost_rows(plane, width, height, [&](std::int64_t y, const float* row) {
    std::copy(row, row + width, costs + y * width);
  });
}

}  // namespace quorlix
