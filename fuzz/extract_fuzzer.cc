// Arbitrary file bytes through the load-and-extract path of "Decrypt from image": the first
// byte picks a format, and the file starts with that format's magic. BMP and PNM go to this
// tool's own readers, PNG, GIF and TIFF to libvips' decoders.
#include <cstdint>
#include <iterator>
#include <string>

#include "commands/commands.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::string kMagic[] = {"BM",     "P1",
                                       "P2",     "P3",
                                       "P4",     "P5",
                                       "P6",     "\x89PNG\r\n\x1a\n",
                                       "GIF89a", std::string("II*\0", 4)};
  const std::string& magic = kMagic[data[0] % std::size(kMagic)];
  const std::string image = quorlix::fuzzing::WriteInput("image", magic, data + 1, size - 1);
  const std::string destination = quorlix::fuzzing::Folder() + "/payload";
  quorlix::StatusOr<quorlix::Outcome> s = quorlix::extract_file(image, destination);
  (void)s;
  return 0;
}
