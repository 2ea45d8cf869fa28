#include "io/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "io/interrupt.h"

namespace quorlix {
namespace {

OutputFile::Trace trace_steps = nullptr;

void trace(const char* step, const std::string& path) {
  if (trace_steps) trace_steps(step, path);
}

// The permissions that a file created by open(..., 0666) would get.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that path names once the symbolic links of its last component are followed; it
// need not exist (a dangling link names the file to create).
StatusOr<std::string> FollowLinks(const std::string& path, const char* role) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (hops == 40) return ErrnoError("write", role, path, ELOOP);
    char link[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), link, sizeof link);
    if (n < 0) return ErrnoError("write", role, path, errno);
    if (n == static_cast<ssize_t>(sizeof link))
      return ErrnoError("write", role, path, ENAMETOOLONG);
    std::string next(link, static_cast<std::size_t>(n));
    current = next[0] == '/' ? next : FolderOf(current) + next;
  }
}

// What Create does for a path: replace (or create) a regular file, or write a stream.
struct Plan {
  bool stream = false;
  std::string target;
  mode_t mode = 0;
};

StatusOr<Plan> PlanFor(const std::string& path, const char* role) {
  if (path.empty()) return ErrnoError("write", role, path, ENOENT);
  Plan plan;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ErrnoError("write", role, path, EISDIR);
    if (S_ISBLK(st.st_mode)) return PathError("write", role, path, "it is a block device");
    if (!S_ISREG(st.st_mode)) {
      plan.stream = true;
      plan.target = path;
      return plan;
    }
    // Replacing by rename needs only the folder's permission; keep a read-only file's meaning.
    if (::access(path.c_str(), W_OK) != 0) return ErrnoError("write", role, path, errno);
    plan.mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return ErrnoError("write", role, path, errno);
  } else {
    plan.mode = NewFileMode();
  }
  StatusOr<std::string> target = FollowLinks(path, role);
  if (!target.ok()) return target.status();
  plan.target = std::move(*target);
  return plan;
}

// A new temporary file beside target, named after it.
StatusOr<std::pair<UniqueFd, std::string>> MakeTemp(const std::string& name,
                                                    const std::string& target, const char* role) {
  std::string base = target.substr(FolderOf(target).size());
  if (base.size() > 64) base.resize(64);  // keeps the temporary name within NAME_MAX
  std::string temp = FolderOf(target) + "." + base + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return ErrnoError("write", role, name, errno);
  return std::make_pair(std::move(fd), std::move(temp));
}

}  // namespace

void OutputFile::set_trace(Trace trace) { trace_steps = trace; }

StatusOr<OutputFile> OutputFile::Create(const Endpoint& target, const char* role) {
  if (target.standard_stream) {
    UniqueFd fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!fd.valid()) return ErrnoError("write", role, "standard output", errno);
    return OutputFile(std::move(fd), "standard output", "", "", role, 0, true);
  }
  const std::string& path = target.path;
  StatusOr<Plan> plan = PlanFor(path, role);
  if (!plan.ok()) return plan.status();
  if (plan->stream) {
    // Non-blocking, so that a FIFO that nobody reads fails at once instead of hanging.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() && errno == ENXIO) {
      return PathError("write", role, path, "it is a FIFO that no program is reading");
    }
    if (!fd.valid()) return ErrnoError("write", role, path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return ErrnoError("write", role, path, errno);
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      return PathError("write", role, path, "it changed while it was opened");
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return OutputFile(std::move(fd), path, path, "", role, 0, true);
  }
  auto temp = MakeTemp(path, plan->target, role);
  if (!temp.ok()) return temp.status();
  return OutputFile(std::move(temp->first), path, std::move(plan->target), std::move(temp->second),
                    role, static_cast<int>(plan->mode), false);
}

Status OutputFile::CheckWritable(const Endpoint& target, const char* role) {
  if (target.standard_stream) {
    if (::fcntl(STDOUT_FILENO, F_GETFL) < 0) {
      return ErrnoError("write", role, "standard output", errno);
    }
    return Status::Ok();
  }
  StatusOr<Plan> plan = PlanFor(target.path, role);
  if (!plan.ok()) return plan.status();
  if (plan->stream) {
    // Opening a FIFO to try it would tell its reader that the data had ended.
    if (::access(target.path.c_str(), W_OK) != 0) {
      return ErrnoError("write", role, target.path, errno);
    }
    return Status::Ok();
  }
  auto temp = MakeTemp(target.path, plan->target, role);
  if (!temp.ok()) return temp.status();
  ::unlink(temp->second.c_str());
  return Status::Ok();
}

OutputFile::OutputFile(UniqueFd fd, std::string name, std::string target, std::string temp_path,
                       const char* role, int mode, bool stream)
    : fd_(std::move(fd)),
      name_(std::move(name)),
      target_(std::move(target)),
      temp_path_(std::move(temp_path)),
      role_(role),
      mode_(mode),
      stream_(stream) {
  if (!temp_path_.empty()) cleanup_slot_ = remember_temp_file(temp_path_.c_str());
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      temp_path_(std::exchange(other.temp_path_, std::string())),
      role_(other.role_),
      mode_(other.mode_),
      stream_(other.stream_),
      cleanup_slot_(std::exchange(other.cleanup_slot_, -1)),
      written_(other.written_),
      written_back_(other.written_back_),
      preallocated_(other.preallocated_) {}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  fd_.reset();
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  forget_temp_file(std::exchange(cleanup_slot_, -1));
}

Status OutputFile::WriteError(int err) const { return ErrnoError("write", role_, name_, err); }

Status OutputFile::Write(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    ssize_t put = ::write(fd_.get(), p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return WriteError(errno);
    }
    p += put;
    n -= static_cast<std::size_t>(put);
    written_ += static_cast<std::uint64_t>(put);
  }
  StartWriteback();
  return Status::Ok();
}

void OutputFile::StartWriteback() {
  if (stream_ || written_ - written_back_ < kWritebackBytes) return;
  // Only starts the writing; Commit's fsync then has little left to wait for.
  ::sync_file_range(fd_.get(), static_cast<off_t>(written_back_),
                    static_cast<off_t>(written_ - written_back_), SYNC_FILE_RANGE_WRITE);
  written_back_ = written_;
}

Status OutputFile::CopyFrom(const InputFile& in, std::int64_t offset, std::uint64_t length) {
  loff_t from = offset;
  bool in_kernel = !stream_;
  while (length > 0 && in_kernel) {
    ssize_t copied = ::copy_file_range(in.fd(), &from, fd_.get(), nullptr, length, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                       errno == EOPNOTSUPP || errno == EBADF)) {
      in_kernel = false;  // across file systems, or not supported: go through a buffer
      break;
    }
    if (copied < 0) return WriteError(errno);
    if (copied == 0) return in.Damaged("the file changed while it was read");
    length -= static_cast<std::uint64_t>(copied);
    written_ += static_cast<std::uint64_t>(copied);
    StartWriteback();
  }
  if (length == 0) return Status::Ok();
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<unsigned char> buffer(kChunk);
  while (length > 0) {
    const std::size_t n = length < kChunk ? static_cast<std::size_t>(length) : kChunk;
    Status read = in.ReadExactlyAt(buffer.data(), n, from);
    if (!read.ok()) return read;
    Status put = Write(buffer.data(), n);
    if (!put.ok()) return put;
    from += static_cast<loff_t>(n);
    length -= n;
  }
  return Status::Ok();
}

void OutputFile::Preallocate(std::uint64_t n) {
  if (stream_ || n == 0) return;
  preallocated_ = ::fallocate(fd_.get(), 0, 0, static_cast<off_t>(n)) == 0;
}

Status OutputFile::Commit() {
  if (stream_) {
    if (::close(fd_.release()) != 0) return WriteError(errno);
    return Status::Ok();
  }
  if (preallocated_ && ::ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0) {
    return WriteError(errno);
  }
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode_)) != 0) return WriteError(errno);
  trace("sync", temp_path_);
  if (::fsync(fd_.get()) != 0) return WriteError(errno);
  // close() is where some file systems report a failed write.
  if (::close(fd_.release()) != 0) {
    Status failed = WriteError(errno);
    Discard();
    return failed;
  }
  trace("rename", target_);
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    Status failed = WriteError(errno);
    Discard();
    return failed;
  }
  temp_path_.clear();
  forget_temp_file(std::exchange(cleanup_slot_, -1));
  // The rename itself lasts only once the folder that holds the name is on disk.
  const std::string folder = FolderOf(target_).empty() ? "." : FolderOf(target_);
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  trace("sync folder", folder);
  if (!dir.valid() || (::fsync(dir.get()) != 0 && errno != EINVAL)) return WriteError(errno);
  return Status::Ok();
}

}  // namespace quorlix
