// SHA-256 for the known-answer tests, from libsodium: a format's bytes pinned by their hash.
#ifndef QUORLIX_TESTS_SHA256_H_
#define QUORLIX_TESTS_SHA256_H_

#include <sodium.h>

#include <string>

namespace quorlix::testing {

// The hash of bytes, in lower-case hexadecimal.
inline std::string Sha256Hex(const std::string& bytes) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : hash) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace quorlix::testing

#endif  // QUORLIX_TESTS_SHA256_H_
