#include "stego/bmp_stream.h"

#include <string>
#include <vector>

#include "image/image_file.h"
#include "stego/bit_codec.h"
#include "stego/image_commands.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class BmpStreamTest : public testing::TempDirTest {};

// The streaming path writes exactly what loading the whole cover, embedding and saving it
// writes, and both give the payload back.
TEST_F(BmpStreamTest, StreamingAndWholeImageWriteTheSameBytes) {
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

      StatusOr<ImageRows> opened = ImageRows::Open(Path(name), ImageUse::kCover);
      ASSERT_TRUE(opened.ok() && opened->info().own_bmp) << what;
      Status streamed = stream_hide_bmp(opened->file(), *opened->info().own_bmp, data,
                                        payload.size(), Path("streamed.bmp"));
      ASSERT_TRUE(streamed.ok()) << what << ": " << streamed.message();
      ASSERT_TRUE(ReadFile(Path("streamed.bmp")) == ReadFile(Path("whole.bmp"))) << what;

      ASSERT_TRUE(extract_file(Path("streamed.bmp"), Path("back"), nullptr).ok()) << what;
      ASSERT_TRUE(ReadFile(Path("back")) == payload) << what;
    }
  }
}

// hide_file takes the streaming path for a plain BMP cover saved as BMP, and loads the cover
// whole for a preview or a PNG; the results agree.
TEST_F(BmpStreamTest, CommandsChooseThePathAndAgree) {
  std::vector<std::string> rows;
  for (int y = 0; y < 30; ++y) rows.push_back(testing::RandomBytes(3 * 33, 200 + y));
  WriteFile(Path("cover.bmp"), testing::Bmp(33, 30, 24, rows));
  const std::string payload = testing::RandomBytes(250, 3);
  WriteFile(Path("payload"), payload);
  ASSERT_TRUE(hide_file(Path("cover.bmp"), Path("payload"), Path("a.bmp"), false).ok());
  ASSERT_TRUE(hide_file(Path("cover.bmp"), Path("payload"), Path("b.png"), false).ok());
  StatusOr<Image> from_png = load_image(Path("b.png"), ImageUse::kHiddenData);
  ASSERT_TRUE(from_png.ok());
  ASSERT_TRUE(save_bmp(*from_png, Path("b.bmp")).ok());
  EXPECT_TRUE(ReadFile(Path("a.bmp")) == ReadFile(Path("b.bmp")));
  // The cover may be replaced by its own result.
  ASSERT_TRUE(hide_file(Path("cover.bmp"), Path("payload"), Path("cover.bmp"), false).ok());
  EXPECT_TRUE(ReadFile(Path("cover.bmp")) == ReadFile(Path("a.bmp")));
}

}  // namespace
}  // namespace quorlix
