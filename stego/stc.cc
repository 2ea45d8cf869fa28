#include "stego/stc.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

namespace quorlix::stc {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

std::atomic<int> forced{static_cast<int>(Path::kBest)};

Step ChosenStep() {
  const auto path = static_cast<Path>(forced.load(std::memory_order_relaxed));
  if (path == Path::kScalar) return step_scalar;
  if (path == Path::kAvx2) return step_avx2;
  return avx2_available() ? step_avx2 : step_scalar;
}

// After block j's elements: its row, bit 0 of the state, must be the message bit; the state
// moves on a row, and the row that enters at the top has a partial syndrome of 0. The costs
// are then counted from their least, which keeps them small and exact. False when no state is
// left.
bool Prune(float* cost, int bit) {
  constexpr int kHalf = kStates / 2;
  float least = kInfinity;
  for (int t = 0; t < kHalf; ++t) {
    cost[t] = cost[2 * t + bit];
    least = std::min(least, cost[t]);
  }
  if (least == kInfinity) return false;
  for (int t = 0; t < kHalf; ++t) cost[t] -= least;
  std::fill(cost + kHalf, cost + kStates, kInfinity);
  return true;
}

// Blocks are walked back this many elements at a time, their path bits recomputed from the
// state costs noted at the window's first block.
constexpr std::size_t kWindowElements = 2048;
// A run of at most this many elements keeps all their path bits (128 bytes each) at once.
constexpr std::size_t kOnePassElements = 40960;

}  // namespace

// Every column of height 10 with its first and last bit set, in the order that blocks take
// them. The first 64 were chosen greedily (bench/stc_columns.cc): each is the one of those left
// that, with the columns before it, carries messages at the rate 1 / (its place + 1) for the
// least cost, over constant costs. The rest follow in the order of their middle bits.
const std::uint16_t kColumns[kMaxWidth] = {
    0x375, 0x32b, 0x293, 0x251, 0x2bb, 0x22f, 0x3e7, 0x211, 0x39b, 0x2a1, 0x2ed, 0x2c1, 0x26f,
    0x3bb, 0x327, 0x3dd, 0x285, 0x359, 0x2f3, 0x2fb, 0x3c9, 0x2bd, 0x257, 0x3ab, 0x2a7, 0x339,
    0x24d, 0x311, 0x345, 0x275, 0x3cd, 0x3cf, 0x22d, 0x267, 0x3bd, 0x3e9, 0x363, 0x207, 0x333,
    0x2ff, 0x21f, 0x3b9, 0x2e3, 0x3eb, 0x3c5, 0x31d, 0x33d, 0x373, 0x34b, 0x2a5, 0x227, 0x239,
    0x27b, 0x2e5, 0x283, 0x219, 0x30b, 0x30f, 0x2d5, 0x213, 0x279, 0x315, 0x235, 0x243, 0x201,
    0x203, 0x205, 0x209, 0x20b, 0x20d, 0x20f, 0x215, 0x217, 0x21b, 0x21d, 0x221, 0x223, 0x225,
    0x229, 0x22b, 0x231, 0x233, 0x237, 0x23b, 0x23d, 0x23f, 0x241, 0x245, 0x247, 0x249, 0x24b,
    0x24f, 0x253, 0x255, 0x259, 0x25b, 0x25d, 0x25f, 0x261, 0x263, 0x265, 0x269, 0x26b, 0x26d,
    0x271, 0x273, 0x277, 0x27d, 0x27f, 0x281, 0x287, 0x289, 0x28b, 0x28d, 0x28f, 0x291, 0x295,
    0x297, 0x299, 0x29b, 0x29d, 0x29f, 0x2a3, 0x2a9, 0x2ab, 0x2ad, 0x2af, 0x2b1, 0x2b3, 0x2b5,
    0x2b7, 0x2b9, 0x2bf, 0x2c3, 0x2c5, 0x2c7, 0x2c9, 0x2cb, 0x2cd, 0x2cf, 0x2d1, 0x2d3, 0x2d7,
    0x2d9, 0x2db, 0x2dd, 0x2df, 0x2e1, 0x2e7, 0x2e9, 0x2eb, 0x2ef, 0x2f1, 0x2f5, 0x2f7, 0x2f9,
    0x2fd, 0x301, 0x303, 0x305, 0x307, 0x309, 0x30d, 0x313, 0x317, 0x319, 0x31b, 0x31f, 0x321,
    0x323, 0x325, 0x329, 0x32d, 0x32f, 0x331, 0x335, 0x337, 0x33b, 0x33f, 0x341, 0x343, 0x347,
    0x349, 0x34d, 0x34f, 0x351, 0x353, 0x355, 0x357, 0x35b, 0x35d, 0x35f, 0x361, 0x365, 0x367,
    0x369, 0x36b, 0x36d, 0x36f, 0x371, 0x377, 0x379, 0x37b, 0x37d, 0x37f, 0x381, 0x383, 0x385,
    0x387, 0x389, 0x38b, 0x38d, 0x38f, 0x391, 0x393, 0x395, 0x397, 0x399, 0x39d, 0x39f, 0x3a1,
    0x3a3, 0x3a5, 0x3a7, 0x3a9, 0x3ad, 0x3af, 0x3b1, 0x3b3, 0x3b5, 0x3b7, 0x3bf, 0x3c1, 0x3c3,
    0x3c7, 0x3cb, 0x3d1, 0x3d3, 0x3d5, 0x3d7, 0x3d9, 0x3db, 0x3df, 0x3e1, 0x3e3, 0x3e5, 0x3ed,
    0x3ef, 0x3f1, 0x3f3, 0x3f5, 0x3f7, 0x3f9, 0x3fb, 0x3fd, 0x3ff,
};

void set_path(Path path) { forced.store(static_cast<int>(path), std::memory_order_relaxed); }

bool avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

void step_scalar(const float* from, float* to, unsigned char* path, unsigned col, int x, float c) {
  // Not setting the stego bit costs c where the cover bit is 1; setting it, where it is 0.
  const float keep_cost = x ? c : 0.0f, set_cost = x ? 0.0f : c;
  for (int group = 0; group < kStates / 8; ++group) {
    unsigned bits = 0;
    for (int lane = 0; lane < 8; ++lane) {
      const unsigned s = static_cast<unsigned>(8 * group + lane);
      const float keep = from[s] + keep_cost;
      const float set = from[s ^ col] + set_cost;
      // A tie goes to the way in that leaves the cover bit as it is.
      const bool take = x ? set <= keep : set < keep;
      to[s] = take ? set : keep;
      bits |= static_cast<unsigned>(take) << lane;
    }
    path[group] = static_cast<unsigned char>(bits);
  }
}

bool embed(const unsigned char* x, const float* cost, std::size_t n, const unsigned char* message,
           std::size_t m, unsigned char* y) {
  if (m == 0) {
    std::copy(x, x + n, y);
    return true;
  }
  unsigned state = 0;
  return embed_blocks(x, cost, n, message, m, 0, m, m, state, y);
}

bool embed_blocks(const unsigned char* x, const float* cost, std::size_t n,
                  const unsigned char* message, std::size_t m, std::size_t j0, std::size_t j1,
                  std::size_t ahead, unsigned& state, unsigned char* y) {
  if (j0 >= j1) return true;
  // The way is found through the blocks up to `ahead`, and kept up to j1.
  const std::size_t kept = j1;
  j1 = std::max(j1, ahead);
  const Step step = ChosenStep();
  // Elements and message bits are counted from those of block j0.
  const std::size_t base = block_start(j0, n, m);
  const std::size_t elements = block_start(j1, n, m) - base;
  alignas(32) float a[kStates], b[kStates];
  float* now = a;
  float* next = b;
  std::fill(now, now + kStates, kInfinity);
  now[state & (kStates / 2 - 1)] = 0;
  // The trellis through blocks [ja, jb): element i's path bits at paths + (i - origin) * stride
  // bytes (a stride of 0 writes them all over one scratch row). False where a block's row of
  // the message cannot be met.
  auto forward = [&](std::size_t ja, std::size_t jb, unsigned char* paths, std::size_t origin,
                     std::size_t stride) {
    for (std::size_t j = ja; j < jb; ++j) {
      const std::size_t first = block_start(j, n, m), end = block_start(j + 1, n, m);
      for (std::size_t i = first; i < end; ++i) {
        step(now, next, paths + (i - origin) * stride, kColumns[i - first], x[i - base],
             cost[i - base]);
        std::swap(now, next);
      }
      if (!Prune(now, message[j - j0])) return false;
    }
    return true;
  };
  // Back from `state` through blocks [ja, jb) along the path bits kept by forward, choosing
  // their stego bits; what the blocks before `kept` leave is where the next run goes on.
  unsigned kept_state = 0;
  auto back = [&](std::size_t ja, std::size_t jb, const unsigned char* paths, std::size_t origin) {
    for (std::size_t j = jb; j-- > ja;) {
      // Before block j's row left, the state had it as bit 0.
      state = (state << 1 | message[j - j0]) & (kStates - 1);
      const std::size_t first = block_start(j, n, m), end = block_start(j + 1, n, m);
      for (std::size_t i = end; i-- > first;) {
        const unsigned char* path = paths + (i - origin) * (kStates / 8);
        const int set = (path[state >> 3] >> (state & 7)) & 1;
        y[i - base] = static_cast<unsigned char>(set);
        if (set) state ^= kColumns[i - first];
      }
      if (j == kept) kept_state = state;
    }
  };

  if (elements <= kOnePassElements) {
    // Few enough that every element's path bits are kept as the trellis goes: one pass.
    std::vector<unsigned char> paths(elements * (kStates / 8));
    if (!forward(j0, j1, paths.data(), base, kStates / 8)) return false;
    // The cheapest end, the lowest state among equals; then back.
    state = static_cast<unsigned>(std::min_element(now, now + kStates / 2) - now);
    kept_state = state;
    back(j0, j1, paths.data(), base);
    state = kept_state;
    return true;
  }
  // Otherwise the costs at the start of each window of blocks are noted on the way, and each
  // window is walked again, the last first, keeping its path bits to go back through.
  const std::size_t width = (n + m - 1) / m;
  const std::size_t window = std::max<std::size_t>(1, kWindowElements / width);  // blocks
  const std::size_t windows = (j1 - j0 + window - 1) / window;
  std::vector<float> noted(windows * kStates);
  std::vector<unsigned char> discard(kStates / 8);
  for (std::size_t w = 0; w < windows; ++w) {
    const std::size_t w0 = j0 + w * window, w1 = std::min(j1, w0 + window);
    std::copy(now, now + kStates, noted.data() + w * kStates);
    if (!forward(w0, w1, discard.data(), 0, 0)) return false;
  }
  state = static_cast<unsigned>(std::min_element(now, now + kStates / 2) - now);
  kept_state = state;
  std::vector<unsigned char> paths(kWindowElements * 2 * kStates / 8);
  for (std::size_t w = windows; w-- > 0;) {
    const std::size_t w0 = j0 + w * window, w1 = std::min(j1, w0 + window);
    const std::size_t first = block_start(w0, n, m), end = block_start(w1, n, m);
    if ((end - first) * kStates / 8 > paths.size()) paths.resize((end - first) * kStates / 8);
    std::copy(noted.data() + w * kStates, noted.data() + (w + 1) * kStates, now);
    forward(w0, w1, paths.data(), first, kStates / 8);  // met on the first way through
    back(w0, w1, paths.data(), first);
  }
  state = kept_state;
  return true;
}

void extract(const unsigned char* y, std::size_t n, std::size_t m, unsigned char* message) {
  if (m == 0) return;
  // The syndrome's rows j .. j + h - 1, bit r for row j + r, as block j's elements come.
  unsigned window = 0;
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t first = block_start(j, n, m), end = block_start(j + 1, n, m);
    for (std::size_t i = first; i < end; ++i) {
      if (y[i]) window ^= kColumns[i - first];
    }
    message[j] = static_cast<unsigned char>(window & 1);
    window >>= 1;
  }
}

}  // namespace quorlix::stc
