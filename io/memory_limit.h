// The memory that this process can have now, as the smallest of what bounds it: what the
// system has available (MemAvailable), what its own limits leave of its address space and its
// data (ulimit -v, ulimit -d), and what the memory cgroups that it runs in leave: cgroup v2's
// memory.max, and cgroup v1's memory.limit_in_bytes, of its own cgroup and of each one above
// it, less what they use (the page cache that they could drop not counted as used).
#ifndef QUORLIX_IO_MEMORY_LIMIT_H_
#define QUORLIX_IO_MEMORY_LIMIT_H_

#include <cstdint>
#include <optional>
#include <string>

namespace quorlix {

// Where the facts are read: the system's files, or a test's copies of them.
struct MemoryFiles {
  std::string meminfo = "/proc/meminfo";
  std::string self_status = "/proc/self/status";
  std::string self_cgroup = "/proc/self/cgroup";
  std::string self_mountinfo = "/proc/self/mountinfo";
  // Prefixed to every cgroup folder that mountinfo names.
  std::string root;
  bool rlimits = true;  // whether this process's own rlimits count
};

// Nothing where nothing can be told.
std::optional<std::uint64_t> available_memory(const MemoryFiles& files = {});
// What the memory cgroups alone leave, for the checks that need only them.
std::optional<std::uint64_t> cgroup_memory_left(const MemoryFiles& files = {});

// What each thread takes of the address space beside its work, where that is what is limited
// (ulimit -v): its stack, and the 64 MiB that glibc reserves for its malloc arena; 0 where the
// address space is not limited.
std::uint64_t thread_address_space();

}  // namespace quorlix

#endif  // QUORLIX_IO_MEMORY_LIMIT_H_
