// The image library's decoders and colour management, from the module that links libvips,
// which is loaded the first time a file needs it (see decoder_api.h).
#ifndef QUORLIX_IMAGE_LIBRARY_DECODER_H_
#define QUORLIX_IMAGE_LIBRARY_DECODER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "image/decoder_api.h"
#include "image/image.h"
#include "io/input_file.h"
#include "io/status.h"

namespace quorlix {

// Loads the module now, if it is not loaded yet. Loading sets the environment for libvips,
// which is safe only while no other thread reads the environment: a program with threads of
// its own calls this before it starts them, or from the thread that the others wait on.
void load_library_decoders();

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
  Status ReadRows(std::int64_t rows, const unsigned char** first, std::size_t* stride);
  // Once every row is read: the damage that the decoder tells of only at the end.
  Status Finish();

 private:
  LibraryDecoder(const QuorlixDecoderApi* api, void* session, std::string path,
                 const QuorlixImageHeader& header)
      : api_(api), session_(session), path_(std::move(path)), header_(header) {}

  const QuorlixDecoderApi* api_;
  void* session_;
  std::string path_;
  QuorlixImageHeader header_;
};

// Rows of 8-bit red, green, blue (and alpha) turned from the colours of an ICC profile into
// sRGB, as the library's decoders turn the images that embed one.
class ProfileTransform {
 public:
  static StatusOr<ProfileTransform> Open(const std::string& path,
                                         const std::vector<unsigned char>& profile, int bands);
  ProfileTransform(ProfileTransform&& other) noexcept;
  ProfileTransform& operator=(ProfileTransform&&) = delete;
  ProfileTransform(const ProfileTransform&) = delete;
  ProfileTransform& operator=(const ProfileTransform&) = delete;
  ~ProfileTransform();

  void Apply(unsigned char* pixels, std::size_t count) const;

 private:
  ProfileTransform(const QuorlixDecoderApi* api, void* transform)
      : api_(api), transform_(transform) {}

  const QuorlixDecoderApi* api_;
  void* transform_;
};

// The picture (its planes, any number of them) resized to width x height with the image
// library's Lanczos3 kernel; name is the file's name for messages.
StatusOr<Image> resize_picture(const Image& picture, int width, int height,
                               const std::string& name);

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_LIBRARY_DECODER_H_
