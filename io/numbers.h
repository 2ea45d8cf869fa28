// Numbers as people read them in messages: 16,777,215 rather than 16777215.
#ifndef QUORLIX_IO_NUMBERS_H_
#define QUORLIX_IO_NUMBERS_H_

#include <cstdint>
#include <string>

#include "io/translate.h"

namespace quorlix {

// The separator between each group of three digits of a large number in the user's language:
// a comma in English.
inline std::string digit_group_separator() {
  // TRANSLATORS: what stands between each group of three digits of a large number, as in
  // 16,777,215.
  return tr_ctx("thousands separator", ",");
}

// The count in decimal with that separator between each group of three digits.
inline std::string thousands(std::uint64_t n) {
  const std::string separator = digit_group_separator();
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, separator);
  return digits;
}

}  // namespace quorlix

#endif  // QUORLIX_IO_NUMBERS_H_
