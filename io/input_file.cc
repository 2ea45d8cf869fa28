#include "io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace quorlix {

StatusOr<InputFile> InputFile::Open(const std::string& path, const char* role) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return ErrnoError("open", role, path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrnoError("open", role, path, errno);
  if (S_ISDIR(st.st_mode)) return ErrnoError("open", role, path, EISDIR);
  if (!S_ISREG(st.st_mode)) return PathError("open", role, path, "not a regular file");
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return InputFile(std::move(fd), static_cast<std::int64_t>(st.st_size), path, role);
}

StatusOr<std::size_t> InputFile::Read(void* buffer, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_.get(), buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return ErrnoError("read", role_, path_, errno);
  }
}

Status InputFile::ReadExactly(void* buffer, std::size_t n) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    StatusOr<std::size_t> got = Read(out, n);
    if (!got.ok()) return got.status();
    if (*got == 0) return PathError("read", role_, path_, "the file changed while it was read");
    out += *got;
    n -= *got;
  }
  return Status::Ok();
}

}  // namespace quorlix
