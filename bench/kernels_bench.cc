// The inner loops alone, without file I/O: the key stream and the embed and extract kernels
// at the sizes of the command benchmarks (16,777,215 bytes in a 7000 x 7200 cover).
#include <benchmark/benchmark.h>

#include <vector>

#include "cipher/key_cipher.h"
#include "stego/kernels.h"

namespace {

void BM_KeyStream(benchmark::State& state) {
  const std::size_t n = 256 * 1024;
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
  std::vector<unsigned char> out(c.payload.size());
  for (auto _ : state) {
    quorlix::extract_payload(c.image, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
