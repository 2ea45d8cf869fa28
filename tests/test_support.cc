/*
 * Gives the tests a scratch folder each, files and pictures with reproducible content, child
 * processes to run commands or test code in, and readers for known answers. Two kinds of child
 * exist: RunProcess and StartProgram exec another program, while RunInChild forks without exec so
 * that a test's own code can lose its privileges or meet a file size limit without changing the
 * test process. Results come back through pipes that are drained to their end before the child is
 * waited for. Helpers report trouble as test failures, as a returned string or as a return value,
 * and ReachableCopy alone keeps state between calls, a folder removed at exit.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace quorlix::testing {

void TempDirTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorlix-test-XXXXXX").string();
  // mkdtemp overwrites the X's inside pattern, so dir_ can take the name only afterwards. It makes
  // the folder with mode 0700, which would shut out a test body that has given up root.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  ::chmod(dir_.c_str(), 0755);  // open to RunUnprivileged
}

// Errors land in ignored, so that trouble in cleaning up does not fail a test that passed.
void TempDirTest::TearDown() {
  std::error_code ignored;
  // Give back write permission that a test may have taken away, so the folder can go.
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir_, ignored)) {
    if (entry.is_directory(ignored)) {
      // The iterator enters a folder only on its next step, so the permission added here is in
      // place by then. Files need no change, since removing one takes write permission on its
      // folder.
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  // The iteration does not yield dir_ itself.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(dir_, ignored);
}

// Lists one level only, folders included. The order of a directory iteration is unspecified, so
// the names are sorted to make two listings comparable.
std::vector<std::string> TempDirTest::Entries() const {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as an empty string, so a test that must tell a missing file
// from an empty one needs FileExists too.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Readable by everyone whatever the umask, as the tests that run unprivileged need.
  ::chmod(path.c_str(), 0644);
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// mkdir's mode is cut by the umask, while chmod sets exactly the one asked for. A folder that
// already exists gives false and keeps its mode.
bool MakeFolder(const std::string& path, unsigned mode) {
  return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes everywhere; tests may
// rely on that for their expected values.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// For 150 x 150 this is a header of 15 bytes and 67,500 bytes of samples.
void WriteRandomPpm(const std::string& path, int width, int height, unsigned seed) {
  WriteFile(path, "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
                      RandomBytes(static_cast<std::size_t>(width) * height * 3, seed));
}

// The casts keep the low eight bits, low byte first: 0x1234 becomes 34 12, and bits above the
// sixteenth are dropped.
std::string Le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// Rows are written in the order given, so the caller puts the bottom row first unless top_down is
// set. No row may be longer than the stride, or the padding length would wrap around.
std::string Bmp(int width, int height, int bpp, const std::vector<std::string>& rows,
                const std::string& palette, std::uint32_t compression, const std::string& masks,
                bool top_down, char pad) {
  // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which round up to 12
  // bytes, 9 of pixels and 3 of pad.
  const std::size_t stride = (static_cast<std::size_t>(width) * bpp + 31) / 32 * 4;
  std::string pixels;
  for (const std::string& row : rows) pixels += row + std::string(stride - row.size(), pad);
  // 54 is the 14-byte file header plus the 40-byte info header; the masks and then the palette
  // stand between them and the pixels.
  const std::uint32_t offset = static_cast<std::uint32_t>(54 + masks.size() + palette.size());
  // A negative height marks a top-down picture: 2 rows are stored as 0xFFFFFFFE.
  const std::uint32_t stored_height =
      top_down ? static_cast<std::uint32_t>(-height) : static_cast<std::uint32_t>(height);
  // A palette entry takes four bytes, so a palette of 1,024 bytes is declared as 256 colours.
  return "BM" + Le32(offset + static_cast<std::uint32_t>(pixels.size())) + Le32(0) + Le32(offset) +
         Le32(40) + Le32(static_cast<std::uint32_t>(width)) + Le32(stored_height) + Le16(1) +
         Le16(static_cast<unsigned>(bpp)) + Le32(compression) +
         Le32(static_cast<std::uint32_t>(pixels.size())) + Le32(2835) + Le32(2835) +
         Le32(static_cast<std::uint32_t>(palette.size() / 4)) + Le32(0) + masks + palette + pixels;
}

namespace {

// Makes one read, which blocks if nothing is there yet: RunProcess polls first, RunInChild lets it
// wait. End of file or a real error clears open; an interrupted read leaves it set, so the
// caller's loop tries again.
void ReadAvailable(int fd, std::string& into, bool& open) {
  char chunk[65536];
  ssize_t got = ::read(fd, chunk, sizeof chunk);
  if (got > 0) {
    into.append(chunk, static_cast<std::size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    open = false;
  }
}

// The Debian package of each command that the tests run and a minimal system lacks; every one
// is installed by scripts/install-deps test.
const char* PackageOf(const std::string& command) {
  static const std::pair<const char*, const char*> kPackages[] = {
      {"cjpeg", "libjpeg-turbo-progs"},
      {"djpeg", "libjpeg-turbo-progs"},
      {"jpegtran", "libjpeg-turbo-progs"},
      {"vips", "libvips-tools"},
      {"xdotool", "xdotool"},
      {"xmodmap", "x11-xserver-utils"},
  };
  for (const auto& [name, package] : kPackages) {
    if (command == name) return package;
  }
  return nullptr;
}

}  // namespace

// Blocks until the child has closed both outputs and exited. A child killed by a signal leaves
// exit_code at its initial value.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::string& cwd) {
  std::signal(SIGPIPE, SIG_IGN);  // a child may exit before it has read all of its input
  int in_pipe[2], out_pipe[2], err_pipe[2], exec_pipe[2];
  // Close-on-exec rids the child of the original descriptors, while the copies that dup2 makes
  // stay open. Without it the child would hold the write end of its own input and never see its
  // end.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) ||
      ::pipe2(exec_pipe, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::setsid();  // no controlling terminal, as in CI
    // Nothing goes into the exec pipe here, so a bad cwd shows up as exit code 126 and not as a
    // command that cannot run.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // The exec pipe closes unread on a successful exec; a failure sends its reason.
    const int err = errno;
    if (::write(exec_pipe[1], &err, sizeof err) < 0) ::_exit(127);
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(exec_pipe[1]);
  int exec_error = 0;
  // Waits until the exec succeeds, which closes the pipe and gives 0 bytes, or fails, which gives
  // a whole int. The parent must have closed its own write end first, or this read would never
  // end.
  const bool not_run = ::read(exec_pipe[0], &exec_error, sizeof exec_error) == sizeof exec_error;
  ::close(exec_pipe[0]);
  // The failure is recorded but the function goes on: the loop below meets two closed outputs, and
  // the result carries exit code 127.
  if (not_run) {
    const char* package = PackageOf(argv[0]);
    ADD_FAILURE() << "this test needs the command " << argv[0]
                  << ", which cannot run: " << std::strerror(exec_error)
                  << (package ? std::string("; it comes from Debian's package ") + package +
                                    ", which scripts/install-deps test installs"
                              : std::string());
  }
  // Feed standard input and drain both outputs together, so that no pipe fills up; a blocking
  // write of a large input would wait for the child, which may wait for us to read.
  ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  std::size_t fed = 0;
  if (input.empty()) ::close(in_pipe[1]);
  ProcessResult result;
  bool out_open = true, err_open = true, in_open = !input.empty();
  while (out_open || err_open) {
    // poll skips an entry whose descriptor is negative, which takes the input out once it is fed.
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0},
                     {err_pipe[0], POLLIN, 0},
                     {in_open ? in_pipe[1] : -1, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    // Any event counts, not just POLLIN: a closed pipe with nothing left in it reports only a
    // hang-up, and the read that follows finds the end.
    if (out_open && fds[0].revents) ReadAvailable(out_pipe[0], result.out, out_open);
    if (err_open && fds[1].revents) ReadAvailable(err_pipe[0], result.err, err_open);
    if (in_open && fds[2].revents) {
      ssize_t put = ::write(in_pipe[1], input.data() + fed, input.size() - fed);
      if (put > 0) fed += static_cast<std::size_t>(put);
      // A full pipe (EAGAIN) waits for the next round. Another error, such as EPIPE from a child
      // that has stopped reading, ends the feeding without failing the test.
      if ((put < 0 && errno != EAGAIN) || fed == input.size()) {
        ::close(in_pipe[1]);
        in_open = false;
      }
    }
  }
  if (in_open) ::close(in_pipe[1]);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

namespace {

// The threads of this process.
int Threads() {
  int threads = 0;
  for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)task;
    ++threads;
  }
  return threads;
}

// Runs prepare and then body in a child process and returns what body returned. The child is a
// fork that does not exec, so the process must have one thread: a library's threads would be
// gone in the child, with any lock they held (ImageMagick's OpenMP made such children hang).
std::string RunInChild(const std::function<bool()>& prepare,
                       const std::function<std::string()>& body) {
  // This text returns the same way as the body's own result, so a test that compares the result
  // shows it as a mismatch.
  if (Threads() != 1) return "a fork without exec in a process that runs other threads";
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    // The child leaves through _exit, so exit handlers inherited from the test process,
    // RemoveReachableFolder among them, do not run in it. A gtest failure recorded in body dies
    // with the child; body has to report through its string.
    if (!prepare()) ::_exit(3);
    std::string failure = body();
    if (::write(report[1], failure.data(), failure.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(report[1]);
  // Read to the end before waiting: a child with more to say than the pipe holds would block in
  // its write and never exit.
  std::string failure;
  bool open = true;
  while (open) ReadAvailable(report[0], failure, open);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The message shows the raw wait status, so a prepare that failed with exit code 3 reads as 768
  // (3 x 256).
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child failed with status " + std::to_string(status) + ": " + failure;
  }
  return failure;
}

}  // namespace

std::string RunUnprivileged(const std::function<std::string()>& body) {
  // Root passes over permission bits, so it has to be given up for a locked folder to refuse
  // anything. The group goes first, since after setuid the process may no longer change it. A
  // process that is not root runs the body as it is.
  return RunInChild(
      [] { return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0); }, body);
}

std::string RunWithFileSizeLimit(long max_bytes, const std::function<std::string()>& body) {
  return RunInChild(
      [max_bytes] {
        // With the signal ignored, a write past the limit fails with EFBIG, "File too large",
        // instead of killing the child. The limit holds for each file by itself and does not touch
        // the report pipe.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(max_bytes), static_cast<rlim_t>(max_bytes)};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
      },
      body);
}

// Returns without waiting, so a child that could not start is seen only by its exit code, 126 or
// 127. The caller hands the pid to StopProgram to end and reap it.
int StartProgram(const std::string& dir, const std::vector<std::string>& environment) {
  const std::string program = BuildDir() + "/quorlix";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    for (const std::string& setting : environment) {
      // Split at the first equals sign, so A=b=c sets A to b=c.
      const std::size_t equals = setting.find('=');
      if (equals == std::string::npos ||
          ::setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1) != 0) {
        ::_exit(126);
      }
    }
    // Opened after the chdir, so both files land in dir.
    if (!std::freopen("stdout.txt", "w", stdout) || !std::freopen("stderr.txt", "w", stderr)) {
      ::_exit(126);
    }
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void StopProgram(int& pid) {
  // kill with 0 or -1 would signal a whole group or every process it may reach. Setting pid to -1
  // below makes a second call harmless.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

void WritePhotoPpm(const std::string& path, int width, int height, unsigned seed) {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  unsigned noise = seed;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Unsigned arithmetic wraps by definition, so the noise repeats for a seed. The high half
        // is used because the low bits of such a generator have short periods.
        noise = noise * 1103515245u + 12345u;
        // A smooth wave, shifted for each channel, plus noise of -6 to 6: values stay between 32
        // and 224.
        const double v = 128 + 90 * std::sin(0.031 * x + 0.7 * c + seed) * std::cos(0.023 * y) +
                         static_cast<double>((noise >> 16) % 13) - 6;
        ppm += static_cast<char>(std::lround(std::fmin(255, std::fmax(0, v))));
      }
    }
  }
  WriteFile(path, ppm);
}

// Expects the JFIF segment right after SOI, as its length is read from bytes 4 and 5, and puts the
// new segments directly behind it.
std::string WithCameraMarkers(const std::string& jpeg) {
  auto segment = [](int marker, const std::string& body) {
    // The length counts its own two bytes but not the marker, and is stored high byte first.
    const std::size_t n = body.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8),
                       static_cast<char>(n & 0xFF)} +
           body;
  };
  // A length of 16 puts the end at byte 20: two bytes of SOI, two of marker, then the segment.
  const std::size_t jfif_end =
      4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
  // The explicit lengths keep the zero bytes inside the literals, where a plain conversion would
  // stop. The ICC profile comes in two pieces, numbered 1 and 2 of 2.
  return jpeg.substr(0, jfif_end) + segment(0xE1, std::string("Exif\0\0MM\0*", 10) + "camera") +
         segment(0xE2, std::string("ICC_PROFILE\0\x01\x02", 14) + std::string(300, 'p')) +
         segment(0xE2, std::string("ICC_PROFILE\0\x02\x02", 14) + std::string(200, 'q')) +
         segment(0xE1, "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + "<x:xmpmeta/>") +
         segment(0xFE, "a comment") + jpeg.substr(jfif_end);
}

bool Cjpeg(const std::vector<std::string>& options, const std::string& ppm,
           const std::string& jpeg) {
  std::vector<std::string> argv = {"cjpeg"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-outfile", jpeg, ppm});
  const ProcessResult made = RunProcess(argv);
  EXPECT_EQ(made.exit_code, 0) << made.err;
  return made.exit_code == 0;
}

std::string BuildDir() { return QUORLIX_BUILD_DIR; }

std::string TestData(const std::string& name) {
  return std::string(QUORLIX_TEST_DATA) + "/" + name;
}

std::string SourceFile(const std::string& name) {
  return std::string(QUORLIX_SOURCE_DIR) + "/" + name;
}

// Reads the first fenced block after the heading, one "name: value" per line. Lines without ": "
// are skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> DocumentKnownAnswers(const std::string& document) {
  std::istringstream text(ReadFile(SourceFile(document)));
  std::map<std::string, std::string> answers;
  std::string line;
  bool heading = false, inside = false;
  while (std::getline(text, line)) {
    if (!heading) {
      heading = line == "## Known answers";
    } else if (line.rfind("```", 0) == 0) {
      if (inside) break;
      inside = true;
    } else if (inside) {
      const std::size_t colon = line.find(": ");
      if (colon == std::string::npos) continue;
      const std::size_t start = line.find_first_not_of(' ', colon + 1);
      std::string value = start == std::string::npos ? "" : line.substr(start);
      // The document writes a newline as a backslash and an n, to keep each answer on one line.
      for (std::size_t at; (at = value.find("\\n")) != std::string::npos;)
        value.replace(at, 2, "\n");
      answers[line.substr(0, colon)] = value;
    }
  }
  EXPECT_FALSE(answers.empty()) << document << " lists no known answers";
  return answers;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  // -1 means that no first digit is waiting for its partner.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    // Only lower-case letters pass, the form that ToHex writes.
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : c >= 'a' && c <= 'f'                      ? c - 'a' + 10
                                                                  : -1;
    EXPECT_GE(digit, 0) << "not a hexadecimal digit in " << hex;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high << 4 | digit));
      high = -1;
    }
  }
  EXPECT_LT(high, 0) << "an odd number of digits in " << hex;
  return bytes;
}

std::string ToHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // As unsigned char, since a negative char would index before the digits.
  for (unsigned char b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

namespace {

// A plain array, for the exit handler that removes the folder, which runs after the static
// destructors.
char reachable_folder[4096] = "";

void RemoveReachableFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(reachable_folder, ignored);
}

}  // namespace

std::string ReachableCopy(const std::string& name) {
  // The folder is made on the first call and shared by later ones, so its exit handler is
  // registered once.
  if (reachable_folder[0] == '\0') {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorlix-bin-XXXXXX").string();
    // The size check leaves room for the terminating zero that memcpy takes along.
    if (pattern.size() >= sizeof reachable_folder || ::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a folder for " << name;
      return "";
    }
    ::chmod(pattern.c_str(), 0755);
    std::memcpy(reachable_folder, pattern.c_str(), pattern.size() + 1);
    std::atexit(RemoveReachableFolder);
  }
  const std::string copy = std::string(reachable_folder) + "/" + name;
  // A name asked for again gets the copy already made.
  if (!FileExists(copy)) {
    std::error_code failed;
    std::filesystem::copy_file(BuildDir() + "/" + name, copy, failed);
    if (failed) ADD_FAILURE() << "cannot copy " << name << ": " << failed.message();
    ::chmod(copy.c_str(), 0755);
  }
  return copy;
}

}  // namespace quorlix::testing
