#include "sealed/adaptive_layout.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sealed/permutation.h"
#include "stego/clustering.h"
#include "tests/test_support.h"

namespace quorlix::sealed {
namespace {

// Elements in memory, with costs and moves of a test's choosing.
class VectorCarrier : public Carrier {
 public:
  explicit VectorCarrier(std::size_t n, unsigned seed) : value(n), change(n), cost(n), moves(n) {
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < n; ++i) {
      value[i] = static_cast<int>(random() % 256);
      cost[i] = 0.01f + static_cast<float>(random() % 1000) / 100.0f;
      moves[i] =
          static_cast<unsigned char>((value[i] < 255 ? kUp : 0) | (value[i] > 0 ? kDown : 0));
    }
  }
  std::uint64_t size() const override { return value.size(); }
  void LowBits(const std::uint64_t* index, std::size_t n, unsigned char* low) const override {
    for (std::size_t i = 0; i < n; ++i) low[i] = static_cast<unsigned char>(value[index[i]] & 3);
  }
  void Costs(const std::uint64_t* index, std::size_t n, const SeenChanges&, float* up, float* down,
             unsigned char* m) const override {
    for (std::size_t i = 0; i < n; ++i) {
      up[i] = down[i] = cost[index[i]];
      m[i] = static_cast<unsigned char>(moves[index[i]] | (change[index[i]] ? kChanged : 0));
    }
  }
  void Change(std::uint64_t index, int delta, unsigned) override {
    value[index] += delta;
    change[index] += delta;
  }
  int Changed(std::uint64_t index) const override { return change[index]; }

  std::vector<int> value, change;
  std::vector<float> cost;
  std::vector<unsigned char> moves;
};

// Elements in memory whose costs follow the changes seen beside them in index order, u - 1 and
// u + 1, as a synchronised picture's follow the changes around its samples.
class SeeingCarrier : public VectorCarrier {
 public:
  SeeingCarrier(std::size_t n, unsigned seed) : VectorCarrier(n, seed) { noted.Reset(n); }
  void Costs(const std::uint64_t* index, std::size_t n, const SeenChanges& seen, float* up,
             float* down, unsigned char* m) const override {
    const auto same = [](std::uint64_t u) { return u; };
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t u = index[i];
      int d = u > 0 ? noted.Seen(u - 1, seen, same) : 0;
      if (u + 1 < value.size()) d += noted.Seen(u + 1, seen, same);
      const DirectedCosts directed = clustered_costs(cost[u], d);
      up[i] = directed.up;
      down[i] = directed.down;
      m[i] = static_cast<unsigned char>(moves[u] | (change[u] ? kChanged : 0));
    }
  }
  void Change(std::uint64_t index, int delta, unsigned wave) override {
    VectorCarrier::Change(index, delta, wave);
    noted.Add(index, delta, wave);
  }

  ChangeMap noted;
};

class AdaptiveLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_kdf_for_testing(kTestKdfCost);
    ASSERT_TRUE(derive_structure("the key", structure_).ok());
    for (std::size_t i = 0; i < salt_.size(); ++i) salt_[i] = static_cast<unsigned char>(7 * i);
    ASSERT_TRUE(derive_keys("the key", salt_, keys_).ok());
  }
  void TearDown() override { set_kdf_for_testing(kKdfCost); }

  // Embeds body_bytes random bytes and reads them back with the same keys; or, unless it must
  // embed, finds no code and says so.
  void RoundTrip(VectorCarrier& carrier, std::size_t body_bytes, unsigned seed,
                 bool must_embed = true) {
    const std::string body = testing::RandomBytes(body_bytes, seed);
    const VectorCarrier cover = carrier;
    const Status embedded =
        embed_adaptive(carrier, structure_, salt_, keys_,
                       reinterpret_cast<const unsigned char*>(body.data()), body.size());
    if (!must_embed && !embedded.ok()) {
      EXPECT_EQ(embedded.message().rfind("no code could carry the", 0), 0u);
      return;
    }
    ASSERT_TRUE(embedded.ok()) << embedded.message();
    // Changes are by one, and never where an element may not move.
    for (std::size_t i = 0; i < carrier.value.size(); ++i) {
      const int d = carrier.value[i] - cover.value[i];
      ASSERT_LE(std::abs(d), 1) << i;
      ASSERT_TRUE(d == 0 || (cover.moves[i] & (d > 0 ? kUp : kDown))) << i;
    }
    EXPECT_EQ(read_adaptive_salt(carrier, structure_), salt_);
    AdaptiveHeader header;
    ASSERT_TRUE(read_adaptive_header(carrier, structure_, keys_, header));
    ASSERT_EQ(header.body_bytes, body.size());
    std::string back(body.size(), '\0');
    ASSERT_TRUE(read_adaptive_body(carrier, structure_, header,
                                   reinterpret_cast<unsigned char*>(back.data()))
                    .ok());
    EXPECT_TRUE(back == body);
  }

  StructureKeys structure_;
  Salt salt_;
  Keys keys_;
};

// Four segments, whose waves follow the changes of one another's, embed the same on one thread
// as on six, and read back: what each wave sees does not depend on which ends first.
TEST_F(AdaptiveLayoutTest, SegmentsInWavesEmbedTheSameOnOneThreadAndMany) {
  const std::size_t n = 4300000;
  ASSERT_EQ(plan_adaptive(n).segments, 4u);
  const std::string body = testing::RandomBytes(400, 9);
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  const SeeingCarrier cover(n, 4);
  auto seal = [&](unsigned threads) {
    SeeingCarrier carrier = cover;
    const Status done =
        embed_adaptive(carrier, structure_, salt_, keys_, bytes, body.size(), {threads, true});
    EXPECT_TRUE(done.ok()) << done.message();
    return carrier;
  };
  const SeeingCarrier one = seal(1), many = seal(6);
  ASSERT_TRUE(one.value == many.value) << "the threads changed what was embedded";
  AdaptiveHeader header;
  ASSERT_TRUE(read_adaptive_header(many, structure_, keys_, header));
  std::string back(body.size(), '\0');
  ASSERT_TRUE(
      read_adaptive_body(many, structure_, header, reinterpret_cast<unsigned char*>(back.data()))
          .ok());
  EXPECT_TRUE(back == body);
}

// The regions depend on the count of usable elements alone.
TEST_F(AdaptiveLayoutTest, RegionsFollowTheCountOfElements) {
  const struct {
    std::uint64_t usable, segments, body_first;
    bool fits;
  } cases[] = {
      {21119, 1, 8192 + 512 * 25, false},  // one bit short of a tag in the body
      {21120, 1, 8192 + 512 * 25, true},
      {2120191, 1, 8192 + 512 * 25, true},  // the last of one segment
      {2120192, 2, 8192 + 512 * 29, true},
      {300000000, 285, 8192 + 512 * (21 + 4 * 285), true},
  };
  for (const auto& c : cases) {
    const AdaptivePlan plan = plan_adaptive(c.usable);
    EXPECT_EQ(plan.segments, c.segments) << c.usable;
    EXPECT_EQ(plan.header_first, kSaltRegion) << c.usable;
    EXPECT_EQ(plan.body_first, c.body_first) << c.usable;
    EXPECT_EQ(plan.body_positions, c.usable - c.body_first) << c.usable;
    EXPECT_EQ(plan.fits, c.fits) << c.usable;
  }
  EXPECT_EQ(adaptive_minimum_elements(), 21120u);
  // 2/15 of a bit per element, or a bit per position of the body where that is less.
  EXPECT_EQ(adaptive_body_limit(21120), 16u);
  EXPECT_EQ(adaptive_body_limit(1440000), 24000u);
  EXPECT_EQ(adaptive_body_recommended(1440000), 9000u);
}

// Bodies from a tag's worth up to the limit come back, over one segment and over two. Where
// elements may move either way unless their value would leave [0, 255], as a picture's do,
// a code is always found; where some may not move at all, it is found or the cover is
// refused, and never is a wrong body read.
TEST_F(AdaptiveLayoutTest, BodiesComeBackUpToTheLimit) {
  const struct {
    std::size_t elements, body_bytes;
    bool wet;
  } cases[] = {
      {21120, 16, false},                             // a bit per position of the body
      {21120, 16, true},      {200000, 3333, false},  // the limit
      {200000, 3333, true},   {2200000, 16, false},   // two segments, of 64 bits each
      {2200000, 17, false},    // two segments of 68 bits: their bits meet inside byte 8
      {2200000, 36666, true},  // the limit, over two segments
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    SCOPED_TRACE(c.body_bytes);
    VectorCarrier carrier(c.elements, seed);
    for (std::size_t i = 0; c.wet && i < c.elements; i += 7) carrier.moves[i] = 0;
    for (std::size_t i = 3; c.wet && i < c.elements; i += 11) carrier.moves[i] &= kUp;
    ASSERT_LE(c.body_bytes, adaptive_body_limit(c.elements));
    RoundTrip(carrier, c.body_bytes, ++seed, /*must_embed=*/!c.wet || c.body_bytes > 16);
  }
}

// A layer of m bits over a run of n positions reads its first min(n, 256 m) alone: with a
// small body in a large cover, nothing past them changes, changing all of them leaves the body
// as it was, and changing the last that layer 1 reads makes it another.
TEST_F(AdaptiveLayoutTest, ALayerReadsOnlyTheFirst256PositionsPerBit) {
  VectorCarrier carrier(200000, 10);
  const VectorCarrier cover = carrier;
  RoundTrip(carrier, 16, 11);
  AdaptiveHeader header;
  ASSERT_TRUE(read_adaptive_header(carrier, structure_, keys_, header));
  const std::uint64_t m = 8 * 16, m2 = header.layer2_bits[0], m1 = m - m2;
  const AdaptivePlan plan = plan_adaptive(carrier.size());
  const std::uint64_t read = 256 * std::max(m1, m2);
  ASSERT_LT(read, plan.body_positions);
  const Permutation pi(structure_.position, carrier.size());
  for (std::uint64_t j = read; j < plan.body_positions; ++j) {
    const std::uint64_t u = pi(plan.body_first + j);
    ASSERT_EQ(carrier.value[u], cover.value[u]) << "position " << j << " past what is read";
    carrier.value[u] ^= 3;  // both low bits
  }
  std::string back(16, '\0');
  ASSERT_TRUE(
      read_adaptive_body(carrier, structure_, header, reinterpret_cast<unsigned char*>(back.data()))
          .ok());
  EXPECT_TRUE(back == testing::RandomBytes(16, 11));
  carrier.value[pi(plan.body_first + 256 * m1 - 1)] ^= 1;
  ASSERT_TRUE(
      read_adaptive_body(carrier, structure_, header, reinterpret_cast<unsigned char*>(back.data()))
          .ok());
  EXPECT_FALSE(back == testing::RandomBytes(16, 11));
}

// Where layer 2 cannot take the share that the bound gives it, since the elements that the
// bound does not sample cannot make its changes, the segment is embedded again with less in
// layer 2, and the body still comes back; where no element may move at all, no code is found
// and the cover is refused, unchanged.
TEST_F(AdaptiveLayoutTest, ASegmentWithoutACodeIsTriedWithLessInLayer2ThenRefused) {
  const std::size_t n = 1000000;
  VectorCarrier carrier(n, 12);
  const AdaptivePlan plan = plan_adaptive(n);
  const Permutation pi(structure_.position, n);
  // The bound samples every 14th position of this body; at the others, only the change of
  // layer 1 (which keeps bit 1) may be made.
  const std::uint64_t step = plan.body_positions / 65536;
  ASSERT_EQ(step, 14u);
  for (std::uint64_t j = 0; j < plan.body_positions; ++j) {
    if (j % step == 0) continue;
    const std::uint64_t u = pi(plan.body_first + j);
    carrier.moves[u] &= (carrier.value[u] & 1) ? kDown : kUp;
  }
  VectorCarrier free_carrier(n, 12);
  const std::size_t body = adaptive_body_limit(n);
  RoundTrip(free_carrier, body, 13);
  RoundTrip(carrier, body, 13);
  AdaptiveHeader free_header, header;
  ASSERT_TRUE(read_adaptive_header(free_carrier, structure_, keys_, free_header));
  ASSERT_TRUE(read_adaptive_header(carrier, structure_, keys_, header));
  EXPECT_LT(header.layer2_bits[0], free_header.layer2_bits[0]);

  VectorCarrier frozen(n, 14);
  std::fill(frozen.moves.begin(), frozen.moves.end(), 0);
  const VectorCarrier before = frozen;
  const std::string bytes = testing::RandomBytes(body, 15);
  const Status embedded =
      embed_adaptive(frozen, structure_, salt_, keys_,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  ASSERT_FALSE(embedded.ok());
  EXPECT_EQ(embedded.message(), "no code could carry the data in this cover");
  EXPECT_TRUE(frozen.value == before.value);
}

// The salt lies nowhere in the clear: the elements' low bits along the keyed order do not
// spell it, nor does any of them sit at a place that the key does not choose.
TEST_F(AdaptiveLayoutTest, TheSaltIsMaskedAndAtKeyedPlaces) {
  VectorCarrier carrier(40000, 5);
  const VectorCarrier cover = carrier;
  RoundTrip(carrier, 100, 6);
  StructureKeys other;
  ASSERT_TRUE(derive_structure("another key", other).ok());
  EXPECT_NE(read_adaptive_salt(carrier, other), salt_);
  // What changed in the salt's region is spread over the elements, not packed at the start.
  const Permutation pi(structure_.position, carrier.size());
  std::size_t changed = 0, early = 0;
  for (std::uint64_t j = 0; j < kSaltRegion; ++j) {
    const std::uint64_t u = pi(j);
    if (carrier.value[u] != cover.value[u]) {
      ++changed;
      early += u < kSaltRegion;
    }
  }
  EXPECT_GT(changed, 0u);
  EXPECT_LT(early, changed);
}

// A header that some other key seals, or none, does not open.
TEST_F(AdaptiveLayoutTest, AnotherKeyFindsNoHeader) {
  VectorCarrier carrier(30000, 8);
  RoundTrip(carrier, 64, 9);
  for (const char* key : {"the kez", "", "the key "}) {
    Keys keys;
    ASSERT_TRUE(derive_keys(key, salt_, keys).ok());
    AdaptiveHeader header;
    EXPECT_FALSE(read_adaptive_header(carrier, structure_, keys, header)) << key;
  }
  VectorCarrier cover(30000, 8);
  AdaptiveHeader header;
  EXPECT_FALSE(read_adaptive_header(cover, structure_, keys_, header));
}

}  // namespace
}  // namespace quorlix::sealed
