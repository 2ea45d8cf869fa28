// The robust layout: a sealed file (sealed/sealed_file.h) kept in the luma of a baseline JPEG
// so that it still opens after the JPEG is compressed again, by another encoder, at another
// quality or with other tables. Each coded bit is the parity of one low-frequency luma
// coefficient at a fixed grid quality, read back against that grid's step with soft values,
// under a Reed-Solomon code around a convolutional one.
//
// The picture is saved first as a JPEG (image/jpeg_encoder.h) at the grid quality: 70 for
// social networks and mail, 60 for messengers (resized first so that its long side is 1,600
// pixels, where it is longer).
//
//   what            value
//   elements        the luma component's blocks b = 0 ... Wb Hb - 1 in raster order (Wb, Hb the
//                   blocks that the picture covers, edges replicated as libjpeg does), and in
//                   each its coefficients at zigzag places z = 1 ... 10 (natural places 1 8 16
//                   9 2 3 10 17 24 32): element e = 10 b + z - 1, E = 10 Wb Hb
//   its value       v = F / q(z): F the block's DCT coefficient, q the grid quality's luma step
//                   (Annex K's table scaled as jpeg_set_quality(Q, TRUE) scales it). From a
//                   JPEG, F = c times that JPEG's own step; from pixels, the orthonormal 8 x 8
//                   DCT of Y - 128, Y = 0.299 R + 0.587 G + 0.114 B
//   its bit         the parity of n = round(v) (half away from zero), two's complement; its
//                   reliability 0.5 - |v - n|
//   structure       Argon2id (as sealed_file.h) of the key with the fixed salt
//                   "QUORLIX robust 1": 48 bytes, the position key and the salt mask
//   order           position j is element pi(j), pi the permutation of [0, E) of the position
//                   key (sealed/permutation.h)
//   head            positions 0 ... 2,231: 2 copies of the code of 37 bytes, {the sealed file's
//                   salt XOR the salt mask, the sealed header}, copy r at 1,116 r ... 1,116 r
//                   + 1,115
//   header          {3, M as 4 bytes little-endian}, M the sealed file's bytes after its salt,
//                   sealed under the data key with nonce(1, 0) and no additional data: 21 bytes
//   body            positions 2,232 on: the code of those M bytes
//
// The code of n bytes, C(n) = 2 (8 N (k + 32) + 6) bits:
//   Reed-Solomon    N = max(1, ceil(n / 223)) codewords of k = ceil(n / N) data bytes and 32
//                   parity bytes: RS(255, 223) shortened to (k + 32, k), libfec's encode_rs_8
//                   (GF(256) from x^8 + x^7 + x^2 + x + 1, first root alpha^(11 x 112), roots
//                   spaced by alpha^11, conventional basis). Data byte d < N k (0 from n on) is
//                   byte d div N of codeword d mod N, and the stream puts byte t of codeword i at t
//                   N + i: the n bytes, N k - n zeros, then the parity bytes, interleaved
//   convolutional   the stream's bits, most significant first, then 6 zeros, through the rate
//                   1/2, K = 7 code of libfec's viterbi27: state s = (s << 1 | bit) & 127 gives
//                   the bits parity(s & 0x6d) and then parity(s & 0x4f)
//
// Embedding sets coded bit i into the element at its position: where the parity of the
// element's coefficient c differs, c moves by one towards the unquantised value u = F / q (+1
// where u > c, -1 where u < c, and where they are equal by bit j mod 8 of byte j div 8 of the
// position key's stream of purpose 0x83, 1 up), never past |c| = 1023. Reading sums the head's
// copies as soft values, runs the Viterbi decoder and lets Reed-Solomon correct what it can;
// only the tags decide that anything was found.
#ifndef QUORLIX_SEALED_ROBUST_LAYOUT_H_
#define QUORLIX_SEALED_ROBUST_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "image/jpeg_coefficients.h"
#include "io/status.h"
#include "sealed/sealed_file.h"

namespace quorlix::sealed {

// What the picture is saved as before anything is hidden in it.
enum class RobustPreset { kSocial, kMessenger };
struct RobustGrid {
  int quality;
  std::int64_t long_side;  // the long side it is resized to where longer, or 0
};
RobustGrid robust_grid(RobustPreset preset);
inline constexpr RobustPreset kRobustPresets[] = {RobustPreset::kSocial, RobustPreset::kMessenger};

inline constexpr char kRobustStructureSalt[] = "QUORLIX robust 1";
static_assert(sizeof kRobustStructureSalt == kSaltBytes + 1);
constexpr unsigned char kRobustVersion = 3;
constexpr std::uint64_t kRobustPerBlock = 10;  // zigzag places 1 ... 10
constexpr std::uint64_t kRobustHeadBytes = kSaltBytes + 5 + kTagBytes;
constexpr std::uint64_t kRobustHeadCopies = 2;
constexpr unsigned char kRobustSignPurpose = 0x83;

// The bits of the code of n bytes, C(n).
std::uint64_t robust_code_bits(std::uint64_t bytes);
// The positions that the head takes: 2 C(37).
std::uint64_t robust_head_positions();
// The most bytes of a body that E elements carry; -1 when not even the head fits.
std::int64_t robust_body_room(std::uint64_t elements);

// The code of n bytes, one bit a byte, C(n) of them.
std::vector<unsigned char> robust_encode(const unsigned char* bytes, std::size_t n);
// Decodes n bytes from the C(n) soft symbols of their code (0 a sure 0, 255 a sure 1) into out.
// False when a codeword had more errors than Reed-Solomon corrects (out holds its best guess).
bool robust_decode(const unsigned char* symbols, std::size_t n, unsigned char* out);

// The values v of the E elements of a picture (red, green and blue planes, or one grey one),
// and of a JPEG's luma, against the grid's steps (natural order).
void robust_values_from_pixels(const Image& picture, const std::uint16_t grid[64], float* values);
void robust_values_from_coefficients(const QuorlixJpegComponent& luma, const std::uint16_t grid[64],
                                     float* values);

// Hides the salt and a sealed body in the luma of a JPEG saved at the grid (its coefficients,
// its steps being the grid's), towards the unquantised values (robust_values_from_pixels of the
// picture that it was compressed from).
// REQUIRES: body_bytes within robust_body_room of the luma's elements.
void embed_robust(QuorlixJpegComponent& luma, const float* unquantised,
                  const StructureKeys& structure, const Salt& salt, const Keys& keys,
                  const unsigned char* body, std::size_t body_bytes);

// Reads what the values of E elements hold for a structure: the salt first, then, under the
// keys that the salt gives, the header and the body.
class RobustReader {
 public:
  RobustReader(const float* values, std::uint64_t elements, const StructureKeys& structure);
  // Whether the head fits at all.
  bool fits() const { return fits_; }
  // The salt that the head holds, unmasked; and whether Reed-Solomon found the head whole.
  const Salt& salt() const { return salt_; }
  bool head_whole() const { return head_whole_; }
  // The body's bytes that the header holds under these keys; false when it does not open, or
  // names more than the elements hold.
  bool OpenHeader(const Keys& keys, std::uint32_t& body_bytes) const;
  // The body of body_bytes bytes into out.
  void ReadBody(std::uint32_t body_bytes, unsigned char* out) const;

 private:
  const float* values_;
  std::uint64_t elements_;
  const StructureKeys& structure_;
  bool fits_ = false, head_whole_ = false;
  Salt salt_{};
  unsigned char sealed_header_[kRobustHeadBytes - kSaltBytes] = {};
};

}  // namespace quorlix::sealed

#endif  // QUORLIX_SEALED_ROBUST_LAYOUT_H_
