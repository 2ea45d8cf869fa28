// What the fuzz targets that read files share: a folder of their own, removed at exit, and the
// input written there as the file that the commands open.
#ifndef QUORLIX_FUZZ_FUZZ_FILE_H_
#define QUORLIX_FUZZ_FUZZ_FILE_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "image/library_errors.h"

namespace quorlix::fuzzing {

// The key of the sealed seeds and of the target that reads them.
inline constexpr char kSealedKey[] = "the fuzzer's key";

// A plain array, not a std::string: it must outlive the static destructors, since the exit
// handler that removes the folder runs after them.
inline char folder[4096] = "";

inline void RemoveFolder() { std::filesystem::remove_all(folder); }

inline std::string Folder() {
  if (folder[0] == '\0') {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorlix-fuzz-XXXXXX").string();
    if (pattern.size() >= sizeof folder || ::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::memcpy(folder, pattern.c_str(), pattern.size() + 1);
    set_library_errors(LibraryErrors::kQuiet);
    std::atexit(RemoveFolder);
  }
  return folder;
}

// Writes prefix and then the bytes as the file `name` in the folder, and returns its path.
inline std::string WriteInput(const char* name, const std::string& prefix, const std::uint8_t* data,
                              std::size_t size) {
  const std::string path = Folder() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(prefix.data(), 1, prefix.size(), f);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

}  // namespace quorlix::fuzzing

#endif  // QUORLIX_FUZZ_FUZZ_FILE_H_
