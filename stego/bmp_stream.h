// Hiding in, and extracting from, a cover that is a plain 24-bit BMP, without holding the image
// in memory, a block of rows at a time. The payload lies in the top rows, which a bottom-up BMP
// stores last: hiding copies the rows below them as they are (inside the kernel, where the cover's
// rows are laid out as the output's) and reads, embeds and writes only the rows that the payload
// reaches. The output is byte for byte the BMP that the whole-image path saves.
#ifndef QUORLIX_STEGO_BMP_STREAM_H_
#define QUORLIX_STEGO_BMP_STREAM_H_

#include <cstddef>
#include <string>

#include "image/formats.h"
#include "io/input_file.h"
#include "io/status.h"

namespace quorlix {

// Hides size bytes of data in the BMP cover, whose header is bmp, and writes the result to
// image_out as the 24-bit BMP that save_bmp writes.
// REQUIRES: bmp.own_layout, and the payload fits (size <= payload_capacity).
Status stream_hide_bmp(const InputFile& cover, const BmpHeader& bmp, const unsigned char* data,
                       std::size_t size, const std::string& image_out);

// The hidden length, and the size bytes that follow it, read from the rows that hold them.
// REQUIRES: bmp.own_layout, at least 8 pixels, and 8 + 3 * size <= width * height.
StatusOr<long> read_bmp_payload_length(const InputFile& image, const BmpHeader& bmp);
Status stream_extract_bmp(const InputFile& image, const BmpHeader& bmp, unsigned char* out,
                          std::size_t size);

}  // namespace quorlix

#endif  // QUORLIX_STEGO_BMP_STREAM_H_
