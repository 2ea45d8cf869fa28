#include "stego/bit_codec.h"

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
// the layout is element p of each plane.
void embed_payload(Image& carrier, const unsigned char* data, std::size_t size) {
  unsigned char* r = carrier.data(0, 0, 0, 0);
  unsigned char* g = carrier.data(0, 0, 0, 1);
  unsigned char* b = carrier.data(0, 0, 0, 2);
  auto put = [](unsigned char& sample, unsigned bit) {
    sample = static_cast<unsigned char>((sample & 0xFE) | (bit & 1));
  };
  const unsigned long length = size;
  for (int p = 0; p < 8; ++p) {
    const int shift = 21 - 3 * p;
    put(r[p], static_cast<unsigned>(length >> (shift + 2)));
    put(g[p], static_cast<unsigned>(length >> (shift + 1)));
    put(b[p], static_cast<unsigned>(length >> shift));
  }
  for (std::size_t n = 0; n < size; ++n) {
    const unsigned v = data[n];
    const std::size_t p = 8 + 3 * n;
    put(r[p], v >> 7);
    put(g[p], v >> 6);
    put(b[p], v >> 5);
    put(r[p + 1], v >> 4);
    put(g[p + 1], v >> 3);
    put(b[p + 1], v >> 2);
    put(r[p + 2], v >> 1);
    put(g[p + 2], v);
  }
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
  const unsigned char* r = carrier.data(0, 0, 0, 0);
  const unsigned char* g = carrier.data(0, 0, 0, 1);
  const unsigned char* b = carrier.data(0, 0, 0, 2);
  for (std::size_t n = 0; n < size; ++n) {
    const std::size_t p = 8 + 3 * n;
    out[n] = static_cast<unsigned char>(
        ((r[p] & 1) << 7) | ((g[p] & 1) << 6) | ((b[p] & 1) << 5) | ((r[p + 1] & 1) << 4) |
        ((g[p + 1] & 1) << 3) | ((b[p + 1] & 1) << 2) | ((r[p + 2] & 1) << 1) | (g[p + 2] & 1));
  }
}

}  // namespace quorlix
