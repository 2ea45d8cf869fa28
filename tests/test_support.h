// Helpers shared by the tests: a fresh temporary folder per test, whole-file reads and writes,
// and running a program with captured output.
#ifndef QUORLIX_TESTS_TEST_SUPPORT_H_
#define QUORLIX_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorlix::testing {

// A test whose files live in a folder of its own, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The path of name inside the test's folder.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Names of the folder's entries, sorted.
  std::vector<std::string> Entries() const;

  std::string dir_;
};

std::string ReadFile(const std::string& path);
// Writes bytes into path, which then has mode 0644 whatever the umask.
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Makes the folder path with exactly this mode, whatever the umask; false if it cannot.
bool MakeFolder(const std::string& path, unsigned mode);
// Deterministic pseudo-random bytes.
std::string RandomBytes(std::size_t n, unsigned seed);
// A colour PPM image of width x height pseudo-random pixels.
void WriteRandomPpm(const std::string& path, int width, int height, unsigned seed);
// A photo-like picture, smooth fields with a little noise, as a PPM: what a camera's JPEG holds.
void WritePhotoPpm(const std::string& path, int width, int height, unsigned seed = 1);
// A JPEG from libjpeg with the markers that cameras and editors add after its JFIF header:
// EXIF, an ICC profile in two parts, XMP and a comment.
std::string WithCameraMarkers(const std::string& jpeg);
// Compresses the picture ppm into the JPEG jpeg with cjpeg and these options; false, with the
// test failed and cjpeg's message, when it cannot.
bool Cjpeg(const std::vector<std::string>& options, const std::string& ppm,
           const std::string& jpeg);

// Little-endian 16- and 32-bit numbers, as BMP stores them.
std::string Le16(unsigned v);
std::string Le32(std::uint32_t v);

// A BMP with a 40-byte info header, its rows given in the file's order (bottom row first
// unless top_down, which stores a negative height) and unpadded; padding is filled with pad.
std::string Bmp(int width, int height, int bpp, const std::vector<std::string>& rows,
                const std::string& palette = "", std::uint32_t compression = 0,
                const std::string& masks = "", bool top_down = false, char pad = '\0');

struct ProcessResult {
  int exit_code = -1;  // -1 unless the process exited normally
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH when it has no slash) with the given standard input, in
// working directory cwd (empty: the current one), and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::string& cwd = "");

// Starts the built window program in folder dir, its standard output and error going to
// stdout.txt and stderr.txt there, with these "NAME=VALUE" settings added to its environment,
// and returns its process id; StopProgram kills it and waits.
int StartProgram(const std::string& dir, const std::vector<std::string>& environment = {});
void StopProgram(int& pid);

// Runs body in a child process without root's privileges (as user and group 65534 when the
// tests run as root), so that permission checks apply. Returns what body returned (empty for
// success), or a description of how the child failed.
std::string RunUnprivileged(const std::function<std::string()>& body);

// Runs body in a child process whose files may not grow beyond max_bytes, as on a full disk:
// writes past it fail with EFBIG ("File too large").
std::string RunWithFileSizeLimit(long max_bytes, const std::function<std::string()>& body);

// The folder that holds the built programs.
std::string BuildDir();
// The path of a fixture in the source tree's tests/data.
std::string TestData(const std::string& name);
// The path of a file of the source tree, such as a document.
std::string SourceFile(const std::string& name);

// The known answers that a document of the source tree lists: the lines "name: value" of the
// first fenced block after its heading "## Known answers", by name, with each "\\n" in a value
// a line feed. Fails the test, and gives none, when the document has no such block.
std::map<std::string, std::string> DocumentKnownAnswers(const std::string& document);
// The bytes that a string of hexadecimal digits spells; spaces between them are ignored.
std::string FromHex(const std::string& hex);
std::string ToHex(const std::string& bytes);

// A copy of the built program `name`, in a folder of the process's that every user can reach,
// removed when the process ends.
std::string ReachableCopy(const std::string& name);

}  // namespace quorlix::testing

#endif  // QUORLIX_TESTS_TEST_SUPPORT_H_
