// Arbitrary files as covers, whole: the header checks, then the loading of every pixel as a
// cover (sRGB, profiles, orientation, alpha) and, as stored, through analyze a strip at a time.
// The seeds are small files of every format this tool reads, with RLE codes, bit fields,
// embedded profiles and PNM comments.
#include <cstdint>

#include "commands/commands.h"
#include "fuzz/fuzz_file.h"
#include "image/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = quorlix::fuzzing::WriteInput("cover", "", data, size);
  quorlix::StatusOr<quorlix::ImageInfo> info =
      quorlix::read_image_header(path, quorlix::ImageUse::kCover);
  // A few megapixels at most: the memory checks of larger ones have a test of their own.
  if (!info.ok() || info->width * info->height > (std::int64_t{1} << 22)) return 0;
  quorlix::StatusOr<quorlix::Image> cover = quorlix::load_image(path, quorlix::ImageUse::kCover);
  (void)cover;
  quorlix::StatusOr<quorlix::LsbReport> report = quorlix::analyze_image(path);
  (void)report;
  return 0;
}
