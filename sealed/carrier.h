// The elements that a sealed layout of version 2 (sealed/adaptive_layout.h) hides in: the
// usable samples of a picture, or the quantised coefficients of a JPEG. Element u is the u-th
// usable element in the carrier's stated order; what the layout reads of it is the two low bits
// of its value, as a two's-complement number, and what it does to it is a change by one.
#ifndef QUORLIX_SEALED_CARRIER_H_
#define QUORLIX_SEALED_CARRIER_H_

#include <cstddef>
#include <cstdint>

namespace quorlix::sealed {

// Which changes an element may take.
inline constexpr unsigned char kUp = 1, kDown = 2;

class Carrier {
 public:
  virtual ~Carrier() = default;
  // The usable elements.
  virtual std::uint64_t size() const = 0;
  // The two low bits of elements index[0 .. n): bit 0 | bit 1 << 1, into low[0 .. n).
  virtual void LowBits(const std::uint64_t* index, std::size_t n, unsigned char* low) const = 0;
  // For embedding: what a change by one of each costs (the same either way), and which changes
  // it may take (kUp | kDown). The costs are the cover's, whatever has been changed since.
  virtual void Costs(const std::uint64_t* index, std::size_t n, float* cost,
                     unsigned char* moves) const = 0;
  // Changes element index by delta, +1 or -1. Different elements may be changed from
  // different threads at once.
  virtual void Change(std::uint64_t index, int delta) = 0;
};

}  // namespace quorlix::sealed

#endif  // QUORLIX_SEALED_CARRIER_H_
