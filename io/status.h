// Failures as values. A Status is either success or a one-line message that names the file and
// the reason, in the user's language, e.g.  cannot open input file "notes.txt": No such file or
// directory  Beside the message it keeps what the failure is about (the file's role and path,
// the action, the error number, a kind), for a caller that presents it in its own way whatever
// the language. StatusOr<T> carries a value on success.
#ifndef QUORLIX_IO_STATUS_H_
#define QUORLIX_IO_STATUS_H_

#include <optional>
#include <string>
#include <utility>

#include "io/translate.h"

namespace quorlix {

// The message for an allocation that cannot be met, the design's own (its spelling included).
// TRANSLATORS: the design's message when memory cannot be had, misspelt in English: translate
// it as "memory unavailable".
inline constexpr char kMemoryUnavailable[] = N_("Memory unavaliable");

class Status {
 public:
  // What a failure is about, where that is more than its file.
  enum class Kind {
    kOther,
    kKey,               // the key itself: empty, or too costly to derive
    kWrongKey,          // sealed data that the key does not open
    kNoHiddenData,      // an image that holds nothing of this tool's
    kImpossibleHeader,  // the same, from a length header that promises more than the image holds
    kLossyJpeg,         // a JPEG read for the design's format, which it cannot hold
    kCoverTooSmall,     // a cover that holds less than the payload
    kNoMemory,
  };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message), false); }
  // An error that the image library has already shown to the user (console or message window).
  static Status LibraryError(std::string message) { return Status(std::move(message), true); }
  // A command that stopped because its caller asked it to, leaving every file as it was.
  static Status Cancelled() {
    Status s(tr(N_("Cancelled; nothing was changed")), false);
    s.cancelled_ = true;
    return s;
  }
  // "Memory unavaliable".
  static Status NoMemory() { return Error(tr(kMemoryUnavailable)).about(Kind::kNoMemory); }

  // The same failure, with what it is about.
  Status about(Kind kind) const {
    Status s = *this;
    s.kind_ = kind;
    return s;
  }
  // The same failure, naming first the file in role ("input file", "cover") at path.
  Status naming(std::string role, std::string path) const {
    Status s = *this;
    s.role_ = std::move(role);
    s.path_ = std::move(path);
    return s;
  }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  bool reported() const { return reported_; }
  bool cancelled() const { return cancelled_; }
  Kind kind() const { return kind_; }
  // The file that the message names first: its role as the code names it, in English ("output
  // file"), and its path; empty when it names none.
  const std::string& role() const { return role_; }
  const std::string& path() const { return path_; }
  // For a failure to act on that file (PathError): the action ("open", "write") and the error
  // number of the system's reason, 0 when the reason is none of the system's.
  const std::string& action() const { return action_; }
  int error_number() const { return error_number_; }

 private:
  friend Status PathError(const char* action, const char* role, const std::string& path,
                          const std::string& reason);
  friend Status ErrnoError(const char* action, const char* role, const std::string& path, int err);

  Status(std::string message, bool reported)
      : failed_(true), reported_(reported), message_(std::move(message)) {}

  bool failed_ = false;
  bool reported_ = false;
  bool cancelled_ = false;
  std::string message_;
  Kind kind_ = Kind::kOther;
  std::string role_, path_, action_;
  int error_number_ = 0;
};

template <typename T>
class StatusOr {
 public:
  // Returning a local T moves it (a copy of a buffer that held a secret would be left behind).
  StatusOr(T&& value) : value_(std::move(value)) {}        // NOLINT: implicit on purpose
  StatusOr(const T& value) : value_(value) {}              // NOLINT
  StatusOr(Status status) : status_(std::move(status)) {}  // NOLINT: REQUIRES: !status.ok()

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

// "cannot <action> <role> "<path>": <reason>", from one whole template for each action and role
// (translated: "Eingabedatei „notes.txt“ kann nicht geöffnet werden: …"). The actions: open,
// read, load, unseal, seal into (the cover), write, sync the folder of, remove the old content of.
// The roles: input file, payload file, image file, cover, key file; output file, image file,
// plot file, destination file, and input file, which "Decrypt from image" writes.
Status PathError(const char* action, const char* role, const std::string& path,
                 const std::string& reason);
// The same with the system's reason for error number err, strerror(err).
Status ErrnoError(const char* action, const char* role, const std::string& path, int err);
// A role as a noun inside a sentence, translated: "output file".
std::string role_noun(const std::string& role);
// The short title of a failure to act on a file, translated, for a dialog: "Cannot open input
// file"; null for an action and role without a template.
const char* path_error_title(const std::string& action, const std::string& role);

}  // namespace quorlix

#endif  // QUORLIX_IO_STATUS_H_
