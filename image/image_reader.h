// Reading image files. A file is opened as the file that its name names and nothing else (no
// standard input for "-", no patterns, no "format:" prefixes); its format is told from its
// first bytes; its header is read and checked before any pixel buffer exists; and no buffer
// that a decoder did not fully write is ever handed out.
#ifndef QUORLIX_IMAGE_IMAGE_READER_H_
#define QUORLIX_IMAGE_IMAGE_READER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/formats.h"
#include "image/image.h"
#include "image/library_decoder.h"
#include "image/own_bmp.h"
#include "io/input_file.h"
#include "io/progress.h"
#include "io/status.h"

namespace quorlix {

// What an image is read for.
enum class ImageUse {
  // A cover: 8-bit sRGB, exactly. Samples are scaled to 0..255 and rounded half up, palettes
  // and grey expanded to red, green and blue, CMYK converted, and the picture turned upright by
  // its EXIF orientation. An alpha channel is kept as a fourth channel.
  kCover,
  // An image to take hidden bytes from: its raw 8-bit samples, unrotated and unconverted. A
  // lossy format is refused, since it cannot hold hidden bytes.
  kHiddenData,
};

struct ImageInfo {
  ImageFormat format = ImageFormat::kBmp;
  std::int64_t width = 0, height = 0;  // as the image is loaded: upright for a cover
  // The BMP layout that this tool writes, which is read without the image library.
  std::optional<BmpHeader> own_bmp;
};

// The image's header, checked, without decoding its pixels.
StatusOr<ImageInfo> read_image_header(const std::string& path, ImageUse use);

// An image opened for decoding, its rows read top row first into an Image's planes.
class ImageRows {
 public:
  static StatusOr<ImageRows> Open(const std::string& path, ImageUse use);

  const ImageInfo& info() const { return info_; }
  // The channels of the planes it fills: 3 or 4 for a cover, the file's own for hidden data.
  int channels() const { return channels_; }
  const std::string& name() const { return file_.name(); }
  // The file's permission bits, which outputs made from it take.
  std::optional<unsigned> permissions() const { return file_.permissions(); }
  // This tool's own BMP, whose stored rows can be read and copied where they lie; nothing for
  // any other image. It reads through this object, which must outlive it.
  std::optional<OwnBmpRows> own_bmp() const;
  // Whether the picture is stored turned (an EXIF orientation other than 1): it is then read
  // whole, in one call of ReadInto.
  bool turned() const { return orientation_ != 1; }
  // Decodes the next rows into rows [first_row, first_row + rows) of image, whose width and
  // channels are this image's. A turned cover is read whole.
  Status ReadInto(Image& image, std::int64_t first_row, std::int64_t rows);

 private:
  ImageRows(InputFile file, ImageInfo info) : file_(std::move(file)), info_(std::move(info)) {}
  // The rest of Open, once the file's first bytes have told its format (and, with known_size,
  // the size its header gives).
  static StatusOr<ImageRows> Open(InputFile file, ImageInfo info, bool known_size, ImageUse use);
  friend StatusOr<ImageInfo> read_image_header(const std::string& path, ImageUse use);
  Status StoreRow(const unsigned char* row, std::int64_t y, Image& image) const;

  InputFile file_;
  ImageInfo info_;
  std::optional<LibraryDecoder> decoder_;  // none for this tool's own BMP
  int channels_ = 3;
  int bands_ = 3, bytes_ = 1;  // of the decoded rows
  bool alpha_ = false, bgr_ = false, raw_ = false;
  int orientation_ = 1;
  std::int64_t stored_width_ = 0, stored_height_ = 0;  // before orientation
  std::int64_t next_row_ = 0;
  std::vector<unsigned char> buffer_;
};

// Loads the whole image, zero-filled before the decoder writes every sample of it, reporting
// the rows decoded.
StatusOr<Image> load_image(const std::string& path, ImageUse use, const Progress& progress = {});
// The same for an image already opened, none of whose rows have been read yet.
StatusOr<Image> load_image(ImageRows& rows, const Progress& progress = {});

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_IMAGE_READER_H_
