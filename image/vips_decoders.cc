// The decoders of libquorlix-vips.so: libvips' own loaders for PNG, JPEG, GIF, TIFF, WebP and
// HEIF, and colour management through lcms2, which libvips uses too. Every other loader is
// blocked, so that no file can make the library read a format that a cover never needs (SVG,
// PDF and the like pull in other files), and libvips is started with a module folder of our
// own, which holds its HEIF module alone: its ImageMagick, PDF and slide modules are never
// loaded. Each load gathers the warnings that the library gives on its thread; any warning
// but those about metadata that leave every pixel intact fails it.
#include <dlfcn.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "image/decoder_api.h"

namespace {

constexpr const char* kAllowedLoaders[] = {
    "VipsForeignLoadPngSource",  "VipsForeignLoadJpegSource", "VipsForeignLoadNsgifSource",
    "VipsForeignLoadTiffSource", "VipsForeignLoadWebpSource", "VipsForeignLoadHeifSource",
};

// The warnings that leave every pixel intact, which a load may give and still be read. Each
// comes from the library named; the messages are matched once the name of the loader that
// passed them on is taken off.
constexpr struct {
  const char* pattern;
  const char* what;
} kHarmlessWarnings[] = {
    // PNG chunks whose name starts with a small letter are ancillary: text, times, colour
    // profiles and the like. A damaged one is skipped, and the pixels do not depend on it.
    {"^[a-z][a-zA-Z]{3}: ", "libpng, about an ancillary chunk, which it skips"},
    {"^Corrupt JPEG data: [0-9]+ extraneous bytes before marker 0x[0-9a-f]+$",
     "libjpeg, about bytes between two markers, which it skips"},
    {"^ignoring nclx profile$", "libvips, about a HEIF colour description that it does not use"},
    // Cameras and editors write resolution units that the EXIF standard lacks; the pixels do
    // not depend on them (some of the wallpapers that Debian ships have one).
    {"^unknown EXIF resolution unit$", "libvips, about the unit of an EXIF resolution"},
};

std::once_flag started;
std::string start_failure;

// The warnings of the loads on this thread. The library gives them on the thread that reads
// the pixels, which is the caller's (one region at a time, no worker threads), so that loads
// on other threads never see each other's.
thread_local std::vector<std::string> warnings;

void KeepWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  warnings.push_back(message ? message : "a warning");
}

// The library's messages name the loader; the user needs only the reason.
std::string Reason(std::string text) {
  for (const char* noise :
       {"VipsForeignLoad: ", "VipsJpeg: ", "VipsForeignLoadPng: ", "vipspng: ",
        "VipsForeignLoadJpeg: ", "tiff2vips: ", "gifload: ", "heifload: ", "webp2vips: "}) {
    for (std::size_t at; (at = text.find(noise)) != std::string::npos;) {
      text.erase(at, std::strlen(noise));
    }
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

bool Harmless(const std::string& warning) {
  for (const auto& harmless : kHarmlessWarnings) {
    if (std::regex_search(warning, std::regex(harmless.pattern))) return true;
  }
  return false;
}

// What the warnings given since the last look tell of damage, or "" where all of them are
// harmless. libvips ends some reads with a count of the warnings that the decoder gave ("read
// gave N warnings"); the count is harmless only when every one of them was seen, and was.
std::string TakeWarnings() {
  static const std::regex count("^read gave ([0-9]+) warnings?$");
  std::string damage;
  std::size_t harmless = 0, counted = 0;
  for (const std::string& message : warnings) {
    const std::string warning = Reason(message);
    std::smatch number;
    if (std::regex_match(warning, number, count)) {
      counted += std::stoul(number[1]);
    } else if (Harmless(warning)) {
      ++harmless;
    } else if (damage.empty()) {
      damage = warning;
    }
  }
  warnings.clear();
  if (damage.empty() && counted > harmless)
    damage = "its decoder found damage that it did not name";
  return damage.empty() ? damage : "it is damaged (" + damage + ")";
}

// libvips looks for its modules below VIPSHOME where it is set: our own folder, beside this
// module, holds a link to its HEIF module and nothing else.
void KeepToOurModules() {
  Dl_info self;
  if (::dladdr(reinterpret_cast<void*>(&quorlix_decoder_api), &self) == 0 || !self.dli_fname)
    return;
  std::string home = self.dli_fname;
  home = home.substr(0, home.rfind('/') + 1) + "vips-home";
  struct stat st;
  if (::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::setenv("VIPSHOME", home.c_str(), 1);
}

// What libvips and GModule say while libvips starts: a module that cannot be mapped (under a
// memory limit, its libraries do not fit) is only a format less, which a load of that format
// then reports in our words; nothing of it goes to standard error.
void Drop(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool Start() {
  std::call_once(started, [] {
    const auto quiet = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL);
    const guint vips = g_log_set_handler("VIPS", quiet, Drop, nullptr);
    const guint module = g_log_set_handler("GModule", quiet, Drop, nullptr);
    const int init = VIPS_INIT("quorlix");
    g_log_remove_handler("GModule", module);
    g_log_remove_handler("VIPS", vips);
    if (init != 0) {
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

void Report(char* error, std::size_t size, const std::string& reason) {
  if (size == 0) return;
  std::snprintf(error, size, "%s", reason.c_str());
}

// Why the library failed: its error, or else the warning it gave before failing.
std::string LibraryReason() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  const std::string warning = TakeWarnings();
  if (text.empty()) text = warning;
  return Reason(text);
}

struct Session {
  VipsImage* image = nullptr;
  VipsRegion* region = nullptr;
  int next_row = 0;
  void Drop() {
    if (region) g_object_unref(region);
    if (image) g_object_unref(image);
    region = nullptr;
    image = nullptr;
  }
  ~Session() { Drop(); }
};

VipsImage* Load(int fd, QuorlixDecoder decoder) {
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
  }
  VipsImage* out = nullptr;
  const int failed = load ? load(source, &out, "access", VIPS_ACCESS_SEQUENTIAL_UNBUFFERED,
                                 "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr)
                          : -1;
  g_object_unref(source);
  return failed == 0 ? out : nullptr;
}

// The intent for turning a profile's colours into sRGB: relative colorimetric where the
// profile supports it, else perceptual, so that nothing falls back with a warning.
cmsUInt32Number IntentFor(cmsHPROFILE profile) {
  return cmsIsIntentSupported(profile, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT)
             ? INTENT_RELATIVE_COLORIMETRIC
             : INTENT_PERCEPTUAL;
}

VipsIntent VipsIntentFor(VipsImage* image) {
  const void* data = nullptr;
  std::size_t length = 0;
  if (vips_image_get_blob(image, VIPS_META_ICC_NAME, &data, &length) != 0) {
    vips_error_clear();
    return VIPS_INTENT_RELATIVE;
  }
  cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(length));
  if (profile == nullptr) return VIPS_INTENT_RELATIVE;
  const cmsUInt32Number intent = IntentFor(profile);
  cmsCloseProfile(profile);
  return intent == INTENT_RELATIVE_COLORIMETRIC ? VIPS_INTENT_RELATIVE : VIPS_INTENT_PERCEPTUAL;
}

// The image's colours as sRGB: through its embedded profile if it has one, the library's CMYK
// profile for CMYK without one, or the colour space's own conversion. Returns the new image,
// or null with the reason.
VipsImage* ToSrgb(VipsImage* image, std::string& why) {
  const VipsInterpretation space = vips_image_guess_interpretation(image);
  const bool profile = vips_image_get_typeof(image, VIPS_META_ICC_NAME) != 0;
  const int depth = vips_image_get_format(image) == VIPS_FORMAT_USHORT ? 16 : 8;
  VipsImage* out = nullptr;
  int failed = 0;
  switch (space) {
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB16:
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
    case VIPS_INTERPRETATION_CMYK:
      if (profile) {
        failed = vips_icc_transform(image, &out, "srgb", "embedded", TRUE, "intent",
                                    VipsIntentFor(image), "black_point_compensation", TRUE, "depth",
                                    depth, nullptr);
      } else if (space == VIPS_INTERPRETATION_CMYK) {
        failed = vips_icc_transform(image, &out, "srgb", "input_profile", "cmyk", "intent",
                                    VIPS_INTENT_RELATIVE, "black_point_compensation", TRUE, "depth",
                                    8, nullptr);
      } else {
        g_object_ref(image);
        return image;
      }
      break;
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABQ:
      // Packed Lab goes to sRGB through float Lab: libvips' own direct way is off by some
      // levels.
      if (image->Coding == VIPS_CODING_LABQ) {
        VipsImage* lab = nullptr;
        if (vips_LabQ2Lab(image, &lab, nullptr) != 0) {
          why = "cannot unpack its Lab colours: " + LibraryReason();
          return nullptr;
        }
        failed = vips_colourspace(lab, &out, VIPS_INTERPRETATION_sRGB, nullptr);
        g_object_unref(lab);
        break;
      }
      [[fallthrough]];
    case VIPS_INTERPRETATION_LABS:
    case VIPS_INTERPRETATION_LCH:
    case VIPS_INTERPRETATION_CMC:
    case VIPS_INTERPRETATION_XYZ:
    case VIPS_INTERPRETATION_YXY:
    case VIPS_INTERPRETATION_scRGB:
    case VIPS_INTERPRETATION_HSV:
      failed = vips_colourspace(image, &out, VIPS_INTERPRETATION_sRGB, nullptr);
      break;
    default:
      why = std::string("its samples are ") + vips_enum_nick(VIPS_TYPE_INTERPRETATION, space) +
            ", not colours that can be turned into sRGB";
      return nullptr;
  }
  if (failed != 0) {
    why = "cannot convert its colours to sRGB: " + LibraryReason();
    return nullptr;
  }
  return out;
}

void* Open(int fd, QuorlixDecoder decoder, int to_srgb, QuorlixImageHeader* header, char* error,
           std::size_t error_size) {
  if (!Start()) {
    Report(error, error_size, "the image library cannot start: " + Reason(start_failure));
    return nullptr;
  }
  vips_error_clear();
  warnings.clear();
  auto session = std::make_unique<Session>();
  session->image = Load(fd, decoder);
  if (session->image == nullptr) {
    Report(error, error_size, LibraryReason());
    return nullptr;
  }
  if (to_srgb) {
    std::string why;
    VipsImage* converted = ToSrgb(session->image, why);
    if (converted == nullptr) {
      Report(error, error_size, why);
      return nullptr;
    }
    g_object_unref(session->image);
    session->image = converted;
  }
  VipsImage* image = session->image;
  const VipsBandFormat format = vips_image_get_format(image);
  if (image->Coding != VIPS_CODING_NONE ||
      (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT)) {
    Report(error, error_size,
           std::string("its samples are ") + vips_enum_nick(VIPS_TYPE_BAND_FORMAT, format) +
               (image->Coding != VIPS_CODING_NONE ? ", coded" : "") + ", not 8 or 16-bit integers");
    return nullptr;
  }
  header->width = vips_image_get_width(image);
  header->height = vips_image_get_height(image);
  header->bands = vips_image_get_bands(image);
  header->bytes_per_sample = format == VIPS_FORMAT_UCHAR ? 1 : 2;
  header->has_alpha = vips_image_hasalpha(image) ? 1 : 0;
  header->orientation = vips_image_get_orientation(image);
  session->region = vips_region_new(image);
  const std::string damage = TakeWarnings();
  if (!damage.empty()) {
    Report(error, error_size, damage);
    return nullptr;
  }
  return session.release();  // the caller's until Close
}

const unsigned char* ReadRows(void* opened, int rows, std::size_t* stride, char* error,
                              std::size_t error_size) {
  auto* session = static_cast<Session*>(opened);
  if (session->image == nullptr || rows <= 0 ||
      session->next_row + rows > vips_image_get_height(session->image)) {
    Report(error, error_size, "rows beyond the image were asked for");
    return nullptr;
  }
  VipsRect wanted = {0, session->next_row, vips_image_get_width(session->image), rows};
  if (vips_region_prepare(session->region, &wanted) != 0) {
    const std::string reason = LibraryReason();
    Report(error, error_size,
           reason.rfind("it is damaged", 0) == 0 ? reason : "it is damaged (" + reason + ")");
    return nullptr;
  }
  const std::string damage = TakeWarnings();
  if (!damage.empty()) {
    Report(error, error_size, damage);
    return nullptr;
  }
  const auto* first = reinterpret_cast<const unsigned char*>(
      VIPS_REGION_ADDR(session->region, 0, session->next_row));
  *stride = VIPS_REGION_LSKIP(session->region);
  session->next_row += rows;
  return first;
}

int Finish(void* opened, char* error, std::size_t error_size) {
  auto* session = static_cast<Session*>(opened);
  session->Drop();  // the loader ends its read, and tells what it found
  const std::string damage = TakeWarnings();
  if (damage.empty()) return 0;
  Report(error, error_size, damage);
  return -1;
}

void Close(void* session) { std::unique_ptr<Session> closed(static_cast<Session*>(session)); }

struct Transform {
  cmsHTRANSFORM transform;
};

void* ProfileOpen(const void* data, std::size_t bytes, int bands, char* error,
                  std::size_t error_size) {
  cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(bytes));
  if (profile == nullptr) {
    Report(error, error_size, "its colour profile is damaged");
    return nullptr;
  }
  if (cmsGetColorSpace(profile) != cmsSigRgbData) {
    cmsCloseProfile(profile);
    Report(error, error_size, "its colour profile is not one for red, green and blue");
    return nullptr;
  }
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  const cmsUInt32Number type = bands == 4 ? TYPE_RGBA_8 : TYPE_RGB_8;
  cmsHTRANSFORM transform =
      cmsCreateTransform(profile, type, srgb, type, IntentFor(profile),
                         cmsFLAGS_BLACKPOINTCOMPENSATION | (bands == 4 ? cmsFLAGS_COPY_ALPHA : 0));
  cmsCloseProfile(srgb);
  cmsCloseProfile(profile);
  if (transform == nullptr) {
    Report(error, error_size, "its colour profile cannot be turned into sRGB");
    return nullptr;
  }
  return std::make_unique<Transform>(Transform{transform}).release();  // the caller's until Close
}

void ProfileApply(void* transform, unsigned char* pixels, std::size_t count) {
  cmsDoTransform(static_cast<Transform*>(transform)->transform, pixels, pixels,
                 static_cast<cmsUInt32Number>(count));
}

void ProfileClose(void* transform) {
  std::unique_ptr<Transform> closed(static_cast<Transform*>(transform));
  cmsDeleteTransform(closed->transform);
}

int Resize(const unsigned char* pixels, int width, int height, int bands, int out_width,
           int out_height, unsigned char* out, char* error, std::size_t error_size) {
  if (!Start()) {
    Report(error, error_size, "the image library cannot start: " + Reason(start_failure));
    return -1;
  }
  vips_error_clear();
  const std::size_t in_bytes = static_cast<std::size_t>(width) * height * bands;
  VipsImage* in =
      vips_image_new_from_memory(pixels, in_bytes, width, height, bands, VIPS_FORMAT_UCHAR);
  if (in == nullptr) {
    Report(error, error_size, LibraryReason());
    return -1;
  }
  VipsImage* resized = nullptr;
  const int failed = vips_resize(in, &resized, static_cast<double>(out_width) / width, "vscale",
                                 static_cast<double>(out_height) / height, "kernel",
                                 VIPS_KERNEL_LANCZOS3, nullptr);
  g_object_unref(in);
  if (failed != 0) {
    Report(error, error_size, LibraryReason());
    return -1;
  }
  int result = -1;
  if (vips_image_get_width(resized) != out_width || vips_image_get_height(resized) != out_height ||
      vips_image_get_bands(resized) != bands ||
      vips_image_get_format(resized) != VIPS_FORMAT_UCHAR) {
    Report(error, error_size, "the resized picture came out of another size");
  } else {
    std::size_t size = 0;
    void* bytes = vips_image_write_to_memory(resized, &size);
    if (bytes == nullptr || size != static_cast<std::size_t>(out_width) * out_height * bands) {
      Report(error, error_size, LibraryReason());
    } else {
      std::memcpy(out, bytes, size);
      result = 0;
    }
    g_free(bytes);
  }
  g_object_unref(resized);
  return result;
}

const QuorlixDecoderApi kApi = {QUORLIX_DECODER_API_VERSION,
                                Open,
                                ReadRows,
                                Finish,
                                Close,
                                ProfileOpen,
                                ProfileApply,
                                ProfileClose,
                                Resize};

}  // namespace

// Called once, as the module is loaded: the environment is set then, by the thread that loads
// it, and never again, since setting it while other threads read it is not safe.
extern "C" __attribute__((visibility("default"))) const QuorlixDecoderApi* quorlix_decoder_api() {
  static const bool kept = (KeepToOurModules(), true);
  (void)kept;
  return &kApi;
}
