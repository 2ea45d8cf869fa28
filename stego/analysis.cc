#include "stego/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "io/numbers.h"
#include "io/translate.h"

namespace quorlix {
namespace {

// The smoothness of a group: the sum of the steps between neighbours.
int Smoothness(const int g[4]) {
  return std::abs(g[1] - g[0]) + std::abs(g[2] - g[1]) + std::abs(g[3] - g[2]);
}

// The flips of RS analysis: F1 swaps 2i and 2i + 1, F-1 swaps 2i - 1 and 2i.
int FlipPositive(int v) { return v ^ 1; }
// The result can leave the byte range, 0 giving -1 and 255 giving 256, which is why the groups are
// held as int.
int FlipNegative(int v) { return ((v + 1) ^ 1) - 1; }

// The chi-square p of the pairs of values of a histogram. Pairs that never occur are left out.
double PairsP(const std::array<std::uint64_t, 256>& histogram) {
  double statistic = 0;
  int categories = 0;
  for (int i = 0; i < 128; ++i) {
    const double expected = (static_cast<double>(histogram[2 * i]) + histogram[2 * i + 1]) / 2;
    if (expected <= 0) continue;
    const double d = static_cast<double>(histogram[2 * i]) - expected;
    statistic += d * d / expected;
    ++categories;
  }
  return categories < 2 ? 0 : chi_square_p(statistic, categories - 1);
}

// The smaller root of a x^2 + b x + c = 0, or the vertex where there is no real root.
double SmallerRoot(double a, double b, double c) {
  if (a == 0) return b == 0 ? 0 : -c / b;
  const double discriminant = std::max(0.0, b * b - 4 * a * c);
  // The sign of a decides which of the two roots is the smaller, so both are worked out.
  const double r1 = (-b - std::sqrt(discriminant)) / (2 * a);
  const double r2 = (-b + std::sqrt(discriminant)) / (2 * a);
  return std::min(r1, r2);
}

// Writes text as it is: CImg reads its text as a printf format.
void Text(Image& plot, int x, int y, const std::string& text, const unsigned char* colour) {
  plot.draw_text(x, y, "%s", colour, 0, 1, 13, text.c_str());
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

// Gives the chance of a statistic at least this large. With statistic 2 and dof 2, a and x are
// both 1, the series sums to e - 1, the prefix is 1 / e, and the result is 1 / e, about 0.368.
double chi_square_p(double statistic, double dof) {
  // Q(a, x) by its series where x < a + 1 and by its continued fraction elsewhere (Lentz).
  const double a = dof / 2, x = statistic / 2;
  if (x <= 0) return 1;
  // The prefix stays a logarithm until the end because x^a alone can overflow a double, as it does
  // for x = 1,000,000 and a = 63.5.
  const double log_prefix = -x + a * std::log(x) - std::lgamma(a);
  if (x < a + 1) {
    double term = 1 / a, sum = term;
    for (int n = 1; n < 1000 && std::fabs(term) > std::fabs(sum) * 1e-15; ++n) {
      term *= x / (a + n);
      sum += term;
    }
    return std::clamp(1 - sum * std::exp(log_prefix), 0.0, 1.0);
  }
  constexpr double kTiny = 1e-300;
  // x is at least a + 1 here, so b starts at 2 or more and 1 / b is finite. In the loop, kTiny
  // stands in for a d or c near zero to keep the divisions finite.
  double b = x + 1 - a, c = 1 / kTiny, d = 1 / b, h = d;
  for (int i = 1; i < 1000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < 1e-15) break;
  }
  return std::clamp(std::exp(log_prefix) * h, 0.0, 1.0);
}

std::string LsbReport::verdict() const {
  if (too_small) {
    // TRANSLATORS: the verdict of an analysis: the image's pixels, then the pixels and the
    // width that an analysis takes.
    return fill_in(tr(N_("too small to judge (%s pixels; it takes %s in rows of at least %s)")),
                   {thousands(static_cast<std::uint64_t>(pixels)), thousands(kMinJudgedPixels),
                    std::to_string(kMinJudgedWidth)});
  }
  if (!flagged) return tr(N_("no sign of LSB replacement"));
  const long percent = std::max(1L, std::lround(100 * rate));
  // TRANSLATORS: the verdict of an analysis; %s is a percentage.
  return fill_in(tr(N_("likely holds LSB-replaced data in about %s%% of its samples")),
                 {std::to_string(percent)});
}

double LsbAnalysis::PairCounts::Estimate() const {
  // There are no pairs when the image is one sample wide. As an example of the equation, all =
  // 100, same = 30, x = 35 and y = 45 give 15 p^2 - 30 p + 10 = 0, whose smaller root is about
  // 0.42.
  if (all == 0) return 0;
  // With p the embedding rate: |C0| p^2 / 2 + (2|X| - |P|) p + |Y| - |X| = 0.
  return SmallerRoot(static_cast<double>(same) / 2,
                     2 * static_cast<double>(x) - static_cast<double>(all),
                     static_cast<double>(y) - static_cast<double>(x));
}

// Of two channels only the first is counted, and of four only the first three. The width must be
// above 0 because the row length is used as a divisor.
LsbAnalysis::LsbAnalysis(std::int64_t width, std::int64_t height, int channels)
    : width_(width), height_(height), channels_(std::min(channels == 2 ? 1 : channels, 3)) {
  samples_ = static_cast<std::uint64_t>(width_ * height_ * channels_);
  // Boundaries are rounded up: 250 samples put the first at 3 and the second at 5.
  next_boundary_ = (samples_ + 99) / 100;
  const std::uint64_t row = static_cast<std::uint64_t>(width_ * channels_);
  // The first hundredth of the samples, rounded up to whole rows. A 640 by 480 image with three
  // channels has its boundary at 9,216 samples and 1,920 samples a row, which makes 5 rows.
  leading_rows_ =
      std::max<std::int64_t>(1, static_cast<std::int64_t>((next_boundary_ + row - 1) / row));
}

void LsbAnalysis::AddSample(unsigned value) {
  ++histogram_[value];
  ++seen_;
  // In a small image one sample can pass several boundaries. With 10 samples, the first one fills
  // the entries for 1% to 10%.
  while (next_percent_ <= 100 && seen_ >= next_boundary_) {
    chi_square_[static_cast<std::size_t>(next_percent_ - 1)] = PairsP(histogram_);
    ++next_percent_;
    next_boundary_ = (samples_ * static_cast<std::uint64_t>(next_percent_) + 99) / 100;
  }
}

void LsbAnalysis::AddRows(const Image& strip, std::int64_t rows) {
  AddPixels(strip, rows * width_);
}

void LsbAnalysis::AddGroup(const int group[4]) {
  int g[4], positive[4], negative[4];
  std::copy(group, group + 4, g);
  // The image as it is, and with every low bit flipped.
  for (GroupCounts* counts : {&groups_, &flipped_groups_}) {
    for (int i = 0; i < 4; ++i) positive[i] = negative[i] = g[i];
    positive[1] = FlipPositive(g[1]);
    positive[2] = FlipPositive(g[2]);
    negative[1] = FlipNegative(g[1]);
    negative[2] = FlipNegative(g[2]);
    const int f = Smoothness(g), fp = Smoothness(positive), fn = Smoothness(negative);
    counts->regular += fp > f;
    counts->singular += fp < f;
    counts->regular_negative += fn > f;
    counts->singular_negative += fn < f;
    for (int& v : g) v ^= 1;
  }
  ++group_count_;
}

void LsbAnalysis::AddPixels(const Image& run, std::int64_t count) {
  const unsigned char* planes[3] = {};
  for (int c = 0; c < channels_; ++c) planes[c] = run.data(0, 0, 0, c);
  for (std::int64_t i = 0; i < count; ++i) {
    for (int c = 0; c < channels_; ++c) AddSample(planes[c][i]);
    for (int c = 0; c < channels_; ++c) {
      const int v = planes[c][i];
      if (x_ > 0) {  // the pair of this sample and the one on its left
        const int u = previous_[c];
        const bool even = (v & 1) == 0;
        if ((even && u < v) || (!even && u > v)) ++pairs_.x;
        if ((even && u > v) || (!even && u < v)) ++pairs_.y;
        if ((u >> 1) == (v >> 1)) ++pairs_.same;
        ++pairs_.all;
      }
      previous_[c] = v;
      // Groups of four from the row's start; a row's last samples that make no four are left.
      group_[c][x_ % 4] = v;
      if (x_ % 4 == 3) AddGroup(group_[c]);
    }
    if (++x_ == width_) {
      x_ = 0;
      ++rows_seen_;
      if (rows_seen_ == leading_rows_) leading_pairs_ = pairs_;
    }
  }
}

LsbReport LsbAnalysis::Finish() const {
  LsbReport report;
  report.pixels = width_ * height_;
  if (report.pixels < kMinJudgedPixels || width_ < kMinJudgedWidth) {
    report.too_small = true;
    return report;
  }
  const auto rate = [](double estimate) { return std::clamp(estimate, 0.0, 1.0); };
  report.chi_square = chi_square_;
  report.spa = rate(pairs_.Estimate());
  report.leading_spa = rate(leading_pairs_.Estimate());
  if (group_count_ > 0) {
    const auto share = [&](std::uint64_t n) { return static_cast<double>(n) / group_count_; };
    const double d0 = share(groups_.regular) - share(groups_.singular);
    const double e0 = share(groups_.regular_negative) - share(groups_.singular_negative);
    const double d1 = share(flipped_groups_.regular) - share(flipped_groups_.singular);
    const double e1 =
        share(flipped_groups_.regular_negative) - share(flipped_groups_.singular_negative);
    // 2 (d1 + d0) z^2 + (e0 - e1 - d1 - 3 d0) z + d0 - e0 = 0; the root nearer zero.
    const double a = 2 * (d1 + d0), b = e0 - e1 - d1 - 3 * d0, c = d0 - e0;
    double z;
    if (a == 0) {
      z = b == 0 ? 0 : -c / b;
    } else {
      const double discriminant = std::max(0.0, b * b - 4 * a * c);
      const double r1 = (-b - std::sqrt(discriminant)) / (2 * a);
      const double r2 = (-b + std::sqrt(discriminant)) / (2 * a);
      z = std::fabs(r1) < std::fabs(r2) ? r1 : r2;
    }
    report.rs = rate(z == 0.5 ? 0 : z / (z - 0.5));
  }
  const bool leading =
      report.chi_square_at(1) > kChiSquareLimit && report.leading_spa > kLeadingRateLimit;
  report.flagged = report.spa > kRateLimit || report.rs > kRateLimit || leading;
  report.rate = std::max(report.spa, report.rs);
  return report;
}

Image plot_report(const LsbReport& report) {
  constexpr int kWidth = 640, kHeight = 400, kLeft = 60, kRight = 20, kTop = 50, kBottom = 50;
  constexpr int kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;
  Image plot(kWidth, kHeight, 1, 3, 255);
  const unsigned char black[] = {0, 0, 0}, grey[] = {200, 200, 200}, blue[] = {30, 80, 200},
                      red[] = {200, 40, 40}, green[] = {30, 150, 60};
  // Percent 1 falls on x = 60, the left axis, and percent 100 on x = 620.
  const auto x_of = [&](double percent) {
    return kLeft + static_cast<int>(std::lround((percent - 1) / 99 * kPlotWidth));
  };
  // Value 0 is at y = 350 and 1 at y = 50, as y grows downwards. The clamp keeps an estimate
  // outside 0 to 1 on the edge of the plot.
  const auto y_of = [&](double value) {
    return kTop + kPlotHeight -
           static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * kPlotHeight));
  };
  // Grid and axes.
  for (double v : {0.25, 0.5, 0.75, 1.0}) {
    plot.draw_line(kLeft, y_of(v), kLeft + kPlotWidth, y_of(v), grey);
  }
  plot.draw_line(kLeft, kTop, kLeft, kTop + kPlotHeight, black);
  plot.draw_line(kLeft, kTop + kPlotHeight, kLeft + kPlotWidth, kTop + kPlotHeight, black);
  for (double v : {0.0, 0.5, 1.0}) {
    Text(plot, kLeft - 30, y_of(v) - 6, Fixed(v, 1), black);
  }
  for (int percent : {1, 25, 50, 75, 100}) {
    Text(plot, x_of(percent) - 10, kTop + kPlotHeight + 6, (std::to_string(percent) + "%"), black);
  }
  Text(plot, kLeft, kHeight - 22, "the first x% of the samples", black);
  // The estimates, dashed, then the chi-square p over the first x% of samples.
  plot.draw_line(kLeft, y_of(report.spa), kLeft + kPlotWidth, y_of(report.spa), red, 1, 0xF0F0F0F0);
  plot.draw_line(kLeft, y_of(report.rs), kLeft + kPlotWidth, y_of(report.rs), green, 1, 0xCCCCCCCC);
  // Each segment runs from the previous percent, so the loop starts at 2.
  for (int percent = 2; percent <= 100; ++percent) {
    plot.draw_line(x_of(percent - 1), y_of(report.chi_square_at(percent - 1)), x_of(percent),
                   y_of(report.chi_square_at(percent)), blue);
  }
  Text(plot, kLeft, 8, report.verdict(), black);
  Text(plot, kLeft, 26, "chi-square p", blue);
  // The labels print the raw estimates, so a negative figure can go with a line drawn at 0.
  Text(plot, kLeft + 110, 26, ("sample pairs " + Fixed(report.spa, 3)), red);
  Text(plot, kLeft + 270, 26, ("RS " + Fixed(report.rs, 3)), green);
  return plot;
}

}  // namespace quorlix
