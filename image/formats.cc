#include "image/formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "io/translate.h"

namespace quorlix {
namespace {

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

Status load_error(const std::string& path, const std::string& reason) {
  return PathError("load", "image file", path, reason);
}

const char* format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::kBmp:
      return "BMP";
    case ImageFormat::kPnm:
      return "PNM";
    case ImageFormat::kPng:
      return "PNG";
    case ImageFormat::kJpeg:
      return "JPEG";
    case ImageFormat::kGif:
      return "GIF";
    case ImageFormat::kTiff:
      return "TIFF";
    case ImageFormat::kWebp:
      return "WebP";
    case ImageFormat::kHeif:
      return "HEIF";
  }
  return "?";
}

std::optional<ImageFormat> sniff_format(const unsigned char* head, std::size_t n) {
  auto starts = [&](const char* magic, std::size_t at = 0) {
    const std::size_t len = std::strlen(magic);
    return n >= at + len && std::memcmp(head + at, magic, len) == 0;
  };
  if (starts("BM")) return ImageFormat::kBmp;
  if (n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') return ImageFormat::kPnm;
  if (starts("\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (starts("\xff\xd8\xff")) return ImageFormat::kJpeg;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::kGif;
  if (starts("II*") && n >= 4 && head[3] == 0) return ImageFormat::kTiff;
  if (starts("MM") && n >= 4 && head[2] == 0 && head[3] == '*') return ImageFormat::kTiff;
  if (starts("RIFF") && starts("WEBP", 8)) return ImageFormat::kWebp;
  if (starts("ftyp", 4)) {
    for (const char* brand :
         {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"}) {
      if (starts(brand, 8)) return ImageFormat::kHeif;
    }
  }
  return std::nullopt;
}

StatusOr<bool> is_lossless(ImageFormat format, const InputFile& file) {
  if (format == ImageFormat::kJpeg || format == ImageFormat::kHeif) return false;
  if (format != ImageFormat::kWebp) return true;
  // A WebP holds its picture in a "VP8 " chunk (lossy) or a "VP8L" chunk (lossless), after
  // the chunks of the extended format, if any.
  std::int64_t at = 12;
  for (int chunks = 0; chunks < 64 && at + 8 <= file.size(); ++chunks) {
    unsigned char chunk[8];
    Status read = file.ReadExactlyAt(chunk, sizeof chunk, at);
    if (!read.ok()) return read;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) return false;
    if (std::memcmp(chunk, "VP8L", 4) == 0) return true;
    at += 8 + ((static_cast<std::int64_t>(Le32(chunk + 4)) + 1) & ~std::int64_t{1});
  }
  return load_error(file.name(), tr(N_("the WebP file holds no picture")));
}

Status check_image_size(const std::string& path, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) {
    // TRANSLATORS: the width and height that the header gives.
    return load_error(path, fill_in(tr(N_("the header gives no valid size (%s x %s)")),
                                    {std::to_string(width), std::to_string(height)}));
  }
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
    // TRANSLATORS: the width and height that the header gives, then the most pixels that this
    // tool handles.
    return load_error(path, fill_in(tr(N_("the header claims %s x %s pixels, more than the %s "
                                          "that this tool handles")),
                                    {std::to_string(width), std::to_string(height),
                                     std::to_string(kMaxImagePixels)}));
  }
  if (width * height < kMinImagePixels) {
    return load_error(path, fill_in(tr_n("it has %s pixel(s); hidden data needs at least 8",
                                         "it has %s pixel(s); hidden data needs at least 8",
                                         static_cast<std::uint64_t>(width * height)),
                                    {std::to_string(width * height)}));
  }
  return Status::Ok();
}

namespace {

std::uint32_t Be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
std::uint32_t Be32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

Status TooManyPixels(const std::string& path, const char* kind, std::int64_t width,
                     std::int64_t height, std::int64_t bytes) {
  return load_error(
      // TRANSLATORS: the width and height that the header gives, the kind of file (PNG, JPEG, GIF
      // frame) and its bytes.
      path, fill_in(tr(N_("its header claims %s x %s pixels, more than a %s of %s "
                          "bytes can hold")),
                    {std::to_string(width), std::to_string(height), kind, std::to_string(bytes)}));
}

// A PNG's image header: deflate packs at most 1,032 bytes into one, so the raw rows (a filter
// byte and the packed samples each) bound the pixels a file of its size can hold.
StatusOr<LibraryHeader> CheckPng(const InputFile& file, const unsigned char* head, std::size_t n) {
  LibraryHeader header;
  if (n < 29 || std::memcmp(head + 12, "IHDR", 4) != 0) {
    return load_error(file.name(), tr(N_("the PNG has no image header where it must start")));
  }
  const std::int64_t width = Be32(head + 16), height = Be32(head + 20);
  const int depth = head[24], colour = head[25];
  const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  const std::int64_t row = 1 + (width * depth * channels + 7) / 8;
  Status size = check_image_size(file.name(), width, height);
  if (!size.ok()) return size;
  if (height * row > 1032 * file.size() + 4096) {
    return TooManyPixels(file.name(), "PNG", width, height, file.size());
  }
  header.whole_frame = head[28] != 0;  // interlaced
  header.palette = colour == 3;
  header.bilevel = depth == 1;
  return header;
}

// A file read through a small buffer, for walking its blocks.
class Walker {
 public:
  explicit Walker(const InputFile& file) : file_(file) {}
  // The byte at offset at, or -1 beyond the end.
  StatusOr<int> At(std::int64_t at) {
    if (at >= file_.size()) return -1;
    if (at < from_ || at >= from_ + got_) {
      got_ = static_cast<std::int64_t>(std::min<std::int64_t>(sizeof buffer_, file_.size() - at));
      Status read = file_.ReadExactlyAt(buffer_, static_cast<std::size_t>(got_), at);
      if (!read.ok()) return read;
      from_ = at;
    }
    return buffer_[at - from_];
  }

 private:
  const InputFile& file_;
  unsigned char buffer_[1 << 16];
  std::int64_t from_ = 0, got_ = 0;
};

// A GIF's first frame must cover its screen (else the rest would be no picture at all), and
// LZW, whose codes take at least (minimum size + 1) bits and stand for at most 4,096 pixels
// each, bounds the pixels that its data can hold.
StatusOr<LibraryHeader> CheckGif(const InputFile& file, const unsigned char* head, std::size_t n) {
  LibraryHeader header;
  header.whole_frame = true;
  const std::string& path = file.name();
  if (n < 13) return load_error(path, tr(N_("the GIF header is truncated")));
  const std::int64_t screen_w = Le16(head + 6), screen_h = Le16(head + 8);
  Walker walk(file);
  std::int64_t at = 13 + ((head[10] & 0x80) ? 3 << ((head[10] & 7) + 1) : 0);
  auto skip_blocks = [&](std::int64_t& bytes) -> Status {  // data sub-blocks, to the empty one
    bytes = 0;
    for (;;) {
      StatusOr<int> size = walk.At(at);
      if (!size.ok()) return size.status();
      if (*size < 0) return load_error(path, tr(N_("the GIF is truncated")));
      at += 1 + *size;
      bytes += *size;
      if (*size == 0) return Status::Ok();
    }
  };
  for (;;) {
    StatusOr<int> block = walk.At(at);
    if (!block.ok()) return block.status();
    if (*block == 0x21) {  // an extension: its label, then its sub-blocks
      at += 2;
      std::int64_t ignored;
      Status skipped = skip_blocks(ignored);
      if (!skipped.ok()) return skipped;
      continue;
    }
    if (*block != 0x2C) return load_error(path, tr(N_("the GIF holds no picture")));
    unsigned char d[10];
    if (at + 10 > file.size()) return load_error(path, tr(N_("the GIF is truncated")));
    Status read = file.ReadExactlyAt(d, sizeof d, at);
    if (!read.ok()) return read;
    const std::int64_t left = Le16(d + 1), top = Le16(d + 3), w = Le16(d + 5), h = Le16(d + 7);
    if (left != 0 || top != 0 || w != screen_w || h != screen_h) {
      return load_error(
          // TRANSLATORS: the frame's width and height, its left and top, and the screen's width
          // and height.
          path, fill_in(tr(N_("its first frame covers only %s x %s pixels at %s, "
                              "%s of its screen of %s x %s, and the rest holds no "
                              "data")),
                        {std::to_string(w), std::to_string(h), std::to_string(left),
                         std::to_string(top), std::to_string(screen_w), std::to_string(screen_h)}));
    }
    header.palette = true;
    // The frame's own colour table, or else the screen's: two entries are 1 bit a pixel.
    const int table = (d[9] & 0x80) ? (d[9] & 7) : (head[10] & 0x80) ? (head[10] & 7) : -1;
    header.bilevel = table == 0;
    at += 10 + ((d[9] & 0x80) ? 3 << ((d[9] & 7) + 1) : 0);
    StatusOr<int> minimum = walk.At(at++);
    if (!minimum.ok()) return minimum.status();
    if (*minimum < 0) return load_error(path, tr(N_("the GIF is truncated")));
    std::int64_t data = 0;
    Status skipped = skip_blocks(data);
    if (!skipped.ok()) return skipped;
    if (w * h > 4096 * (8 * data / (*minimum + 1) + 1)) {
      return TooManyPixels(path, tr(N_("GIF frame")), w, h, data);
    }
    return header;
  }
}

// A JPEG's frame header. Huffman coding spends at least a bit on each 8 x 8 block's DC value and
// one on its end of block, so a sequential JPEG of N bytes holds at most 256 N pixels; a
// progressive one, whose runs of ends of block cost next to nothing, is decoded whole.
StatusOr<LibraryHeader> CheckJpeg(const InputFile& file) {
  LibraryHeader header;
  const std::string& path = file.name();
  for (std::int64_t at = 2; at + 4 <= file.size();) {
    unsigned char m[4];
    Status read = file.ReadExactlyAt(m, sizeof m, at);
    if (!read.ok()) return read;
    if (m[0] != 0xFF) return load_error(path, tr(N_("it is damaged (its markers are broken)")));
    if (m[1] == 0xFF) {  // fill
      ++at;
      continue;
    }
    const int marker = m[1];
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;  // end, or the scan before any frame header
    const std::int64_t length = Be16(m + 2);
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      unsigned char f[6];
      read = file.ReadExactlyAt(f, sizeof f, at + 4);
      if (!read.ok()) return read;
      const std::int64_t height = Be16(f + 1), width = Be16(f + 3);
      const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      const bool arithmetic = marker >= 0xC9;
      if (!progressive && !arithmetic && height > 0 && width * height > 256 * file.size() + 65536) {
        return TooManyPixels(path, "JPEG", width, height, file.size());
      }
      header.whole_frame = progressive;
      header.frames_held = progressive ? 3 : 1;  // 16-bit coefficients, and the frame
      return header;
    }
    at += 2 + length;
  }
  return header;
}

// A WebP's chunks must lie inside it. libvips decodes the whole frame, and for a lossless one
// libwebp holds a second.
StatusOr<LibraryHeader> CheckWebp(const InputFile& file, const unsigned char* head, std::size_t n) {
  LibraryHeader header;
  header.whole_frame = true;
  const std::string& path = file.name();
  const std::int64_t riff = n >= 8 ? std::int64_t{Le32(head + 4)} + 8 : 0;
  if (riff > file.size()) {
    return load_error(path, fill_in(tr(N_("the file is truncated (%s bytes, its header needs %s)")),
                                    {std::to_string(file.size()), std::to_string(riff)}));
  }
  for (std::int64_t at = 12; at + 8 <= riff;) {
    unsigned char chunk[8];
    Status read = file.ReadExactlyAt(chunk, sizeof chunk, at);
    if (!read.ok()) return read;
    const std::int64_t size = Le32(chunk + 4);
    if (at + 8 + size > riff)
      return load_error(path, tr(N_("it is damaged (a chunk passes its end)")));
    if (std::memcmp(chunk, "VP8L", 4) == 0) header.frames_held = 2;
    at += 8 + ((size + 1) & ~std::int64_t{1});
  }
  return header;
}

// A TIFF's first image: the decoder reads a row of its tiles, or a strip, at a time, which a
// file may make as tall as the image.
StatusOr<LibraryHeader> CheckTiff(const InputFile& file, const unsigned char* head, std::size_t n) {
  LibraryHeader header;
  if (n < 8) return load_error(file.name(), tr(N_("the TIFF header is truncated")));
  const bool little = head[0] == 'I';
  auto u16 = [&](const unsigned char* p) { return little ? Le16(p) : Be16(p); };
  auto u32 = [&](const unsigned char* p) { return little ? Le32(p) : Be32(p); };
  const std::int64_t ifd = u32(head + 4);
  unsigned char count_bytes[2];
  if (ifd + 2 > file.size())
    return load_error(file.name(), tr(N_("its first TIFF directory is missing")));
  Status read = file.ReadExactlyAt(count_bytes, 2, ifd);
  if (!read.ok()) return read;
  const std::int64_t entries = std::min<std::uint32_t>(u16(count_bytes), 4096);
  std::vector<unsigned char> table(static_cast<std::size_t>(entries * 12));
  if (ifd + 2 + entries * 12 > file.size()) {
    return load_error(file.name(), tr(N_("its first TIFF directory is truncated")));
  }
  read = file.ReadExactlyAt(table.data(), table.size(), ifd + 2);
  if (!read.ok()) return read;
  std::int64_t width = 0, height = 0, rows_per_strip = 0, tile_width = 0, tile_length = 0;
  for (std::int64_t e = 0; e < entries; ++e) {
    const unsigned char* entry = table.data() + e * 12;
    const std::uint32_t tag = u16(entry), type = u16(entry + 2);
    // A SHORT or LONG value held in the entry itself.
    const std::int64_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : -1;
    if (value < 0) continue;
    switch (tag) {
      case 256:
        width = value;
        break;
      case 257:
        height = value;
        break;
      case 258:  // bits per sample
        header.bilevel = value == 1;
        break;
      case 262:  // photometric interpretation
        header.palette = value == 3;
        break;
      case 278:
        rows_per_strip = value;
        break;
      case 322:
        tile_width = value;
        break;
      case 323:
        tile_length = value;
        break;
      default:
        break;
    }
  }
  if (tile_width > 0 && tile_length > 0) {
    header.rows_held = tile_length;
    header.held_width = (width + tile_width - 1) / tile_width * tile_width;
  } else {
    header.rows_held = rows_per_strip > 0 ? std::min(rows_per_strip, height) : height;
    header.held_width = width;
  }
  return header;
}

}  // namespace

StatusOr<LibraryHeader> check_library_header(ImageFormat format, const InputFile& file,
                                             const unsigned char* head, std::size_t n) {
  switch (format) {
    case ImageFormat::kPng:
      return CheckPng(file, head, n);
    case ImageFormat::kGif:
      return CheckGif(file, head, n);
    case ImageFormat::kJpeg:
      return CheckJpeg(file);
    case ImageFormat::kWebp:
      return CheckWebp(file, head, n);
    case ImageFormat::kTiff:
      return CheckTiff(file, head, n);
    case ImageFormat::kHeif: {
      LibraryHeader header;
      header.whole_frame = true;
      return header;
    }
    default:
      return LibraryHeader();
  }
}

}  // namespace quorlix
