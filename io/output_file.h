// Writing a file without ever leaving it half-written, lost, or readable before its time.
//
// A regular file is written into an unnamed file in the target's own folder (O_TMPFILE, mode
// 0600). Commit syncs it, gives it its final permissions, names it and renames it over the
// target, then syncs the folder, so the new content survives a power cut. Until then the target
// is untouched, and a process that dies for any reason leaves nothing behind. Where the file
// system cannot make an unnamed file, or /proc is not there to name it, a named temporary file
// (mode 0600) is used instead; the interrupt handlers remove it.
//
// A target that is a symbolic link keeps the link: the file it names is replaced, beside itself.
// A target that is not a regular file (a FIFO, a terminal, a character device, standard output)
// is a stream: it is written directly, as it goes, and cannot be atomic or durable.
#ifndef QUORLIX_IO_OUTPUT_FILE_H_
#define QUORLIX_IO_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "io/endpoint.h"
#include "io/input_file.h"
#include "io/status.h"
#include "io/unique_fd.h"

namespace quorlix {

struct OutputOptions {
  // The permission bits of what the output is made from. A new target gets them, less the
  // umask and the execute bits, as cp gives them; unset, a new target gets 0666 less the umask.
  // An existing target keeps its own.
  std::optional<unsigned> made_from;
};

// The permissions of an output made from two files: the more restrictive of the two.
inline std::optional<unsigned> both(std::optional<unsigned> a, std::optional<unsigned> b) {
  if (a && b) return *a & *b;
  return a ? a : b;
}

class OutputFile {
 public:
  // Writers hand the kernel blocks of this many bytes, never single rows: the page cache takes
  // large writes much faster than row-sized ones (ext4 sizes its folios by the write).
  static constexpr std::size_t kBlockBytes = 1 << 20;

  // role names the file in messages: "output file", "image file".
  // Fails if the target is a folder, a block device or a file we may not write, if its folder
  // is not writable, or if it is a FIFO that nobody reads.
  static StatusOr<OutputFile> Create(const Endpoint& target, const char* role,
                                     const OutputOptions& options = {});
  // Whether Create would succeed now, without writing anything or opening a stream.
  static Status CheckWritable(const Endpoint& target, const char* role);
  // Whether two endpoints name the same file: the same inode where the file exists, the same
  // place in the same folder where it does not. Links are followed as Create follows them.
  static bool SameTarget(const Endpoint& a, const Endpoint& b);
  // Refuses an output stream that is the input file itself, before anything is read: reading
  // on into what is written would never end (as with cat a >> a). A file output replaces its
  // target only once complete, so it may well be the input.
  static Status CheckNotInput(const Endpoint& target, const InputFile& in);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool is_stream() const { return stream_; }
  const std::string& name() const { return name_; }
  // Other hard links of the file that Commit replaces: they keep its old content.
  unsigned other_links() const { return other_links_; }

  // Appends n bytes after what Write and CopyFrom have written so far. A stream that blocks
  // is waited on, and a cancel of the thread's Cancellation (io/cancel.h) ends the wait.
  Status Write(const void* data, std::size_t n);
  // Writes n bytes at offset, whatever has been written before it. Regular files only.
  // REQUIRES: !is_stream().
  Status WriteAt(std::uint64_t offset, const void* data, std::size_t n);
  // Copies length bytes of in, from offset, after what has been appended so far; inside the
  // kernel where both files allow it, through a buffer where they do not.
  Status CopyFrom(const InputFile& in, std::int64_t offset, std::uint64_t length);
  // Reserves room for n bytes ahead of the writes where the file system can, so that it need
  // not find room block by block. Commit cuts the file to the end of its furthest write. Does
  // nothing for a stream or where the file system cannot.
  void Preallocate(std::uint64_t n);
  // Syncs the file, gives it its permissions and renames it into place, then syncs its folder.
  // After a failure the target is as it was.
  Status Commit();
  // Reports a failure of this file's writing (errno value err).
  Status WriteError(int err) const;

  // Commits two files as one: both are synced first, then first is renamed into place and
  // then second. If second's rename fails, first is put back as it was; if even that fails,
  // the message says which file holds what.
  friend Status commit_together(OutputFile& first, OutputFile& second);

  // Tests watch the steps of Commit through this: each step calls it with its name ("sync",
  // "name", "rename", "sync folder") and the path it works on.
  using Trace = void (*)(const char* step, const std::string& path);
  static void set_trace(Trace trace);

 private:
  OutputFile(UniqueFd fd, std::string name, const char* role, bool stream);
  // Everything but the naming: the final length, the data on disk, the permissions.
  Status Finish();
  // Gives the finished file a name of its own in the target's folder, if it has none yet.
  Status Name();
  // Renames the named file over the target and syncs the folder.
  Status Publish();
  void Discard();
  void Track(std::uint64_t offset, std::uint64_t n);
  // Starts writing to disk what has been written since the last start, every
  // kWritebackBytes, so that the disk works while the program does.
  void StartWriteback(bool all);
  static constexpr std::uint64_t kWritebackBytes = 8 << 20;

  UniqueFd fd_;
  std::string name_;       // as the caller gave it, for messages
  std::string target_;     // the file that Commit replaces: name_ with its links followed
  std::string temp_path_;  // the temporary file's name, once it has one; never for a stream
  const char* role_;
  unsigned mode_ = 0;
  bool stream_;
  bool polled_ = false;  // a stream opened by its path: non-blocking, written as it drains
  bool finished_ = false;
  unsigned other_links_ = 0;
  int cleanup_slot_ = -1;
  std::uint64_t appended_ = 0;                                     // where Write appends
  std::uint64_t end_ = 0;                                          // the end of the furthest write
  std::uint64_t pending_ = 0, pending_from_ = 0, pending_to_ = 0;  // not yet sent to disk
  bool preallocated_ = false;
};

Status commit_together(OutputFile& first, OutputFile& second);

}  // namespace quorlix

#endif  // QUORLIX_IO_OUTPUT_FILE_H_
