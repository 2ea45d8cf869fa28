/*
 * Turns an image file of any supported format into 8-bit planes, one strip of rows at a time.
 * Sniff identifies the format from the first bytes and reads what it can from the header; Open
 * then picks one of three decoders, for BMP, PNM or the image library, and fixes the bands,
 * channels and orientation. ReadPixels and ReadInto pull rows from that decoder strictly in order,
 * pass them through the colour profile if there is one, and spread the samples over the planes.
 * They share the count of pixels read and the current decoded chunk, so one ImageRows gives each
 * pixel once, from first to last. load_image drives the whole path, with memory checks, progress
 * and cancelling.
 */
#include "image/image_reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "image/jpeg_coefficients.h"
#include "image/preview.h"
#include "image/upright.h"
#include "io/memory_limit.h"
#include "io/numbers.h"
#include "io/translate.h"

namespace quorlix {
namespace {

constexpr char kRole[] = "image file";

// What a decoder of the image library holds beside the rows it hands over, as a multiple of
// them: libvips' own copy of the region, and the codec's buffers.
constexpr std::uint64_t kLibraryRowCopies = 3;

// round(v x 255 / 65535), halves rounded up.
const std::array<unsigned char, 65536>& EightBitsOf16() {
  static const auto table = [] {
    std::array<unsigned char, 65536> t{};
    for (std::uint32_t v = 0; v < 65536; ++v) {
      // Adding half the divisor before an integer division rounds to nearest: with v = 128 it is
      // 130815 / 131070 = 0, with v = 129 it is 131325 / 131070 = 1. The largest value, 65535 x
      // 511, still fits 32 bits.
      t[v] = static_cast<unsigned char>((v * 510 + 65535) / 131070);
    }
    return t;
  }();
  return table;
}

// Up to n of the file's first bytes.
StatusOr<std::size_t> ReadHead(const InputFile& file, unsigned char* head, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // pread may return fewer bytes than asked, so the loop goes on until n bytes or the end of the
    // file. It leaves the descriptor's own offset alone. A file shorter than n is no error here:
    // the caller gets the smaller count, 0 for an empty file.
    ssize_t r = ::pread(file.fd(), head + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ErrnoError("read", kRole, file.name(), errno);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

QuorlixDecoder LibraryDecoderFor(ImageFormat format) {
  switch (format) {
    case ImageFormat::kJpeg:
      return QUORLIX_DECODE_JPEG;
    case ImageFormat::kGif:
      return QUORLIX_DECODE_GIF;
    case ImageFormat::kTiff:
      return QUORLIX_DECODE_TIFF;
    case ImageFormat::kWebp:
      return QUORLIX_DECODE_WEBP;
    case ImageFormat::kHeif:
      return QUORLIX_DECODE_HEIF;
    default:
      // BMP and PNM would land here too, but Open gives those to their own decoders before it asks
      // for a library one.
      return QUORLIX_DECODE_PNG;
  }
}

// A part of a file, for the JPEG bounds' window, from C frames: nothing may throw.
int ReadJpegPart(void* context, std::uint64_t at, unsigned char* bytes, std::size_t n) noexcept {
  try {
    // The context is the InputFile that Sniff passes; its const was cast away just to fit a void
    // pointer, and is put back here.
    const auto* file = static_cast<const InputFile*>(context);
    return file->ReadExactlyAt(bytes, n, static_cast<std::int64_t>(at)).ok() ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace

// What Sniff learned, handed on to Open so that no header is parsed twice. At most one of bmp and
// pnm is set, and Open chooses the decoder by which one it is; with neither set, library holds the
// header's findings and the image library decodes the file.
struct ImageRows::Sniffed {
  ImageInfo info;
  std::optional<BmpFormat> bmp;
  std::optional<PnmHeader> pnm;
  LibraryHeader library;
};

// Cheap refusals come first: an empty file, an unknown format, then a lossy one where hidden data
// is wanted. Just after these is the header parsed. For the library formats the returned info has
// no width or height yet; Open fills them in from the decoder.
StatusOr<ImageRows::Sniffed> ImageRows::Sniff(const InputFile& file, ImageUse use) {
  unsigned char head[4096];
  StatusOr<std::size_t> got = ReadHead(file, head, sizeof head);
  if (!got.ok()) return got.status();
  const std::string& path = file.name();
  if (*got == 0) return load_error(path, tr(N_("the file is empty")));
  std::optional<ImageFormat> format = sniff_format(head, *got);
  if (!format) {
    return load_error(path, tr(N_("it is not an image in a format that this tool reads (BMP, PNM, "
                                  "PNG, JPEG, GIF, TIFF, WebP or HEIF)")));
  }
  Sniffed s;
  s.info.format = *format;
  if (use == ImageUse::kHiddenData) {
    StatusOr<bool> lossless = is_lossless(*format, file);
    if (!lossless.ok()) return lossless.status();
    if (!*lossless) {
      // TRANSLATORS: %s is the image's format, such as JPEG.
      return load_error(path, fill_in(tr(N_("it is a lossy %s, and a lossy format cannot hold "
                                            "hidden bytes")),
                                      {format_name(*format)}))
          .about(*format == ImageFormat::kJpeg ? Status::Kind::kLossyJpeg : Status::Kind::kOther);
    }
  }
  if (*format == ImageFormat::kJpeg) {
    // Floods of markers and scans, which would cost libvips' decoder time and memory out of
    // all proportion to the picture, are refused as sealing refuses them.
    char reason[256] = "";
    // This has to run before Open, which is where the image library first sees the file.
    if (quorlix_jpeg_check_bounds(ReadJpegPart, const_cast<InputFile*>(&file),
                                  static_cast<std::uint64_t>(file.size()), reason,
                                  sizeof reason) != 0) {
      return load_error(path, reason);
    }
  }
  if (*format == ImageFormat::kBmp) {
    StatusOr<BmpFormat> bmp = parse_bmp(file);
    if (!bmp.ok()) return bmp.status();
    s.info.width = bmp->layout.width;
    s.info.height = bmp->layout.height;
    s.info.palette = bmp->bits <= 8;
    s.info.bilevel = bmp->bits == 1;
    // One entry whose three components differ is enough: (10, 10, 10) is grey, (10, 10, 12) makes
    // it a colour palette. Above 8 bits a pixel the palette does not index the pixels, so it is
    // left out of account.
    for (const auto& entry : bmp->palette) {
      if (s.info.palette && (entry[0] != entry[1] || entry[1] != entry[2])) {
        s.info.palette_colour = true;
      }
    }
    if (bmp->layout.own_layout) s.info.own_bmp = bmp->layout;
    // The moves come last, as the lines above still read the layout and the palette from bmp.
    s.bmp.emplace(std::move(*bmp));
  } else if (*format == ImageFormat::kPnm) {
    StatusOr<PnmHeader> pnm = parse_pnm_header(file);
    if (!pnm.ok()) return pnm.status();
    s.info.width = pnm->width;
    s.info.height = pnm->height;
    // Kinds 1 and 4 are PNM's bitmaps, in text and binary form; in the other kinds a maxval of 1
    // leaves each sample just two values.
    s.info.bilevel = pnm->kind == 1 || pnm->kind == 4 || pnm->maxval == 1;
    s.pnm = *pnm;
  } else {
    StatusOr<LibraryHeader> checked = check_library_header(*format, file, head, *got);
    if (!checked.ok()) return checked.status();
    s.info.whole_frame = checked->whole_frame;
    s.info.palette = checked->palette;
    s.info.bilevel = checked->bilevel;
    s.library = *checked;
  }
  return s;
}

StatusOr<ImageRows> ImageRows::Open(const std::string& path, ImageUse use) {
  StatusOr<InputFile> file = InputFile::Open(path, kRole);
  if (!file.ok()) return file.status();
  StatusOr<Sniffed> sniffed = Sniff(*file, use);
  if (!sniffed.ok()) return sniffed.status();
  return Open(std::move(*file), std::move(*sniffed), use);
}

// Builds the reader around an already sniffed file. The file moves into rows first, because each
// decoder is opened on the file that rows holds, not on the parameter.
StatusOr<ImageRows> ImageRows::Open(InputFile file, Sniffed sniffed, ImageUse use) {
  // A copy, since file is moved from on the next line and the errors below still need its name.
  const std::string path = file.name();
  ImageRows rows(std::move(file), std::move(sniffed.info));
  rows.raw_ = use == ImageUse::kHiddenData;
  // For BMP and PNM the stored size is the shown size. For the library formats both are set
  // further down, once the decoder has told them.
  rows.stored_width_ = rows.info_.width;
  rows.stored_height_ = rows.info_.height;
  if (sniffed.bmp) {
    StatusOr<BmpDecoder> decoder = BmpDecoder::Open(*rows.file_, std::move(*sniffed.bmp));
    if (!decoder.ok()) return decoder.status();
    rows.bands_ = decoder->bands();
    rows.alpha_ = rows.bands_ == 4;
    // A reader of hidden data must get the samples as stored: a colour transform would change the
    // low bits.
    if (!rows.raw_ && !decoder->format().profile.empty()) {
      StatusOr<ProfileTransform> profile =
          ProfileTransform::Open(path, decoder->format().profile, rows.bands_);
      if (!profile.ok()) return profile.status();
      rows.profile_.emplace(std::move(*profile));
    }
    rows.decoder_.emplace<BmpDecoder>(std::move(*decoder));
  } else if (sniffed.pnm) {
    StatusOr<PnmDecoder> decoder = PnmDecoder::Open(*rows.file_, *sniffed.pnm, rows.raw_);
    if (!decoder.ok()) return decoder.status();
    rows.bands_ = decoder->bands();
    rows.decoder_.emplace<PnmDecoder>(std::move(*decoder));
  } else {
    // Conversion to sRGB is asked for covers alone; with any other use the samples come out as the
    // file stores them.
    StatusOr<LibraryDecoder> decoder = LibraryDecoder::Open(
        *rows.file_, LibraryDecoderFor(rows.info_.format), use == ImageUse::kCover);
    if (!decoder.ok()) return decoder.status();
    const QuorlixImageHeader& h = decoder->header();
    // The size that the library reports is checked in its own right before anything is computed
    // from it. At most 2^28 pixels pass, which keeps the products below well inside 64 bits.
    Status size = check_image_size(path, h.width, h.height);
    if (!size.ok()) return size;
    rows.stored_width_ = h.width;
    rows.stored_height_ = h.height;
    rows.bands_ = h.bands;
    rows.bytes_ = h.bytes_per_sample;
    if (use == ImageUse::kCover) {
      // A value outside 1 to 8 counts as upright, so that the turning code meets defined
      // orientations only. Uses other than a cover do not take the orientation over, and see the
      // rows as stored.
      rows.orientation_ = h.orientation >= 1 && h.orientation <= 8 ? h.orientation : 1;
    } else if (h.bytes_per_sample != 1) {
      return load_error(path,
                        tr(N_("it has 16-bit samples, which this tool never writes hidden bytes "
                              "in")));
    }
    const bool swap = swaps_sides(rows.orientation_);
    // info_ describes the image as it shows, stored_width_ and stored_height_ as it is decoded:
    // 4000 x 3000 stored with its sides swapped shows as 3000 x 4000.
    rows.info_.width = swap ? h.height : h.width;
    rows.info_.height = swap ? h.width : h.height;
    const auto pixel_bytes = static_cast<std::uint64_t>(h.bands * h.bytes_per_sample);
    const LibraryHeader& library = sniffed.library;
    if (rows.info_.whole_frame) {
      // A progressive JPEG of 4000 x 3000 pixels with 3 bands of one byte and 3 frames held counts
      // as 4000 x 3000 x 3 x 3 = 108,000,000 bytes.
      rows.info_.decoder_bytes = static_cast<std::uint64_t>(h.width) *
                                 static_cast<std::uint64_t>(h.height) * pixel_bytes *
                                 static_cast<std::uint64_t>(library.frames_held);
    } else {
      // A row of tiles or a strip as the file has them, or else a few rows at a time.
      const std::int64_t held_rows = std::max<std::int64_t>(1, library.rows_held);
      const std::int64_t held_width = std::max<std::int64_t>(h.width, library.held_width);
      // A TIFF 3000 pixels wide in tiles of 256 x 256 has a held width of 3072, so with 3 one-byte
      // bands this is 3 x 256 x 3072 x 3 = 7,077,888 bytes. Amounts up to one strip are not
      // recorded, and so cause no memory check.
      const std::uint64_t held = kLibraryRowCopies * static_cast<std::uint64_t>(held_rows) *
                                 static_cast<std::uint64_t>(held_width) * pixel_bytes;
      if (held > kStripBytes) rows.info_.decoder_bytes = held;
    }
    rows.alpha_ = h.has_alpha != 0 && h.bands >= 2;
    rows.decoder_.emplace<LibraryDecoder>(std::move(*decoder));
  }
  if (use == ImageUse::kCover) {
    // A cover always has red, green and blue, even when the file is grey; Sources repeats the grey
    // band for them. Other uses keep the file's own bands, up to four.
    rows.channels_ = rows.alpha_ ? 4 : 3;
  } else {
    rows.channels_ = rows.bands_ < 4 ? rows.bands_ : 4;
  }
  return rows;
}

// Decodes the next whole stored rows and points first at them. The pointer lasts only until the
// next decode, as the buffer belongs to the decoder or is profiled_, which is used again.
Status ImageRows::Decode(std::int64_t rows, const unsigned char** first, std::size_t* stride) {
  Status decoded = std::visit(
      [&](auto& decoder) -> Status {
        if constexpr (std::is_same_v<std::decay_t<decltype(decoder)>, std::monostate>) {
          return load_error(file_->name(), tr(N_("it has no decoder")));
        } else {
          return decoder.ReadRows(rows, first, stride);
        }
      },
      decoder_);
  if (decoded.ok() && profile_) {
    // Profile packs the rows without padding, so the decoder's stride no longer holds and must be
    // replaced. Samples are one byte here, as only the BMP path sets a profile.
    Profile(stored_width_, first, *stride, rows);
    *stride = static_cast<std::size_t>(stored_width_) * bands_;
  }
  return decoded;
}

void ImageRows::Profile(std::int64_t n, const unsigned char** first, std::size_t stride,
                        std::int64_t rows) {
  if (!profile_) return;
  // The file's own colours, turned into sRGB.
  const std::size_t row_bytes = static_cast<std::size_t>(n) * bands_;
  // The decoder's rows are read-only and may have padding between them, while the transform works
  // in place on a run of pixels; hence the packed copy.
  profiled_.resize(row_bytes * static_cast<std::size_t>(rows));
  for (std::int64_t k = 0; k < rows; ++k) {
    std::copy_n(*first + k * stride, row_bytes, profiled_.data() + k * row_bytes);
  }
  profile_->Apply(profiled_.data(), static_cast<std::size_t>(n * rows));
  *first = profiled_.data();
}

void ImageRows::Sources(int source[4]) const {
  // Which band gives each channel. Hidden data takes the raw bands; a cover's grey fills red,
  // green and blue, and its alpha is the last band.
  for (int c = 0; c < 4; ++c) source[c] = c;
  if (!raw_) {
    // Grey with alpha (2 bands) gives sources 0, 0, 0, 1, and red, green, blue and alpha give 0,
    // 1, 2, 3. Without alpha there are three channels, and the fourth source goes unused.
    if (bands_ < 3) source[0] = source[1] = source[2] = 0;
    source[3] = bands_ - 1;
  }
}

// Stores one decoded row of a stored image that shows turned, row y, into image's planes,
// converting its samples and turning it by the orientation.
Status ImageRows::StoreRow(const unsigned char* row, std::int64_t y, Image& image) const {
  const std::int64_t w = stored_width_, h = stored_height_;
  const std::size_t plane = static_cast<std::size_t>(image.width()) * image.height();
  unsigned char* planes[4] = {};
  for (int c = 0; c < channels_; ++c) planes[c] = image.data(0, 0, 0, c);
  const auto& from16 = EightBitsOf16();
  const auto* row16 = reinterpret_cast<const std::uint16_t*>(row);
  int source[4];
  Sources(source);
  for (std::int64_t x = 0; x < w; ++x) {
    const auto i = static_cast<std::size_t>(upright_index(orientation_, x, y, w, h));
    // Tested before the write, so that an index beyond the plane ends in an error and not in a
    // write outside it. The cast turns a negative index into a huge one, which the same test
    // catches.
    if (i >= plane)
      return load_error(file_->name(), tr(N_("a decoded pixel falls outside the image")));
    for (int c = 0; c < channels_; ++c) {
      const std::int64_t at = x * bands_ + source[c];
      planes[c][i] = bytes_ == 1 ? row[at] : from16[row16[at]];
    }
  }
  return Status::Ok();
}

// The pixels of one strip: as many whole rows as fit kStripBytes of planes, or part of a row when
// a single row is wider. If per_strip were 1,000,000, a width of 3,000 would give 333 rows,
// 999,000 pixels, in an image at least that tall. The width must be above zero.
std::int64_t ImageRows::StripPixels() const {
  const std::int64_t per_strip = static_cast<std::int64_t>(kStripBytes) / channels_;
  if (info_.width > per_strip) return per_strip;
  return std::min(info_.height, per_strip / info_.width) * info_.width;
}

std::int64_t ImageRows::NextStrip(std::int64_t p, std::int64_t end) const {
  const std::int64_t strip = StripPixels(), n = std::min(strip, end - p);
  // When a strip is shorter than a row, it also stops at the row's end, so that no strip spans two
  // rows: with a width of 10 and strips of 4, the steps are 4, 4 and 2, then the next row begins.
  return strip < info_.width ? std::min(n, info_.width - p % info_.width) : n;
}

Status ImageRows::CheckDecoderMemory() const {
  return info_.decoder_bytes ? check_memory(file_->name(), info_.decoder_bytes) : Status::Ok();
}

Status ImageRows::ReadInto(Image& image, std::int64_t first_row, std::int64_t rows) {
  // Rows go in order and each is given once. Comparing pixels_read_ with next_row_ refuses a
  // caller who has already taken pixels through ReadPixels, which does not move next_row_. A
  // turned image must be asked for whole, since one stored row may be spread over all the shown
  // ones.
  if (image.width() != info_.width || image.spectrum() != channels_ || first_row < 0 ||
      first_row + rows > image.height() || next_row_ + rows > info_.height ||
      pixels_read_ != next_row_ * info_.width ||
      (orientation_ != 1 && (first_row != 0 || rows != info_.height))) {
    return load_error(file_->name(), tr(N_("rows were asked for in a way this image cannot give")));
  }
  if (orientation_ == 1) {
    Status read = ReadPixels(image, first_row * info_.width, rows * info_.width);
    if (read.ok()) next_row_ += rows;
    return read;
  }
  // A turned cover is read whole, each stored row to where it shows.
  Status memory = CheckDecoderMemory();
  if (!memory.ok()) return memory;
  const std::size_t row_bytes = static_cast<std::size_t>(stored_width_) * bands_ * bytes_;
  // At least one row, even if it is larger than a strip, and never more than the image has.
  const std::int64_t strip =
      std::min(stored_height_,
               std::max<std::int64_t>(1, static_cast<std::int64_t>(kStripBytes / row_bytes)));
  for (std::int64_t y = 0; y < stored_height_;) {
    const std::int64_t n = std::min(strip, stored_height_ - y);
    const unsigned char* decoded = nullptr;
    std::size_t stride = 0;
    Status read = Decode(n, &decoded, &stride);
    if (!read.ok()) return read;
    for (std::int64_t k = 0; k < n; ++k) {
      Status stored_row = StoreRow(decoded + k * stride, y + k, image);
      if (!stored_row.ok()) return stored_row;
    }
    y += n;
  }
  next_row_ = info_.height;
  pixels_read_ = info_.width * info_.height;
  // Some decoders report damage only at the end, so the image counts as read only if Finish
  // succeeds.
  if (LibraryDecoder* library = std::get_if<LibraryDecoder>(&decoder_)) return library->Finish();
  return Status::Ok();
}

Status ImageRows::DecodePart(std::int64_t count, const unsigned char** first) {
  Status decoded = std::visit(
      [&](auto& decoder) -> Status {
        using Decoder = std::decay_t<decltype(decoder)>;
        // Only the tool's own BMP and PNM decoders can stop within a row.
        if constexpr (std::is_same_v<Decoder, BmpDecoder> || std::is_same_v<Decoder, PnmDecoder>) {
          return decoder.ReadPart(count, first);
        } else {
          return load_error(file_->name(), tr(N_("its decoder reads whole rows only")));
        }
      },
      decoder_);
  // With a single row the stride is never used to step on, so 0 will do. Without a profile this
  // call leaves first as it is.
  if (decoded.ok()) Profile(count, first, 0, 1);
  return decoded;
}

void ImageRows::StorePixels(const unsigned char* row, std::int64_t n, Image& into,
                            std::int64_t at) const {
  int source[4];
  Sources(source);
  // With three bands and three channels the sources are 0, 1, 2 for raw data and covers alike, so
  // this pass can do without the source table.
  if (bytes_ == 1 && bands_ == 3 && channels_ == 3) {  // the common case, in one pass
    unsigned char* r = into.data(0, 0, 0, 0) + at;
    unsigned char* g = into.data(0, 0, 0, 1) + at;
    unsigned char* b = into.data(0, 0, 0, 2) + at;
    for (std::int64_t x = 0; x < n; ++x, row += 3) {
      r[x] = row[0];
      g[x] = row[1];
      b[x] = row[2];
    }
    return;
  }
  const auto& from16 = EightBitsOf16();
  const auto* row16 = reinterpret_cast<const std::uint16_t*>(row);
  for (int c = 0; c < channels_; ++c) {
    unsigned char* out = into.data(0, 0, 0, c) + at;
    if (bytes_ == 1) {
      const unsigned char* in = row + source[c];
      for (std::int64_t x = 0; x < n; ++x) out[x] = in[x * bands_];
    } else {
      // The pointer steps in 16-bit samples, not bytes, so the band offset and the pixel step are
      // the same numbers as for 8-bit rows.
      const std::uint16_t* in = row16 + source[c];
      for (std::int64_t x = 0; x < n; ++x) out[x] = from16[in[x * bands_]];
    }
  }
}

// Copies the next count pixels into the planes from offset at. Only the number of pixels in the
// target matters, not its shape, so a caller may pass a one-row buffer. Requests need not match
// the decoded chunks: what is left of a chunk stays for the next call.
Status ImageRows::ReadPixels(Image& into, std::int64_t at, std::int64_t count) {
  const std::int64_t width = info_.width, total = info_.width * info_.height;
  if (orientation_ != 1 || into.spectrum() != channels_ || at < 0 || count < 0 ||
      static_cast<std::uint64_t>(at + count) >
          static_cast<std::uint64_t>(into.width()) * into.height() ||
      pixels_read_ + count > total) {
    return load_error(file_->name(),
                      tr(N_("pixels were asked for in a way this image cannot give")));
  }
  // Checked once, before the first pixel, because a decoder that works on the whole frame takes
  // its memory at the first rows.
  if (pixels_read_ == 0 && count > 0) {
    Status memory = CheckDecoderMemory();
    if (!memory.ok()) return memory;
  }
  const std::size_t pixel_bytes = static_cast<std::size_t>(bands_ * bytes_);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * pixel_bytes;
  const bool parts = !std::holds_alternative<LibraryDecoder>(decoder_);
  while (count > 0) {
    // A new decode overwrites the memory that chunk_ points to, so it waits until every pixel of
    // the old chunk is stored.
    if (chunk_left_ == 0) {
      // The next strip of whole rows, or the next part of a row too wide for one.
      const std::int64_t y = pixels_read_ / width, x = pixels_read_ % width;
      Status decoded;
      // A library decoder takes this way even when a row exceeds a strip, and then gets one row at
      // a time. Other decoders read such a row in parts, and x is non-zero only in the middle of
      // one.
      if (x == 0 && (row_bytes <= kStripBytes || !parts)) {
        const std::int64_t rows =
            std::min(info_.height - y,
                     std::max<std::int64_t>(1, static_cast<std::int64_t>(kStripBytes / row_bytes)));
        decoded = Decode(rows, &chunk_, &chunk_stride_);
        chunk_width_ = width;
        chunk_left_ = rows * width;
      } else {
        const std::int64_t n =
            std::min<std::int64_t>(width - x, std::max<std::size_t>(1, kStripBytes / pixel_bytes));
        decoded = DecodePart(n, &chunk_);
        chunk_stride_ = static_cast<std::size_t>(n) * pixel_bytes;
        chunk_width_ = n;
        chunk_left_ = n;
      }
      if (!decoded.ok()) {
        // Keeps a later call from storing pixels out of a chunk that was never filled.
        chunk_left_ = 0;
        return decoded;
      }
      chunk_at_ = 0;
      chunk_x_ = 0;
    }
    // The rest of the chunk's current row, or as much of it as is asked for.
    const std::int64_t n = std::min({count, chunk_width_ - chunk_x_, chunk_left_});
    StorePixels(chunk_ + chunk_at_ + static_cast<std::size_t>(chunk_x_) * pixel_bytes, n, into, at);
    at += n;
    count -= n;
    pixels_read_ += n;
    chunk_left_ -= n;
    chunk_x_ += n;
    // With a chunk of two rows of 5 pixels and a request for 7, the loop stores 5, moves chunk_at_
    // on by one stride, and stores 2. That leaves chunk_x_ at 2 and chunk_left_ at 3, where the
    // next call goes on.
    if (chunk_x_ == chunk_width_) {
      chunk_x_ = 0;
      chunk_at_ += chunk_stride_;
    }
  }
  if (pixels_read_ == total) {
    if (LibraryDecoder* library = std::get_if<LibraryDecoder>(&decoder_)) return library->Finish();
  }
  return Status::Ok();
}

// Gives direct access to the rows of a BMP whose layout Sniff recorded as the tool's own. Callers
// must be ready for nothing and fall back on the general reading.
std::optional<OwnBmpRows> ImageRows::own_bmp() const {
  // Its rows are read a block at a time: a row wider than a block goes in parts, as any image.
  if (!info_.own_bmp || info_.own_bmp->stride > OwnBmpRows::kBlockBytes) return std::nullopt;
  return OwnBmpRows(*file_, *info_.own_bmp);
}

StatusOr<ImageInfo> read_image_header(const std::string& path, ImageUse use) {
  StatusOr<InputFile> file = InputFile::Open(path, kRole);
  if (!file.ok()) return file.status();
  StatusOr<ImageRows::Sniffed> sniffed = ImageRows::Sniff(*file, use);
  if (!sniffed.ok()) return sniffed.status();
  // BMP and PNM tell their size to our own readers. The other formats tell it only to their
  // decoder, which reads no pixel to do so; nor does an RLE BMP's check of its codes.
  if (sniffed->pnm || (sniffed->bmp && sniffed->bmp->profile.empty())) return sniffed->info;
  // A BMP with a colour profile comes this way too, so for a cover a profile that cannot be used
  // is refused here, before any pixel is wanted.
  StatusOr<ImageRows> rows = ImageRows::Open(std::move(*file), std::move(*sniffed), use);
  if (!rows.ok()) return rows.status();
  return rows->info();
}

Status check_memory(const std::string& path, std::uint64_t bytes, const char* purpose) {
  std::optional<std::uint64_t> available = available_memory();
  // If the system does not tell how much memory is available, the check passes and an allocation
  // that fails later has to be handled where it happens.
  if (!available || bytes <= *available) return Status::Ok();
  // Whole sentences for each purpose, so that a translation can order its words freely. A purpose
  // missing from this table gets the English sentence built below.
  static constexpr KeyedText kNeeds[] = {
      // TRANSLATORS: the memory that an image needs, and the memory there is, in MiB.
      {"to decode", N_("it needs %s MiB of memory to decode, but only %s MiB are available")},
      {"to show", N_("it needs %s MiB of memory to show, but only %s MiB are available")},
      {"to seal into", N_("it needs %s MiB of memory to seal into, but only %s MiB are available")},
      {"to unseal", N_("it needs %s MiB of memory to unseal, but only %s MiB are available")},
      {"to compress", N_("it needs %s MiB of memory to compress, but only %s MiB are available")},
  };
  const char* known = tr_keyed(kNeeds, purpose);
  const std::string message = known ? known
                                    : std::string("it needs %s MiB of memory ") + purpose +
                                          ", but only %s MiB are available";
  // The need is rounded up and the available memory down, so the message never shows two equal
  // numbers: 1,048,577 bytes needed with 1,048,576 available reads as 2 MiB against 1 MiB.
  return load_error(path, fill_in(message, {thousands((bytes + (1 << 20) - 1) >> 20),
                                            thousands(*available >> 20)}));
}

StatusOr<Image> load_image(ImageRows& rows, const Progress& progress) {
  try {
    const std::int64_t width = rows.info().width, height = rows.info().height;
    const std::uint64_t planes = static_cast<std::uint64_t>(width * height * rows.channels());
    // The planes, and the decoder's own frame while they fill.
    Status memory = check_memory(rows.name(), planes + rows.info().decoder_bytes);
    if (!memory.ok()) return memory;
    const unsigned channels = static_cast<unsigned>(rows.channels());
    if (rows.turned()) {  // read whole, in one step
      Image image(static_cast<unsigned>(width), static_cast<unsigned>(height), 1, channels, 0);
      Status read = rows.ReadInto(image, 0, height);
      if (!read.ok()) return read;
      // The turned image is complete by now, so progress goes to the end in one call, and a cancel
      // is heard only here.
      if (progress &&
          !progress(static_cast<std::uint64_t>(height), static_cast<std::uint64_t>(height))) {
        return Status::Cancelled();
      }
      return image;
    }
    // A strip at a time, so that progress is told and a cancel heard. A decoder that decodes
    // the whole frame does so for the first strip, and finds a damaged file then: only after
    // it are the planes allocated, which a header may have made large.
    const std::int64_t pixels = width * height;
    Image first(static_cast<unsigned>(rows.StripPixels()), 1, 1, channels, 0);
    const std::int64_t head = rows.NextStrip(0, pixels);
    Status read = rows.ReadPixels(first, 0, head);
    if (!read.ok()) return read;
    Image image(static_cast<unsigned>(width), static_cast<unsigned>(height), 1, channels, 0);
    for (unsigned c = 0; c < channels; ++c) {
      // Planes are in row-major order without gaps, so the first head pixels lie in one run in the
      // strip as in the full image, whatever their widths.
      std::copy_n(first.data(0, 0, 0, c), head, image.data(0, 0, 0, c));
    }
    // Frees the strip before the rest of the image is read.
    first.assign();
    ProgressMeter meter(progress, static_cast<std::uint64_t>(pixels),
                        static_cast<std::uint64_t>(rows.StripPixels()));
    if (!meter.Add(static_cast<std::uint64_t>(head))) return Status::Cancelled();
    for (std::int64_t p = head; p < pixels;) {
      const std::int64_t n = rows.NextStrip(p, pixels);
      read = rows.ReadPixels(image, p, n);
      if (!read.ok()) return read;
      p += n;
      if (!meter.Add(static_cast<std::uint64_t>(n))) return Status::Cancelled();
    }
    return image;
  } catch (const cimg_library::CImgException& e) {
    // CImg reports its failures by exceptions, among them an allocation that fails; they become a
    // Status here, so callers need not catch them.
    return from_library(load_error(rows.name(), one_line(e.what())));
  } catch (const std::bad_alloc&) {
    return Status::NoMemory();
  }
}

StatusOr<Image> load_image(const std::string& path, ImageUse use, const Progress& progress) {
  StatusOr<ImageRows> rows = ImageRows::Open(path, use);
  if (!rows.ok()) return rows.status();
  return load_image(*rows, progress);
}

}  // namespace quorlix
