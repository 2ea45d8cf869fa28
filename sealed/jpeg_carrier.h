// A JPEG's quantised DCT coefficients as the elements of a sealed image of version 2
// (sealed/carrier.h). Element u is, in order, component by component, block row by block row,
// block by block, coefficient k = 0 ... 63 of the block in libjpeg's natural (row-major)
// order: every coefficient of the blocks that the picture covers, MCU padding blocks excluded,
// zeros and DC included. What the layout reads of one is the two low bits of its value as a
// two's-complement number; a change is by one, and never takes |c| past 1023.
//
// Costs are UERD's (Guo, Ni, Su, Tang and Shi, "Uniform embedding for efficient JPEG
// steganography", 2015): coefficient (m, n) of block b costs q'(m, n) / (D(b) + 0.25 (D of the
// up to four blocks beside b)), where D(b) = the sum over its AC coefficients of |c| q, the
// block's energy, q'(m, n) = q(m, n) but q'(0, 0) = (q(0, 1) + q(1, 0)) / 2, and a block with
// no energy around it costs 10^10 a change. The costs decide security only: the reader never
// computes them.
#ifndef QUORLIX_SEALED_JPEG_CARRIER_H_
#define QUORLIX_SEALED_JPEG_CARRIER_H_

#include <cstdint>
#include <vector>

#include "image/jpeg_cover.h"
#include "sealed/carrier.h"

namespace quorlix::sealed {

class JpegCarrier : public Carrier {
 public:
  // The cover must outlive this.
  explicit JpegCarrier(JpegCover& cover);

  // The blocks' cost denominators, from the cover as it is now, before anything is embedded.
  void ComputeCosts();

  std::uint64_t size() const override { return size_; }
  void LowBits(const std::uint64_t* index, std::size_t n, unsigned char* low) const override;
  void Costs(const std::uint64_t* index, std::size_t n, float* cost,
             unsigned char* moves) const override;
  void Change(std::uint64_t index, int delta) override;

 private:
  std::int16_t& At(std::uint64_t u, int& component) const;

  JpegCover& cover_;
  std::uint64_t first_[QUORLIX_JPEG_MAX_COMPONENTS + 1] = {};  // each component's first element
  std::uint64_t size_ = 0;
  std::vector<float> energy_[QUORLIX_JPEG_MAX_COMPONENTS];  // 1 / denominator, per block
  float dc_quant_[QUORLIX_JPEG_MAX_COMPONENTS] = {};
};

}  // namespace quorlix::sealed

#endif  // QUORLIX_SEALED_JPEG_CARRIER_H_
