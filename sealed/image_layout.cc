#include "sealed/image_layout.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

#include "io/parallel_for.h"
#include "io/secret.h"

namespace quorlix::sealed {
namespace {

// Positions are visited this many at a time: their samples are fetched from memory together.
constexpr std::size_t kBatch = 4096;

// The low bit of bit index i of a byte string, most significant bit of each byte first.
int BitOf(const unsigned char* bytes, std::uint64_t i) {
  return (bytes[i >> 3] >> (7 - (i & 7))) & 1;
}

// Sets the low bit of a sample to bit by LSB matching.
void Match(unsigned char& value, int bit, bool up) {
  if ((value & 1) == bit) return;
  if (value == 0) {
    value = 1;
  } else if (value == 255) {
    value = 254;
  } else {
    value = static_cast<unsigned char>(up ? value + 1 : value - 1);
  }
}

// The samples of an image's red, green and blue planes, by sample index.
class Samples {
 public:
  explicit Samples(const Image& image)
      : pixels_(static_cast<std::uint64_t>(image.width()) *
                static_cast<std::uint64_t>(image.height())),
        first_(const_cast<unsigned char*>(image.data())) {}
  // Where sample s lies in the planes, one after another.
  std::uint64_t Planar(std::uint64_t s) const { return (s % 3) * pixels_ + s / 3; }
  unsigned char& operator[](std::uint64_t s) const { return first_[Planar(s)]; }
  void Prefetch(std::uint64_t s) const { __builtin_prefetch(&(*this)[s]); }
  std::uint64_t pixels() const { return pixels_; }
  const unsigned char* first() const { return first_; }

 private:
  std::uint64_t pixels_;
  unsigned char* first_;
};

// The low bits of the red, green and blue planes, packed 64 to a word in planar order: the body
// reads them scattered over the whole image, and they take an eighth of its memory, which the
// caches hold far better.
class LowBits {
 public:
  explicit LowBits(const Samples& samples) {
    const std::uint64_t n = 3 * samples.pixels();
    words_.assign(static_cast<std::size_t>((n + 63) / 64), 0);
    const unsigned char* bytes = samples.first();
    const std::uint64_t whole = n / 64;
    for (std::uint64_t w = 0; w < whole; ++w) {
      std::uint64_t word = 0;
      for (int i = 0; i < 64; ++i)
        word |= std::uint64_t{bytes[64 * w + static_cast<unsigned>(i)] & 1u} << i;
      words_[static_cast<std::size_t>(w)] = word;
    }
    for (std::uint64_t q = whole * 64; q < n; ++q) {
      words_[static_cast<std::size_t>(q / 64)] |= std::uint64_t{bytes[q] & 1u} << (q % 64);
    }
  }
  unsigned Bit(std::uint64_t planar) const {
    return static_cast<unsigned>(words_[static_cast<std::size_t>(planar >> 6)] >> (planar & 63)) &
           1;
  }
  void Prefetch(std::uint64_t planar) const {
    __builtin_prefetch(&words_[static_cast<std::size_t>(planar >> 6)]);
  }

 private:
  std::vector<std::uint64_t> words_;
};

// Visits positions [first, first + count) in batches: for each, visit(j, sample index).
template <typename Visit>
void ForPositions(const Permutation& pi, const Samples& samples, std::uint64_t first,
                  std::uint64_t count, std::uint64_t* batch, Visit&& visit) {
  for (std::uint64_t at = 0; at < count; at += kBatch) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, count - at));
    pi.Fill(first + at, n, batch);
    for (std::size_t i = 0; i < n; ++i) {
      batch[i] += static_cast<std::uint64_t>(kSaltSamples);
      samples.Prefetch(batch[i]);
    }
    for (std::size_t i = 0; i < n; ++i) visit(first + at + i, batch[i]);
  }
}

// Walks blocks [first, end) of the body: for each position of each block, in order, the
// sample's low bit goes into the block's syndrome; at each block's end, done(block, syndrome)
// runs. Counts the positions walked into walked, and stops early once stop is set.
template <typename Done>
void WalkBlocks(const Permutation& pi, const Samples& samples, const LowBits& bits, int k,
                std::uint64_t first, std::uint64_t end, ParallelItem& item, Done& done) {
  const std::uint64_t n = (std::uint64_t{1} << k) - 1;
  std::vector<std::uint64_t> batch(kBatch);
  WipeOnExit wipe_batch(batch);  // positions in the key's order
  std::uint64_t block = first, index = 0, syndrome = 0;
  const std::uint64_t total = (end - first) * n;
  for (std::uint64_t at = 0; at < total && !item.stopping(); at += kBatch) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, total - at));
    pi.Fill(kHeaderPositions + first * n + at, count, batch.data());
    for (std::size_t i = 0; i < count; ++i) {
      batch[i] = samples.Planar(batch[i] + static_cast<std::uint64_t>(kSaltSamples));
      bits.Prefetch(batch[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      ++index;
      syndrome ^= index & (0 - static_cast<std::uint64_t>(bits.Bit(batch[i])));
      if (index == n) {
        done(block, syndrome);
        ++block;
        index = 0;
        syndrome = 0;
      }
    }
    item.Done(count);
  }
}

// Walks the body's blocks, as WalkBlocks, on as many threads as the machine has (up to 8),
// each over a range of whole blocks whose bits start at a byte's first bit, with a done made
// for it by make_done(). The samples are not changed meanwhile except by the dones, each at
// its own blocks' samples. Progress counts positions.
template <typename MakeDone>
Status ForBlocks(const Permutation& pi, const Samples& samples, int k, std::uint64_t blocks,
                 const Progress& progress, const char* purpose, MakeDone&& make_done) {
  const LowBits bits(samples);
  const std::uint64_t n = (std::uint64_t{1} << k) - 1;
  const std::uint64_t total = blocks * n;
  constexpr std::uint64_t kPositionsPerThread = 1 << 20;
  const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  const auto threads = static_cast<unsigned>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(cores, total / kPositionsPerThread)));
  // Whole multiples of 8 blocks: each range's bits then start at a byte of their own.
  const std::uint64_t share = (blocks / threads + 7) / 8 * 8;
  ParallelOptions options;
  options.threads = threads;
  options.purpose = purpose;
  options.total_units = total;
  return parallel_for(
      threads,
      [&](std::uint64_t t, ParallelItem& item) {
        const std::uint64_t first = std::min(blocks, t * share);
        const std::uint64_t end = t + 1 == threads ? blocks : std::min(blocks, (t + 1) * share);
        if (first >= end) return;
        auto done = make_done();
        WalkBlocks(pi, samples, bits, k, first, end, item, done);
        done.Finish();
      },
      options, progress);
}

std::uint64_t BodyBlocks(std::uint64_t body_bytes, int k) {
  return (8 * body_bytes + static_cast<std::uint64_t>(k) - 1) / static_cast<std::uint64_t>(k);
}

}  // namespace

std::int64_t sealed_capacity(std::int64_t width, std::int64_t height) {
  const std::uint64_t n = position_count(width, height);
  if (n < static_cast<std::uint64_t>(kHeaderPositions)) return -1;
  const std::uint64_t body = std::min<std::uint64_t>((n - kHeaderPositions) / 8,
                                                     std::numeric_limits<std::uint32_t>::max());
  return plain_capacity(body);
}

std::int64_t sealed_minimum_pixels() {
  std::int64_t pixels = 1;
  while (sealed_capacity(pixels, 1) < 0) ++pixels;
  return pixels;
}

int matrix_k(std::uint64_t body_bytes, std::uint64_t room) {
  for (int k = kMaxMatrixK; k >= 1; --k) {
    const std::uint64_t n = (std::uint64_t{1} << k) - 1;
    if (BodyBlocks(body_bytes, k) * n <= room) return k;
  }
  return 0;
}

std::uint64_t sample_of_position(const Keys& keys, std::int64_t width, std::int64_t height,
                                 std::uint64_t j) {
  return static_cast<std::uint64_t>(kSaltSamples) +
         Permutation(keys, position_count(width, height))(j);
}

Status embed_sealed(Image& image, const Salt& salt, const Keys& keys, const unsigned char* body,
                    std::size_t body_bytes, const Progress& progress) {
  const std::uint64_t n_positions = position_count(image.width(), image.height());
  const int k = matrix_k(body_bytes, n_positions - kHeaderPositions);
  const Samples samples(image);
  // The salt, in the first samples.
  unsigned char salt_signs[kSaltBytes];
  position_stream(keys, kSaltSignPurpose, 0, salt_signs, sizeof salt_signs);
  for (std::int64_t i = 0; i < kSaltSamples; ++i) {
    const auto s = static_cast<std::uint64_t>(i);
    Match(samples[s], BitOf(salt.data(), s), (salt_signs[i >> 3] >> (i & 7)) & 1);
  }
  // The header, a bit per position.
  unsigned char plain[kHeaderPlainBytes] = {kVersion, static_cast<unsigned char>(k)};
  for (int i = 0; i < 4; ++i) plain[2 + i] = static_cast<unsigned char>(body_bytes >> (8 * i));
  unsigned char header[kHeaderBytes];
  seal_message(keys, kHeaderNonce, plain, sizeof plain, header);
  const Permutation pi(keys, n_positions);
  KeyStreamBits signs(keys.position, kSignPurpose);
  std::vector<std::uint64_t> batch(kBatch);
  WipeOnExit wipe_batch(batch);  // positions in the key's order
  ForPositions(
      pi, samples, 0, kHeaderPositions, batch.data(),
      [&](std::uint64_t j, std::uint64_t s) { Match(samples[s], BitOf(header, j), signs.Bit(j)); });
  // The body, k bits a block, at most one change each, made a batch at a time once the blocks
  // have been read: the positions to change, then their samples, fetched together.
  const std::uint64_t bits = 8 * std::uint64_t{body_bytes};
  const std::uint64_t n = (std::uint64_t{1} << k) - 1;
  struct Changes {
    const Permutation& pi;
    const Samples& samples;
    const unsigned char* body;
    std::uint64_t bits, n;
    int k;
    KeyStreamBits signs;
    std::vector<std::uint64_t> positions, where;
    ~Changes() {
      wipe(positions);
      wipe(where);
    }
    void operator()(std::uint64_t block, std::uint64_t syndrome) {
      std::uint64_t value = 0;
      for (int t = 0; t < k; ++t) {
        const std::uint64_t bit =
            block * static_cast<std::uint64_t>(k) + static_cast<std::uint64_t>(t);
        value = value << 1 | (bit < bits ? static_cast<std::uint64_t>(BitOf(body, bit)) : 0);
      }
      const std::uint64_t change = syndrome ^ value;
      if (change == 0) return;
      positions.push_back(kHeaderPositions + block * n + change - 1);
      if (positions.size() == kBatch) Finish();
    }
    void Finish() {
      where.resize(positions.size());
      for (std::size_t i = 0; i < positions.size(); ++i) {
        where[i] = static_cast<std::uint64_t>(kSaltSamples) + pi(positions[i]);
        samples.Prefetch(where[i]);
      }
      for (std::size_t i = 0; i < positions.size(); ++i) {
        unsigned char& sample = samples[where[i]];
        Match(sample, (sample & 1) ^ 1, signs.Bit(positions[i]));
      }
      positions.clear();
    }
  };
  return ForBlocks(
      pi, samples, k, BodyBlocks(body_bytes, k), progress, NC_("work", "sealing"), [&] {
        return Changes{pi, samples, body, bits, n, k, KeyStreamBits(keys.position, kSignPurpose),
                       {}, {}};
      });
}

Salt read_salt(const Image& image) {
  const Samples samples(image);
  Salt salt{};
  for (std::int64_t i = 0; i < kSaltSamples; ++i) {
    salt[static_cast<std::size_t>(i >> 3)] |=
        static_cast<unsigned char>((samples[static_cast<std::uint64_t>(i)] & 1) << (7 - (i & 7)));
  }
  return salt;
}

bool read_header(const Image& image, const Keys& keys, SealedHeader& header) {
  const std::uint64_t n_positions = position_count(image.width(), image.height());
  if (image.spectrum() < 3 || n_positions < static_cast<std::uint64_t>(kHeaderPositions)) {
    return false;
  }
  const Samples samples(image);
  const Permutation pi(keys, n_positions);
  unsigned char sealed_header[kHeaderBytes] = {};
  std::vector<std::uint64_t> batch(kBatch);
  WipeOnExit wipe_batch(batch);  // positions in the key's order
  ForPositions(
      pi, samples, 0, kHeaderPositions, batch.data(), [&](std::uint64_t j, std::uint64_t s) {
        sealed_header[j >> 3] |= static_cast<unsigned char>((samples[s] & 1) << (7 - (j & 7)));
      });
  unsigned char plain[kHeaderPlainBytes];
  if (!open_message(keys, kHeaderNonce, sealed_header, sizeof sealed_header, plain)) return false;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(plain[2 + i]) << (8 * i);
  const int k = plain[1];
  if (plain[0] != kVersion || length < kTagBytes ||
      matrix_k(length, n_positions - kHeaderPositions) != k) {
    return false;
  }
  header.body_bytes = length;
  header.k = k;
  return true;
}

StatusOr<bool> read_body(const Image& image, const Keys& keys, const SealedHeader& header,
                         unsigned char* out, const Progress& progress) {
  const Samples samples(image);
  const Permutation pi(keys, position_count(image.width(), image.height()));
  const std::uint64_t bits = 8 * std::uint64_t{header.body_bytes};
  const int k = header.k;
  std::memset(out, 0, header.body_bytes);
  // Each walk writes the bits of its own blocks, which start at a byte of their own.
  struct Bits {
    unsigned char* out;
    std::uint64_t bits;
    int k;
    std::atomic<bool>* padded;  // set where a bit past the body is 1
    void operator()(std::uint64_t block, std::uint64_t syndrome) const {
      for (int t = 0; t < k; ++t) {
        const std::uint64_t bit =
            block * static_cast<std::uint64_t>(k) + static_cast<std::uint64_t>(t);
        const auto value = static_cast<unsigned char>((syndrome >> (k - 1 - t)) & 1);
        if (bit >= bits) {
          if (value) padded->store(true, std::memory_order_relaxed);
          continue;
        }
        out[bit >> 3] |= static_cast<unsigned char>(value << (7 - (bit & 7)));
      }
    }
    void Finish() const {}
  };
  std::atomic<bool> padded{false};
  Status walked = ForBlocks(pi, samples, k, BodyBlocks(header.body_bytes, k), progress,
                            NC_("work", "unsealing"), [&] {
                              return Bits{out, bits, k, &padded};
                            });
  if (!walked.ok()) return walked;
  return !padded.load();
}

}  // namespace quorlix::sealed
