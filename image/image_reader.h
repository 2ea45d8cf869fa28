// Reading image files. A file is opened as the file that its name names and nothing else (no
// standard input for "-", no patterns, no "format:" prefixes); its format is told from its
// first bytes; its header is read and checked before any pixel buffer exists; and no buffer
// that a decoder did not fully write is ever handed out. BMP and PNM are read by our own
// readers; the other formats by the image library's, in a module loaded when first needed.
#ifndef QUORLIX_IMAGE_IMAGE_READER_H_
#define QUORLIX_IMAGE_IMAGE_READER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "image/bmp_reader.h"
#include "image/formats.h"
#include "image/image.h"
#include "image/library_decoder.h"
#include "image/own_bmp.h"
#include "image/pnm_reader.h"
#include "io/input_file.h"
#include "io/progress.h"
#include "io/status.h"

namespace quorlix {

// What an image is read for.
enum class ImageUse {
  // A cover: 8-bit sRGB, exactly. Samples are scaled to 0..255 and rounded half up, palettes
  // and grey expanded to red, green and blue, colours turned into sRGB through the image's own
  // colour profile (or from CMYK, Lab and the like), and the picture turned upright by its
  // EXIF orientation. An alpha channel is kept as a fourth channel.
  kCover,
  // An image to take hidden bytes from: its raw 8-bit samples, unrotated and unconverted. A
  // lossy format is refused, since it cannot hold hidden bytes.
  kHiddenData,
};

struct ImageInfo {
  ImageFormat format = ImageFormat::kBmp;
  std::int64_t width = 0, height = 0;  // as the image is loaded: upright for a cover
  // The BMP layout that this tool writes, which is read without decoding.
  std::optional<BmpHeader> own_bmp;
  // Whether the decoder decodes the whole frame before it hands over a row (lossless WebP,
  // GIF, progressive JPEG, interlaced PNG and the like), and the memory that frame takes.
  bool whole_frame = false;
  std::uint64_t frame_bytes = 0;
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
  const std::string& name() const { return file_->name(); }
  // The file's permission bits, which outputs made from it take.
  std::optional<unsigned> permissions() const { return file_->permissions(); }
  // Which file it is, whatever its name.
  const FileId& id() const { return file_->id(); }
  // This tool's own BMP, whose stored rows can be read and copied where they lie; nothing for
  // any other image. It reads through this object, which must outlive it.
  std::optional<OwnBmpRows> own_bmp() const;
  // Whether the picture is stored turned (an EXIF orientation other than 1): it is then read
  // whole, in one call of ReadInto.
  bool turned() const { return orientation_ != 1; }
  // Decodes the next rows into rows [first_row, first_row + rows) of image, whose width and
  // channels are this image's. A turned cover is read whole. Once the last row is in, the
  // decoder is let finish, and the damage that it tells of only then fails this call too.
  Status ReadInto(Image& image, std::int64_t first_row, std::int64_t rows);

 private:
  ImageRows(InputFile file, ImageInfo info)
      : file_(std::make_unique<InputFile>(std::move(file))), info_(std::move(info)) {}
  // The rest of Open, once the file's first bytes have told its format.
  struct Sniffed;
  static StatusOr<ImageRows> Open(InputFile file, Sniffed sniffed, ImageUse use);
  static StatusOr<Sniffed> Sniff(const InputFile& file, ImageUse use);
  friend StatusOr<ImageInfo> read_image_header(const std::string& path, ImageUse use);
  Status Decode(std::int64_t rows, const unsigned char** first, std::size_t* stride);
  Status StoreRow(const unsigned char* row, std::int64_t y, Image& image) const;

  // Where it stays while this object moves: the decoders read through it.
  std::unique_ptr<InputFile> file_;
  ImageInfo info_;
  std::variant<std::monostate, BmpDecoder, PnmDecoder, LibraryDecoder> decoder_;
  std::optional<ProfileTransform> profile_;  // a BMP's own colour profile, into sRGB
  int channels_ = 3;
  int bands_ = 3, bytes_ = 1;  // of the decoded rows
  bool alpha_ = false, bgr_ = false, raw_ = false;
  int orientation_ = 1;
  std::int64_t stored_width_ = 0, stored_height_ = 0;  // before orientation
  std::int64_t next_row_ = 0;
  std::vector<unsigned char> profiled_;  // rows turned by profile_
};

// Loads the whole image, zero-filled before the decoder writes every sample of it, reporting
// the rows decoded. The memory that it and the decoder need is checked first against the
// memory available. A decoder that decodes the whole frame before it hands over a row
// (info().whole_frame) does that in its first strip, which is then reported as one step: a
// cancel is heard before it and after it, not during it.
StatusOr<Image> load_image(const std::string& path, ImageUse use, const Progress& progress = {});
// The same for an image already opened, none of whose rows have been read yet.
StatusOr<Image> load_image(ImageRows& rows, const Progress& progress = {});

// Refuses an image whose decoding needs more memory than the system has available now.
Status check_memory(const std::string& path, std::uint64_t bytes);

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_IMAGE_READER_H_
