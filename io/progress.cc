/*
 * Rescales a step's progress into a larger whole and returns the whole's answer.
 */
#include "io/progress.h"

namespace quorlix {

Progress part_of(const Progress& whole, std::uint64_t start, std::uint64_t length,
                 std::uint64_t of_total) {
  if (!whole) return Progress();
  return [whole, start, length, of_total](std::uint64_t done, std::uint64_t total) {
    // A total of 0 counts as finished: the whole sees start + length.
    const double share = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    return whole(start + static_cast<std::uint64_t>(share * static_cast<double>(length)), of_total);
  };
}

}  // namespace quorlix
