#include "stego/kernels.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorlix {
namespace {

// Every table below is worked out from unit_bit (stego/layout.h), the one statement of which
// sample of a byte unit carries which bit.
//
// Planes: the planes of channels 0, 1 and 2 each hold the pixels in row-major order, so from
// pixel 8 on, plane c holds three samples per payload byte, carrying unit_bit(0, c),
// unit_bit(1, c) and unit_bit(2, c): bits (7, 4, 1) in plane 0, (6, 3, 0) in plane 1 and (5, 2)
// in plane 2, whose third sample is left alone. The plane kernels move eight payload bytes (24
// samples, three 64-bit words per plane) at a time and finish the rest one byte at a time.
//
// Interleaved: a byte unit of blue, green, red samples spans 9 bytes, B0 G0 R0 B1 G1 R1 B2 G2
// R2, sample i being channel 2 - i mod 3 of the unit's pixel i div 3. The first eight go as one
// word, the ninth on its own.

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

constexpr int bgr_bit(int i) { return unit_bit(i / 3, 2 - i % 3); }

struct Tables {
  std::uint32_t plane_bits[3][256];  // plane c, byte v: the unit's low bits, one per byte
  unsigned char plane_value[3][8];   // plane c, the unit's low bits (sample k at bit k)
  unsigned char byte_of_lows[256];   // a byte from its planes' low bits (3 + 3 + 2 bits)
  std::uint64_t plane_carry[3][3];   // the carrying samples of 24 in plane c, as 3 words
  std::uint64_t bgr_low8[256];       // byte v: the low bits of a unit's first 8 samples
  unsigned char bgr_value[256];      // the bits that a unit's first 8 samples give
  std::uint64_t bgr_carry = 0;       // the carrying samples among the first 8

  constexpr Tables()
      : plane_bits(), plane_value(), byte_of_lows(), plane_carry(), bgr_low8(), bgr_value() {
    for (int c = 0; c < 3; ++c) {
      for (unsigned v = 0; v < 256; ++v) {
        std::uint32_t bits = 0;
        for (int k = 0; k < 3; ++k) {
          if (unit_bit(k, c) >= 0) bits |= ((v >> unit_bit(k, c)) & 1u) << (8 * k);
        }
        plane_bits[c][v] = bits;
      }
      for (unsigned lows = 0; lows < 8; ++lows) {
        unsigned v = 0;
        for (int k = 0; k < 3; ++k) {
          if (unit_bit(k, c) >= 0) v |= ((lows >> k) & 1u) << unit_bit(k, c);
        }
        plane_value[c][lows] = static_cast<unsigned char>(v);
      }
      for (int s = 0; s < 24; ++s) {
        if (unit_bit(s % 3, c) >= 0) plane_carry[c][s / 8] |= std::uint64_t{1} << (8 * (s % 8));
      }
    }
    for (unsigned i = 0; i < 256; ++i) {
      byte_of_lows[i] = static_cast<unsigned char>(
          plane_value[0][i & 7] | plane_value[1][(i >> 3) & 7] | plane_value[2][i >> 6]);
    }
    for (int i = 0; i < 8; ++i) {
      if (bgr_bit(i) >= 0) bgr_carry |= std::uint64_t{1} << (8 * i);
    }
    for (unsigned v = 0; v < 256; ++v) {
      std::uint64_t w = 0;
      unsigned value = 0;
      for (int i = 0; i < 8; ++i) {
        if (bgr_bit(i) < 0) continue;
        w |= static_cast<std::uint64_t>((v >> bgr_bit(i)) & 1u) << (8 * i);
        value |= ((v >> i) & 1u) << bgr_bit(i);
      }
      bgr_low8[v] = w;
      bgr_value[v] = static_cast<unsigned char>(value);
    }
  }
};
constexpr Tables kTables;

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

void store64(unsigned char* p, std::uint64_t w) { std::memcpy(p, &w, 8); }

void put_bit(unsigned char& sample, unsigned bit) {
  sample = static_cast<unsigned char>((sample & 0xFE) | (bit & 1));
}

// Gathers the low bits of a word's eight bytes (each 0 or 1) into one byte, byte j to bit j.
// The products land on distinct bits, so nothing carries.
unsigned pack_low_bits(std::uint64_t w) {
  return static_cast<unsigned>((w * 0x0102040810204080ull) >> 56);
}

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

// Which bit of what channel c of pixel p carries: bit `bit` of the length (byte < 0) or of
// payload byte `byte`; false for the samples that carry nothing.
bool carried_bit(std::int64_t p, int c, std::int64_t& byte, int& bit) {
  if (p < kLengthPixels) {
    byte = -1;
    bit = length_bit(p, c);
    return true;
  }
  byte = (p - kLengthPixels) / kPixelsPerByte;
  bit = unit_bit(static_cast<int>((p - kLengthPixels) % kPixelsPerByte), c);
  return bit >= 0;
}

// The units of bytes [n, n + count) lie whole in the run; each plane pointer is at pixel
// 8 + 3n. Eight bytes at a time, then one at a time.
void embed_units(unsigned char* const at[3], const unsigned char* data, std::size_t count) {
  const std::size_t blocks = kLittleEndian ? count / 8 : 0;
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t* bits = kTables.plane_bits[c];
    unsigned char* run = at[c];
    for (std::size_t b = 0; b < blocks; ++b, run += 24) {
      const unsigned char* v = data + 8 * b;
      const std::uint64_t u[8] = {bits[v[0]], bits[v[1]], bits[v[2]], bits[v[3]],
                                  bits[v[4]], bits[v[5]], bits[v[6]], bits[v[7]]};
      const std::uint64_t w[3] = {u[0] | u[1] << 24 | u[2] << 48,
                                  u[2] >> 16 | u[3] << 8 | u[4] << 32 | u[5] << 56,
                                  u[5] >> 8 | u[6] << 16 | u[7] << 40};
      for (int k = 0; k < 3; ++k) {
        store64(run + 8 * k, (load64(run + 8 * k) & ~kTables.plane_carry[c][k]) | w[k]);
      }
    }
    for (std::size_t n = 8 * blocks; n < count; ++n) {
      unsigned char* unit = at[c] + 3 * n;
      const std::uint32_t t = bits[data[n]];
      put_bit(unit[0], t);
      put_bit(unit[1], t >> 8);
      if (unit_bit(2, c) >= 0) put_bit(unit[2], t >> 16);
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
      out[8 * b + i] = kTables.byte_of_lows[index];
    }
  }
  for (std::size_t n = 8 * blocks; n < count; ++n) {
    unsigned value = 0;
    for (int c = 0; c < 3; ++c) {
      const unsigned char* unit = at[c] + 3 * n;
      unsigned lows = (unit[0] & 1u) | ((unit[1] & 1u) << 1);
      if (unit_bit(2, c) >= 0) lows |= (unit[2] & 1u) << 2;
      value |= kTables.plane_value[c][lows];
    }
    out[n] = static_cast<unsigned char>(value);
  }
}

// Walks the samples of pixels [first, first + count) that carry the length or the first `size`
// payload bytes: whole byte units of bytes [from, to) go to units(from, to) when whole_units is
// set, and every other carrying sample, one at a time, to sample(p, c, byte, bit) (byte < 0:
// the length).
template <typename Sample, typename Units>
void walk_run(std::int64_t first, std::int64_t count, std::size_t size, bool whole_units,
              Sample&& sample, Units&& units) {
  const std::int64_t end = std::min(first + count, payload_pixels(static_cast<std::int64_t>(size)));
  auto each_sample = [&](std::int64_t p) {
    for (int c = 0; c < 3; ++c) {
      std::int64_t byte;
      int bit;
      if (carried_bit(p, c, byte, bit)) sample(p, c, byte, bit);
    }
  };
  // The first unit that starts in the run and the end of the last that ends in it.
  const std::int64_t from = std::max(first, kLengthPixels);
  const std::int64_t units_from = (from - kLengthPixels + kPixelsPerByte - 1) / kPixelsPerByte;
  std::int64_t units_to = end < kLengthPixels ? 0 : (end - kLengthPixels) / kPixelsPerByte;
  if (!whole_units || units_to < units_from) units_to = units_from;
  const std::int64_t head_end = std::min(end, payload_pixels(units_from));
  std::int64_t p = first;
  for (; p < head_end; ++p) each_sample(p);
  if (units_to > units_from) {
    units(units_from, units_to);
    p = payload_pixels(units_to);
  }
  for (; p < end; ++p) each_sample(p);
}

// The bit that a sample carries: of the length (byte < 0) or of payload byte `byte`, which data
// holds from byte data_first on.
unsigned carried_value(const unsigned char* data, std::size_t data_first, std::size_t size,
                       std::int64_t byte, int bit) {
  return byte < 0 ? static_cast<unsigned>(static_cast<unsigned long>(size) >> bit)
                  : static_cast<unsigned>(data[static_cast<std::size_t>(byte) - data_first] >> bit);
}

// Stores a sample's bit into its payload byte, if that byte is one that out holds.
void set_carried(unsigned char* out, std::size_t out_first, std::int64_t byte, int bit,
                 unsigned sample) {
  if (byte < static_cast<std::int64_t>(out_first)) return;  // the length, or bytes already out
  unsigned char& b = out[static_cast<std::size_t>(byte) - out_first];
  const unsigned mask = 1u << bit;
  b = static_cast<unsigned char>((b & ~mask) | ((sample & 1u) << bit));
}

template <typename SampleAt>
void read_length(std::int64_t first, std::int64_t count, std::uint32_t& length,
                 SampleAt&& sample_at) {
  walk_run(
      first, count, 0, false,
      [&](std::int64_t p, int c, std::int64_t, int bit) {
        length |= (sample_at(p, c) & 1u) << bit;
      },
      [](std::int64_t, std::int64_t) {});
}

}  // namespace

void embed_payload_run(unsigned char* const planes[3], std::int64_t first, std::int64_t count,
                       const unsigned char* data, std::size_t size, std::size_t data_first) {
  walk_run(
      first, count, size, /*whole_units=*/true,
      [&](std::int64_t p, int c, std::int64_t byte, int bit) {
        put_bit(planes[c][p - first], carried_value(data, data_first, size, byte, bit));
      },
      [&](std::int64_t from, std::int64_t to) {
        const std::int64_t at = payload_pixels(from) - first;
        unsigned char* const starts[3] = {planes[0] + at, planes[1] + at, planes[2] + at};
        embed_units(starts, data + (from - static_cast<std::int64_t>(data_first)),
                    static_cast<std::size_t>(to - from));
      });
}

void extract_payload_run(const unsigned char* const planes[3], std::int64_t first,
                         std::int64_t count, std::size_t size, unsigned char* out,
                         std::size_t out_first) {
  walk_run(
      first, count, size, /*whole_units=*/true,
      [&](std::int64_t p, int c, std::int64_t byte, int bit) {
        set_carried(out, out_first, byte, bit, planes[c][p - first]);
      },
      [&](std::int64_t from, std::int64_t to) {
        const std::int64_t at = payload_pixels(from) - first;
        const unsigned char* const starts[3] = {planes[0] + at, planes[1] + at, planes[2] + at};
        extract_units(starts, out + (from - static_cast<std::int64_t>(out_first)),
                      static_cast<std::size_t>(to - from));
      });
}

// Interleaved, the units are taken a word at a time, which needs the words' bytes in memory
// order: little-endian machines only.
void embed_payload_bgr_run(unsigned char* bgr, std::int64_t first, std::int64_t count,
                           const unsigned char* data, std::size_t size, std::size_t data_first) {
  walk_run(
      first, count, size, kLittleEndian,
      [&](std::int64_t p, int c, std::int64_t byte, int bit) {
        put_bit(bgr[3 * (p - first) + 2 - c], carried_value(data, data_first, size, byte, bit));
      },
      [&](std::int64_t from, std::int64_t to) {
        unsigned char* unit = bgr + 3 * (payload_pixels(from) - first);
        for (std::int64_t n = from; n < to; ++n, unit += 9) {
          const unsigned v = data[static_cast<std::size_t>(n) - data_first];
          store64(unit, (load64(unit) & ~kTables.bgr_carry) | kTables.bgr_low8[v]);
          put_bit(unit[8], v >> bgr_bit(8));
        }
      });
}

void extract_payload_bgr_run(const unsigned char* bgr, std::int64_t first, std::int64_t count,
                             std::size_t size, unsigned char* out, std::size_t out_first) {
  walk_run(
      first, count, size, kLittleEndian,
      [&](std::int64_t p, int c, std::int64_t byte, int bit) {
        set_carried(out, out_first, byte, bit, bgr[3 * (p - first) + 2 - c]);
      },
      [&](std::int64_t from, std::int64_t to) {
        const unsigned char* unit = bgr + 3 * (payload_pixels(from) - first);
        unsigned char* o = out + (from - static_cast<std::int64_t>(out_first));
        for (std::int64_t n = from; n < to; ++n, unit += 9) {
          const unsigned lows = pack_low_bits(load64(unit) & 0x0101010101010101ull);
          *o++ = static_cast<unsigned char>(kTables.bgr_value[lows] | (unit[8] & 1u) << bgr_bit(8));
        }
      });
}

void read_length_run(const unsigned char* const planes[3], std::int64_t first, std::int64_t count,
                     std::uint32_t& length) {
  read_length(first, count, length,
              [&](std::int64_t p, int c) -> unsigned { return planes[c][p - first]; });
}

void read_length_bgr_run(const unsigned char* bgr, std::int64_t first, std::int64_t count,
                         std::uint32_t& length) {
  read_length(first, count, length,
              [&](std::int64_t p, int c) -> unsigned { return bgr[3 * (p - first) + 2 - c]; });
}

namespace {

struct Planes {
  explicit Planes(const Image& image)
      : at{const_cast<unsigned char*>(image.data(0, 0, 0, 0)),
           const_cast<unsigned char*>(image.data(0, 0, 0, 1)),
           const_cast<unsigned char*>(image.data(0, 0, 0, 2))},
        pixels(std::int64_t{image.width()} * image.height()) {}
  unsigned char* at[3];
  std::int64_t pixels;
};

}  // namespace

void embed_payload(Image& carrier, const unsigned char* data, std::size_t size) {
  const Planes planes(carrier);
  embed_payload_run(planes.at, 0, planes.pixels, data, size);
}

long read_payload_length(const Image& carrier) {
  const Planes planes(carrier);
  std::uint32_t length = 0;
  read_length_run(planes.at, 0, planes.pixels, length);
  return static_cast<long>(length);
}

void extract_payload(const Image& carrier, unsigned char* out, std::size_t size) {
  const Planes planes(carrier);
  extract_payload_run(planes.at, 0, planes.pixels, size, out);
}

}  // namespace quorlix
