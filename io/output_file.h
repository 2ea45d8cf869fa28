// Writing a file without ever leaving it half-written: the bytes go to a temporary file in the
// target's own folder, which is renamed over the target only once everything has been written.
// Until Commit() succeeds the target is untouched; an uncommitted temporary file is removed.
#ifndef QUORLIX_IO_OUTPUT_FILE_H_
#define QUORLIX_IO_OUTPUT_FILE_H_

#include <cstddef>
#include <string>

#include "io/status.h"
#include "io/unique_fd.h"

namespace quorlix {

class OutputFile {
 public:
  // role names the file in messages: "output file", "image file".
  // Fails if the target is a folder, another non-regular file or a file we may not write, or
  // if its folder is not writable.
  static StatusOr<OutputFile> Create(const std::string& path, const char* role);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  int fd() const { return fd_.get(); }
  Status Write(const void* data, std::size_t n);
  // Gives the file the target's permissions (a new file's for a new target) and renames it
  // into place. After a failure the target is as it was.
  Status Commit();
  // Reports a failure of a write made through fd() by other code (errno value err).
  Status WriteError(int err) const;

 private:
  OutputFile(UniqueFd fd, std::string path, std::string temp_path, const char* role, int mode);
  void Discard();

  UniqueFd fd_;
  std::string path_;
  std::string temp_path_;
  const char* role_;
  int mode_;
};

}  // namespace quorlix

#endif  // QUORLIX_IO_OUTPUT_FILE_H_
