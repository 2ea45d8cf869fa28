/*
 * Stores a sealed body in the parities of ten low-frequency luma coefficients per block, under an
 * error-correcting code. embed_robust seals a header, passes head and body through robust_encode
 * and sets parities along a keyed permutation, the copies of the head first and the body after
 * them. To read, one of the two robust_values functions expresses a picture in steps of a grid,
 * and RobustReader decodes the head from these values when it is made. Its salt gives the caller
 * the data keys, with which OpenHeader yields the body's length, and ReadBody needs that length.
 */
#include "sealed/robust_layout.h"

// libfec declares its functions without C linkage of their own.
extern "C" {
#include <fec.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "io/secret.h"
#include "sealed/permutation.h"

namespace quorlix::sealed {
namespace {

// The natural places of zigzag places 1 ... 10.
constexpr int kNatural[kRobustPerBlock] = {1, 8, 16, 9, 2, 3, 10, 17, 24, 32};
constexpr int kRsData = 223, kRsParity = 32;
// Six zeros push the last message bit out of the six that the next step would keep, so the code
// ends in state 0, from which robust_decode traces back.
constexpr int kTailBits = 6;
constexpr int kPolyA = 0x6d, kPolyB = 0x4f;
constexpr std::uint64_t kHeaderPlain = 5;  // the version and the body's bytes

struct Shape {
  std::uint64_t codewords, data;  // N and k
  std::uint64_t stream() const { return codewords * (data + kRsParity); }
};

// The data is spread evenly: 224 bytes make two codewords of 112 rather than one full and one
// nearly empty, and 0 bytes still make one codeword of parity alone.
Shape ShapeOf(std::uint64_t n) {
  const std::uint64_t codewords = std::max<std::uint64_t>(1, (n + kRsData - 1) / kRsData);
  return {codewords, (n + codewords - 1) / codewords};
}

int Parity(unsigned x) { return __builtin_parity(x); }

// libfec's decoders fill their tables of branch metrics the first time one is made, which
// must not happen on two threads at once.
void* NewViterbi(int bits) {
  static std::once_flag tables;
  std::call_once(tables, [] { delete_viterbi27(create_viterbi27(8)); });
  return create_viterbi27(bits);
}

// The soft symbol of a value: 0 a sure 0 ... 255 a sure 1, from a signed reliability in
// [-0.5, 0.5] (its sign the bit's, negative for 0).
unsigned char Symbol(float signed_reliability) {
  // Certainty 0 gives 127, the middle; a value of 2.25, even and with reliability -0.25, gives
  // 127.5 - 63.75, cut to 63.
  const float s = 127.5f + 255.0f * signed_reliability;
  return static_cast<unsigned char>(std::clamp(s, 0.0f, 255.0f));
}

// The signed reliability of a value: the parity of its nearest integer, as the sign, and how
// far it is from the half-integers on either side.
float Reliability(float v) {
  const float n = std::round(v);
  const float sure = 0.5f - std::fabs(v - n);
  const bool odd = (static_cast<long long>(n) & 1) != 0;
  return odd ? sure : -sure;
}

// The orthonormal 8 x 8 DCT's basis: row u, sample x.
struct Basis {
  float b[8][8];
  Basis() {
    for (int u = 0; u < 8; ++u) {
      const double scale = u == 0 ? std::sqrt(0.125) : 0.5;
      for (int x = 0; x < 8; ++x) {
        b[u][x] = static_cast<float>(scale * std::cos((2 * x + 1) * u * M_PI / 16));
      }
    }
  }
};

}  // namespace

RobustGrid robust_grid(RobustPreset preset) {
  return preset == RobustPreset::kMessenger ? RobustGrid{60, 1600} : RobustGrid{70, 0};
}

std::uint64_t robust_code_bits(std::uint64_t bytes) {
  return 2 * (8 * ShapeOf(bytes).stream() + kTailBits);
}

std::uint64_t robust_head_positions() {
  return kRobustHeadCopies * robust_code_bits(kRobustHeadBytes);
}

std::int64_t robust_body_room(std::uint64_t elements) {
  const std::uint64_t head = robust_head_positions();
  // -1 means that not even an empty body fits, whose code alone takes 2 (8 x 32 + 6) = 524 bits; 0
  // means that only an empty one does.
  if (elements < head + robust_code_bits(0)) return -1;
  const std::uint64_t room = elements - head;
  std::uint64_t low = 0, high = 0xFFFFFFFFu;  // the largest n with C(n) <= room
  while (low < high) {
    // Rounded up, because with low = 4 and high = 5 a middle of 4 that fits would leave low where
    // it is for ever. The search is valid since the code's length never falls as n grows.
    const std::uint64_t mid = low + (high - low + 1) / 2;
    if (robust_code_bits(mid) <= room) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return static_cast<std::int64_t>(low);
}

std::vector<unsigned char> robust_encode(const unsigned char* bytes, std::size_t n) {
  const Shape shape = ShapeOf(n);
  const std::size_t N = shape.codewords, k = shape.data;
  std::vector<unsigned char> stream(shape.stream(), 0);
  std::copy(bytes, bytes + n, stream.begin());
  std::vector<unsigned char> word(k), parity(kRsParity);
  for (std::size_t i = 0; i < N; ++i) {
    // Byte t of codeword i stands at t N + i, so with several codewords neighbouring bytes belong
    // to different ones, and a run of errors left by the Viterbi decoder is shared among them.
    for (std::size_t t = 0; t < k; ++t) word[t] = stream[t * N + i];
    encode_rs_8(word.data(), parity.data(), static_cast<int>(kRsData - k));
    for (std::size_t p = 0; p < kRsParity; ++p) stream[(k + p) * N + i] = parity[p];
  }
  std::vector<unsigned char> bits;
  bits.reserve(robust_code_bits(n));
  unsigned state = 0;
  const std::size_t message_bits = 8 * stream.size();
  for (std::size_t i = 0; i < message_bits + kTailBits; ++i) {
    const unsigned bit = i < message_bits ? (stream[i >> 3] >> (7 - (i & 7))) & 1 : 0;
    // From state 0, a 1 gives the bits 1 1, and a 0 after it gives state 2 and the bits 0 1.
    state = ((state << 1) | bit) & 127;
    bits.push_back(static_cast<unsigned char>(Parity(state & kPolyA)));
    bits.push_back(static_cast<unsigned char>(Parity(state & kPolyB)));
  }
  return bits;
}

bool robust_decode(const unsigned char* symbols, std::size_t n, unsigned char* out) {
  const Shape shape = ShapeOf(n);
  const std::size_t N = shape.codewords, k = shape.data;
  std::vector<unsigned char> stream(shape.stream(), 0);
  const int message_bits = static_cast<int>(8 * stream.size());
  void* viterbi = NewViterbi(message_bits);
  if (viterbi == nullptr) throw std::bad_alloc();
  init_viterbi27(viterbi, 0);
  update_viterbi27_blk(viterbi, const_cast<unsigned char*>(symbols), message_bits + kTailBits);
  chainback_viterbi27(viterbi, stream.data(), static_cast<unsigned>(message_bits), 0);
  delete_viterbi27(viterbi);
  bool whole = true;
  std::vector<unsigned char> word(k + kRsParity);
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t t = 0; t < word.size(); ++t) word[t] = stream[t * N + i];
    // Up to 16 wrong bytes in a codeword are corrected; beyond that the decoder normally returns
    // -1. The other codewords are still repaired and out is filled either way, so false means that
    // parts of it may be wrong.
    if (decode_rs_8(word.data(), nullptr, 0, static_cast<int>(kRsData - k)) < 0) whole = false;
    for (std::size_t t = 0; t < k; ++t) stream[t * N + i] = word[t];
  }
  std::copy(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n), out);
  wipe(stream.data(), stream.size());
  wipe(word.data(), word.size());
  return whole;
}

void robust_values_from_pixels(const Image& picture, const std::uint16_t grid[64], float* values) {
  static const Basis basis;
  const std::int64_t width = picture.width(), height = picture.height();
  const std::int64_t wide = (width + 7) / 8, high = (height + 7) / 8;
  const bool grey = picture.spectrum() < 3;
  float inverse[kRobustPerBlock];
  for (std::uint64_t z = 0; z < kRobustPerBlock; ++z) inverse[z] = 1.0f / grid[kNatural[z]];
  // A row of blocks at a time: its 8 rows of Y - 128, the edges replicated.
  std::vector<float> rows(static_cast<std::size_t>(8 * wide * 8));
  const std::int64_t stride = wide * 8;
  for (std::int64_t by = 0; by < high; ++by) {
    for (int y = 0; y < 8; ++y) {
      const std::int64_t sy = std::min(by * 8 + y, height - 1);
      const std::size_t at = static_cast<std::size_t>(sy * width);
      const unsigned char* r = picture.data(0, 0, 0, 0) + at;
      const unsigned char* g = grey ? r : picture.data(0, 0, 0, 1) + at;
      const unsigned char* b = grey ? r : picture.data(0, 0, 0, 2) + at;
      float* row = rows.data() + y * stride;
      for (std::int64_t x = 0; x < stride; ++x) {
        const std::int64_t sx = std::min(x, width - 1);
        row[x] = grey ? r[sx] - 128.0f : 0.299f * r[sx] + 0.587f * g[sx] + 0.114f * b[sx] - 128.0f;
      }
    }
    for (std::int64_t bx = 0; bx < wide; ++bx) {
      // Along the rows for columns 0 ... 3, then down them for the places.
      float along[8][4];
      for (int y = 0; y < 8; ++y) {
        const float* f = rows.data() + y * stride + bx * 8;
        // Four columns are enough because no entry of kNatural has a remainder above 3 when
        // divided by 8; a place further right would need a wider array.
        for (int c = 0; c < 4; ++c) {
          float sum = 0;
          for (int x = 0; x < 8; ++x) sum += f[x] * basis.b[c][x];
          along[y][c] = sum;
        }
      }
      float* out = values + static_cast<std::size_t>(by * wide + bx) * kRobustPerBlock;
      for (std::uint64_t z = 0; z < kRobustPerBlock; ++z) {
        const int r = kNatural[z] / 8, c = kNatural[z] % 8;
        float sum = 0;
        for (int y = 0; y < 8; ++y) sum += basis.b[r][y] * along[y][c];
        out[z] = sum * inverse[z];
      }
    }
  }
}

void robust_values_from_coefficients(const QuorlixJpegComponent& luma, const std::uint16_t grid[64],
                                     float* values) {
  float scale[kRobustPerBlock];
  for (std::uint64_t z = 0; z < kRobustPerBlock; ++z) {
    // A coefficient of 6 at the component's step 5 is 30, which is 3 steps of a grid of 10. When
    // the tables agree, the scale is 1.
    scale[z] = static_cast<float>(luma.quant[kNatural[z]]) / grid[kNatural[z]];
  }
  const std::uint64_t blocks = std::uint64_t{luma.width_in_blocks} * luma.height_in_blocks;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const std::int16_t* block = luma.coef + 64 * b;
    for (std::uint64_t z = 0; z < kRobustPerBlock; ++z) {
      values[kRobustPerBlock * b + z] = block[kNatural[z]] * scale[z];
    }
  }
}

// body_bytes must be at most robust_body_room(elements): then every j is below elements and, as pi
// is one-to-one, no coefficient carries two bits. Coefficients change in place, by at most 1.
void embed_robust(QuorlixJpegComponent& luma, const float* unquantised,
                  const StructureKeys& structure, const Salt& salt, const Keys& keys,
                  const unsigned char* body, std::size_t body_bytes) {
  const std::uint64_t elements =
      kRobustPerBlock * luma.width_in_blocks * std::uint64_t{luma.height_in_blocks};
  unsigned char head[kRobustHeadBytes];
  for (std::size_t i = 0; i < kSaltBytes; ++i) head[i] = salt[i] ^ structure.mask[i];
  unsigned char header[kHeaderPlain] = {kRobustVersion};
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<unsigned char>(body_bytes >> (8 * i));
  seal_message(keys, kHeaderNonce, header, kHeaderPlain, head + kSaltBytes);
  const std::vector<unsigned char> head_code = robust_encode(head, kRobustHeadBytes);
  std::vector<unsigned char> body_code = robust_encode(body, body_bytes);
  wipe(head, sizeof head);

  const std::uint64_t head_positions = robust_head_positions();
  const std::uint64_t positions = head_positions + body_code.size();
  const Permutation pi(structure.position, elements);
  std::vector<std::uint64_t> index(static_cast<std::size_t>(positions));
  pi.Fill(0, index.size(), index.data());
  KeyStreamBits signs(structure.position, kRobustSignPurpose);
  for (std::uint64_t j = 0; j < positions; ++j) {
    const unsigned bit =
        j < head_positions ? head_code[j % head_code.size()] : body_code[j - head_positions];
    const std::uint64_t e = index[j];
    std::int16_t& c = luma.coef[64 * (e / kRobustPerBlock) + kNatural[e % kRobustPerBlock]];
    if ((static_cast<unsigned>(c) & 1) == bit) continue;
    const float u = unquantised[e];
    // The step goes towards the unquantised value: for c = 3 and u = 3.4 it gives 4, off by 0.6,
    // where 2 would be off by 1.4. Only a tie asks the keyed sign.
    int delta = u > c ? 1 : u < c ? -1 : signs.Bit(j) ? 1 : -1;
    // Either direction gives the wanted parity, so turning back at the limit costs no bit: 1023
    // goes to 1022.
    if (std::abs(c + delta) > 1023) delta = -delta;
    c = static_cast<std::int16_t>(c + delta);
  }
  wipe(body_code.data(), body_code.size());
}

// The values are kept by pointer and ReadBody reads them again, so they must outlive the reader.
RobustReader::RobustReader(const float* values, std::uint64_t elements,
                           const StructureKeys& structure)
    : values_(values), elements_(elements), structure_(structure) {
  fits_ = robust_body_room(elements) >= static_cast<std::int64_t>(kTagBytes);
  if (!fits_) return;
  const std::uint64_t copy = robust_code_bits(kRobustHeadBytes);
  const std::uint64_t positions = robust_head_positions();
  const Permutation pi(structure.position, elements);
  std::vector<std::uint64_t> index(static_cast<std::size_t>(positions));
  pi.Fill(0, index.size(), index.data());
  std::vector<float> sum(static_cast<std::size_t>(copy), 0.0f);
  // The copies vote with their certainty: +0.4 and -0.1 leave +0.3, still a 1. Dividing by their
  // number brings the sum back to Symbol's range.
  for (std::uint64_t j = 0; j < positions; ++j) sum[j % copy] += Reliability(values[index[j]]);
  std::vector<unsigned char> symbols(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i) symbols[i] = Symbol(sum[i] / kRobustHeadCopies);
  unsigned char head[kRobustHeadBytes];
  head_whole_ = robust_decode(symbols.data(), kRobustHeadBytes, head);
  for (std::size_t i = 0; i < kSaltBytes; ++i) salt_[i] = head[i] ^ structure.mask[i];
  std::memcpy(sealed_header_, head + kSaltBytes, sizeof sealed_header_);
}

bool RobustReader::OpenHeader(const Keys& keys, std::uint32_t& body_bytes) const {
  if (!fits_) return false;
  unsigned char header[kHeaderPlain];
  // The header is opened first, since only then are its version and length worth reading;
  // body_bytes stays as it was on failure.
  if (!open_message(keys, kHeaderNonce, sealed_header_, sizeof sealed_header_, header)) {
    return false;
  }
  if (header[0] != kRobustVersion) return false;
  std::uint32_t bytes = 0;
  for (int i = 0; i < 4; ++i) bytes |= std::uint32_t{header[1 + i]} << (8 * i);
  // The upper bound keeps every position that ReadBody will ask the permutation for below
  // elements_.
  if (bytes < kTagBytes || static_cast<std::int64_t>(bytes) > robust_body_room(elements_)) {
    return false;
  }
  body_bytes = bytes;
  return true;
}

// body_bytes has to be one that OpenHeader accepted. The body is coded once, so each symbol rests
// on a single value, and the decoder's verdict is not passed on.
void RobustReader::ReadBody(std::uint32_t body_bytes, unsigned char* out) const {
  const std::uint64_t first = robust_head_positions();
  const std::uint64_t bits = robust_code_bits(body_bytes);
  const Permutation pi(structure_.position, elements_);
  std::vector<std::uint64_t> index(static_cast<std::size_t>(bits));
  pi.Fill(first, index.size(), index.data());
  std::vector<unsigned char> symbols(index.size());
  for (std::size_t i = 0; i < index.size(); ++i)
    symbols[i] = Symbol(Reliability(values_[index[i]]));
  robust_decode(symbols.data(), body_bytes, out);
}

}  // namespace quorlix::sealed
