#include "io/pair_commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "io/interrupt.h"
#include "io/output_place.h"
#include "io/translate.h"

namespace quorlix {
namespace {

// The flocks on the folders of a pair, taken in the order of their device and inode, so that
// two commits that share both folders cannot wait for each other; released when it goes.
class FolderLocks {
 public:
  FolderLocks(int a, int b) {
    struct Folder {
      dev_t device;
      ino_t inode;
      int fd;
    };
    std::vector<Folder> folders;
    for (int fd : {a, b}) {
      struct stat st;
      if (::fstat(fd, &st) != 0) continue;
      const bool seen = std::any_of(folders.begin(), folders.end(), [&](const Folder& f) {
        return f.device == st.st_dev && f.inode == st.st_ino;
      });
      if (!seen) folders.push_back({st.st_dev, st.st_ino, fd});
    }
    std::sort(folders.begin(), folders.end(), [](const Folder& x, const Folder& y) {
      return x.device != y.device ? x.device < y.device : x.inode < y.inode;
    });
    for (const Folder& folder : folders) {
      UniqueFd open(::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      // A folder that cannot be read or locked is committed into unlocked, as before.
      if (!open.valid()) continue;
      while (::flock(open.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
      held_.push_back(std::move(open));
    }
  }
  ~FolderLocks() {
    for (auto held = held_.rbegin(); held != held_.rend(); ++held) ::flock(held->get(), LOCK_UN);
  }

 private:
  std::vector<UniqueFd> held_;
};

}  // namespace

Status commit_together(OutputFile& first, OutputFile& second) {
  return PairCommit(first, second).Run();
}

Status PairCommit::PlaceNew(OutputFile& file) {
  StatusOr<bool> linked = file.LinkInPlace();
  if (!linked.ok()) return linked.status();
  if (*linked) {
    ::close(file.fd_.release());  // synced already: its data is on disk
    return Status::Ok();
  }
  Status named = file.Name();
  if (named.ok() && ::close(file.fd_.release()) != 0) named = file.WriteError(errno);
  return named.ok() ? file.Rename() : named;
}

Status PairCommit::Prepare() {
  Status done = first_.Finish();
  if (done.ok()) done = second_.Finish();
  // A replacement is renamed over its target and needs a name of its own first; a new target
  // keeps its file unnamed until it is linked in place. close() is where some file systems
  // report a failed write.
  for (OutputFile* file : {&first_, &second_}) {
    if (!done.ok() || !file->replaces_) continue;
    done = file->Name();
    if (done.ok() && ::close(file->fd_.release()) != 0) done = file->WriteError(errno);
  }
  return done;
}

Status PairCommit::PlaceFirst() {
  OutputFile& f = first_;
  const int folder = f.folder_.get();
  if (!f.replaces_) {
    Status placed = PlaceNew(f);
    if (placed.ok()) step_ = Step::kFirstPlaced;
    return placed;
  }
  // Exchanged with its old content, which the temporary name then holds.
  int failure = OutputFile::StepFails("exchange", f.target_);
  if (failure == 0 &&
      ::renameat2(folder, f.temp_name_.c_str(), folder, f.base_.c_str(), RENAME_EXCHANGE) != 0) {
    failure = errno;
  }
  if (failure == 0) {
    kept_name_ = f.temp_name_;
    f.Forget();  // the old content: no interrupt may remove it
    kept_ = Kept::kUnderTempName;
    step_ = Step::kFirstExchanged;
    return Status::Ok();
  }
  if (failure != EINVAL && failure != ENOSYS && failure != EOPNOTSUPP) return f.WriteError(failure);

  // No exchange here: the old content is kept by a second link, then the new one renamed in.
  const std::string keep = OutputFile::TempNameFor(f.base_);
  failure = OutputFile::StepFails("link old", f.target_);
  if (failure == 0 && ::linkat(folder, f.base_.c_str(), folder, keep.c_str(), 0) != 0) {
    failure = errno;
  }
  if (failure == 0) {
    kept_ = Kept::kUnderSecondLink;
    kept_name_ = keep;
    Status renamed = f.Rename();
    if (!renamed.ok()) {
      ::unlinkat(folder, keep.c_str(), 0);
      kept_ = Kept::kNothing;
      return renamed;
    }
    step_ = Step::kFirstLinked;
    return Status::Ok();
  }
  if (failure != EPERM && failure != EOPNOTSUPP && failure != EMLINK && failure != ENOSYS &&
      failure != EINVAL && failure != EXDEV) {
    return f.WriteError(failure);
  }

  // No links either (exFAT, FAT): the old content is renamed to a backup name, and the new
  // one renamed in after it. Between the two the target is missing.
  failure = OutputFile::StepFails("back up", f.target_);
  if (failure == 0 && ::renameat(folder, f.base_.c_str(), folder, keep.c_str()) != 0) {
    failure = errno;
  }
  if (failure != 0) return f.WriteError(failure);
  kept_ = Kept::kUnderBackupName;
  kept_name_ = keep;
  step_ = Step::kOldBackedUp;
  Status renamed = f.Rename();
  if (!renamed.ok()) {
    if (::renameat(folder, keep.c_str(), folder, f.base_.c_str()) != 0) {
      return NeitherUndone(
          renamed,
          // TRANSLATORS: why a failed commit could not be undone: the path of the file's old
          // content.
          fill_in(tr(N_("its old content is left as \"%s\"")), {folder_of(f.target_) + keep}));
    }
    kept_ = Kept::kNothing;
    step_ = Step::kNotYet;
    return renamed;
  }
  step_ = Step::kFirstPlaced;
  return Status::Ok();
}

Status PairCommit::PlaceSecond() {
  Status placed = second_.replaces_ ? second_.Rename() : PlaceNew(second_);
  if (placed.ok()) step_ = Step::kBothInPlace;
  return placed;
}

Status PairCommit::PutBack(const Status& failure) {
  OutputFile& f = first_;
  const int folder = f.folder_.get();
  int undone;
  switch (kept_) {
    case Kept::kUnderTempName:
      undone = OutputFile::StepFails("restore", f.target_);
      if (undone == 0 &&
          ::renameat2(folder, kept_name_.c_str(), folder, f.base_.c_str(), RENAME_EXCHANGE) != 0) {
        undone = errno;
      }
      break;
    case Kept::kUnderSecondLink:
    case Kept::kUnderBackupName:
      undone = OutputFile::StepFails("restore", f.target_);
      if (undone == 0 && ::renameat(folder, kept_name_.c_str(), folder, f.base_.c_str()) != 0) {
        undone = errno;
      }
      break;
    case Kept::kNothing:
    default:
      undone = OutputFile::StepFails("restore", f.target_);
      if (undone == 0 && ::unlinkat(folder, f.base_.c_str(), 0) != 0) undone = errno;
      break;
  }
  if (undone != 0) {
    const std::string reason =
        kept_ == Kept::kNothing
            // TRANSLATORS: why a failed commit could not be undone: the path of a file, and its
            // role (output file, image file), which it now holds; then the path of its old content.
            ? fill_in(tr(N_("\"%s\" holds the new %s, and it was a new file")),
                      {f.name_, role_noun(f.role_)})
            : fill_in(tr(N_("\"%s\" holds the new %s, and \"%s\" the old one")),
                      {f.name_, role_noun(f.role_), folder_of(f.target_) + kept_name_});
    return NeitherUndone(failure, reason);
  }
  // After the exchange back, the temporary name holds the new content again: it goes.
  if (kept_ == Kept::kUnderTempName) ::unlinkat(folder, kept_name_.c_str(), 0);
  kept_ = Kept::kNothing;
  step_ = Step::kPutBack;
  return failure;
}

Status PairCommit::NeitherUndone(const Status& failure, const std::string& reason) {
  return Status::Error(
      // TRANSLATORS: a failure to put a file in place, then why that could not be undone.
      fill_in(tr(N_("%s; it could not be undone: %s")), {failure.message(), reason}));
}

Status PairCommit::Tidy() {
  if (kept_ == Kept::kNothing) return Status::Ok();
  const int folder = first_.folder_.get();
  int failure = OutputFile::StepFails("remove old", first_.target_);
  if (failure == 0 && ::unlinkat(folder, kept_name_.c_str(), 0) != 0) failure = errno;
  if (failure != 0) {
    return Status::Error(fill_in(
        // TRANSLATORS: a failure to remove a file's old content, then where it is left.
        tr(N_("%s; both files hold the new content, and the old one is left as \"%s\"")),
        {ErrnoError("remove the old content of", first_.role_, first_.name_, failure).message(),
         folder_of(first_.target_) + kept_name_}));
  }
  kept_ = Kept::kNothing;
  return Status::Ok();
}

Status PairCommit::Run() {
  if (first_.stream_ || second_.stream_) {
    Status committed = first_.Commit();
    return committed.ok() ? second_.Commit() : committed;
  }
  Status done = Prepare();
  if (!done.ok()) {
    first_.Discard();
    second_.Discard();
    return done;
  }
  {
    FolderLocks locks(first_.folder_.get(), second_.folder_.get());
    CommitWindow window;
    if (!window.open()) {
      first_.Discard();
      second_.Discard();
      return first_.WriteError(EINTR);
    }
    done = PlaceFirst();
    if (!done.ok()) {
      if (step_ == Step::kNotYet) {
        first_.Discard();
        second_.Discard();
      }
      return done;
    }
    done = PlaceSecond();
    if (!done.ok()) {
      Status told = PutBack(done);
      first_.Discard();  // whatever is left under its temporary name is the new content
      second_.Discard();
      return told;
    }
    done = Tidy();
  }
  if (!done.ok()) return done;
  const bool one_folder = [&] {
    struct stat a, b;
    return ::fstat(first_.folder_.get(), &a) == 0 && ::fstat(second_.folder_.get(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }();
  for (OutputFile* file : {&second_, &first_}) {
    if (file == &first_ && one_folder) break;
    if (!file->SyncFolder()) {
      return Status::Error(fill_in(
          // TRANSLATORS: a failure to sync a folder, then the paths of the two files.
          tr(N_("%s; \"%s\" and \"%s\" both hold the new content, but a power cut may still "
                "undo that")),
          {ErrnoError("sync the folder of", file->role_, file->name_, errno).message(),
           first_.name_, second_.name_}));
    }
  }
  step_ = Step::kDone;
  return Status::Ok();
}

}  // namespace quorlix
