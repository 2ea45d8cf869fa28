// How the trellis's submatrix was chosen: greedily, a column at a time. A block of w elements
// takes the first w columns, so column w - 1 is the one of those not yet taken that, added to
// the first w - 1, carries messages at the rate 1/w for the least cost: the mean over a few
// covers and messages of constant costs (every candidate meets the same ones). Past the widths
// that the searched rates reach, the rest follow in the order of their middle bits. Prints the
// table for stego/stc.cc. Usage: stc_columns [WIDTHS] (64 by default).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kHeight = 10, kStates = 1 << kHeight;

// The cheapest stego bits' cost for n elements of cost 1, m bits, a block of w columns cols.
int Cost(const std::vector<int>& cols, const std::vector<unsigned char>& x,
         const std::vector<unsigned char>& message) {
  const std::size_t n = x.size(), m = message.size(), w = cols.size();
  std::vector<int> now(kStates, 1 << 28), next(kStates);
  now[0] = 0;
  for (std::size_t j = 0; j < m; ++j) {
    for (std::size_t k = 0; k < w && j * w + k < n; ++k) {
      const int xi = x[j * w + k];
      const unsigned col = static_cast<unsigned>(cols[k]);
      for (int s = 0; s < kStates; ++s) {
        const int keep = now[s] + xi, set = now[s ^ col] + (1 - xi);
        next[s] = std::min(keep, set);
      }
      now.swap(next);
    }
    for (int t = 0; t < kStates / 2; ++t) now[t] = now[2 * t + message[j]];
    std::fill(now.begin() + kStates / 2, now.end(), 1 << 28);
  }
  return *std::min_element(now.begin(), now.begin() + kStates / 2);
}

}  // namespace

int main(int argc, char** argv) {
  const int widths = argc > 1 ? std::atoi(argv[1]) : 64;
  std::vector<int> chosen, left;
  for (int k = 0; k < 256; ++k) left.push_back(0x201 | k << 1);
  constexpr int kTrials = 4;
  constexpr std::size_t kBlocks = 1500;
  for (int w = 1; w <= widths; ++w) {
    // The same covers and messages for every candidate.
    std::vector<std::vector<unsigned char>> covers, messages;
    std::mt19937 random(1000 + static_cast<unsigned>(w));
    for (int t = 0; t < kTrials; ++t) {
      std::vector<unsigned char> x(kBlocks * static_cast<std::size_t>(w)), message(kBlocks);
      for (unsigned char& b : x) b = random() & 1;
      for (unsigned char& b : message) b = random() & 1;
      covers.push_back(x);
      messages.push_back(message);
    }
    std::vector<long> score(left.size());
    std::vector<std::thread> threads;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned c = 0; c < cores; ++c) {
      threads.emplace_back([&, c] {
        for (std::size_t i = c; i < left.size(); i += cores) {
          std::vector<int> cols = chosen;
          cols.push_back(left[i]);
          for (int t = 0; t < kTrials; ++t) score[i] += Cost(cols, covers[t], messages[t]);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    const std::size_t best =
        static_cast<std::size_t>(std::min_element(score.begin(), score.end()) - score.begin());
    chosen.push_back(left[best]);
    left.erase(left.begin() + static_cast<long>(best));
    std::fprintf(stderr, "w %d: 0x%03x (%.4f changes per element)\n", w, chosen.back(),
                 static_cast<double>(score[best]) / (kTrials * kBlocks * w));
  }
  chosen.insert(chosen.end(), left.begin(), left.end());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    std::printf("0x%03x,%s", chosen[i], i % 12 == 11 ? "\n" : " ");
  }
  std::printf("\n");
  return 0;
}
