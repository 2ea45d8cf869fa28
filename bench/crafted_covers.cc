// crafted_covers FOLDER: writes the crafted covers that the benchmarks time, each a header that
// promises 16384 x 16384 pixels (16383 for WebP) followed by almost nothing: PNG, interlaced
// PNG, GIF, TIFF, JPEG, lossless and lossy WebP.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The casts keep the low eight bits of each shifted value, so 16384 (0x4000) becomes 00 40 here
// and 40 00 in Be16.
std::string Le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string Be32(std::uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

std::string PngChunk(const std::string& type, const std::string& data) {
  // The CRC covers the type and the data, while the length field counts the data alone.
  const std::string body = type + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return Be32(static_cast<std::uint32_t>(data.size())) + body + Be32(crc);
}

std::string Png(bool interlaced) {
  const std::string ihdr = Be32(16384) + Be32(16384) + std::string("\x08\x02\x00\x00", 4) +
                           std::string(1, interlaced ? '\x01' : '\x00');
  // The IDAT data is a complete zlib stream that inflates to nothing, so the chunks are well
  // formed but hold no pixels. Strings with zero bytes need their explicit lengths, since a plain
  // literal would end at the first one.
  return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr) +
         PngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
         PngChunk("IEND", "");
}

std::string Gif() {
  // The LZW data 44 01 holds three 3-bit codes, low bits first: 4 (clear), 0 (one pixel), 5 (end).
  return "GIF89a" + Le16(16384) + Le16(16384) + std::string("\x80\x00\x00", 3) +
         std::string("\x00\x00\x00\xff\xff\xff", 6) + "," + Le16(0) + Le16(0) + Le16(16384) +
         Le16(16384) + std::string("\x00\x02\x02\x44\x01\x00;", 8);
}

std::string Tiff() {
  const struct {
    unsigned tag, type, value;
  } entries[] = {{256, 4, 16384}, {257, 4, 16384}, {258, 3, 8},     {259, 3, 1}, {262, 3, 1},
                 {273, 4, 0},     {277, 3, 1},     {278, 4, 16384}, {279, 4, 4}};
  std::string t = std::string("II*\0", 4) + Le32(8) + Le16(9);
  // The strip follows the header, the entry count, nine 12-byte entries and the next-directory
  // offset: 8 + 2 + 108 + 4 = 122. Adding an entry changes both nines, here and in the count
  // above.
  const std::uint32_t data = 8 + 2 + 9 * 12 + 4;
  for (const auto& e : entries) {
    t += Le16(e.tag) + Le16(e.type) + Le32(1);
    const unsigned v = e.tag == 273 ? data : e.value;
    t += e.type == 3 ? Le16(v) + Le16(0) : Le32(v);
  }
  return t + Le32(0) + std::string("\x01\x02\x03\x04", 4);
}

// A baseline JPEG's markers up to its scan, with a frame of 16384 x 16384 grey pixels, then a
// few bytes of scan and its end.
std::string Jpeg() {
  std::string j = "\xff\xd8";
  std::string dqt = std::string("\x00", 1) + std::string(64, '\x01');
  j += "\xff\xdb" + Be16(2 + static_cast<unsigned>(dqt.size())) + dqt;
  j += "\xff\xc0" + Be16(11) + std::string("\x08", 1) + Be16(16384) + Be16(16384) +
       std::string("\x01\x01\x11\x00", 4);
  // One code of one bit, standing for symbol 0. Used for DC and, with the class changed below, for
  // AC, it makes each grey block two zero bits, so the four scan bytes cover 16 of the 4,194,304
  // blocks.
  std::string dht = std::string("\x00", 1) + std::string("\x01", 1) + std::string(15, '\x00') +
                    std::string("\x00", 1);
  j += "\xff\xc4" + Be16(2 + static_cast<unsigned>(dht.size())) + dht;
  dht[0] = '\x10';
  j += "\xff\xc4" + Be16(2 + static_cast<unsigned>(dht.size())) + dht;
  j += "\xff\xda" + Be16(8) + std::string("\x01\x01\x00\x00\x3f\x00", 6);
  return j + std::string("\x00\x00\x00\x00", 4) + "\xff\xd9";
}

std::string Webp(bool lossless) {
  std::string chunk;
  if (lossless) {
    // VP8L stores each side minus one in 14 bits, so 16383 is written as 16382; bit 28 is the
    // alpha flag.
    const std::uint32_t bits = 16382u | (16382u << 14) | (1u << 28);
    chunk = "VP8L" + Le32(8) + std::string("\x2f", 1) + Le32(bits) + std::string(3, '\0');
  } else {
    const std::uint32_t tag = (1u << 4) | (10u << 5);
    chunk = "VP8 " + Le32(14) + Le32(tag).substr(0, 3) + std::string("\x9d\x01\x2a", 3) +
            Le16(16383) + Le16(16383) + std::string(4, '\0');
  }
  // The RIFF size leaves out its own eight-byte header but counts "WEBP": the lossless chunk of 16
  // bytes gives 20.
  return "RIFF" + Le32(4 + static_cast<std::uint32_t>(chunk.size())) + "WEBP" + chunk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: crafted_covers FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::pair<const char*, std::string> files[] = {
      {"crafted-tiny.png", Png(false)},    {"crafted-interlaced.png", Png(true)},
      {"crafted-tiny.gif", Gif()},         {"crafted-tiny.tif", Tiff()},
      {"crafted-tiny.jpg", Jpeg()},        {"crafted-lossless.webp", Webp(true)},
      {"crafted-lossy.webp", Webp(false)},
  };
  for (const auto& [name, bytes] : files) {
    // The temporary stream closes at the end of the statement; binary mode keeps newline bytes
    // untranslated.
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  }
  return 0;
}
