// Arbitrary file bytes through the load-and-extract path of "Decrypt from image": the first
// byte picks a format, and the file starts with that format's magic. BMP goes to this tool's
// own reader or to ImageMagick by its header, PNM to ImageMagick after the header checks, and
// PNG, GIF and TIFF to libvips' own decoders.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "commands/commands.h"

namespace {

// A plain array, not a std::string: it must outlive the static destructors, since the exit
// handler that removes the folder runs after them.
char folder[4096] = "";

void RemoveFolder() { std::filesystem::remove_all(folder); }

std::string Folder() {
  if (folder[0] == '\0') {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorlix-fuzz-XXXXXX").string();
    if (pattern.size() >= sizeof folder || ::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::memcpy(folder, pattern.c_str(), pattern.size() + 1);
    quorlix::set_library_errors(quorlix::LibraryErrors::kQuiet);
    std::atexit(RemoveFolder);
  }
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::string kMagic[] = {"BM",     "P1",
                                       "P2",     "P3",
                                       "P4",     "P5",
                                       "P6",     "\x89PNG\r\n\x1a\n",
                                       "GIF89a", std::string("II*\0", 4)};
  const std::string& magic = kMagic[data[0] % std::size(kMagic)];
  const std::string image = Folder() + "/image";
  const std::string destination = Folder() + "/payload";
  std::FILE* f = std::fopen(image.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(magic.data(), 1, magic.size(), f);
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  quorlix::StatusOr<quorlix::Outcome> s = quorlix::extract_file(image, destination);
  (void)s;
  return 0;
}
