// The hidden-data layout: where a payload's length and bytes lie in the least significant bits
// of an image's channels 0, 1 and 2 (red, green, blue). Pixels are counted in row-major order,
// pixel p at column p mod width, row p div width. Each cell is bit 0 of that channel's value.
//
//   pixel      channel 0        channel 1        channel 2
//   0          length bit 23    length bit 22    length bit 21
//   1 .. 6     ...  three length bits per pixel, most significant first  ...
//   7          length bit 2     length bit 1     length bit 0
//   8 + 3n     byte n bit 7     byte n bit 6     byte n bit 5
//   9 + 3n     byte n bit 4     byte n bit 3     byte n bit 2
//   10 + 3n    byte n bit 1     byte n bit 0     (not changed)
//
// for n = 0 .. N-1. Pixels from 8 + 3N on, other channels, other slices and bits 1..7 are never
// changed. There is no signature or checksum: any image reads as a length of 0 .. 16,777,215.
// A payload of N bytes therefore needs width x height >= 8 + 3N and at least 3 channels.
#ifndef QUORLIX_STEGO_BIT_CODEC_H_
#define QUORLIX_STEGO_BIT_CODEC_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace quorlix {

// The largest length that the 24-bit header can hold.
constexpr std::int64_t kMaxPayloadBytes = (1 << 24) - 1;

// Payload bytes that a width x height image can hold: min((W*H - 8) / 3, kMaxPayloadBytes),
// 0 below 8 pixels.
std::int64_t payload_capacity(std::int64_t width, std::int64_t height);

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

// Whole-payload kernels with the same effect as the walk above from cursor (0, 0), working on
// the image's channel planes directly.
// REQUIRES: 3 or more channels, size <= payload_capacity(width, height).
void embed_payload(Image& carrier, const unsigned char* data, std::size_t size);
// REQUIRES: 3 or more channels and at least 8 pixels.
long read_payload_length(const Image& carrier);
// REQUIRES: 3 or more channels and 8 + 3 * size <= width * height.
void extract_payload(const Image& carrier, unsigned char* out, std::size_t size);

// The same for a run of consecutive pixels of the layout, [first, first + count), held as
// three planes: planes[c][i] is channel c of pixel first + i. Runs that together cover the
// pixels give the same result as the whole-image kernels above, however they are cut. The
// extraction writes the bits that the run holds and keeps the other bits of out.
// REQUIRES: the pixels from 8 + 3 * size on, if any, are not needed to exist beyond the run.
void embed_payload_run(unsigned char* const planes[3], std::int64_t first, std::int64_t count,
                       const unsigned char* data, std::size_t size);
void extract_payload_run(const unsigned char* const planes[3], std::int64_t first,
                         std::int64_t count, unsigned char* out, std::size_t size);
// The same for a run held interleaved as a BMP row holds it: bgr[3 i + 2 - c] is channel c
// (blue, green, red) of pixel first + i.
void embed_payload_bgr_run(unsigned char* bgr, std::int64_t first, std::int64_t count,
                           const unsigned char* data, std::size_t size);
void extract_payload_bgr_run(const unsigned char* bgr, std::int64_t first, std::int64_t count,
                             unsigned char* out, std::size_t size);

}  // namespace quorlix

#endif  // QUORLIX_STEGO_BIT_CODEC_H_
