// Writing image files: a 24-bit BMP in this tool's own layout (image/own_bmp.h) or a lossless
// PNG, chosen by the name's extension; nothing else, since a lossy format would destroy the
// hidden bytes. Neither writes metadata.
#ifndef QUORLIX_IMAGE_IMAGE_WRITER_H_
#define QUORLIX_IMAGE_IMAGE_WRITER_H_

#include <string>

#include "image/image.h"
#include "io/output_file.h"
#include "io/status.h"

namespace quorlix {

// The formats that the tool writes, chosen by the name's extension, in any case: .bmp (a 24-bit
// BMP, which cannot hold alpha) and .png (lossless, alpha kept). Any other name is refused
// before anything is written, since a lossy format would destroy the hidden bytes.
enum class OutputFormat { kBmp, kPng };
StatusOr<OutputFormat> output_format(const std::string& path);

// Writes image to a temporary file beside path and renames it into place; an existing file at
// path survives any failure. options give a new file its permissions.
Status save_image(const Image& image, const std::string& path, const OutputOptions& options = {});

Status save_bmp(const Image& image, const std::string& path, const OutputOptions& options = {});
Status save_png(const Image& image, const std::string& path, const OutputOptions& options = {});

// Writes image into out, which the caller commits: the BMP layout that save_bmp writes, or a PNG
// that keeps a fourth channel as alpha.
Status write_image(const Image& image, OutputFormat format, OutputFile& out);

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_IMAGE_WRITER_H_
