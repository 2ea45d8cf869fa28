/*
 * Runs the image and cipher commands against real files in a test folder and checks what each
 * leaves behind: the bytes written, the exact message of a refusal, the console lines and the
 * folder's listing. Covers and payloads are generated from fixed seeds, so a test can rebuild a
 * cover in memory and compare it with the saved file sample by sample. Most tests hide a payload,
 * extract it again and compare. The others make a command fail or cancel it, then check that
 * existing files kept their content and that nothing extra appeared. Preview is switched off
 * wherever a request is built by hand, so that no viewer waits for a user.
 */
#include "commands/commands.h"

#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "image/image_reader.h"
#include "image/image_writer.h"
#include "stego/kernels.h"
#include "stego/reference_walk.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::WriteFile;

// Fills the samples from a linear congruential generator, so the same size, channel count and seed
// give the same image again; the round trip test needs this to rebuild its cover. Each sample is
// bits 16 to 23 of the state, because the lowest bits of such a generator repeat after few steps.
// With seed 1 the state becomes 1103527590 and the first sample is 198. The unsigned arithmetic
// may wrap without harm.
Image NoiseImage(int width, int height, int channels, unsigned seed) {
  Image img(width, height, 1, channels);
  cimg_for(img, p, unsigned char) {
    seed = seed * 1103515245 + 12345;
    *p = static_cast<unsigned char>(seed >> 16);
  }
  return img;
}

// Fixture of the tests here: a temporary folder, plus a helper that makes covers in it. The
// default seed of Cover is 1, so a test that rebuilds a cover in memory has to pass 1 to
// NoiseImage as well.
class CommandsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    set_library_errors(LibraryErrors::kQuiet);
  }
  // Writes a colour BMP cover and returns its path.
  std::string Cover(const std::string& name, int width, int height, unsigned seed = 1) {
    NoiseImage(width, height, 3, seed).save_bmp(Path(name).c_str());
    ::chmod(Path(name).c_str(), 0644);  // readable by the unprivileged runs, whatever the umask
    return Path(name);
  }
};

// The saved file is checked byte by byte against the BMP layout, not only by extracting from it,
// since a writer and a reader that shared one mistake would still agree with each other.
TEST_F(CommandsTest, RoundTripThroughTheSavedBmp) {
  const std::string cover = Cover("cover.bmp", 41, 30);
  const std::string payload = testing::RandomBytes(400, 5);
  WriteFile(Path("payload"), payload);
  StatusOr<Outcome> hidden = hide_file(cover, Path("payload"), Path("out.bmp"));
  ASSERT_TRUE(hidden.ok()) << hidden.status().message();
  EXPECT_EQ(hidden->bytes, 400u);

  // 24-bit BMP: 54-byte header, rows bottom-up padded to 4 bytes, samples as channels 2, 1, 0.
  const std::string bmp = ReadFile(Path("out.bmp"));
  // Rows are rounded up to a multiple of 4 bytes: 3 * 41 = 123 becomes 124, so each row ends in
  // one padding byte and the file has 54 + 124 * 30 = 3774 bytes. A width of 41 is useful here
  // because it makes padding necessary.
  const int stride = (3 * 41 + 3) / 4 * 4;
  ASSERT_EQ(bmp.size(), 54u + stride * 30u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // Offset 0x1C is the header's bits per pixel field.
  EXPECT_EQ(bmp[0x1C], 24);
  // Rebuilds the cover from the same size and seed and embeds the payload directly, which gives
  // the samples that the file must hold.
  Image expected = NoiseImage(41, 30, 3, 1);
  embed_payload(expected, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  for (int y : {0, 1, 29}) {
    for (int x : {0, 1, 40}) {
      // The image's last row is stored first: y = 29 starts at byte 54, and y = 0 at 54 + 29 * 124
      // = 3650. The chosen rows and columns take in the edges, where an error in stride or
      // direction would show.
      const std::size_t at = 54 + static_cast<std::size_t>(29 - y) * stride + 3 * x;
      for (int c = 0; c < 3; ++c) {
        // The file stores blue, green, red, so channel 0 is found at offset 2 of its pixel and
        // channel 2 at offset 0.
        ASSERT_EQ(static_cast<unsigned char>(bmp[at + 2 - c]), expected(x, y, 0, c))
            << x << "," << y << " channel " << c;
      }
    }
  }
  // Looks at the padding of the first stored row only, here the single byte at 54 + 123.
  for (int pad = 3 * 41; pad < stride; ++pad) EXPECT_EQ(bmp[54 + pad], '\0');

  StatusOr<Outcome> extracted = extract_file(Path("out.bmp"), Path("back"));
  ASSERT_TRUE(extracted.ok()) << extracted.status().message();
  EXPECT_EQ(ReadFile(Path("back")), payload);
}

// Tests both sides of the limit: 30 bytes must come back whole, and 31 must be refused with both
// figures in the message and no image written.
TEST_F(CommandsTest, ExactlyTheCapacityFitsAndOneByteMoreIsRefused) {
  const std::string cover = Cover("cover.bmp", 10, 10);  // (100 - 8) / 3 = 30 bytes
  ASSERT_EQ(*image_capacity(cover), 30);
  WriteFile(Path("fits"), std::string(30, 'f'));
  WriteFile(Path("over"), std::string(31, 'o'));
  ASSERT_TRUE(hide_file(cover, Path("fits"), Path("a.bmp")).ok());
  ASSERT_TRUE(extract_file(Path("a.bmp"), Path("fits.back")).ok());
  EXPECT_EQ(ReadFile(Path("fits.back")), std::string(30, 'f'));

  StatusOr<Outcome> refused = hide_file(cover, Path("over"), Path("b.bmp"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(),
            "cover \"" + cover + "\" holds 30 bytes; \"" + Path("over") + "\" needs 31");
  EXPECT_FALSE(FileExists(Path("b.bmp")));
}

// An image can carry a readable length that its size cannot back up. Extraction has to compare the
// two and refuse before it touches the destination, which therefore holds content worth losing.
TEST_F(CommandsTest, HeaderPromisingTooMuchIsRefusedAndDestinationKept) {
  Image img = NoiseImage(10, 10, 3, 2);
  int row = 0, column = 0;
  // Writes only the length, with no payload behind it. 31 is one more than the 30 bytes that 10 x
  // 10 pixels hold, the smallest promise that has to be refused.
  stego_length_encrypt(img, 31, row, column, 10, 10);
  img.save_bmp(Path("liar.bmp").c_str());
  NoiseImage(4, 4, 1, 4).save_pnm(Path("grey.pgm").c_str());
  WriteFile(Path("dest"), "precious");
  struct Case {
    std::string image, why;
  } cases[] = {
      {Path("liar.bmp"), "its header promises 31 bytes, but it can hold at most 30"},
      {Path("grey.pgm"), "it has 1 channel(s), hidden data needs red, green and blue"},
  };
  // Both cases aim at the same destination, so one check after the loop shows that neither refusal
  // changed it.
  for (const Case& c : cases) {
    StatusOr<Outcome> refused = extract_file(c.image, Path("dest"));
    ASSERT_FALSE(refused.ok()) << c.image;
    EXPECT_EQ(
        refused.status().message(),
        "image file \"" + c.image + "\" holds no hidden data that this tool wrote (" + c.why + ")");
  }
  EXPECT_EQ(ReadFile(Path("dest")), "precious");
}

// Hiding needs three channels, so a grey cover has to be widened first. The 30 pixels hold (30 -
// 8) / 3 = 7 bytes, enough for the two hidden here.
TEST_F(CommandsTest, GreyCoverBecomesThreeChannelsOfItsGrey) {
  Image grey = NoiseImage(6, 5, 1, 9);
  grey.save_pnm(Path("grey.pgm").c_str());
  WriteFile(Path("p"), "hi");
  ASSERT_TRUE(hide_file(Path("grey.pgm"), Path("p"), Path("out.bmp")).ok());
  Image out(Path("out.bmp").c_str());
  ASSERT_EQ(out.spectrum(), 3);
  // Hiding may change the lowest bit of a sample, so both sides are compared without it: a grey of
  // 200 may come back as 200 or 201, and both give 100. Each of the three channels must match the
  // one grey channel.
  cimg_forXYC(out, x, y, c) EXPECT_EQ(out(x, y, 0, c) >> 1, grey(x, y) >> 1);
  ASSERT_TRUE(extract_file(Path("out.bmp"), Path("back")).ok());
  EXPECT_EQ(ReadFile(Path("back")), "hi");
}

// A PNG cover, saved as PNG: its alpha comes through untouched, and the hidden bytes too.
TEST_F(CommandsTest, PngCoverAndOutputKeepAlpha) {
  const Image cover = NoiseImage(20, 20, 4, 6);
  ASSERT_TRUE(save_png(cover, Path("cover.png")).ok());
  WriteFile(Path("p"), "through png");
  StatusOr<Outcome> hidden = hide_file(Path("cover.png"), Path("p"), Path("out.png"));
  ASSERT_TRUE(hidden.ok()) << hidden.status().message();
  ASSERT_TRUE(extract_file(Path("out.png"), Path("back")).ok());
  EXPECT_EQ(ReadFile(Path("back")), "through png");
  // Reads the image back as the extracting side does, to see that the file itself has a fourth
  // channel.
  StatusOr<Image> out = load_image(Path("out.png"), ImageUse::kHiddenData);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->spectrum(), 4);
  cimg_forXY(*out, x, y) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ((*out)(x, y, 0, c) >> 1, cover(x, y, 0, c) >> 1);
    // Alpha is compared in full, lowest bit included, unlike the colours above: no hidden bit may
    // land in it.
    ASSERT_EQ((*out)(x, y, 0, 3), cover(x, y, 0, 3)) << "alpha changed at " << x << "," << y;
  }
  // A BMP cannot hold alpha: the windows' image.bmp has three channels.
  ASSERT_TRUE(hide_file(Path("cover.png"), Path("p"), Path("out.bmp")).ok());
  EXPECT_EQ(load_image(Path("out.bmp"), ImageUse::kHiddenData)->spectrum(), 3);
  ASSERT_TRUE(extract_file(Path("out.bmp"), Path("back")).ok());
  EXPECT_EQ(ReadFile(Path("back")), "through png");
}

// The folder's listing is compared as a whole, so a temporary file left behind by the refusal
// would fail the test as well as the image itself.
TEST_F(CommandsTest, OutputNamesOtherThanBmpOrPngAreRefusedBeforeWriting) {
  const std::string cover = Cover("cover.bmp", 10, 10);
  WriteFile(Path("p"), "x");
  EXPECT_EQ(hide_file(cover, Path("p"), Path("secret.jpg")).status().message(),
            "cannot write image file \"" + Path("secret.jpg") +
                "\": its name must end in .bmp or .png: only those lossless formats keep the "
                "hidden bytes, which a lossy format would destroy");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"cover.bmp", "p"}));
}

// A PNG over 1,000,000 pixels wide or tall, which PNG readers (and libpng's writer) refuse, is
// refused before any work, with what to do instead.
TEST_F(CommandsTest, TooWideOrTallForPngIsRefusedBeforeAnyWork) {
  const struct {
    const char* name;
    int width, height;
    const char* size;
  } cases[] = {{"wide", 1000001, 8, "1,000,001 pixels wide"},
               {"tall", 8, 1000001, "1,000,001 pixels tall"}};
  WriteFile(Path("p"), "payload");
  for (const auto& c : cases) {
    // A binary PBM takes one bit per pixel, with each row filled up to whole bytes, which keeps
    // these covers small: 1,000,001 pixels need 125,001 bytes a row, so the wide one has 1,000,008
    // bytes of pixels and the tall one 1,000,001.
    std::string pbm = "P4\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n";
    pbm += std::string(static_cast<std::size_t>(c.height) * ((c.width + 7) / 8), '\x55');
    const std::string cover = Path(std::string(c.name) + ".pbm");
    const std::string png = Path(std::string(c.name) + ".png");
    WriteFile(cover, pbm);
    const std::string refusal = "cannot write image file \"" + png + "\": it would be " + c.size +
                                ", and PNG readers refuse more than 1,000,000: save it as .bmp";
    EXPECT_EQ(hide_file(cover, Path("p"), png).status().message(), refusal);
    // Stego Encrypt must give the same refusal, and before its cipher step, so the encrypted
    // output must not exist either. The last value turns the preview off.
    EXPECT_EQ(stego_encrypt({Path("p"), Path("out"), cover, png, "k", false}, no_console())
                  .status()
                  .message(),
              refusal);
    EXPECT_FALSE(testing::FileExists(png));
    EXPECT_FALSE(testing::FileExists(Path("out")));
    // The same cover saved as BMP succeeds, which shows that the refusal comes from PNG's limit
    // and not from the cover.
    ASSERT_TRUE(hide_file(cover, Path("p"), Path(std::string(c.name) + ".bmp")).ok());
  }
}

// The smallest useful cover: 9 pixels hold (9 - 8) / 3 = 0 bytes, so an empty payload fits
// exactly.
TEST_F(CommandsTest, ZeroBytePayload) {
  const std::string cover = Cover("cover.bmp", 3, 3);
  WriteFile(Path("empty"), "");
  ASSERT_TRUE(hide_file(cover, Path("empty"), Path("out.bmp")).ok());
  // The destination starts with content, so that an extraction of nothing must be seen to empty
  // it; skipping the write would leave "old".
  WriteFile(Path("back"), "old");
  ASSERT_TRUE(extract_file(Path("out.bmp"), Path("back")).ok());
  EXPECT_EQ(ReadFile(Path("back")), "");
}

// Cover and result are one path, which works only if the cover is not overwritten while it is
// still being read. The listing shows that no temporary file stays behind.
TEST_F(CommandsTest, CoverMayBeReplacedByItsOwnResult) {
  const std::string cover = Cover("image.bmp", 16, 16);
  WriteFile(Path("p"), "self");
  ASSERT_TRUE(hide_file(cover, Path("p"), cover).ok());
  ASSERT_TRUE(extract_file(cover, Path("back")).ok());
  EXPECT_EQ(ReadFile(Path("back")), "self");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"back", "image.bmp", "p"}));
}

// The windows' "Stego Encrypt" with the same photo in Enter Output File and Enter Image File,
// sealed or not, leaves the photo as it was; so does "Decrypt from image" writing its image.
TEST_F(CommandsTest, WindowCommandsNeverWriteOverTheImageTheyRead) {
  const std::string photo = Cover("photo.bmp", 40, 40);
  const std::string original = ReadFile(photo);
  WriteFile(Path("notes"), "notes");
  // The commands are called through function pointers, which carry no default arguments, so the
  // empty progress has to be passed explicitly.
  for (auto command : {stego_encrypt_command, sealed_stego_encrypt_command}) {
    StatusOr<Outcome> done = command({Path("notes"), photo, photo, "k"}, no_console(), {});
    EXPECT_EQ(done.status().message(), "cannot write output file \"" + photo +
                                           "\": it is the cover \"" + photo +
                                           "\" too; the two must be different files");
  }
  // The extracted bytes go to the first entry and the decrypted ones to the second, so each is
  // pointed at the image in turn.
  for (auto command : {stego_decrypt_command, sealed_stego_decrypt_command}) {
    EXPECT_FALSE(command({photo, Path("out"), photo, "k"}, no_console(), {}).ok());
    EXPECT_FALSE(command({Path("in"), photo, photo, "k"}, no_console(), {}).ok());
  }
  EXPECT_TRUE(ReadFile(photo) == original);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"notes", "photo.bmp"}));
}

// The folder loses its write permission, so no file can be created in it or renamed into it. The
// old image must survive, and the message must name the image the user asked for.
TEST_F(CommandsTest, FailedSaveKeepsTheExistingImage) {
  Cover("cover.bmp", 16, 16);
  WriteFile(Path("p"), "x");
  ASSERT_TRUE(testing::MakeFolder(Path("locked"), 0755));
  WriteFile(Path("locked/image.bmp"), "old image");
  ::chmod(Path("locked").c_str(), 0555);
  // Runs without privileges because root passes permission checks and the save would succeed. A
  // success is returned as text of its own, so it fails the comparison below with a clear message.
  std::string message = testing::RunUnprivileged([&]() -> std::string {
    StatusOr<Outcome> s = hide_file(Path("cover.bmp"), Path("p"), Path("locked/image.bmp"));
    return s.ok() ? "saved into an unwritable folder" : s.status().message();
  });
  EXPECT_EQ(message,
            "cannot write image file \"" + Path("locked/image.bmp") + "\": Permission denied");
  EXPECT_EQ(ReadFile(Path("locked/image.bmp")), "old image");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"cover.bmp", "locked", "p"}));
}

// Three commands write to one stream, so the final comparison also shows what the failing ones
// print. The payload has a zero byte and a newline to show that the bytes reach the console
// unaltered; its length is given because the literal would otherwise end at the zero byte.
TEST_F(CommandsTest, DecryptConsoleLinesByteForByte) {
  const std::string cover = Cover("cover.bmp", 12, 5);
  WriteFile(Path("p"), std::string("a\0b\n", 4));
  ASSERT_TRUE(hide_file(cover, Path("p"), Path("out.bmp")).ok());
  std::ostringstream console;
  file f{Path("back"), Path("plain"), Path("out.bmp"), "k"};
  ASSERT_TRUE(stego_decrypt_command(f, console).ok());
  // A decryption prints its start mark before it opens the image, so a missing image still leaves
  // that mark on the console, and nothing after it.
  f.image = Path("missing.bmp");
  EXPECT_FALSE(stego_decrypt_command(f, console).ok());
  // The cover is loaded before the first line: a missing one prints nothing.
  EXPECT_FALSE(
      stego_encrypt_command({Path("p"), Path("enc"), Path("missing.bmp"), "k"}, console).ok());
  // The size is followed directly by the hidden bytes, with no separator, and the count of 4 comes
  // after the end mark. The second start mark belongs to the missing image.
  EXPECT_EQ(console.str(), "\n\nstego  decrypt start\n\n12x5" + std::string("a\0b\n", 4) +
                               "\n\nstego  decrypt end\n\n4\n" + "\n\nstego  decrypt start\n\n");
  // The payload was hidden as it was, without the cipher, so the extracted file equals it. The
  // failed second run, aimed at the same file, has not changed it.
  EXPECT_EQ(ReadFile(Path("back")), std::string("a\0b\n", 4));
}

// All three commands share one stream, so a line printed by the failing third would show up at the
// end. Encryption prints two lines and decryption one.
TEST_F(CommandsTest, CipherCommandsPrintTheirLinesOnlyOnSuccess) {
  WriteFile(Path("in"), "hello");
  std::ostringstream console;
  ASSERT_TRUE(encrypt_command({Path("in"), Path("enc"), "", "k"}, console).ok());
  ASSERT_TRUE(decrypt_command({Path("enc"), Path("dec"), "", "k"}, console).ok());
  EXPECT_FALSE(encrypt_command({Path("missing"), Path("x"), "", "k"}, console).ok());
  EXPECT_EQ(console.str(), "5\n3\n5\n");  // the count, 1 + floor(sqrt(5)), the count
  EXPECT_EQ(ReadFile(Path("dec")), "hello");
}

// Every file of a folder with its content and permissions, to see that nothing changed.
std::vector<std::string> Snapshot(const std::vector<std::string>& names, const std::string& dir) {
  // Content and mode are compared, but not times: a file rewritten with the same bytes and mode
  // counts as unchanged.
  std::vector<std::string> files;
  for (const std::string& name : names) {
    struct stat st;
    ::stat((dir + "/" + name).c_str(), &st);
    files.push_back(name + " " + std::to_string(st.st_mode) + " " + ReadFile(dir + "/" + name));
  }
  return files;
}

// A cancel at any report of a command's progress stops it with every file as it was and no
// temporary file beside them: in the cipher, in each step of Stego Encrypt, in hiding and in
// extraction, sealed or not, into a JPEG too.
TEST_F(CommandsTest, CancelAtAnyStepLeavesEveryFileAsItWas) {
  const std::string cover = Cover("cover.bmp", 2048, 2048);  // holds 1,398,098 bytes
  const std::string payload = testing::RandomBytes(1300000, 31);
  WriteFile(Path("plain"), payload);
  // Not a multiple of the 4 MiB step, so that the last report is the one at the end.
  WriteFile(Path("big"), testing::RandomBytes((20 << 20) + 12345, 32));
  // The commands that read a hidden or sealed file need one made beforehand. These are made before
  // the listing is taken, so they belong to the files that must stay as they are.
  ASSERT_TRUE(hide_file(cover, Path("plain"), Path("hidden.bmp")).ok());
  ASSERT_TRUE(sealed_encrypt(Path("big"), Path("big.sealed"), "k", no_console()).ok());
  // The sealed image commands hold the whole cover: a smaller one keeps them quick.
  const std::string small_cover = Cover("small.bmp", 600, 400);
  WriteFile(Path("small plain"), testing::RandomBytes(10000, 33));
  ASSERT_TRUE(sealed_stego_encrypt({Path("small plain"), Path("plain.sealed"), small_cover,
                                    Path("sealed.png"), "k", false},
                                   no_console())
                  .ok());
  // A JPEG cover is sealed in its coefficients: noise, so that most of them are not zero.
  testing::WriteRandomPpm(Path("noise.ppm"), 600, 400, 34);
  ASSERT_TRUE(testing::Cjpeg({"-quality", "90"}, Path("noise.ppm"), Path("small.jpg")));
  WriteFile(Path("jpeg plain"), testing::RandomBytes(2000, 35));
  ASSERT_TRUE(sealed_stego_encrypt({Path("jpeg plain"), Path("plain.sealed"), Path("small.jpg"),
                                    Path("sealed.jpg"), "k", false},
                                   no_console())
                  .ok());
  // Each command is reduced to a function of its progress alone, so that one loop can count its
  // reports, cancel it and run it to the end.
  struct Case {
    const char* what;
    std::function<StatusOr<Outcome>(const Progress&)> run;
  } cases[] = {
      {"encrypt",
       [&](const Progress& p) {
         return plane_encrypt(Path("big"), Path("enc"), "k", no_console(), p);
       }},
      {"hide",
       [&](const Progress& p) { return hide_file(cover, Path("plain"), Path("image.bmp"), p); }},
      {"hide into PNG",
       [&](const Progress& p) { return hide_file(cover, Path("plain"), Path("out.png"), p); }},
      {"Stego Encrypt",
       [&](const Progress& p) {
         return stego_encrypt({Path("plain"), Path("enc"), cover, Path("image.bmp"), "k", false},
                              no_console(), p);
       }},
      {"extract",
       [&](const Progress& p) { return extract_file(Path("hidden.bmp"), Path("back"), p); }},
      {"Decrypt from image",
       [&](const Progress& p) {
         return stego_decrypt({Path("hidden.bmp"), Path("extracted"), Path("back"), "k"},
                              no_console(), p);
       }},
      {"sealed encrypt",
       [&](const Progress& p) {
         return sealed_encrypt(Path("big"), Path("enc"), "k", no_console(), p);
       }},
      {"sealed decrypt",
       [&](const Progress& p) {
         return sealed_decrypt(Path("big.sealed"), Path("back"), "k", no_console(), p);
       }},
      {"sealed Stego Encrypt",
       [&](const Progress& p) {
         return sealed_stego_encrypt(
             {Path("small plain"), Path("enc"), small_cover, Path("out.png"), "k", false},
             no_console(), p);
       }},
      {"sealed Decrypt from image",
       [&](const Progress& p) {
         return sealed_stego_decrypt({Path("sealed.png"), Path("extracted"), Path("back"), "k"},
                                     no_console(), p);
       }},
      {"sealed Stego Encrypt into a JPEG",
       [&](const Progress& p) {
         return sealed_stego_encrypt(
             {Path("jpeg plain"), Path("enc"), Path("small.jpg"), Path("out.jpg"), "k", false},
             no_console(), p);
       }},
      {"sealed Decrypt from a JPEG",
       [&](const Progress& p) {
         return sealed_stego_decrypt({Path("sealed.jpg"), Path("extracted"), Path("back"), "k"},
                                     no_console(), p);
       }},
  };
  // Gives every destination of the cases an old content, so that a cancelled command has something
  // to lose. It must run again after each successful run, which leaves results in these files, or
  // the next comparison would fail.
  auto restore = [&] {
    for (const char* name : {"enc", "image.bmp", "out.png", "out.jpg", "back", "extracted"}) {
      WriteFile(Path(name), std::string("the old ") + name);
    }
  };
  restore();
  const std::vector<std::string> names = Entries();
  const std::vector<std::string> before = Snapshot(names, dir_);
  for (const Case& c : cases) {
    // How often it reports; then a cancel at the first, a middle and the last report.
    std::size_t count = 0;
    // The comma counts the report and then returns true, which lets the command go on.
    ASSERT_TRUE(c.run([&](std::uint64_t, std::uint64_t) { return ++count, true; }).ok());
    restore();
    ASSERT_GE(count, 2u) << c.what << " reports too rarely to be cancelled mid-way";
    // With 7 reports the cancels come at 1, 3 and 7. The last one matters most: the work is then
    // nearly done, and the command must still give up without putting its files in place. At least
    // 2 reports are required above, so the middle is never 0.
    for (std::size_t at : {std::size_t{1}, count / 2, count}) {
      std::size_t calls = 0;
      // Returns true until report number `at`, then false, which cancels: for 3 the answers are
      // true, true, false.
      StatusOr<Outcome> cut = c.run([&](std::uint64_t, std::uint64_t) { return ++calls < at; });
      EXPECT_TRUE(cut.status().cancelled()) << c.what << " at report " << at;
      EXPECT_EQ(cut.status().message(), "Cancelled; nothing was changed");
      EXPECT_EQ(Entries(), names) << c.what << " at report " << at;
      EXPECT_TRUE(Snapshot(names, dir_) == before) << c.what << " at report " << at;
    }
    ASSERT_TRUE(c.run({}).ok()) << c.what;  // and, left alone, it works
    restore();
  }
}

// Each bad file must be refused with a reason that names what is wrong with it, and no output may
// appear. The good BMP that the damaged ones are cut from has 54 + 20 * 60 = 1254 bytes.
TEST_F(CommandsTest, RefusesDamagedAndHostileImages) {
  const std::string good = ReadFile(Cover("good.bmp", 20, 20));
  WriteFile(Path("truncated.bmp"), good.substr(0, good.size() - 100));
  std::string huge = good.substr(0, 54);
  // Width starts at 0x12 and height at 0x16, four bytes each with the lowest first. Clearing the
  // two low bytes and setting the third to 1 gives 0x00010000. The product of the two, 2 to the
  // power 32, would wrap to 0 in 32 bits, so it also tests how the size is calculated.
  huge[0x12] = huge[0x16] = '\0';
  huge[0x13] = huge[0x17] = '\0';
  huge[0x14] = huge[0x18] = '\x01';  // 65536 x 65536 pixels
  WriteFile(Path("huge.bmp"), huge);
  // Found by fuzzing: a palette or info header size that sends the decoder's offsets astray.
  std::string palette = good;
  // 8 bits per pixel makes the decoder expect a palette, and the field at 0x2E then gives its
  // number of colours as 4294967295.
  palette[0x1C] = 8;
  palette.replace(0x2E, 4, "\xff\xff\xff\xff");
  WriteFile(Path("palette.bmp"), palette);
  std::string info = good;
  // The info header's own size is at 0x0E, lowest byte first, so these bytes read as 0x7fffffff,
  // or 2147483647.
  info.replace(0x0E, 4, "\xff\xff\xff\x7f");
  WriteFile(Path("info.bmp"), info);
  WriteFile(Path("text.png"), "just some text, not an image\n");
  // The header takes 15 bytes and 100 x 100 pixels of three samples take 30000, so 30015 are
  // needed, while the file has 15 + 3 = 18.
  WriteFile(Path("short.ppm"), "P6 100 100 255\nabc");
  WriteFile(Path("p"), "x");
  // Put between double quotes in a shell command, this name would close them and run touch. The
  // checks at the end look for the file that this would create.
  const std::string pwned = "a\"; touch pwned; \".png";
  WriteFile(Path(pwned), "not an image either");
  struct Case {
    std::string name, reason, action = "load";
  } cases[] = {
      {"truncated.bmp", "the file is truncated (1154 bytes, its header needs 1254)"},
      {"huge.bmp",
       "the header claims 65536 x 65536 pixels, more than the 268435456 that this tool handles"},
      {"palette.bmp", "the BMP palette claims 4294967295 colours for 8-bit pixels"},
      {"info.bmp", "unsupported BMP header of 2147483647 bytes"},
      {"text.png", "it is not an image in a format that this tool reads"},
      {"short.ppm", "the file is truncated (18 bytes, its header needs 30015)"},
      {pwned, "it is not an image in a format that this tool reads"},
      {"missing.bmp", "No such file or directory", "open"},
  };
  for (const Case& c : cases) {
    StatusOr<Outcome> s = hide_file(Path(c.name), Path("p"), Path("out.bmp"));
    ASSERT_FALSE(s.ok()) << c.name;
    const std::string prefix = "cannot " + c.action + " image file \"" + Path(c.name) + "\": ";
    // Compares only the start of the message, up to the end of the reason, so the text may go on
    // after it.
    EXPECT_EQ(s.status().message().substr(0, prefix.size() + c.reason.size()), prefix + c.reason)
        << s.status().message();
  }
  EXPECT_FALSE(FileExists(Path("out.bmp")));
  EXPECT_FALSE(FileExists(Path("pwned")));
  // The bare name is looked up in the working directory, where a command run by a shell would have
  // created it.
  EXPECT_FALSE(FileExists("pwned"));
}

}  // namespace
}  // namespace quorlix
