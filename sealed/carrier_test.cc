#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image/jpeg_cover.h"
#include "io/input_file.h"
#include "sealed/adaptive_layout.h"
#include "sealed/image_carrier.h"
#include "sealed/jpeg_carrier.h"
#include "stego/clustering.h"
#include "tests/test_support.h"

namespace quorlix::sealed {
namespace {

// The paper's update: the majority's direction costs alpha = 9 times less, the other the same.
TEST(ClusteringTest, TheMajoritysDirectionCostsNineTimesLess) {
  const struct {
    float cost;
    int d;
    float up, down;
  } cases[] = {
      {9.0f, 0, 9.0f, 9.0f},  {9.0f, 1, 1.0f, 9.0f},  {9.0f, 3, 1.0f, 9.0f},
      {9.0f, -1, 9.0f, 1.0f}, {4.5f, -5, 4.5f, 0.5f}, {1e10f, 2, 1e10f / 9.0f, 1e10f},
  };
  for (const auto& c : cases) {
    const DirectedCosts got = clustered_costs(c.cost, c.d);
    EXPECT_EQ(got.up, c.up) << c.cost << " " << c.d;
    EXPECT_EQ(got.down, c.down) << c.cost << " " << c.d;
  }
}

std::vector<std::uint64_t> Every(std::uint64_t n) {
  std::vector<std::uint64_t> index(n);
  for (std::uint64_t i = 0; i < n; ++i) index[i] = i;
  return index;
}

// A picture's synchronised costs, as the paper writes them: for each sample the changes of the
// four beside it in its plane (none past the edges, none on a transparent pixel) and of its
// pixel's other channels summed afresh, and its HILL cost divided by 9 in the direction of
// their sign. Samples changed at random in waves 0 to 2, the edges and corners among them, in
// colour, in grey (whose one plane has no other channel) and in colour with transparent pixels
// (whose samples are numbered past them); the costs follow the changes of waves 0 and 1, and of
// wave 2 those of the samples that the caller accepts, while every change is noted as made.
TEST(ClusteringTest, PictureCostsFollowTheChangesSeenAroundEachSample) {
  std::mt19937 random(21);
  for (const int channels : {3, 1, -3}) {
    const int colours = channels < 0 ? -channels : channels;
    const int planes = channels < 0 ? colours + 1 : colours;
    const int width = 23, height = 17;
    Image image(width, height, 1, planes);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < colours; ++c)
          image(x, y, 0, c) = static_cast<unsigned char>(1 + random() % 254);
        if (planes > colours) image(x, y, 0, colours) = random() % 5 == 0 ? 0 : 255;
      }
    const int alpha = planes > colours ? colours : -1;
    // Each pixel's usable rank, or -1 where it is transparent.
    std::vector<int> rank(static_cast<std::size_t>(width * height), -1);
    std::vector<int> pixel_of;
    for (int p = 0; p < width * height; ++p) {
      if (alpha >= 0 && image(p % width, p / width, 0, alpha) == 0) continue;
      rank[static_cast<std::size_t>(p)] = static_cast<int>(pixel_of.size());
      pixel_of.push_back(p);
    }
    Image plain_image = image;
    ImageCarrier plain(plain_image, colours, alpha);
    ASSERT_TRUE(plain.ComputeCosts(false).ok());
    ImageCarrier carrier(image, colours, alpha);
    ASSERT_TRUE(carrier.ComputeCosts(true).ok());
    const std::uint64_t n = carrier.size();
    ASSERT_EQ(n, pixel_of.size() * static_cast<std::size_t>(colours));
    SeenChanges seen_changes{2, [](std::uint64_t u) { return u % 3 == 0; }};
    std::vector<int> change(n, 0), seen(n, 0);  // by usable sample: rank * colours + channel
    for (std::uint64_t u = 0; u < n; ++u) {
      if (random() % 3 != 0) {
        change[u] = random() % 2 ? 1 : -1;
        const unsigned wave = static_cast<unsigned>(random() % 3);
        carrier.Change(u, change[u], wave);
        if (wave < 2 || u % 3 == 0) seen[u] = change[u];
      }
    }
    const std::vector<std::uint64_t> index = Every(n);
    std::vector<float> base(n), ignored(n), up(n), down(n);
    std::vector<unsigned char> moves(n), plain_moves(n);
    plain.Costs(index.data(), n, kEveryChange, base.data(), ignored.data(), plain_moves.data());
    carrier.Costs(index.data(), n, seen_changes, up.data(), down.data(), moves.data());
    for (std::uint64_t u = 0; u < n; ++u) {
      const int c = static_cast<int>(u % colours);
      const int p = pixel_of[u / colours], x = p % width, y = p / width;
      int d = 0;
      const int beside[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& at : beside) {
        if (at[0] < 0 || at[0] >= width || at[1] < 0 || at[1] >= height) continue;
        const int r = rank[static_cast<std::size_t>(at[1] * width + at[0])];
        if (r >= 0) d += seen[static_cast<std::size_t>(r * colours + c)];
      }
      for (int other = 0; other < colours; ++other) {
        if (other != c) d += seen[static_cast<std::size_t>(u / colours * colours + other)];
      }
      const float expect_up = d > 0 ? base[u] / 9.0f : base[u];
      const float expect_down = d < 0 ? base[u] / 9.0f : base[u];
      ASSERT_EQ(up[u], expect_up) << channels << " channels, sample " << u << ", d " << d;
      ASSERT_EQ(down[u], expect_down) << channels << " channels, sample " << u << ", d " << d;
      ASSERT_EQ((moves[u] & kChanged) != 0, change[u] != 0) << u;
      ASSERT_EQ(carrier.Changed(u), change[u]) << u;
    }
  }
}

// A JPEG's synchronised costs: coefficient (m, n) of each block follows the changes of
// coefficient (m, n) of the blocks beside it, with the sign (-1)^n across a vertical boundary
// and (-1)^m across a horizontal one, and nothing else; a change back undoes a change.
TEST(ClusteringTest, JpegCostsFollowTheSameCoefficientOfTheBlocksBeside) {
  StatusOr<InputFile> file = InputFile::Open(testing::TestData("sealed-jpeg-cover.jpg"), "cover");
  ASSERT_TRUE(file.ok());
  StatusOr<JpegCover> cover = read_jpeg_cover(*file);
  ASSERT_TRUE(cover.ok()) << cover.status().message();
  JpegCarrier carrier(*cover);
  carrier.ComputeCosts(false);
  const std::uint64_t n = carrier.size();
  const std::vector<std::uint64_t> index = Every(n);
  std::vector<float> base(n), ignored(n), up(n), down(n);
  std::vector<unsigned char> moves(n);
  carrier.Costs(index.data(), n, kEveryChange, base.data(), ignored.data(), moves.data());
  carrier.ComputeCosts(true);
  std::mt19937 random(22);
  std::vector<int> change(n, 0);
  for (std::uint64_t u = 0; u < n; ++u) {
    if (random() % 5 == 0) {
      change[u] = (moves[u] & kUp) && random() % 2 ? 1 : -1;
      carrier.Change(u, change[u], 0);
    }
  }
  // One taken back.
  carrier.Change(7, 1, 0);
  carrier.Change(7, -1, 0);
  carrier.Costs(index.data(), n, kEveryChange, up.data(), down.data(), moves.data());
  std::uint64_t first = 0;
  for (int c = 0; c < cover->components(); ++c) {
    const QuorlixJpegComponent& comp = cover->component(c);
    const int w = static_cast<int>(comp.width_in_blocks),
              h = static_cast<int>(comp.height_in_blocks);
    for (int by = 0; by < h; ++by) {
      for (int bx = 0; bx < w; ++bx) {
        for (int k = 0; k < 64; ++k) {
          const std::uint64_t u = first + 64 * static_cast<std::uint64_t>(by * w + bx) + k;
          const int across = (k % 8) % 2 ? -1 : 1, down_sign = (k / 8) % 2 ? -1 : 1;
          auto at = [&](int x, int y) {
            return change[static_cast<std::size_t>(first +
                                                   64 * static_cast<std::uint64_t>(y * w + x) + k)];
          };
          int d = 0;
          if (bx > 0) d += across * at(bx - 1, by);
          if (bx + 1 < w) d += across * at(bx + 1, by);
          if (by > 0) d += down_sign * at(bx, by - 1);
          if (by + 1 < h) d += down_sign * at(bx, by + 1);
          ASSERT_EQ(up[u], d > 0 ? base[u] / 9.0f : base[u]) << u;
          ASSERT_EQ(down[u], d < 0 ? base[u] / 9.0f : base[u]) << u;
        }
      }
    }
    first += 64 * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  }
}

class WavesTest : public ::testing::Test {
 protected:
  void SetUp() override { set_kdf_for_testing(kTestKdfCost); }
  void TearDown() override { set_kdf_for_testing(kKdfCost); }
};

// A smooth photo-like picture of 1000 x 800 colour pixels: two segments.
Image PhotoLike(unsigned seed) {
  std::mt19937 random(seed);
  Image image(1000, 800, 1, 3);
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 1000; ++x)
      for (int c = 0; c < 3; ++c) {
        const int smooth = 60 + (x * (c + 1)) / 12 + y / 9;
        image(x, y, 0, c) = static_cast<unsigned char>(
            std::clamp<int>(smooth + static_cast<int>(random() % 7) - 3, 0, 255));
      }
  return image;
}

// Sealing in waves gives the same image on one thread as on many, the costs' bands included;
// today's reader takes the body back out; and its changes cluster: next to a change, a change
// goes the same way far more often than the one in two that changes of the cover's costs alone
// show.
TEST_F(WavesTest, TheSameOnOneThreadAndManyClusteredAndReadBack) {
  StructureKeys structure;
  ASSERT_TRUE(derive_structure("the key", structure).ok());
  Salt salt;
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<unsigned char>(3 * i + 1);
  Keys keys;
  ASSERT_TRUE(derive_keys("the key", salt, keys).ok());
  const std::string body = testing::RandomBytes(2000, 23);
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  const Image cover = PhotoLike(24);
  auto seal = [&](bool waves, unsigned threads) {
    Image image = cover;
    ImageCarrier carrier(image, 3, -1);
    EXPECT_TRUE(carrier.ComputeCosts(waves, threads).ok());
    EXPECT_EQ(plan_adaptive(carrier.size()).segments, 2u);
    const Status done =
        embed_adaptive(carrier, structure, salt, keys, bytes, body.size(), {threads, waves});
    EXPECT_TRUE(done.ok()) << done.message();
    return image;
  };
  const Image one = seal(true, 1), many = seal(true, 8);
  ASSERT_TRUE(one == many) << "the threads changed the sealed image";

  Image read = many;
  ImageCarrier reader(read, 3, -1);
  EXPECT_EQ(read_adaptive_salt(reader, structure), salt);
  AdaptiveHeader header;
  ASSERT_TRUE(read_adaptive_header(reader, structure, keys, header));
  std::string back(header.body_bytes, '\0');
  ASSERT_TRUE(
      read_adaptive_body(reader, structure, header, reinterpret_cast<unsigned char*>(back.data()))
          .ok());
  EXPECT_TRUE(back == body);

  // The share of changed neighbours along rows that went the same way.
  auto agreeing = [&](const Image& stego) {
    std::size_t pairs = 0, same = 0;
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < 800; ++y)
        for (int x = 0; x + 1 < 1000; ++x) {
          const int a = stego(x, y, 0, c) - cover(x, y, 0, c);
          const int b = stego(x + 1, y, 0, c) - cover(x + 1, y, 0, c);
          if (a == 0 || b == 0) continue;
          ++pairs;
          same += a == b;
        }
    return static_cast<double>(same) / static_cast<double>(std::max<std::size_t>(pairs, 1));
  };
  const double clustered = agreeing(many), whole = agreeing(seal(false, 0));
  EXPECT_GT(clustered, 0.75);
  EXPECT_LT(whole, 0.6);
}

}  // namespace
}  // namespace quorlix::sealed
