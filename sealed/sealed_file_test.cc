#include "sealed/sealed_file.h"

#include <string>
#include <vector>

#include "tests/sha256.h"
#include "tests/test_support.h"

namespace quorlix::sealed {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::Sha256Hex;
using testing::WriteFile;

class SealedFileTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    set_kdf_for_testing(kTestKdfCost);
  }
  void TearDown() override {
    set_kdf_for_testing(kKdfCost);
    set_salt_for_testing(nullptr);
    TempDirTest::TearDown();
  }
};

// Sizes around the chunks' edges come back whole, and the sealed file is as long as the
// format says: the salt, the bytes, and a tag per chunk.
TEST_F(SealedFileTest, RoundTripsAcrossChunkEdges) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kChunkBytes - 1, kChunkBytes,
                           kChunkBytes + 1, 2 * kChunkBytes + 5}) {
    const std::string plain = testing::RandomBytes(size, static_cast<unsigned>(size));
    WriteFile(Path("plain"), plain);
    StatusOr<std::uint64_t> sealed = seal_file(Path("plain"), Path("sealed"), "the key");
    ASSERT_TRUE(sealed.ok()) << sealed.status().message();
    EXPECT_EQ(*sealed, size);
    const std::string file = ReadFile(Path("sealed"));
    EXPECT_EQ(file.size(), sealed_size(size)) << size;
    // No 64 plain bytes in a row show through (a shorter piece may turn up in random bytes).
    if (size >= 64) {
      EXPECT_EQ(file.find(plain.substr(0, 64)), std::string::npos) << size;
    }
    StatusOr<std::uint64_t> opened = open_file(Path("sealed"), Path("back"), "the key");
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    EXPECT_EQ(*opened, size);
    EXPECT_TRUE(ReadFile(Path("back")) == plain) << size;
  }
}

// Any change to a sealed file, and a wrong key, fail alike, and leave the output as it was.
TEST_F(SealedFileTest, EveryChangeAndAWrongKeyAreRefusedAndNothingIsWritten) {
  WriteFile(Path("plain"), testing::RandomBytes(2 * kChunkBytes + 100, 3));
  ASSERT_TRUE(seal_file(Path("plain"), Path("sealed"), "the key").ok());
  const std::string good = ReadFile(Path("sealed"));
  const std::size_t full = kChunkBytes + kTagBytes;
  auto flipped = [&](std::size_t at) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 1);
    return s;
  };
  const struct {
    const char* what;
    std::string file;
    std::string key;
  } cases[] = {
      {"a wrong key", good, "the kez"},
      {"the salt changed", flipped(3), "the key"},
      {"the first chunk changed", flipped(kSaltBytes + 10), "the key"},
      {"a tag changed", flipped(kSaltBytes + full - 1), "the key"},
      {"the last chunk changed", flipped(good.size() - 40), "the key"},
      {"one byte cut off", good.substr(0, good.size() - 1), "the key"},
      {"the last chunk cut off", good.substr(0, kSaltBytes + 2 * full), "the key"},
      {"a byte more", good + "x", "the key"},
      {"two chunks swapped",
       good.substr(0, kSaltBytes) + good.substr(kSaltBytes + full, full) +
           good.substr(kSaltBytes, full) + good.substr(kSaltBytes + 2 * full),
       "the key"},
      {"the salt alone", good.substr(0, kSaltBytes), "the key"},
      {"an empty file", "", "the key"},
      {"a plain file", std::string(5000, 'p'), "the key"},
  };
  for (const auto& c : cases) {
    WriteFile(Path("input"), c.file);
    WriteFile(Path("output"), "kept");
    StatusOr<std::uint64_t> opened = open_file(Path("input"), Path("output"), c.key);
    EXPECT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.status().message(),
              "cannot unseal input file \"" + Path("input") + "\": " + kCannotUnseal)
        << c.what;
    EXPECT_EQ(ReadFile(Path("output")), "kept") << c.what;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"input", "output", "plain", "sealed"}))
        << c.what;
  }
}

// A thousand random keys, none of them the right one: every one is told.
TEST_F(SealedFileTest, AThousandWrongKeysAreAllDetected) {
  WriteFile(Path("plain"), "a short secret");
  ASSERT_TRUE(seal_file(Path("plain"), Path("sealed"), "the right key").ok());
  int detected = 0;
  for (unsigned i = 0; i < 1000; ++i) {
    std::string key = testing::RandomBytes(1 + i % 40, 1000 + i);
    for (char& c : key) c = c == '\0' ? 'z' : c;
    detected += !open_file(Path("sealed"), Path("back"), key).ok();
  }
  EXPECT_EQ(detected, 1000);
  EXPECT_FALSE(FileExists(Path("back")));
}

// The format's own bytes, at its real cost: the format document's key, salt and file give its
// sealed file, so that no change to the key derivation, the nonces or the chunks can slip in.
// The hash was checked against a separate program written from the format's table over
// libsodium alone.
TEST_F(SealedFileTest, KnownAnswer) {
  const auto answers = testing::DocumentKnownAnswers("docs/sealed-format.md");
  set_kdf_for_testing(kKdfCost);
  const std::string salt_bytes = testing::FromHex(answers.at("sealed file salt"));
  ASSERT_EQ(salt_bytes.size(), kSaltBytes);
  Salt salt;
  std::copy(salt_bytes.begin(), salt_bytes.end(), salt.begin());
  set_salt_for_testing(&salt);
  WriteFile(Path("plain"), answers.at("sealed file plain text"));
  ASSERT_TRUE(seal_file(Path("plain"), Path("sealed"), answers.at("key")).ok());
  const std::string sealed = ReadFile(Path("sealed"));
  EXPECT_EQ(sealed.substr(0, kSaltBytes), salt_bytes);
  EXPECT_EQ(Sha256Hex(sealed), answers.at("sealed file sha256"));
}

// A key derivation that cannot have its memory says how much it needs, and nothing is written.
TEST_F(SealedFileTest, KeyDerivationWithoutItsMemorySaysWhatItNeeds) {
  set_kdf_for_testing({1, std::size_t{1} << 43});  // 8 TiB, more than Argon2id may take
  Keys keys;
  EXPECT_EQ(derive_keys("k", Salt{}, keys).message(),
            "cannot derive the key: Argon2id needs 8,388,608 MiB");
  WriteFile(Path("plain"), "plain");
  EXPECT_EQ(seal_file(Path("plain"), Path("sealed"), "k").status().message(),
            "cannot derive the key: Argon2id needs 8,388,608 MiB");
  EXPECT_FALSE(FileExists(Path("sealed")));
}

// The capacity in plain bytes of a body of a given size: the most that fits, and one more does
// not.
TEST(SealedSizesTest, PlainCapacityIsTheMostThatFits) {
  EXPECT_EQ(plain_capacity(kTagBytes - 1), -1);
  EXPECT_EQ(plain_capacity(kTagBytes), 0);
  for (std::uint64_t body :
       {std::uint64_t{kTagBytes}, std::uint64_t{100}, std::uint64_t{kChunkBytes},
        std::uint64_t{kChunkBytes + kTagBytes}, std::uint64_t{kChunkBytes + 2 * kTagBytes},
        std::uint64_t{kChunkBytes + 2 * kTagBytes - 1}, std::uint64_t{5 * kChunkBytes + 77}}) {
    const std::int64_t plain = plain_capacity(body);
    ASSERT_GE(plain, 0) << body;
    EXPECT_LE(body_size(static_cast<std::uint64_t>(plain)), body) << body;
    EXPECT_GT(body_size(static_cast<std::uint64_t>(plain) + 1), body) << body;
  }
}

}  // namespace
}  // namespace quorlix::sealed
