// Arbitrary file bytes through the load-and-extract path of "Decrypt from image", as BMP or
// PNM: the first byte picks the kind, and the file starts with that kind's magic.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stego/image_commands.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/quorlix-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    quorlix::set_library_errors(quorlix::LibraryErrors::kQuiet);
    return pattern;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const kMagic[] = {"BM", "P1", "P2", "P3", "P4", "P5", "P6"};
  const std::string image = Folder() + "/image";
  const std::string destination = Folder() + "/payload";
  std::FILE* f = std::fopen(image.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fputs(kMagic[data[0] % 7], f);
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  quorlix::Status s = quorlix::extract_file(image, destination, nullptr);
  (void)s;
  return 0;
}
