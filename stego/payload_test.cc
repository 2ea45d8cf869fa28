/*
 * Checks that a payload is read whole and unchanged, that the size limit holds to the byte, and
 * that a failed allocation comes back as an error. A regular file's size is known before reading,
 * while a pipe must be read to its end, so the two take different paths through the reader and are
 * tried separately.
 */
#include "stego/payload.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::WriteFile;

class PayloadTest : public testing::TempDirTest {};

const Status kTooLarge = Status::Error("too large");

TEST_F(PayloadTest, FileToStringKeepsEveryByte) {
  // The explicit length of 11 keeps the leading zero byte, at which a plain C string would end.
  for (const std::string& bytes :
       {std::string(), std::string("x"), std::string("\0\n\r\xff line\r\n", 11),
        testing::RandomBytes(70000, 3)}) {
    WriteFile(Path("f"), bytes);
    StatusOr<InputFile> in = InputFile::Open(Path("f"), "payload file");
    ASSERT_TRUE(in.ok());
    StatusOr<char_array> buffer = file_to_string(*in, 1 << 20, kTooLarge);
    ASSERT_TRUE(buffer.ok()) << buffer.status().message();
    ASSERT_EQ(buffer->size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(std::string(buffer->data.get(), bytes.size()), bytes);
  }
}

// A file over the limit is refused from its size; a stream as soon as it passes the limit.
TEST_F(PayloadTest, RefusesMoreThanTheLimitFromAFileOrAStream) {
  WriteFile(Path("big"), std::string(11, 'b'));
  StatusOr<InputFile> file = InputFile::Open(Path("big"), "payload file");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file_to_string(*file, 10, kTooLarge).status().message(), "too large");
  EXPECT_TRUE(file_to_string(*file, 11, kTooLarge).ok());

  for (std::size_t n : {10u, 11u}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string bytes(n, 's');
    // So few bytes fit in the pipe's buffer, so the write does not wait for a reader. Closing the
    // write end then gives the reader its end of stream.
    ASSERT_EQ(::write(fds[1], bytes.data(), n), static_cast<ssize_t>(n));
    ::close(fds[1]);
    // Standard input is replaced only while the stream is opened and put back before the reading
    // starts, so the opened stream must go on reading the pipe by itself.
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    StatusOr<InputFile> stream = InputFile::Open(Endpoint::StandardStream(), "input file");
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ASSERT_TRUE(stream.ok());
    StatusOr<char_array> got = file_to_string(*stream, 10, kTooLarge);
    if (n == 10) {
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_EQ(std::string(got->data.get(), 10), bytes);
    } else {
      EXPECT_EQ(got.status().message(), "too large");
    }
  }
}

TEST(MakeCharArrayTest, ReportsMemoryUnavailable) {
  StatusOr<char_array> buffer = make_char_array(std::int64_t{1} << 62);
  ASSERT_FALSE(buffer.ok());
  EXPECT_EQ(buffer.status().message(), "Memory unavaliable");
}

}  // namespace
}  // namespace quorlix
