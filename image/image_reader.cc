#include "image/image_reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <new>
#include <type_traits>
#include <utility>

#include "image/preview.h"
#include "image/upright.h"
#include "io/numbers.h"

namespace quorlix {
namespace {

constexpr char kRole[] = "image file";

// Rows are decoded about this many bytes at a time.
constexpr std::size_t kStripBytes = 1 << 20;

// round(v x 255 / 65535), halves rounded up.
const std::array<unsigned char, 65536>& EightBitsOf16() {
  static const auto table = [] {
    std::array<unsigned char, 65536> t{};
    for (std::uint32_t v = 0; v < 65536; ++v) {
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
      return QUORLIX_DECODE_PNG;
  }
}

// The memory the system has available now (MemAvailable), or nothing where it cannot tell.
std::optional<std::uint64_t> AvailableMemory() {
  std::FILE* meminfo = std::fopen("/proc/meminfo", "re");
  if (meminfo == nullptr) return std::nullopt;
  char line[256];
  std::optional<std::uint64_t> available;
  while (std::fgets(line, sizeof line, meminfo)) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) available = kib * 1024;
  }
  std::fclose(meminfo);
  return available;
}

}  // namespace

struct ImageRows::Sniffed {
  ImageInfo info;
  std::optional<BmpFormat> bmp;
  std::optional<PnmHeader> pnm;
  int frames_held = 1;
};

StatusOr<ImageRows::Sniffed> ImageRows::Sniff(const InputFile& file, ImageUse use) {
  unsigned char head[4096];
  StatusOr<std::size_t> got = ReadHead(file, head, sizeof head);
  if (!got.ok()) return got.status();
  const std::string& path = file.name();
  if (*got == 0) return load_error(path, "the file is empty");
  std::optional<ImageFormat> format = sniff_format(head, *got);
  if (!format) {
    return load_error(path,
                      "it is not an image in a format that this tool reads (BMP, PNM, PNG, JPEG, "
                      "GIF, TIFF, WebP or HEIF)");
  }
  Sniffed s;
  s.info.format = *format;
  if (use == ImageUse::kHiddenData) {
    StatusOr<bool> lossless = is_lossless(*format, file);
    if (!lossless.ok()) return lossless.status();
    if (!*lossless) {
      return load_error(path, std::string("it is a lossy ") + format_name(*format) +
                                  ", and a lossy format cannot hold hidden bytes");
    }
  }
  if (*format == ImageFormat::kBmp) {
    StatusOr<BmpFormat> bmp = parse_bmp(file);
    if (!bmp.ok()) return bmp.status();
    s.info.width = bmp->layout.width;
    s.info.height = bmp->layout.height;
    if (bmp->layout.own_layout) s.info.own_bmp = bmp->layout;
    s.bmp.emplace(std::move(*bmp));
  } else if (*format == ImageFormat::kPnm) {
    StatusOr<PnmHeader> pnm = parse_pnm_header(file);
    if (!pnm.ok()) return pnm.status();
    s.info.width = pnm->width;
    s.info.height = pnm->height;
    s.pnm = *pnm;
  } else {
    StatusOr<LibraryHeader> checked = check_library_header(*format, file, head, *got);
    if (!checked.ok()) return checked.status();
    s.info.whole_frame = checked->whole_frame;
    s.frames_held = checked->frames_held;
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

StatusOr<ImageRows> ImageRows::Open(InputFile file, Sniffed sniffed, ImageUse use) {
  const std::string path = file.name();
  ImageRows rows(std::move(file), std::move(sniffed.info));
  rows.raw_ = use == ImageUse::kHiddenData;
  rows.stored_width_ = rows.info_.width;
  rows.stored_height_ = rows.info_.height;
  if (rows.info_.own_bmp) {
    rows.bgr_ = true;
    return rows;
  }
  if (sniffed.bmp) {
    StatusOr<BmpDecoder> decoder = BmpDecoder::Open(*rows.file_, std::move(*sniffed.bmp));
    if (!decoder.ok()) return decoder.status();
    rows.bands_ = decoder->bands();
    rows.alpha_ = rows.bands_ == 4;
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
    StatusOr<LibraryDecoder> decoder = LibraryDecoder::Open(
        *rows.file_, LibraryDecoderFor(rows.info_.format), use == ImageUse::kCover);
    if (!decoder.ok()) return decoder.status();
    const QuorlixImageHeader& h = decoder->header();
    Status size = check_image_size(path, h.width, h.height);
    if (!size.ok()) return size;
    rows.stored_width_ = h.width;
    rows.stored_height_ = h.height;
    rows.bands_ = h.bands;
    rows.bytes_ = h.bytes_per_sample;
    if (use == ImageUse::kCover) {
      rows.orientation_ = h.orientation >= 1 && h.orientation <= 8 ? h.orientation : 1;
    } else if (h.bytes_per_sample != 1) {
      return load_error(path,
                        "it has 16-bit samples, which this tool never writes hidden bytes in");
    }
    const bool swap = swaps_sides(rows.orientation_);
    rows.info_.width = swap ? h.height : h.width;
    rows.info_.height = swap ? h.width : h.height;
    rows.info_.frame_bytes = static_cast<std::uint64_t>(h.width) *
                             static_cast<std::uint64_t>(h.height) *
                             static_cast<std::uint64_t>(h.bands * h.bytes_per_sample) *
                             static_cast<std::uint64_t>(sniffed.frames_held);
    rows.alpha_ = h.has_alpha != 0 && h.bands >= 2;
    rows.decoder_.emplace<LibraryDecoder>(std::move(*decoder));
  }
  if (use == ImageUse::kCover) {
    rows.channels_ = rows.alpha_ ? 4 : 3;
  } else {
    rows.channels_ = rows.bands_ < 4 ? rows.bands_ : 4;
  }
  return rows;
}

Status ImageRows::Decode(std::int64_t rows, const unsigned char** first, std::size_t* stride) {
  Status decoded = std::visit(
      [&](auto& decoder) -> Status {
        if constexpr (std::is_same_v<std::decay_t<decltype(decoder)>, std::monostate>) {
          return load_error(file_->name(), "it has no decoder");
        } else {
          return decoder.ReadRows(rows, first, stride);
        }
      },
      decoder_);
  if (!decoded.ok() || !profile_) return decoded;
  // The file's own colours, turned into sRGB.
  const std::size_t row_bytes = static_cast<std::size_t>(stored_width_) * bands_;
  profiled_.resize(row_bytes * static_cast<std::size_t>(rows));
  for (std::int64_t k = 0; k < rows; ++k) {
    std::copy_n(*first + k * *stride, row_bytes, profiled_.data() + k * row_bytes);
  }
  profile_->Apply(profiled_.data(), static_cast<std::size_t>(stored_width_ * rows));
  *first = profiled_.data();
  *stride = row_bytes;
  return Status::Ok();
}

// Stores one decoded row of the stored image, row y, into image's planes, converting its
// samples and turning it by the orientation.
Status ImageRows::StoreRow(const unsigned char* row, std::int64_t y, Image& image) const {
  const std::int64_t w = stored_width_, h = stored_height_;
  const std::int64_t out_width = image.width();  // the upright picture's
  const std::size_t plane = static_cast<std::size_t>(image.width()) * image.height();
  unsigned char* planes[4] = {};
  for (int c = 0; c < channels_; ++c) planes[c] = image.data(0, 0, 0, c);
  const auto& from16 = EightBitsOf16();
  const auto* row16 = reinterpret_cast<const std::uint16_t*>(row);
  auto sample = [&](std::int64_t x, int band) -> unsigned char {
    const std::int64_t i = x * bands_ + band;
    return bytes_ == 1 ? row[i] : from16[row16[i]];
  };
  // Which band gives each channel. Hidden data takes the raw bands; a cover's grey fills red,
  // green and blue, and its alpha is the last band.
  int source[4] = {0, 1, 2, 3};
  if (!raw_) {
    if (bands_ < 3) source[0] = source[1] = source[2] = 0;
    source[3] = bands_ - 1;
  }
  if (bgr_) std::swap(source[0], source[2]);
  if (orientation_ == 1 && bytes_ == 1) {  // the common cases, row to row, in one pass
    const std::size_t start = static_cast<std::size_t>(y * out_width);
    if (channels_ == 3 && bands_ == 3) {
      unsigned char *r = planes[0] + start, *g = planes[1] + start, *b = planes[2] + start;
      const int s0 = source[0], s2 = source[2];
      for (std::int64_t x = 0; x < w; ++x, row += 3) {
        r[x] = row[s0];
        g[x] = row[1];
        b[x] = row[s2];
      }
      return Status::Ok();
    }
    for (int c = 0; c < channels_; ++c) {
      unsigned char* out = planes[c] + start;
      const unsigned char* in = row + source[c];
      for (std::int64_t x = 0; x < w; ++x) out[x] = in[x * bands_];
    }
    return Status::Ok();
  }
  for (std::int64_t x = 0; x < w; ++x) {
    const auto i = static_cast<std::size_t>(upright_index(orientation_, x, y, w, h));
    if (i >= plane) return load_error(file_->name(), "a decoded pixel falls outside the image");
    for (int c = 0; c < channels_; ++c) planes[c][i] = sample(x, source[c]);
  }
  return Status::Ok();
}

Status ImageRows::ReadInto(Image& image, std::int64_t first_row, std::int64_t rows) {
  if (image.width() != info_.width || image.spectrum() != channels_ || first_row < 0 ||
      first_row + rows > image.height() || next_row_ + rows > info_.height ||
      (orientation_ != 1 && (first_row != 0 || rows != info_.height))) {
    return load_error(file_->name(), "rows were asked for in a way this image cannot give");
  }
  if (orientation_ != 1) rows = stored_height_;  // a turned cover is read whole
  // A decoder that holds the whole frame needs its memory before it hands over a row.
  if (next_row_ == 0 && info_.whole_frame) {
    Status memory = check_memory(file_->name(), info_.frame_bytes);
    if (!memory.ok()) return memory;
  }
  const std::int64_t end = next_row_ + rows;
  if (std::optional<OwnBmpRows> own = own_bmp()) {
    const std::int64_t shift = first_row - next_row_;
    Status read = own->VisitRows(
        next_row_, end, OwnBmpRows::Order::kTopDown,
        [&](const unsigned char* row, std::int64_t y) { return StoreRow(row, y + shift, image); });
    if (!read.ok()) return read;
    next_row_ = end;
    return Status::Ok();
  }
  const std::size_t row_bytes = static_cast<std::size_t>(stored_width_) * bands_ * bytes_;
  const std::int64_t strip =
      std::min(rows, std::max<std::int64_t>(1, static_cast<std::int64_t>(kStripBytes / row_bytes)));
  // Rows of the file map to rows of the image one to one, but for a turned cover, which is
  // read whole (first_row is then 0).
  const std::int64_t shift = first_row - next_row_;
  while (next_row_ < end) {
    const std::int64_t n = std::min(strip, end - next_row_);
    const unsigned char* decoded = nullptr;
    std::size_t stride = 0;
    Status read = Decode(n, &decoded, &stride);
    if (!read.ok()) return read;
    for (std::int64_t k = 0; k < n; ++k) {
      Status stored_row = StoreRow(decoded + k * stride, next_row_ + k + shift, image);
      if (!stored_row.ok()) return stored_row;
    }
    next_row_ += n;
  }
  if (next_row_ == stored_height_) {
    if (LibraryDecoder* library = std::get_if<LibraryDecoder>(&decoder_)) return library->Finish();
  }
  return Status::Ok();
}

std::optional<OwnBmpRows> ImageRows::own_bmp() const {
  if (!info_.own_bmp) return std::nullopt;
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
  StatusOr<ImageRows> rows = ImageRows::Open(std::move(*file), std::move(*sniffed), use);
  if (!rows.ok()) return rows.status();
  return rows->info();
}

Status check_memory(const std::string& path, std::uint64_t bytes) {
  std::optional<std::uint64_t> available = AvailableMemory();
  if (!available || bytes <= *available) return Status::Ok();
  return load_error(path, "it needs " + thousands((bytes + (1 << 20) - 1) >> 20) +
                              " MiB of memory to decode, but only " + thousands(*available >> 20) +
                              " MiB are available");
}

StatusOr<Image> load_image(ImageRows& rows, const Progress& progress) {
  try {
    const std::int64_t width = rows.info().width, height = rows.info().height;
    const std::uint64_t planes = static_cast<std::uint64_t>(width * height * rows.channels());
    // The planes, and the decoder's own frame while they fill.
    Status memory =
        check_memory(rows.name(), planes + (rows.info().whole_frame ? rows.info().frame_bytes : 0));
    if (!memory.ok()) return memory;
    Image image(static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                static_cast<unsigned>(rows.channels()), 0);
    // A strip of about kStripBytes at a time, so that progress is told and a cancel heard; a
    // turned cover comes in one piece.
    const std::int64_t strip =
        rows.turned() ? height
                      : std::max<std::int64_t>(
                            1, static_cast<std::int64_t>(kStripBytes) / (width * rows.channels()));
    ProgressMeter meter(progress, static_cast<std::uint64_t>(height), 1);
    for (std::int64_t y = 0; y < height; y += strip) {
      const std::int64_t n = std::min(strip, height - y);
      Status read = rows.ReadInto(image, y, n);
      if (!read.ok()) return read;
      if (!meter.Add(static_cast<std::uint64_t>(n))) return Status::Cancelled();
    }
    return image;
  } catch (const cimg_library::CImgException& e) {
    return from_library(load_error(rows.name(), one_line(e.what())));
  } catch (const std::bad_alloc&) {
    return Status::Error(kMemoryUnavailable);
  }
}

StatusOr<Image> load_image(const std::string& path, ImageUse use, const Progress& progress) {
  StatusOr<ImageRows> rows = ImageRows::Open(path, use);
  if (!rows.ok()) return rows.status();
  return load_image(*rows, progress);
}

}  // namespace quorlix
