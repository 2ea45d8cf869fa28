// Which image formats this tool reads, told from a file's first bytes and never from its name,
// and the headers of BMP and PNM, which are parsed here before any decoder sees the file.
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

// Where the rows of an uncompressed BMP lie: what own_bmp.h and bmp_reader.h read.
struct BmpHeader {
  std::int64_t width = 0, height = 0;  // height as a count of rows
  bool top_down = false;
  bool own_layout = false;  // 24-bit, uncompressed, 40-byte info header: see image/own_bmp.h
  std::int64_t pixel_offset = 0;
  std::int64_t stride = 0;  // bytes per stored row
};

// What the header of a file that the image library decodes says, read by our own code before
// the library sees it.
struct LibraryHeader {
  // The decoder decodes the whole frame before it hands over any row, and holds this many
  // frames' worth of memory to do so (a progressive JPEG's coefficients, or lossless WebP's
  // own frame beside the library's).
  bool whole_frame = false;
  int frames_held = 1;
  // Otherwise, the rows that it decodes at once where the file says so (a TIFF's tiles or
  // strips), and how wide they are, in pixels; 0 where it decodes a row or a few at a time.
  std::int64_t rows_held = 0, held_width = 0;
  // Whether its pixels are indexes into a palette, and whether it has 1 bit a pixel.
  bool palette = false, bilevel = false;
};
// Checks what our own reading of the header can: that a PNG, GIF or JPEG could hold the
// pixels it claims in as many bytes as it has (compression bounds how small a file of a given
// size can be), that a GIF's first frame covers its screen, that a WebP's chunks lie inside
// it; and tells whether the decoder will need the whole frame. head holds the first n bytes.
StatusOr<LibraryHeader> check_library_header(ImageFormat format, const InputFile& file,
                                             const unsigned char* head, std::size_t n);

// Refuses sizes that are not positive or exceed kMaxImagePixels, and images of fewer than
// kMinImagePixels pixels, before anything is allocated for them.
Status check_image_size(const std::string& path, std::int64_t width, std::int64_t height);

// The error for a file that its header or its decoder says is not a valid image.
Status load_error(const std::string& path, const std::string& reason);

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_FORMATS_H_
