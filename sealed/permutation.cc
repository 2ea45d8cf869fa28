/*
 * Fills one table per Feistel round from the key's stream and then sends positions through them in
 * either direction. The constructor does all the work that needs the key; the lookups only read
 * the tables. operator(), Inverse and Fill share one scheme: split a number into its high and low
 * parts, run the eight rounds forwards or backwards, and repeat while the result is n or more.
 * Fill has to give exactly what operator() gives for the same numbers.
 */
#include "sealed/permutation.h"

#include "io/secret.h"

namespace quorlix::sealed {

Permutation::Permutation(const unsigned char* key, std::uint64_t n) : n_(n) {
  while (high_range_ * high_range_ < n) ++high_range_;
  // For n = 21120, A is 146 because 145 squared is only 21025, and B is 145; of their 21170 pairs,
  // 50 stand for numbers past the end.
  low_range_ = std::max<std::uint64_t>(1, (n + high_range_ - 1) / high_range_);
  for (int r = 0; r < kRounds; ++r) {
    // Even rounds add to the high part a function of the low one; odd rounds the other way.
    const bool even = r % 2 == 0;
    const std::uint64_t size = even ? low_range_ : high_range_;
    const std::uint64_t range = even ? high_range_ : low_range_;
    std::vector<std::uint32_t>& table = tables_[static_cast<std::size_t>(r)];
    table.resize(static_cast<std::size_t>(size));
    std::vector<unsigned char> stream(4 * table.size());
    key_stream(key, static_cast<unsigned char>(r), 0, stream.data(), stream.size());
    for (std::size_t v = 0; v < table.size(); ++v) {
      const std::uint32_t word = static_cast<std::uint32_t>(stream[4 * v]) |
                                 static_cast<std::uint32_t>(stream[4 * v + 1]) << 8 |
                                 static_cast<std::uint32_t>(stream[4 * v + 2]) << 16 |
                                 static_cast<std::uint32_t>(stream[4 * v + 3]) << 24;
      // Below range, so that a round can reduce its sum with a single subtraction.
      table[v] = static_cast<std::uint32_t>(word % range);
    }
    wipe(stream);
  }
}

Permutation::~Permutation() {
  for (std::vector<std::uint32_t>& table : tables_) wipe(table);
}

std::uint64_t Permutation::Encrypt(std::uint64_t high, std::uint64_t low) const {
  for (std::size_t r = 0; r < kRounds; r += 2) {
    high += tables_[r][low];
    if (high >= high_range_) high -= high_range_;
    low += tables_[r + 1][high];
    if (low >= low_range_) low -= low_range_;
  }
  return high * low_range_ + low;
}

std::uint64_t Permutation::Decrypt(std::uint64_t high, std::uint64_t low) const {
  for (std::size_t r = kRounds; r > 0; r -= 2) {
    const std::uint64_t odd = tables_[r - 1][high];
    // The parts are unsigned, so a difference that would fall below zero gets the range added
    // first: with B = 145, 3 less 10 becomes 3 + 145 - 10 = 138.
    low = low >= odd ? low - odd : low + low_range_ - odd;
    const std::uint64_t even = tables_[r - 2][low];
    high = high >= even ? high - even : high + high_range_ - even;
  }
  return high * low_range_ + low;
}

std::uint64_t Permutation::Inverse(std::uint64_t x) const {
  do {
    x = Decrypt(x / low_range_, x % low_range_);
  } while (x >= n_);
  return x;
}

// j must be below n. The rounds permute all A B numbers, so the walk follows a cycle that contains
// j and ends there at the latest.
std::uint64_t Permutation::operator()(std::uint64_t j) const {
  std::uint64_t x = j;
  do {
    x = Encrypt(x / low_range_, x % low_range_);
  } while (x >= n_);
  return x;
}

void Permutation::Fill(std::uint64_t first, std::size_t count, std::uint64_t* out) const {
  // The parts of first + i, counted up rather than divided out, and eight positions at a time
  // in step, so that their rounds' table lookups overlap.
  constexpr std::size_t kLanes = 8;
  std::uint64_t high = first / low_range_, low = first % low_range_;
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    std::uint64_t h[kLanes], l[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      h[lane] = high;
      l[lane] = low;
      if (++low == low_range_) {
        low = 0;
        ++high;
      }
    }
    for (std::size_t r = 0; r < kRounds; r += 2) {
      const std::uint32_t* even = tables_[r].data();
      const std::uint32_t* odd = tables_[r + 1].data();
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        h[lane] += even[l[lane]];
        h[lane] -= h[lane] >= high_range_ ? high_range_ : 0;
      }
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        l[lane] += odd[h[lane]];
        l[lane] -= l[lane] >= low_range_ ? low_range_ : 0;
      }
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      // Fewer than A numbers lie past the end, so the few lanes that land there walk on alone.
      std::uint64_t x = h[lane] * low_range_ + l[lane];
      while (x >= n_) x = Encrypt(x / low_range_, x % low_range_);
      out[i + lane] = x;
    }
  }
  for (; i < count; ++i) {
    std::uint64_t x = Encrypt(high, low);
    while (x >= n_) x = Encrypt(x / low_range_, x % low_range_);
    out[i] = x;
    if (++low == low_range_) {
      low = 0;
      ++high;
    }
  }
}

}  // namespace quorlix::sealed
