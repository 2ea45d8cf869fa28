// The sealed format: strong encryption beside the design's cipher, chosen by the user. The key
// and a random salt give, through Argon2id, the keys of an authenticated cipher
// (XChaCha20-Poly1305) and of the positions that a sealed image hides its bytes at. All of it
// comes from libsodium.
//
// A sealed file is the salt and then the data, sealed a chunk at a time:
//
//   bytes                what
//   0 .. 15              salt: 16 random bytes
//   16 ..                chunk 0, chunk 1, ... chunk n: each the XChaCha20-Poly1305 (IETF)
//                        encryption of up to 1 MiB of the plain file followed by its 16-byte
//                        tag. Every chunk but the last holds exactly 1,048,576 plain bytes;
//                        the last holds fewer (0 when the file's size is a multiple of 1 MiB).
//
// Chunk i is sealed under the data key with nonce(2, i) and the additional data {1, final},
// where 1 is the format's version and final is 1 for the last chunk and 0 for the others. A
// missing, reordered, truncated or changed chunk, trailing bytes, and a wrong key all fail the
// same way; nothing but the salt is stored in the clear.
//
// Keys: Argon2id version 0x13 (crypto_pwhash with crypto_pwhash_ALG_ARGON2ID13: one lane, 3
// passes over 64 MiB) of the key's bytes before its first zero byte, with the salt, gives 88
// bytes: bytes 0 .. 31 are the data key, 32 .. 63 the position key (sealed/image_layout.h), and
// 64 .. 87 the nonce base. nonce(purpose, i) is the nonce base with byte 0 XORed with purpose
// and bytes 8 .. 15 XORed with i, little-endian. Purpose 1 is a sealed image's header, 2 a chunk.
#ifndef QUORLIX_SEALED_SEALED_FILE_H_
#define QUORLIX_SEALED_SEALED_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/endpoint.h"
#include "io/progress.h"
#include "io/secret.h"
#include "io/status.h"

namespace quorlix::sealed {

constexpr unsigned char kVersion = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 24;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kChunkBytes = 1 << 20;  // plain bytes in every chunk but the last
constexpr unsigned char kHeaderNonce = 1, kChunkNonce = 2;

using Salt = std::array<unsigned char, kSaltBytes>;

// Argon2id's cost. The format's are fixed; tests may lower them (set_kdf_for_testing).
struct KdfCost {
  unsigned long long passes;
  std::size_t memory;  // bytes
};
constexpr KdfCost kKdfCost = {3, std::size_t{64} << 20};

// The keys that the key and a salt give. Wiped when they go.
struct Keys {
  unsigned char data[kKeyBytes];
  unsigned char position[kKeyBytes];
  unsigned char nonce_base[kNonceBytes];
  Keys() = default;
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
  ~Keys();
  void Nonce(unsigned char purpose, std::uint64_t index, unsigned char out[kNonceBytes]) const;
};

// The one message for every failure to unseal: a wrong key and data that was never sealed, or
// was changed since, cannot be told apart, and are not.
inline constexpr char kCannotUnseal[] = N_("wrong key, or this holds no sealed data");

// Derives the keys. Fails only when the memory for Argon2id cannot be had: "cannot derive the
// key: Argon2id needs 64 MiB".
Status derive_keys(std::string_view key, const Salt& salt, Keys& keys);

// A new random salt, or the one that a test has set.
Salt new_salt();

// The size of a sealed file of plain_bytes, the salt included, and the bytes after the salt.
constexpr std::uint64_t chunk_count(std::uint64_t plain_bytes) {
  return plain_bytes / kChunkBytes + 1;
}
constexpr std::uint64_t body_size(std::uint64_t plain_bytes) {
  return plain_bytes + kTagBytes * chunk_count(plain_bytes);
}
constexpr std::uint64_t sealed_size(std::uint64_t plain_bytes) {
  return kSaltBytes + body_size(plain_bytes);
}
// The most plain bytes whose body fits in body_bytes, or -1 when not even an empty one does.
std::int64_t plain_capacity(std::uint64_t body_bytes);

// Seals chunk `index` of n plain bytes (n == kChunkBytes unless final) into out, which takes
// n + kTagBytes bytes. in and out may not overlap.
void seal_chunk(const Keys& keys, std::uint64_t index, bool final, const unsigned char* in,
                std::size_t n, unsigned char* out);
// Opens chunk `index` of n sealed bytes (its tag included) into out (n - kTagBytes bytes).
// False if it is not that chunk under these keys.
bool open_chunk(const Keys& keys, std::uint64_t index, bool final, const unsigned char* in,
                std::size_t n, unsigned char* out);

// Seals n (at most 64) bytes as one message under the data key with nonce(purpose, 0) and no
// additional data, into out (n + kTagBytes bytes); open_message undoes it, false if it does not
// open.
void seal_message(const Keys& keys, unsigned char purpose, const unsigned char* in, std::size_t n,
                  unsigned char* out);
bool open_message(const Keys& keys, unsigned char purpose, const unsigned char* in, std::size_t n,
                  unsigned char* out);

// The key stream of a 32-byte key: ChaCha20 (IETF) with the nonce {purpose, 0, ..., 0}, from
// its 64-byte block `block` on, n bytes of it into out.
void key_stream(const unsigned char* key, unsigned char purpose, std::uint32_t block,
                unsigned char* out, std::size_t n);
// The key stream of the position key.
inline void position_stream(const Keys& keys, unsigned char purpose, std::uint32_t block,
                            unsigned char* out, std::size_t n) {
  key_stream(keys.position, purpose, block, out, n);
}

// The bits of a key stream, bit j being bit j mod 8 (least significant first) of its byte
// j div 8: the signs of the changes that the sealed layouts make. Read 4 KiB at a time, as the
// bits asked for move on.
class KeyStreamBits {
 public:
  KeyStreamBits(const unsigned char* key, unsigned char purpose) : key_(key), purpose_(purpose) {}
  KeyStreamBits(const KeyStreamBits& other) = default;
  KeyStreamBits& operator=(const KeyStreamBits&) = delete;
  ~KeyStreamBits() { wipe(window_, sizeof window_); }  // the key's stream
  bool Bit(std::uint64_t j) {
    const std::uint64_t byte = j >> 3, block = byte / 64;
    if (!filled_ || block < first_block_ || block >= first_block_ + kBlocks) {
      first_block_ = block;
      key_stream(key_, purpose_, static_cast<std::uint32_t>(block), window_, sizeof window_);
      filled_ = true;
    }
    return (window_[byte - first_block_ * 64] >> (j & 7)) & 1;
  }

 private:
  static constexpr std::uint64_t kBlocks = 64;
  const unsigned char* key_;
  unsigned char purpose_;
  unsigned char window_[kBlocks * 64];
  std::uint64_t first_block_ = 0;
  bool filled_ = false;
};

// The keys of a sealed image's structure, which the key alone gives (a sealed image of version
// 2): the order in which its elements are visited, and the mask of the salt that it holds.
// Argon2id, at the cost of the other derivation, of the key's bytes before its first zero byte
// with the fixed salt kStructureSalt gives 48 bytes: 0 .. 31 the position key, 32 .. 47 the
// salt mask. Wiped when they go.
inline constexpr char kStructureSalt[] = "QUORLIX sealed 2";
static_assert(sizeof kStructureSalt == kSaltBytes + 1);
struct StructureKeys {
  unsigned char position[kKeyBytes];
  Salt mask;
  StructureKeys() = default;
  StructureKeys(const StructureKeys&) = delete;
  StructureKeys& operator=(const StructureKeys&) = delete;
  ~StructureKeys();
};
// Fails only when the memory for Argon2id cannot be had, as derive_keys does. A layout of
// another kind derives its structure the same way from a fixed salt of its own, salt_text
// (kSaltBytes characters).
Status derive_structure(std::string_view key, StructureKeys& keys,
                        const char* salt_text = kStructureSalt);

// Seals a whole plain buffer into out, which takes body_size(n) bytes: the chunks, without the
// salt.
void seal_body(const Keys& keys, const unsigned char* in, std::size_t n, unsigned char* out);
// Opens a whole body of n bytes into out (at most n bytes), giving the plain size; -1 if it
// does not open.
std::int64_t open_body(const Keys& keys, const unsigned char* in, std::size_t n,
                       unsigned char* out);

// "Encrypt" sealed: seals input into output, streaming, with a new salt. A regular output is
// written beside its target and renamed into place once complete; the key derivation is
// reported as one step before the bytes. Returns the plain bytes sealed.
StatusOr<std::uint64_t> seal_file(const Endpoint& input, const Endpoint& output,
                                  std::string_view key, const Progress& progress = {});
// "Decrypt from file" sealed: opens a sealed input into output. Each chunk is checked before
// its bytes go out; a regular output is renamed into place only once every chunk has opened,
// and nothing is written when one does not. Returns the plain bytes.
StatusOr<std::uint64_t> open_file(const Endpoint& input, const Endpoint& output,
                                  std::string_view key, const Progress& progress = {});

// Test seams: a fixed salt instead of random ones (nullptr for random again), and a cheaper
// key derivation. Set before any command runs.
void set_salt_for_testing(const Salt* salt);
void set_kdf_for_testing(KdfCost cost);
// The cheapest cost that libsodium takes, which tests set.
constexpr KdfCost kTestKdfCost = {1, 8192};

// The progress units that the key derivation counts as, beside the bytes of a command.
constexpr std::uint64_t kKdfUnits = std::uint64_t{32} << 20;

}  // namespace quorlix::sealed

#endif  // QUORLIX_SEALED_SEALED_FILE_H_
