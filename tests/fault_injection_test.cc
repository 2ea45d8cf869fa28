// Failures of the file system in the middle of a command: each ends with a clear message, the
// files that were there stay as they were, and no temporary file is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cipher/key_cipher.h"
#include "commands/commands.h"
#include "image/image.h"
#include "stego/layout.h"
#include "stego/reference_walk.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class FaultInjectionTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    set_library_errors(LibraryErrors::kQuiet);
    // A 150 x 150 cover, written as a binary PPM; its BMP takes 67,554 bytes.
    testing::WriteRandomPpm(Path("cover.ppm"), 150, 150, 3);
    WriteFile(Path("payload"), testing::RandomBytes(3000, 4));
    WriteFile(Path("big"), testing::RandomBytes(200000, 5));
    ASSERT_TRUE(hide_file(Path("cover.ppm"), Path("payload"), Path("hidden.bmp")).ok());
    ::chmod(Path("hidden.bmp").c_str(), 0644);  // for the unprivileged runs, whatever the umask
    before_ = Snapshot();
  }

  // Every file of the folder with its content.
  std::vector<std::pair<std::string, std::string>> Snapshot() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : Entries()) {
      struct stat st;
      // Only regular files are read. Opening a FIFO that has no writer could block the test, and a
      // folder has no content to compare.
      if (::stat(Path(name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        files.emplace_back(name, ReadFile(Path(name)));
      }
    }
    return files;
  }

  // Names and contents are both compared, so a temporary file left behind, a lost file and a
  // changed one each make it fail.
  void ExpectNothingChanged() {
    EXPECT_TRUE(Snapshot() == before_) << "a file changed or appeared";
  }

  std::vector<std::pair<std::string, std::string>> before_;
};

// A full disk, made by a file size limit of 50,000 bytes: every command writes more than that.
TEST_F(FaultInjectionTest, FullDiskDuringEachCommand) {
  WriteFile(Path("out"), "the previous output");
  WriteFile(Path("image.bmp"), "the previous image");
  WriteFile(Path("image.png"), "the previous image");
  testing::WriteRandomPpm(Path("noise.ppm"), 200, 200, 7);  // its PNG cannot be squeezed
  before_ = Snapshot();
  struct Case {
    const char* what;
    std::function<Status()> run;
    std::string message;
  } cases[] = {
      {"encryption", [&] { return transform_file(Path("big"), Path("out"), "k").status(); },
       "cannot write output file \"" + Path("out") + "\": File too large"},
      {"hiding",
       [&] { return hide_file(Path("cover.ppm"), Path("payload"), Path("image.bmp")).status(); },
       "cannot write image file \"" + Path("image.bmp") + "\": File too large"},
      // libpng's own error path: the failed write comes back through it.
      {"hiding to PNG",
       [&] { return hide_file(Path("noise.ppm"), Path("payload"), Path("image.png")).status(); },
       "cannot write image file \"" + Path("image.png") + "\": File too large"},
      // Its output of 3,000 bytes fits; the image does not, and the output stays as it was.
      {"Stego Encrypt",
       [&] {
         return stego_encrypt({Path("payload"), Path("out"), Path("cover.ppm"), Path("image.bmp"),
                               "k", false},
                              no_console())
             .status();
       },
       "cannot write image file \"" + Path("image.bmp") + "\": File too large"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::RunWithFileSizeLimit(50000, [&] { return c.run().message(); }), c.message)
        << c.what;
    ExpectNothingChanged();
  }
  // Extraction writes 3,000 bytes; a limit below that fills the disk.
  EXPECT_EQ(
      testing::RunWithFileSizeLimit(
          1000, [&] { return extract_file(Path("hidden.bmp"), Path("out")).status().message(); }),
      "cannot write destination file \"" + Path("out") + "\": File too large");
  ExpectNothingChanged();
}

TEST_F(FaultInjectionTest, UnwritableOrMissingOutputFolder) {
  ASSERT_TRUE(testing::MakeFolder(Path("locked"), 0555));
  before_ = Snapshot();
  struct Case {
    const char* what;
    std::function<Status(const std::string&)> run;
    const char* role;
  } cases[] = {
      {"encryption",
       [&](const std::string& out) { return transform_file(Path("big"), out, "k").status(); },
       "output file"},
      {"hiding",
       [&](const std::string& out) {
         return hide_file(Path("cover.ppm"), Path("payload"), out).status();
       },
       "image file"},
      {"extraction",
       [&](const std::string& out) { return extract_file(Path("hidden.bmp"), out).status(); },
       "destination file"},
  };
  for (const Case& c : cases) {
    const std::string locked = Path("locked/out.bmp");
    EXPECT_EQ(testing::RunUnprivileged([&] { return c.run(locked).message(); }),
              std::string("cannot write ") + c.role + " \"" + locked + "\": Permission denied")
        << c.what;
    const std::string nowhere = Path("no-such-folder/out.bmp");
    EXPECT_EQ(c.run(nowhere).message(), std::string("cannot write ") + c.role + " \"" + nowhere +
                                            "\": No such file or directory")
        << c.what;
    ExpectNothingChanged();
  }
  EXPECT_TRUE(std::filesystem::is_empty(Path("locked")));
}

TEST_F(FaultInjectionTest, WorkingDirectoryNotWritableForImageBmp) {
  ASSERT_TRUE(testing::MakeFolder(Path("locked"), 0755));
  WriteFile(Path("locked/image.bmp"), "an earlier image");
  ::chmod(Path("locked").c_str(), 0555);
  std::string message = testing::RunUnprivileged([&]() -> std::string {
    if (::chdir(Path("locked").c_str()) != 0) return "chdir failed";
    return hide_file(Path("cover.ppm"), Path("payload"), kStegoImageName).status().message();
  });
  EXPECT_EQ(message, "cannot write image file \"image.bmp\": Permission denied");
  EXPECT_EQ(ReadFile(Path("locked/image.bmp")), "an earlier image");
  EXPECT_EQ(testing::RunProcess({"ls", "-A", Path("locked")}).out, "image.bmp\n");
}

// Inputs that are not plain files are refused at once; none of them may hang.
TEST_F(FaultInjectionTest, FoldersFifosAndDevicesAsInputs) {
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait forever.
  // The two devices below would open at once but never reach an end.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  ::mkdir(Path("folder").c_str(), 0755);
  before_ = Snapshot();
  struct Case {
    std::string path, reason;
  } cases[] = {
      {Path("folder"), "Is a directory"},
      {Path("fifo"), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
  };
  // Each path is given to three commands in turn. The reason stays the same while the message
  // names the file by its part: input, payload or image.
  for (const Case& c : cases) {
    EXPECT_EQ(transform_file(c.path, Path("out"), "k").status().message(),
              "cannot open input file \"" + c.path + "\": " + c.reason);
    EXPECT_EQ(hide_file(Path("cover.ppm"), c.path, Path("out.bmp")).status().message(),
              "cannot open payload file \"" + c.path + "\": " + c.reason);
    EXPECT_EQ(extract_file(c.path, Path("out")).status().message(),
              "cannot open image file \"" + c.path + "\": " + c.reason);
  }
  ExpectNothingChanged();
}

TEST_F(FaultInjectionTest, HeaderClaimingTheMaximumLengthIsRefused) {
  // 400 pixels less 8 for the length leave 392, and 392 / 3 gives the 130 whole bytes quoted in
  // the message.
  Image img(20, 20, 1, 3, 0);
  int row = 0, column = 0;
  // Only a length is written, with all its 24 bits set and no bytes after it. The header therefore
  // promises far more than the image can hold.
  stego_length_encrypt(img, kMaxPayloadBytes, row, column, 20, 20);
  img.save_bmp(Path("max.bmp").c_str());
  WriteFile(Path("out"), "kept");
  EXPECT_EQ(extract_file(Path("max.bmp"), Path("out")).status().message(),
            "image file \"" + Path("max.bmp") +
                "\" holds no hidden data that this tool wrote (its header promises 16777215 bytes, "
                "but it can hold at most 130)");
  // The refusal has to come before the output is replaced, so the earlier content must still be
  // there.
  EXPECT_EQ(ReadFile(Path("out")), "kept");
}

}  // namespace
}  // namespace quorlix
