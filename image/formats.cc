#include "image/formats.h"

#include <cctype>
#include <cstring>

namespace quorlix {
namespace {

std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Status Truncated(const std::string& path, std::int64_t have, std::int64_t need) {
  return load_error(path, "the file is truncated (" + std::to_string(have) +
                              " bytes, its header needs " + std::to_string(need) + ")");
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
  return load_error(file.name(), "the WebP file holds no picture");
}

Status check_image_size(const std::string& path, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) {
    return load_error(path, "the header gives no valid size (" + std::to_string(width) + " x " +
                                std::to_string(height) + ")");
  }
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
    return load_error(path, "the header claims " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels, more than the " +
                                std::to_string(kMaxImagePixels) + " that this tool handles");
  }
  if (width * height < kMinImagePixels) {
    return load_error(path, "it has " + std::to_string(width * height) +
                                " pixel(s); hidden data needs at least 8");
  }
  return Status::Ok();
}

StatusOr<BmpHeader> parse_bmp_header(const std::string& path, const unsigned char* head,
                                     std::size_t n, std::int64_t file_size) {
  if (n < 26) return Truncated(path, file_size, 54);
  BmpHeader h;
  h.pixel_offset = Le32(head + 0x0A);
  const std::int64_t info_size = Le32(head + 0x0E);
  unsigned bpp;
  std::uint32_t compression = 0;
  std::int64_t palette = 0, entry = 4;
  if (info_size == 12) {  // the OS/2 core header: 16-bit sizes, 3-byte palette entries
    h.width = Le16(head + 0x12);
    h.height = static_cast<std::int16_t>(Le16(head + 0x14));
    bpp = Le16(head + 0x18);
    entry = 3;
  } else {
    if (info_size < 40 || info_size > 1024) {
      return load_error(path, "unsupported BMP header of " + std::to_string(info_size) + " bytes");
    }
    if (n < 54) return Truncated(path, file_size, 54);
    h.width = static_cast<std::int32_t>(Le32(head + 0x12));
    h.height = static_cast<std::int32_t>(Le32(head + 0x16));
    bpp = Le16(head + 0x1C);
    compression = Le32(head + 0x1E);
    palette = Le32(head + 0x2E);
  }
  h.top_down = h.height < 0;
  if (h.top_down) h.height = -h.height;
  Status size = check_image_size(path, h.width, h.height);
  if (!size.ok()) return size;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return load_error(path, "unsupported BMP depth of " + std::to_string(bpp) + " bits");
  }
  if (bpp <= 8 && palette > (std::int64_t{1} << bpp)) {
    return load_error(path, "the BMP palette claims " + std::to_string(palette) + " colours for " +
                                std::to_string(bpp) + "-bit pixels");
  }
  h.stride = (h.width * bpp + 31) / 32 * 4;
  h.own_layout = info_size == 40 && Le16(head + 0x1A) == 1 && bpp == 24 && compression == 0;
  if (compression != 0 && compression != 3) return h;  // compressed: only its decoder can tell
  const std::int64_t colours = bpp <= 8 ? (palette ? palette : std::int64_t{1} << bpp) : 0;
  std::int64_t pixels_at = 14 + info_size + entry * colours;
  if (h.own_layout && h.pixel_offset < 54) {
    return load_error(path, "its pixels would start inside its header");
  }
  if (h.pixel_offset > pixels_at) pixels_at = h.pixel_offset;
  if (h.own_layout) pixels_at = h.pixel_offset;
  const std::int64_t need = pixels_at + h.stride * h.height;
  if (file_size < need) return Truncated(path, file_size, need);
  return h;
}

StatusOr<PnmHeader> parse_pnm_header(const std::string& path, const unsigned char* head,
                                     std::size_t n, std::int64_t file_size) {
  const int kind = head[1] - '0';
  const int fields = (kind == 1 || kind == 4) ? 2 : 3;
  std::int64_t values[3] = {0, 0, 1};
  std::size_t i = 2;
  for (int f = 0; f < fields; ++f) {
    for (;;) {  // whitespace and comments
      while (i < n && std::isspace(head[i])) ++i;
      if (i < n && head[i] == '#') {
        while (i < n && head[i] != '\n') ++i;
        continue;
      }
      break;
    }
    if (i >= n || !std::isdigit(head[i])) {
      return load_error(path, "the PNM header is damaged or truncated");
    }
    values[f] = 0;
    while (i < n && std::isdigit(head[i]) && values[f] <= kMaxImagePixels) {
      values[f] = values[f] * 10 + (head[i++] - '0');
    }
  }
  Status size = check_image_size(path, values[0], values[1]);
  if (!size.ok()) return size;
  const std::int64_t maxval = values[2];
  if (maxval < 1 || maxval > 65535) {
    return load_error(path, "the PNM header gives a largest sample value of " +
                                std::to_string(maxval) + ", outside 1 to 65535");
  }
  PnmHeader h;
  h.width = values[0];
  h.height = values[1];
  h.channels = (kind == 3 || kind == 6) ? 3 : 1;
  const std::int64_t pixels = h.width * h.height;
  const std::int64_t sample = maxval > 255 ? 2 : 1;
  const std::int64_t samples = pixels * h.channels;
  std::int64_t need = 0;
  switch (kind) {
    case 1:
      need = pixels;
      break;  // one digit per pixel at least
    case 2:
    case 3:
      need = 2 * samples - 1;
      break;  // a digit and a separator
    case 4:
      need = (h.width + 7) / 8 * h.height;
      break;  // packed bits
    default:
      need = samples * sample;
      break;  // binary samples
  }
  need += static_cast<std::int64_t>(i) + 1;
  if (file_size < need) return Truncated(path, file_size, need);
  return h;
}

}  // namespace quorlix
