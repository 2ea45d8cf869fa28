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
  // Whether its pixels are indexes into a palette, and whether it has two levels only (1 bit a
  // pixel): every change by one would add a colour, or a grey, that it did not have.
  bool palette = false, bilevel = false;
  // Whether its palette, where the header gives it (a BMP's), has an entry that is not grey.
  bool palette_colour = false;
  // Whether the decoder decodes the whole frame before it hands over a row (lossless WebP,
  // GIF, progressive JPEG, interlaced PNG and the like).
  bool whole_frame = false;
  // The memory that the image library's decoder holds at once, where it is more than a strip:
  // the whole frame, a row of TIFF tiles or a tall strip, or rows wider than a strip. It is
  // checked against the memory available before the first pixel is decoded.
  std::uint64_t decoder_bytes = 0;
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
  // This tool's own BMP, whose stored rows can be read and copied where they lie, a block of
  // them at a time; nothing for any other image, or for one whose rows are wider than a block.
  // It reads through this object, which must outlive it.
  std::optional<OwnBmpRows> own_bmp() const;
  // Whether the picture is stored turned (an EXIF orientation other than 1): it is then read
  // whole, in one call of ReadInto.
  bool turned() const { return orientation_ != 1; }
  // Decodes the next rows into rows [first_row, first_row + rows) of image, whose width and
  // channels are this image's. A turned cover is read whole. Once the last row is in, the
  // decoder is let finish, and the damage that it tells of only then fails this call too.
  Status ReadInto(Image& image, std::int64_t first_row, std::int64_t rows);
  // Decodes the next count pixels, in row-major order, into pixels [at, at + count) of the
  // planes of into, whose channels are this image's: a strip of rows, or a run of any length.
  // Rows wider than a strip are decoded a part at a time by our own readers, so that no more
  // of them is held than kStripBytes; the image library's decoders hold a row of their own.
  // The last pixel lets the decoder finish, as ReadInto does. REQUIRES: !turned().
  Status ReadPixels(Image& into, std::int64_t at, std::int64_t count);
  // Decoded pixels are held about this many bytes at a time.
  static constexpr std::size_t kStripBytes = 1 << 20;
  // The pixels of a strip of this image, in planes of at most kStripBytes: whole rows, as
  // many as fit, or a part of a row where one row is more than that.
  std::int64_t StripPixels() const;
  // The pixels of the strip that starts at pixel p: StripPixels(), but never past the end of a
  // row that goes in parts, nor past pixel `end`.
  std::int64_t NextStrip(std::int64_t p, std::int64_t end) const;

 private:
  ImageRows(InputFile file, ImageInfo info)
      : file_(std::make_unique<InputFile>(std::move(file))), info_(std::move(info)) {}
  // The rest of Open, once the file's first bytes have told its format.
  struct Sniffed;
  static StatusOr<ImageRows> Open(InputFile file, Sniffed sniffed, ImageUse use);
  static StatusOr<Sniffed> Sniff(const InputFile& file, ImageUse use);
  friend StatusOr<ImageInfo> read_image_header(const std::string& path, ImageUse use);
  Status Decode(std::int64_t rows, const unsigned char** first, std::size_t* stride);
  // Decodes the next count pixels of a row too wide to decode whole.
  Status DecodePart(std::int64_t count, const unsigned char** first);
  // Turns n decoded pixels by the profile, if there is one: first then points at them.
  void Profile(std::int64_t n, const unsigned char** first, std::size_t stride, std::int64_t rows);
  // Which decoded band gives each channel.
  void Sources(int source[4]) const;
  Status StoreRow(const unsigned char* row, std::int64_t y, Image& image) const;
  // Stores n decoded pixels from row into pixels [at, at + n) of into's planes.
  void StorePixels(const unsigned char* row, std::int64_t n, Image& into, std::int64_t at) const;
  // Checks, before the first pixel is decoded, the memory that the decoder needs at once.
  Status CheckDecoderMemory() const;

  // Where it stays while this object moves: the decoders read through it.
  std::unique_ptr<InputFile> file_;
  ImageInfo info_;
  std::variant<std::monostate, BmpDecoder, PnmDecoder, LibraryDecoder> decoder_;
  std::optional<ProfileTransform> profile_;  // a BMP's own colour profile, into sRGB
  int channels_ = 3;
  int bands_ = 3, bytes_ = 1;  // of the decoded rows
  bool alpha_ = false, raw_ = false;
  int orientation_ = 1;
  std::int64_t stored_width_ = 0, stored_height_ = 0;  // before orientation
  std::int64_t next_row_ = 0;
  std::vector<unsigned char> profiled_;  // rows turned by profile_
  // The decoded pixels that ReadPixels hands out: rows of chunk_width_ pixels, chunk_stride_
  // bytes apart, of which chunk_left_ pixels remain from chunk_at_ (a byte offset) on.
  const unsigned char* chunk_ = nullptr;
  std::size_t chunk_stride_ = 0, chunk_at_ = 0;
  std::int64_t chunk_width_ = 0, chunk_x_ = 0, chunk_left_ = 0;
  std::int64_t pixels_read_ = 0;
};

// Loads the whole image, zero-filled before the decoder writes every sample of it, reporting
// the rows decoded. The memory that it and the decoder need is checked first against the
// memory available. A decoder that decodes the whole frame before it hands over a row
// (info().whole_frame) does that in its first strip, which is then reported as one step: a
// cancel is heard before it and after it, not during it.
StatusOr<Image> load_image(const std::string& path, ImageUse use, const Progress& progress = {});
// The same for an image already opened, none of whose rows have been read yet.
StatusOr<Image> load_image(ImageRows& rows, const Progress& progress = {});

// Refuses an image whose decoding, or what is done with it (the purpose: "to decode", "to show",
// "to seal into", "to unseal", "to compress"), needs more memory than the system has available
// now.
Status check_memory(const std::string& path, std::uint64_t bytes,
                    const char* purpose = "to decode");

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_IMAGE_READER_H_
