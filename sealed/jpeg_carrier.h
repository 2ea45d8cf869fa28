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
//
// They may be synchronised across block boundaries (stego/clustering.h): the neighbours of
// coefficient (m, n) of a block are then coefficient (m, n) of the blocks left and right of it,
// counted with the sign (-1)^n, and of the blocks above and below, with the sign (-1)^m. Basis
// pattern (m, n) takes at a block's last column (-1)^n times its value at the first, so a change
// that follows these signs keeps the pixels on both sides of the boundary moving together, as
// the block boundary continuity of Li, Zhang, Chen, Zhou and Yu ("Defining joint distortion for
// JPEG steganography", 2018) asks. Sealing does not: against DCTR it made sealed JPEGs easier to
// find at quality 75 and no harder at 90 (docs/detectability.md), so a JPEG's costs stay UERD's.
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

  // The blocks' cost denominators, from the cover as it is now, before anything is embedded;
  // synchronised: whether changes make their neighbours' costs follow them.
  void ComputeCosts(bool synchronised = false);

  std::uint64_t size() const override { return size_; }
  void LowBits(const std::uint64_t* index, std::size_t n, unsigned char* low) const override;
  void Costs(const std::uint64_t* index, std::size_t n, const SeenChanges& seen, float* up,
             float* down, unsigned char* moves) const override;
  void Change(std::uint64_t index, int delta, unsigned wave) override;
  int Changed(std::uint64_t index) const override;

  // The sum of the changes seen beside element u, each with its boundary's sign.
  int Around(std::uint64_t u, const SeenChanges& seen) const;

 private:
  std::int16_t& At(std::uint64_t u, int& component) const;
  // Asks the processor to fetch what reading element u (and, with costs, its costs) reads.
  void Fetch(std::uint64_t u, bool costs) const;

  JpegCover& cover_;
  std::uint64_t first_[QUORLIX_JPEG_MAX_COMPONENTS + 1] = {};  // each component's first element
  std::uint64_t size_ = 0;
  std::vector<float> energy_[QUORLIX_JPEG_MAX_COMPONENTS];  // 1 / denominator, per block
  float dc_quant_[QUORLIX_JPEG_MAX_COMPONENTS] = {};
  ChangeMap changes_;  // by element
  bool synchronised_ = false;
};

}  // namespace quorlix::sealed

#endif  // QUORLIX_SEALED_JPEG_CARRIER_H_
