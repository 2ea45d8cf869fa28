/*
 * Presents the coefficients of all components of a JPEG as one flat range of indices, reads their
 * two low bits, prices a step up or down on each, and applies steps in place. Costs come from how
 * much detail a block and its neighbours hold, and can also lean on changes already made nearby.
 * ComputeCosts has to run before Costs or Change, because it sizes the change record and fills the
 * tables they use; LowBits needs only the constructor.
 */
#include "sealed/jpeg_carrier.h"

#include <algorithm>
#include <cstdlib>

#include "stego/clustering.h"

namespace quorlix::sealed {

namespace {

constexpr int kMostValue = 1023;
constexpr double kMostCost = 1e10;

}  // namespace

JpegCarrier::JpegCarrier(JpegCover& cover) : cover_(cover) {
  for (int c = 0; c < cover.components(); ++c) {
    const QuorlixJpegComponent& comp = cover.component(c);
    // Component c owns indices first_[c] up to first_[c + 1], 64 per block: 6 by 4 blocks take
    // 1536.
    first_[c + 1] = first_[c] + std::uint64_t{64} * comp.width_in_blocks * comp.height_in_blocks;
  }
  size_ = first_[cover.components()];
}

// Energies are taken from the coefficients as they stand now; Change does not refresh them.
void JpegCarrier::ComputeCosts(bool synchronised) {
  synchronised_ = synchronised;
  changes_.Reset(size_);
  for (int c = 0; c < cover_.components(); ++c) {
    const QuorlixJpegComponent& comp = cover_.component(c);
    const std::size_t w = comp.width_in_blocks, h = comp.height_in_blocks;
    std::vector<double> energy(w * h);
    for (std::size_t b = 0; b < w * h; ++b) {
      const std::int16_t* block = comp.coef + 64 * b;
      double d = 0;
      // Starts at 1 so that the DC term, a block's mean level, does not count as detail.
      for (int k = 1; k < 64; ++k) d += std::abs(block[k]) * static_cast<double>(comp.quant[k]);
      energy[b] = d;
    }
    std::vector<float>& inverse = energy_[c];
    inverse.assign(w * h, 0.0f);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        double around = 0;
        if (x > 0) around += energy[y * w + x - 1];
        if (x + 1 < w) around += energy[y * w + x + 1];
        if (y > 0) around += energy[(y - 1) * w + x];
        if (y + 1 < h) around += energy[(y + 1) * w + x];
        // With energy 20 here and in all four neighbours this is 20 + 0.25 * 80 = 40, an inverse
        // of 0.025. Neighbours missing at an edge add nothing, which makes edge blocks dearer.
        const double denominator = energy[y * w + x] + 0.25 * around;
        // Costs are q' times this; none is above 10^10 times the largest quantiser step.
        inverse[y * w + x] = static_cast<float>(
            denominator > 0 ? std::min(kMostCost, 1.0 / denominator) : kMostCost);
      }
    }
    // DC is priced by the mean step of its two nearest frequencies, not its own: 11 and 12 give
    // 11.5.
    dc_quant_[c] = 0.5f * (static_cast<float>(comp.quant[1]) + static_cast<float>(comp.quant[8]));
  }
}

// Requires u < size_, as nothing else ends the search.
std::int16_t& JpegCarrier::At(std::uint64_t u, int& component) const {
  int c = 0;
  while (u >= first_[c + 1]) ++c;
  component = c;
  return cover_.component(c).coef[u - first_[c]];
}

void JpegCarrier::Fetch(std::uint64_t u, bool costs) const {
  int c = 0;
  while (u >= first_[c + 1]) ++c;
  const QuorlixJpegComponent& comp = cover_.component(c);
  const std::uint64_t at = u - first_[c];
  __builtin_prefetch(comp.coef + at);
  if (!costs) return;
  __builtin_prefetch(energy_[c].data() + at / 64);
  changes_.Prefetch(u);
  if (synchronised_) {
    const std::uint64_t row = 64 * std::uint64_t{comp.width_in_blocks};
    if (at >= row) changes_.Prefetch(u - row);
    changes_.Prefetch(u + row);
  }
}

void JpegCarrier::LowBits(const std::uint64_t* index, std::size_t n, unsigned char* low) const {
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < std::min(n, kAhead); ++i) Fetch(index[i], false);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) Fetch(index[i + kAhead], false);
    int c;
    // The unsigned cast gives negatives their two's complement bits: -1 reads as 3, -3 as 1.
    low[i] = static_cast<unsigned char>(static_cast<std::uint16_t>(At(index[i], c)) & 3);
  }
}

int JpegCarrier::Around(std::uint64_t u, const SeenChanges& seen) const {
  int c = 0;
  while (u >= first_[c + 1]) ++c;
  const QuorlixJpegComponent& comp = cover_.component(c);
  const std::uint64_t at = u - first_[c];
  const std::uint64_t k = at % 64, block = at / 64;
  const std::uint64_t w = comp.width_in_blocks, h = comp.height_in_blocks;
  const std::uint64_t bx = block % w, by = block / w;
  // Across a vertical boundary the sign of the column's frequency, across a horizontal one that
  // of the row's.
  const int across = (k % 8) % 2 ? -1 : 1, down = (k / 8) % 2 ? -1 : 1;
  const auto same = [](std::uint64_t element) { return element; };
  int d = 0;
  if (bx > 0) d += across * changes_.Seen(u - 64, seen, same);
  if (bx + 1 < w) d += across * changes_.Seen(u + 64, seen, same);
  if (by > 0) d += down * changes_.Seen(u - 64 * w, seen, same);
  if (by + 1 < h) d += down * changes_.Seen(u + 64 * w, seen, same);
  return d;
}

void JpegCarrier::Costs(const std::uint64_t* index, std::size_t n, const SeenChanges& seen,
                        float* up, float* down, unsigned char* moves) const {
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < std::min(n, kAhead); ++i) Fetch(index[i], true);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) Fetch(index[i + kAhead], true);
    int c;
    const int v = At(index[i], c);
    const std::uint64_t at = index[i] - first_[c];
    const std::size_t k = static_cast<std::size_t>(at % 64),
                      block = static_cast<std::size_t>(at / 64);
    const float q = k == 0 ? dc_quant_[c] : static_cast<float>(cover_.component(c).quant[k]);
    const float cost = q * energy_[c][block];
    const DirectedCosts directed =
        synchronised_ ? clustered_costs(cost, Around(index[i], seen)) : DirectedCosts{cost, cost};
    up[i] = directed.up;
    down[i] = directed.down;
    // At 1023 only kDown is offered, at -1023 only kUp; up and down are filled regardless, so
    // callers must consult moves.
    moves[i] =
        static_cast<unsigned char>((v < kMostValue ? kUp : 0) | (v > -kMostValue ? kDown : 0) |
                                   (changes_.At(index[i]) != 0 ? kChanged : 0));
  }
}

// Does not check the range itself. Coefficient and record move together, so later Costs calls see
// the step.
void JpegCarrier::Change(std::uint64_t index, int delta, unsigned wave) {
  int c;
  std::int16_t& v = At(index, c);
  v = static_cast<std::int16_t>(v + delta);
  changes_.Add(index, delta, wave);
}

}  // namespace quorlix::sealed

namespace quorlix::sealed {

int JpegCarrier::Changed(std::uint64_t index) const { return changes_.At(index); }

}  // namespace quorlix::sealed
