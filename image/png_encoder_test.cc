// The encoder's PNGs: every chunk's CRC checked here, the last chunk an IEND, and the file read
// back by libpng, which checks the stream's Adler-32 through zlib, its samples compared with the
// rows given.
#include "image/png_encoder.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace quorlix {
namespace {

std::uint32_t BigEndian(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The chunks' types in order, once each CRC has been checked; empty if one is wrong or cut.
std::vector<std::string> Chunks(const std::vector<unsigned char>& file) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::string> types;
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) return {};
  for (std::size_t at = 8; at < file.size();) {
    if (file.size() - at < 12) return {};
    const std::uint32_t n = BigEndian(file.data() + at);
    if (file.size() - at - 12 < n) return {};
    const uLong crc = crc32(0, file.data() + at + 4, static_cast<uInt>(4 + n));
    if (crc != BigEndian(file.data() + at + 8 + n)) return {};
    types.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    at += 12 + n;
  }
  return types;
}

std::vector<unsigned char> Encode(std::uint32_t width, std::uint32_t height, int channels,
                                  const std::vector<unsigned char>& samples, unsigned threads) {
  std::vector<unsigned char> file;
  PngEncoder encoder(
      width, height, channels,
      [&](const unsigned char* bytes, std::size_t n) {
        file.insert(file.end(), bytes, bytes + n);
        return Status::Ok();
      },
      threads);
  EXPECT_TRUE(encoder.Start().ok());
  const std::size_t row = std::size_t{width} * static_cast<std::size_t>(channels);
  for (std::uint32_t y = 0; y < height; ++y)
    EXPECT_TRUE(encoder.Row(samples.data() + y * row).ok());
  EXPECT_TRUE(encoder.Finish().ok());
  return file;
}

// Sizes of one piece and less, of many pieces, and of rows longer than a piece; every kind of
// channel; noisy samples, which deflate cannot shrink, beside smooth ones.
TEST(PngEncoderTest, ReadsBackExactlyAndTheSameOnOneThreadAndMany) {
  struct Case {
    std::uint32_t width, height;
    int channels;
    bool noisy;
  } cases[] = {{1, 1, 1, true},     {5, 3, 2, true},      {700, 400, 3, true}, {700, 400, 3, false},
               {300, 900, 4, true}, {70000, 3, 4, false}, {1023, 257, 1, true}};
  std::mt19937 random(5);
  for (const Case& c : cases) {
    const std::size_t n = std::size_t{c.width} * c.height * static_cast<std::size_t>(c.channels);
    std::vector<unsigned char> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
      samples[i] = static_cast<unsigned char>(c.noisy ? random() : (i / 7) % 251);
    }
    const std::vector<unsigned char> one = Encode(c.width, c.height, c.channels, samples, 1);
    EXPECT_TRUE(one == Encode(c.width, c.height, c.channels, samples, 6))
        << c.width << " x " << c.height << ": the threads changed the file";

    const std::vector<std::string> chunks = Chunks(one);
    ASSERT_GE(chunks.size(), 3u) << c.width << " x " << c.height << ": a CRC is wrong";
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, one.data(), one.size()))
        << c.width << " x " << c.height << ": " << image.message;
    static constexpr png_uint_32 kFormats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB,
                                               PNG_FORMAT_RGBA};
    image.format = kFormats[c.channels - 1];
    std::vector<unsigned char> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr))
        << c.width << " x " << c.height << ": " << image.message;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_TRUE(back == samples) << c.width << " x " << c.height << ", " << c.channels;
  }
}

// No PNG is empty, or wider or taller than PNG allows.
TEST(PngEncoderTest, SizesThatNoPngHasAreRefused) {
  for (const auto& size :
       {std::pair<std::uint32_t, std::uint32_t>{0, 5}, {5, 0}, {0x80000000u, 1}}) {
    int writes = 0;
    PngEncoder encoder(size.first, size.second, 3, [&](const unsigned char*, std::size_t) {
      ++writes;
      return Status::Ok();
    });
    EXPECT_FALSE(encoder.Start().ok()) << size.first << " x " << size.second;
    EXPECT_FALSE(encoder.Finish().ok());
    EXPECT_EQ(writes, 0);
  }
}

// A failed write is the encoder's result, and it takes nothing after it.
TEST(PngEncoderTest, AFailedWriteEndsIt) {
  int writes = 0;
  PngEncoder encoder(
      600, 600, 3,
      [&](const unsigned char*, std::size_t) {
        return ++writes > 6 ? Status::Error("disk full") : Status::Ok();
      },
      2);
  ASSERT_TRUE(encoder.Start().ok());
  std::vector<unsigned char> row(1800, 9);
  Status last = Status::Ok();
  for (int y = 0; y < 600 && last.ok(); ++y) last = encoder.Row(row.data());
  if (last.ok()) last = encoder.Finish();
  EXPECT_EQ(last.message(), "disk full");
  const int seen = writes;
  EXPECT_EQ(encoder.Row(row.data()).message(), "disk full");
  EXPECT_EQ(encoder.Finish().message(), "disk full");
  EXPECT_EQ(writes, seen);
}

}  // namespace
}  // namespace quorlix
