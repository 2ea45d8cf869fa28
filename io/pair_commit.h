// Committing two outputs as one: the cipher's output and the image of "Stego Encrypt", the
// extracted bytes and the decrypted ones of "Decrypt from image". Both end up new, or both as
// they were, and a failure's message says which. The first file goes into place with its old
// content kept, so that it can be put back if the second cannot follow it.
//
// Each step, what is on disk once it is done, and what an interrupt or a crash there leaves
// (an interrupt: a signal that the handlers of io/interrupt.h clean up after; a crash: SIGKILL,
// a power cut, a fault):
//
//   step               on disk                                   interrupt       crash
//   kNotYet            both as they were; the new contents       both old        both old; a new
//                      unnamed, or (replacing) named beside                      content may be
//                      their targets, ".NAME.tmp-XXXXXX"                         left named
//   kFirstExchanged    first new; its old content under its      both new (the   first new, second
//                      temporary name (RENAME_EXCHANGE)          commit runs on) old; first's old
//                                                                                content named
//   kFirstLinked       first new; its old content kept by a      as above        as above
//                      second link (no RENAME_EXCHANGE)
//   kOldBackedUp       first's target missing; its old content   as above        first missing,
//                      under a backup name (no links either:                     old content under
//                      exFAT, FAT)                                               the backup name
//   kFirstPlaced       first new (or it was a new file)          as above        first new, second
//                                                                                old
//   kBothInPlace       both new; first's old content still kept  as above        both new; the old
//                                                                                first left named
//   kPutBack           the second could not follow: first as     both old        both old
//                      it was again
//   kDone              both new, the old content gone, the       both new        both new
//                      folders synced
//
// From the first rename to kBothInPlace the commit runs in a CommitWindow: an interrupt waits
// for it, so a signal never leaves the pair half done. Two processes that commit the same pair
// take turns: each holds an flock on the outputs' folders, taken in the order of their device
// and inode, for the renames alone.
#ifndef QUORLIX_IO_PAIR_COMMIT_H_
#define QUORLIX_IO_PAIR_COMMIT_H_

#include <string>

#include "io/output_file.h"
#include "io/status.h"

namespace quorlix {

class PairCommit {
 public:
  enum class Step {
    kNotYet,
    kFirstExchanged,
    kFirstLinked,
    kOldBackedUp,
    kFirstPlaced,
    kBothInPlace,
    kPutBack,
    kDone
  };

  PairCommit(OutputFile& first, OutputFile& second) : first_(first), second_(second) {}
  PairCommit(const PairCommit&) = delete;
  PairCommit& operator=(const PairCommit&) = delete;

  Status Run();
  Step step() const { return step_; }

 private:
  // Where first's old content is kept while the second follows.
  enum class Kept { kNothing, kUnderTempName, kUnderSecondLink, kUnderBackupName };

  // Names what needs a name before the renames, and closes what is named.
  Status Prepare();
  Status PlaceFirst();
  Status PlaceSecond();
  // After the second has failed: first as it was. Returns the message to give.
  Status PutBack(const Status& failure);
  // Removes first's old content.
  Status Tidy();
  // The truth about the files once a put-back has failed too.
  Status NeitherUndone(const Status& failure, const std::string& reason);
  // Puts a file that has no name yet (a new target) in place: linked to its name, or, where
  // that cannot be, named and renamed.
  static Status PlaceNew(OutputFile& file);

  OutputFile& first_;
  OutputFile& second_;
  Step step_ = Step::kNotYet;
  Kept kept_ = Kept::kNothing;
  std::string kept_name_;  // in first's folder
};

}  // namespace quorlix

#endif  // QUORLIX_IO_PAIR_COMMIT_H_
