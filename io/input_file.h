// Opening a file for reading: read-only, never blocking on a FIFO, and only a regular file is
// accepted, so a folder, a FIFO or a device is refused at once instead of hanging or reading
// forever.
#ifndef QUORLIX_IO_INPUT_FILE_H_
#define QUORLIX_IO_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/status.h"
#include "io/unique_fd.h"

namespace quorlix {

class InputFile {
 public:
  // role names the file in messages: "input file", "payload file", "image file".
  static StatusOr<InputFile> Open(const std::string& path, const char* role);

  std::int64_t size() const { return size_; }
  int fd() const { return fd_.get(); }
  // Reads up to n bytes; 0 means end of file.
  StatusOr<std::size_t> Read(void* buffer, std::size_t n);
  // Reads exactly n bytes, or fails if the file ends first.
  Status ReadExactly(void* buffer, std::size_t n);

 private:
  InputFile(UniqueFd fd, std::int64_t size, std::string path, const char* role)
      : fd_(std::move(fd)), size_(size), path_(std::move(path)), role_(role) {}

  UniqueFd fd_;
  std::int64_t size_;
  std::string path_;
  const char* role_;
};

}  // namespace quorlix

#endif  // QUORLIX_IO_INPUT_FILE_H_
