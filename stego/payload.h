// The payload buffer: the bytes that are hidden in an image, read whole from a file or a stream
// and held unchanged.
#ifndef QUORLIX_STEGO_PAYLOAD_H_
#define QUORLIX_STEGO_PAYLOAD_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "io/input_file.h"
#include "io/secret.h"
#include "io/status.h"

namespace quorlix {

// Frees a payload's bytes. They come from malloc, which reports a failed allocation by
// returning null in every build.
struct FreeBytes {
  void operator()(char* bytes) const { std::free(bytes); }
};

struct char_array {
  std::unique_ptr<char[], FreeBytes> data;  // size bytes
  std::int64_t size = 0;
};

// For a buffer that held plain text or the key (WipeOnExit).
inline void wipe(char_array& bytes) {
  if (bytes.data) wipe(bytes.data.get(), static_cast<std::size_t>(bytes.size));
}

// A buffer of size bytes, or the kMemoryUnavailable error.
StatusOr<char_array> make_char_array(std::int64_t size);

// The bytes to hide: held in memory, or read from a regular file a window at a time as the
// rows that carry them come, so that a payload file is never held whole.
class PayloadBytes {
 public:
  static constexpr std::size_t kWindowBytes = 1 << 20;

  PayloadBytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  // REQUIRES: file is a regular file of at least size bytes, open while this reads it.
  PayloadBytes(const InputFile& file, std::size_t size) : file_(&file), size_(size) {}

  std::size_t size() const { return size_; }
  // Bytes [from, to) of the payload, to cut to its size; a pointer to byte `from`, valid until
  // the next call. Runs may come in either order: a window is read ahead of the bytes asked
  // for, or behind them when they come before the last ones.
  StatusOr<const unsigned char*> Window(std::size_t from, std::size_t to);

 private:
  const unsigned char* data_ = nullptr;
  const InputFile* file_ = nullptr;
  std::size_t size_;
  std::vector<unsigned char> window_;
  std::size_t window_from_ = 0, window_to_ = 0;
};

// Reads every byte of in, a regular file or a stream to its end. A file larger than max_bytes
// is refused before anything is read, a stream as soon as it has passed max_bytes; either way
// with the error too_large. An empty file gives an empty buffer.
StatusOr<char_array> file_to_string(InputFile& in, std::int64_t max_bytes, const Status& too_large);

}  // namespace quorlix

#endif  // QUORLIX_STEGO_PAYLOAD_H_
