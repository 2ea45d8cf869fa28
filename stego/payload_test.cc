#include "stego/payload.h"

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class PayloadTest : public testing::TempDirTest {};

TEST_F(PayloadTest, FileToStringKeepsEveryByte) {
  for (const std::string& bytes :
       {std::string(), std::string("x"), std::string("\0\n\r\xff line\r\n", 11),
        testing::RandomBytes(70000, 3)}) {
    WriteFile(Path("f"), bytes);
    StatusOr<char_array> buffer = file_to_string(Path("f"), 1 << 20);
    ASSERT_TRUE(buffer.ok()) << buffer.status().message();
    ASSERT_EQ(buffer->size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(std::string(buffer->data.get(), bytes.size()), bytes);
  }
}

TEST_F(PayloadTest, StringToFileWritesExactlyTheBufferOverALongerFile) {
  WriteFile(Path("out"), std::string(5000, 'x'));
  StatusOr<char_array> buffer = make_char_array(3);
  ASSERT_TRUE(buffer.ok());
  std::copy_n("\0\n\r", 3, buffer->data.get());
  ASSERT_TRUE(string_to_file(*buffer, Path("out")).ok());
  EXPECT_EQ(ReadFile(Path("out")), std::string("\0\n\r", 3));
  ASSERT_TRUE(string_to_file(char_array{}, Path("empty")).ok());
  EXPECT_TRUE(testing::FileExists(Path("empty")));
  EXPECT_EQ(ReadFile(Path("empty")), "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"empty", "out"}));
}

TEST_F(PayloadTest, RefusesMissingOversizedAndNonRegularFiles) {
  WriteFile(Path("big"), std::string(11, 'b'));
  struct Case {
    std::string path, message;
  } cases[] = {
      {Path("missing"),
       "cannot open payload file \"" + Path("missing") + "\": No such file or directory"},
      {dir_, "cannot open payload file \"" + dir_ + "\": Is a directory"},
      {"/dev/urandom", "cannot open payload file \"/dev/urandom\": not a regular file"},
      {Path("big"),
       "payload file \"" + Path("big") + "\" is 11 bytes, more than the image can hold (10 bytes)"},
  };
  for (const Case& c : cases) {
    StatusOr<char_array> buffer = file_to_string(c.path, 10);
    ASSERT_FALSE(buffer.ok()) << c.path;
    EXPECT_EQ(buffer.status().message(), c.message);
  }
}

TEST_F(PayloadTest, FailedWriteLeavesTheOldFile) {
  WriteFile(Path("keep"), "old");
  ::mkdir(Path("keep.d").c_str(), 0755);
  StatusOr<char_array> buffer = make_char_array(1);
  ASSERT_TRUE(buffer.ok());
  EXPECT_FALSE(string_to_file(*buffer, Path("keep.d")).ok());
  EXPECT_FALSE(string_to_file(*buffer, Path("no/such/folder")).ok());
  EXPECT_EQ(ReadFile(Path("keep")), "old");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"keep", "keep.d"}));
}

TEST(MakeCharArrayTest, ReportsMemoryUnavailable) {
  StatusOr<char_array> buffer = make_char_array(std::int64_t{1} << 62);
  ASSERT_FALSE(buffer.ok());
  EXPECT_EQ(buffer.status().message(), "Memory unavaliable");
}

}  // namespace
}  // namespace quorlix
