#include <vips/vips.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/sealed_test_places.h"
#include "image/image_reader.h"
#include "io/numbers.h"
#include "sealed/adaptive_layout.h"
#include "sealed/image_carrier.h"
#include "sealed/permutation.h"
#include "sealed/sealed_file.h"
#include "tests/sha256.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::Sha256Hex;
using testing::WriteFile;

// Saves interleaved pixels, of 8 bits or (wide) 16, through libvips, by the name's extension and
// options.
void SaveWithVips(const std::string& path, int width, int height, int bands,
                  const std::string& pixels, bool wide = false, const char* as = nullptr) {
  ASSERT_EQ(VIPS_INIT("sealed_commands_test"), 0);
  VipsImage* image =
      vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, bands,
                                      wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  image->Type = bands < 3 ? (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                          : (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  if (as) {
    ASSERT_EQ(vips_pngsave(image, path.c_str(), "palette", TRUE, nullptr), 0)
        << vips_error_buffer();
  } else {
    ASSERT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
  }
  g_object_unref(image);
}

// Another program's lossless copy of an image: libvips' own encoders, a PNG interlaced, or a
// lossless WebP with libwebp's defaults, which rewrite what lies under transparent pixels.
void ResaveWithVips(const std::string& from, const std::string& to) {
  ASSERT_EQ(VIPS_INIT("sealed_commands_test"), 0);
  // Read through a source: once the tool's decoders have run, libvips' file loaders are blocked.
  VipsSource* source = vips_source_new_from_file(from.c_str());
  ASSERT_NE(source, nullptr) << vips_error_buffer();
  VipsImage* image = vips_image_new_from_source(source, "", nullptr);
  g_object_unref(source);
  ASSERT_NE(image, nullptr) << vips_error_buffer();
  if (to.size() > 5 && to.compare(to.size() - 5, 5, ".webp") == 0) {
    ASSERT_EQ(vips_webpsave(image, to.c_str(), "lossless", TRUE, nullptr), 0)
        << vips_error_buffer();
  } else {
    ASSERT_EQ(vips_pngsave(image, to.c_str(), "interlace", TRUE, "compression", 9, nullptr), 0)
        << vips_error_buffer();
  }
  g_object_unref(image);
}

// An 8-bit grey PGM of pseudo-random pixels.
void WriteRandomPgm(const std::string& path, int width, int height, unsigned seed) {
  WriteFile(path, "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
                      testing::RandomBytes(static_cast<std::size_t>(width) * height, seed));
}

// Whether an image file that this tool saved is grey: an 8-bit grey PNG, or an 8-bit BMP.
bool SavedGrey(const std::string& path) {
  const std::string bytes = ReadFile(path);
  if (bytes.compare(0, 2, "BM") == 0) return bytes.size() > 28 && bytes[28] == 8;
  return bytes.size() > 25 && bytes[24] == 8 && (bytes[25] == 0 || bytes[25] == 4);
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
  std::string Refusal(const std::string& image) {
    return "cannot unseal image file \"" + Path(image) +
           "\": wrong key, or this holds no sealed data";
  }
};

// Covers of every kind, saved as BMP and as PNG, carry an empty payload, one byte and as many
// as they hold; the extracted file is the sealed file itself, which "Decrypt from file" opens
// too; a grey cover comes out grey. One byte more than a cover holds is refused before
// anything is written.
TEST_F(SealedCommandsTest, RoundTripsOverEveryCoverFormat) {
  const int width = 160, height = 140;  // holds the least grey image
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  const std::string rgb = testing::RandomBytes(pixels * 3, 9);
  std::string rgba = testing::RandomBytes(pixels * 4, 10);
  for (std::size_t p = 0; p < pixels; p += 5) rgba[4 * p + 3] = 0;  // transparent, some
  std::string grey_rgb(pixels * 3, '\0');
  for (std::size_t p = 0; p < pixels; ++p)
    grey_rgb[3 * p] = grey_rgb[3 * p + 1] = grey_rgb[3 * p + 2] = rgb[p];
  testing::WriteRandomPpm(Path("cover.ppm"), width, height, 11);
  WriteRandomPgm(Path("grey.pgm"), width, height, 12);
  SaveWithVips(Path("rgba.png"), width, height, 4, rgba);
  SaveWithVips(Path("wide.png"), width, height, 3, testing::RandomBytes(pixels * 6, 13), true);
  SaveWithVips(Path("grey.png"), width, height, 1, rgb.substr(0, pixels));
  SaveWithVips(Path("grey-rgb.png"), width, height, 3, grey_rgb);
  // Grey with transparent pixels, in two bands and in four: what a PNG keeps of each.
  {
    const int w = 200, h = 180;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    const std::string grey = testing::RandomBytes(n, 14);
    std::string grey_alpha(n * 2, '\0'), grey_rgba(n * 4, '\0');
    for (std::size_t p = 0; p < n; ++p) {
      const char alpha = p % 20 == 0 ? '\0' : static_cast<char>(1 + p % 255);
      grey_alpha[2 * p] = grey[p];
      grey_alpha[2 * p + 1] = alpha;
      grey_rgba[4 * p] = grey_rgba[4 * p + 1] = grey_rgba[4 * p + 2] = grey[p];
      grey_rgba[4 * p + 3] = alpha;
    }
    SaveWithVips(Path("grey-alpha.png"), w, h, 2, grey_alpha);
    SaveWithVips(Path("grey-rgba.png"), w, h, 4, grey_rgba);
  }
  SaveWithVips(Path("cover.tif"), width, height, 3, rgb);
  SaveWithVips(Path("cover.webp[lossless]"), width, height, 3, rgb);
  std::string palette;
  for (int v = 0; v < 256; ++v) palette += std::string(3, static_cast<char>(v)) + '\0';
  std::vector<std::string> rows;
  for (int y = 0; y < height; ++y)
    rows.push_back(rgb.substr(static_cast<std::size_t>(y) * width, width));
  WriteFile(Path("grey-palette.bmp"), testing::Bmp(width, height, 8, rows, palette));
  Image bmp(width, height, 1, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c)
        bmp(x, y, 0, c) = static_cast<unsigned char>(rgb[3 * (y * width + x) + c]);
    }
  }
  bmp.save_bmp(Path("cover.bmp").c_str());
  const struct {
    const char* cover;
    bool grey;
  } covers[] = {{"cover.ppm", false},       {"rgba.png", false},      {"wide.png", false},
                {"grey.pgm", true},         {"grey.png", true},       {"grey-rgb.png", true},
                {"grey-palette.bmp", true}, {"cover.tif", false},     {"cover.webp", false},
                {"cover.bmp", false},       {"grey-alpha.png", true}, {"grey-rgba.png", true}};
  int round = 0;
  for (const auto& c : covers) {
    const std::int64_t capacity = sealed_image_capacity(Path(c.cover))->limit;
    ASSERT_GT(capacity, c.grey ? 100 : 800) << c.cover;
    for (std::int64_t size : {std::int64_t{0}, std::int64_t{1}, capacity}) {
      const std::string out = ++round % 2 ? "out.png" : "out.bmp";
      const std::string plain = testing::RandomBytes(static_cast<std::size_t>(size), round);
      WriteFile(Path("plain"), plain);
      StatusOr<Outcome> sealed = Seal(Path(c.cover), out);
      ASSERT_TRUE(sealed.ok()) << c.cover << ", " << size << ": " << sealed.status().message();
      EXPECT_EQ(ReadFile(Path("sealed")).size(),
                sealed::sealed_size(static_cast<std::uint64_t>(size)));
      EXPECT_EQ(SavedGrey(Path(out)), c.grey) << c.cover << " into " << out;
      StatusOr<Outcome> unsealed = Unseal(out);
      ASSERT_TRUE(unsealed.ok()) << c.cover << ", " << size << ": " << unsealed.status().message();
      EXPECT_EQ(unsealed->bytes, static_cast<std::uint64_t>(size));
      EXPECT_TRUE(ReadFile(Path("back")) == plain) << c.cover << ", " << size;
      EXPECT_TRUE(ReadFile(Path("extracted")) == ReadFile(Path("sealed"))) << c.cover;
      ASSERT_TRUE(sealed_decrypt(Path("extracted"), Path("again"), "the key", no_console()).ok());
      EXPECT_TRUE(ReadFile(Path("again")) == plain) << c.cover;
    }
  }
  for (const char* name : {"out.png", "out.bmp", "sealed", "back", "extracted", "again"}) {
    ::unlink(Path(name).c_str());
  }
  const std::int64_t capacity = sealed_image_capacity(Path("cover.ppm"))->limit;
  EXPECT_EQ(capacity, 67200 / 60 - 16);  // 2/15 of a bit per sample, less a tag
  WriteFile(Path("plain"), std::string(static_cast<std::size_t>(capacity) + 1, 'o'));
  StatusOr<Outcome> refused = Seal(Path("cover.ppm"), "out.png");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "cover \"" + Path("cover.ppm") + "\" holds " +
                                            thousands(static_cast<std::uint64_t>(capacity)) +
                                            " bytes; \"" + Path("plain") + "\" needs " +
                                            thousands(static_cast<std::uint64_t>(capacity + 1)) +
                                            ", which takes at least 22,420 pixels");
  EXPECT_FALSE(FileExists(Path("out.png")));
  EXPECT_FALSE(FileExists(Path("sealed")));
}

// A wrong key, an image that holds no sealed data, and one with a single sample changed by one
// anywhere in what the key reads (the salt's, the header's or the body's region) are all
// refused alike, with nothing written.
TEST_F(SealedCommandsTest, WrongKeyNoSealedDataAndTamperingAreRefused) {
  const int width = 160, height = 140;
  testing::WriteRandomPpm(Path("cover.ppm"), width, height, 12);
  WriteFile(Path("plain"), testing::RandomBytes(700, 13));
  const sealed::Salt salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  sealed::set_salt_for_testing(&salt);
  ASSERT_TRUE(Seal(Path("cover.ppm"), "out.bmp").ok());
  ASSERT_TRUE(hide_file(Path("cover.ppm"), Path("plain"), Path("plain-hide.bmp")).ok());

  // A sample changed by one at each of the places that the key reads.
  StatusOr<Image> image = load_image(Path("out.bmp"), ImageUse::kHiddenData);
  ASSERT_TRUE(image.ok());
  const std::vector<testing::SealedPlace> changes =
      testing::SealedPlaces(sealed::ImageCarrier(*image, 3, -1), "the key", salt);
  ASSERT_FALSE(changes.empty());
  for (const auto& change : changes) {
    Image tampered = *image;
    const std::uint64_t s = change.element;
    unsigned char& sample = tampered.data()[(s % 3) * width * height + s / 3];
    sample = static_cast<unsigned char>(sample == 255 ? 254 : sample + 1);
    tampered.save_bmp(Path(change.what + ".bmp").c_str());
  }

  struct Case {
    std::string what, image, key;
  };
  std::vector<Case> cases = {
      {"a wrong key", "out.bmp", "the kez"},
      {"a cover", "cover.ppm", "the key"},
      {"the design's own hidden data", "plain-hide.bmp", "the key"},
  };
  for (const auto& change : changes) {
    cases.push_back({change.what + " sample changed by one", change.what + ".bmp", "the key"});
  }
  for (const Case& c : cases) {
    WriteFile(Path("back"), "kept");
    StatusOr<Outcome> unsealed = Unseal(c.image, c.key);
    ASSERT_FALSE(unsealed.ok()) << c.what;
    EXPECT_EQ(unsealed.status().message(), Refusal(c.image)) << c.what;
    EXPECT_EQ(ReadFile(Path("back")), "kept") << c.what;
    EXPECT_FALSE(FileExists(Path("extracted"))) << c.what;
  }
  ASSERT_TRUE(Unseal("out.bmp").ok());
}

// A sealed image that another program saves again losslessly still unseals: a PNG interlaced,
// and an RGBA PNG as a lossless WebP, which rewrites what lies under its transparent pixels.
// Those pixels the sealed image left exactly as the cover had them.
TEST_F(SealedCommandsTest, LosslessCopyByAnotherProgramStillUnseals) {
  const int width = 120, height = 90;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::string rgba = testing::RandomBytes(pixels * 4, 14);
  for (std::size_t p = 0; p < pixels; ++p) {
    if (p % width < 30) rgba[4 * p + 3] = 0;  // a transparent band down the left
  }
  SaveWithVips(Path("rgba.png"), width, height, 4, rgba);
  testing::WriteRandomPpm(Path("cover.ppm"), width, height, 15);
  const std::string plain = testing::RandomBytes(300, 16);
  WriteFile(Path("plain"), plain);
  for (const char* cover : {"cover.ppm", "rgba.png"}) {
    ASSERT_TRUE(Seal(Path(cover), "out.png").ok()) << cover;
    const std::string copy = std::string(cover) == "cover.ppm" ? "copy.png" : "copy.webp";
    ResaveWithVips(Path("out.png"), Path(copy));
    StatusOr<Outcome> unsealed = Unseal(copy);
    ASSERT_TRUE(unsealed.ok()) << cover << ": " << unsealed.status().message();
    EXPECT_TRUE(ReadFile(Path("back")) == plain) << cover;
    ::unlink(Path("extracted").c_str());
    ::unlink(Path("back").c_str());
  }
  StatusOr<Image> cover = load_image(Path("rgba.png"), ImageUse::kHiddenData);
  StatusOr<Image> sealed = load_image(Path("out.png"), ImageUse::kHiddenData);
  ASSERT_TRUE(cover.ok() && sealed.ok());
  ASSERT_EQ(sealed->spectrum(), 4);
  std::size_t changed = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) {
        if ((*cover)(x, y, 0, c) == (*sealed)(x, y, 0, c)) continue;
        ASSERT_GE(x, 30) << "a transparent pixel changed at " << x << ", " << y;
        ++changed;
      }
    }
  }
  EXPECT_GT(changed, 0u);
}

// The layout's own bytes, at the format's real cost: the format document's cover (read by our
// own PPM reader), key, salt and payload give its sealed image, kept in the tests' data, byte
// for byte, so that no change to the layout can slip in; and that image, the one that the writer
// made before it sealed in waves, and the one that the layout of the first version made, open to
// the document's plain texts.
TEST_F(SealedCommandsTest, KnownAnswer) {
  const auto answers = testing::DocumentKnownAnswers("docs/sealed-format.md");
  sealed::set_kdf_for_testing(sealed::kKdfCost);
  const std::string salt_bytes = testing::FromHex(answers.at("salt"));
  ASSERT_EQ(salt_bytes.size(), sealed::kSaltBytes);
  sealed::Salt salt;
  std::copy(salt_bytes.begin(), salt_bytes.end(), salt.begin());
  sealed::set_salt_for_testing(&salt);
  const std::string key = answers.at("key");
  const std::string cover = testing::SourceFile(answers.at("picture cover"));
  EXPECT_EQ(Sha256Hex(ReadFile(cover)), answers.at("picture cover sha256"));
  WriteFile(Path("plain"), answers.at("picture plain text"));
  ASSERT_TRUE(Seal(cover, "image.bmp", key).ok());
  const std::string made = ReadFile(Path("image.bmp"));
  EXPECT_EQ(Sha256Hex(made), answers.at("sealed picture sha256"));
  EXPECT_TRUE(made == ReadFile(testing::SourceFile(answers.at("sealed picture"))))
      << "the sealed image differs from " << answers.at("sealed picture");
  for (const std::string name : {"sealed picture", "picture before waves", "version 1 image"}) {
    StatusOr<Outcome> opened = sealed_stego_decrypt(
        {testing::SourceFile(answers.at(name)), Path("extracted"), Path("back"), key},
        no_console());
    ASSERT_TRUE(opened.ok()) << name << ": " << opened.status().message();
    EXPECT_EQ(ReadFile(Path("back")), answers.at(name == "version 1 image" ? "version 1 plain text"
                                                                           : "picture plain text"));
  }
}

// The description of what a cover holds sealed, which decodes it, hears a cancel while it
// decodes, and says it was cancelled; without one it describes.
TEST_F(SealedCommandsTest, TheSealedDescriptionOfACoverCanBeCancelled) {
  const int width = 600, height = 500;
  SaveWithVips(Path("cover.png"), width, height, 3,
               testing::RandomBytes(static_cast<std::size_t>(width) * height * 3, 8));
  testing::WritePhotoPpm(Path("photo.ppm"), width, height);
  testing::Cjpeg({"-quality", "90"}, Path("photo.ppm"), Path("cover.jpg"));
  for (const char* cover : {"cover.png", "cover.jpg"}) {
    int calls = 0;
    StatusOr<std::string> cancelled =
        describe_cover(Path(cover), "", true, [&](std::uint64_t, std::uint64_t) {
          ++calls;
          return false;
        });
    ASSERT_FALSE(cancelled.ok()) << cover;
    EXPECT_TRUE(cancelled.status().cancelled()) << cover << ": " << cancelled.status().message();
    EXPECT_EQ(calls, 1) << cover;
    StatusOr<std::string> described = describe_cover(Path(cover), "", true);
    ASSERT_TRUE(described.ok()) << cover << ": " << described.status().message();
    EXPECT_NE(described->find(" bytes sealed; "), std::string::npos) << *described;
  }
}

// A cover that holds no sealed file at all is refused as too small, and says how many pixels
// one needs, in colour and in grey; the smallest that holds an empty file holds 0 bytes.
// A palette of colours, or two levels, is refused, and says why: from the header alone where
// it tells (a 1 KB RLE BMP of 16000 x 16000 pixels is refused at once, never decoded). A cover
// whose every pixel is transparent holds nothing, and is told so.
TEST_F(SealedCommandsTest, CoversThatCannotBeSealedAreRefused) {
  testing::WriteRandomPpm(Path("small.ppm"), 1, 7039, 3);
  testing::WriteRandomPpm(Path("enough.ppm"), 1, 7040, 3);
  WriteRandomPgm(Path("small.pgm"), 1, 21119, 4);
  WriteRandomPgm(Path("enough.pgm"), 1, 21120, 4);
  const int width = 100, height = 80;
  const std::string rgb = testing::RandomBytes(static_cast<std::size_t>(width) * height * 3, 5);
  SaveWithVips(Path("palette.png"), width, height, 3, rgb, false, "palette");
  SaveWithVips(Path("palette.gif"), width, height, 3, rgb);
  std::string pbm = "P4\n100 80\n" + testing::RandomBytes(13 * 80, 6);
  WriteFile(Path("bilevel.pbm"), pbm);
  {
    std::string rgba = testing::RandomBytes(400 * 400 * 4, 7);
    for (std::size_t p = 0; p < 400 * 400; ++p) rgba[4 * p + 3] = 0;
    SaveWithVips(Path("transparent.png"), 400, 400, 4, rgba);
  }
  {
    // 16000 x 16000 pixels of RLE8, which its end-of-bitmap code leaves palette entry 0, over a
    // palette of colours.
    std::string colours;
    for (int i = 0; i < 256; ++i) colours += std::string{char(i), char(255 - i), char(i / 2), 0};
    WriteFile(Path("palette.bmp"),
              testing::Bmp(16000, 16000, 8, {std::string("\0\1", 2)}, colours, /*compression=*/1));
  }
  const std::string palette_reason =
      "\": it is a palette image, and every change would add a colour that its palette lacks; "
      "convert it to a 24-bit PNG first, or use a photo";
  const struct {
    const char* cover;
    std::string refusal;
  } cases[] = {
      {"small.ppm", "\" is too small: a sealed image needs at least 7,040 pixels"},
      {"small.pgm", "\" is too small: a sealed image needs at least 21,120 pixels"},
      {"palette.png", palette_reason},
      {"palette.gif", palette_reason},
      {"palette.bmp", palette_reason},
      {"bilevel.pbm",
       "\": it has two levels only, and every change would add a level between them; convert "
       "it to an 8-bit grey image first, or use a photo"},
      {"transparent.png",
       "\": every pixel of it is transparent, and a transparent pixel holds nothing"},
  };
  WriteFile(Path("empty"), "");
  for (const auto& c : cases) {
    const std::string to =
        std::string(c.cover).find("small") == 0 ? "cover \"" : "cannot seal into cover \"";
    const std::string refusal = to + Path(c.cover) + c.refusal;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sealed_image_capacity(Path(c.cover)).status().message(), refusal);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.cover;
    EXPECT_EQ(
        sealed_stego_encrypt({Path("empty"), Path("out"), Path(c.cover), Path("x.png"), "k", false},
                             no_console())
            .status()
            .message(),
        refusal);
    EXPECT_FALSE(FileExists(Path("out")));
    EXPECT_FALSE(FileExists(Path("x.png")));
  }
  for (const char* cover : {"enough.ppm", "enough.pgm"}) {
    StatusOr<SealedCapacity> capacity = sealed_image_capacity(Path(cover));
    ASSERT_TRUE(capacity.ok()) << capacity.status().message();
    EXPECT_EQ(capacity->limit, 0) << cover;
    EXPECT_EQ(capacity->recommended, 0) << cover;
    ASSERT_TRUE(
        sealed_stego_encrypt({Path("empty"), Path("out"), Path(cover), Path("x.png"), "k", false},
                             no_console())
            .ok())
        << cover;
    ASSERT_TRUE(
        sealed_stego_decrypt({Path("x.png"), Path("ex"), Path("back"), "k"}, no_console()).ok())
        << cover;
    EXPECT_EQ(ReadFile(Path("back")), "") << cover;
    for (const char* name : {"out", "x.png", "ex", "back"}) ::unlink(Path(name).c_str());
  }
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
