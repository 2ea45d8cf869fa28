// Hand-made JPEGs that libjpeg reads, for the refusals that a crafted file must meet: any
// number of components (libjpeg takes up to 10), markers that carry no length where a parser
// may not expect them, and as many scans and markers as a test wants. The picture is 8 x 8
// pixels, every component sampled 1 x 1; the first four (libjpeg finds no other in a scan) are
// sent in a scan each, each block's DC difference and its end-of-block coded by one-code
// Huffman tables.
#ifndef QUORLIX_TESTS_CRAFTED_JPEG_H_
#define QUORLIX_TESTS_CRAFTED_JPEG_H_

#include <cstddef>
#include <string>

namespace quorlix::testing {

struct CraftedJpeg {
  int components = 1;
  // A parameterless marker (RST0) right after SOI, before the frame header.
  bool restart_before_frame = false;
  // A COM segment that holds a fake SOS where a parser that read RST0 as if it had a length
  // would land: 65,474 bytes after it.
  bool fake_scan_in_comment = false;
  // Markers before the frame: this many COM segments of comment_bytes each.
  int comments = 0;
  std::size_t comment_bytes = 0;
  // Each component's scan sent this many times over (sequential, so libjpeg reads each again).
  int repeats = 1;
};

inline std::string Segment(unsigned char marker, const std::string& body) {
  const std::size_t n = body.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8),
                     static_cast<char>(n & 0xFF)} +
         body;
}

inline std::string MakeCraftedJpeg(const CraftedJpeg& shape) {
  std::string jpeg = "\xFF\xD8";
  if (shape.restart_before_frame) jpeg += "\xFF\xD0";
  const int n = shape.components;
  std::string frame = {8, 0, 8, 0, 8, static_cast<char>(n)};  // 8-bit, 8 x 8, n components
  for (int c = 0; c < n; ++c) frame += {static_cast<char>(c + 1), 0x11, 0};
  jpeg += Segment(0xC0, frame);
  jpeg += Segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
  // One code of one bit each: DC difference 0, and EOB.
  std::string table(16, '\0');
  table[0] = 1;
  jpeg += Segment(0xC4, std::string(1, '\x00') + table + std::string(1, '\0'));
  jpeg += Segment(0xC4, std::string(1, '\x10') + table + std::string(1, '\0'));
  if (shape.fake_scan_in_comment) {
    const std::size_t restart_at = 2, land = restart_at + 2 + 0xFFC0;
    const std::size_t payload_at = jpeg.size() + 4;
    std::string comment(land - payload_at + 16, '\0');
    comment[land - payload_at] = '\xFF';
    comment[land - payload_at + 1] = '\xDA';
    jpeg += Segment(0xFE, comment);
  }
  for (int i = 0; i < shape.comments; ++i)
    jpeg += Segment(0xFE, std::string(shape.comment_bytes, 'c'));
  for (int r = 0; r < shape.repeats; ++r) {
    for (int c = 0; c < n && c < 4; ++c) {
      jpeg += Segment(0xDA, {1, static_cast<char>(c + 1), 0x00, 0, 63, 0});
      jpeg += '\x3F';  // "0" for the DC, "0" for EOB, then six 1 bits
    }
  }
  return jpeg + "\xFF\xD9";
}

}  // namespace quorlix::testing

#endif  // QUORLIX_TESTS_CRAFTED_JPEG_H_
