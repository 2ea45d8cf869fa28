#include "image/library_decoder.h"

#include <dlfcn.h>

#include <utility>

#include "image/formats.h"

namespace quorlix {
namespace {

struct Module {
  const QuorlixDecoderApi* api = nullptr;
  std::string failure;
};

// The module is found like a library of the program's own: beside it in the build, and in the
// program's private library folder once installed (the executable's run path names both).
const Module& LoadModule() {
  static const Module module = [] {
    Module m;
    void* handle = ::dlopen(QUORLIX_DECODER_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      m.failure = why ? why : "not found";
      return m;
    }
    using Entry = const QuorlixDecoderApi* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, QUORLIX_DECODER_ENTRY));
    const QuorlixDecoderApi* api = entry ? entry() : nullptr;
    if (api == nullptr || api->version != QUORLIX_DECODER_API_VERSION) {
      m.failure = std::string(QUORLIX_DECODER_MODULE) + " is of another version";
      return m;
    }
    m.api = api;
    return m;
  }();
  return module;
}

}  // namespace

StatusOr<LibraryDecoder> LibraryDecoder::Open(const InputFile& file, QuorlixDecoder decoder,
                                              bool to_srgb) {
  const Module& module = LoadModule();
  if (module.api == nullptr) {
    return load_error(file.name(),
                      "the image library's decoders cannot be loaded (" + module.failure + ")");
  }
  char error[512] = "";
  QuorlixImageHeader header = {};
  void* session =
      module.api->open(file.fd(), decoder, to_srgb ? 1 : 0, &header, error, sizeof error);
  if (session == nullptr) return load_error(file.name(), error);
  return LibraryDecoder(module.api, session, file.name(), header);
}

LibraryDecoder::LibraryDecoder(LibraryDecoder&& other) noexcept
    : api_(other.api_),
      session_(std::exchange(other.session_, nullptr)),
      path_(std::move(other.path_)),
      header_(other.header_) {}

LibraryDecoder::~LibraryDecoder() {
  if (session_) api_->close(session_);
}

Status LibraryDecoder::ReadRows(int rows, const unsigned char** first, std::size_t* stride) {
  char error[512] = "";
  *first = api_->read_rows(session_, rows, stride, error, sizeof error);
  if (*first == nullptr) return load_error(path_, error);
  return Status::Ok();
}

}  // namespace quorlix
