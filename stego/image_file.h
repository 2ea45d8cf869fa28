// Loading, previewing and saving images with CImg. BMP and PNM files are checked here and then
// decoded by CImg itself; any other format is first turned into PNM by ImageMagick's `convert`,
// run directly (no shell), so no file name can change what runs.
#ifndef QUORLIX_STEGO_IMAGE_FILE_H_
#define QUORLIX_STEGO_IMAGE_FILE_H_

#include <cstdint>
#include <string>

#include "io/status.h"
#include "stego/bit_codec.h"
#include "stego/library_errors.h"

namespace quorlix {

// Images above this many pixels are refused before anything is allocated for them.
constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 28;

// Loads the image at path as 8-bit samples.
StatusOr<Image> load_image(const std::string& path);

// Writes image as a 24-bit BMP (CImg's writer) to a temporary file beside path and renames it
// into place; an existing file at path survives any failure.
Status save_bmp(const Image& image, const std::string& path);

// Shows image in CImg's viewer until the user closes it or presses a key such as Escape.
Status preview(const Image& image);

}  // namespace quorlix

#endif  // QUORLIX_STEGO_IMAGE_FILE_H_
