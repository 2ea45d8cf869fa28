// How visible LSB replacement is in an image: the three classic detectors, written from their
// papers, over the red, green and blue samples (or the grey ones) as stored, a strip of rows at
// a time so that memory stays flat.
//
// - The chi-square attack (Westfeld and Pfitzmann, "Attacks on steganographic systems", 1999):
//   over a leading part of the samples, in the order of the hidden-data layout (row-major,
//   red, green, blue), the counts of each pair of values 2i, 2i + 1 are tested against their
//   mean, which replacing low bits with message bits tends to; p near 1 means equalised pairs.
// - Sample pair analysis (Dumitrescu, Wu and Wang, "Detection of LSB steganography via sample
//   pair analysis", 2003), over the pairs of horizontally adjacent samples of each channel.
// - RS analysis (Fridrich, Goljan and Du, "Reliable detection of LSB steganography in color and
//   grayscale images", 2001), over groups of four horizontally adjacent samples of each channel
//   with the mask 0 1 1 0.
//
// The two estimates are embedding rates: the share of samples that carry a message bit, about
// half of which were changed.
//
// Images of fewer than kMinJudgedPixels pixels, or rows narrower than kMinJudgedWidth, hold too
// few samples for these statistics to mean anything: their verdict is "too small to judge".
// Every estimate is clamped to [0, 1], the range of a rate.
//
// The verdict: "likely holds LSB-replaced data" when sample pair analysis or RS analysis
// estimates more than 0.05, or when, over the first 1% of the samples, the chi-square p is
// above 0.95 and sample pair analysis over the rows that hold them estimates more than 0.3:
// the sign of data written from the first pixel on. A smooth stretch alone gives a high p
// there in some photos; it does not give the high rate as well.
#ifndef QUORLIX_STEGO_ANALYSIS_H_
#define QUORLIX_STEGO_ANALYSIS_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

namespace quorlix {

struct LsbReport {
  // The chi-square p over the first 1%, 2%, ..., 100% of the samples.
  std::array<double, 100> chi_square{};
  double chi_square_at(int percent) const { return chi_square[percent - 1]; }
  double spa = 0, rs = 0;  // over the whole image
  double leading_spa = 0;  // over the rows that hold the first 1% of the samples
  bool flagged = false;
  double rate = 0;  // the embedding rate that the verdict states
  std::int64_t pixels = 0;
  bool too_small = false;  // no estimate means anything
  std::string verdict() const;
};

// The thresholds of the verdict.
inline constexpr double kRateLimit = 0.05, kChiSquareLimit = 0.95, kLeadingRateLimit = 0.3;
// The smallest image that is judged: 128 x 128 pixels, in rows of at least 16.
inline constexpr std::int64_t kMinJudgedPixels = 16384, kMinJudgedWidth = 16;

class LsbAnalysis {
 public:
  // An image of width x height whose rows come in order; channels: those of its rows, of which
  // the first three at most are analysed (alpha never is).
  LsbAnalysis(std::int64_t width, std::int64_t height, int channels);

  // The next rows of the image: rows [0, rows) of strip, whose planes are the image's width.
  void AddRows(const Image& strip, std::int64_t rows);
  // The next count pixels, in row-major order, from the start of run's planes: whole rows or
  // parts of them.
  void AddPixels(const Image& run, std::int64_t count);
  // Once every row has come.
  LsbReport Finish() const;

 private:
  struct PairCounts {
    std::uint64_t x = 0, y = 0, same = 0, all = 0;
    double Estimate() const;
  };
  struct GroupCounts {
    std::uint64_t regular = 0, singular = 0, regular_negative = 0, singular_negative = 0;
  };
  void AddSample(unsigned value);
  void AddGroup(const int group[4]);

  std::int64_t width_, height_;
  int channels_;
  std::uint64_t samples_ = 0, seen_ = 0;
  int next_percent_ = 1;
  std::uint64_t next_boundary_ = 0;
  std::array<std::uint64_t, 256> histogram_{};
  std::array<double, 100> chi_square_{};
  std::int64_t rows_seen_ = 0, leading_rows_ = 0;
  std::int64_t x_ = 0;  // the column of the next pixel
  int previous_[3] = {}, group_[3][4] = {};
  PairCounts pairs_, leading_pairs_;
  GroupCounts groups_, flipped_groups_;
  std::uint64_t group_count_ = 0;
};

// The p-value of a chi-square statistic with the given degrees of freedom: the upper
// regularised incomplete gamma function Q(dof / 2, statistic / 2).
double chi_square_p(double statistic, double dof);

// Draws the chi-square p along the image and the two estimates as a picture.
Image plot_report(const LsbReport& report);

}  // namespace quorlix

#endif  // QUORLIX_STEGO_ANALYSIS_H_
