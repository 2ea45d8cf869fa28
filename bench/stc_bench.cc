// The trellis alone: its speed in element-steps a second (the elements it walks, each one a
// step over the 1,024 states) on one thread and on every core, and its coding loss against
// the rate-distortion bound of binary embedding, for constant costs and for random ones, at
// several rates. Prints a table.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "stego/stc.h"

namespace {

using quorlix::stc::embed;

double Entropy(double p) {
  return p <= 0 || p >= 1 ? 0 : -p * std::log2(p) - (1 - p) * std::log2(1 - p);
}

// The least expected cost of carrying m bits in elements of these costs: flips with the Gibbs
// probabilities 1 / (1 + e^(lambda rho)), lambda such that their entropies sum to m.
double BoundCost(const std::vector<float>& cost, double m) {
  double low = 0, high = 1;
  auto bits = [&](double lambda, double* distortion) {
    double sum = 0, d = 0;
    for (float c : cost) {
      const double p = 1 / (1 + std::exp(lambda * c));
      sum += Entropy(p);
      d += p * c;
    }
    if (distortion) *distortion = d;
    return sum;
  };
  while (bits(high, nullptr) > m) high *= 2;
  for (int i = 0; i < 60; ++i) {
    const double mid = (low + high) / 2;
    (bits(mid, nullptr) > m ? low : high) = mid;
  }
  double distortion;
  bits((low + high) / 2, &distortion);
  return distortion;
}

struct Result {
  double cost;
  double seconds;
};

Result Run(const std::vector<float>& cost, std::size_t m, unsigned seed) {
  const std::size_t n = cost.size();
  std::mt19937 random(seed);
  std::vector<unsigned char> x(n), y(n), message(m);
  for (unsigned char& b : x) b = random() & 1;
  for (unsigned char& b : message) b = random() & 1;
  const auto start = std::chrono::steady_clock::now();
  if (!embed(x.data(), cost.data(), n, message.data(), m, y.data())) std::abort();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) total += x[i] != y[i] ? cost[i] : 0;
  return {total, seconds};
}

}  // namespace

int main() {
  constexpr std::size_t kElements = 1 << 18;
  std::printf("%-10s %-8s %12s %12s %10s\n", "costs", "rate", "bound", "trellis", "loss");
  for (int profile = 0; profile < 2; ++profile) {
    std::mt19937 random(7 + profile);
    std::vector<float> cost(kElements);
    for (float& c : cost) {
      c = profile == 0 ? 1.0f
                       : static_cast<float>(std::uniform_real_distribution<double>(0, 1)(random));
    }
    for (int inverse : {2, 4, 8, 16, 32, 64, 128, 256}) {
      const std::size_t m = kElements / static_cast<std::size_t>(inverse);
      const double bound = BoundCost(cost, static_cast<double>(m));
      const double got = Run(cost, m, 100 + static_cast<unsigned>(inverse)).cost;
      std::printf("%-10s 1/%-6d %12.1f %12.1f %9.1f%%\n", profile ? "random" : "constant", inverse,
                  bound, got, 100 * (got / bound - 1));
    }
  }
  // Speed: element-steps a second, on one thread and on every core at once.
  std::vector<float> cost(1 << 20, 1.0f);
  const std::size_t m = cost.size() / 10;
  const Result one = Run(cost, m, 1);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < cores; ++t) threads.emplace_back([&, t] { Run(cost, m, 50 + t); });
  for (std::thread& thread : threads) thread.join();
  const double all =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("trellis (%s): %.3g element-steps/s on 1 thread, %.3g on %u\n",
              quorlix::stc::avx2_available() ? "AVX2" : "plain",
              static_cast<double>(cost.size()) / one.seconds,
              static_cast<double>(cost.size()) * cores / all, cores);
  return 0;
}
