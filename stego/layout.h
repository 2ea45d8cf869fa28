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
//
// stego/reference_walk.h walks this table one unit at a time, as the table reads; it is the
// oracle that the fast kernels of stego/kernels.h are tested against.
#ifndef QUORLIX_STEGO_LAYOUT_H_
#define QUORLIX_STEGO_LAYOUT_H_

#include <cstdint>

namespace quorlix {

// The largest length that the 24-bit header can hold.
constexpr std::int64_t kMaxPayloadBytes = (1 << 24) - 1;

// The pixels that the length takes, and those that each byte takes after them.
constexpr std::int64_t kLengthPixels = 8;
constexpr std::int64_t kPixelsPerByte = 3;

// Pixels that a payload of size bytes takes, the length included.
constexpr std::int64_t payload_pixels(std::int64_t size) {
  return kLengthPixels + kPixelsPerByte * size;
}

// Payload bytes that a width x height image can hold: min((W*H - 8) / 3, kMaxPayloadBytes),
// 0 below 8 pixels.
constexpr std::int64_t payload_capacity(std::int64_t width, std::int64_t height) {
  const std::int64_t pixels = width * height;
  if (pixels < kLengthPixels) return 0;
  const std::int64_t bytes = (pixels - kLengthPixels) / kPixelsPerByte;
  return bytes < kMaxPayloadBytes ? bytes : kMaxPayloadBytes;
}

// The payload bytes [first, end) of which pixels [first_pixel, end_pixel) carry bits, before
// they are cut to the payload's size.
constexpr std::int64_t first_byte_of(std::int64_t first_pixel) {
  return first_pixel < kLengthPixels ? 0 : (first_pixel - kLengthPixels) / kPixelsPerByte;
}
constexpr std::int64_t end_byte_of(std::int64_t end_pixel) {
  return end_pixel <= kLengthPixels
             ? 0
             : (end_pixel - kLengthPixels + kPixelsPerByte - 1) / kPixelsPerByte;
}

// The bit of the length that channel c of pixel p (0 .. 7) carries: the table's first rows.
constexpr int length_bit(std::int64_t p, int c) { return 23 - static_cast<int>(3 * p + c); }

// The bit of its byte that channel c of pixel k (0, 1 or 2) of a byte unit carries, or -1 for
// the one sample of the unit that carries nothing (channel 2 of its third pixel).
constexpr int unit_bit(int k, int c) { return 3 * k + c < 8 ? 7 - (3 * k + c) : -1; }

}  // namespace quorlix

#endif  // QUORLIX_STEGO_LAYOUT_H_
