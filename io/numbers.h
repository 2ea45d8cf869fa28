// Numbers as people read them in messages: 16,777,215 rather than 16777215.
#ifndef QUORLIX_IO_NUMBERS_H_
#define QUORLIX_IO_NUMBERS_H_

#include <cstdint>
#include <string>

namespace quorlix {

// The count in decimal with a comma between each group of three digits.
inline std::string thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

}  // namespace quorlix

#endif  // QUORLIX_IO_NUMBERS_H_
