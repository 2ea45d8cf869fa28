#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace quorlix {
namespace {

// The permissions that a file created by open(..., 0666) would get.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

StatusOr<OutputFile> OutputFile::Create(const std::string& path, const char* role) {
  if (path.empty()) return ErrnoError("write", role, path, ENOENT);
  mode_t mode = NewFileMode();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ErrnoError("write", role, path, EISDIR);
    if (!S_ISREG(st.st_mode)) return PathError("write", role, path, "not a regular file");
    // Replacing by rename needs only the folder's permission; keep a read-only file's meaning.
    if (::access(path.c_str(), W_OK) != 0) return ErrnoError("write", role, path, errno);
    mode = st.st_mode & 07777;
  }

  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 64) base.resize(64);  // keeps the temporary name within NAME_MAX
  std::string temp = folder + "." + base + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoError("write", role, path, errno);
  return OutputFile(UniqueFd(fd), path, std::move(temp), role, static_cast<int>(mode));
}

OutputFile::OutputFile(UniqueFd fd, std::string path, std::string temp_path, const char* role,
                       int mode)
    : fd_(std::move(fd)),
      path_(std::move(path)),
      temp_path_(std::move(temp_path)),
      role_(role),
      mode_(mode) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      temp_path_(std::exchange(other.temp_path_, std::string())),
      role_(other.role_),
      mode_(other.mode_) {}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  fd_.reset();
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

Status OutputFile::WriteError(int err) const { return ErrnoError("write", role_, path_, err); }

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
  }
  return Status::Ok();
}

Status OutputFile::Commit() {
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode_)) != 0) return WriteError(errno);
  // close() is where some file systems report a failed write.
  if (::close(fd_.release()) != 0) {
    Status failed = WriteError(errno);
    Discard();
    return failed;
  }
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    Status failed = WriteError(errno);
    Discard();
    return failed;
  }
  temp_path_.clear();
  return Status::Ok();
}

}  // namespace quorlix
