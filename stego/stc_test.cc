#include "stego/stc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/sha256.h"

namespace quorlix::stc {
namespace {

constexpr float kWet = std::numeric_limits<float>::infinity();

double Cost(const std::vector<unsigned char>& x, const std::vector<unsigned char>& y,
            const std::vector<float>& cost) {
  double total = 0;
  for (std::size_t i = 0; i < x.size(); ++i) total += x[i] != y[i] ? cost[i] : 0;
  return total;
}

// The submatrix: every column of height 10 with both ends set, each once.
TEST(StcTest, ColumnsHaveBothEndsSetAndDiffer) {
  std::set<std::uint16_t> seen;
  for (std::uint16_t column : kColumns) {
    EXPECT_EQ(column & 1, 1);
    EXPECT_EQ(column >> (kHeight - 1), 1);
    EXPECT_TRUE(seen.insert(column).second) << column;
  }
  EXPECT_EQ(seen.size(), kMaxWidth);
}

// For any costs, wet bits and message, embedding gives the message back and keeps every wet
// bit, or says that it cannot: never a wrong message.
TEST(StcTest, EmbeddingGivesTheMessageBackOrRefuses) {
  std::mt19937 random(11);
  int refused = 0, trials = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t m = 1 + random() % 300;
    const std::size_t n = m + random() % (m * (trial % 4 == 0 ? kMaxWidth - 1 : 12) + 1);
    const double wet_share = (trial % 5) * 0.2;  // none up to 80% of them
    std::vector<unsigned char> x(n), y(n), message(m), back(m);
    std::vector<float> cost(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = random() & 1;
      const double u = std::uniform_real_distribution<double>(0, 1)(random);
      cost[i] =
          u < wet_share ? kWet : static_cast<float>(trial % 3 == 0 ? 1.0 : std::exp(8 * u - 4));
    }
    for (unsigned char& bit : message) bit = random() & 1;
    ++trials;
    if (!embed(x.data(), cost.data(), n, message.data(), m, y.data())) {
      ++refused;
      continue;
    }
    extract(y.data(), n, m, back.data());
    ASSERT_EQ(back, message) << "n " << n << ", m " << m;
    for (std::size_t i = 0; i < n; ++i) {
      if (cost[i] == kWet) {
        ASSERT_EQ(y[i], x[i]) << "a wet bit flipped";
      }
    }
  }
  // Without wet bits a code always has a way; with most of them wet, many have none.
  EXPECT_LT(refused, trials / 2);
}

// The trellis finds the cheapest stego bits of the code: what trying every y gives.
TEST(StcTest, EmbeddingIsTheCheapestOfTheCode) {
  std::mt19937 random(12);
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t m = 1 + random() % 5;
    const std::size_t n = std::min<std::size_t>(14, m + random() % 10);
    std::vector<unsigned char> x(n), y(n), message(m), syndrome(m);
    std::vector<float> cost(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = random() & 1;
      cost[i] = static_cast<float>(1 + random() % 1000) / 16;
    }
    for (unsigned char& bit : message) bit = random() & 1;
    ASSERT_TRUE(embed(x.data(), cost.data(), n, message.data(), m, y.data()));
    double best = std::numeric_limits<double>::infinity();
    std::vector<unsigned char> any(n);
    for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
      for (std::size_t i = 0; i < n; ++i) any[i] = (bits >> i) & 1;
      extract(any.data(), n, m, syndrome.data());
      if (syndrome == message) best = std::min(best, Cost(x, any, cost));
    }
    EXPECT_NEAR(Cost(x, y, cost), best, 1e-6) << "n " << n << ", m " << m;
  }
}

// A code embedded a run of blocks at a time, each run going on from the state that the one
// before it left, carries the whole message; in one run it is embed's own bits; and choosing
// each run's end without the costs after it costs little over the cheapest way.
TEST(StcTest, RunsOfBlocksCarryTheWholeMessage) {
  std::mt19937 random(15);
  double whole_cost = 0, runs_cost = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const std::size_t m = 1000 + random() % 2000, n = m * (2 + random() % 30);
    std::vector<unsigned char> x(n), message(m), whole(n), runs(n), back(m);
    std::vector<float> cost(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = random() & 1;
      cost[i] = static_cast<float>(std::exp(std::uniform_real_distribution<double>(-4, 4)(random)));
    }
    for (unsigned char& bit : message) bit = random() & 1;
    ASSERT_TRUE(embed(x.data(), cost.data(), n, message.data(), m, whole.data()));
    unsigned state = 0;
    std::vector<unsigned char> one(n);
    ASSERT_TRUE(
        embed_blocks(x.data(), cost.data(), n, message.data(), m, 0, m, m, state, one.data()));
    ASSERT_EQ(one, whole);
    // Runs of uneven lengths, an empty one among them.
    state = 0;
    bool empty_run = false;
    for (std::size_t j0 = 0; j0 < m;) {
      std::size_t j1 = std::min(m, j0 + 50 + random() % 250);
      if (!empty_run && j0 > 0) {
        j1 = j0;
        empty_run = true;
      }
      const std::size_t first = block_start(j0, n, m);
      const std::size_t ahead = std::min(m, j1 + kAheadBlocks);
      ASSERT_TRUE(embed_blocks(x.data() + first, cost.data() + first, n, message.data() + j0, m, j0,
                               j1, ahead, state, runs.data() + first));
      j0 = j1;
    }
    extract(runs.data(), n, m, back.data());
    ASSERT_EQ(back, message) << "n " << n << ", m " << m;
    whole_cost += Cost(x, whole, cost);
    runs_cost += Cost(x, runs, cost);
  }
  EXPECT_GE(runs_cost, whole_cost);
  EXPECT_LT(runs_cost, 1.03 * whole_cost);
}

// The state costs are counted from their least after every block, so that a costly change that
// the first block forces (10^10) leaves the later choices between changes of 10^-3 and of 1
// as exact as before it: the trellis still finds the cheapest bits, as trying every y does in
// double precision.
TEST(StcTest, ACostlyForcedChangeLeavesLaterChoicesExact) {
  std::mt19937 random(15);
  int forced = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t n = 16, m = 4;
    std::vector<unsigned char> x(n), y(n), message(m), syndrome(m), any(n);
    std::vector<float> cost(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = random() & 1;
      const float cheap[] = {1e-3f, 1.0f, 3.0f};
      cost[i] = i < block_start(1, n, m) ? 1e10f : cheap[random() % 3];
    }
    for (unsigned char& bit : message) bit = random() & 1;
    extract(x.data(), n, m, syndrome.data());
    message[0] = static_cast<unsigned char>(syndrome[0] ^ 1);  // the first block must change
    ASSERT_TRUE(embed(x.data(), cost.data(), n, message.data(), m, y.data()));
    double best = std::numeric_limits<double>::infinity();
    for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
      for (std::size_t i = 0; i < n; ++i) any[i] = (bits >> i) & 1;
      extract(any.data(), n, m, syndrome.data());
      if (syndrome == message) best = std::min(best, Cost(x, any, cost));
    }
    forced += best >= 1e10;
    EXPECT_NEAR(Cost(x, y, cost), best, 1e-4) << "trial " << trial;
  }
  EXPECT_EQ(forced, 40);
}

// A message that the cover already holds changes nothing, whatever the costs.
TEST(StcTest, NothingChangesWhenTheCoverHoldsTheMessage) {
  std::mt19937 random(13);
  const std::size_t n = 5000, m = 700;
  std::vector<unsigned char> x(n), y(n), message(m);
  for (unsigned char& bit : x) bit = random() & 1;
  extract(x.data(), n, m, message.data());
  for (float c : {1e-6f, 1.0f, 1e6f}) {
    std::vector<float> cost(n, c);
    ASSERT_TRUE(embed(x.data(), cost.data(), n, message.data(), m, y.data()));
    EXPECT_EQ(y, x) << "costs of " << c;
  }
}

// The AVX2 trellis and the plain one give the same bits, ties included: each gives the bits
// that both gave when this test was written, so that a processor without AVX2 still checks
// its own path.
TEST(StcTest, Avx2AndScalarGiveTheSameBits) {
  auto run = [](Path path) {
    set_path(path);
    std::mt19937 random(14);
    std::string all;
    for (int trial = 0; trial < 40; ++trial) {
      const std::size_t m = 50 + random() % 400, n = m * (1 + random() % 20);
      std::vector<unsigned char> x(n), message(m), y(n);
      std::vector<float> cost(n);
      for (std::size_t i = 0; i < n; ++i) {
        x[i] = random() & 1;
        // Few distinct costs, so that ties are common.
        cost[i] =
            trial % 2 ? static_cast<float>(random() % 4) : std::ldexp(1.0f + (random() % 97), -7);
      }
      for (unsigned char& bit : message) bit = random() & 1;
      const bool found = embed(x.data(), cost.data(), n, message.data(), m, y.data());
      all += found ? std::string(y.begin(), y.end()) : "refused";
    }
    set_path(Path::kBest);
    return testing::Sha256Hex(all);
  };
  const std::string expected = run(Path::kScalar);
  EXPECT_EQ(expected, "a1c0c39d77af69db551636b830cd84dcafe96e7100dc758ed553099f3c361812");
  if (avx2_available()) {
    EXPECT_EQ(run(Path::kAvx2), expected);
  }
}

}  // namespace
}  // namespace quorlix::stc
