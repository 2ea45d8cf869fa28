// Opening a file for reading: read-only, never blocking on a FIFO, and only a regular file is
// accepted, so a folder, a FIFO or a device is refused at once instead of hanging or reading
// forever. Standard input, asked for explicitly, is read as the stream it is.
#ifndef QUORLIX_IO_INPUT_FILE_H_
#define QUORLIX_IO_INPUT_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "io/endpoint.h"
#include "io/status.h"
#include "io/unique_fd.h"

namespace quorlix {

// Which file a descriptor or a path is, whatever its name: its device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId& other) const {
    return device == other.device && inode == other.inode;
  }
};

class InputFile {
 public:
  // role names the file in messages: "input file", "payload file", "image file".
  static StatusOr<InputFile> Open(const Endpoint& source, const char* role);
  // The size that Open would report, or the error that it would give.
  static StatusOr<std::int64_t> SizeOf(const Endpoint& source, const char* role);

  // The file's size, or -1 for a stream, whose size is known only once it has been read.
  std::int64_t size() const { return size_; }
  int fd() const { return fd_.get(); }
  const std::string& name() const { return path_; }
  // A regular file's permission bits (07777), which outputs made from it take; nothing for a
  // stream.
  std::optional<unsigned> permissions() const {
    return regular_ ? std::optional<unsigned>(mode_) : std::nullopt;
  }
  const FileId& id() const { return id_; }
  bool is_regular() const { return regular_; }
  // Reads up to n bytes; 0 means end of file.
  StatusOr<std::size_t> Read(void* buffer, std::size_t n);
  // Reads exactly n bytes, or fails if the file ends first.
  Status ReadExactly(void* buffer, std::size_t n);
  // Reads exactly n bytes from offset, without moving the file position. Regular files only.
  Status ReadExactlyAt(void* buffer, std::size_t n, std::int64_t offset) const;
  // The error for a file whose content does not match what its header promised.
  Status Damaged(const std::string& reason) const;
  // Once a regular file has been read to its end, `read` bytes in all: fails if that is not
  // the size that Open found, or the file's size has changed since (it grew or shrank while it
  // was read). A stream has no size to check.
  Status CheckReadWhole(std::uint64_t read) const;

 private:
  InputFile(UniqueFd fd, std::int64_t size, std::string path, const char* role);

  UniqueFd fd_;
  std::int64_t size_;
  std::string path_;
  const char* role_;
  unsigned mode_ = 0;
  FileId id_;
  bool regular_ = false;
};

}  // namespace quorlix

#endif  // QUORLIX_IO_INPUT_FILE_H_
