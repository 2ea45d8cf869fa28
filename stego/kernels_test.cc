/*
 * Checks the fast embedding and extraction kernels against the slow walk, and against themselves
 * when an image is cut into runs. The first two tests fill a cover with repeatable pseudo-random
 * samples, hide one payload by two routes in copies of it and compare the whole images, so a stray
 * write shows as well as a wrong bit. The last test compares samples before and after embedding,
 * leaving out the low bit only where the layout lets it carry data.
 */
#include "stego/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "stego/reference_walk.h"

namespace quorlix {
namespace {

// The kernels the commands use must match the walk exactly, on any width.
TEST(KernelTest, MatchesTheWalkAndReadsBack) {
  for (int width : {1, 3, 4, 7, 64}) {
    const int height = 200 / width + 5;
    Image cover(width, height, 1, 3);
    unsigned seed = 7;
    cimg_for(cover, p, unsigned char)* p =
        static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    // Filled to capacity, so the last units are reached too: width 1 gives 205 pixels and 65
    // bytes, which end at pixel 203 and leave two spare.
    std::vector<unsigned char> payload(static_cast<std::size_t>(payload_capacity(width, height)));
    for (std::size_t i = 0; i < payload.size(); ++i)
      payload[i] = static_cast<unsigned char>(i * 37 + 11);

    Image walked = cover, fast = cover;
    int row = 0, column = 0;
    stego_length_encrypt(walked, static_cast<long>(payload.size()), row, column, width, height);
    for (unsigned char b : payload)
      stego_char_encrypt(walked, static_cast<char>(b), row, column, width, height);
    embed_payload(fast, payload.data(), payload.size());
    EXPECT_TRUE(fast == walked) << "width " << width;

    ASSERT_EQ(read_payload_length(fast), static_cast<long>(payload.size()));
    std::vector<unsigned char> back(payload.size());
    extract_payload(fast, back.data(), back.size());
    EXPECT_EQ(back, payload);
    // The length must be read before the bytes: it moves the cursor to pixel 8, where byte 0
    // starts.
    row = column = 0;
    EXPECT_EQ(stego_length_decrypt(fast, row, column, width, height),
              static_cast<long>(payload.size()));
    for (unsigned char b : payload) {
      ASSERT_EQ(static_cast<unsigned char>(stego_char_decrypt(fast, row, column, width, height)),
                b);
    }
  }
}

// Runs of pixels, cut anywhere (inside the length, inside a unit, between rows), give the
// whole-image result, in both directions.
TEST(KernelTest, RunsCutAnywhereMatchTheWholeImage) {
  for (int width : {1, 5, 7, 64}) {
    const int height = 300 / width + 9;
    Image cover(width, height, 1, 3);
    unsigned seed = 3;
    cimg_for(cover, p, unsigned char)* p =
        static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    const std::int64_t pixels = std::int64_t{width} * height;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{9},
                             static_cast<std::size_t>(payload_capacity(width, height))}) {
      std::vector<unsigned char> payload(size);
      for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<unsigned char>(i * 91 + 5);
      Image whole = cover;
      embed_payload(whole, payload.data(), size);
      // With runs of 5, the second run covers pixels 5 to 9: the end of the length and two of the
      // three pixels of byte 0.
      for (std::int64_t step : {std::int64_t{1}, std::int64_t{2}, std::int64_t{5},
                                std::int64_t{width}, std::int64_t{29}}) {
        Image cut = cover;
        // Starting from 0xAA instead of zero means that extraction has to clear bits as well as
        // set them, also in a byte split over two runs.
        std::vector<unsigned char> back(size, 0xAA);
        for (std::int64_t first = 0; first < pixels; first += step) {
          const std::int64_t count = std::min(step, pixels - first);
          // Samples are stored one channel after another, so the same pixel offset applies in each
          // plane.
          unsigned char* planes[3] = {cut.data() + first, cut.data(0, 0, 0, 1) + first,
                                      cut.data(0, 0, 0, 2) + first};
          embed_payload_run(planes, first, count, payload.data(), size);
          extract_payload_run(planes, first, count, size, back.data());
        }
        EXPECT_TRUE(cut == whole) << "width " << width << ", " << size << " bytes, runs of "
                                  << step;
        EXPECT_EQ(back, payload) << "width " << width << ", " << size << " bytes, runs of " << step;
      }
    }
  }
}

TEST(KernelTest, LeavesEverythingElseUnchanged) {
  Image cover(5, 5, 1, 4);
  cimg_forXYC(cover, x, y, c) cover(x, y, 0, c) = static_cast<unsigned char>(x * 50 + y * 7 + c);
  Image img = cover;
  const unsigned char payload[] = {0x12, 0xEF};
  embed_payload(img, payload, 2);
  cimg_forXYC(img, x, y, c) {
    const int p = y * 5 + x;
    // Two bytes end before pixel 8 + 3 * 2 = 14. Pixels 10 and 13 are the third of their units, so
    // their channel 2 must stay whole.
    const bool carries = c < 3 && p < 14 && !(p >= 8 && (p - 8) % 3 == 2 && c == 2);
    EXPECT_EQ(img(x, y, 0, c) >> (carries ? 1 : 0), cover(x, y, 0, c) >> (carries ? 1 : 0))
        << "pixel " << p << " channel " << c;
  }
}

}  // namespace
}  // namespace quorlix
