#include "io/memory_limit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quorlix {
namespace {

class MemoryLimitTest : public testing::TempDirTest {
 protected:
  // Writes a cgroup folder's files, below the test's root.
  void Cgroup(const std::string& folder,
              const std::vector<std::pair<std::string, std::string>>& f) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
      if (at == folder.size() || folder[at] == '/')
        ::mkdir((dir_ + folder.substr(0, at)).c_str(), 0700);
    }
    for (const auto& [name, content] : f) testing::WriteFile(dir_ + folder + "/" + name, content);
  }
  MemoryFiles Files(const std::string& cgroup, const std::string& mountinfo) {
    testing::WriteFile(Path("cgroup"), cgroup);
    testing::WriteFile(Path("mountinfo"), mountinfo);
    testing::WriteFile(Path("meminfo"), "MemTotal: 24000000 kB\nMemAvailable: 16000000 kB\n");
    MemoryFiles files;
    files.meminfo = Path("meminfo");
    files.self_cgroup = Path("cgroup");
    files.self_mountinfo = Path("mountinfo");
    files.root = dir_;
    files.rlimits = false;
    return files;
  }
};

constexpr std::uint64_t kMiB = 1 << 20;

// cgroup v2: the process's cgroup and each one above it bound it, each by memory.max less what
// it uses, its inactive page cache not counted; "max" bounds nothing.
TEST_F(MemoryLimitTest, CgroupV2LimitsOfTheCgroupAndThoseAboveIt) {
  const MemoryFiles files =
      Files("0::/user.slice/app\n", "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
  Cgroup("/sys/fs/cgroup/user.slice/app",
         {{"memory.max", "314572800\n"},  // 300 MiB
          {"memory.current", std::to_string(100 * kMiB) + "\n"},
          {"memory.stat", "anon 1000\ninactive_file " + std::to_string(40 * kMiB) + "\n"}});
  Cgroup("/sys/fs/cgroup/user.slice", {{"memory.max", "max\n"}, {"memory.current", "5\n"}});
  EXPECT_EQ(cgroup_memory_left(files), 240 * kMiB);
  EXPECT_EQ(available_memory(files), 240 * kMiB);
  // A tighter one above it wins.
  Cgroup("/sys/fs/cgroup/user.slice", {{"memory.max", std::to_string(200 * kMiB)},
                                       {"memory.current", std::to_string(150 * kMiB)}});
  EXPECT_EQ(available_memory(files), 50 * kMiB);
  // Where no cgroup has a limit, MemAvailable alone.
  Cgroup("/sys/fs/cgroup/user.slice/app", {{"memory.max", "max\n"}});
  Cgroup("/sys/fs/cgroup/user.slice", {{"memory.max", "max\n"}});
  EXPECT_EQ(cgroup_memory_left(files), std::nullopt);
  EXPECT_EQ(available_memory(files), std::uint64_t{16000000} * 1024);
}

// cgroup v1: the memory controller's hierarchy, found by its mount, which a container may show
// from its own cgroup down; its "no limit" of nearly 2^63 bounds nothing.
TEST_F(MemoryLimitTest, CgroupV1MemoryControllerAlsoInAContainer) {
  const std::string mounts =
      "36 27 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
      "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
      "40 36 0:36 /docker/box /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
  const MemoryFiles files = Files("1:cpu:/docker/box\n4:memory:/docker/box/job\n0::/\n", mounts);
  Cgroup("/sys/fs/cgroup/memory/job",
         {{"memory.limit_in_bytes", std::to_string(250 * kMiB)},
          {"memory.usage_in_bytes", std::to_string(60 * kMiB)},
          {"memory.stat", "cache 5\ntotal_inactive_file " + std::to_string(10 * kMiB) + "\n"}});
  Cgroup("/sys/fs/cgroup/memory", {{"memory.limit_in_bytes", "9223372036854771712\n"},
                                   {"memory.usage_in_bytes", "956940288\n"}});
  EXPECT_EQ(cgroup_memory_left(files), 200 * kMiB);
  // Used beyond its limit: nothing left.
  Cgroup("/sys/fs/cgroup/memory/job",
         {{"memory.usage_in_bytes", std::to_string(300 * kMiB)}, {"memory.stat", ""}});
  EXPECT_EQ(cgroup_memory_left(files), 0u);
}

}  // namespace
}  // namespace quorlix
