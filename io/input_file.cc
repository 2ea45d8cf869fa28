/*
 * Opens a named file or standard input for reading and hands out its bytes, with errors that carry
 * the file's role and path. Open does the checks and builds the object, whose constructor records
 * the mode and identity of the descriptor. Read and ReadExactly move the shared file position
 * forward, while ReadExactlyAt leaves it alone. A file that ends too early is reported through
 * Damaged.
 */
#include "io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/translate.h"

namespace quorlix {

// If fstat fails, the defaults stay: is_regular() is false and permissions() is empty.
InputFile::InputFile(UniqueFd fd, std::int64_t size, std::string path, const char* role)
    : fd_(std::move(fd)), size_(size), path_(std::move(path)), role_(role) {
  struct stat st;
  if (::fstat(fd_.get(), &st) == 0) {
    mode_ = st.st_mode & 07777;
    id_ = {st.st_dev, st.st_ino};
    regular_ = S_ISREG(st.st_mode);
  }
}

StatusOr<InputFile> InputFile::Open(const Endpoint& source, const char* role) {
  if (source.standard_stream) {
    // The copy is numbered 3 or above, clear of the three standard descriptors, but shares its
    // file position with standard input.
    UniqueFd fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!fd.valid()) return ErrnoError("read", role, tr(N_("standard input")), errno);
    struct stat st;
    const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    // A redirected regular file is read from where the shell left it.
    const off_t at = regular ? ::lseek(fd.get(), 0, SEEK_CUR) : -1;
    // Only what is left counts: a 100-byte file already read up to 40 gives 60. A pipe, or a
    // position past the end, gives -1.
    const std::int64_t size = regular && at >= 0 && at <= st.st_size ? st.st_size - at : -1;
    return InputFile(std::move(fd), size, tr(N_("standard input")), role);
  }
  const std::string& path = source.path;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return ErrnoError("open", role, path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrnoError("open", role, path, errno);
  if (S_ISDIR(st.st_mode)) return ErrnoError("open", role, path, EISDIR);
  if (!S_ISREG(st.st_mode)) return PathError("open", role, path, tr(N_("not a regular file")));
  // The flag was needed for the open alone, so it is cleared before anything is read.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return InputFile(std::move(fd), static_cast<std::int64_t>(st.st_size), path, role);
}

// Nothing is consumed, even from standard input: Open only asks for the position there.
StatusOr<std::int64_t> InputFile::SizeOf(const Endpoint& source, const char* role) {
  StatusOr<InputFile> in = Open(source, role);
  if (!in.ok()) return in.status();
  return in->size();
}

StatusOr<std::size_t> InputFile::Read(void* buffer, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_.get(), buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return ErrnoError("read", role_, path_, errno);
  }
}

// One read may return less than asked: for 10 bytes, 6 may come first and the loop then asks for
// 4. With n of 0 it succeeds without reading.
Status InputFile::ReadExactly(void* buffer, std::size_t n) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    StatusOr<std::size_t> got = Read(out, n);
    if (!got.ok()) return got.status();
    if (*got == 0) return Damaged(tr(N_("the file changed while it was read")));
    out += *got;
    n -= *got;
  }
  return Status::Ok();
}

Status InputFile::ReadExactlyAt(void* buffer, std::size_t n, std::int64_t offset) const {
  auto* out = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    // pread does not advance the position, so the offset is moved on by hand after a short read.
    ssize_t got = ::pread(fd_.get(), out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrnoError("read", role_, path_, errno);
    if (got == 0) return Damaged(tr(N_("the file changed while it was read")));
    out += got;
    n -= static_cast<std::size_t>(got);
    offset += got;
  }
  return Status::Ok();
}

Status InputFile::CheckReadWhole(std::uint64_t read) const {
  if (!regular_) return Status::Ok();
  struct stat st;
  const bool same = ::fstat(fd_.get(), &st) == 0 && st.st_size == size_ &&
                    read == static_cast<std::uint64_t>(size_);
  return same ? Status::Ok() : Damaged(tr(N_("the file changed while it was read")));
}

Status InputFile::Damaged(const std::string& reason) const {
  return PathError("read", role_, path_, reason);
}

}  // namespace quorlix
