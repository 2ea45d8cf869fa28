// Writing image files: a 24-bit BMP in this tool's own layout (image/own_bmp.h), or an 8-bit
// grey one, or a lossless PNG, chosen by the name's extension; nothing else, since a lossy
// format would destroy the hidden bytes. Neither writes metadata.
#ifndef QUORLIX_IMAGE_IMAGE_WRITER_H_
#define QUORLIX_IMAGE_IMAGE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/image.h"
#include "io/output_file.h"
#include "io/status.h"

namespace quorlix {

// The formats that the tool writes, chosen by the name's extension, in any case: .bmp (a 24-bit
// BMP, which cannot hold alpha) and .png (lossless, alpha kept). Any other name is refused
// before anything is written, since a lossy format would destroy the hidden bytes.
enum class OutputFormat { kBmp, kPng };
StatusOr<OutputFormat> output_format(const std::string& path);

// PNG readers refuse images wider or taller than this (libpng's limits, which most of them
// keep).
constexpr std::int64_t kMaxPngWidth = 1000000;
constexpr std::int64_t kMaxPngHeight = 1000000;
// Refuses an image of this size that path's format cannot hold, or that other programs could
// not read back: before any work is done for it.
Status check_output_size(const std::string& path, OutputFormat format, std::int64_t width,
                         std::int64_t height);

// Writes image to a temporary file beside path and renames it into place; an existing file at
// path survives any failure. options give a new file its permissions.
Status save_image(const Image& image, const std::string& path, const OutputOptions& options = {});

Status save_bmp(const Image& image, const std::string& path, const OutputOptions& options = {});
Status save_png(const Image& image, const std::string& path, const OutputOptions& options = {});

// Writes image into out, which the caller commits: the BMP layout that save_bmp writes, or a PNG
// that keeps a fourth channel as alpha.
Status write_image(const Image& image, OutputFormat format, OutputFile& out);

// Writes an image a strip of rows at a time, top row first, into out, which the caller commits.
// The kernel is handed blocks of about kBlockBytes, never single rows: a BMP's rows are stored
// bottom-up, so each strip goes, reversed, as one block to its place in the file; a PNG's rows
// go through image/png_encoder.h, on every core, whose output is gathered into blocks.
class ImageWriter {
 public:
  static constexpr std::size_t kBlockBytes = OutputFile::kBlockBytes;

  // A width x height image of 3 channels, or 4 for a PNG that keeps alpha (a BMP drops it); or
  // a grey one, of 1 channel, or 2 for a PNG that keeps alpha: an 8-bit BMP with a grey palette
  // (image/own_bmp.h), or a grey PNG.
  static StatusOr<ImageWriter> Open(OutputFile& out, OutputFormat format, std::int64_t width,
                                    std::int64_t height, int channels);
  ImageWriter(ImageWriter&&) noexcept;
  ImageWriter& operator=(ImageWriter&&) = delete;
  ~ImageWriter();

  // Writes rows [0, rows) of strip, whose width is the image's and which has at least 3
  // channels (4 for alpha), as the image's next rows.
  Status Write(const Image& strip, std::int64_t rows);
  // Writes pixels [0, count) of run's planes as the image's next count pixels, in row-major
  // order: whole rows, or parts of one row that is too wide to be held whole.
  Status WritePixels(const Image& run, std::int64_t count);
  // Once every row has been written.
  Status Finish();

 private:
  struct Png;
  ImageWriter(OutputFile& out, OutputFormat format, std::int64_t width, std::int64_t height,
              int channels);
  std::uint32_t BmpStride() const;
  std::uint64_t BmpRowOffset(std::int64_t y) const;
  // n pixels of the planes from pixel `from`, as a BMP row stores them, into px.
  void BmpPixels(const unsigned char* const planes[3], std::int64_t from, std::int64_t n,
                 unsigned char* px) const;
  // The next rows, whole, whose pixels the planes hold from their start.
  Status WriteBmpRows(const unsigned char* const planes[3], std::int64_t rows);
  // The next n pixels, within one row.
  Status WriteBmpPart(const unsigned char* const planes[3], std::int64_t n);
  // Pixels [from, from + n) of the planes, into the row being gathered from its column x on;
  // a row that is complete goes to the encoder.
  Status WritePngPart(const unsigned char* const planes[4], std::int64_t from, std::int64_t x,
                      std::int64_t n);

  OutputFile* out_;
  OutputFormat format_;
  std::int64_t width_, height_;
  int channels_;
  std::int64_t next_pixel_ = 0;
  std::vector<unsigned char> block_;
  std::unique_ptr<Png> png_;
};

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_IMAGE_WRITER_H_
