#include "io/memory_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace quorlix {
namespace {

// A "Name:  N kB" line of a /proc file, in bytes; nothing where the file has none.
std::optional<std::uint64_t> ProcBytes(const std::string& file, const char* name) {
  std::FILE* proc = std::fopen(file.c_str(), "re");
  if (proc == nullptr) return std::nullopt;
  char line[256];
  std::optional<std::uint64_t> bytes;
  const std::size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, proc)) {
    unsigned long long kib = 0;
    if (std::strncmp(line, name, length) == 0 && line[length] == ':' &&
        std::sscanf(line + length + 1, "%llu kB", &kib) == 1) {
      bytes = kib * 1024;
    }
  }
  std::fclose(proc);
  return bytes;
}

// The first word of a cgroup file as a number of bytes; nothing for "max", a missing file, or
// cgroup v1's "no limit", which is near 2^63.
std::optional<std::uint64_t> CgroupNumber(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word == "max") return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != '\0' || value >= (1ull << 62)) return std::nullopt;
  return value;
}

// A named value of a memory.stat file.
std::uint64_t StatValue(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  std::string key;
  unsigned long long value = 0;
  while (in >> key >> value) {
    if (key == name) return value;
  }
  return 0;
}

// Where a cgroup hierarchy is mounted: the folder, and the cgroup that the mount shows at it.
struct Mount {
  std::string folder, root;
};

// The mount of cgroup v2 (v1 empty), or of the v1 hierarchy with the memory controller.
std::optional<Mount> FindMount(const std::string& mountinfo, bool v1) {
  std::ifstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, folder, options, field;
    fields >> id >> parent >> device >> root >> folder >> options;
    while (fields >> field && field != "-") {
    }
    std::string type, source, super;
    fields >> type >> source >> super;
    if (!v1 && type == "cgroup2") return Mount{folder, root};
    if (v1 && type == "cgroup") {
      std::istringstream flags(super);
      for (std::string flag; std::getline(flags, flag, ',');) {
        if (flag == "memory") return Mount{folder, root};
      }
    }
  }
  return std::nullopt;
}

// What one cgroup leaves: its limit less what it uses, less the page cache it could drop.
std::optional<std::uint64_t> Left(const std::string& folder, bool v1) {
  const std::optional<std::uint64_t> limit =
      CgroupNumber(folder + (v1 ? "/memory.limit_in_bytes" : "/memory.max"));
  if (!limit) return std::nullopt;
  std::uint64_t used =
      CgroupNumber(folder + (v1 ? "/memory.usage_in_bytes" : "/memory.current")).value_or(0);
  const std::uint64_t cache =
      StatValue(folder + "/memory.stat", v1 ? "total_inactive_file" : "inactive_file");
  used -= std::min(used, cache);
  return *limit > used ? *limit - used : 0;
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_left(const MemoryFiles& files) {
  std::ifstream in(files.self_cgroup);
  std::optional<std::uint64_t> left;
  std::string line;
  while (std::getline(in, line)) {
    // "ID:CONTROLLERS:PATH": ID 0 and no controllers for v2, "memory" among them for v1.
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    bool v1 = false;
    if (controllers.empty() && line.compare(0, first, "0") == 0) {
      v1 = false;
    } else {
      std::istringstream names(controllers);
      bool memory = false;
      for (std::string name; std::getline(names, name, ',');) memory = memory || name == "memory";
      if (!memory) continue;
      v1 = true;
    }
    const std::optional<Mount> mount = FindMount(files.self_mountinfo, v1);
    if (!mount) continue;
    // The path below the mount's own root: a container's mount shows its cgroup at the top.
    if (mount->root != "/" && path.compare(0, mount->root.size(), mount->root) == 0) {
      path = path.substr(mount->root.size());
    }
    // This cgroup, then each one above it up to the mount's top.
    for (;;) {
      const std::string folder = files.root + mount->folder + (path == "/" ? "" : path);
      const std::optional<std::uint64_t> here = Left(folder, v1);
      if (here) left = std::min(left.value_or(*here), *here);
      if (path.empty() || path == "/") break;
      const std::size_t slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return left;
}

std::optional<std::uint64_t> available_memory(const MemoryFiles& files) {
  std::optional<std::uint64_t> available = ProcBytes(files.meminfo, "MemAvailable");
  auto bound = [&](std::uint64_t left) { available = std::min(available.value_or(left), left); };
  if (files.rlimits) {
    const struct {
      int resource;
      const char* used;
    } limits[] = {{RLIMIT_AS, "VmSize"}, {RLIMIT_DATA, "VmData"}};
    for (const auto& limit : limits) {
      struct rlimit cap;
      if (::getrlimit(limit.resource, &cap) != 0 || cap.rlim_cur == RLIM_INFINITY) continue;
      const std::uint64_t used = ProcBytes(files.self_status, limit.used).value_or(0);
      bound(cap.rlim_cur > used ? cap.rlim_cur - used : 0);
    }
  }
  if (std::optional<std::uint64_t> cgroup = cgroup_memory_left(files)) bound(*cgroup);
  return available;
}

std::uint64_t thread_address_space() {
  struct rlimit space, stack;
  if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return 0;
  std::uint64_t stack_bytes = std::uint64_t{8} << 20;
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
    stack_bytes = stack.rlim_cur;
  }
  return (std::uint64_t{64} << 20) + stack_bytes;
}

}  // namespace quorlix
