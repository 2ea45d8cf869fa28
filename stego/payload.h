// The payload buffer: the bytes that are hidden in an image or taken out of one, moved between
// files and memory whole and unchanged.
#ifndef QUORLIX_STEGO_PAYLOAD_H_
#define QUORLIX_STEGO_PAYLOAD_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "io/endpoint.h"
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

// Reads every byte of the file at path, or of standard input to its end. Fails if the file is
// missing, not a regular file or unreadable, if it holds more than max_bytes (the message gives
// both sizes), or if memory runs out ("Memory unavaliable"). An empty file gives an empty
// buffer.
StatusOr<char_array> file_to_string(Endpoint path, std::int64_t max_bytes);

// Writes exactly the buffer's bytes to path, creating or replacing the file; the old file stays
// as it was if anything fails. role names the file in messages.
Status string_to_file(const char_array& buffer, Endpoint path, const char* role = "output file");

}  // namespace quorlix

#endif  // QUORLIX_STEGO_PAYLOAD_H_
