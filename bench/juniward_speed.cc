// How long J-UNIWARD's costs would take for a JPEG, on one thread and on every core, beside
// UERD's: the measure behind the choice of UERD for sealed JPEGs. J-UNIWARD (Holub, Fridrich
// and Denemark, 2014) decompresses each component, filters it with three Daubechies-8 wavelet
// filters, and costs a change of coefficient (a, b) at q(a, b) times the sum, over the 23 x 23
// pixels that it reaches, of |filter * basis| / (2^-6 + |filter * picture|). Filters and basis
// patterns are outer products, so each sum is separable.
//
// Usage: juniward_speed FILE.jpg
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "image/jpeg_cover.h"
#include "sealed/jpeg_carrier.h"

namespace {

constexpr double kHigh[16] = {
    -0.05441584224310401, 0.31287159091429995,     -0.6756307362972898,    0.5853546836542067,
    0.015829105256349306, -0.2840155429615469,     -0.0004724845739132828, 0.12874742662047847,
    0.017369301001807547, -0.044088253930794755,   -0.013981027917398282,  0.008746094047405777,
    0.004870352993451574, -0.00039174037337694705, -0.0006754494064505693, -0.00011747678412476953};
constexpr int kPad = 15, kReach = 23;

double Basis(int k, int n) {
  const double w = k == 0 ? std::sqrt(1.0 / 8) : std::sqrt(2.0 / 8);
  return w * std::cos(M_PI * k * (2 * n + 1) / 16.0);
}

// Runs work(i) for i in [0, n) on `threads` threads.
template <typename Work>
void ForEach(long n, unsigned threads, Work&& work) {
  std::atomic<long> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (long i; (i = next++) < n;) work(i);
    });
  }
  for (std::thread& t : pool) t.join();
}

long Mirror(long i, long n) {
  while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
  return i;
}

// The costs of one component, its block rows spread over `threads`; returns their sum, so
// that nothing is optimised away.
double Costs(const QuorlixJpegComponent& c, unsigned threads) {
  const long wb = c.width_in_blocks, hb = c.height_in_blocks, w = 8 * wb, h = 8 * hb;
  double low[16], high[16];
  for (int i = 0; i < 16; ++i) {
    high[i] = kHigh[i];
    low[i] = ((i % 2) ? 1.0 : -1.0) * -kHigh[15 - i];
  }
  // The picture, decompressed without rounding.
  std::vector<float> x(static_cast<std::size_t>(w * h));
  double basis[8][8];
  for (int k = 0; k < 8; ++k)
    for (int n = 0; n < 8; ++n) basis[k][n] = Basis(k, n);
  ForEach(wb * hb, threads, [&](long b) {
    const std::int16_t* block = c.coef + 64 * b;
    const long by = b / wb, bx = b % wb;
    // Separably: the columns' inverse transform, then the rows'.
    double half[8][8];
    for (int k = 0; k < 8; ++k) {
      for (int n = 0; n < 8; ++n) {
        double v = 0;
        for (int l = 0; l < 8; ++l) v += basis[l][n] * block[8 * k + l] * c.quant[8 * k + l];
        half[k][n] = v;
      }
    }
    for (int m = 0; m < 8; ++m) {
      for (int n = 0; n < 8; ++n) {
        double v = 0;
        for (int k = 0; k < 8; ++k) v += basis[k][m] * half[k][n];
        x[static_cast<std::size_t>((8 * by + m) * w + 8 * bx + n)] = static_cast<float>(v + 128);
      }
    }
  });
  const std::array<std::pair<const double*, const double*>, 3> filters = {
      {{low, high}, {high, low}, {high, high}}};
  std::vector<float> rho(static_cast<std::size_t>(wb * hb * 64), 0.0f);
  const long zw = w + kReach, zh = h + kReach;
  std::vector<float> tmp(static_cast<std::size_t>(zw * (h + 2 * kPad + 8))),
      z(static_cast<std::size_t>(zw * zh));
  for (const auto& filter : filters) {
    // Named pointers, not a structured binding, since lambdas below capture them.
    const double* rows = filter.first;
    const double* cols = filter.second;
    // R(y) = sum_t F(t) X(y - t) over the mirrored picture, then Z = 1 / (sigma + |R|).
    const long th = h + 2 * kPad + 8;
    ForEach(th, threads, [&](long y) {
      const long sy = Mirror(y - kPad, h);
      for (long yx = 0; yx < zw; ++yx) {
        double v = 0;
        for (int t = 0; t < 16; ++t)
          v += cols[t] * x[static_cast<std::size_t>(sy * w + Mirror(yx - t, w))];
        tmp[static_cast<std::size_t>(y * zw + yx)] = static_cast<float>(v);
      }
    });
    ForEach(zh, threads, [&](long y) {
      for (long yx = 0; yx < zw; ++yx) {
        double v = 0;
        for (int t = 0; t < 16; ++t)
          v += rows[t] * tmp[static_cast<std::size_t>((y - t + kPad) * zw + yx)];
        z[static_cast<std::size_t>(y * zw + yx)] =
            static_cast<float>(1.0 / (1.0 / 64 + std::fabs(v)));
      }
    });
    // |filter * basis| along each axis.
    float p[8][kReach], q[8][kReach];
    for (int k = 0; k < 8; ++k) {
      for (int s = 0; s < kReach; ++s) {
        double a = 0, b = 0;
        for (int t = 0; t < 16; ++t) {
          if (s - t >= 0 && s - t < 8) {
            a += rows[t] * basis[k][s - t];
            b += cols[t] * basis[k][s - t];
          }
        }
        p[k][s] = static_cast<float>(std::fabs(a));
        q[k][s] = static_cast<float>(std::fabs(b));
      }
    }
    ForEach(hb, threads, [&](long by) {
      float across[8 * kReach];
      for (long bx = 0; bx < wb; ++bx) {
        // T_b(s) = sum_t q_b(t) Z(8 by + s, 8 bx + t); then rho(a, b) = sum_s p_a(s) T_b(s).
        for (int b = 0; b < 8; ++b) {
          for (int s = 0; s < kReach; ++s) {
            const float* row = z.data() + (8 * by + s) * zw + 8 * bx;
            float sum = 0;
            for (int t = 0; t < kReach; ++t) sum += q[b][t] * row[t];
            across[b * kReach + s] = sum;
          }
        }
        float* out = rho.data() + 64 * (by * wb + bx);
        for (int a = 0; a < 8; ++a) {
          for (int b = 0; b < 8; ++b) {
            float sum = 0;
            for (int s = 0; s < kReach; ++s) sum += p[a][s] * across[b * kReach + s];
            out[8 * a + b] += sum;
          }
        }
      }
    });
  }
  double total = 0;
  for (float r : rho) total += r;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: juniward_speed FILE.jpg\n");
    return 2;
  }
  quorlix::StatusOr<quorlix::InputFile> in = quorlix::InputFile::Open(argv[1], "image file");
  if (!in.ok()) return 1;
  quorlix::StatusOr<quorlix::JpegCover> cover = quorlix::read_jpeg_cover(*in);
  if (!cover.ok()) {
    std::fprintf(stderr, "juniward_speed: %s\n", cover.status().message().c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a) {
    return std::chrono::duration<double>(Clock::now() - a).count();
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned threads : {1u, cores}) {
    const Clock::time_point start = Clock::now();
    double sum = 0;
    for (int c = 0; c < cover->components(); ++c) sum += Costs(cover->component(c), threads);
    std::printf("J-UNIWARD costs on %u thread(s): %.3f s (%g)\n", threads, seconds(start), sum);
  }
  const Clock::time_point start = Clock::now();
  quorlix::sealed::JpegCarrier carrier(*cover);
  carrier.ComputeCosts();
  std::printf("UERD costs, on one thread: %.3f s\n", seconds(start));
  return 0;
}
