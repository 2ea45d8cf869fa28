// Which image formats this tool reads, told from a file's first bytes and never from its name,
// and the headers of BMP and PNM, which are parsed here before any decoder sees the file.
//
// The BMP that this tool writes, and reads back on a fast path of its own:
//
//   offset  size  value
//   0       2     "BM"
//   2       4     file size: 54 + stride x height
//   10      4     54, where the pixels start
//   14      4     40, the size of the info header
//   18      4     width W > 0
//   22      4     height H: > 0 for rows stored bottom-up, < 0 for top-down
//   26      2     1 plane
//   28      2     24 bits per pixel
//   30      4     0, no compression
//   34      4     stride x height
//   38, 42  4     256 pixels per metre, each way (only written)
//   54            rows, bottom-up: each pixel as blue, green, red, each row padded with zero
//                 bytes to the stride, a multiple of 4 bytes
//
// All numbers are little-endian. The fast path takes any file with the 40-byte info header, one
// plane, 24 bits and no compression whose pixels the file holds; every other BMP is decoded by
// the image library.
#ifndef QUORLIX_IMAGE_FORMATS_H_
#define QUORLIX_IMAGE_FORMATS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "io/input_file.h"
#include "io/status.h"

namespace quorlix {

// Images above this many pixels are refused before anything is allocated for them.
constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 28;

// The hidden length takes the first 8 pixels: a smaller image can hold nothing.
constexpr std::int64_t kMinImagePixels = 8;

enum class ImageFormat { kBmp, kPnm, kPng, kJpeg, kGif, kTiff, kWebp, kHeif };

const char* format_name(ImageFormat format);

// The format that the file's first bytes announce, or nothing for a format this tool does not
// read. head holds the first n bytes.
std::optional<ImageFormat> sniff_format(const unsigned char* head, std::size_t n);

// Whether the file's format keeps its samples exactly. JPEG, HEIF and lossy WebP change the low
// bits when they are written, so they can never carry hidden bytes.
StatusOr<bool> is_lossless(ImageFormat format, const InputFile& file);

// A BMP header, checked against the file's size.
struct BmpHeader {
  std::int64_t width = 0, height = 0;  // height as a count of rows
  bool top_down = false;
  bool own_layout = false;  // 24-bit, uncompressed, 40-byte info header: read by our own reader
  std::int64_t pixel_offset = 0;
  std::int64_t stride = 0;  // bytes per stored row
};
// head holds the file's first n bytes (at least 54 for a valid BMP).
StatusOr<BmpHeader> parse_bmp_header(const std::string& path, const unsigned char* head,
                                     std::size_t n, std::int64_t file_size);

// The width and height that a PNM header announces, checked against the file's size.
struct PnmHeader {
  std::int64_t width = 0, height = 0;
  int channels = 0;
};
StatusOr<PnmHeader> parse_pnm_header(const std::string& path, const unsigned char* head,
                                     std::size_t n, std::int64_t file_size);

// Refuses sizes that are not positive or exceed kMaxImagePixels, and images of fewer than
// kMinImagePixels pixels, before anything is allocated for them.
Status check_image_size(const std::string& path, std::int64_t width, std::int64_t height);

// The 54-byte header of the BMP that this tool writes (above) for a width x height image, and
// the bytes of each of its rows.
std::array<unsigned char, 54> own_bmp_header(std::uint32_t width, std::uint32_t height);
std::uint32_t own_bmp_stride(std::uint32_t width);

// The error for a file that its header or its decoder says is not a valid image.
Status load_error(const std::string& path, const std::string& reason);

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_FORMATS_H_
