#include "sealed/image_carrier.h"

#include <algorithm>
#include <cstring>

#include "io/parallel_for.h"
#include "io/translate.h"
#include "stego/clustering.h"
#include "stego/hill.h"

namespace quorlix::sealed {

std::uint64_t usable_samples(const Image& image, int channels, int alpha) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height());
  if (alpha < 0) return pixels * static_cast<std::uint64_t>(channels);
  const unsigned char* a = image.data(0, 0, 0, static_cast<unsigned>(alpha));
  std::uint64_t usable = 0;
  for (std::uint64_t p = 0; p < pixels; ++p) usable += a[p] != 0;
  return usable * static_cast<std::uint64_t>(channels);
}

ImageCarrier::ImageCarrier(Image& image, int channels, int alpha)
    : channels_(channels),
      pixels_(static_cast<std::uint64_t>(image.width()) *
              static_cast<std::uint64_t>(image.height())),
      width_(image.width()),
      height_(image.height()) {
  for (int c = 0; c < channels; ++c) planes_[c] = image.data(0, 0, 0, static_cast<unsigned>(c));
  std::uint64_t usable_pixels = pixels_;
  if (alpha >= 0) {
    const unsigned char* a = image.data(0, 0, 0, static_cast<unsigned>(alpha));
    usable_bits_.assign(static_cast<std::size_t>((pixels_ + 63) / 64), 0);
    usable_pixels = 0;
    for (std::uint64_t p = 0; p < pixels_; ++p) {
      if (a[p] == 0) continue;
      if (usable_pixels % 64 == 0) every_64th_.push_back(p);
      usable_bits_[static_cast<std::size_t>(p / 64)] |= std::uint64_t{1} << (p % 64);
      ++usable_pixels;
    }
    if (usable_pixels == pixels_) {  // none transparent: no map needed
      usable_bits_.clear();
      every_64th_.clear();
    }
  }
  usable_ = usable_pixels * static_cast<std::uint64_t>(channels_);
}

namespace {

// A float as bfloat16, its top 16 bits rounded to nearest, ties to even; costs are finite and
// positive, so no NaN needs care.
std::uint16_t ToHalf(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  bits += 0x7FFF + ((bits >> 16) & 1);
  return static_cast<std::uint16_t>(bits >> 16);
}

float FromHalf(std::uint16_t h) {
  const std::uint32_t bits = std::uint32_t{h} << 16;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

Status ImageCarrier::ComputeCosts(bool synchronised, unsigned threads) {
  synchronised_ = synchronised;
  costs_.resize(static_cast<std::size_t>(pixels_) * static_cast<std::size_t>(channels_));
  changes_.Reset(pixels_ * static_cast<std::uint64_t>(channels_));
  // Each plane in bands of rows, which HILL's filters compute apart from the rows around them.
  const std::int64_t bands = std::max<std::int64_t>(1, std::min<std::int64_t>(height_ / 64, 16));
  ParallelOptions options;
  // TRANSLATORS: a work that can fail, in "not enough memory for the cover's costs".
  options.purpose = NC_("work", "the cover's costs");
  options.threads = threads;
  return parallel_for(
      static_cast<std::uint64_t>(channels_) * static_cast<std::uint64_t>(bands),
      [this, bands](std::uint64_t item, ParallelItem&) {
        const std::uint64_t c = item / static_cast<std::uint64_t>(bands);
        const std::int64_t band =
            static_cast<std::int64_t>(item % static_cast<std::uint64_t>(bands));
        const std::int64_t first = height_ * band / bands, end = height_ * (band + 1) / bands;
        std::uint16_t* plane = costs_.data() + c * static_cast<std::size_t>(pixels_);
        hill_cost_band(planes_[c], width_, height_, first, end,
                       [&](std::int64_t y, const float* row) {
                         std::uint16_t* out = plane + y * width_;
                         for (std::int64_t x = 0; x < width_; ++x) out[x] = ToHalf(row[x]);
                       });
      },
      options);
}

void ImageCarrier::Locate(std::uint64_t u, int& plane, std::uint64_t& pixel) const {
  // Divided by a constant, which the compiler turns into a multiply.
  const std::uint64_t q = channels_ == 3 ? u / 3 : u;  // the q-th usable pixel
  plane = static_cast<int>(u - q * static_cast<std::uint64_t>(channels_));
  if (usable_bits_.empty()) {
    pixel = q;
    return;
  }
  // From the 64th before it, counting usable pixels a word at a time.
  std::uint64_t p = every_64th_[static_cast<std::size_t>(q / 64)];
  std::uint64_t left = q % 64;
  std::size_t word = static_cast<std::size_t>(p / 64);
  std::uint64_t bits = usable_bits_[word] & (~std::uint64_t{0} << (p % 64));
  for (;;) {
    const auto count = static_cast<std::uint64_t>(__builtin_popcountll(bits));
    if (left < count) break;
    left -= count;
    bits = usable_bits_[++word];
  }
  for (; left > 0; --left) bits &= bits - 1;
  pixel = word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
}

std::uint64_t ImageCarrier::UsableRank(std::uint64_t pixel) const {
  if (usable_bits_.empty()) return pixel;
  // The last 64th usable pixel at or before it, then the usable ones between.
  const auto after = std::upper_bound(every_64th_.begin(), every_64th_.end(), pixel);
  if (after == every_64th_.begin()) return 0;
  const std::size_t k = static_cast<std::size_t>(after - every_64th_.begin()) - 1;
  std::uint64_t rank = 64 * std::uint64_t{k};
  for (std::uint64_t p = every_64th_[k]; p < pixel;) {
    const std::size_t word = static_cast<std::size_t>(p / 64);
    const std::uint64_t end = std::min<std::uint64_t>(pixel, (word + 1) * 64);
    std::uint64_t bits = usable_bits_[word] >> (p % 64);
    if (end - p < 64) bits &= (std::uint64_t{1} << (end - p)) - 1;
    rank += static_cast<std::uint64_t>(__builtin_popcountll(bits));
    p = end;
  }
  return rank;
}

void ImageCarrier::LowBits(const std::uint64_t* index, std::size_t n, unsigned char* low) const {
  constexpr std::size_t kAhead = 16;
  auto fetch = [&](std::size_t i) {
    int plane;
    std::uint64_t pixel;
    Locate(index[i], plane, pixel);
    __builtin_prefetch(planes_[plane] + pixel);
  };
  for (std::size_t i = 0; i < std::min(n, kAhead); ++i) fetch(i);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) fetch(i + kAhead);
    int plane;
    std::uint64_t pixel;
    Locate(index[i], plane, pixel);
    low[i] = planes_[plane][pixel] & 3;
  }
}

int ImageCarrier::Around(int plane, std::uint64_t pixel, const SeenChanges& seen) const {
  const std::uint64_t w = static_cast<std::uint64_t>(width_);
  const std::uint64_t y = pixel / w, x = pixel - y * w;
  const std::uint64_t at = static_cast<std::uint64_t>(plane) * pixels_ + pixel;
  // The usable sample that a change noted at plane c, pixel p is.
  const auto element = [this](std::uint64_t noted) {
    const std::uint64_t c = noted / pixels_, p = noted - c * pixels_;
    return UsableRank(p) * static_cast<std::uint64_t>(channels_) + c;
  };
  int d = 0;
  if (x > 0) d += changes_.Seen(at - 1, seen, element);
  if (x + 1 < w) d += changes_.Seen(at + 1, seen, element);
  if (y > 0) d += changes_.Seen(at - w, seen, element);
  if (y + 1 < static_cast<std::uint64_t>(height_)) d += changes_.Seen(at + w, seen, element);
  for (int c = 0; c < channels_; ++c) {
    if (c != plane)
      d += changes_.Seen(static_cast<std::uint64_t>(c) * pixels_ + pixel, seen, element);
  }
  return d;
}

void ImageCarrier::Costs(const std::uint64_t* index, std::size_t n, const SeenChanges& seen,
                         float* up, float* down, unsigned char* moves) const {
  // The samples lie all over the picture: what each reads is fetched a few samples ahead.
  constexpr std::size_t kAhead = 16;
  auto fetch = [&](std::size_t i) {
    int plane;
    std::uint64_t pixel;
    Locate(index[i], plane, pixel);
    const std::uint64_t at = static_cast<std::uint64_t>(plane) * pixels_ + pixel;
    __builtin_prefetch(planes_[plane] + pixel);
    __builtin_prefetch(costs_.data() + at);
    changes_.Prefetch(at);
    if (synchronised_) {
      const std::uint64_t w = static_cast<std::uint64_t>(width_);
      if (at >= w) changes_.Prefetch(at - w);
      changes_.Prefetch(at + w);
      for (int c = 0; c < channels_; ++c) {
        if (c != plane) changes_.Prefetch(static_cast<std::uint64_t>(c) * pixels_ + pixel);
      }
    }
  };
  for (std::size_t i = 0; i < std::min(n, kAhead); ++i) fetch(i);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) fetch(i + kAhead);
    int plane;
    std::uint64_t pixel;
    Locate(index[i], plane, pixel);
    const unsigned char v = planes_[plane][pixel];
    const std::uint64_t at = static_cast<std::uint64_t>(plane) * pixels_ + pixel;
    const float cost = FromHalf(costs_[static_cast<std::size_t>(at)]);
    const DirectedCosts directed = synchronised_ ? clustered_costs(cost, Around(plane, pixel, seen))
                                                 : DirectedCosts{cost, cost};
    up[i] = directed.up;
    down[i] = directed.down;
    moves[i] = static_cast<unsigned char>((v < 255 ? kUp : 0) | (v > 0 ? kDown : 0) |
                                          (changes_.At(at) != 0 ? kChanged : 0));
  }
}

void ImageCarrier::Change(std::uint64_t index, int delta, unsigned wave) {
  int plane;
  std::uint64_t pixel;
  Locate(index, plane, pixel);
  unsigned char& v = planes_[plane][pixel];
  v = static_cast<unsigned char>(v + delta);
  changes_.Add(static_cast<std::uint64_t>(plane) * pixels_ + pixel, delta, wave);
}

}  // namespace quorlix::sealed

namespace quorlix::sealed {

int ImageCarrier::Changed(std::uint64_t index) const {
  int plane;
  std::uint64_t pixel;
  Locate(index, plane, pixel);
  return changes_.At(static_cast<std::uint64_t>(plane) * pixels_ + pixel);
}

}  // namespace quorlix::sealed
