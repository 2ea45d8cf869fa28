// Where a sealed image keeps its bytes: the salt, then a sealed header and the body of a
// sealed file (sealed/sealed_file.h) at keyed, pseudo-random positions, in the least significant
// bits of the red, green and blue samples. Alpha is never touched.
//
// Sample s of a W x H image is channel s mod 3 (red, green, blue) of pixel s div 3, pixels in
// row-major order: S = 3WH samples. The first 128 hold the salt; the other N = S - 128 are
// visited in the order of a permutation pi of [0, N), and position j is sample 128 + pi(j).
//
//   where                  what
//   samples 0 .. 127       the salt: bit i (of byte i div 8, most significant first) in sample i
//   positions 0 .. 175     the header, one bit per sample, bit t (of byte t div 8, most
//                          significant first) at position t: the 6 bytes {version 1, k,
//                          body length as 4 bytes little-endian} sealed as one message of
//                          purpose 1 (sealed/sealed_file.h), 22 bytes
//   positions 176 ..       the body (the sealed file's bytes after its salt) by matrix
//                          embedding: block b is positions 176 + b n .. 176 + b n + n - 1, with
//                          n = 2^k - 1, and carries message bits b k .. b k + k - 1 (bits in the
//                          order of the header's; the last block's bits past the body are 0).
//                          The block's value is its k bits read as a number, first bit most
//                          significant; its syndrome is the XOR of i over the samples i = 1 .. n
//                          of the block whose low bit is 1; the two are equal.
//
// k is the largest of 1 .. 24 with ceil(8 L / k) (2^k - 1) <= N - 176 for a body of L bytes, so
// that a small payload changes far fewer samples than it has bits: a block changes at most one.
//
// pi is an alternating Feistel network over Z_A x Z_B, A = ceil(sqrt(N)) and B = ceil(N / A),
// walked in cycles until it lands below N: x is L B + R with L < A and R < B, and round
// r = 0 .. 7 sets L = (L + F_r(R)) mod A (r even) or R = (R + F_r(L)) mod B (r odd), where
// F_r(v) is the little-endian 32-bit word v of the position key's stream of purpose r, taken
// mod A (r even) or mod B (r odd). Only its tables, at most 2 MiB, are held.
//
// Embedding is LSB matching: where a sample's low bit must change, it goes up or down by one,
// up where the sign bit is 1; 0 always goes up and 255 down. The sign of position j is bit
// j mod 8 (least significant first) of byte j div 8 of the position key's stream of purpose
// 0x80; that of salt sample i, bit i mod 8 of byte i div 8 of purpose 0x81.
#ifndef QUORLIX_SEALED_IMAGE_LAYOUT_H_
#define QUORLIX_SEALED_IMAGE_LAYOUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "io/progress.h"
#include "io/status.h"
#include "sealed/permutation.h"
#include "sealed/sealed_file.h"

namespace quorlix::sealed {

constexpr std::int64_t kSaltSamples = 8 * kSaltBytes;
constexpr std::size_t kHeaderPlainBytes = 6;
constexpr std::size_t kHeaderBytes = kHeaderPlainBytes + kTagBytes;
constexpr std::int64_t kHeaderPositions = 8 * kHeaderBytes;
constexpr int kMaxMatrixK = 24;
constexpr unsigned char kSignPurpose = 0x80, kSaltSignPurpose = 0x81;

// The positions of a W x H image: N = 3WH - 128, or 0 for an image smaller than the salt.
constexpr std::uint64_t position_count(std::int64_t width, std::int64_t height) {
  const std::int64_t samples = 3 * width * height;
  return samples > kSaltSamples ? static_cast<std::uint64_t>(samples - kSaltSamples) : 0;
}

// The most plain bytes that a sealed W x H image holds, or -1 when not even an empty file fits.
std::int64_t sealed_capacity(std::int64_t width, std::int64_t height);
// The fewest pixels that hold a sealed empty file.
std::int64_t sealed_minimum_pixels();

// The matrix code's k for a body of body_bytes in `room` positions, or 0 when it does not fit.
int matrix_k(std::uint64_t body_bytes, std::uint64_t room);

// The sample that position j of a W x H image is, for these keys: 128 + pi(j).
std::uint64_t sample_of_position(const Keys& keys, std::int64_t width, std::int64_t height,
                                 std::uint64_t j);

// Hides a salt and a sealed body (the sealed file's bytes after the salt) in image's red,
// green and blue samples. Progress counts the body's bytes.
// REQUIRES: 3 or more channels, and matrix_k(body_bytes, N - 176) > 0.
Status embed_sealed(Image& image, const Salt& salt, const Keys& keys, const unsigned char* body,
                    std::size_t body_bytes, const Progress& progress = {});

// The salt that an image holds, if it is sealed.
Salt read_salt(const Image& image);

// The header that an image holds for these keys: the body's length and k. False when it does
// not open or does not fit the image.
struct SealedHeader {
  std::uint32_t body_bytes = 0;
  int k = 0;
};
bool read_header(const Image& image, const Keys& keys, SealedHeader& header);

// Takes header.body_bytes bytes of body out of the image into out. Progress counts its bytes.
// False when the last block's bits past the body are not all 0, as this version writes them:
// a changed bit there is a changed image too.
StatusOr<bool> read_body(const Image& image, const Keys& keys, const SealedHeader& header,
                         unsigned char* out, const Progress& progress = {});

}  // namespace quorlix::sealed

#endif  // QUORLIX_SEALED_IMAGE_LAYOUT_H_
