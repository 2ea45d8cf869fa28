#include <vips/vips.h>

#include <string>
#include <vector>

#include "commands/commands.h"
#include "image/image_reader.h"
#include "io/numbers.h"
#include "sealed/image_layout.h"
#include "sealed/sealed_file.h"
#include "tests/sha256.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::Sha256Hex;
using testing::WriteFile;

// Saves interleaved 8-bit pixels through libvips, by the name's extension and options.
void SaveWithVips(const std::string& path, int width, int height, int bands,
                  const std::string& pixels) {
  ASSERT_EQ(VIPS_INIT("sealed_commands_test"), 0);
  VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height,
                                                     bands, VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  image->Type = VIPS_INTERPRETATION_sRGB;
  ASSERT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(image);
}

// Another program's lossless copy of a PNG: libvips' own PNG encoder, interlaced.
void ResaveWithVips(const std::string& from, const std::string& to) {
  ASSERT_EQ(VIPS_INIT("sealed_commands_test"), 0);
  // Read through a source: once the tool's decoders have run, libvips' file loaders are blocked.
  VipsSource* source = vips_source_new_from_file(from.c_str());
  ASSERT_NE(source, nullptr) << vips_error_buffer();
  VipsImage* image = vips_image_new_from_source(source, "", nullptr);
  g_object_unref(source);
  ASSERT_NE(image, nullptr) << vips_error_buffer();
  ASSERT_EQ(vips_pngsave(image, to.c_str(), "interlace", TRUE, "compression", 9, nullptr), 0)
      << vips_error_buffer();
  g_object_unref(image);
}

class SealedCommandsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    set_library_errors(LibraryErrors::kQuiet);
    sealed::set_kdf_for_testing(sealed::kTestKdfCost);
  }
  void TearDown() override {
    sealed::set_kdf_for_testing(sealed::kKdfCost);
    sealed::set_salt_for_testing(nullptr);
    TempDirTest::TearDown();
  }
  StatusOr<Outcome> Seal(const std::string& cover, const std::string& image_out,
                         const std::string& key = "the key") {
    return sealed_stego_encrypt(
        {Path("plain"), Path("sealed"), cover, Path(image_out), key, /*preview=*/false},
        no_console());
  }
  StatusOr<Outcome> Unseal(const std::string& image, const std::string& key = "the key") {
    return sealed_stego_decrypt({Path(image), Path("extracted"), Path("back"), key}, no_console());
  }
};

// Covers of every kind, saved as BMP and as PNG, carry an empty payload, one byte and as many
// as they hold; the extracted file is the sealed file itself, which "Decrypt from file" opens
// too; one byte more is refused before anything is written.
TEST_F(SealedCommandsTest, RoundTripsOverEveryCoverFormat) {
  const int width = 61, height = 43;
  const std::string rgb = testing::RandomBytes(static_cast<std::size_t>(width) * height * 3, 9);
  const std::string rgba = testing::RandomBytes(static_cast<std::size_t>(width) * height * 4, 10);
  testing::WriteRandomPpm(Path("cover.ppm"), width, height, 11);
  SaveWithVips(Path("cover.png"), width, height, 4, rgba);
  SaveWithVips(Path("cover.jpg"), width, height, 3, rgb);
  SaveWithVips(Path("cover.tif"), width, height, 3, rgb);
  SaveWithVips(Path("cover.webp[lossless]"), width, height, 3, rgb);
  SaveWithVips(Path("cover.gif"), width, height, 3, rgb);
  Image bmp(width, height, 1, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c)
        bmp(x, y, 0, c) = static_cast<unsigned char>(rgb[3 * (y * width + x) + c]);
    }
  }
  bmp.save_bmp(Path("cover.bmp").c_str());
  const std::int64_t capacity = *sealed_image_capacity(Path("cover.ppm"));
  ASSERT_EQ(capacity, sealed::sealed_capacity(width, height));
  ASSERT_GT(capacity, 900);
  int round = 0;
  for (const char* cover : {"cover.ppm", "cover.png", "cover.jpg", "cover.tif", "cover.webp",
                            "cover.gif", "cover.bmp"}) {
    for (std::int64_t size : {std::int64_t{0}, std::int64_t{1}, capacity}) {
      const std::string out = ++round % 2 ? "out.png" : "out.bmp";
      const std::string plain = testing::RandomBytes(static_cast<std::size_t>(size), round);
      WriteFile(Path("plain"), plain);
      StatusOr<Outcome> sealed = Seal(Path(cover), out);
      ASSERT_TRUE(sealed.ok()) << cover << ", " << size << ": " << sealed.status().message();
      EXPECT_EQ(ReadFile(Path("sealed")).size(),
                sealed::sealed_size(static_cast<std::uint64_t>(size)));
      StatusOr<Outcome> unsealed = Unseal(out);
      ASSERT_TRUE(unsealed.ok()) << cover << ", " << size << ": " << unsealed.status().message();
      EXPECT_EQ(unsealed->bytes, static_cast<std::uint64_t>(size));
      EXPECT_TRUE(ReadFile(Path("back")) == plain) << cover << ", " << size;
      EXPECT_TRUE(ReadFile(Path("extracted")) == ReadFile(Path("sealed"))) << cover;
      ASSERT_TRUE(sealed_decrypt(Path("extracted"), Path("again"), "the key", no_console()).ok());
      EXPECT_TRUE(ReadFile(Path("again")) == plain) << cover;
    }
  }
  for (const char* name : {"out.png", "out.bmp", "sealed", "back", "extracted", "again"}) {
    ::unlink(Path(name).c_str());
  }
  WriteFile(Path("plain"), std::string(static_cast<std::size_t>(capacity) + 1, 'o'));
  StatusOr<Outcome> refused = Seal(Path("cover.ppm"), "out.png");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "cover \"" + Path("cover.ppm") + "\" holds " +
                                            thousands(static_cast<std::uint64_t>(capacity)) +
                                            " bytes; \"" + Path("plain") + "\" needs " +
                                            thousands(static_cast<std::uint64_t>(capacity + 1)));
  EXPECT_FALSE(FileExists(Path("out.png")));
  EXPECT_FALSE(FileExists(Path("sealed")));
}

// A wrong key, an image that holds no sealed data and one whose body has one sample changed
// by one are all refused alike, with nothing written.
TEST_F(SealedCommandsTest, WrongKeyNoSealedDataAndTamperingAreRefused) {
  testing::WriteRandomPpm(Path("cover.ppm"), 80, 60, 12);
  WriteFile(Path("plain"), testing::RandomBytes(700, 13));
  const sealed::Salt salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  sealed::set_salt_for_testing(&salt);
  ASSERT_TRUE(Seal(Path("cover.ppm"), "out.bmp").ok());
  ASSERT_TRUE(hide_file(Path("cover.ppm"), Path("plain"), Path("plain-hide.bmp")).ok());
  // The first sample of the body's first block, found through the keys.
  sealed::Keys keys;
  ASSERT_TRUE(sealed::derive_keys("the key", salt, keys).ok());
  StatusOr<Image> image = load_image(Path("out.bmp"), ImageUse::kHiddenData);
  ASSERT_TRUE(image.ok());
  const std::uint64_t s = sealed::sample_of_position(
      keys, 80, 60, static_cast<std::uint64_t>(sealed::kHeaderPositions));
  unsigned char& sample = image->data()[(s % 3) * 80 * 60 + s / 3];
  sample = static_cast<unsigned char>(sample == 255 ? 254 : sample + 1);
  image->save_bmp(Path("tampered.bmp").c_str());

  const struct {
    const char* what;
    const char* image;
    const char* key;
  } cases[] = {
      {"a wrong key", "out.bmp", "the kez"},
      {"a cover", "cover.ppm", "the key"},
      {"the design's own hidden data", "plain-hide.bmp", "the key"},
      {"one sample of the body changed by one", "tampered.bmp", "the key"},
  };
  for (const auto& c : cases) {
    WriteFile(Path("back"), "kept");
    StatusOr<Outcome> unsealed = Unseal(c.image, c.key);
    ASSERT_FALSE(unsealed.ok()) << c.what;
    EXPECT_EQ(unsealed.status().message(), "cannot unseal image file \"" + Path(c.image) +
                                               "\": wrong key, or this holds no sealed data")
        << c.what;
    EXPECT_EQ(ReadFile(Path("back")), "kept") << c.what;
    EXPECT_FALSE(FileExists(Path("extracted"))) << c.what;
  }
}

// A sealed PNG that another program saves again, losslessly and interlaced, still unseals.
TEST_F(SealedCommandsTest, LosslessCopyByAnotherProgramStillUnseals) {
  testing::WriteRandomPpm(Path("cover.ppm"), 120, 90, 14);
  const std::string plain = testing::RandomBytes(3000, 15);
  WriteFile(Path("plain"), plain);
  ASSERT_TRUE(Seal(Path("cover.ppm"), "out.png").ok());
  ResaveWithVips(Path("out.png"), Path("copy.png"));
  ASSERT_NE(ReadFile(Path("copy.png")), ReadFile(Path("out.png")));
  StatusOr<Outcome> unsealed = Unseal("copy.png");
  ASSERT_TRUE(unsealed.ok()) << unsealed.status().message();
  EXPECT_TRUE(ReadFile(Path("back")) == plain);
}

// The layout's own bytes, at the format's real cost: a fixed cover, read by our own PPM reader,
// key, salt and payload give a fixed image, so that no change to the layout can slip in. The
// hash was checked against a separate program that embeds by the layout's table alone.
TEST_F(SealedCommandsTest, KnownAnswer) {
  sealed::set_kdf_for_testing(sealed::kKdfCost);
  sealed::Salt salt;
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<unsigned char>(255 - 3 * i);
  sealed::set_salt_for_testing(&salt);
  testing::WriteRandomPpm(Path("cover.ppm"), 64, 48, 7);
  WriteFile(Path("plain"), "QUORLIX sealed image, version 1\n");
  ASSERT_TRUE(Seal(Path("cover.ppm"), "image.bmp", "correct horse battery staple").ok());
  EXPECT_EQ(Sha256Hex(ReadFile(Path("image.bmp"))),
            "cfddfd0671f3cfe0ae43a79ee784c111a44fb4e7957931cd0c5e1df237b44d0e");
}

// The analysis of an image file, read a strip at a time, and its picture.
// A cover that holds no sealed file at all is refused as too small, and says how many pixels
// one needs; the smallest that holds an empty file holds 0 bytes.
TEST_F(SealedCommandsTest, CoverTooSmallForAnEmptySealedFile) {
  const std::int64_t least = sealed::sealed_minimum_pixels();
  EXPECT_EQ(sealed::sealed_capacity(least - 1, 1), -1);
  EXPECT_EQ(sealed::sealed_capacity(least, 1), 0);
  testing::WriteRandomPpm(Path("small.ppm"), 1, static_cast<int>(least - 1), 3);
  testing::WriteRandomPpm(Path("enough.ppm"), 1, static_cast<int>(least), 3);
  const std::string refusal = "cover \"" + Path("small.ppm") +
                              "\" is too small: a sealed image needs at least " +
                              thousands(static_cast<std::uint64_t>(least)) + " pixels";
  EXPECT_EQ(sealed_image_capacity(Path("small.ppm")).status().message(), refusal);
  EXPECT_EQ(*sealed_image_capacity(Path("enough.ppm")), 0);
  WriteFile(Path("empty"), "");
  EXPECT_EQ(
      sealed_stego_encrypt(
          {Path("empty"), Path("out"), Path("small.ppm"), Path("x.png"), "k", false}, no_console())
          .status()
          .message(),
      refusal);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"empty", "enough.ppm", "small.ppm"}));
}

TEST_F(SealedCommandsTest, AnalyzeReadsTheFileAndDrawsThePlot) {
  testing::WriteRandomPpm(Path("cover.ppm"), 200, 150, 16);
  WriteFile(Path("plain"), testing::RandomBytes(9000, 17));
  ASSERT_TRUE(hide_file(Path("cover.ppm"), Path("plain"), Path("hidden.png")).ok());
  StatusOr<LsbReport> report = analyze_image(Path("hidden.png"));
  ASSERT_TRUE(report.ok()) << report.status().message();
  // Random covers carry nothing to tell; data from the first sample on shows all the same.
  EXPECT_GT(report->chi_square_at(1), 0.95);
  EXPECT_TRUE(report->flagged);
  ASSERT_TRUE(save_report_plot(*report, Path("plot.png"), Path("hidden.png")).ok());
  StatusOr<ImageInfo> plot = read_image_header(Path("plot.png"), ImageUse::kHiddenData);
  ASSERT_TRUE(plot.ok());
  EXPECT_EQ(plot->width, 640);
  EXPECT_FALSE(analyze_image(Path("plain")).ok());
}

}  // namespace
}  // namespace quorlix
