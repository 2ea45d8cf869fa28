#include "stego/bit_codec.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorlix {
namespace {

void advance(int& row, int& column, int width) {
  if (column + 1 == width) {
    column = 0;
    ++row;
  } else {
    ++column;
  }
}

// Writes the low `bits` bits of value, most significant first, into consecutive channels.
void embed_unit(Image& carrier, unsigned long value, int bits, int& row, int& column, int width) {
  int channel = 0;
  for (int j = 0; j < bits; ++j) {
    if (channel == 3) {
      channel = 0;
      advance(row, column, width);
    }
    unsigned char& sample = carrier(column, row, 0, channel);
    sample = static_cast<unsigned char>((sample & 0xFE) | ((value >> (bits - 1 - j)) & 1));
    ++channel;
  }
  advance(row, column, width);
}

unsigned long extract_unit(const Image& carrier, int bits, int& row, int& column, int width) {
  unsigned long value = 0;
  int channel = 0;
  for (int j = 0; j < bits; ++j) {
    if (channel == 3) {
      channel = 0;
      advance(row, column, width);
    }
    value = (value << 1) | (carrier(column, row, 0, channel) & 1u);
    ++channel;
  }
  advance(row, column, width);
  return value;
}

}  // namespace

std::int64_t payload_capacity(std::int64_t width, std::int64_t height) {
  const std::int64_t pixels = width * height;
  if (pixels < 8) return 0;
  const std::int64_t bytes = (pixels - 8) / 3;
  return bytes < kMaxPayloadBytes ? bytes : kMaxPayloadBytes;
}

std::array<int, 8> convert_char_to_binary(char byte) {
  unsigned value = static_cast<unsigned char>(byte);
  std::array<int, 8> digits{};
  for (int i = 7; i >= 0; --i, value >>= 1) digits[i] = static_cast<int>(value & 1);
  return digits;
}

char convert_binary_to_char(const std::array<int, 8>& digits) {
  unsigned sum = 0;
  for (int digit : digits) sum = sum * 2 + static_cast<unsigned>(digit);
  return static_cast<char>(sum & 0xFF);
}

std::array<int, 24> convert_int_to_binary(long count) {
  unsigned long value = static_cast<unsigned long>(count);
  std::array<int, 24> digits{};
  for (int i = 23; i >= 0; --i, value >>= 1) digits[i] = static_cast<int>(value & 1);
  return digits;
}

long convert_binary_to_int(const std::array<int, 24>& digits) {
  long sum = 0;
  for (int digit : digits) sum = sum * 2 + digit;
  return sum;
}

void stego_length_encrypt(Image& carrier, long length, int& row, int& column, int width,
                          int /*height*/) {
  embed_unit(carrier, static_cast<unsigned long>(length) & 0xFFFFFF, 24, row, column, width);
}

void stego_char_encrypt(Image& carrier, char byte, int& row, int& column, int width,
                        int /*height*/) {
  embed_unit(carrier, static_cast<unsigned char>(byte), 8, row, column, width);
}

long stego_length_decrypt(Image& carrier, int& row, int& column, int width, int /*height*/) {
  return static_cast<long>(extract_unit(carrier, 24, row, column, width));
}

char stego_char_decrypt(Image& carrier, int& row, int& column, int width, int /*height*/) {
  return static_cast<char>(extract_unit(carrier, 8, row, column, width));
}

// The planes of channels 0, 1 and 2 each hold the pixels in row-major order, so pixel p of
// the layout is element p of each plane, and the byte units of one plane form one run: from
// element 8 on, plane c holds three samples per payload byte, carrying bits (7, 4, 1) of the
// byte in plane 0, bits (6, 3, 0) in plane 1 and bits (5, 2) in plane 2, whose third sample
// is left alone. The kernels below move eight payload bytes (24 samples, three 64-bit words
// per plane) at a time and finish the rest one byte at a time.
namespace {

constexpr int kHighBit[3] = {7, 6, 5};  // bit carried by a unit's first sample in each plane

// Low bits for the three samples of one byte unit in plane c, one per byte of the result.
constexpr std::uint32_t unit_bits(unsigned v, int c) {
  const int hi = kHighBit[c];
  std::uint32_t bits = ((v >> hi) & 1u) | (((v >> (hi - 3)) & 1u) << 8);
  if (c < 2) bits |= ((v >> (hi - 6)) & 1u) << 16;
  return bits;
}

struct UnitTables {
  std::uint32_t bits[3][256];
  constexpr UnitTables() : bits() {
    for (int c = 0; c < 3; ++c) {
      for (unsigned v = 0; v < 256; ++v) bits[c][v] = unit_bits(v, c);
    }
  }
};
constexpr UnitTables kUnits;

// The samples of a plane that carry bits: all three of a unit in planes 0 and 1, the first two
// in plane 2; as the masks of three words of eight samples.
constexpr std::uint64_t kCarry[3][3] = {
    {0x0101010101010101ull, 0x0101010101010101ull, 0x0101010101010101ull},
    {0x0101010101010101ull, 0x0101010101010101ull, 0x0101010101010101ull},
    {0x0101000101000101ull, 0x0100010100010100ull, 0x0001010001010001ull}};

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

void store64(unsigned char* p, std::uint64_t w) { std::memcpy(p, &w, 8); }

// Gathers the low bits of a word's eight bytes (each 0 or 1) into one byte, byte j to bit j.
// The products land on distinct bits, so nothing carries.
unsigned pack_low_bits(std::uint64_t w) {
  return static_cast<unsigned>((w * 0x0102040810204080ull) >> 56);
}

// The byte bits that one unit of plane c gives, indexed by its samples' low bits (sample k
// at bit k).
struct UnitValues {
  unsigned char value[3][8];
  constexpr UnitValues() : value() {
    for (int c = 0; c < 3; ++c) {
      for (unsigned lows = 0; lows < 8; ++lows) {
        unsigned v = ((lows & 1u) << kHighBit[c]) | (((lows >> 1) & 1u) << (kHighBit[c] - 3));
        if (c < 2) v |= ((lows >> 2) & 1u) << (kHighBit[c] - 6);
        value[c][lows] = static_cast<unsigned char>(v);
      }
    }
  }
};
constexpr UnitValues kUnitValues;
constexpr const unsigned char (&kUnitValue)[3][8] = kUnitValues.value;

// The byte whose three units have low bits (plane 0: bits 0-2, plane 1: 3-5, plane 2: 6-7).
struct BytesOfLows {
  unsigned char value[256];
  constexpr BytesOfLows() : value() {
    for (unsigned i = 0; i < 256; ++i) {
      value[i] = static_cast<unsigned char>(kUnitValues.value[0][i & 7] |
                                            kUnitValues.value[1][(i >> 3) & 7] |
                                            kUnitValues.value[2][i >> 6]);
    }
  }
};
constexpr BytesOfLows kBytesOfLows;
constexpr const unsigned char (&kByteOfLows)[256] = kBytesOfLows.value;

// The low bits of 24 consecutive samples, sample j to bit j. Samples that carry no bit (the
// third of each unit in plane 2) are ignored by the caller.
std::uint32_t low_bits_of_24(const unsigned char* run) {
#if defined(__SSE2__)
  // Moving each byte's bit 0 to bit 7 lets movemask collect sixteen at once.
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run));
  const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(run + 16));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_slli_epi64(first, 7))) |
         static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_slli_epi64(last, 7))) << 16;
#else
  constexpr std::uint64_t kLow = 0x0101010101010101ull;
  return pack_low_bits(load64(run) & kLow) | pack_low_bits(load64(run + 8) & kLow) << 8 |
         pack_low_bits(load64(run + 16) & kLow) << 16;
#endif
}

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

}  // namespace

namespace {

void put_bit(unsigned char& sample, unsigned bit) {
  sample = static_cast<unsigned char>((sample & 0xFE) | (bit & 1));
}

// Which bit of what pixel p's channel c carries: bit `bit` of the length (byte < 0) or of
// payload byte `byte`; false for the samples that carry nothing.
bool carried_bit(std::int64_t p, int c, std::int64_t& byte, int& bit) {
  if (p < 8) {
    byte = -1;
    bit = 23 - static_cast<int>(3 * p + c);
    return true;
  }
  byte = (p - 8) / 3;
  const int j =
      static_cast<int>((p - 8) % 3) * 3 + c;  // the unit's j-th bit, most significant first
  bit = 7 - j;
  return j < 8;
}

// The units of bytes [n, n + count) lie whole in the run; each plane pointer is at pixel
// 8 + 3n. Eight bytes at a time, then one at a time.
void embed_units(unsigned char* const at[3], const unsigned char* data, std::size_t count) {
  const std::size_t blocks = kLittleEndian ? count / 8 : 0;
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t* bits = kUnits.bits[c];
    unsigned char* run = at[c];
    for (std::size_t b = 0; b < blocks; ++b, run += 24) {
      const unsigned char* v = data + 8 * b;
      const std::uint64_t u[8] = {bits[v[0]], bits[v[1]], bits[v[2]], bits[v[3]],
                                  bits[v[4]], bits[v[5]], bits[v[6]], bits[v[7]]};
      const std::uint64_t w[3] = {u[0] | u[1] << 24 | u[2] << 48,
                                  u[2] >> 16 | u[3] << 8 | u[4] << 32 | u[5] << 56,
                                  u[5] >> 8 | u[6] << 16 | u[7] << 40};
      for (int k = 0; k < 3; ++k) {
        store64(run + 8 * k, (load64(run + 8 * k) & ~kCarry[c][k]) | w[k]);
      }
    }
    for (std::size_t n = 8 * blocks; n < count; ++n) {
      unsigned char* unit = at[c] + 3 * n;
      const std::uint32_t t = bits[data[n]];
      put_bit(unit[0], t);
      put_bit(unit[1], t >> 8);
      if (c < 2) put_bit(unit[2], t >> 16);
    }
  }
}

void extract_units(const unsigned char* const at[3], unsigned char* out, std::size_t count) {
  const std::size_t blocks = kLittleEndian ? count / 8 : 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint32_t lows[3];  // bit j: the low bit of sample j of the block's 24
    for (int c = 0; c < 3; ++c) lows[c] = low_bits_of_24(at[c] + 24 * b);
    for (int i = 0; i < 8; ++i) {
      const unsigned index = ((lows[0] >> (3 * i)) & 7) | ((lows[1] >> (3 * i)) & 7) << 3 |
                             ((lows[2] >> (3 * i)) & 3) << 6;
      out[8 * b + i] = kByteOfLows[index];
    }
  }
  for (std::size_t n = 8 * blocks; n < count; ++n) {
    unsigned value = 0;
    for (int c = 0; c < 3; ++c) {
      const unsigned char* unit = at[c] + 3 * n;
      unsigned lows = (unit[0] & 1u) | ((unit[1] & 1u) << 1);
      if (c < 2) lows |= (unit[2] & 1u) << 2;
      value |= kUnitValue[c][lows];
    }
    out[n] = static_cast<unsigned char>(value);
  }
}

// The pixels of [from, to) that hold the length or a part of a byte unit, whole units apart.
struct RunSplit {
  std::int64_t head_end;    // pixels [first, head_end) are taken one at a time
  std::int64_t units_from;  // then whole units of bytes [units_from, units_to)
  std::int64_t units_to;
};

RunSplit split_run(std::int64_t first, std::int64_t end) {
  RunSplit split;
  const std::int64_t from = first < 8 ? 8 : first;
  split.units_from = (from - 8 + 2) / 3;         // the first unit that starts in the run
  split.units_to = end < 8 ? 0 : (end - 8) / 3;  // units that end in it
  if (split.units_to < split.units_from) split.units_to = split.units_from;
  split.head_end = std::min(end, 8 + 3 * split.units_from);
  return split;
}

}  // namespace

namespace {

// A byte unit of interleaved blue, green, red samples spans 9 bytes: B0 G0 R0 B1 G1 R1 B2 G2 R2,
// carrying bits 5 6 7 2 3 4 - 0 1 of the byte. The first eight as one word, by byte value.
struct BgrUnits {
  std::uint64_t low8[256];
  constexpr BgrUnits() : low8() {
    constexpr int kBitOf[8] = {5, 6, 7, 2, 3, 4, -1, 0};
    for (unsigned v = 0; v < 256; ++v) {
      std::uint64_t w = 0;
      for (int k = 0; k < 8; ++k) {
        if (kBitOf[k] >= 0) w |= static_cast<std::uint64_t>((v >> kBitOf[k]) & 1u) << (8 * k);
      }
      low8[v] = w;
    }
  }
};
constexpr BgrUnits kBgrUnits;
constexpr std::uint64_t kBgrCarry = 0x0100010101010101ull;  // all of the eight but B2

// The other way: the byte whose unit's first eight samples have these low bits (sample k at
// bit k), but for bit 1 of the byte, which the ninth sample carries.
struct BgrValues {
  unsigned char value[256];
  constexpr BgrValues() : value() {
    constexpr int kBitOf[8] = {5, 6, 7, 2, 3, 4, -1, 0};
    for (unsigned lows = 0; lows < 256; ++lows) {
      unsigned v = 0;
      for (int k = 0; k < 8; ++k) {
        if (kBitOf[k] >= 0) v |= ((lows >> k) & 1u) << kBitOf[k];
      }
      value[lows] = static_cast<unsigned char>(v);
    }
  }
};
constexpr BgrValues kBgrValues;

}  // namespace

namespace {

// Walks the samples of pixels [first, first + count) that carry the length or the first `size`
// payload bytes: whole byte units [from, to) go to units(from, to) when whole_units is set, and
// every other carrying sample, one at a time, to sample(p, c, byte, bit) (byte < 0: the length).
template <typename Sample, typename Units>
void walk_run(std::int64_t first, std::int64_t count, std::size_t size, bool whole_units,
              Sample&& sample, Units&& units) {
  const std::int64_t end = std::min(first + count, 8 + 3 * static_cast<std::int64_t>(size));
  auto each_sample = [&](std::int64_t p) {
    for (int c = 0; c < 3; ++c) {
      std::int64_t byte;
      int bit;
      if (carried_bit(p, c, byte, bit)) sample(p, c, byte, bit);
    }
  };
  RunSplit split = split_run(first, end);
  if (!whole_units) split.units_to = split.units_from;
  std::int64_t p = first;
  for (; p < split.head_end; ++p) each_sample(p);
  if (split.units_to > split.units_from) {
    units(split.units_from, split.units_to);
    p = 8 + 3 * split.units_to;
  }
  for (; p < end; ++p) each_sample(p);
}

// The bit that sample carries: of the length (byte < 0) or of payload byte `byte`.
unsigned carried_value(const unsigned char* data, std::size_t size, std::int64_t byte, int bit) {
  return byte < 0 ? static_cast<unsigned>(static_cast<unsigned long>(size) >> bit)
                  : static_cast<unsigned>(data[byte] >> bit);
}

void set_carried(unsigned char* out, std::int64_t byte, int bit, unsigned sample) {
  if (byte < 0) return;  // the length is read on its own
  const unsigned mask = 1u << bit;
  out[byte] = static_cast<unsigned char>((out[byte] & ~mask) | ((sample & 1u) << bit));
}

}  // namespace

void embed_payload_run(unsigned char* const planes[3], std::int64_t first, std::int64_t count,
                       const unsigned char* data, std::size_t size) {
  walk_run(
      first, count, size, /*whole_units=*/true,
      [&](std::int64_t p, int c, std::int64_t byte, int bit) {
        put_bit(planes[c][p - first], carried_value(data, size, byte, bit));
      },
      [&](std::int64_t from, std::int64_t to) {
        const std::int64_t at = 8 + 3 * from - first;
        unsigned char* const starts[3] = {planes[0] + at, planes[1] + at, planes[2] + at};
        embed_units(starts, data + from, static_cast<std::size_t>(to - from));
      });
}

void extract_payload_run(const unsigned char* const planes[3], std::int64_t first,
                         std::int64_t count, unsigned char* out, std::size_t size) {
  walk_run(
      first, count, size, /*whole_units=*/true,
      [&](std::int64_t p, int c, std::int64_t byte, int bit) {
        set_carried(out, byte, bit, planes[c][p - first]);
      },
      [&](std::int64_t from, std::int64_t to) {
        const std::int64_t at = 8 + 3 * from - first;
        const unsigned char* const starts[3] = {planes[0] + at, planes[1] + at, planes[2] + at};
        extract_units(starts, out + from, static_cast<std::size_t>(to - from));
      });
}

// Interleaved, the units are taken a word at a time, which needs the words' bytes in memory
// order: little-endian machines only.
void embed_payload_bgr_run(unsigned char* bgr, std::int64_t first, std::int64_t count,
                           const unsigned char* data, std::size_t size) {
  walk_run(
      first, count, size, kLittleEndian,
      [&](std::int64_t p, int c, std::int64_t byte, int bit) {
        put_bit(bgr[3 * (p - first) + 2 - c], carried_value(data, size, byte, bit));
      },
      [&](std::int64_t from, std::int64_t to) {
        unsigned char* unit = bgr + 3 * (8 + 3 * from - first);
        for (std::int64_t n = from; n < to; ++n, unit += 9) {
          const unsigned v = data[n];
          store64(unit, (load64(unit) & ~kBgrCarry) | kBgrUnits.low8[v]);
          put_bit(unit[8], v >> 1);
        }
      });
}

void extract_payload_bgr_run(const unsigned char* bgr, std::int64_t first, std::int64_t count,
                             unsigned char* out, std::size_t size) {
  walk_run(
      first, count, size, kLittleEndian,
      [&](std::int64_t p, int c, std::int64_t byte, int bit) {
        set_carried(out, byte, bit, bgr[3 * (p - first) + 2 - c]);
      },
      [&](std::int64_t from, std::int64_t to) {
        const unsigned char* unit = bgr + 3 * (8 + 3 * from - first);
        for (std::int64_t n = from; n < to; ++n, unit += 9) {
          const unsigned lows = pack_low_bits(load64(unit) & 0x0101010101010101ull);
          out[n] = static_cast<unsigned char>(kBgrValues.value[lows] | (unit[8] & 1u) << 1);
        }
      });
}

void embed_payload(Image& carrier, const unsigned char* data, std::size_t size) {
  unsigned char* const planes[3] = {carrier.data(0, 0, 0, 0), carrier.data(0, 0, 0, 1),
                                    carrier.data(0, 0, 0, 2)};
  embed_payload_run(planes, 0, std::int64_t{carrier.width()} * carrier.height(), data, size);
}

long read_payload_length(const Image& carrier) {
  const unsigned char* r = carrier.data(0, 0, 0, 0);
  const unsigned char* g = carrier.data(0, 0, 0, 1);
  const unsigned char* b = carrier.data(0, 0, 0, 2);
  long length = 0;
  for (int p = 0; p < 8; ++p) {
    length = (length << 3) | ((r[p] & 1) << 2) | ((g[p] & 1) << 1) | (b[p] & 1);
  }
  return length;
}

void extract_payload(const Image& carrier, unsigned char* out, std::size_t size) {
  const unsigned char* const planes[3] = {carrier.data(0, 0, 0, 0), carrier.data(0, 0, 0, 1),
                                          carrier.data(0, 0, 0, 2)};
  extract_payload_run(planes, 0, std::int64_t{carrier.width()} * carrier.height(), out, size);
}

}  // namespace quorlix
