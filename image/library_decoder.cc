/*
 * Decodes images, applies colour profiles and resizes pictures through a module loaded at run
 * time, reached by the table of functions that its entry point returns. Each operation that can
 * fail first asks for that table, and the module is loaded on the first request. An open decoder
 * or transform then keeps the table's pointer beside its own handle, which its destructor gives
 * back. The module reports failure by a null pointer or a non-zero result with text in a buffer,
 * and this becomes a load error naming the file.
 */
#include "image/library_decoder.h"

#include <dlfcn.h>

#include <utility>

#include "image/formats.h"
#include "io/translate.h"

namespace quorlix {
namespace {

struct Module {
  const QuorlixDecoderApi* api = nullptr;
  std::string failure;
};

// The module is found like a library of the program's own: beside it in the build, and in the
// program's private library folder once installed (the executable's run path names both).
const Module& LoadModule() {
  // Initialised once, even when several threads arrive together. A failure is kept as well: later
  // calls get the same reason and do not try again.
  static const Module module = [] {
    Module m;
    // RTLD_NOW resolves the module's symbols here, so a missing one fails the load instead of a
    // later call; RTLD_LOCAL keeps its symbols from libraries loaded afterwards. The handle is not
    // closed after success, because the table and its functions live in the module.
    void* handle = ::dlopen(QUORLIX_DECODER_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      m.failure = why ? why : tr(N_("not found"));
      return m;
    }
    using Entry = const QuorlixDecoderApi* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, QUORLIX_DECODER_ENTRY));
    const QuorlixDecoderApi* api = entry ? entry() : nullptr;
    // The version is compared before any function in the table is used, since another version may
    // lay the table out differently. A missing entry point gets the same message.
    if (api == nullptr || api->version != QUORLIX_DECODER_API_VERSION) {
      // TRANSLATORS: %s is the name of the image library's module.
      m.failure = fill_in(tr(N_("%s is of another version")), {QUORLIX_DECODER_MODULE});
      return m;
    }
    m.api = api;
    return m;
  }();
  return module;
}

// The module, or the reason it cannot be had, for a message about path.
StatusOr<const QuorlixDecoderApi*> Api(const std::string& path) {
  const Module& module = LoadModule();
  if (module.api == nullptr) {
    // TRANSLATORS: %s is why the decoders cannot be loaded.
    return load_error(path, fill_in(tr(N_("the image library's decoders cannot be loaded (%s)")),
                                    {module.failure}));
  }
  return module.api;
}

}  // namespace

// Loads the module ahead of its first use. The result is dropped here, but a failure stays stored
// and comes back from the first operation that needs the module.
void load_library_decoders() { LoadModule(); }

StatusOr<LibraryDecoder> LibraryDecoder::Open(const InputFile& file, QuorlixDecoder decoder,
                                              bool to_srgb) {
  StatusOr<const QuorlixDecoderApi*> api = Api(file.name());
  if (!api.ok()) return api.status();
  char error[512] = "";
  QuorlixImageHeader header = {};
  // From here the session belongs to the LibraryDecoder returned below, whose destructor closes
  // it.
  void* session = (*api)->open(file.fd(), decoder, to_srgb ? 1 : 0, &header, error, sizeof error);
  if (session == nullptr) return load_error(file.name(), error);
  return LibraryDecoder(*api, session, file.name(), header);
}

// Emptying the other's session leaves one owner, so the session is closed once. The object moved
// from can only be destroyed: its other methods would pass a null session.
LibraryDecoder::LibraryDecoder(LibraryDecoder&& other) noexcept
    : api_(other.api_),
      session_(std::exchange(other.session_, nullptr)),
      path_(std::move(other.path_)),
      header_(other.header_) {}

LibraryDecoder::~LibraryDecoder() {
  if (session_) api_->close(session_);
}

Status LibraryDecoder::ReadRows(std::int64_t rows, const unsigned char** first,
                                std::size_t* stride) {
  char error[512] = "";
  *first = api_->read_rows(session_, static_cast<int>(rows), stride, error, sizeof error);
  if (*first == nullptr) return load_error(path_, error);
  return Status::Ok();
}

Status LibraryDecoder::Finish() {
  char error[512] = "";
  // Zero means success here, whereas ReadRows tells failure by a null row pointer.
  if (api_->finish(session_, error, sizeof error) != 0) return load_error(path_, error);
  return Status::Ok();
}

StatusOr<ProfileTransform> ProfileTransform::Open(const std::string& path,
                                                  const std::vector<unsigned char>& profile,
                                                  int bands) {
  StatusOr<const QuorlixDecoderApi*> api = Api(path);
  if (!api.ok()) return api.status();
  char error[512] = "";
  void* transform =
      (*api)->profile_open(profile.data(), profile.size(), bands, error, sizeof error);
  if (transform == nullptr) return load_error(path, error);
  return ProfileTransform(*api, transform);
}

ProfileTransform::ProfileTransform(ProfileTransform&& other) noexcept
    : api_(other.api_), transform_(std::exchange(other.transform_, nullptr)) {}

ProfileTransform::~ProfileTransform() {
  if (transform_) api_->profile_close(transform_);
}

// Changes the pixels in place and reports no failure; the number of bands was fixed when the
// transform was opened.
void ProfileTransform::Apply(unsigned char* pixels, std::size_t count) const {
  api_->profile_apply(transform_, pixels, count);
}

StatusOr<Image> resize_picture(const Image& picture, int width, int height,
                               const std::string& name) {
  StatusOr<const QuorlixDecoderApi*> api = Api(name);
  if (!api.ok()) return api.status();
  const int bands = picture.spectrum();
  const std::size_t in_pixels = static_cast<std::size_t>(picture.width()) * picture.height();
  const std::size_t out_pixels = static_cast<std::size_t>(width) * height;
  // The library takes and gives interleaved samples.
  std::vector<unsigned char> in(in_pixels * bands), out(out_pixels * bands);
  for (int b = 0; b < bands; ++b) {
    const unsigned char* plane = picture.data(0, 0, 0, static_cast<unsigned>(b));
    // Sample b of pixel i goes to i * bands + b: with 3 bands, band 1 of pixel 2 lands at 7. The
    // loop after the resize undoes this, plane by plane.
    for (std::size_t i = 0; i < in_pixels; ++i) in[i * bands + b] = plane[i];
  }
  char error[256] = "";
  if ((*api)->resize(in.data(), picture.width(), picture.height(), bands, width, height, out.data(),
                     error, sizeof error) != 0) {
    // TRANSLATORS: %s is the image library's reason.
    return load_error(name, fill_in(tr(N_("cannot resize it: %s")), {error}));
  }
  Image resized(static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                static_cast<unsigned>(bands));
  for (int b = 0; b < bands; ++b) {
    unsigned char* plane = resized.data(0, 0, 0, static_cast<unsigned>(b));
    for (std::size_t i = 0; i < out_pixels; ++i) plane[i] = out[i * bands + b];
  }
  return resized;
}

}  // namespace quorlix
