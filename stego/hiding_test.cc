#include "stego/hiding.h"

#include <string>
#include <vector>

#include "image/image_reader.h"
#include "image/image_writer.h"
#include "stego/kernels.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class HidingTest : public testing::TempDirTest {
 protected:
  // Hiding where the cover's rows lie, with the payload in memory and read from a file, and a
  // strip at a time from the cover saved as PNG, all write `expected`, which gives the payload
  // back.
  void ExpectEveryPathWrites(const std::string& cover, const std::string& payload,
                             const std::string& expected, const std::string& what) {
    WriteFile(Path("payload"), payload);
    StatusOr<InputFile> file = InputFile::Open(Path("payload"), "payload file");
    ASSERT_TRUE(file.ok());
    StatusOr<Image> whole = load_image(cover, ImageUse::kCover);
    ASSERT_TRUE(whole.ok() && save_png(*whole, Path("cover.png")).ok()) << what;
    for (int path = 0; path < 3; ++path) {
      PayloadBytes in_memory(reinterpret_cast<const unsigned char*>(payload.data()),
                             payload.size());
      PayloadBytes from_file(*file, payload.size());
      PayloadBytes& bytes = path == 1 ? from_file : in_memory;
      StatusOr<OutputFile> out = OutputFile::Create(Path("streamed.bmp"), "image file");
      ASSERT_TRUE(out.ok());
      Status streamed;
      StatusOr<ImageRows> opened =
          ImageRows::Open(path < 2 ? cover : Path("cover.png"), ImageUse::kCover);
      ASSERT_TRUE(opened.ok()) << what;
      if (path < 2) {
        ASSERT_TRUE(opened->own_bmp()) << what;
        streamed = hide_in_own_bmp(*opened->own_bmp(), bytes, *out, {});
      } else {
        StatusOr<ImageWriter> writer =
            ImageWriter::Open(*out, OutputFormat::kBmp, opened->info().width, opened->info().height,
                              opened->channels());
        ASSERT_TRUE(writer.ok());
        streamed = hide_in_strips(*opened, bytes, *writer, {});
        if (streamed.ok()) streamed = writer->Finish();
      }
      ASSERT_TRUE(streamed.ok()) << what << ", path " << path << ": " << streamed.message();
      ASSERT_TRUE(out->Commit().ok());
      ASSERT_TRUE(ReadFile(Path("streamed.bmp")) == expected) << what << ", path " << path;
    }
    ASSERT_TRUE(Extracted(Path("streamed.bmp")) == payload) << what;
  }

  // The hidden bytes of the image at path, as the extractor hands them on.
  std::string Extracted(const std::string& path) {
    StatusOr<ImageRows> rows = ImageRows::Open(path, ImageUse::kHiddenData);
    EXPECT_TRUE(rows.ok()) << rows.status().message();
    if (!rows.ok()) return "";
    StatusOr<PayloadExtractor> extractor = PayloadExtractor::Open(*rows);
    EXPECT_TRUE(extractor.ok()) << extractor.status().message();
    if (!extractor.ok()) return "";
    std::string bytes;
    Status read = extractor->Extract(
        [&](const unsigned char* b, std::size_t n) {
          bytes.append(reinterpret_cast<const char*>(b), n);
          return Status::Ok();
        },
        {});
    EXPECT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(bytes.size(), extractor->length());
    return bytes;
  }
};

// Hiding where the rows lie writes exactly what loading the whole cover, embedding and saving
// it writes, and both give the payload back.
TEST_F(HidingTest, StreamingAndWholeImageWriteTheSameBytes) {
  struct Cover {
    int width;
    bool top_down;
    char pad;  // the cover's own padding bytes; the output's are always zero
  } covers[] = {{1, false, 0},   {5, false, 0},     {7, false, 0},
                {640, false, 0}, {8, false, 0},  // 3 x 8 is a multiple of 4: rows without padding
                {7, true, 0},    {5, false, '\x7f'}};
  for (const Cover& c : covers) {
    const int height = std::max(12, 2400 / c.width);
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
      rows.push_back(testing::RandomBytes(3 * static_cast<std::size_t>(c.width), 100 + y));
    }
    const std::string name = "cover-" + std::to_string(c.width) + (c.top_down ? "-down" : "") +
                             (c.pad ? "-padded" : "") + ".bmp";
    WriteFile(Path(name), testing::Bmp(c.width, height, 24, rows, "", 0, "", c.top_down, c.pad));
    const std::int64_t capacity = payload_capacity(c.width, height);
    for (std::int64_t size : {std::int64_t{0}, std::int64_t{1}, std::int64_t{7}, std::int64_t{8},
                              std::int64_t{9}, capacity - 1, capacity}) {
      const std::string what = name + " with " + std::to_string(size) + " bytes";
      const std::string payload = testing::RandomBytes(static_cast<std::size_t>(size), 7);
      const auto* data = reinterpret_cast<const unsigned char*>(payload.data());

      StatusOr<Image> whole = load_image(Path(name), ImageUse::kCover);
      ASSERT_TRUE(whole.ok()) << what << ": " << whole.status().message();
      embed_payload(*whole, data, payload.size());
      ASSERT_TRUE(save_bmp(*whole, Path("whole.bmp")).ok()) << what;

      ExpectEveryPathWrites(Path(name), payload, ReadFile(Path("whole.bmp")), what);
    }
  }
}

// A payload larger than the window in which a file's bytes are read, against rows that come
// bottom-up.
TEST_F(HidingTest, PayloadsLargerThanAWindowComeThroughEveryPath) {
  const int width = 4096, height = 1024;
  std::vector<std::string> rows;
  for (int y = 0; y < height; ++y) rows.push_back(testing::RandomBytes(3 * width, 300 + y));
  WriteFile(Path("big.bmp"), testing::Bmp(width, height, 24, rows));
  const std::string payload =
      testing::RandomBytes(static_cast<std::size_t>(payload_capacity(width, height)), 9);
  StatusOr<Image> whole = load_image(Path("big.bmp"), ImageUse::kCover);
  ASSERT_TRUE(whole.ok());
  embed_payload(*whole, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  ASSERT_TRUE(save_bmp(*whole, Path("whole.bmp")).ok());
  ExpectEveryPathWrites(Path("big.bmp"), payload, ReadFile(Path("whole.bmp")), "4096 x 1024");
}

// The extractor takes the bytes in blocks, from a BMP of this tool's where its rows lie and
// from any other image a strip at a time; a byte cut between two strips comes out whole.
TEST_F(HidingTest, ExtractsFromEveryKindOfImageInBlocks) {
  const int width = 1001, height = 1600;  // a byte unit is cut at most row ends
  Image cover(width, height, 1, 3);
  cimg_forXYC(cover, x, y, c) cover(x, y, 0, c) = static_cast<unsigned char>(x * 3 + y * 7 + c);
  const std::string payload = testing::RandomBytes(payload_capacity(width, height), 21);
  embed_payload(cover, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  ASSERT_TRUE(save_bmp(cover, Path("hidden.bmp")).ok());
  ASSERT_TRUE(save_png(cover, Path("hidden.png")).ok());
  EXPECT_TRUE(Extracted(Path("hidden.bmp")) == payload);
  EXPECT_TRUE(Extracted(Path("hidden.png")) == payload);
}

TEST_F(HidingTest, RefusesImagesThatCannotHoldWhatTheyPromise) {
  Image liar(10, 10, 1, 3, 0);
  const unsigned char none[1] = {0};
  embed_payload(liar, none, 0);
  liar(7, 0, 0, 0) |= 1;  // bit 2 of the length: 4 bytes promised
  liar(6, 0, 0, 2) |= 1;  // bit 3: 12 in all, but 10 x 10 holds 30
  liar(4, 0, 0, 2) |= 1;  // bit 9: 524 bytes
  ASSERT_TRUE(save_bmp(liar, Path("liar.bmp")).ok());
  StatusOr<ImageRows> rows = ImageRows::Open(Path("liar.bmp"), ImageUse::kHiddenData);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(PayloadExtractor::Open(*rows).status().message(),
            "image file \"" + Path("liar.bmp") +
                "\" holds no hidden data that this tool wrote (its header promises 524 bytes, "
                "but it can hold at most 30)");
}

}  // namespace
}  // namespace quorlix
