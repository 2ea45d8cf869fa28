// Writing a file without ever leaving it half-written, lost, or readable before its time.
//
// A regular file is written into an unnamed file in the target's own folder (O_TMPFILE, mode
// 0600). Commit syncs it, gives it the owner, group and permissions that it will have, and puts
// it in place: a new target is linked straight to its name, an existing one is replaced by a
// rename from a temporary name beside it (".NAME.tmp-" and six letters); then the folder is
// synced, so the new content survives a power cut. Until then the target is untouched, and a
// process that dies for any reason leaves nothing behind, but for the instant between naming
// a replacement and renaming it, when a SIGKILL leaves the complete new file under its
// temporary name. Where the file system cannot make an unnamed file, or /proc is not there to
// name it, a named temporary file (mode 0600) is used instead; the interrupt handlers remove it.
//
// The target is found as io/output_place.h finds it: a symbolic link keeps the link, and the
// file it names is replaced, beside itself; a link that another user planted in a shared folder
// is refused. A target that is not a regular file (a FIFO, a terminal, a character device,
// standard output) is a stream: it is written directly, as it goes, and cannot be atomic or
// durable.
#ifndef QUORLIX_IO_OUTPUT_FILE_H_
#define QUORLIX_IO_OUTPUT_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

class PairCommit;

class OutputFile {
 public:
  // Writers hand the kernel blocks of this many bytes, never single rows: the page cache takes
  // large writes much faster than row-sized ones (ext4 sizes its folios by the write).
  static constexpr std::size_t kBlockBytes = 1 << 20;

  // role names the file in messages: "output file", "image file".
  // Fails if the target is a folder, a block device or a file we may not write, if its folder
  // is not writable, if it is a FIFO that nobody reads, or if a planted link leads to it.
  static StatusOr<OutputFile> Create(const Endpoint& target, const char* role,
                                     const OutputOptions& options = {});
  // Whether Create would succeed now, without writing anything or opening a stream.
  static Status CheckWritable(const Endpoint& target, const char* role);
  // The file that target names now, found as Create finds it; nothing where none is there yet.
  static std::optional<FileId> ExistingId(const Endpoint& target);
  // Whether two endpoints name the same file: the same inode where the file exists, the same
  // name in the same folder where it does not.
  static bool SameTarget(const Endpoint& a, const Endpoint& b);
  // Refuses an output that is the input file itself: a stream, before anything is read, since
  // reading on into what is written would never end (as with cat a >> a). A file output
  // replaces its target only once complete, so it may well be the input.
  static Status CheckNotInput(const Endpoint& target, const InputFile& in);
  // What replacing target would not keep of the file there now, one line each for the user:
  // other hard links, which keep the old content, and an owner or a group that this process
  // may not give the new file.
  static std::vector<std::string> ReplacementNotes(const Endpoint& target);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool is_stream() const { return stream_; }
  const std::string& name() const { return name_; }
  const char* role() const { return role_; }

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
  // Syncs the file, gives it its owner and permissions and puts it in place, then syncs its
  // folder. After a failure the target is as it was, unless the message says that the new
  // content is in place and only the folder's sync failed.
  Status Commit();
  // Reports a failure of this file's writing (errno value err).
  Status WriteError(int err) const;

  // Commits two files as one (io/pair_commit.h): both in place, or neither, and a failure says
  // which.
  friend Status commit_together(OutputFile& first, OutputFile& second);

  // Tests watch the steps of a commit through this, and make them fail: each step calls it
  // with its name ("sync", "name", "link", "rename", "exchange", "sync folder" ...) and the
  // path that it works on, and fails with the errno value that it returns, unless 0.
  using Trace = int (*)(const char* step, const std::string& path);
  static void set_trace(Trace trace);

 private:
  friend class PairCommit;
  OutputFile(UniqueFd fd, std::string name, const char* role, bool stream);
  // The failure that a test injects into a step, or 0.
  static int StepFails(const char* step, const std::string& path);
  // A name beside base that no file has yet, most likely: ".NAME.tmp-" and six letters.
  static std::string TempNameFor(const std::string& base);
  // Everything but the naming: the final length, the data on disk, the owner, the permissions.
  Status Finish();
  // Gives the finished file a temporary name of its own in the target's folder, if it has
  // none yet; false if it could not.
  Status Name();
  // Links the unnamed finished file straight to the target's name, where nothing is: true if
  // it did. Fails only for a reason that naming it otherwise would not mend.
  StatusOr<bool> LinkInPlace();
  // Renames the named file over the target.
  Status Rename();
  // Syncs the target's folder, so that its names are on disk.
  bool SyncFolder() const;
  void Discard();
  void Forget();  // the temporary name is no longer this file's to remove
  void Track(std::uint64_t offset, std::uint64_t n);
  // Starts writing to disk what has been written since the last start, every
  // kWritebackBytes, so that the disk works while the program does.
  void StartWriteback(bool all);
  static constexpr std::uint64_t kWritebackBytes = 8 << 20;

  UniqueFd fd_;
  std::string name_;       // as the caller gave it, for messages
  UniqueFd folder_;        // the target's folder (O_PATH)
  std::string base_;       // the target's name in folder_
  std::string target_;     // the target's path with its links followed, for the trace
  std::string temp_name_;  // the temporary file's name in folder_, once it has one
  const char* role_;
  unsigned mode_ = 0;
  std::optional<std::pair<uid_t, gid_t>> owner_;  // an existing target's, which it keeps
  bool stream_;
  bool polled_ = false;  // a stream opened by its path: non-blocking, written as it drains
  bool finished_ = false;
  bool replaces_ = false;  // a file was at the target when it was found
  int cleanup_slot_ = -1;
  std::uint64_t appended_ = 0;                                     // where Write appends
  std::uint64_t end_ = 0;                                          // the end of the furthest write
  std::uint64_t pending_ = 0, pending_from_ = 0, pending_to_ = 0;  // not yet sent to disk
  bool preallocated_ = false;
};

Status commit_together(OutputFile& first, OutputFile& second);

}  // namespace quorlix

#endif  // QUORLIX_IO_OUTPUT_FILE_H_
