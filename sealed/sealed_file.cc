/*
 * Derives keys with Argon2id and seals data with XChaCha20-Poly1305, as whole files, as bodies in
 * memory or as single messages. A sealed file is a salt followed by chunks, each with its own tag,
 * and the last chunk is shorter than a full one, even if that leaves it empty. Sealing and opening
 * must agree on each chunk's index and on which is last, because both enter the authentication.
 * seal_file and open_file stream through one chunk's buffers and commit the output only at the
 * end; seal_body and open_body apply the same chunk rule in memory. The derivation cost and an
 * optional fixed salt are process-wide state.
 */
#include "sealed/sealed_file.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "cipher/key_cipher.h"
#include "io/input_file.h"
#include "io/numbers.h"
#include "io/output_file.h"
#include "io/secret.h"
#include "io/translate.h"

namespace quorlix::sealed {
namespace {

// libsodium takes the tag, nonce, key and salt as bare pointers, so a constant that differed from
// its own size would make it read or write past a buffer.
static_assert(kTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(kNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);

constexpr std::size_t kDerivedBytes = 2 * kKeyBytes + kNonceBytes;

// Set only by tests, before any command runs.
const Salt* test_salt = nullptr;
// Another cost gives other keys from the same key and salt, so what is sealed at one cost opens
// only at that cost.
KdfCost kdf_cost = kKdfCost;

void InitOnce() {
  // The static's initialiser runs once even if several threads arrive together; later calls go
  // straight through.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

// These two bytes are authenticated but not stored, so the opener must work out the same flag from
// the chunk's length. A full chunk cannot pass as the last one, nor the last as one with more to
// follow.
void ChunkAd(bool final, unsigned char ad[2]) {
  ad[0] = kVersion;
  ad[1] = final ? 1 : 0;
}

// Reads until n bytes are in or the input ends; the bytes read.
StatusOr<std::size_t> ReadUpTo(InputFile& in, unsigned char* buffer, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    StatusOr<std::size_t> read = in.Read(buffer + got, n - got);
    if (!read.ok()) return read.status();
    // Only a read of zero bytes ends the loop early, so a count below n means the end of the
    // input. The sealing loop relies on this: a short read from a pipe must not be taken for the
    // last chunk.
    if (*read == 0) break;
    got += *read;
  }
  return got;
}

// A failed tag cannot tell a wrong key from damaged data, so a short input and a chunk that does
// not open get the same message and kind.
Status CannotUnseal(const InputFile& in) {
  return PathError("unseal", "input file", in.name(), tr(kCannotUnseal))
      .about(Status::Kind::kWrongKey);
}

}  // namespace

Keys::~Keys() {
  wipe(data, sizeof data);
  wipe(position, sizeof position);
  wipe(nonce_base, sizeof nonce_base);
}

// The purpose goes into byte 0 and the index, little-endian, into bytes 8 to 15, so different
// pairs give different nonces. Index 258 changes byte 8 by 2 and byte 9 by 1. Under one set of
// keys a pair must seal only one message, as a repeated nonce breaks the cipher.
void Keys::Nonce(unsigned char purpose, std::uint64_t index, unsigned char out[kNonceBytes]) const {
  std::memcpy(out, nonce_base, kNonceBytes);
  out[0] ^= purpose;
  for (int i = 0; i < 8; ++i) out[8 + i] ^= static_cast<unsigned char>(index >> (8 * i));
}

namespace {

// Argon2id of the key's bytes before its first zero byte with the salt, into out.
Status Argon2id(std::string_view key, const unsigned char* salt, unsigned char* out,
                std::size_t n) {
  InitOnce();
  const int failed = crypto_pwhash(out, n, key.data(), key_length(key), salt, kdf_cost.passes,
                                   kdf_cost.memory, crypto_pwhash_ALG_ARGON2ID13);
  if (failed != 0) {
    // Argon2id fails only when its memory cannot be had.
    wipe(out, n);
    // TRANSLATORS: %s is a number of MiB.
    return Status::Error(fill_in(tr(N_("cannot derive the key: Argon2id needs %s MiB")),
                                 {thousands(kdf_cost.memory >> 20)}))
        .about(Status::Kind::kKey);
  }
  return Status::Ok();
}

}  // namespace

// One derivation yields 88 bytes: 0 to 31 are the data key, 32 to 63 the position key and 64 to 87
// the nonce base. Changing this order changes every key. On failure the keys are left as they
// were.
Status derive_keys(std::string_view key, const Salt& salt, Keys& keys) {
  unsigned char derived[kDerivedBytes];
  Status done = Argon2id(key, salt.data(), derived, sizeof derived);
  if (!done.ok()) return done;
  std::memcpy(keys.data, derived, kKeyBytes);
  std::memcpy(keys.position, derived + kKeyBytes, kKeyBytes);
  std::memcpy(keys.nonce_base, derived + 2 * kKeyBytes, kNonceBytes);
  wipe(derived, sizeof derived);
  return Status::Ok();
}

// A fresh salt gives each file new keys and a new nonce base, which is why chunk indices can start
// at 0 every time without repeating a nonce under the same key.
Salt new_salt() {
  if (test_salt) return *test_salt;
  InitOnce();
  Salt salt;
  randombytes_buf(salt.data(), salt.size());
  return salt;
}

std::int64_t plain_capacity(std::uint64_t body_bytes) {
  if (body_bytes < kTagBytes) return -1;
  // P = q * kChunkBytes + r plain bytes, 0 <= r < kChunkBytes, take q full chunks and a last
  // one of r: q * (kChunkBytes + kTagBytes) + r + kTagBytes bytes.
  const std::uint64_t room = body_bytes - kTagBytes;
  const std::uint64_t q = room / (kChunkBytes + kTagBytes);
  // A remainder of kChunkBytes or more cannot become another full chunk, because the last chunk
  // would then lack room for its tag. A body of kChunkBytes + kTagBytes bytes therefore holds
  // kChunkBytes - 1 plain bytes, and one byte is left over.
  const std::uint64_t r =
      std::min<std::uint64_t>(kChunkBytes - 1, room % (kChunkBytes + kTagBytes));
  return static_cast<std::int64_t>(q * kChunkBytes + r);
}

// Writes n + kTagBytes bytes to out. Neither the index nor the flag is written, so the caller must
// number chunks from 0 without gaps.
void seal_chunk(const Keys& keys, std::uint64_t index, bool final, const unsigned char* in,
                std::size_t n, unsigned char* out) {
  unsigned char nonce[kNonceBytes], ad[2];
  keys.Nonce(kChunkNonce, index, nonce);
  ChunkAd(final, ad);
  crypto_aead_xchacha20poly1305_ietf_encrypt(out, nullptr, in, n, ad, sizeof ad, nullptr, nonce,
                                             keys.data);
}

bool open_chunk(const Keys& keys, std::uint64_t index, bool final, const unsigned char* in,
                std::size_t n, unsigned char* out) {
  // A sealed chunk is never shorter than its tag. This also refuses the empty remainder of an
  // input cut exactly between two chunks.
  if (n < kTagBytes) return false;
  unsigned char nonce[kNonceBytes], ad[2];
  keys.Nonce(kChunkNonce, index, nonce);
  ChunkAd(final, ad);
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out, nullptr, nullptr, in, n, ad, sizeof ad,
                                                    nonce, keys.data) == 0;
}

// The index is fixed at 0, so a purpose can seal one message per set of keys. It must also differ
// from kChunkNonce, or the message would share its nonce with chunk 0.
void seal_message(const Keys& keys, unsigned char purpose, const unsigned char* in, std::size_t n,
                  unsigned char* out) {
  unsigned char nonce[kNonceBytes];
  keys.Nonce(purpose, 0, nonce);
  crypto_aead_xchacha20poly1305_ietf_encrypt(out, nullptr, in, n, nullptr, 0, nullptr, nonce,
                                             keys.data);
}

bool open_message(const Keys& keys, unsigned char purpose, const unsigned char* in, std::size_t n,
                  unsigned char* out) {
  if (n < kTagBytes) return false;
  unsigned char nonce[kNonceBytes];
  keys.Nonce(purpose, 0, nonce);
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out, nullptr, nullptr, in, n, nullptr, 0, nonce,
                                                    keys.data) == 0;
}

void key_stream(const unsigned char* key, unsigned char purpose, std::uint32_t block,
                unsigned char* out, std::size_t n) {
  unsigned char nonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {purpose};
  // XORing the stream into zeros leaves the stream itself. Blocks are 64 bytes, so a call with
  // block 2 starts at byte 128 and continues a call that took 128 bytes from block 0.
  std::memset(out, 0, n);
  crypto_stream_chacha20_ietf_xor_ic(out, out, n, nonce, block, key);
}

StructureKeys::~StructureKeys() {
  wipe(position, sizeof position);
  wipe(mask.data(), mask.size());
}

// The salt is a fixed text, so a reader can derive these keys from the key alone, before it has
// found the random salt. The text must have at least kSaltBytes bytes, since no length is passed
// on.
Status derive_structure(std::string_view key, StructureKeys& keys, const char* salt_text) {
  unsigned char derived[kKeyBytes + kSaltBytes];
  Status done =
      Argon2id(key, reinterpret_cast<const unsigned char*>(salt_text), derived, sizeof derived);
  if (!done.ok()) return done;
  std::memcpy(keys.position, derived, kKeyBytes);
  std::memcpy(keys.mask.data(), derived + kKeyBytes, kSaltBytes);
  wipe(derived, sizeof derived);
  return Status::Ok();
}

void seal_body(const Keys& keys, const unsigned char* in, std::size_t n, unsigned char* out) {
  const std::uint64_t chunks = chunk_count(n);
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const bool final = i + 1 == chunks;
    // When n is a multiple of kChunkBytes the last chunk is empty and consists of its tag alone.
    // chunk_count has to include it, because open_body stops only at a chunk shorter than a full
    // one.
    const std::size_t size = final ? n % kChunkBytes : kChunkBytes;
    seal_chunk(keys, i, final, in, size, out);
    in += size;
    out += size + kTagBytes;
  }
}

// Returns the number of plain bytes, or -1 at the first chunk that fails. Chunks opened before it
// are already in out by then, so the caller must discard out on -1.
std::int64_t open_body(const Keys& keys, const unsigned char* in, std::size_t n,
                       unsigned char* out) {
  constexpr std::size_t kFull = kChunkBytes + kTagBytes;
  std::size_t plain = 0;
  for (std::uint64_t i = 0;; ++i) {
    // Every chunk but the last is full; the last is shorter than a full one.
    const bool final = n < kFull;
    const std::size_t size = final ? n : kFull;
    if (!open_chunk(keys, i, final, in, size, out)) return -1;
    plain += size - kTagBytes;
    if (final) return static_cast<std::int64_t>(plain);
    in += size;
    out += size - kTagBytes;
    n -= size;
  }
}

StatusOr<std::uint64_t> seal_file(const Endpoint& input, const Endpoint& output,
                                  std::string_view key, const Progress& progress) {
  StatusOr<InputFile> in = open_keyed_input(input, output, key);
  if (!in.ok()) return in.status();
  StatusOr<OutputFile> out = OutputFile::Create(output, "output file", {in->permissions()});
  if (!out.ok()) return out.status();
  // A negative size means that the length is not known in advance. It counts as 0 for progress,
  // and no space is reserved.
  const std::uint64_t size = in->size() > 0 ? static_cast<std::uint64_t>(in->size()) : 0;
  const std::uint64_t total = kKdfUnits + size;
  if (progress && !progress(0, total)) return Status::Cancelled();
  const Salt salt = new_salt();
  Keys keys;
  Status derived = derive_keys(key, salt, keys);
  if (!derived.ok()) return derived;
  if (in->size() >= 0) out->Preallocate(sealed_size(size));
  Status put = out->Write(salt.data(), salt.size());
  if (!put.ok()) return put;

  std::vector<unsigned char> plain(kChunkBytes), sealed(kChunkBytes + kTagBytes);
  WipeOnExit wipe_plain(plain);
  ProgressMeter meter(part_of(progress, kKdfUnits, size, total), size);
  if (!meter.Report()) return Status::Cancelled();
  std::uint64_t done = 0;
  for (std::uint64_t i = 0;; ++i) {
    StatusOr<std::size_t> got = ReadUpTo(*in, plain.data(), kChunkBytes);
    if (!got.ok()) return got.status();
    // An input of exactly two chunks takes a third round, which reads nothing and seals an empty
    // last chunk. Without it the opener would find no end.
    const bool final = *got < kChunkBytes;
    seal_chunk(keys, i, final, plain.data(), *got, sealed.data());
    put = out->Write(sealed.data(), *got + kTagBytes);
    if (!put.ok()) return put;
    done += *got;
    if (!meter.Add(*got)) return Status::Cancelled();
    if (final) break;
  }
  // The input is checked before Commit, so a failure here returns with the output uncommitted.
  Status whole = in->CheckReadWhole(done);
  if (!whole.ok()) return whole;
  if (!meter.Finish()) return Status::Cancelled();
  Status committed = out->Commit();
  if (!committed.ok()) return committed;
  return done;
}

StatusOr<std::uint64_t> open_file(const Endpoint& input, const Endpoint& output,
                                  std::string_view key, const Progress& progress) {
  StatusOr<InputFile> in = open_keyed_input(input, output, key);
  if (!in.ok()) return in.status();
  // The output is created only after the first chunk opens, so this check reports an unwritable
  // place before the costly key derivation.
  Status writable = OutputFile::CheckWritable(output, "output file");
  if (!writable.ok()) return writable;
  const std::uint64_t size = in->size() > 0 ? static_cast<std::uint64_t>(in->size()) : 0;
  const std::uint64_t total = kKdfUnits + size;
  if (progress && !progress(0, total)) return Status::Cancelled();
  Salt salt;
  StatusOr<std::size_t> got = ReadUpTo(*in, salt.data(), salt.size());
  if (!got.ok()) return got.status();
  // An input shorter than a sealed empty file is refused before Argon2id runs. When the size is
  // unknown, only the salt is checked here and open_chunk refuses the rest.
  if (*got < salt.size() || (in->size() >= 0 && size < sealed_size(0))) return CannotUnseal(*in);
  Keys keys;
  Status derived = derive_keys(key, salt, keys);
  if (!derived.ok()) return derived;

  constexpr std::size_t kFull = kChunkBytes + kTagBytes;
  // One byte more than a full chunk tells whether more follows.
  std::vector<unsigned char> sealed(kFull + 1), plain(kChunkBytes);
  WipeOnExit wipe_plain(plain);
  std::optional<OutputFile> out;
  ProgressMeter meter(part_of(progress, kKdfUnits, size, total), size);
  if (!meter.Report()) return Status::Cancelled();
  std::uint64_t done = 0;
  std::size_t held = 0;  // bytes read ahead into sealed
  for (std::uint64_t i = 0;; ++i) {
    StatusOr<std::size_t> read = ReadUpTo(*in, sealed.data() + held, sealed.size() - held);
    if (!read.ok()) return read.status();
    held += *read;
    // The buffer holds up to kFull + 1 bytes. With exactly kFull the chunk is opened as one with
    // more to follow; if the input has ended, the next round holds 0 bytes and fails, so a file
    // missing its last chunk is never committed.
    const bool final = held <= kFull - 1;  // the last chunk is shorter than a full one
    const std::size_t n = final ? held : kFull;
    if (!open_chunk(keys, i, final, sealed.data(), n, plain.data())) return CannotUnseal(*in);
    // The output is made only once the first chunk has opened: a wrong key writes nothing.
    if (!out) {
      StatusOr<OutputFile> made = OutputFile::Create(output, "output file", {in->permissions()});
      if (!made.ok()) return made.status();
      out.emplace(std::move(*made));
      // The subtraction cannot wrap, because a known size below sealed_size(0) has already been
      // refused.
      if (in->size() >= 0) out->Preallocate(size - sealed_size(0));
    }
    Status put = out->Write(plain.data(), n - kTagBytes);
    if (!put.ok()) return put;
    done += n - kTagBytes;
    // Progress advances by sealed bytes, while done counts the plain bytes that are returned.
    if (!meter.Add(n)) return Status::Cancelled();
    if (final) break;
    held -= n;
    // After a full chunk at most one byte is left, the one read ahead. It is the first byte of the
    // next chunk and must move to the front before the buffer is filled again.
    std::memmove(sealed.data(), sealed.data() + n, held);
  }
  if (!meter.Finish()) return Status::Cancelled();
  // The loop ends only after the last chunk has opened, so out is set here even when the plain
  // file is empty.
  Status committed = out->Commit();
  if (!committed.ok()) return committed;
  return done;
}

// Only the pointer is kept, so the salt must outlive its use; null brings back random salts.
void set_salt_for_testing(const Salt* salt) { test_salt = salt; }

void set_kdf_for_testing(KdfCost cost) { kdf_cost = cost; }

}  // namespace quorlix::sealed
