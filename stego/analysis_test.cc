#include "stego/analysis.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "io/numbers.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

// A smooth picture with a little sensor noise, as a photograph is: a coarse grid of random
// levels per channel, interpolated, plus Gaussian noise, then put through a tone curve after
// rounding, as a camera's processing does, which leaves its histogram uneven. In pure noise,
// replaced low bits are invisible by definition; in a photo they are not.
Image SmoothCover(int width, int height, unsigned seed) {
  constexpr int kCell = 48;
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 2);
  const int gw = width / kCell + 2, gh = height / kCell + 2;
  Image image(width, height, 1, 3);
  for (int c = 0; c < 3; ++c) {
    std::vector<double> grid(static_cast<std::size_t>(gw * gh));
    for (double& g : grid) g = 30 + static_cast<double>(random() % 196);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double fx = static_cast<double>(x) / kCell, fy = static_cast<double>(y) / kCell;
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const double tx = fx - x0, ty = fy - y0;
        auto at = [&](int gx, int gy) { return grid[static_cast<std::size_t>(gy * gw + gx)]; };
        const double v = (at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx) * (1 - ty) +
                         (at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx) * ty;
        const double level =
            static_cast<double>(std::clamp(std::lround(v + noise(random)), 0L, 255L));
        image(x, y, 0, c) =
            static_cast<unsigned char>(std::lround(255 * std::pow(level / 255, 0.85)));
      }
    }
  }
  return image;
}

// Replaces the low bits of a share of the samples with random bits: everywhere at random, or
// from the first sample on, in the layout's order (row-major, red, green, blue).
Image Replaced(const Image& cover, double share, bool from_the_start, unsigned seed) {
  Image image = cover;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> pick(0, 1);
  const std::size_t pixels = static_cast<std::size_t>(image.width()) * image.height();
  const auto sequential = static_cast<std::size_t>(share * 3 * pixels);
  for (std::size_t s = 0; s < 3 * pixels; ++s) {
    const bool carries = from_the_start ? s < sequential : pick(random) < share;
    if (!carries) continue;
    unsigned char& v = image.data()[(s % 3) * pixels + s / 3];
    v = static_cast<unsigned char>((v & 0xFE) | (random() & 1));
  }
  return image;
}

LsbReport Analyze(const Image& image) {
  LsbAnalysis analysis(image.width(), image.height(), image.spectrum());
  // In strips of unequal height, as a decoder hands them over.
  for (int y = 0; y < image.height();) {
    const int rows = std::min(37, image.height() - y);
    analysis.AddRows(image.get_rows(y, y + rows - 1), rows);
    y += rows;
  }
  return analysis.Finish();
}

TEST(ChiSquareTest, PValuesMatchTheTables) {
  const struct {
    double statistic, dof, p;
  } cases[] = {
      {3.841, 1, 0.05},     {6.635, 1, 0.01},    {18.307, 10, 0.05}, {2.558, 10, 0.99},
      {124.342, 100, 0.05}, {70.065, 100, 0.99}, {0, 5, 1},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(chi_square_p(c.statistic, c.dof), c.p, 1e-3) << c.statistic << ", " << c.dof;
  }
}

// On smooth covers, both estimates find the share of samples that carry replaced bits within a
// few points, and the cover itself near zero.
TEST(LsbAnalysisTest, EstimatesFindTheReplacedShare) {
  for (unsigned seed : {1u, 2u}) {
    const Image cover = SmoothCover(600, 400, seed);
    for (double share : {0.0, 0.05, 0.1, 0.2, 0.4, 0.8}) {
      const LsbReport report = Analyze(Replaced(cover, share, false, seed * 100));
      EXPECT_NEAR(report.spa, share, 0.03) << "sample pairs, share " << share;
      EXPECT_NEAR(report.rs, share, 0.03) << "RS, share " << share;
      // At the limit itself the verdict may go either way.
      if (share == 0 || share >= 2 * kRateLimit) {
        EXPECT_EQ(report.flagged, share > 0) << share;
      }
    }
  }
}

// Data written from the first sample on equalises the pairs there: the chi-square p is near 1
// over the first 1% and falls once past the data, and the verdict says so; the cover gets none.
TEST(LsbAnalysisTest, ChiSquareFindsDataFromTheFirstSample) {
  const Image cover = SmoothCover(600, 400, 3);
  const LsbReport clean = Analyze(cover);
  EXPECT_LT(clean.chi_square_at(5), 0.05);
  EXPECT_FALSE(clean.flagged);
  EXPECT_EQ(clean.verdict(), "no sign of LSB replacement");

  const LsbReport hidden = Analyze(Replaced(cover, 0.02, true, 4));
  EXPECT_GT(hidden.chi_square_at(1), kChiSquareLimit);
  EXPECT_GT(hidden.leading_spa, kLeadingRateLimit);
  EXPECT_LT(hidden.chi_square_at(20), 0.05);
  EXPECT_TRUE(hidden.flagged);
  EXPECT_EQ(hidden.verdict().rfind("likely holds LSB-replaced data in about ", 0), 0u);

  const LsbReport more = Analyze(Replaced(cover, 0.2, false, 5));
  int percent = 0;
  ASSERT_EQ(std::sscanf(more.verdict().c_str(),
                        "likely holds LSB-replaced data in about %d%% of its samples", &percent),
            1)
      << more.verdict();
  EXPECT_NEAR(percent, 20, 2);
}

// An image too small for the statistics gets no verdict but that, and no estimate of any image
// leaves the range of a rate, whatever the noise.
TEST(LsbAnalysisTest, TooSmallToJudgeAndEstimatesStayRates) {
  const struct {
    int width, height;
    bool judged;
  } cases[] = {{4, 2, false},    {12, 12, false},  {100, 1, false}, {127, 128, false},
               {16384, 1, true}, {128, 128, true}, {1024, 16, true}};
  for (const auto& c : cases) {
    Image noise(c.width, c.height, 1, 3);
    unsigned seed = 7;
    cimg_for(noise, p, unsigned char) {
      seed = seed * 1103515245 + 12345;
      *p = static_cast<unsigned char>(seed >> 16);
    }
    const LsbReport report = Analyze(noise);
    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
    EXPECT_EQ(report.too_small, !c.judged) << size;
    if (!c.judged) {
      EXPECT_EQ(report.verdict(), "too small to judge (" +
                                      thousands(static_cast<std::uint64_t>(c.width * c.height)) +
                                      " pixels; it takes 16,384 in rows of at least 16)")
          << size;
      continue;
    }
    for (double estimate : {report.spa, report.rs, report.leading_spa, report.rate}) {
      EXPECT_GE(estimate, 0.0) << size;
      EXPECT_LE(estimate, 1.0) << size;
    }
  }
}

// The picture draws the chi-square p in blue along the image.
TEST(LsbAnalysisTest, PlotDrawsTheCurve) {
  const LsbReport report = Analyze(Replaced(SmoothCover(300, 200, 6), 0.3, true, 7));
  const Image plot = plot_report(report);
  ASSERT_EQ(plot.width(), 640);
  ASSERT_EQ(plot.spectrum(), 3);
  // Where the data lies, the curve runs along the top of the plot area, p = 1.
  int blue_at_top = 0;
  for (int x = 80; x < 200; ++x) {
    blue_at_top += plot(x, 50, 0, 2) > 150 && plot(x, 50, 0, 0) < 100;
  }
  EXPECT_GT(blue_at_top, 60);
}

}  // namespace
}  // namespace quorlix
