// Sealing into a JPEG cover's coefficients: a JPEG comes out, the same but for the changed
// coefficients, and opens with the key, also after a lossless transcoding.
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/sealed_test_places.h"
#include "image/jpeg_cover.h"
#include "image/library_errors.h"
#include "sealed/adaptive_layout.h"
#include "sealed/jpeg_carrier.h"
#include "sealed/permutation.h"
#include "sealed/sealed_file.h"
#include "tests/sha256.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::WriteFile;

class SealedJpegTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    set_library_errors(LibraryErrors::kQuiet);
    sealed::set_kdf_for_testing(sealed::kTestKdfCost);
    testing::WritePhotoPpm(Path("photo.ppm"), 320, 240);
  }
  void TearDown() override {
    sealed::set_kdf_for_testing(sealed::kKdfCost);
    sealed::set_salt_for_testing(nullptr);
    TempDirTest::TearDown();
  }
  // A JPEG of the photo from cjpeg with these options, with a camera's markers.
  std::string Cjpeg(const std::vector<std::string>& options, const std::string& name) {
    testing::Cjpeg(options, Path("photo.ppm"), Path(name));
    WriteFile(Path(name), testing::WithCameraMarkers(ReadFile(Path(name))));
    return Path(name);
  }
  StatusOr<Outcome> Seal(const std::string& cover, const std::string& image_out,
                         const std::string& key = "the key") {
    return sealed_stego_encrypt(
        {Path("plain"), Path("sealed"), cover, Path(image_out), key, /*preview=*/false},
        no_console());
  }
  StatusOr<Outcome> Unseal(const std::string& image, const std::string& key = "the key") {
    return sealed_stego_decrypt({image, Path("extracted"), Path("back"), key}, no_console());
  }
  StatusOr<JpegCover> Read(const std::string& path) {
    StatusOr<InputFile> in = InputFile::Open(path, "image file");
    if (!in.ok()) return in.status();
    return read_jpeg_cover(*in);
  }
};

// Everything before a JPEG's first quantisation table: its APP and COM markers.
std::string MarkersOf(const std::string& jpeg) { return jpeg.substr(0, jpeg.find("\xFF\xDB")); }
// Its quantisation tables.
std::string TablesOf(const std::string& jpeg) {
  std::string tables;
  for (std::size_t at = jpeg.find("\xFF\xDB"); at != std::string::npos && at + 4 < jpeg.size();
       at = jpeg.find("\xFF\xDB", at + 2)) {
    const std::size_t n =
        (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    tables += jpeg.substr(at, 2 + n);
    if (jpeg.compare(at + 2 + n, 2, "\xFF\xDB") != 0) break;
  }
  return tables;
}

// Every kind of cover, at 0 bytes, 1 and the limit: the result is a JPEG of the cover's kind,
// its markers and tables the cover's, its coefficients changed by one at most, and it opens;
// one byte over the limit is refused before anything is written.
TEST_F(SealedJpegTest, RoundTripsOverEveryKindOfCover) {
  const struct {
    const char* name;
    std::vector<std::string> options;
  } kinds[] = {
      {"baseline.jpg", {"-quality", "90"}},
      {"progressive.jpg", {"-quality", "90", "-progressive"}},
      {"grey.jpg", {"-grayscale", "-quality", "85"}},
      {"420.jpg", {"-sample", "2x2", "-quality", "75"}},
      {"444.jpg", {"-sample", "1x1", "-optimize"}},
  };
  for (const auto& kind : kinds) {
    const std::string cover = Cjpeg(kind.options, kind.name);
    StatusOr<SealedCapacity> capacity = sealed_image_capacity(cover);
    ASSERT_TRUE(capacity.ok()) << kind.name << ": " << capacity.status().message();
    StatusOr<JpegCover> original = Read(cover);
    ASSERT_TRUE(original.ok());
    EXPECT_EQ(capacity->limit, sealed::plain_capacity(original->nonzero_ac() / 40)) << kind.name;
    EXPECT_GT(capacity->limit, 100) << kind.name;
    EXPECT_LT(capacity->recommended, capacity->limit / 3) << kind.name;
    for (const std::int64_t size : {std::int64_t{0}, std::int64_t{1}, capacity->limit}) {
      const std::string plain = testing::RandomBytes(static_cast<std::size_t>(size), 3);
      WriteFile(Path("plain"), plain);
      StatusOr<Outcome> sealed = Seal(cover, "out.jpg");
      ASSERT_TRUE(sealed.ok()) << kind.name << " " << size << ": " << sealed.status().message();
      EXPECT_EQ(sealed->written, Path("out.jpg"));
      const std::string out = ReadFile(Path("out.jpg")), in = ReadFile(cover);
      EXPECT_EQ(MarkersOf(out), MarkersOf(in)) << kind.name;
      EXPECT_EQ(TablesOf(out), TablesOf(in)) << kind.name;
      EXPECT_EQ(out.find("\xFF\xC2") != std::string::npos, in.find("\xFF\xC2") != std::string::npos)
          << kind.name;
      StatusOr<JpegCover> stego = Read(Path("out.jpg"));
      ASSERT_TRUE(stego.ok()) << stego.status().message();
      std::uint64_t changed = 0;
      for (int c = 0; c < original->components(); ++c) {
        const QuorlixJpegComponent &a = original->component(c), &b = stego->component(c);
        for (std::size_t i = 0; i < 64u * a.width_in_blocks * a.height_in_blocks; ++i) {
          ASSERT_LE(std::abs(a.coef[i] - b.coef[i]), 1) << kind.name;
          changed += a.coef[i] != b.coef[i];
        }
      }
      EXPECT_LT(changed, 8 * (static_cast<std::uint64_t>(size) + 40)) << kind.name;
      ASSERT_TRUE(Unseal(Path("out.jpg")).ok()) << kind.name << " " << size;
      EXPECT_TRUE(ReadFile(Path("back")) == plain) << kind.name << " " << size;
    }
    WriteFile(Path("plain"),
              testing::RandomBytes(static_cast<std::size_t>(capacity->limit) + 1, 4));
    WriteFile(Path("kept.jpg"), "kept");
    StatusOr<Outcome> over = Seal(cover, "kept.jpg");
    ASSERT_FALSE(over.ok()) << kind.name;
    EXPECT_NE(over.status().message().find("non-zero AC coefficients"), std::string::npos)
        << over.status().message();
    EXPECT_EQ(ReadFile(Path("kept.jpg")), "kept");
  }
}

// A photo sealed at the recommended amount stays within 1% of its size, and still opens after
// each lossless transcoding that jpegtran makes, which keeps the coefficients.
TEST_F(SealedJpegTest, StaysItsSizeAndSurvivesLosslessTranscoding) {
  testing::WritePhotoPpm(Path("photo.ppm"), 800, 600, 2);
  const std::string cover = Cjpeg({"-quality", "90"}, "photo.jpg");
  StatusOr<SealedCapacity> capacity = sealed_image_capacity(cover);
  ASSERT_TRUE(capacity.ok());
  const std::string plain =
      testing::RandomBytes(static_cast<std::size_t>(capacity->recommended), 5);
  WriteFile(Path("plain"), plain);
  ASSERT_TRUE(Seal(cover, "out.jpg").ok());
  const double before = static_cast<double>(ReadFile(cover).size());
  const double after = static_cast<double>(ReadFile(Path("out.jpg")).size());
  EXPECT_LT(std::abs(after - before) / before, 0.01) << before << " " << after;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-copy", "all"},
        std::vector<std::string>{"-copy", "all", "-optimize"},
        std::vector<std::string>{"-copy", "all", "-progressive"}}) {
    std::vector<std::string> argv = {"jpegtran"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-outfile", Path("again.jpg"), Path("out.jpg")});
    const testing::ProcessResult run = testing::RunProcess(argv);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_TRUE(Unseal(Path("again.jpg")).ok()) << options.back();
    EXPECT_TRUE(ReadFile(Path("back")) == plain) << options.back();
  }
}

// A wrong key, a JPEG that holds nothing, a single coefficient changed by one in the salt's,
// the header's or the body's region, and a damaged JPEG are refused, with nothing written.
TEST_F(SealedJpegTest, WrongKeyTamperingAndDamageAreRefused) {
  const std::string cover = Cjpeg({"-quality", "85"}, "cover.jpg");
  WriteFile(Path("plain"), testing::RandomBytes(100, 6));
  const sealed::Salt salt = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  sealed::set_salt_for_testing(&salt);
  ASSERT_TRUE(Seal(cover, "out.jpg").ok());

  StatusOr<JpegCover> stego = Read(Path("out.jpg"));
  ASSERT_TRUE(stego.ok());
  const std::vector<testing::SealedPlace> changes =
      testing::SealedPlaces(sealed::JpegCarrier(*stego), "the key", salt);
  ASSERT_FALSE(changes.empty());
  std::vector<std::string> refused = {"cover.jpg"};
  for (const auto& change : changes) {
    StatusOr<JpegCover> copy = Read(Path("out.jpg"));
    ASSERT_TRUE(copy.ok());
    sealed::JpegCarrier tampered(*copy);
    const std::uint64_t element = change.element;
    unsigned char low;
    tampered.LowBits(&element, 1, &low);
    tampered.Change(element, (low & 1) ? -1 : 1, 0);
    StatusOr<OutputFile> out = OutputFile::Create(Path(change.what + ".jpg"), "image");
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(write_jpeg_cover(*copy, *out).ok());
    ASSERT_TRUE(out->Commit().ok());
    refused.push_back(change.what + ".jpg");
  }
  for (const std::string& image : refused) {
    WriteFile(Path("back"), "kept");
    StatusOr<Outcome> unsealed = Unseal(Path(image));
    ASSERT_FALSE(unsealed.ok()) << image;
    EXPECT_EQ(unsealed.status().message(), "cannot unseal image file \"" + Path(image) +
                                               "\": wrong key, or this holds no sealed data")
        << image;
    EXPECT_EQ(ReadFile(Path("back")), "kept") << image;
    EXPECT_FALSE(FileExists(Path("extracted"))) << image;
  }
  EXPECT_FALSE(Unseal(Path("out.jpg"), "the kez").ok());
  // Damage: the file cut short, as a covers' reader refuses it.
  const std::string whole = ReadFile(Path("out.jpg"));
  WriteFile(Path("cut.jpg"), whole.substr(0, whole.size() / 2));
  StatusOr<Outcome> cut = Unseal(Path("cut.jpg"));
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.status().message().find("Premature end of JPEG file"), std::string::npos)
      << cut.status().message();
  WriteFile(Path("plain"), "x");
  StatusOr<Outcome> damaged = Seal(Path("cut.jpg"), "again.jpg");
  ASSERT_FALSE(damaged.ok());
  EXPECT_FALSE(FileExists(Path("again.jpg")));
  ASSERT_TRUE(Unseal(Path("out.jpg")).ok());
}

// The outputs that a sealed JPEG cover takes, and the default name: a JPEG cover gives a JPEG,
// as image.jpg unless named; a decoded JPEG is refused as an output, and a JPEG output of any
// other cover too. Without sealing, a JPEG cover gives image.bmp as always.
TEST_F(SealedJpegTest, AJpegCoverGivesAJpegAndNothingElse) {
  const std::string cover = Cjpeg({"-quality", "90"}, "cover.jpg");
  WriteFile(Path("plain"), "a short note");
  EXPECT_EQ(sealed_image_name(cover), kSealedJpegImageName);
  EXPECT_EQ(sealed_image_name(Path("photo.ppm")), kStegoImageName);
  for (const char* name : {"out.png", "out.bmp"}) {
    StatusOr<Outcome> refused = Seal(cover, name);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.status().message(),
              "cannot write image file \"" + Path(name) +
                  "\": a JPEG cover is sealed in its coefficients and saved as a JPEG, since a "
                  "decoded JPEG shows every change; name the image .jpg");
    EXPECT_FALSE(FileExists(Path(name)));
    EXPECT_FALSE(FileExists(Path("sealed")));
  }
  StatusOr<Outcome> jpeg_out = Seal(Path("photo.ppm"), "out.JPEG");
  ASSERT_FALSE(jpeg_out.ok());
  EXPECT_NE(jpeg_out.status().message().find("only a JPEG cover is sealed into a JPEG"),
            std::string::npos);
  EXPECT_TRUE(Seal(cover, "upper.JPEG").ok());
}

// The JPEG layout's own bytes, at the format's real cost: the format document's JPEG cover,
// kept in the tests' data (encoders differ from version to version), key, salt and payload give
// its sealed JPEG, kept there too, byte for byte; and that, and the one that the writer made
// before it sealed in waves, open to the document's plain text.
TEST_F(SealedJpegTest, KnownAnswer) {
  const auto answers = testing::DocumentKnownAnswers("docs/sealed-format.md");
  sealed::set_kdf_for_testing(sealed::kKdfCost);
  const std::string salt_bytes = testing::FromHex(answers.at("salt"));
  ASSERT_EQ(salt_bytes.size(), sealed::kSaltBytes);
  sealed::Salt salt;
  std::copy(salt_bytes.begin(), salt_bytes.end(), salt.begin());
  sealed::set_salt_for_testing(&salt);
  const std::string key = answers.at("key");
  const std::string cover = testing::SourceFile(answers.at("JPEG cover"));
  EXPECT_EQ(testing::Sha256Hex(ReadFile(cover)), answers.at("JPEG cover sha256"));
  WriteFile(Path("plain"), answers.at("JPEG plain text"));
  ASSERT_TRUE(Seal(cover, "image.jpg", key).ok());
  const std::string made = ReadFile(Path("image.jpg"));
  EXPECT_EQ(testing::Sha256Hex(made), answers.at("sealed JPEG sha256"));
  EXPECT_TRUE(made == ReadFile(testing::SourceFile(answers.at("sealed JPEG"))))
      << "the sealed JPEG differs from " << answers.at("sealed JPEG");
  for (const std::string name : {"sealed JPEG", "JPEG before waves"}) {
    StatusOr<Outcome> opened = sealed_stego_decrypt(
        {testing::SourceFile(answers.at(name)), Path("extracted"), Path("back"), key},
        no_console());
    ASSERT_TRUE(opened.ok()) << name << ": " << opened.status().message();
    EXPECT_EQ(ReadFile(Path("back")), answers.at("JPEG plain text"));
  }
}

}  // namespace
}  // namespace quorlix
