// The inner loops alone, without file I/O: the key stream and the embed and extract kernels
// at the sizes of the command benchmarks (16,777,215 bytes in a 7000 x 7200 cover).
#include <benchmark/benchmark.h>

#include <vector>

#include "cipher/key_cipher.h"
#include "stego/kernels.h"
#include "sealed/image_layout.h"

namespace {

void BM_KeyStream(benchmark::State& state) {
  const std::size_t n = 256 * 1024;
  // This key has 20 bytes and 262144 mod 20 is 4, so successive iterations start at key offsets 0,
  // 4, 8, 12 and 16, then 0 again. The timing thus covers different alignments of the key window,
  // not just the first.
  quorlix::KeyStream stream("a key of some length", n);
  std::vector<unsigned char> buffer(n, 7);
  std::uint64_t position = 0;
  for (auto _ : state) {
    stream.Apply(buffer.data(), buffer.data(), n, position);
    position += n;
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_KeyStream);

struct Cover {
  quorlix::Image image = quorlix::Image(7000, 7200, 1, 3, 128);
  std::vector<unsigned char> payload =
      std::vector<unsigned char>(static_cast<std::size_t>(quorlix::kMaxPayloadBytes), 0x5A);
};

// Built on the first call, before that benchmark's timed loop, and then shared, so the large image
// and payload are allocated once. BM_Embed and BM_Extract work on the same image, so what one
// leaves there is what the other sees.
Cover& SharedCover() {
  static Cover cover;
  return cover;
}

void BM_Embed(benchmark::State& state) {
  Cover& c = SharedCover();
  for (auto _ : state) {
    quorlix::embed_payload(c.image, c.payload.data(), c.payload.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.payload.size()));
}
BENCHMARK(BM_Embed)->Unit(benchmark::kMillisecond);

void BM_Extract(benchmark::State& state) {
  Cover& c = SharedCover();
  // Allocated outside the loop, so that only the extraction is timed.
  std::vector<unsigned char> out(c.payload.size());
  for (auto _ : state) {
    quorlix::extract_payload(c.image, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond);

// The sealed layout at the size of its speed benchmark: 1 MiB sealed into a 4000 x 3000 cover,
// whose body takes 31,500,000 positions or so (k = 4). The permutation alone, then the whole
// embedding, the permutation included.
struct SealedCover {
  quorlix::Image image = quorlix::Image(4000, 3000, 1, 3, 128);
  std::vector<unsigned char> body =
      std::vector<unsigned char>(quorlix::sealed::body_size(1 << 20), 0x5A);
  quorlix::sealed::Salt salt{};
  quorlix::sealed::Keys keys;
  // The KDF setting must come before derive_keys for the derivation to use it. Both run once,
  // outside the timed loops.
  SealedCover() {
    quorlix::sealed::set_kdf_for_testing({1, 8192});
    (void)quorlix::sealed::derive_keys("bench key", salt, keys);
  }
  // The body's bits are split into groups of k, rounded up, and each group takes 2^k - 1
  // positions. With k = 4, 1 MiB alone is 8,388,608 bits, 2,097,152 groups and 31,457,280
  // positions; what body_size adds brings the rest.
  std::uint64_t positions() const {
    const int k = quorlix::sealed::matrix_k(body.size(), room());
    return (8 * body.size() + static_cast<std::uint64_t>(k) - 1) / static_cast<std::uint64_t>(k) *
           ((std::uint64_t{1} << k) - 1);
  }
  std::uint64_t room() const {
    return quorlix::sealed::position_count(4000, 3000) - quorlix::sealed::kHeaderPositions;
  }
};

SealedCover& SharedSealedCover() {
  static SealedCover cover;
  return cover;
}

void BM_SealedPermutation(benchmark::State& state) {
  SealedCover& c = SharedSealedCover();
  const quorlix::sealed::Permutation pi(c.keys, quorlix::sealed::position_count(4000, 3000));
  std::vector<std::uint64_t> batch(4096);
  const std::uint64_t positions = c.positions();
  for (auto _ : state) {
    // Each call fills a whole batch, so the last one may run past positions by up to 4095 entries.
    for (std::uint64_t at = 0; at < positions; at += batch.size()) {
      pi.Fill(at, batch.size(), batch.data());
      benchmark::DoNotOptimize(batch.data());
    }
  }
  state.counters["positions"] = static_cast<double>(positions);
}
BENCHMARK(BM_SealedPermutation)->Unit(benchmark::kMillisecond);

void BM_SealedEmbed(benchmark::State& state) {
  SealedCover& c = SharedSealedCover();
  // Each iteration embeds the same body with the same salt and keys into the image that the
  // previous one was given; the cover is not reset in between.
  for (auto _ : state) {
    (void)quorlix::sealed::embed_sealed(c.image, c.salt, c.keys, c.body.data(), c.body.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.body.size()));
}
BENCHMARK(BM_SealedEmbed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
