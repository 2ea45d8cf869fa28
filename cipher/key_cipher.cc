/*
 * Turns a file into its key-subtracted form and back, one block at a time. transform_file goes
 * through open_keyed_input, so the key, the input and a clash between the two endpoints are
 * settled before an output is created; it then reads, transforms in place and writes until a read
 * returns 0 bytes. The running total doubles as the stream position, which keeps the key aligned
 * from block to block. Commit comes last, so a failure or cancel on the way returns without it.
 */
#include "cipher/key_cipher.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "io/input_file.h"
#include "io/output_file.h"
#include "io/secret.h"
#include "io/translate.h"

namespace quorlix {
namespace {

// Large enough to amortise system calls; small enough that the block, its key window and the
// kernel's copies of it stay in the L2 cache. Measured on 1 GiB, with the output preallocated
// and its writeback started as it goes: 64, 128 and 256 KiB are alike, 512 KiB and 1 MiB are
// 1.5 to 3 times slower.
constexpr std::size_t kBlockSize = 256 * 1024;

}  // namespace

std::size_t key_length(std::string_view key) {
  std::size_t zero = key.find('\0');
  return zero == std::string_view::npos ? key.size() : zero;
}

KeyStream::KeyStream(std::string_view key, std::size_t max_block)
    : length_(key_length(key)), max_block_(max_block), repeated_(max_block + length_) {
  // A window starts at an offset of at most length_ - 1 and spans up to max_block bytes, hence the
  // extra length_ bytes. Key "abc" with max_block 4 gives "abcabca"; offset 2 reads indexes 2 to
  // 5.
  for (std::size_t i = 0; i < repeated_.size(); ++i) {
    repeated_[i] = static_cast<unsigned char>(key[i % length_]);
  }
}

KeyStream::~KeyStream() { wipe(repeated_.data(), repeated_.size()); }

void KeyStream::Apply(const unsigned char* in, unsigned char* out, std::size_t n,
                      std::uint64_t position) const {
  std::size_t offset = static_cast<std::size_t>(position % length_);
  while (n > 0) {
    const std::size_t chunk = n < max_block_ ? n : max_block_;
    const unsigned char* key = repeated_.data() + offset;
    for (std::size_t i = 0; i < chunk; ++i) {
      out[i] = static_cast<unsigned char>(key[i] - in[i]);
    }
    in += chunk;
    out += chunk;
    n -= chunk;
    // Carries the key phase over: with L = 3, offset 2 and a chunk of 4, the next chunk starts at
    // key byte 0.
    offset = (offset + chunk) % length_;
  }
}

Status check_key(std::string_view key) {
  if (key_length(key) == 0) {
    return Status::Error(tr(N_("the key is empty: it needs at least one character")))
        .about(Status::Kind::kKey);
  }
  return Status::Ok();
}

StatusOr<InputFile> open_keyed_input(const Endpoint& input, const Endpoint& output,
                                     std::string_view key) {
  Status usable = check_key(key);
  if (!usable.ok()) return usable;
  StatusOr<InputFile> in = InputFile::Open(input, "input file");
  if (!in.ok()) return in.status();
  Status aliased = OutputFile::CheckNotInput(output, *in);
  if (!aliased.ok()) return aliased;
  return in;
}

StatusOr<std::uint64_t> transform_file(const Endpoint& input, const Endpoint& output,
                                       std::string_view key, const Progress& progress) {
  StatusOr<InputFile> in = open_keyed_input(input, output, key);
  if (!in.ok()) return in.status();
  StatusOr<OutputFile> out = OutputFile::Create(output, "output file", {in->permissions()});
  if (!out.ok()) return out.status();
  if (in->size() > 0) out->Preallocate(static_cast<std::uint64_t>(in->size()));

  KeyStream stream(key, kBlockSize);
  std::vector<unsigned char> buffer(kBlockSize);
  WipeOnExit wipe_buffer(buffer);  // it held plain text
  ProgressMeter meter(progress, in->size() > 0 ? static_cast<std::uint64_t>(in->size()) : 0);
  std::uint64_t done = 0;
  for (;;) {
    StatusOr<std::size_t> got = in->Read(buffer.data(), kBlockSize);
    if (!got.ok()) return got.status();
    if (*got == 0) break;
    stream.Apply(buffer.data(), buffer.data(), *got, done);
    Status put = out->Write(buffer.data(), *got);
    if (!put.ok()) return put;
    done += *got;
    if (!meter.Add(*got)) return Status::Cancelled();
  }
  // Must precede Commit: an input that shrank or grew during the loop fails here, while the old
  // output is still in place.
  Status whole = in->CheckReadWhole(done);
  if (!whole.ok()) return whole;
  if (!meter.Finish()) return Status::Cancelled();
  Status committed = out->Commit();
  if (!committed.ok()) return committed;
  return done;
}

std::int64_t root_value(std::uint64_t count) {
  // 8 has a root of about 2.83, floored to 2, so the result is 3; 9 gives 4.
  return 1 + static_cast<std::int64_t>(std::floor(std::sqrt(static_cast<double>(count))));
}

}  // namespace quorlix
