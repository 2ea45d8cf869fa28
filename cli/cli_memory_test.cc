// The memory that quorlix-cli takes for the files that promise the most for their size: rows
// wider than a strip, whose parts are decoded one at a time; a TIFF whose tiles take more than a
// strip, a GIF bomb and a damaged WebP, which are checked against the memory available, or
// refused before their frame exists.
//
// Peak memory is read from the kernel's count for the child (ru_maxrss). Under the sanitizers,
// which keep freed memory in quarantine and cannot start under an address space limit, only
// what the commands do is checked.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"

namespace quorlix {
namespace {

using testing::ReadFile;
using testing::WriteFile;

#ifdef QUORLIX_SANITIZED
constexpr bool kMeasured = false;
#else
constexpr bool kMeasured = true;
#endif

struct Measured {
  int exit_code = -1;
  long peak_kib = 0;
  std::string err;
};

// Runs quorlix-cli with args in dir, under an address space limit of limit_kib when it is not
// 0, and in the cgroup whose cgroup.procs is `cgroup` when that is not empty.
Measured RunMeasured(const std::vector<std::string>& args, const std::string& dir,
                     long limit_kib = 0, const std::string& cgroup = "") {
  int err[2];
  if (::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    if (limit_kib > 0) {
      const rlimit limit = {static_cast<rlim_t>(limit_kib) * 1024,
                            static_cast<rlim_t>(limit_kib) * 1024};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (!cgroup.empty()) {
      const int procs = ::open(cgroup.c_str(), O_WRONLY | O_CLOEXEC);
      const std::string pid = std::to_string(::getpid());
      if (procs < 0 || ::write(procs, pid.data(), pid.size()) < 0) ::_exit(125);
      ::close(procs);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv = {const_cast<char*>("quorlix-cli")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string cli = testing::CliPath();
    ::execv(cli.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  Measured m;
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) m.err.append(buffer, n);
  ::close(err[0]);
  int status = 0;
  rusage usage = {};
  ::wait4(pid, &status, 0, &usage);
  m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.peak_kib = usage.ru_maxrss;
  return m;
}

std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// An RLE8 BMP of width x 1 pixels in a couple of kilobytes: runs of 255 pixels of each grey,
// then the end of the bitmap, which leaves the rest palette entry 0.
std::string WideRleBmp(std::uint32_t width) {
  std::string palette, codes;
  for (int i = 0; i < 256; ++i) palette += std::string{char(i), char(i), char(i), '\0'};
  for (int i = 0; i < 500; ++i) codes += std::string{'\xff', static_cast<char>(i % 256)};
  codes += std::string("\0\1", 2);
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
  std::string info = Le32(40) + Le32(width) + Le32(1) + std::string("\1\0\x08\0", 4) + Le32(1) +
                     Le32(static_cast<std::uint32_t>(codes.size())) + Le32(2835) + Le32(2835) +
                     Le32(256) + Le32(0);
  return "BM" + Le32(offset + static_cast<std::uint32_t>(codes.size())) + Le32(0) + Le32(offset) +
         info + palette + codes;
}

// A memory cgroup of its own, below the process's, limited to `bytes`, where one can be made:
// cgroup v2 where the memory controller is delegated to the process's cgroup, or v1's memory
// hierarchy. Removed when it goes. Where none can be made, why not.
class MemoryCgroup {
 public:
  explicit MemoryCgroup(std::uint64_t bytes) {
    std::ifstream self("/proc/self/cgroup");
    std::string v1, v2;
    for (std::string line; std::getline(self, line);) {
      if (line.rfind("0::", 0) == 0) v2 = line.substr(3);
      const std::size_t first = line.find(':'), second = line.find(':', first + 1);
      if (second != std::string::npos) {
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if ((',' + controllers + ',').find(",memory,") != std::string::npos) {
          v1 = line.substr(second + 1);
        }
      }
    }
    const std::string name = "/quorlix-test-" + std::to_string(::getpid());
    std::string parent, limit;
    if (!v1.empty()) {
      parent = "/sys/fs/cgroup/memory" + (v1 == "/" ? "" : v1);
      limit = "memory.limit_in_bytes";
    } else if (!v2.empty()) {
      parent = "/sys/fs/cgroup" + (v2 == "/" ? "" : v2);
      limit = "memory.max";
      if (ReadFile(parent + "/cgroup.subtree_control").find("memory") == std::string::npos) {
        why_not_ = "cgroup v2's memory controller is not delegated to " + parent;
        return;
      }
    } else {
      why_not_ = "the process is in no memory cgroup";
      return;
    }
    if (::mkdir((parent + name).c_str(), 0755) != 0) {
      why_not_ = "cannot make " + parent + name + ": " + std::strerror(errno);
      return;
    }
    folder_ = parent + name;
    const int fd = ::open((folder_ + "/" + limit).c_str(), O_WRONLY | O_CLOEXEC);
    const std::string value = std::to_string(bytes);
    if (fd < 0 || ::write(fd, value.data(), value.size()) < 0) {
      why_not_ = "cannot set " + folder_ + "/" + limit + ": " + std::strerror(errno);
    }
    if (fd >= 0) ::close(fd);
  }
  ~MemoryCgroup() {
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }
  bool made() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  std::string procs() const { return folder_ + "/cgroup.procs"; }

 private:
  std::string folder_, why_not_;
};

class CliMemoryTest : public testing::CliTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("cli_memory_test"), 0); }
  // A black picture of width x height in the format that path's name and options give.
  void SaveBlack(const std::string& path, int width, int height, int bands) {
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, width, height, "bands", bands, nullptr), 0) << vips_error_buffer();
    ASSERT_EQ(vips_image_write_to_file(black, path.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(black);
  }
  // A noisy colour picture of width x height, which a sealed image can fill.
  void SaveNoise(const std::string& path, int width, int height) {
    VipsImage* bands[3] = {};
    for (int b = 0; b < 3; ++b) {
      ASSERT_EQ(
          vips_gaussnoise(&bands[b], width, height, "mean", 90.0 + 20 * b, "sigma", 30.0, nullptr),
          0);
    }
    VipsImage *joined = nullptr, *bytes = nullptr;
    ASSERT_EQ(vips_bandjoin(bands, &joined, 3, nullptr), 0);
    ASSERT_EQ(vips_cast_uchar(joined, &bytes, nullptr), 0);
    ASSERT_EQ(vips_image_write_to_file(bytes, path.c_str(), nullptr), 0) << vips_error_buffer();
    for (VipsImage* image : {bands[0], bands[1], bands[2], joined, bytes}) g_object_unref(image);
  }
};

// A row of 40,000,000 pixels in 2 KB: hidden in, extracted from and analysed a part of the row
// at a time, never more than a strip of it at once, and the hidden bytes come back.
TEST_F(CliMemoryTest, RowsWiderThanAStripAreReadInParts) {
  WriteFile(Path("wide.bmp"), WideRleBmp(40000000));
  WriteFile(Path("payload"), "hidden in a very wide row");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"hide", "-o", "out.bmp", "wide.bmp", "payload"},
        std::vector<std::string>{"extract", "out.bmp", "back"},
        std::vector<std::string>{"analyze", "wide.bmp"}}) {
    const Measured m = RunMeasured(args, dir_);
    EXPECT_EQ(m.exit_code, 0) << args[0] << ": " << m.err;
    if (kMeasured) {
      EXPECT_LT(m.peak_kib, 64 << 10) << args[0] << " took " << m.peak_kib << " KiB";
    }
  }
  EXPECT_EQ(ReadFile(Path("back")), "hidden in a very wide row");
  // Past the payload, the row is the BMP's greys and then entry 0, as any reader gives them.
  const std::string out = ReadFile(Path("out.bmp"));
  ASSERT_EQ(out.size(), 54u + (3u * 40000000u + 3) / 4 * 4);
  EXPECT_EQ(out.substr(54 + 3 * 1000, 3), std::string(3, '\x03'));  // pixel 1000: grey 3
  EXPECT_EQ(out.substr(54 + 3 * 39999999, 3), std::string(3, '\0'));
}

// Files that make their decoder hold more than a strip are checked against the memory that the
// process can have before anything is decoded, and refused with what they need; one that
// cannot be decoded is refused before its frame is allocated.
TEST_F(CliMemoryTest, LargeDecodesAreCheckedFirst) {
  SaveBlack(Path("tiled.tif[tile,tile-width=4096,tile-height=4096,compression=deflate]"), 16384,
            16384, 3);
  SaveBlack(Path("bomb.gif"), 6000, 6000, 3);
  WriteFile(Path("payload"), "p");
  for (const char* file : {"tiled.tif", "bomb.gif"}) {
    if (!kMeasured) break;
    const Measured m = RunMeasured({"hide", "-o", "out.bmp", file, "payload"}, dir_, 250 << 10);
    EXPECT_EQ(m.exit_code, 1) << file << ": " << m.err;
    EXPECT_NE(m.err.find("\": it needs "), std::string::npos) << m.err;
    EXPECT_NE(m.err.find(" MiB of memory to decode, but only "), std::string::npos) << m.err;
    EXPECT_FALSE(testing::FileExists(Path("out.bmp")));
  }
  // A lossless WebP of 16383 x 16383 whose data is cut after a few bytes.
  const std::uint32_t size = 16382 | 16382u << 14 | 1u << 28;  // width - 1, height - 1, alpha
  const std::string vp8l = "\x2f" + Le32(size) + std::string(7, '\0');
  const std::string chunk = "VP8L" + Le32(static_cast<std::uint32_t>(vp8l.size())) + vp8l;
  WriteFile(Path("cut.webp"),
            "RIFF" + Le32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk);
  WriteFile(Path("k"), "k\n");
  const Measured m =
      RunMeasured({"stego-decrypt", "--sealed", "--key-file", "k", "cut.webp", "in", "out"}, dir_);
  EXPECT_EQ(m.exit_code, 1) << m.err;
  EXPECT_NE(m.err.find("it is damaged"), std::string::npos) << m.err;
  if (kMeasured) {
    EXPECT_LT(m.peak_kib, 128 << 10) << "took " << m.peak_kib << " KiB";
  }
}

// Sealing and unsealing a 3 Mpx PNG and a JPEG under an address space limit (ulimit -v) and in
// a small memory cgroup, where the test can make one, either work or end in a refusal, exit 1
// and one line of our own: never killed by the kernel (137), never aborted (134).
TEST_F(CliMemoryTest, SealingUnderAMemoryLimitFailsWithOurMessage) {
  SaveNoise(Path("cover.png"), 2000, 1500);
  SaveNoise(Path("cover.jpg[Q=90]"), 2000, 1500);
  WriteFile(Path("payload"), testing::RandomBytes(3000, 7));
  WriteFile(Path("k"), "a key\n");
  struct Cover {
    const char *cover, *image;
  };
  const Cover covers[] = {{"cover.png", "sealed.png"}, {"cover.jpg", "sealed.jpg"}};
  for (const Cover& c : covers) {
    const Measured made = RunMeasured(
        {"stego-encrypt", "--sealed", "--key-file", "k", "-o", c.image, "payload", "out", c.cover},
        dir_);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  if (!kMeasured) return;
  auto check = [&](const std::string& how, long limit_kib, const std::string& cgroup) {
    for (const Cover& c : covers) {
      ::unlink(Path(std::string("again-") + c.image).c_str());
      ::unlink(Path("out2").c_str());
      const Measured seal =
          RunMeasured({"stego-encrypt", "--sealed", "--key-file", "k", "-o",
                       std::string("again-") + c.image, "payload", "out2", c.cover},
                      dir_, limit_kib, cgroup);
      const Measured unseal =
          RunMeasured({"stego-decrypt", "--sealed", "--key-file", "k", c.image, "in", "back"}, dir_,
                      limit_kib, cgroup);
      for (const Measured* m : {&seal, &unseal}) {
        const char* what = m == &seal ? "sealing" : "unsealing";
        ASSERT_TRUE(m->exit_code == 0 || m->exit_code == 1)
            << what << " " << c.cover << " " << how << ": exit " << m->exit_code << "\n"
            << m->err;
        if (m->exit_code == 1) {
          EXPECT_EQ(m->err.rfind("quorlix-cli: ", 0), 0u) << m->err;
          EXPECT_EQ(m->err.find('\n'), m->err.size() - 1) << "more than our line: " << m->err;
        }
      }
      if (seal.exit_code == 1) {
        EXPECT_FALSE(testing::FileExists(Path(std::string("again-") + c.image))) << how;
        EXPECT_FALSE(testing::FileExists(Path("out2"))) << how;
      }
    }
  };
  for (long mib : {120, 150, 250, 350})
    check("under ulimit -v " + std::to_string(mib) + " MiB", mib << 10, "");
  for (std::uint64_t mib : {100, 200}) {
    MemoryCgroup cgroup(mib << 20);
    if (!cgroup.made()) {
      std::cout << "no memory cgroup was made: " << cgroup.why_not() << "\n";
      break;
    }
    check("in a cgroup of " + std::to_string(mib) + " MiB", 0, cgroup.procs());
  }
}

}  // namespace
}  // namespace quorlix
