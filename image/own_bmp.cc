/*
 * Builds the headers of 24-bit and 8-bit grey BMPs, and checks or copies the stored rows of a BMP
 * without decoding them. The grey header begins as a copy of the 24-bit one and then overwrites
 * the fields that differ, so a change to a shared field reaches both. The row methods count rows
 * as the file stores them, and work out each offset from the layout.
 */
#include "image/own_bmp.h"

namespace quorlix {

// Rounds up to a multiple of 4: width 5 gives 15 bytes, and 18 / 4 * 4 = 16.
std::uint32_t own_bmp_stride(std::uint32_t width) { return (3 * width + 3) / 4 * 4; }

std::array<unsigned char, 54> own_bmp_header(std::uint32_t width, std::uint32_t height) {
  // The product is 32 bits wide, like the field it fills, so callers must keep the whole file
  // below 4 GiB.
  const std::uint32_t pixel_bytes = own_bmp_stride(width) * height;
  std::array<unsigned char, 54> header = {'B', 'M'};
  auto put32 = [&header](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(0x02, 54 + pixel_bytes);
  put32(0x0A, 54);
  put32(0x0E, 40);
  put32(0x12, width);
  put32(0x16, height);
  header[0x1A] = 1;
  header[0x1C] = 24;
  put32(0x22, pixel_bytes);
  put32(0x26, 256);
  put32(0x2A, 256);
  return header;
}

std::vector<unsigned char> grey_bmp_header(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t pixel_bytes = grey_bmp_stride(width) * height;
  std::vector<unsigned char> header(kGreyBmpPixels, 0);
  const std::array<unsigned char, 54> own = own_bmp_header(width, height);
  std::copy(own.begin(), own.end(), header.begin());
  auto put32 = [&header](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(0x02, kGreyBmpPixels + pixel_bytes);
  put32(0x0A, kGreyBmpPixels);
  header[0x1C] = 8;
  put32(0x22, pixel_bytes);
  put32(0x2E, 256);  // colours in the palette
  for (std::uint32_t i = 0; i < 256; ++i) {
    // The fourth byte of each entry keeps the zero that the vector was filled with.
    for (int c = 0; c < 3; ++c) header[54 + 4 * i + c] = static_cast<unsigned char>(i);
  }
  return header;
}

StatusOr<bool> OwnBmpRows::PaddingIsZero(std::int64_t first, std::int64_t count) const {
  // A stride rounded up to 4 leaves 0 to 3 bytes, which is what the buffer holds: width 5 leaves
  // 16 - 15 = 1.
  const std::int64_t pad = layout_.stride - 3 * layout_.width;
  if (pad == 0) return true;
  unsigned char bytes[3];
  for (std::int64_t r = first; r < first + count; ++r) {
    Status read =
        file_->ReadExactlyAt(bytes, static_cast<std::size_t>(pad),
                             layout_.pixel_offset + r * layout_.stride + 3 * layout_.width);
    if (!read.ok()) return read;
    for (std::int64_t i = 0; i < pad; ++i) {
      if (bytes[i] != 0) return false;
    }
  }
  return true;
}

Status OwnBmpRows::CopyStoredRows(OutputFile& out, std::int64_t first, std::int64_t count) const {
  return out.CopyFrom(*file_, layout_.pixel_offset + first * layout_.stride,
                      static_cast<std::uint64_t>(count * layout_.stride));
}

}  // namespace quorlix
