// The decoders of libquorlix-vips.so: libvips' own loaders for PNG, JPEG, GIF, TIFF, WebP and
// HEIF, and its ImageMagick loader, with an explicit coder, for BMP and PNM. Every other loader
// is blocked, so that no file can make the library read a format that a cover never needs
// (SVG, PDF and the like pull in other files). Loads fail on truncated files, and any warning
// that the library gives while decoding fails the decode too.
#include <unistd.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "image/decoder_api.h"

namespace {

constexpr const char* kAllowedLoaders[] = {
    "VipsForeignLoadPngSource",  "VipsForeignLoadJpegSource", "VipsForeignLoadNsgifSource",
    "VipsForeignLoadTiffSource", "VipsForeignLoadWebpSource", "VipsForeignLoadHeifSource",
    "VipsForeignLoadMagickFile",
};

std::once_flag started;
std::string start_failure;

std::mutex warning_lock;
std::string first_warning;

void KeepWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  std::lock_guard<std::mutex> hold(warning_lock);
  if (first_warning.empty()) first_warning = message ? message : "a warning";
}

std::string TakeWarning() {
  std::lock_guard<std::mutex> hold(warning_lock);
  std::string warning;
  warning.swap(first_warning);
  return warning;
}

bool Start() {
  std::call_once(started, [] {
    if (VIPS_INIT("quorlix") != 0) {
      start_failure = vips_error_buffer();
      return;
    }
    vips_concurrency_set(1);  // rows are decoded on the caller's thread, one region at a time
    vips_cache_set_max(0);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING), KeepWarning,
                      nullptr);
  });
  return start_failure.empty();
}

// The library's messages name the descriptor's path and ImageMagick's source files; the user
// needs only the reason. "libMagick error: improper image header `/proc/self/fd/5' @
// error/bmp.c/..." becomes "improper image header".
std::string Reason(std::string text) {
  for (const char* noise : {"magick2vips: ", "libMagick error: ", "VipsForeignLoad: "}) {
    for (std::size_t at; (at = text.find(noise)) != std::string::npos;) {
      text.erase(at, std::strlen(noise));
    }
  }
  for (std::size_t at; (at = text.find(" `")) != std::string::npos;) {
    std::size_t end = text.find('\'', at);
    text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
  }
  for (std::size_t at; (at = text.find(" @ ")) != std::string::npos;) {
    text.erase(at, text.find('\n', at) - at);
  }
  std::string line;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && line.find(part) == std::string::npos) {
      if (!line.empty()) line += "; ";
      line += part;
    }
    start = end + 1;
  }
  return line.empty() ? "the decoder failed" : line;
}

void Report(char* error, std::size_t size, const std::string& reason) {
  if (size == 0) return;
  std::snprintf(error, size, "%s", reason.c_str());
}

// Why the library failed: its error, or else the warning it gave before failing.
std::string LibraryReason() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  if (text.empty()) text = TakeWarning();
  return Reason(text);
}

struct Session {
  VipsImage* image = nullptr;
  VipsRegion* region = nullptr;
  int next_row = 0;
  ~Session() {
    if (region) g_object_unref(region);
    if (image) g_object_unref(image);
  }
};

VipsImage* Load(int fd, QuorlixDecoder decoder) {
  if (decoder == QUORLIX_DECODE_MAGICK_BMP || decoder == QUORLIX_DECODE_MAGICK_PNM) {
    // ImageMagick takes a name: the coder is given, and the name is the descriptor's, so no
    // file name typed by the user ever reaches it.
    const std::string name = std::string(decoder == QUORLIX_DECODE_MAGICK_BMP ? "BMP:" : "PNM:") +
                             "/proc/self/fd/" + std::to_string(fd);
    VipsImage* out = nullptr;
    if (vips_magickload(name.c_str(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                        VIPS_FAIL_ON_TRUNCATED, nullptr) != 0) {
      return nullptr;
    }
    return out;
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  VipsSource* source = vips_source_new_from_descriptor(fd);
  if (source == nullptr) return nullptr;
  // libvips' own loaders, each reading from the source sequentially and failing on a file cut
  // short. They all take the same arguments.
  using SourceLoader = int (*)(VipsSource*, VipsImage**, ...);
  SourceLoader load = nullptr;
  switch (decoder) {
    case QUORLIX_DECODE_PNG:
      load = vips_pngload_source;
      break;
    case QUORLIX_DECODE_JPEG:
      load = vips_jpegload_source;
      break;
    case QUORLIX_DECODE_GIF:
      load = vips_gifload_source;
      break;
    case QUORLIX_DECODE_TIFF:
      load = vips_tiffload_source;
      break;
    case QUORLIX_DECODE_WEBP:
      load = vips_webpload_source;
      break;
    case QUORLIX_DECODE_HEIF:
      load = vips_heifload_source;
      break;
    default:
      break;
  }
  VipsImage* out = nullptr;
  const int failed = load ? load(source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                 VIPS_FAIL_ON_TRUNCATED, nullptr)
                          : -1;
  g_object_unref(source);
  return failed == 0 ? out : nullptr;
}

void* Open(int fd, QuorlixDecoder decoder, int to_srgb, QuorlixImageHeader* header, char* error,
           std::size_t error_size) {
  if (!Start()) {
    Report(error, error_size, "the image library cannot start: " + Reason(start_failure));
    return nullptr;
  }
  vips_error_clear();
  TakeWarning();
  auto session = std::make_unique<Session>();
  session->image = Load(fd, decoder);
  if (session->image == nullptr) {
    Report(error, error_size, LibraryReason());
    return nullptr;
  }
  VipsImage* image = session->image;
  if (to_srgb && vips_image_guess_interpretation(image) == VIPS_INTERPRETATION_CMYK) {
    VipsImage* rgb = nullptr;
    if (vips_colourspace(image, &rgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
      Report(error, error_size, "cannot convert its CMYK colours: " + LibraryReason());
      return nullptr;
    }
    g_object_unref(image);
    session->image = image = rgb;
  }
  const VipsBandFormat format = vips_image_get_format(image);
  if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT) {
    Report(error, error_size,
           std::string("its samples are ") + vips_enum_nick(VIPS_TYPE_BAND_FORMAT, format) +
               ", not 8 or 16-bit integers");
    return nullptr;
  }
  header->width = vips_image_get_width(image);
  header->height = vips_image_get_height(image);
  header->bands = vips_image_get_bands(image);
  header->bytes_per_sample = format == VIPS_FORMAT_UCHAR ? 1 : 2;
  header->has_alpha = vips_image_hasalpha(image) ? 1 : 0;
  header->orientation = vips_image_get_orientation(image);
  session->region = vips_region_new(image);
  // ImageMagick decodes the whole image here, so its warnings are about the pixels. The other
  // decoders have read only the header: their warnings here are about metadata, such as a
  // colour profile that they ignore, and do not fail the load.
  std::string warning = TakeWarning();
  if (!warning.empty() &&
      (decoder == QUORLIX_DECODE_MAGICK_BMP || decoder == QUORLIX_DECODE_MAGICK_PNM)) {
    Report(error, error_size, Reason(warning));
    return nullptr;
  }
  return session.release();  // the caller's until Close
}

const unsigned char* ReadRows(void* opened, int rows, std::size_t* stride, char* error,
                              std::size_t error_size) {
  auto* session = static_cast<Session*>(opened);
  VipsRect wanted = {0, session->next_row, vips_image_get_width(session->image), rows};
  if (rows <= 0 || session->next_row + rows > vips_image_get_height(session->image)) {
    Report(error, error_size, "rows beyond the image were asked for");
    return nullptr;
  }
  if (vips_region_prepare(session->region, &wanted) != 0) {
    Report(error, error_size, LibraryReason());
    return nullptr;
  }
  std::string warning = TakeWarning();
  if (!warning.empty()) {
    Report(error, error_size, Reason(warning));
    return nullptr;
  }
  const auto* first = reinterpret_cast<const unsigned char*>(
      VIPS_REGION_ADDR(session->region, 0, session->next_row));
  *stride = VIPS_REGION_LSKIP(session->region);
  session->next_row += rows;
  return first;
}

void Close(void* session) { std::unique_ptr<Session> closed(static_cast<Session*>(session)); }

const QuorlixDecoderApi kApi = {QUORLIX_DECODER_API_VERSION, Open, ReadRows, Close};

}  // namespace

extern "C" __attribute__((visibility("default"))) const QuorlixDecoderApi* quorlix_decoder_api() {
  return &kApi;
}
