// Sealing that survives sharing: a baseline JPEG at the preset's grid comes out, and it opens
// after another compression, but not after a crop or a resize that its maker did not make.
#include <string>
#include <vector>

#include "commands/commands.h"
#include "image/jpeg_cover.h"
#include "image/jpeg_encoder.h"
#include "image/library_errors.h"
#include "sealed/robust_layout.h"
#include "sealed/sealed_file.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::WriteFile;

// Annex K's luma table reshaped after Klein, Silverstein and Carney: tables that no encoder
// of the grid's family writes, for both components.
constexpr char kOtherTables[] =
    "10 12 14 19 26 38 57 86 12 18 21 28 35 41 54 76 14 21 25 32 44 63 92 136 "
    "19 28 32 41 54 75 107 157 26 35 44 54 70 95 132 190 38 41 63 75 95 125 170 239 "
    "57 54 92 107 132 170 227 255 86 76 136 157 190 239 255 255\n"
    "17 18 24 47 99 99 99 99 18 21 26 66 99 99 99 99 24 26 56 99 99 99 99 99 "
    "47 66 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 "
    "99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99\n";

class RobustCommandsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    set_library_errors(LibraryErrors::kQuiet);
    sealed::set_kdf_for_testing(sealed::kTestKdfCost);
    testing::WritePhotoPpm(Path("photo.ppm"), 480, 360);
    WriteFile(Path("tables.txt"), kOtherTables);
  }
  void TearDown() override {
    sealed::set_kdf_for_testing(sealed::kKdfCost);
    sealed::set_salt_for_testing(nullptr);
    TempDirTest::TearDown();
  }
  StatusOr<Outcome> Seal(const std::string& cover, Robust robust,
                         const std::string& image_out = "robust.jpg",
                         const std::string& key = "the key") {
    StegoEncryptRequest request{Path("plain"),    Path("sealed"), cover, Path(image_out), key,
                                /*preview=*/false};
    request.robust = robust;
    return sealed_stego_encrypt(std::move(request), no_console());
  }
  StatusOr<Outcome> Unseal(const std::string& image, const std::string& key = "the key") {
    return sealed_stego_decrypt({image, Path("extracted"), Path("back"), key}, no_console());
  }
  // The image decoded by djpeg and compressed again by cjpeg with these options.
  std::string Recompress(const std::string& image, const std::vector<std::string>& options,
                         const std::string& name) {
    const testing::ProcessResult decoded =
        testing::RunProcess({"djpeg", "-outfile", Path(name + ".ppm"), image});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    testing::Cjpeg(options, Path(name + ".ppm"), Path(name));
    return Path(name);
  }
  // The image decoded, cut by `crop` pixels at the left and the top, and compressed again.
  std::string Cropped(const std::string& image, int crop, const std::string& name) {
    const testing::ProcessResult decoded =
        testing::RunProcess({"djpeg", "-outfile", Path(name + ".ppm"), image});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    const std::string ppm = ReadFile(Path(name + ".ppm"));
    int width = 0, height = 0, header = 0;
    EXPECT_EQ(std::sscanf(ppm.c_str(), "P6 %d %d 255%n", &width, &height, &header), 2);
    std::string out =
        "P6\n" + std::to_string(width - crop) + " " + std::to_string(height - crop) + "\n255\n";
    for (int y = crop; y < height; ++y) {
      out += ppm.substr(static_cast<std::size_t>(header + 1 + 3 * (y * width + crop)),
                        static_cast<std::size_t>(3 * (width - crop)));
    }
    WriteFile(Path(name + ".ppm"), out);
    testing::Cjpeg({"-quality", "90"}, Path(name + ".ppm"), Path(name));
    return Path(name);
  }
};

// The image is a baseline 4:2:0 JPEG with the grid's tables; the messenger's is resized so
// that its long side is 1,600 pixels, and a smaller photo is left at its size.
TEST_F(RobustCommandsTest, SavesABaselineJpegAtTheGrid) {
  testing::WritePhotoPpm(Path("large.ppm"), 2000, 1000, 2);
  const struct {
    const char* cover;
    Robust robust;
    unsigned width, height;
    int quality;
  } cases[] = {
      {"photo.ppm", Robust::kSocial, 480, 360, 70},
      {"photo.ppm", Robust::kMessenger, 480, 360, 60},
      {"large.ppm", Robust::kMessenger, 1600, 800, 60},
  };
  for (const auto& c : cases) {
    WriteFile(Path("plain"), testing::RandomBytes(100, 1));
    StatusOr<Outcome> sealed = Seal(Path(c.cover), c.robust);
    ASSERT_TRUE(sealed.ok()) << sealed.status().message();
    EXPECT_EQ(sealed->written, Path("robust.jpg"));
    StatusOr<JpegCover> jpeg = read_jpeg_cover(
        [&] {
          const std::string bytes = ReadFile(Path("robust.jpg"));
          return std::vector<unsigned char>(bytes.begin(), bytes.end());
        }(),
        "robust.jpg");
    ASSERT_TRUE(jpeg.ok()) << jpeg.status().message();
    EXPECT_EQ(jpeg->width(), c.width);
    EXPECT_EQ(jpeg->height(), c.height);
    EXPECT_FALSE(jpeg->progressive());
    ASSERT_EQ(jpeg->components(), 3);
    EXPECT_EQ(jpeg->component(0).h_samp, 2);
    EXPECT_EQ(jpeg->component(0).v_samp, 2);
    EXPECT_EQ(jpeg->component(1).h_samp, 1);
    std::uint16_t grid[64];
    quorlix_jpeg_luma_table(c.quality, grid);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(jpeg->component(0).quant[i], grid[i]);
    StatusOr<Outcome> opened = Unseal(Path("robust.jpg"));
    ASSERT_TRUE(opened.ok()) << c.cover << " " << c.quality << ": " << opened.status().message();
    EXPECT_EQ(ReadFile(Path("back")), testing::RandomBytes(100, 1));
  }
}

// A photo whose coefficients are small reads nearly the same against either grid: its head
// may open at the wrong one, and then the body's tags send the reader on to the other.
TEST_F(RobustCommandsTest, FindsTheGridThatTheBodyOpensAt) {
  WriteFile(Path("plain"), testing::RandomBytes(150, 5));
  for (unsigned char s = 8; s < 16; ++s) {  // 11 and 15 open the head at the wrong grid
    sealed::Salt salt;
    salt.fill(s);
    sealed::set_salt_for_testing(&salt);
    for (Robust robust : {Robust::kSocial, Robust::kMessenger}) {
      ASSERT_TRUE(Seal(Path("photo.ppm"), robust).ok());
      StatusOr<Outcome> opened = Unseal(Path("robust.jpg"));
      ASSERT_TRUE(opened.ok()) << int{s} << ": " << opened.status().message();
      EXPECT_EQ(ReadFile(Path("back")), testing::RandomBytes(150, 5));
    }
  }
  sealed::set_salt_for_testing(nullptr);
}

// At the limit, the file opens from the image as saved, losslessly as a PNG, and after each
// kind of recompression that the social preset promises to survive.
TEST_F(RobustCommandsTest, OpensAfterRecompression) {
  StatusOr<SealedCapacity> capacity = robust_image_capacity(Path("photo.ppm"), Robust::kSocial);
  ASSERT_TRUE(capacity.ok()) << capacity.status().message();
  EXPECT_EQ(capacity->limit, 480 * 360 / 1000);
  EXPECT_EQ(capacity->recommended, 480 * 360 / 4000);
  const std::string plain = testing::RandomBytes(static_cast<std::size_t>(capacity->limit), 2);
  WriteFile(Path("plain"), plain);
  StatusOr<Outcome> sealed = Seal(Path("photo.ppm"), Robust::kSocial);
  ASSERT_TRUE(sealed.ok()) << sealed.status().message();
  ASSERT_EQ(sealed->notes.size(), 2u);
  EXPECT_NE(sealed->notes[0].find(kRobustTradeOff), std::string::npos);
  EXPECT_NE(sealed->notes[1].find("recommended"), std::string::npos);
  const std::string image = Path("robust.jpg");
  ASSERT_EQ(testing::RunProcess({"djpeg", "-outfile", Path("lossless.ppm"), image}).exit_code, 0);
  const struct {
    const char* what;
    std::string image;
  } channels[] = {
      {"as saved", image},
      {"decoded", Path("lossless.ppm")},
      {"quality 70", Recompress(image, {"-quality", "70"}, "q70.jpg")},
      {"quality 85", Recompress(image, {"-quality", "85"}, "q85.jpg")},
      {"quality 85 then 75", Recompress(Recompress(image, {"-quality", "85"}, "q85b.jpg"),
                                        {"-quality", "75"}, "q85-75.jpg")},
      {"other tables at 75",
       Recompress(image, {"-qtables", Path("tables.txt"), "-quality", "75"}, "tables.jpg")},
      {"progressive 4:4:4 at 80",
       Recompress(image, {"-quality", "80", "-progressive", "-sample", "1x1"}, "p444.jpg")},
  };
  for (const auto& channel : channels) {
    SCOPED_TRACE(channel.what);
    StatusOr<Outcome> opened = Unseal(channel.image);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    EXPECT_TRUE(ReadFile(Path("back")) == plain);
  }
}

// A wrong key, a photo with nothing hidden, and a robust image cropped or resized by someone
// else are refused with the one message, and nothing is written.
TEST_F(RobustCommandsTest, RefusesWhatItCannotOpen) {
  WriteFile(Path("plain"), testing::RandomBytes(150, 3));
  ASSERT_TRUE(Seal(Path("photo.ppm"), Robust::kSocial).ok());
  testing::Cjpeg({"-quality", "75"}, Path("photo.ppm"), Path("plain.jpg"));
  ASSERT_EQ(testing::RunProcess(
                {"djpeg", "-scale", "1/2", "-outfile", Path("half.ppm"), Path("robust.jpg")})
                .exit_code,
            0);
  testing::Cjpeg({"-quality", "90"}, Path("half.ppm"), Path("half.jpg"));
  const struct {
    const char* what;
    std::string image, key;
  } cases[] = {
      {"a wrong key", Path("robust.jpg"), "another key"},
      {"nothing hidden", Path("plain.jpg"), "the key"},
      {"a crop of one pixel", Cropped(Path("robust.jpg"), 1, "crop1.jpg"), "the key"},
      {"a crop of a block", Cropped(Path("robust.jpg"), 8, "crop8.jpg"), "the key"},
      {"a resize to half", Path("half.jpg"), "the key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StatusOr<Outcome> opened = Unseal(c.image, c.key);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.status().message(),
              "cannot unseal image file \"" + c.image + "\": " + sealed::kCannotUnseal);
    EXPECT_FALSE(FileExists(Path("back")));
    EXPECT_FALSE(FileExists(Path("extracted")));
  }
}

// Over the limit, or into a name that is no JPEG's, nothing is written; a cover too small for
// the layout says how many pixels it needs.
TEST_F(RobustCommandsTest, RefusesBeforeWriting) {
  WriteFile(Path("plain"), testing::RandomBytes(480 * 360 / 1000 + 1, 4));
  StatusOr<Outcome> over = Seal(Path("photo.ppm"), Robust::kSocial);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.status().message().find("172 bytes"), std::string::npos)
      << over.status().message();
  EXPECT_NE(over.status().message().find("173,000 pixels"), std::string::npos)
      << over.status().message();
  WriteFile(Path("plain"), "a few bytes");
  StatusOr<Outcome> png = Seal(Path("photo.ppm"), Robust::kSocial, "robust.png");
  ASSERT_FALSE(png.ok());
  EXPECT_NE(png.status().message().find("saved as a JPEG"), std::string::npos);
  testing::WritePhotoPpm(Path("small.ppm"), 130, 130);
  StatusOr<Outcome> small = Seal(Path("small.ppm"), Robust::kSocial);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.status().message(), "cover \"" + Path("small.ppm") +
                                          "\" is too small: a robust sealed image needs at "
                                          "least 19,328 pixels");
  EXPECT_FALSE(robust_image_capacity(Path("small.ppm"), Robust::kSocial).ok());
  EXPECT_FALSE(FileExists(Path("sealed")));
  EXPECT_FALSE(FileExists(Path("robust.jpg")));
  EXPECT_FALSE(FileExists(Path("robust.png")));
}

// The messenger's capacity is counted on the resized image: 1,920 bytes at 1600 x 1200.
TEST_F(RobustCommandsTest, CountsTheMessengersCapacityAfterTheResize) {
  WriteFile(Path("big.ppm"), "P6\n3200 2400\n255\n" + std::string(3200 * 2400 * 3, '\x80'));
  StatusOr<SealedCapacity> messenger = robust_image_capacity(Path("big.ppm"), Robust::kMessenger);
  ASSERT_TRUE(messenger.ok());
  EXPECT_EQ(messenger->limit, 1920);
  EXPECT_EQ(messenger->recommended, 480);
  StatusOr<SealedCapacity> social = robust_image_capacity(Path("big.ppm"), Robust::kSocial);
  ASSERT_TRUE(social.ok());
  EXPECT_EQ(social->limit, 7680);
}

}  // namespace
}  // namespace quorlix
