// Writing a file without ever leaving it half-written or lost. A regular file is written to a
// temporary file in the target's own folder, which is synced and then renamed over the target
// only once everything has been written; the folder is synced after the rename, so the new
// content survives a power cut. Until Commit() succeeds the target is untouched, and an
// uncommitted temporary file is removed, also when the process is interrupted.
//
// A target that is a symbolic link keeps the link: the file it names is replaced, beside itself.
// A target that is not a regular file (a FIFO, a terminal, a character device, standard output)
// is a stream: it is written directly, as it goes, and cannot be atomic or durable.
#ifndef QUORLIX_IO_OUTPUT_FILE_H_
#define QUORLIX_IO_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/endpoint.h"
#include "io/input_file.h"
#include "io/status.h"
#include "io/unique_fd.h"

namespace quorlix {

class OutputFile {
 public:
  // role names the file in messages: "output file", "image file".
  // Fails if the target is a folder, a block device or a file we may not write, if its folder
  // is not writable, or if it is a FIFO that nobody reads.
  static StatusOr<OutputFile> Create(const Endpoint& target, const char* role);
  // Whether Create would succeed now, without writing anything or opening a stream.
  static Status CheckWritable(const Endpoint& target, const char* role);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool is_stream() const { return stream_; }
  std::uint64_t written() const { return written_; }
  Status Write(const void* data, std::size_t n);
  // Copies length bytes of in, from offset, to the end of this file; inside the kernel where
  // both files allow it, through a buffer where they do not.
  Status CopyFrom(const InputFile& in, std::int64_t offset, std::uint64_t length);
  // Reserves room for n bytes ahead of the writes where the file system can, so that it need
  // not find room block by block. Commit cuts the file to what was written. Does nothing for a
  // stream or where the file system cannot.
  void Preallocate(std::uint64_t n);
  // Syncs the file, gives it the target's permissions (a new file's for a new target) and
  // renames it into place, then syncs its folder. After a failure the target is as it was.
  Status Commit();
  // Reports a failure of this file's writing (errno value err).
  Status WriteError(int err) const;

  // Tests watch the steps of Commit through this: each step calls it with its name ("sync",
  // "rename", "sync folder") and the path it works on.
  using Trace = void (*)(const char* step, const std::string& path);
  static void set_trace(Trace trace);

 private:
  OutputFile(UniqueFd fd, std::string name, std::string target, std::string temp_path,
             const char* role, int mode, bool stream);
  void Discard();
  // Starts writing to disk what has been written since the last start, every
  // kWritebackBytes, so that the disk works while the program does.
  void StartWriteback();
  static constexpr std::uint64_t kWritebackBytes = 8 << 20;

  UniqueFd fd_;
  std::string name_;       // as the caller gave it, for messages
  std::string target_;     // the file that Commit replaces: name_ with its links followed
  std::string temp_path_;  // until Commit; always empty for a stream
  const char* role_;
  int mode_;
  bool stream_;
  int cleanup_slot_ = -1;
  std::uint64_t written_ = 0;
  std::uint64_t written_back_ = 0;
  bool preallocated_ = false;
};

}  // namespace quorlix

#endif  // QUORLIX_IO_OUTPUT_FILE_H_
