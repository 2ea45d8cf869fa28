/*
 * Checks the byte transform against fixed answers in memory, then uses it as the reference for
 * what transform_file leaves on disk. The file tests work in a temporary folder and compare
 * contents, permissions and folder listings, so a stray or half-written file shows up as well as a
 * wrong byte. Failure cases compare the whole message and then confirm that existing outputs are
 * unchanged.
 */
#include "cipher/key_cipher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Writes to a separate buffer, whereas transform_file works in place. The temporary KeyStream
// lives until the end of the full expression, so its key copy is wiped only after Apply has
// returned.
std::string Transform(std::string_view key, const std::string& in, std::size_t block = 7,
                      std::uint64_t position = 0) {
  std::string out(in.size(), '\0');
  KeyStream(key, block)
      .Apply(reinterpret_cast<const unsigned char*>(in.data()),
             reinterpret_cast<unsigned char*>(out.data()), in.size(), position);
  return out;
}

TEST(KeyStreamTest, KnownAnswers) {
  struct Case {
    const char* what;
    std::string key, in, out;
  } cases[] = {
      {"key byte is the minuend", "\x10", "\x01", "\x0f"},
      {"equal bytes give zero", "A", "A", std::string(1, '\0')},
      {"one above the key wraps to 255", "A", "B", "\xff"},
      {"zero input gives the key", "\xff", std::string(1, '\0'), "\xff"},
      {"bytes 0 and L use the same key byte", "ab", "\x01\x01\x01\x01\x01", "`a`a`"},
      {"a key longer than the input", "longer key", "\x01\x02", "km"},
      // "é" is the two bytes C3 A9: both are key bytes.
      {"non-ASCII key uses its UTF-8 bytes", "\xc3\xa9", "\x01\x01\x01", "\xc2\xa8\xc2"},
      {"bytes after a zero byte are not key", std::string("k\0zz", 4), "\x01\x02", "ji"},
  };
  // With key "ab", 0x61 - 1 is 0x60, a backquote, and 0x62 - 1 is 0x61, "a"; the third byte is
  // back at key byte 0.
  for (const Case& c : cases) {
    EXPECT_EQ(Transform(c.key, c.in), c.out) << c.what;
  }
}

TEST(KeyStreamTest, PositionAndBlockSplitDoNotChangeTheStream) {
  const std::string key = "0123456789abc";  // 13 bytes, prime to the block sizes
  const std::string in = testing::RandomBytes(1000, 1);
  const std::string whole = Transform(key, in, 4096);
  // The reference fits one 4096-byte chunk; these sizes force splits. Block 999 leaves a single
  // last byte, which must use key byte 999 mod 13 = 11.
  for (std::size_t block : {1u, 5u, 64u, 999u}) {
    EXPECT_EQ(Transform(key, in, block), whole) << "block " << block;
  }
  // Starting mid-stream continues the key where it left off.
  EXPECT_EQ(Transform(key, in.substr(300), 16, 300), whole.substr(300));
}

TEST(KeyLengthTest, CountsBytesBeforeTheFirstZero) {
  EXPECT_EQ(key_length("abc"), 3u);
  // The explicit length keeps the bytes after the zero in the view; a plain literal would end at
  // the zero.
  EXPECT_EQ(key_length(std::string_view("ab\0c", 4)), 2u);
  EXPECT_EQ(key_length(std::string_view("\0c", 2)), 0u);
  EXPECT_EQ(key_length(""), 0u);
}

TEST(RootValueTest, OnePlusFlooredRoot) {
  const std::vector<std::pair<std::uint64_t, std::int64_t>> cases = {
      {0, 1}, {1, 2}, {3, 2}, {4, 3}, {8, 3}, {9, 4}, {1000000, 1001}};
  for (auto [count, root] : cases) EXPECT_EQ(root_value(count), root) << count;
}

class TransformFileTest : public testing::TempDirTest {};

TEST_F(TransformFileTest, RoundTripRestoresEveryByte) {
  // 0, 1, 2, a block plus one and a size across several blocks.
  for (std::size_t size : {0u, 1u, 2u, 65537u, 3u * 256 * 1024 + 17}) {
    // Size 0 ends the loop at the first read yet must still produce an empty output; the largest
    // size is three 256 KiB blocks and a 17-byte tail.
    const std::string plain = testing::RandomBytes(size, static_cast<unsigned>(size));
    WriteFile(Path("plain"), plain);
    StatusOr<std::uint64_t> enc = transform_file(Path("plain"), Path("cipher"), "s3cret");
    ASSERT_TRUE(enc.ok()) << enc.status().message();
    EXPECT_EQ(*enc, size);
    EXPECT_EQ(ReadFile(Path("cipher")).size(), size);
    // The same call undoes itself: under key byte 0x73, 0x10 becomes 0x63, and 0x73 - 0x63 is 0x10
    // again.
    StatusOr<std::uint64_t> dec = transform_file(Path("cipher"), Path("back"), "s3cret");
    ASSERT_TRUE(dec.ok()) << dec.status().message();
    EXPECT_EQ(*dec, size);
    EXPECT_EQ(ReadFile(Path("back")), plain) << "size " << size;
  }
}

TEST_F(TransformFileTest, FileBytesMatchTheTransform) {
  const std::string plain = testing::RandomBytes(5000, 9);
  WriteFile(Path("plain"), plain);
  ASSERT_TRUE(transform_file(Path("plain"), Path("cipher"), "k\xc3\xa9y").ok());
  // A round trip would also pass if both directions picked the same wrong key byte, so the file is
  // compared with the in-memory result.
  EXPECT_EQ(ReadFile(Path("cipher")), Transform("k\xc3\xa9y", plain, 4096));
}

TEST_F(TransformFileTest, ReplacesALongerOutputExactly) {
  WriteFile(Path("in"), "abc");
  WriteFile(Path("out"), std::string(10000, 'x'));
  ASSERT_TRUE(transform_file(Path("in"), Path("out"), "k").ok());
  EXPECT_EQ(ReadFile(Path("out")), Transform("k", "abc"));
  // The listing shows that no temporary file stays behind beside the output.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in", "out"}));
}

TEST_F(TransformFileTest, InputAndOutputMayBeTheSameFile) {
  // More than one 262144-byte block, so the input is read again after output has been written;
  // truncating the target on opening would lose the rest.
  const std::string plain = testing::RandomBytes(300000, 4);
  WriteFile(Path("f"), plain);
  ASSERT_TRUE(transform_file(Path("f"), Path("f"), "key").ok());
  EXPECT_EQ(ReadFile(Path("f")), Transform("key", plain, 4096));
  ASSERT_TRUE(transform_file(Path("f"), Path("f"), "key").ok());
  EXPECT_EQ(ReadFile(Path("f")), plain);
}

TEST_F(TransformFileTest, ReadOnlyInputWorks) {
  WriteFile(Path("in"), "data");
  ASSERT_EQ(::chmod(Path("in").c_str(), 0444), 0);
  // The input's 0444 mode is also passed on for the new output, so creating and writing that
  // output must work despite it.
  StatusOr<std::uint64_t> n = transform_file(Path("in"), Path("out"), "k");
  ASSERT_TRUE(n.ok()) << n.status().message();
  EXPECT_EQ(*n, 4u);
}

TEST_F(TransformFileTest, ReplacedOutputKeepsItsPermissions) {
  WriteFile(Path("in"), "data");
  WriteFile(Path("out"), "old");
  ASSERT_EQ(::chmod(Path("out").c_str(), 0640), 0);
  ASSERT_TRUE(transform_file(Path("in"), Path("out"), "k").ok());
  struct stat st;
  ASSERT_EQ(::stat(Path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Each failure names the file and the reason, and writes nothing at all.
// An input that shrinks or grows while it is read fails the command, with nothing written: the
// output would be a cut or a mix of two versions.
TEST_F(TransformFileTest, InputThatChangesSizeWhileReadFails) {
  for (const bool shrink : {true, false}) {
    WriteFile(Path("big"), testing::RandomBytes(10 << 20, 3));
    WriteFile(Path("out"), "old");
    const std::string big = Path("big");
    bool changed = false;
    // Runs after transform_file has taken the input's size, and changes the file only once.
    // Returning true lets the transfer go on, so the failure has to come from the size check and
    // not from a cancel.
    const Progress change = [&](std::uint64_t, std::uint64_t) {
      if (!changed) {
        changed = true;
        if (shrink) {
          EXPECT_EQ(::truncate(big.c_str(), 5 << 20), 0);
        } else {
          std::ofstream(big, std::ios::app) << "more";
        }
      }
      return true;
    };
    EXPECT_EQ(transform_file(big, Path("out"), "k", change).status().message(),
              "cannot read input file \"" + big + "\": the file changed while it was read")
        << (shrink ? "shrunk" : "grown");
    EXPECT_EQ(ReadFile(Path("out")), "old");
  }
}

TEST_F(TransformFileTest, FailuresAreReportedAndWriteNothing) {
  WriteFile(Path("in"), "data");
  WriteFile(Path("kept"), "untouched");
  ::mkdir(Path("folder").c_str(), 0755);
  ASSERT_TRUE(testing::MakeFolder(Path("locked"), 0555));
  struct Case {
    std::string input, output, key, message;
  } cases[] = {
      {Path("missing"), Path("out"), "k",
       "cannot open input file \"" + Path("missing") + "\": No such file or directory"},
      {Path("folder"), Path("out"), "k",
       "cannot open input file \"" + Path("folder") + "\": Is a directory"},
      {"/dev/zero", Path("out"), "k", "cannot open input file \"/dev/zero\": not a regular file"},
      {Path("in"), Path("nowhere/out"), "k",
       "cannot write output file \"" + Path("nowhere/out") + "\": No such file or directory"},
      {Path("in"), Path("folder"), "k",
       "cannot write output file \"" + Path("folder") + "\": Is a directory"},
      {Path("in"), Path("kept"), "", "the key is empty: it needs at least one character"},
      {Path("in"), Path("kept"), std::string("\0k", 2),
       "the key is empty: it needs at least one character"},
  };
  // The empty-key rows name an existing output, "kept", whose content is checked at the end.
  for (const Case& c : cases) {
    StatusOr<std::uint64_t> n = transform_file(c.input, c.output, c.key);
    ASSERT_FALSE(n.ok()) << c.input << " -> " << c.output;
    EXPECT_EQ(n.status().message(), c.message);
  }
  // Root bypasses folder permissions, so this case needs an unprivileged run; the lambda hands the
  // message back as its result.
  EXPECT_EQ(testing::RunUnprivileged([&]() -> std::string {
              StatusOr<std::uint64_t> n = transform_file(Path("in"), Path("locked/out"), "k");
              if (n.ok()) return "an unwritable folder was written";
              return n.status().message();
            }),
            "cannot write output file \"" + Path("locked/out") + "\": Permission denied");
  // A read-only output is not replaced, though its folder is writable.
  ::mkdir(Path("open").c_str(), 0777);
  ::chmod(Path("open").c_str(), 0777);
  // Renaming over a file needs write permission on its folder, not on the file, so the folder's
  // 0777 mode alone would allow the replacement. The refusal must come from the target's own 0444
  // mode.
  WriteFile(Path("open/read-only"), "protected");
  ::chmod(Path("open/read-only").c_str(), 0444);
  EXPECT_EQ(testing::RunUnprivileged([&]() -> std::string {
              return transform_file(Path("in"), Path("open/read-only"), "k").status().message();
            }),
            "cannot write output file \"" + Path("open/read-only") + "\": Permission denied");
  EXPECT_EQ(ReadFile(Path("open/read-only")), "protected");
  // The -A option lists dot files too, so a hidden leftover would be seen.
  EXPECT_EQ(testing::RunProcess({"ls", "-A", Path("open")}).out, "read-only\n");
  EXPECT_EQ(ReadFile(Path("kept")), "untouched");
  // No "out" appears here: none of the failed cases created its output.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"folder", "in", "kept", "locked", "open"}));
  EXPECT_TRUE(std::filesystem::is_empty(Path("locked")));
}

}  // namespace
}  // namespace quorlix
