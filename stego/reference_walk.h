// The layout of stego/layout.h walked one unit at a time, exactly as its table reads: the
// oracle against which the tests and the fuzzer check the fast kernels of stego/kernels.h. The
// commands never call it.
#ifndef QUORLIX_STEGO_REFERENCE_WALK_H_
#define QUORLIX_STEGO_REFERENCE_WALK_H_

#include <array>

#include "image/image.h"

namespace quorlix {

// Digits 0 or 1, most significant first: element 0 has weight 128 (or 2^23), the last weight 1.
std::array<int, 8> convert_char_to_binary(char byte);
char convert_binary_to_char(const std::array<int, 8>& digits);
// Keeps the count's low 24 bits.
std::array<int, 24> convert_int_to_binary(long count);
long convert_binary_to_int(const std::array<int, 24>& digits);

// The pixel walk, one unit per call. (row, column) is the cursor: it starts at (0, 0) and each
// call leaves it on the pixel after its unit, 8 pixels on for the length and 3 for a byte.
// Only the width is read; height is passed along for the callers' bounds.
// REQUIRES: the unit's pixels exist and the carrier has at least 3 channels.
void stego_length_encrypt(Image& carrier, long length, int& row, int& column, int width,
                          int height);
void stego_char_encrypt(Image& carrier, char byte, int& row, int& column, int width, int height);
long stego_length_decrypt(Image& carrier, int& row, int& column, int width, int height);
char stego_char_decrypt(Image& carrier, int& row, int& column, int width, int height);

}  // namespace quorlix

#endif  // QUORLIX_STEGO_REFERENCE_WALK_H_
