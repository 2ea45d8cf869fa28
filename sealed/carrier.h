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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorlix::sealed {

// Which changes an element may take, and whether it has been changed already.
inline constexpr unsigned char kUp = 1, kDown = 2, kChanged = 4;

// Changes are noted with the wave that made them, 0 .. kLastWave.
inline constexpr unsigned kLastWave = 126;
inline constexpr unsigned kEveryWave = kLastWave + 1;

// The changes that costs follow: every change of the waves before `before`, and of wave
// `before` itself those whose element `also` accepts (none, where it is empty).
struct SeenChanges {
  unsigned before = kEveryWave;
  std::function<bool(std::uint64_t element)> also;
};
inline const SeenChanges kEveryChange{};

class Carrier {
 public:
  virtual ~Carrier() = default;
  // The usable elements.
  virtual std::uint64_t size() const = 0;
  // The two low bits of elements index[0 .. n): bit 0 | bit 1 << 1, into low[0 .. n).
  virtual void LowBits(const std::uint64_t* index, std::size_t n, unsigned char* low) const = 0;
  // For embedding: what a change up and a change down of each element cost, from the cover's
  // costs and, where the carrier synchronises, the changes around it that it sees; which
  // changes it may take (kUp | kDown, from its value now), and kChanged where it has been
  // changed, in any wave.
  virtual void Costs(const std::uint64_t* index, std::size_t n, const SeenChanges& seen, float* up,
                     float* down, unsigned char* moves) const = 0;
  // Changes element index by delta, +1 or -1, and notes it for the costs as made in `wave`; a
  // change back undoes it.
  virtual void Change(std::uint64_t index, int delta, unsigned wave) = 0;
  // The change noted for element index: -1, 0 or +1.
  virtual int Changed(std::uint64_t index) const = 0;
  // Threads may call these at once on elements of their own: what one thread changes, others
  // read only through the costs of waves after the change, once that wave is over.
};

// The changes made to n elements, a byte each: none, or up or down and the wave that made it.
// Each is read and written whole, so that one thread may note its elements' changes while
// others read the changes around theirs. Until it is Reset, it notes nothing and every element
// reads as unchanged.
class ChangeMap {
 public:
  void Reset(std::uint64_t n) { codes_.assign(static_cast<std::size_t>(n), 0); }
  // -1, 0 or +1.
  int At(std::uint64_t i) const { return ChangeOf(Load(i)); }
  // The change, where it is seen; else 0. element(i) is the carrier's element that i notes.
  template <typename Element>
  int Seen(std::uint64_t i, const SeenChanges& seen, const Element& element) const {
    const unsigned code = Load(i);
    if (code == 0) return 0;
    const unsigned wave = (code - 1) / 2;
    if (wave < seen.before || (wave == seen.before && seen.also && seen.also(element(i)))) {
      return ChangeOf(code);
    }
    return 0;
  }
  void Add(std::uint64_t i, int delta, unsigned wave) {
    if (codes_.empty()) return;
    const int now = At(i) + delta;
    const unsigned code = now == 0 ? 0 : 1 + 2 * std::min(wave, kLastWave) + (now < 0 ? 1 : 0);
    __atomic_store_n(&codes_[static_cast<std::size_t>(i)], static_cast<unsigned char>(code),
                     __ATOMIC_RELAXED);
  }
  // Asks the processor to fetch the byte of element i, which is about to be read.
  void Prefetch(std::uint64_t i) const {
    if (i < codes_.size()) __builtin_prefetch(&codes_[static_cast<std::size_t>(i)]);
  }
  bool empty() const { return codes_.empty(); }
  std::uint64_t bytes() const { return codes_.size(); }

 private:
  unsigned Load(std::uint64_t i) const {
    return codes_.empty() ? 0
                          : __atomic_load_n(&codes_[static_cast<std::size_t>(i)], __ATOMIC_RELAXED);
  }
  static int ChangeOf(unsigned code) { return code == 0 ? 0 : ((code - 1) & 1) ? -1 : 1; }

  std::vector<unsigned char> codes_;
};

}  // namespace quorlix::sealed

#endif  // QUORLIX_SEALED_CARRIER_H_
