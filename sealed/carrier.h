// The elements that a sealed layout of version 2 (sealed/adaptive_layout.h) hides in: the
// usable samples of a picture, or the quantised coefficients of a JPEG. Element u is the u-th
// usable element in the carrier's stated order; what the layout reads of it is the two low bits
// of its value, as a two's-complement number, and what it does to it is a change by one.
//
// A carrier remembers the changes made to it, so that the costs of what is embedded after them
// can follow them: where an element's neighbours have mostly gone one way, going the same way
// costs it less (stego/clustering.h), and the changes cluster as the cover's own noise does.
#ifndef QUORLIX_SEALED_CARRIER_H_
#define QUORLIX_SEALED_CARRIER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorlix::sealed {

// Which changes an element may take, and whether it has been changed already.
inline constexpr unsigned char kUp = 1, kDown = 2, kChanged = 4;

class Carrier {
 public:
  virtual ~Carrier() = default;
  // The usable elements.
  virtual std::uint64_t size() const = 0;
  // The two low bits of elements index[0 .. n): bit 0 | bit 1 << 1, into low[0 .. n).
  virtual void LowBits(const std::uint64_t* index, std::size_t n, unsigned char* low) const = 0;
  // For embedding: what a change up and a change down of each element cost, from the cover's
  // costs and, where the carrier synchronises, the changes made so far around it; which changes
  // it may take (kUp | kDown, from its value now), and kChanged where it has been changed. May
  // be called from several threads at once, but not while a change is made.
  virtual void Costs(const std::uint64_t* index, std::size_t n, float* up, float* down,
                     unsigned char* moves) const = 0;
  // Changes element index by delta, +1 or -1, and notes it for the costs; a change back undoes
  // it. One thread at a time.
  virtual void Change(std::uint64_t index, int delta) = 0;
  // The change noted for element index: -1, 0 or +1.
  virtual int Changed(std::uint64_t index) const = 0;
};

// The changes made to n elements, two bits each: none, up or down. Until it is Reset, it notes
// nothing and every element reads as unchanged.
class ChangeMap {
 public:
  void Reset(std::uint64_t n) { bits_.assign(static_cast<std::size_t>((n + 3) / 4), 0); }
  // -1, 0 or +1.
  int At(std::uint64_t i) const {
    if (bits_.empty()) return 0;
    const int code = (bits_[static_cast<std::size_t>(i >> 2)] >> (2 * (i & 3))) & 3;
    return code == 1 ? 1 : code == 2 ? -1 : 0;
  }
  void Add(std::uint64_t i, int delta) {
    if (bits_.empty()) return;
    const int now = At(i) + delta;
    const unsigned code = now > 0 ? 1u : now < 0 ? 2u : 0u;
    unsigned char& byte = bits_[static_cast<std::size_t>(i >> 2)];
    const unsigned shift = 2 * static_cast<unsigned>(i & 3);
    byte = static_cast<unsigned char>((byte & ~(3u << shift)) | code << shift);
  }
  // Asks the processor to fetch the byte of element i, which is about to be read.
  void Prefetch(std::uint64_t i) const {
    if (!bits_.empty() && (i >> 2) < bits_.size())
      __builtin_prefetch(&bits_[static_cast<std::size_t>(i >> 2)]);
  }
  bool empty() const { return bits_.empty(); }
  std::uint64_t bytes() const { return bits_.size(); }

 private:
  std::vector<unsigned char> bits_;
};

}  // namespace quorlix::sealed

#endif  // QUORLIX_SEALED_CARRIER_H_
