/*
 * Writes an output either straight to a stream or into a temporary file beside the target, which
 * takes the target's name only once it is complete. Create chooses between the two through
 * PlanFor, and Write, WriteAt and CopyFrom supply the content. Commit then runs Finish (sync and
 * mode), Name (a name in the folder), close and Publish (rename and folder sync), in that order.
 * commit_together does this for two files and tries to put the first back if the second cannot be
 * placed. Meanwhile temp_path_ and cleanup_slot_ say what Discard or an interrupt has to remove.
 */
#include "io/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "io/cancel.h"
#include "io/interrupt.h"

namespace quorlix {
namespace {

OutputFile::Trace trace_steps = nullptr;

void trace(const char* step, const std::string& path) {
  if (trace_steps) trace_steps(step, path);
}

// The process's umask, read once: umask() can only be read by setting it.
mode_t Umask() {
  static const mode_t mask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

// Keeps the trailing slash, so that folder + name is a path again: "a/b.png" gives "a/", "/b.png"
// gives "/", and "b.png" gives "", which FolderToOpen turns into ".".
std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FolderToOpen(const std::string& path) {
  const std::string folder = FolderOf(path);
  return folder.empty() ? "." : folder;
}

// The file that path names once the symbolic links of its last component are followed; it
// need not exist (a dangling link names the file to create).
StatusOr<std::string> FollowLinks(const std::string& path, const char* role) {
  std::string current = path;
  // Stops at the first name that is not a link or that lstat cannot look up. Up to 40 links are
  // followed; one more, as in a loop, fails with ELOOP.
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (hops == 40) return ErrnoError("write", role, path, ELOOP);
    char link[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), link, sizeof link);
    if (n < 0) return ErrnoError("write", role, path, errno);
    // readlink cuts a long target short without an error, so a completely filled buffer counts as
    // too long.
    if (n == static_cast<ssize_t>(sizeof link))
      return ErrnoError("write", role, path, ENAMETOOLONG);
    std::string next(link, static_cast<std::size_t>(n));
    // A relative link starts from the folder that holds it: "a/link" pointing to "../b.png"
    // becomes "a/../b.png".
    current = next[0] == '/' ? next : FolderOf(current) + next;
  }
}

// What Create does for a path: replace (or create) a regular file, or write a stream.
struct Plan {
  bool stream = false;
  std::string target;
  mode_t mode = 0;
  unsigned other_links = 0;
};

// stat follows links, so the checks look at the final file, and a dangling link comes out as
// ENOENT, that is, as a file to create. What exists and is neither a regular file, a folder nor a
// block device becomes a stream, written in place instead of replaced.
StatusOr<Plan> PlanFor(const std::string& path, const char* role, const OutputOptions& options) {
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
    // With st_nlink 3 there are two other names, which keep the old content after the rename.
    plan.other_links = st.st_nlink > 1 ? static_cast<unsigned>(st.st_nlink - 1) : 0;
  } else if (errno != ENOENT) {
    return ErrnoError("write", role, path, errno);
  } else {
    // A new file gets no execute or special bits, and the umask applies: made_from 0755 with umask
    // 027 gives 0755 & 0666 = 0644, then 0640.
    const mode_t from = options.made_from ? static_cast<mode_t>(*options.made_from) : 0666;
    plan.mode = from & 0666 & ~Umask();
  }
  StatusOr<std::string> target = FollowLinks(path, role);
  if (!target.ok()) return target.status();
  plan.target = std::move(*target);
  return plan;
}

// A name for a temporary file beside target that no file has yet, most likely: ".NAME.tmp-"
// and six random letters.
std::string TempName(const std::string& target) {
  std::string base = target.substr(FolderOf(target).size());
  if (base.size() > 64) base.resize(64);  // keeps the temporary name within NAME_MAX
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    static unsigned counter = 0;
    const unsigned seed = static_cast<unsigned>(::getpid()) * 7919u + ++counter;
    for (std::size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(seed >> i);
  }
  std::string name = FolderOf(target) + "." + base + ".tmp-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// A named temporary file beside target, readable by its owner alone (mkostemp's 0600).
StatusOr<std::pair<UniqueFd, std::string>> MakeNamedTemp(const std::string& name,
                                                         const std::string& target,
                                                         const char* role) {
  std::string base = target.substr(FolderOf(target).size());
  if (base.size() > 64) base.resize(64);
  // The file lies in target's folder because rename cannot cross file systems. mkostemp writes
  // over the X's in place, so temp holds the real path afterwards.
  std::string temp = FolderOf(target) + "." + base + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return ErrnoError("write", role, name, errno);
  return std::make_pair(std::move(fd), std::move(temp));
}

// An unnamed file in target's folder, or a named one where the file system cannot make that.
StatusOr<std::pair<UniqueFd, std::string>> MakeTemp(const std::string& name,
                                                    const std::string& target, const char* role) {
  UniqueFd fd(::open(FolderToOpen(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // The empty string tells the caller that the file has no name yet; Name has to give it one
  // before Publish can rename it.
  if (fd.valid()) return std::make_pair(std::move(fd), std::string());
  // These errors mean that O_TMPFILE is not supported here. Others, such as EACCES or ENOSPC,
  // would be likely to stop a named file too, so they are reported.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
    return ErrnoError("write", role, name, errno);
  }
  return MakeNamedTemp(name, target, role);
}

// Copies the first n bytes of from into to, inside the kernel where it can.
bool CopyAll(int from, int to, std::uint64_t n) {
  // Both loops share in, out and n, so the buffered one takes over exactly where the kernel copy
  // stopped: if 3 MiB of 5 were copied, it starts at offset 3 MiB with 2 MiB left. A failure of
  // the first loop is therefore not final.
  loff_t in = 0, out = 0;
  while (n > 0) {
    ssize_t copied = ::copy_file_range(from, &in, to, &out, n, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) break;
    n -= static_cast<std::uint64_t>(copied);
  }
  std::vector<unsigned char> buffer(n > 0 ? 1 << 20 : 0);
  while (n > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
    ssize_t got = ::pread(from, buffer.data(), chunk, in);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (ssize_t put_total = 0; put_total < got;) {
      ssize_t put = ::pwrite(to, buffer.data() + put_total,
                             static_cast<std::size_t>(got - put_total), out + put_total);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      put_total += put;
    }
    in += got;
    out += got;
    n -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// The rename of a file lasts only once the folder that holds its name is on disk.
bool SyncFolderOf(const std::string& path) {
  const std::string folder = FolderToOpen(path);
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  trace("sync folder", FolderOf(path).empty() ? "." : FolderOf(path));
  // EINVAL comes from a file system that cannot sync a folder, so it counts as success.
  return dir.valid() && (::fsync(dir.get()) == 0 || errno == EINVAL);
}

// The path of a file in its folder's canonical form, for comparing places that need not exist.
std::string CanonicalPlace(const std::string& path) {
  // Only the folder is resolved, since realpath fails for a missing file. In /home, "x.png" and
  // "./x.png" both give "/home/x.png"; if the folder is missing too, path comes back unchanged.
  char resolved[PATH_MAX];
  const std::string folder = FolderToOpen(path);
  const std::string base = path.substr(FolderOf(path).size());
  if (::realpath(folder.c_str(), resolved) == nullptr) return path;
  return std::string(resolved) + "/" + base;
}

}  // namespace

void OutputFile::set_trace(Trace trace) { trace_steps = trace; }

StatusOr<OutputFile> OutputFile::Create(const Endpoint& target, const char* role,
                                        const OutputOptions& options) {
  if (target.standard_stream) {
    // Closing this duplicate leaves the process's own standard output open.
    UniqueFd fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!fd.valid()) return ErrnoError("write", role, "standard output", errno);
    return OutputFile(std::move(fd), "standard output", role, true);
  }
  const std::string& path = target.path;
  StatusOr<Plan> plan = PlanFor(path, role, options);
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
    // The path was examined before it was opened and may name something else by now. A regular
    // file would be written in place, without a temporary file, so it is refused.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      return PathError("write", role, path, "it changed while it was opened");
    }
    // It stays non-blocking: Write waits for it to drain, and can be woken to cancel.
    OutputFile out(std::move(fd), path, role, true);
    out.polled_ = true;
    return out;
  }
  auto temp = MakeTemp(path, plan->target, role);
  if (!temp.ok()) return temp.status();
  OutputFile out(std::move(temp->first), path, role, false);
  out.target_ = std::move(plan->target);
  out.mode_ = plan->mode;
  out.other_links_ = plan->other_links;
  out.temp_path_ = std::move(temp->second);
  // A named temporary file would outlive the process, so its path goes to the interrupt handler;
  // an unnamed one vanishes with its descriptor. The slot may be -1, which forget_temp_file
  // ignores.
  if (!out.temp_path_.empty()) out.cleanup_slot_ = remember_temp_file(out.temp_path_.c_str());
  return out;
}

// For a regular target this makes the temporary file in its folder and drops it again, so a
// missing permission shows before the real writing starts. The target itself is not touched, and
// nothing is learned about free space.
Status OutputFile::CheckWritable(const Endpoint& target, const char* role) {
  if (target.standard_stream) {
    if (::fcntl(STDOUT_FILENO, F_GETFL) < 0) {
      return ErrnoError("write", role, "standard output", errno);
    }
    return Status::Ok();
  }
  StatusOr<Plan> plan = PlanFor(target.path, role, {});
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
  if (!temp->second.empty()) ::unlink(temp->second.c_str());
  return Status::Ok();
}

// Files that exist are compared by device and inode, so two hard links to one file count as the
// same. If just one exists, they differ. If neither does, dangling links are followed and the
// canonical folder plus name is compared.
bool OutputFile::SameTarget(const Endpoint& a, const Endpoint& b) {
  auto id_of = [](const Endpoint& e, FileId& id) {
    struct stat st;
    const int got = e.standard_stream ? ::fstat(STDOUT_FILENO, &st) : ::stat(e.path.c_str(), &st);
    if (got != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
  };
  FileId ia, ib;
  const bool a_exists = id_of(a, ia), b_exists = id_of(b, ib);
  if (a_exists || b_exists) return a_exists && b_exists && ia == ib;
  if (a.standard_stream || b.standard_stream) return false;
  StatusOr<std::string> ta = FollowLinks(a.path, ""), tb = FollowLinks(b.path, "");
  return ta.ok() && tb.ok() && CanonicalPlace(*ta) == CanonicalPlace(*tb);
}

OutputFile::OutputFile(UniqueFd fd, std::string name, const char* role, bool stream)
    : fd_(std::move(fd)), name_(std::move(name)), role_(role), stream_(stream) {}

// The moved-from object still runs its destructor, so its temp_path_ must be empty and its slot
// -1; otherwise Discard would remove the file that now belongs to the new object. std::exchange
// ensures this, as a moved-from string has no guaranteed value.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      temp_path_(std::exchange(other.temp_path_, std::string())),
      role_(other.role_),
      mode_(other.mode_),
      stream_(other.stream_),
      polled_(other.polled_),
      finished_(other.finished_),
      other_links_(other.other_links_),
      cleanup_slot_(std::exchange(other.cleanup_slot_, -1)),
      appended_(other.appended_),
      end_(other.end_),
      pending_(other.pending_),
      pending_from_(other.pending_from_),
      pending_to_(other.pending_to_),
      preallocated_(other.preallocated_) {}

OutputFile::~OutputFile() { Discard(); }

// Harmless to repeat, and after a commit, when temp_path_ is empty and the slot -1. The file is
// unlinked before its slot is freed, so an interrupt in between still finds the path.
void OutputFile::Discard() {
  fd_.reset();
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  forget_temp_file(std::exchange(cleanup_slot_, -1));
}

// Standard output redirected onto the input would be written in place while it is read. An output
// path naming the input needs no such check: the new content goes to a temporary file, and the
// input's descriptor keeps the old content through the rename.
Status OutputFile::CheckNotInput(const Endpoint& target, const InputFile& in) {
  // A stream named by a path is a FIFO or a device, never the regular file that in reads.
  if (!target.standard_stream || !in.is_regular()) return Status::Ok();
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0 || !(FileId{st.st_dev, st.st_ino} == in.id())) {
    return Status::Ok();
  }
  return PathError("write", "output file", "standard output",
                   "it is the input file \"" + in.name() + "\" itself");
}

Status OutputFile::WriteError(int err) const { return ErrnoError("write", role_, name_, err); }

Status OutputFile::Write(const void* data, std::size_t n) {
  if (!stream_) {
    Status put = WriteAt(appended_, data, n);
    // appended_ moves only once the whole block is written, so after a failure it still marks the
    // end of the last complete one. WriteAt on its own does not move it.
    if (put.ok()) appended_ += n;
    return put;
  }
  const auto* p = static_cast<const unsigned char*>(data);
  Cancellation* cancel = current_cancellation();
  while (n > 0) {
    if (cancel && cancel->cancelled()) return Status::Cancelled();
    ssize_t put = ::write(fd_.get(), p, n);
    if (put < 0 && polled_ && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // poll skips a negative descriptor, so without a Cancellation only the stream is waited on.
      // The wake-up descriptor stays readable, so a Cancel that comes between the check above and
      // this poll still ends the wait.
      pollfd wait[2] = {{fd_.get(), POLLOUT, 0}, {cancel ? cancel->wake_fd() : -1, POLLIN, 0}};
      if (::poll(wait, 2, -1) < 0 && errno != EINTR) return WriteError(errno);
      if (wait[1].revents) return Status::Cancelled();
      continue;
    }
    if (put < 0) {
      if (errno == EINTR) continue;
      return WriteError(errno);
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return Status::Ok();
}

// Blocks may come in any order, as pwrite ignores the file position; after a short write, the loop
// goes on with the rest. Only a complete block is tracked.
Status OutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t at = offset;
  for (std::size_t left = n; left > 0;) {
    ssize_t put = ::pwrite(fd_.get(), p, left, static_cast<off_t>(at));
    if (put < 0) {
      if (errno == EINTR) continue;
      return WriteError(errno);
    }
    p += put;
    at += static_cast<std::uint64_t>(put);
    left -= static_cast<std::size_t>(put);
  }
  Track(offset, n);
  return Status::Ok();
}

void OutputFile::Track(std::uint64_t offset, std::uint64_t n) {
  if (n == 0) return;
  // end_ is one past the highest byte written. The pending range spans the blocks, gaps included:
  // 10 bytes at 100 and then 10 at 0 give the range 0 to 110, with pending_ 20.
  end_ = std::max(end_, offset + n);
  if (pending_ == 0) {
    pending_from_ = offset;
    pending_to_ = offset + n;
  } else {
    pending_from_ = std::min(pending_from_, offset);
    pending_to_ = std::max(pending_to_, offset + n);
  }
  pending_ += n;
  StartWriteback(false);
}

void OutputFile::StartWriteback(bool all) {
  if (stream_ || pending_ == 0 || (!all && pending_ < kWritebackBytes)) return;
  // Only starts the writing; Commit's fsync then has little left to wait for.
  ::sync_file_range(fd_.get(), static_cast<off_t>(pending_from_),
                    static_cast<off_t>(pending_to_ - pending_from_), SYNC_FILE_RANGE_WRITE);
  pending_ = 0;
}

Status OutputFile::CopyFrom(const InputFile& in, std::int64_t offset, std::uint64_t length) {
  // copy_file_range advances from itself, and length and appended_ follow each piece, so a switch
  // to the buffer resumes where the kernel stopped: after 4 of 10 bytes, the loop below reads 6
  // from offset + 4.
  loff_t from = offset;
  bool in_kernel = !stream_;
  while (length > 0 && in_kernel) {
    loff_t to = static_cast<loff_t>(appended_);
    ssize_t copied = ::copy_file_range(in.fd(), &from, fd_.get(), &to, length, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                       errno == EOPNOTSUPP || errno == EBADF)) {
      in_kernel = false;  // across file systems, or not supported: go through a buffer
      break;
    }
    if (copied < 0) return WriteError(errno);
    if (copied == 0) return in.Damaged("the file changed while it was read");
    Track(appended_, static_cast<std::uint64_t>(copied));
    appended_ += static_cast<std::uint64_t>(copied);
    length -= static_cast<std::uint64_t>(copied);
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
  // With mode 0, fallocate also extends the file to n bytes, so if 1000 are reserved and 600
  // written, Finish has to truncate to end_ = 600. Failure is no error: space is then taken as the
  // writes go.
  preallocated_ = ::fallocate(fd_.get(), 0, 0, static_cast<off_t>(n)) == 0;
}

Status OutputFile::Finish() {
  if (stream_ || finished_) return Status::Ok();
  if (preallocated_ && ::ftruncate(fd_.get(), static_cast<off_t>(end_)) != 0) {
    return WriteError(errno);
  }
  trace("sync", target_);
  if (::fsync(fd_.get()) != 0) return WriteError(errno);
  // Only now, with every byte on disk, may the file be as readable as its target will be.
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode_)) != 0) return WriteError(errno);
  // 0600 is the mode asked for at creation, so only a different one is worth a second sync.
  if ((mode_ & 07777) != 0600 && ::fsync(fd_.get()) != 0) return WriteError(errno);
  finished_ = true;
  return Status::Ok();
}

Status OutputFile::Name() {
  if (!temp_path_.empty()) return Status::Ok();
  // The unnamed file has no path to link from, but its entry in /proc/self/fd leads to it, and
  // AT_SYMLINK_FOLLOW makes linkat go there. EEXIST draws another name, up to 100 attempts in all.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  int failure = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempName(target_);
    // Remembered before it exists, so that an interrupt in between removes it too.
    const int slot = remember_temp_file(name.c_str());
    trace("name", name);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_path_ = std::move(name);
      cleanup_slot_ = slot;
      return Status::Ok();
    }
    failure = errno;
    forget_temp_file(slot);
    if (failure != EEXIST) break;
  }
  if (failure == EEXIST || failure == ENOSPC || failure == EDQUOT) return WriteError(failure);
  // No /proc, or a file system that will not link it: copy it into a named temporary file.
  auto named = MakeNamedTemp(name_, target_, role_);
  if (!named.ok()) return named.status();
  const int slot = remember_temp_file(named->second.c_str());
  // The copy is a new file, so the mode and the sync that Finish gave the first one are repeated.
  const bool copied = CopyAll(fd_.get(), named->first.get(), end_) &&
                      ::fchmod(named->first.get(), static_cast<mode_t>(mode_)) == 0 &&
                      ::fsync(named->first.get()) == 0;
  if (!copied) {
    const int err = errno ? errno : EIO;
    ::unlink(named->second.c_str());
    forget_temp_file(slot);
    return WriteError(err);
  }
  fd_ = std::move(named->first);
  temp_path_ = std::move(named->second);
  cleanup_slot_ = slot;
  return Status::Ok();
}

// Needs the temp_path_ that Name leaves. The error is built before Discard, whose unlink may
// change errno. After the rename, the old temporary name must be forgotten; if the folder sync
// then fails, an error is returned although the new content is in place.
Status OutputFile::Publish() {
  trace("rename", target_);
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    Status failed = WriteError(errno);
    Discard();
    return failed;
  }
  temp_path_.clear();
  forget_temp_file(std::exchange(cleanup_slot_, -1));
  if (!SyncFolderOf(target_)) return WriteError(errno);
  return Status::Ok();
}

Status OutputFile::Commit() {
  if (stream_) {
    if (::close(fd_.release()) != 0) return WriteError(errno);
    return Status::Ok();
  }
  // Data and mode reach the disk before the rename, so the target name leads either to the old
  // content or to the complete new one.
  Status done = Finish();
  if (done.ok()) done = Name();
  // close() is where some file systems report a failed write.
  if (done.ok() && ::close(fd_.release()) != 0) done = WriteError(errno);
  if (!done.ok()) {
    Discard();
    return done;
  }
  return Publish();
}

Status commit_together(OutputFile& first, OutputFile& second) {
  // What a stream has taken cannot be called back, so the two are committed in turn, and second
  // not at all if first fails.
  if (first.stream_ || second.stream_) {
    Status committed = first.Commit();
    return committed.ok() ? second.Commit() : committed;
  }
  // The steps that a full disk would stop are done for both files before either target changes, so
  // a failure here discards the temporary files and leaves the targets alone.
  Status done = first.Finish();
  if (done.ok()) done = second.Finish();
  if (done.ok()) done = first.Name();
  if (done.ok()) done = second.Name();
  if (done.ok() && ::close(first.fd_.release()) != 0) done = first.WriteError(errno);
  if (done.ok() && ::close(second.fd_.release()) != 0) done = second.WriteError(errno);
  if (!done.ok()) {
    first.Discard();
    second.Discard();
    return done;
  }
  // first goes into place with its old content kept under the temporary name, so that it can
  // be put back: exchanged with it where the file system can, or else kept by a second link.
  struct stat st;
  const bool existed = ::lstat(first.target_.c_str(), &st) == 0;
  bool exchanged = false, linked = false;
  if (existed) {
    trace("exchange", first.target_);
    if (::renameat2(AT_FDCWD, first.temp_path_.c_str(), AT_FDCWD, first.target_.c_str(),
                    RENAME_EXCHANGE) == 0) {
      exchanged = true;
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      const std::string keep = TempName(first.target_);
      const int slot = remember_temp_file(keep.c_str());
      // The extra link keeps the old content when the rename takes its name away. temp_path_ then
      // switches to that link, so the old content is found there just as after an exchange.
      if (::link(first.target_.c_str(), keep.c_str()) == 0 &&
          ::rename(first.temp_path_.c_str(), first.target_.c_str()) == 0) {
        forget_temp_file(first.cleanup_slot_);
        first.temp_path_ = keep;
        first.cleanup_slot_ = slot;
        linked = true;
      } else {
        const int err = errno;
        ::unlink(keep.c_str());
        forget_temp_file(slot);
        done = first.WriteError(err);
      }
    } else {
      done = first.WriteError(errno);
    }
  } else {
    trace("rename", first.target_);
    if (::rename(first.temp_path_.c_str(), first.target_.c_str()) == 0) {
      first.temp_path_.clear();
      forget_temp_file(std::exchange(first.cleanup_slot_, -1));
    } else {
      done = first.WriteError(errno);
    }
  }
  if (!done.ok()) {
    first.Discard();
    second.Discard();
    return done;
  }
  // Now the second; if it cannot go into place, the first is put back.
  Status placed = second.Publish();
  if (!placed.ok()) {
    // Undoing depends on how first was placed: exchange back, rename the kept link over the new
    // file, or, where no file existed, remove it. After that rename nothing is left under
    // temp_path_, so it is cleared.
    bool restored;
    if (exchanged) {
      restored = ::renameat2(AT_FDCWD, first.temp_path_.c_str(), AT_FDCWD, first.target_.c_str(),
                             RENAME_EXCHANGE) == 0;
    } else if (linked) {
      restored = ::rename(first.temp_path_.c_str(), first.target_.c_str()) == 0;
      if (restored) first.temp_path_.clear();
    } else {
      restored = ::unlink(first.target_.c_str()) == 0;
    }
    if (restored) {
      first.Discard();  // what is left under the temporary name is the new content
      return placed;
    }
    // Neither could be undone: say where each content is, and leave both in place.
    const std::string where = existed ? "\"" + first.name_ + "\" now holds the new " + first.role_ +
                                            ", and \"" + first.temp_path_ + "\" the old one"
                                      : "\"" + first.name_ + "\" was written all the same";
    // An empty temp_path_ and a freed slot keep the destructor and the interrupt handler from
    // removing the old content that the message points to.
    first.temp_path_.clear();
    forget_temp_file(std::exchange(first.cleanup_slot_, -1));
    return Status::Error(placed.message() + "; " + where);
  }
  // The old content may go only now that second is in place; until here it was needed to undo
  // first.
  if (exchanged || linked) {
    ::unlink(first.temp_path_.c_str());  // the old content
    first.temp_path_.clear();
    forget_temp_file(std::exchange(first.cleanup_slot_, -1));
  }
  // Publish has synced second's folder, but first was placed without it.
  if (!SyncFolderOf(first.target_)) return first.WriteError(errno);
  return Status::Ok();
}

}  // namespace quorlix
