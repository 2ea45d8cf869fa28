// A keyed permutation of [0, n): an alternating Feistel network over Z_A x Z_B, A =
// ceil(sqrt(n)) and B = ceil(n / A), walked in cycles until it lands below n. x is L B + R with
// L < A and R < B, and round r = 0 .. 7 sets L = (L + F_r(R)) mod A (r even) or R = (R +
// F_r(L)) mod B (r odd), where F_r(v) is the little-endian 32-bit word v of the key's stream of
// purpose r, taken mod A (r even) or mod B (r odd). Only its tables, at most 2 MiB, are held.
#ifndef QUORLIX_SEALED_PERMUTATION_H_
#define QUORLIX_SEALED_PERMUTATION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sealed/sealed_file.h"

namespace quorlix::sealed {

// The keyed permutation of [0, n).
class Permutation {
 public:
  static constexpr int kRounds = 8;
  // From the stream of a 32-byte key (sealed/sealed_file.h), purposes 0 .. 7, one per round.
  Permutation(const unsigned char* key, std::uint64_t n);
  Permutation(const Keys& keys, std::uint64_t n) : Permutation(keys.position, n) {}
  Permutation(const Permutation&) = delete;
  Permutation& operator=(const Permutation&) = delete;
  ~Permutation();  // wipes the tables, which the key gave
  std::uint64_t operator()(std::uint64_t j) const;
  // The j whose pi(j) is x: the rounds undone, walked back through the same cycle.
  std::uint64_t Inverse(std::uint64_t x) const;
  // pi(first), pi(first + 1), ... pi(first + count - 1) into out.
  void Fill(std::uint64_t first, std::size_t count, std::uint64_t* out) const;

 private:
  std::uint64_t Encrypt(std::uint64_t high, std::uint64_t low) const;
  std::uint64_t Decrypt(std::uint64_t high, std::uint64_t low) const;

  std::uint64_t n_, high_range_ = 1, low_range_ = 1;  // A and B
  std::array<std::vector<std::uint32_t>, kRounds> tables_;
};

}  // namespace quorlix::sealed

#endif  // QUORLIX_SEALED_PERMUTATION_H_
