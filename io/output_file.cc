#include "io/output_file.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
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
#include "io/numbers.h"
#include "io/output_place.h"
#include "io/translate.h"

namespace quorlix {
namespace {

OutputFile::Trace trace_steps = nullptr;

// The process's umask, read once: umask() can only be read by setting it.
mode_t Umask() {
  static const mode_t mask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

// A name for a temporary file beside base that no file has yet, most likely: ".NAME.tmp-" and
// six random letters.
std::string TempName(const std::string& base) {
  std::string name = base;
  if (name.size() > 64) name.resize(64);  // keeps the temporary name within NAME_MAX
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    static unsigned counter = 0;
    const unsigned seed = static_cast<unsigned>(::getpid()) * 7919u + ++counter;
    for (std::size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(seed >> i);
  }
  name = "." + name + ".tmp-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// A named temporary file beside base in folder, readable by its owner alone.
StatusOr<std::pair<UniqueFd, std::string>> MakeNamedTemp(int folder, const std::string& base,
                                                         const char* role,
                                                         const std::string& shown) {
  int failure = EEXIST;
  for (int attempt = 0; attempt < 100 && failure == EEXIST; ++attempt) {
    std::string name = TempName(base);
    UniqueFd fd(
        ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) return std::make_pair(std::move(fd), std::move(name));
    failure = errno;
  }
  return ErrnoError("write", role, shown, failure);
}

// An unnamed file in folder, or a named one where the file system cannot make that.
StatusOr<std::pair<UniqueFd, std::string>> MakeTemp(int folder, const std::string& base,
                                                    const char* role, const std::string& shown) {
  const int injected = trace_steps ? trace_steps("unnamed", shown) : 0;
  UniqueFd fd(injected ? -1 : ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) return std::make_pair(std::move(fd), std::string());
  const int failure = injected ? injected : errno;
  if (failure != EOPNOTSUPP && failure != EISDIR && failure != EINVAL && failure != ENOSYS) {
    return ErrnoError("write", role, shown, failure);
  }
  return MakeNamedTemp(folder, base, role, shown);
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

// Whether a failure to link says only that this file system, or a missing /proc, cannot link
// an unnamed file: it can then be named some other way.
bool CannotLinkHere(int err) {
  return err == ENOENT || err == EPERM || err == EOPNOTSUPP || err == EXDEV || err == EMLINK ||
         err == ENOSYS || err == EINVAL || err == EACCES;
}

// Links the open file fd to name in folder: through /proc, or by its descriptor where the
// process may (CAP_DAC_READ_SEARCH). 0, or the errno value of the first way.
int LinkOpenFile(int fd, int folder, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int failure = errno;
  if (failure == EEXIST || !CannotLinkHere(failure)) return failure;
  return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : failure;
}

std::string UserName(uid_t uid) {
  struct passwd entry, *found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return entry.pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  struct group entry, *found = nullptr;
  char buffer[4096];
  if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) return entry.gr_name;
  return std::to_string(gid);
}

bool InGroup(gid_t gid) {
  if (gid == ::getegid()) return true;
  gid_t groups[256];
  const int n = ::getgroups(256, groups);
  return std::find(groups, groups + std::max(n, 0), gid) != groups + std::max(n, 0);
}

}  // namespace

void OutputFile::set_trace(Trace trace) { trace_steps = trace; }

int OutputFile::StepFails(const char* step, const std::string& path) {
  return trace_steps ? trace_steps(step, path) : 0;
}

std::string OutputFile::TempNameFor(const std::string& base) { return TempName(base); }

StatusOr<OutputFile> OutputFile::Create(const Endpoint& target, const char* role,
                                        const OutputOptions& options) {
  if (target.standard_stream) {
    UniqueFd fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!fd.valid()) return ErrnoError("write", role, tr(N_("standard output")), errno);
    return OutputFile(std::move(fd), tr(N_("standard output")), role, true);
  }
  const std::string& path = target.path;
  StatusOr<OutputPlace> place = find_output_place(path, role);
  if (!place.ok()) return place.status();
  if (place->exists && S_ISBLK(place->st.st_mode)) {
    return PathError("write", role, path, tr(N_("it is a block device")));
  }
  if (place->exists && !S_ISREG(place->st.st_mode)) {
    // Non-blocking, so that a FIFO that nobody reads fails at once instead of hanging.
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(
        place->stream.valid()
            ? ::open(("/proc/self/fd/" + std::to_string(place->stream.get())).c_str(), kFlags)
            : ::openat(place->folder.get(), place->name.c_str(), kFlags | O_NOFOLLOW));
    if (!fd.valid() && errno == ENXIO) {
      return PathError("write", role, path, tr(N_("it is a FIFO that no program is reading")));
    }
    if (!fd.valid()) return ErrnoError("write", role, path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return ErrnoError("write", role, path, errno);
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      return PathError("write", role, path, tr(N_("it changed while it was opened")));
    }
    // It stays non-blocking: Write waits for it to drain, and can be woken to cancel.
    OutputFile out(std::move(fd), path, role, true);
    out.polled_ = true;
    return out;
  }
  mode_t mode;
  if (place->exists) {
    // Replacing by rename needs only the folder's permission; keep a read-only file's meaning.
    if (::faccessat(place->folder.get(), place->name.c_str(), W_OK, 0) != 0) {
      return ErrnoError("write", role, path, errno);
    }
    mode = place->st.st_mode & 07777;
  } else {
    const mode_t from = options.made_from ? static_cast<mode_t>(*options.made_from) : 0666;
    mode = from & 0666 & ~Umask();
  }
  auto temp = MakeTemp(place->folder.get(), place->name, role, path);
  if (!temp.ok()) return temp.status();
  OutputFile out(std::move(temp->first), path, role, false);
  out.folder_ = std::move(place->folder);
  out.base_ = std::move(place->name);
  out.target_ = std::move(place->path);
  out.mode_ = mode;
  out.replaces_ = place->exists;
  if (place->exists) out.owner_ = std::make_pair(place->st.st_uid, place->st.st_gid);
  out.temp_name_ = std::move(temp->second);
  if (!out.temp_name_.empty()) {
    out.cleanup_slot_ = remember_temp_file(out.folder_.get(), out.temp_name_.c_str());
  }
  return out;
}

Status OutputFile::CheckWritable(const Endpoint& target, const char* role) {
  if (target.standard_stream) {
    if (::fcntl(STDOUT_FILENO, F_GETFL) < 0) {
      return ErrnoError("write", role, tr(N_("standard output")), errno);
    }
    return Status::Ok();
  }
  StatusOr<OutputPlace> place = find_output_place(target.path, role);
  if (!place.ok()) return place.status();
  if (place->exists && S_ISBLK(place->st.st_mode)) {
    return PathError("write", role, target.path, tr(N_("it is a block device")));
  }
  if (place->exists) {
    // Opening a FIFO to try it would tell its reader that the data had ended.
    const int can =
        place->stream.valid()
            ? ::access(("/proc/self/fd/" + std::to_string(place->stream.get())).c_str(), W_OK)
            : ::faccessat(place->folder.get(), place->name.c_str(), W_OK, 0);
    if (can != 0) return ErrnoError("write", role, target.path, errno);
    if (!S_ISREG(place->st.st_mode)) return Status::Ok();
  }
  auto temp = MakeTemp(place->folder.get(), place->name, role, target.path);
  if (!temp.ok()) return temp.status();
  if (!temp->second.empty()) ::unlinkat(place->folder.get(), temp->second.c_str(), 0);
  return Status::Ok();
}

std::optional<FileId> OutputFile::ExistingId(const Endpoint& target) {
  struct stat st;
  if (target.standard_stream) {
    if (::fstat(STDOUT_FILENO, &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
  }
  StatusOr<OutputPlace> place = find_output_place(target.path, "");
  if (!place.ok() || !place->exists) return std::nullopt;
  return place->id();
}

bool OutputFile::SameTarget(const Endpoint& a, const Endpoint& b) {
  const std::optional<FileId> ia = ExistingId(a), ib = ExistingId(b);
  if (ia || ib) return ia && ib && *ia == *ib;
  if (a.standard_stream || b.standard_stream) return false;
  StatusOr<OutputPlace> pa = find_output_place(a.path, ""), pb = find_output_place(b.path, "");
  struct stat fa, fb;
  return pa.ok() && pb.ok() && pa->name == pb->name && ::fstat(pa->folder.get(), &fa) == 0 &&
         ::fstat(pb->folder.get(), &fb) == 0 && fa.st_dev == fb.st_dev && fa.st_ino == fb.st_ino;
}

std::vector<std::string> OutputFile::ReplacementNotes(const Endpoint& target) {
  std::vector<std::string> notes;
  if (target.standard_stream) return notes;
  StatusOr<OutputPlace> place = find_output_place(target.path, "");
  if (!place.ok() || !place->exists || !S_ISREG(place->st.st_mode)) return notes;
  const struct stat& st = place->st;
  if (st.st_nlink > 1) {
    const auto others = static_cast<std::uint64_t>(st.st_nlink - 1);
    notes.push_back(
        // TRANSLATORS: a note after a command that replaced a file: its path, and how many other
        // names the file has, which still show the old content.
        fill_in(tr_n("\"%s\" has %s other hard link, which keeps the old content",
                     "\"%s\" has %s other hard links, which keep the old content", others),
                {target.path, thousands(others)}));
  }
  if (::geteuid() == 0) return notes;  // root may give the new file any owner
  if (st.st_uid != ::geteuid()) {
    notes.push_back(fill_in(
        // TRANSLATORS: a note after a command that replaced a file: its path, the user and group
        // it belonged to, and the user that the new file belongs to.
        tr(N_("\"%s\" belonged to user %s, group %s; the new file belongs to user %s, since only "
              "root may give a file to another user")),
        {target.path, UserName(st.st_uid), GroupName(st.st_gid), UserName(::geteuid())}));
  } else if (!InGroup(st.st_gid)) {
    notes.push_back(fill_in(
        // TRANSLATORS: a note after a command that replaced a file: its path, and its group.
        tr(N_("\"%s\" was in group %s; the new file is not, since this user is not in that "
              "group")),
        {target.path, GroupName(st.st_gid)}));
  }
  return notes;
}

OutputFile::OutputFile(UniqueFd fd, std::string name, const char* role, bool stream)
    : fd_(std::move(fd)), name_(std::move(name)), role_(role), stream_(stream) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      name_(std::move(other.name_)),
      folder_(std::move(other.folder_)),
      base_(std::move(other.base_)),
      target_(std::move(other.target_)),
      temp_name_(std::exchange(other.temp_name_, std::string())),
      role_(other.role_),
      mode_(other.mode_),
      owner_(other.owner_),
      stream_(other.stream_),
      polled_(other.polled_),
      finished_(other.finished_),
      replaces_(other.replaces_),
      cleanup_slot_(std::exchange(other.cleanup_slot_, -1)),
      appended_(other.appended_),
      end_(other.end_),
      pending_(other.pending_),
      pending_from_(other.pending_from_),
      pending_to_(other.pending_to_),
      preallocated_(other.preallocated_) {}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  fd_.reset();
  if (!temp_name_.empty()) ::unlinkat(folder_.get(), temp_name_.c_str(), 0);
  Forget();
}

void OutputFile::Forget() {
  temp_name_.clear();
  forget_temp_file(std::exchange(cleanup_slot_, -1));
}

Status OutputFile::CheckNotInput(const Endpoint& target, const InputFile& in) {
  // A stream named by a path is a FIFO or a device, never the regular file that in reads.
  if (!target.standard_stream || !in.is_regular()) return Status::Ok();
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0 || !(FileId{st.st_dev, st.st_ino} == in.id())) {
    return Status::Ok();
  }
  return PathError("write", "output file", tr(N_("standard output")),
                   // TRANSLATORS: %s is the input file's path.
                   fill_in(tr(N_("it is the input file \"%s\" itself")), {in.name()}));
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
    if (copied == 0) return in.Damaged(tr(N_("the file changed while it was read")));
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
  if (int err = StepFails("sync", target_)) return WriteError(err);
  if (::fsync(fd_.get()) != 0) return WriteError(errno);
  // A replaced file keeps its owner and group where this process may give them; ReplacementNotes
  // tells the user beforehand where it may not. The owner goes first: a change of owner clears
  // the set-user-ID and set-group-ID bits, which the mode then puts back.
  bool changed = (mode_ & 07777) != 0600;
  struct stat st;
  if (owner_ && ::fstat(fd_.get(), &st) == 0 &&
      (st.st_uid != owner_->first || st.st_gid != owner_->second)) {
    if (::fchown(fd_.get(), owner_->first, owner_->second) != 0) {
      (void)!::fchown(fd_.get(), static_cast<uid_t>(-1), owner_->second);
    }
    changed = true;
  }
  // Only now, with every byte on disk, may the file be as readable as its target will be.
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode_)) != 0) return WriteError(errno);
  if (changed && ::fsync(fd_.get()) != 0) return WriteError(errno);
  finished_ = true;
  return Status::Ok();
}

Status OutputFile::Name() {
  if (!temp_name_.empty()) return Status::Ok();
  int failure = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempName(base_);
    // Remembered before it exists, so that an interrupt in between removes it too.
    const int slot = remember_temp_file(folder_.get(), name.c_str());
    failure = StepFails("name", folder_of(target_) + name);
    if (failure == 0) failure = LinkOpenFile(fd_.get(), folder_.get(), name);
    if (failure == 0) {
      temp_name_ = std::move(name);
      cleanup_slot_ = slot;
      return Status::Ok();
    }
    forget_temp_file(slot);
    if (failure != EEXIST) break;
  }
  if (!CannotLinkHere(failure)) return WriteError(failure);
  // No /proc, or a file system that will not link it: copy it into a named temporary file.
  auto named = MakeNamedTemp(folder_.get(), base_, role_, name_);
  if (!named.ok()) return named.status();
  const int slot = remember_temp_file(folder_.get(), named->second.c_str());
  bool copied = CopyAll(fd_.get(), named->first.get(), end_);
  if (copied && owner_) (void)!::fchown(named->first.get(), owner_->first, owner_->second);
  copied = copied && ::fchmod(named->first.get(), static_cast<mode_t>(mode_)) == 0 &&
           ::fsync(named->first.get()) == 0;
  if (!copied) {
    const int err = errno ? errno : EIO;
    ::unlinkat(folder_.get(), named->second.c_str(), 0);
    forget_temp_file(slot);
    return WriteError(err);
  }
  fd_ = std::move(named->first);
  temp_name_ = std::move(named->second);
  cleanup_slot_ = slot;
  return Status::Ok();
}

StatusOr<bool> OutputFile::LinkInPlace() {
  if (!temp_name_.empty()) return false;
  int failure = StepFails("link", target_);
  if (failure == 0) failure = LinkOpenFile(fd_.get(), folder_.get(), base_);
  if (failure == 0) return true;
  // A file that has come since is replaced by a rename, as if it had been there all along.
  if (failure == EEXIST || CannotLinkHere(failure)) return false;
  return WriteError(failure);
}

Status OutputFile::Rename() {
  int failure = StepFails("rename", target_);
  if (failure == 0 &&
      ::renameat(folder_.get(), temp_name_.c_str(), folder_.get(), base_.c_str()) != 0) {
    failure = errno;
  }
  if (failure != 0) return WriteError(failure);
  Forget();
  return Status::Ok();
}

bool OutputFile::SyncFolder() const {
  const std::string folder = folder_of(target_);
  if (int err = StepFails("sync folder", folder.empty() ? "." : folder)) {
    errno = err;
    return false;
  }
  UniqueFd dir(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.valid() && (::fsync(dir.get()) == 0 || errno == EINVAL);
}

Status OutputFile::Commit() {
  if (stream_) {
    if (::close(fd_.release()) != 0) return WriteError(errno);
    return Status::Ok();
  }
  Status done = Finish();
  bool placed = false;
  if (done.ok() && !replaces_) {
    StatusOr<bool> linked = LinkInPlace();
    if (linked.ok()) {
      placed = *linked;
    } else {
      done = linked.status();
    }
  }
  if (done.ok() && !placed) done = Name();
  // close() is where some file systems report a failed write.
  if (done.ok() && ::close(fd_.release()) != 0 && !placed) done = WriteError(errno);
  if (done.ok() && !placed) done = Rename();
  if (!done.ok()) {
    Discard();
    return done;
  }
  if (!SyncFolder()) {
    return Status::Error(fill_in(
        // TRANSLATORS: a failure to sync the folder, then the file's path.
        tr(N_("%s; \"%s\" holds the new content, but a power cut may still undo that")),
        {ErrnoError("sync the folder of", role_, name_, errno).message(), name_}));
  }
  return Status::Ok();
}

}  // namespace quorlix
