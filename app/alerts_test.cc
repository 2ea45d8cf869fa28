// The windows' alerts from the engine's messages: the primary text, the detail with its hint,
// the status line and the entry that takes the focus.
#include "app/alerts.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "io/status.h"

namespace {

using quorlix::ErrnoError;
using quorlix::PathError;
using quorlix::Status;
using quorlix::app::Alert;
using quorlix::app::AlertContext;
using quorlix::app::Field;

// The labels stand in the order of Field, with an empty one for kNone, because the alerts index
// them by the enum's value. image_file_is_entry stays false, so a failure about the "image file"
// names no entry here, while one about the "cover" names the image entry.
AlertContext Encryption() {
  AlertContext context;
  context.labels = {"", "Enter Input File", "Enter Output File", "Enter Image File", "Enter Key"};
  // Shows up only in the alert for writing image.bmp; the other cases that use this context expect
  // texts without it.
  context.working_folder = "/home/ann/read-only";
  return context;
}

// Differs from Encryption() in one flag, which makes "image file" mean the image entry. The
// working folder is still set, but the flag keeps it out of the alerts.
AlertContext Decryption() {
  AlertContext context = Encryption();
  context.image_file_is_entry = true;
  return context;
}

// Runs failure_alert over failures that take different ways through it: a missing file, whose hint
// quotes the entry's label; image.bmp in a folder without write permission; kinds with a primary
// text of their own; and a path error that gets no hint at all.
TEST(AlertsTest, PresentTheEnginesMessages) {
  struct Case {
    const char* what;
    Status failure;
    AlertContext context;
    // The texts are literal English with commas in the numbers, so they hold only while tr and
    // digit_group_separator answer in English. The secondary text ends its detail with a full stop
    // that the line lacks, unless a hint follows on the line.
    std::string primary, secondary, line;
    // The wrong-key case expects kKey although its role is "image file", which pins the rule that
    // the kind is looked at before the role.
    Field field;
  } cases[] = {
      {"a missing input", ErrnoError("open", "input file", "/tmp/notes.txt", ENOENT), Encryption(),
       "Cannot open input file",
       "Cannot open input file \"/tmp/notes.txt\": No such file or directory.\n\nCheck the name in "
       "\u201cEnter Input File\u201d, or choose the file with the button at the end of the entry "
       "(Ctrl+O).",
       "Cannot open input file \"/tmp/notes.txt\": No such file or directory", Field::kInput},
      {"image.bmp in a folder that cannot be written",
       ErrnoError("write", "image file", "image.bmp", EACCES), Encryption(),
       "Cannot write image file",
       "Cannot write image file \"image.bmp\": Permission denied in the folder "
       "\"/home/ann/read-only\".\n\nThe image is saved in the folder that QUORLIX was started "
       "from. Start it from a folder that you may write in.",
       "Cannot write image file \"image.bmp\": Permission denied in the folder "
       "\"/home/ann/read-only\"",
       Field::kNone},
      {"an impossible header of an image that could be sealed",
       Status::Error("image file \"/tmp/image.bmp\" holds no hidden data that this tool wrote (its "
                     "header promises 6836778 bytes, but it can hold at most 12000)")
           .about(Status::Kind::kImpossibleHeader)
           .naming("image file", "/tmp/image.bmp"),
       [] {
         AlertContext c = Decryption();
         // Makes the hint appear twice: as a paragraph of the secondary text, and after the
         // detail's full stop on the status line. No other case sets it, so their lines hold the
         // detail alone.
         c.seal_hint = true;
         return c;
       }(),
       "The image holds no hidden data",
       "Image file \"/tmp/image.bmp\" holds no hidden data that this tool wrote (its header "
       "promises 6,836,778 bytes, but it can hold at most 12,000).\n\nIf the image was sealed, "
       "tick Seal and try again.",
       "Image file \"/tmp/image.bmp\" holds no hidden data that this tool wrote (its header "
       "promises 6,836,778 bytes, but it can hold at most 12,000). If the image was sealed, tick "
       "Seal and try again.",
       Field::kImage},
      {"a cover too small",
       Status::Error("cover \"/tmp/c 2024.png\" holds 1070 bytes; \"/tmp/notes.txt\" needs 5000")
           .about(Status::Kind::kCoverTooSmall)
           .naming("cover", "/tmp/c 2024.png"),
       Encryption(), "The cover image is too small",
       "Cover \"/tmp/c 2024.png\" holds 1,070 bytes; \"/tmp/notes.txt\" needs 5,000.\n\nChoose a "
       "larger cover image, or a smaller file.",
       "Cover \"/tmp/c 2024.png\" holds 1,070 bytes; \"/tmp/notes.txt\" needs 5,000",
       Field::kImage},
      {"a wrong key",
       PathError("unseal", "image file", "/tmp/image.bmp",
                 "wrong key, or this holds no sealed data")
           .about(Status::Kind::kWrongKey),
       Decryption(), "Cannot unseal image file",
       "Cannot unseal image file \"/tmp/image.bmp\": wrong key, or this holds no sealed "
       "data.\n\nCheck the key, and whether Seal was ticked when it was made.",
       "Cannot unseal image file \"/tmp/image.bmp\": wrong key, or this holds no sealed data",
       Field::kKey},
      {"the output is the image",
       PathError("write", "output file", "/tmp/a",
                 "it is the image file too; the two must be different files"),
       Encryption(), "Cannot write output file",
       "Cannot write output file \"/tmp/a\": it is the image file too; the two must be different "
       "files.",
       "Cannot write output file \"/tmp/a\": it is the image file too; the two must be different "
       "files",
       Field::kOutput},
      {"no memory", Status::NoMemory(), Encryption(), "Not enough memory", "Memory unavaliable.",
       "Memory unavaliable", Field::kNone},
  };
  // The checks are EXPECT, so a mismatch does not stop the remaining cases, and what tells which
  // row failed.
  for (const Case& c : cases) {
    const Alert alert = quorlix::app::failure_alert(c.failure, c.context);
    EXPECT_EQ(alert.primary, c.primary) << c.what;
    EXPECT_EQ(alert.secondary, c.secondary) << c.what;
    EXPECT_EQ(alert.line, c.line) << c.what;
    EXPECT_EQ(alert.field, c.field) << c.what;
  }
}

// The primary text and the line are the same here. The key's secondary text differs from that of
// the file entries, since a key is typed and there is no file to choose.
TEST(AlertsTest, NameAnEmptyEntryByItsLabel) {
  const Alert input = quorlix::app::empty_field_alert(Field::kInput, Encryption());
  EXPECT_EQ(input.primary, "Enter Input File is empty");
  EXPECT_EQ(input.line, "Enter Input File is empty");
  EXPECT_EQ(input.field, Field::kInput);
  EXPECT_EQ(quorlix::app::empty_field_alert(Field::kKey, Encryption()).secondary,
            "Type the key into it.");
}

// In the first text only 1234567 changes: 12345 is within quotes, 999 is too short, 2 and 71828
// are two sides of a decimal point, 3000 runs into a letter, and 2000, 86 and the last 12345 each
// follow one. In the second, 1,070 must not be split again, and 2,71828 has a decimal comma.
TEST(AlertsTest, SeparatorsOnlyInNumbersOutsideNames) {
  EXPECT_EQ(quorlix::app::with_separators(
                "\"/tmp/12345.bmp\" 1234567 bytes, 999, 2.71828, 3000x2000, x86 v12345"),
            "\"/tmp/12345.bmp\" 1,234,567 bytes, 999, 2.71828, 3000x2000, x86 v12345");
  // Names as German quotes them, and a number already separated.
  EXPECT_EQ(quorlix::app::with_separators(
                "\xe2\x80\x9e/tmp/12345.bmp\xe2\x80\x9c 1234567 Bytes, 1,070, 2,71828"),
            "\xe2\x80\x9e/tmp/12345.bmp\xe2\x80\x9c 1,234,567 Bytes, 1,070, 2,71828");
}

// The answer must come from the kind set with about(), not from the wording: the first and the
// last message share their opening words, yet only the first suggests Seal.
TEST(AlertsTest, SuggestSealForWhatASealedImageExplains) {
  const Status header = Status::Error(
                            "image file \"a.bmp\" holds no hidden data that this tool "
                            "wrote (its header promises 9 bytes, but it can hold at "
                            "most 2)")
                            .about(Status::Kind::kImpossibleHeader);
  // Sealing is a possible explanation here because the kind is kLossyJpeg; the path's ending and
  // the message play no part.
  const Status jpeg = PathError("load", "image file", "a.jpg",
                                "it is a lossy JPEG, and a lossy format cannot hold hidden bytes")
                          .about(Status::Kind::kLossyJpeg);
  EXPECT_TRUE(quorlix::app::suggests_seal(header));
  EXPECT_TRUE(quorlix::app::suggests_seal(jpeg));
  // A missing file has an error number but neither of the two kinds, and ticking Seal would not
  // make it open.
  EXPECT_FALSE(quorlix::app::suggests_seal(ErrnoError("open", "image file", "a.bmp", ENOENT)));
  EXPECT_FALSE(quorlix::app::suggests_seal(
      Status::Error("image file \"a.bmp\" holds no hidden data that this tool wrote")
          .about(Status::Kind::kNoHiddenData)));
}

}  // namespace
