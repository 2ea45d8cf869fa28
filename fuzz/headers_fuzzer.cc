// Arbitrary files through the header checks of every format, as a cover and as an image to take
// hidden bytes from: our own BMP and PNM parsers, the size and compression bounds of PNG, GIF
// and JPEG, the chunks of WebP, the directory of TIFF, and the decoders' own headers.
#include <cstdint>

#include "fuzz/fuzz_file.h"
#include "image/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = quorlix::fuzzing::WriteInput("image", "", data, size);
  for (quorlix::ImageUse use : {quorlix::ImageUse::kCover, quorlix::ImageUse::kHiddenData}) {
    quorlix::StatusOr<quorlix::ImageInfo> info = quorlix::read_image_header(path, use);
    (void)info;
  }
  return 0;
}
