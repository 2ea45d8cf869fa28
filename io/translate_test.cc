// Templates and their placeholders, the English texts of a process that has not started
// translating, and the failures to act on a file, with what they are about.
#include "io/translate.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "io/numbers.h"
#include "io/status.h"

namespace {

using quorlix::fill_in;

TEST(TranslateTest, FillsPlaceholdersInTurnAndByNumber) {
  struct Case {
    const char* pattern;
    std::vector<std::string> args;
    const char* filled;
  } cases[] = {
      {"cannot open \"%s\": %s", {"a.txt", "gone"}, "cannot open \"a.txt\": gone"},
      {"%2$s, then %1$s", {"one", "two"}, "two, then one"},
      {"Hiding\xe2\x80\xa6 %s%%", {"40"}, "Hiding\xe2\x80\xa6 40%"},
      // An argument is never read as a template.
      {"named %s", {"%s %1$s %%"}, "named %s %1$s %%"},
      // What has no argument, or is no placeholder, stays as it is.
      {"%s and %s", {"one"}, "one and %s"},
      {"%3$s %0$s %1$d %", {"one"}, "%3$s %0$s %1$d %"},
      {"%12345678901234567890$s", {"one"}, "%12345678901234567890$s"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_in(c.pattern, c.args), c.filled) << c.pattern;
}

// These tests never start translating: every text is its English source, whatever the
// environment's language, and an empty text stays empty rather than becoming the catalogue's
// header.
TEST(TranslateTest, EnglishUntilTheProgramStartsTranslating) {
  EXPECT_STREQ(quorlix::tr("Encrypt"), "Encrypt");
  EXPECT_STREQ(quorlix::tr(""), "");
  EXPECT_STREQ(quorlix::tr_n("%s byte", "%s bytes", 1), "%s byte");
  EXPECT_STREQ(quorlix::tr_n("%s byte", "%s bytes", 0), "%s bytes");
  EXPECT_STREQ(quorlix::tr_ctx("thousands separator", ","), ",");
  EXPECT_EQ(quorlix::thousands(16777215), "16,777,215");
}

TEST(TranslateTest, FailuresOnFilesKeepWhatTheyAreAbout) {
  const quorlix::Status missing =
      quorlix::ErrnoError("open", "input file", "/tmp/notes.txt", ENOENT);
  EXPECT_EQ(missing.message(),
            "cannot open input file \"/tmp/notes.txt\": No such file or directory");
  EXPECT_EQ(missing.action(), "open");
  EXPECT_EQ(missing.role(), "input file");
  EXPECT_EQ(missing.path(), "/tmp/notes.txt");
  EXPECT_EQ(missing.error_number(), ENOENT);

  const quorlix::Status ours = quorlix::PathError("seal into", "cover", "c.png", "it is too small")
                                   .about(quorlix::Status::Kind::kCoverTooSmall);
  EXPECT_EQ(ours.message(), "cannot seal into cover \"c.png\": it is too small");
  EXPECT_EQ(ours.error_number(), 0);
  EXPECT_EQ(ours.kind(), quorlix::Status::Kind::kCoverTooSmall);
  EXPECT_EQ(ours.role(), "cover");

  EXPECT_STREQ(quorlix::path_error_title("write", "image file"), "Cannot write image file");
  EXPECT_EQ(quorlix::path_error_title("fold", "image file"), nullptr);
}

// Every action on the files that a command reads, and every one on those it writes, has its
// template: the message is whole in any language.
TEST(TranslateTest, EveryActionOnEveryRoleHasItsTemplate) {
  for (const char* role : {"input file", "payload file", "image file", "cover", "key file"}) {
    for (const char* action : {"open", "read"}) {
      EXPECT_NE(quorlix::path_error_title(action, role), nullptr) << action << " " << role;
    }
  }
  for (const char* role :
       {"output file", "image file", "plot file", "destination file", "input file"}) {
    for (const char* action : {"write", "sync the folder of", "remove the old content of"}) {
      EXPECT_NE(quorlix::path_error_title(action, role), nullptr) << action << " " << role;
    }
  }
}

}  // namespace
