// Writes a JPEG's first component to standard output for the JPEG detectability bench: its
// width and height in blocks (two 32-bit numbers), its quantisation table (64 16-bit numbers,
// natural order) and its coefficients (16-bit, block by block, natural order), little-endian.
//
// Usage: jpeg_coefficients FILE.jpg
#include <cstdio>

#include "image/jpeg_cover.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jpeg_coefficients FILE.jpg\n");
    return 2;
  }
  quorlix::StatusOr<quorlix::InputFile> in = quorlix::InputFile::Open(argv[1], "image file");
  if (!in.ok()) {
    std::fprintf(stderr, "jpeg_coefficients: %s\n", in.status().message().c_str());
    return 1;
  }
  quorlix::StatusOr<quorlix::JpegCover> cover = quorlix::read_jpeg_cover(*in);
  if (!cover.ok()) {
    std::fprintf(stderr, "jpeg_coefficients: %s\n", cover.status().message().c_str());
    return 1;
  }
  const QuorlixJpegComponent& c = cover->component(0);
  const std::uint32_t size[2] = {c.width_in_blocks, c.height_in_blocks};
  std::fwrite(size, sizeof size, 1, stdout);
  std::fwrite(c.quant, sizeof c.quant, 1, stdout);
  std::fwrite(c.coef, sizeof(std::int16_t) * 64, std::size_t{c.width_in_blocks} * c.height_in_blocks,
              stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
