// The image library's decoders, from the module that links libvips, which is loaded the first
// time a file needs it (see decoder_api.h).
#ifndef QUORLIX_IMAGE_LIBRARY_DECODER_H_
#define QUORLIX_IMAGE_LIBRARY_DECODER_H_

#include <string>

#include "image/decoder_api.h"
#include "io/input_file.h"
#include "io/status.h"

namespace quorlix {

class LibraryDecoder {
 public:
  // Opens the file with the decoder named; the file must stay open while this decodes it.
  static StatusOr<LibraryDecoder> Open(const InputFile& file, QuorlixDecoder decoder, bool to_srgb);

  LibraryDecoder(LibraryDecoder&& other) noexcept;
  LibraryDecoder& operator=(LibraryDecoder&&) = delete;
  LibraryDecoder(const LibraryDecoder&) = delete;
  LibraryDecoder& operator=(const LibraryDecoder&) = delete;
  ~LibraryDecoder();

  const QuorlixImageHeader& header() const { return header_; }
  // Decodes the next rows, top row first (see decoder_api.h for their layout). The first is
  // at *first and each next one stride bytes on, until the next call.
  Status ReadRows(int rows, const unsigned char** first, std::size_t* stride);

 private:
  LibraryDecoder(const QuorlixDecoderApi* api, void* session, std::string path,
                 const QuorlixImageHeader& header)
      : api_(api), session_(session), path_(std::move(path)), header_(header) {}

  const QuorlixDecoderApi* api_;
  void* session_;
  std::string path_;
  QuorlixImageHeader header_;
};

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_LIBRARY_DECODER_H_
