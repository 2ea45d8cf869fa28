#include "image/jpeg_cover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/library_errors.h"
#include "tests/crafted_jpeg.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

class JpegCoverTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    set_library_errors(LibraryErrors::kQuiet);
    testing::WritePhotoPpm(Path("photo.ppm"), 203, 157);
  }
  // A JPEG of the photo from cjpeg with these options.
  std::string Cjpeg(const std::vector<std::string>& options, const std::string& name) {
    testing::Cjpeg(options, Path("photo.ppm"), Path(name));
    return Path(name);
  }
  StatusOr<JpegCover> Read(const std::string& path) {
    StatusOr<InputFile> in = InputFile::Open(path, "cover");
    if (!in.ok()) return in.status();
    return read_jpeg_cover(*in);
  }
  std::string WriteBack(const JpegCover& cover) {
    StatusOr<OutputFile> out = OutputFile::Create(Path("out.jpg"), "image file");
    EXPECT_TRUE(out.ok());
    Status written = write_jpeg_cover(cover, *out);
    EXPECT_TRUE(written.ok()) << written.message();
    EXPECT_TRUE(out->Commit().ok());
    return testing::ReadFile(Path("out.jpg"));
  }
};

// With no coefficient changed, libjpeg's own files come back byte for byte: every coding,
// sampling, scan, restart interval and marker kept, and no JFIF header added or doubled. A
// progressive file restarted every row of MCUs has an interval of its own in each scan; a
// luma sampled 4 x 4 makes an MCU too large to interleave, and stays in its separate scans.
TEST_F(JpegCoverTest, UnchangedCoefficientsGiveTheSameFile) {
  testing::WriteFile(Path("separate.scans"), "0;\n1;\n2;\n");
  const struct {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"baseline", {"-quality", "90"}},
      {"progressive", {"-quality", "85", "-progressive"}},
      {"restart", {"-restart", "2"}},
      {"restart-blocks", {"-restart", "7B"}},
      {"420", {"-sample", "2x2"}},
      {"444", {"-sample", "1x1"}},
      {"422", {"-sample", "2x1"}},
      {"grey", {"-grayscale"}},
      {"optimised", {"-optimize"}},
      {"arithmetic", {"-arithmetic"}},
      {"progressive-arithmetic", {"-arithmetic", "-progressive"}},
      {"progressive-restart", {"-progressive", "-restart", "1"}},
      {"progressive-arithmetic-restart", {"-arithmetic", "-progressive", "-restart", "2"}},
      {"separate-scans-444", {"-sample", "4x4,1x1,1x1", "-scans", Path("separate.scans")}},
      {"quality-50", {"-quality", "50"}},
  };
  for (const auto& c : cases) {
    const std::string path = Cjpeg(c.options, std::string(c.name) + ".jpg");
    for (bool markers : {false, true}) {
      if (markers) testing::WriteFile(path, testing::WithCameraMarkers(testing::ReadFile(path)));
      StatusOr<JpegCover> cover = Read(path);
      ASSERT_TRUE(cover.ok()) << c.name << ": " << cover.status().message();
      EXPECT_TRUE(WriteBack(*cover) == testing::ReadFile(path)) << c.name << " " << markers;
    }
  }
  // CMYK, with its Adobe marker, from libvips.
  const testing::ProcessResult cmyk = testing::RunProcess(
      {"vips", "colourspace", Path("photo.ppm"), Path("cmyk.jpg[Q=90]"), "cmyk"});
  ASSERT_EQ(cmyk.exit_code, 0) << cmyk.err;
  StatusOr<JpegCover> cover = Read(Path("cmyk.jpg"));
  ASSERT_TRUE(cover.ok()) << cover.status().message();
  EXPECT_EQ(cover->components(), 4);
  EXPECT_TRUE(WriteBack(*cover) == testing::ReadFile(Path("cmyk.jpg")));
}

// The frame header's offset in a file from cjpeg: its SOF0 marker.
std::size_t FrameAt(const std::string& jpeg) {
  const std::size_t at = jpeg.find("\xFF\xC0");
  EXPECT_NE(at, std::string::npos);
  return at;
}

// What cannot be read is refused with the reason, before or while libjpeg reads it: kinds
// that this tool does not read, more components than it holds (libjpeg takes up to 10, also
// behind a marker without a length before the frame), floods of scans and markers, damage,
// and data after the end that a rewrite would drop.
TEST_F(JpegCoverTest, WhatCannotBeReadIsRefusedWithTheReason) {
  const std::string good = testing::ReadFile(Cjpeg({"-quality", "90"}, "good.jpg"));
  const std::size_t sof = FrameAt(good);
  auto patched = [&](std::size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  std::string scrambled = good;
  for (std::size_t i = scrambled.size() / 2; i < scrambled.size() / 2 + 64; ++i) {
    scrambled[i] = static_cast<char>(0xFF);
  }
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"twelve-bit", patched(sof + 4, 12), "it is a 12-bit JPEG; only 8-bit ones can be read"},
      {"lossless", patched(sof + 1, '\xC3'),
       "it is a lossless JPEG, which this tool does not read"},
      {"hierarchical", patched(sof + 1, '\xC5'), "it is a hierarchical JPEG"},
      {"five-components", testing::MakeCraftedJpeg({5}),
       "it has 5 components, and more than 4 cannot be read"},
      {"restart-before-frame-5",
       testing::MakeCraftedJpeg({5, /*restart_before_frame=*/true, /*fake_scan_in_comment=*/true}),
       "it has 5 components"},
      {"restart-before-frame-10", testing::MakeCraftedJpeg({10, true, true}),
       "it has 10 components"},
      {"scans", testing::MakeCraftedJpeg({1, false, false, 0, 0, /*repeats=*/101}),
       "it has more than 100 scans"},
      {"markers", testing::MakeCraftedJpeg({1, false, false, /*comments=*/1000, 0}),
       "it has more than 1000 markers"},
      {"marker-bytes", testing::MakeCraftedJpeg({1, false, false, 385, 65533}),
       "its APP and COM markers take more than 24 MiB"},
      {"cut", good.substr(0, good.size() * 2 / 3), "Premature end of JPEG file"},
      {"no-frame", good.substr(0, sof), "it ends before its first scan"},
      {"scrambled", scrambled, "Corrupt JPEG data"},
      {"motion-photo", good + good, "it has data after its end-of-image marker"},
      {"not-a-jpeg", "BM" + good, "it does not start as a JPEG does"},
  };
  for (const auto& c : cases) {
    testing::WriteFile(Path(c.name), c.bytes);
    StatusOr<JpegCover> cover = Read(Path(c.name));
    ASSERT_FALSE(cover.ok()) << c.name;
    EXPECT_EQ(
        cover.status().message().rfind("cannot load image file \"" + Path(c.name) + "\": ", 0), 0u)
        << cover.status().message();
    EXPECT_NE(cover.status().message().find(c.reason), std::string::npos)
        << c.name << ": " << cover.status().message();
  }
}

// Changed coefficients are written as they are, and the rest stay: read back, every
// coefficient is the one set. A change that the cover's optimised tables cannot code makes
// new tables; the standard ones code every symbol, so they stay.
TEST_F(JpegCoverTest, ChangedCoefficientsAreWrittenAndRead) {
  for (const char* kind : {"baseline", "optimised", "progressive"}) {
    const std::vector<std::string> options =
        std::string(kind) == "baseline"    ? std::vector<std::string>{"-quality", "75"}
        : std::string(kind) == "optimised" ? std::vector<std::string>{"-optimize"}
                                           : std::vector<std::string>{"-progressive"};
    const std::string path = Cjpeg(options, std::string(kind) + ".jpg");
    StatusOr<JpegCover> cover = Read(path);
    ASSERT_TRUE(cover.ok()) << cover.status().message();
    // Large values that no table from this picture has a code for, and a run of changes by one.
    QuorlixJpegComponent& y = cover->component(0);
    y.coef[5] = 1000;
    y.coef[64 + 63] = -1023;
    for (int i = 200; i < 4000; i += 7) y.coef[i] = static_cast<std::int16_t>(y.coef[i] + 1);
    std::vector<std::int16_t> want(y.coef, y.coef + 64 * y.width_in_blocks * y.height_in_blocks);
    testing::WriteFile(Path("changed.jpg"), WriteBack(*cover));
    StatusOr<JpegCover> back = Read(Path("changed.jpg"));
    ASSERT_TRUE(back.ok()) << kind << ": " << back.status().message();
    const QuorlixJpegComponent& got = back->component(0);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.coef)) << kind;
    EXPECT_EQ(back->progressive(), std::string(kind) == "progressive");
  }
}

// The zig-zag order: natural index of the k-th coefficient.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The cover's own Huffman tables are kept only where they code every symbol that the changed
// coefficients need: libjpeg writes a symbol that its table lacks as a corrupt file, and says
// nothing. A grey cover whose blocks all have DC 0 and every AC coefficient 1, its tables
// optimised by jpegtran, has codes for a DC difference of size 0 and for run 0, size 1 alone:
// a new DC size, a run of 16 zeros (ZRL) and an end of block each need a code that it lacks.
// Every result decodes with djpeg, and reads back as it was set.
TEST_F(JpegCoverTest, KeptHuffmanTablesCodeEverySymbolThatTheChangesNeed) {
  testing::WritePhotoPpm(Path("small.ppm"), 64, 48);
  testing::Cjpeg({"-grayscale"}, Path("small.ppm"), Path("grey.jpg"));
  {
    StatusOr<JpegCover> cover = Read(Path("grey.jpg"));
    ASSERT_TRUE(cover.ok()) << cover.status().message();
    QuorlixJpegComponent& y = cover->component(0);
    for (std::size_t b = 0; b < std::size_t{y.width_in_blocks} * y.height_in_blocks; ++b) {
      y.coef[64 * b] = 0;
      for (int k = 1; k < 64; ++k) y.coef[64 * b + k] = 1;
    }
    testing::WriteFile(Path("flat.jpg"), WriteBack(*cover));
  }
  const testing::ProcessResult optimised =
      testing::RunProcess({"jpegtran", "-optimize", "-copy", "all", "-outfile",
                           Path("optimised.jpg"), Path("flat.jpg")});
  ASSERT_EQ(optimised.exit_code, 0) << optimised.err;
  const struct {
    const char* name;
    void (*change)(std::int16_t* block);
  } changes[] = {
      {"none", [](std::int16_t*) {}},
      {"a new DC size", [](std::int16_t* block) { block[0] = 7; }},
      {"a run of 16 zeros",
       [](std::int16_t* block) {
         for (int k = 1; k <= 16; ++k) block[kZigzag[k]] = 0;
       }},
      {"an end of block", [](std::int16_t* block) { block[kZigzag[63]] = 0; }},
  };
  for (const auto& c : changes) {
    StatusOr<JpegCover> cover = Read(Path("optimised.jpg"));
    ASSERT_TRUE(cover.ok()) << cover.status().message();
    QuorlixJpegComponent& y = cover->component(0);
    c.change(y.coef + 64 * 5);
    const std::vector<std::int16_t> want(y.coef,
                                         y.coef + 64 * y.width_in_blocks * y.height_in_blocks);
    const std::string written = WriteBack(*cover);
    if (std::string(c.name) == "none") {
      EXPECT_TRUE(written == testing::ReadFile(Path("optimised.jpg")));  // its tables kept
    }
    testing::WriteFile(Path("changed.jpg"), written);
    const testing::ProcessResult decoded =
        testing::RunProcess({"djpeg", "-outfile", Path("changed.pgm"), Path("changed.jpg")});
    EXPECT_EQ(decoded.exit_code, 0) << c.name << ": " << decoded.err;
    EXPECT_EQ(decoded.err, "") << c.name;
    StatusOr<JpegCover> back = Read(Path("changed.jpg"));
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.status().message();
    EXPECT_TRUE(std::equal(want.begin(), want.end(), back->component(0).coef)) << c.name;
  }
}

}  // namespace
}  // namespace quorlix
