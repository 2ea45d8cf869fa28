/*
 * Writes and reads numbers as the low bits of an image's first three channels. One writer and one
 * reader serve both the 24-bit length and the 8-bit bytes; the stego functions only choose the bit
 * count and convert types. The only state between calls is the caller's row and column, so the
 * length goes first and the bytes follow in order. The digit conversions stand apart and the walk
 * does not use them.
 */
#include "stego/reference_walk.h"

namespace quorlix {
namespace {

// With width 1 the test holds at each step, so the cursor goes straight down. The height is not
// checked here.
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
    // Moving on only when another bit needs a channel leaves the last step to the end of the unit.
    // Eight bits fill 3 + 3 + 2 channels: two steps in the loop and one after it, with the last
    // channel 2 untouched.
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
  // The lowest bit goes into the last element. After 24 rounds any higher bits are left over and
  // dropped, so 16777221 gives the digits of 5.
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

}  // namespace quorlix
