// The payload buffer: the bytes that are hidden in an image, read whole from a file or a stream
// and held unchanged.
#ifndef QUORLIX_STEGO_PAYLOAD_H_
#define QUORLIX_STEGO_PAYLOAD_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "io/input_file.h"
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

// A buffer of size bytes, or the kMemoryUnavailable error.
StatusOr<char_array> make_char_array(std::int64_t size);

// Reads every byte of in, a regular file or a stream to its end. A file larger than max_bytes
// is refused before anything is read, a stream as soon as it has passed max_bytes; either way
// with the error too_large. An empty file gives an empty buffer.
StatusOr<char_array> file_to_string(InputFile& in, std::int64_t max_bytes, const Status& too_large);

}  // namespace quorlix

#endif  // QUORLIX_STEGO_PAYLOAD_H_
