// The repeating-key byte cipher. Output byte k = key byte (k mod L) - input byte k, modulo 256,
// where the key is its bytes before the first zero byte and L their count. The key byte is the
// minuend, which makes the transform its own inverse: encrypting and decrypting are one operation.
//
// Not strong encryption: it hides a file's content from a casual look only.
#ifndef QUORLIX_CIPHER_KEY_CIPHER_H_
#define QUORLIX_CIPHER_KEY_CIPHER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/endpoint.h"
#include "io/input_file.h"
#include "io/progress.h"
#include "io/status.h"

namespace quorlix {

// Number of key bytes in use: those before the key's first zero byte.
std::size_t key_length(std::string_view key);

// Applies the key stream to blocks of up to max_block bytes at a time without a division per
// byte: the key is laid out repeatedly once, and each block subtracts from a window of it.
class KeyStream {
 public:
  // REQUIRES: key_length(key) > 0.
  KeyStream(std::string_view key, std::size_t max_block);
  KeyStream(const KeyStream&) = delete;
  KeyStream& operator=(const KeyStream&) = delete;
  ~KeyStream();  // wipes the key's copy

  // out[i] = key[(position + i) mod L] - in[i]. in and out may be the same buffer.
  void Apply(const unsigned char* in, unsigned char* out, std::size_t n,
             std::uint64_t position) const;

 private:
  std::size_t length_;
  std::size_t max_block_;
  std::vector<unsigned char> repeated_;  // the key, repeated over max_block_ + length_ bytes
};

// Transforms every byte of input into output and returns the number of bytes transformed.
// A regular output is written in full beside its target and renamed into place, so the input
// and the output may be the same file, and after a failure or a cancel the output is as it
// was. Either may be a standard stream, but an output stream that is the input file itself is
// refused before anything is read. A new output takes the input's permission bits.
StatusOr<std::uint64_t> transform_file(const Endpoint& input, const Endpoint& output,
                                       std::string_view key, const Progress& progress = {});

// The refusal of an empty key, checked before anything is read or written.
Status check_key(std::string_view key);

// The start of a command from a file to a file with a key: checks the key, opens the input and
// refuses an output stream that is the input itself, all before anything is read or written.
StatusOr<InputFile> open_keyed_input(const Endpoint& input, const Endpoint& output,
                                     std::string_view key);

// The "Encrypt" command's second line: 1 + floor(sqrt(count)).
std::int64_t root_value(std::uint64_t count);

}  // namespace quorlix

#endif  // QUORLIX_CIPHER_KEY_CIPHER_H_
