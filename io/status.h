// Failures as values. A Status is either success or a one-line message that names the file
// and the reason, e.g.  cannot open input file "notes.txt": No such file or directory
// StatusOr<T> carries a value on success.
#ifndef QUORLIX_IO_STATUS_H_
#define QUORLIX_IO_STATUS_H_

#include <optional>
#include <string>
#include <utility>

namespace quorlix {

// The message for an allocation that cannot be met.
inline constexpr char kMemoryUnavailable[] = "Memory unavaliable";

class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message), false); }
  // An error that the image library has already shown to the user (console or message window).
  static Status LibraryError(std::string message) { return Status(std::move(message), true); }
  // A command that stopped because its caller asked it to, leaving every file as it was.
  static Status Cancelled() {
    Status s("Cancelled; nothing was changed", false);
    s.cancelled_ = true;
    return s;
  }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  bool reported() const { return reported_; }
  bool cancelled() const { return cancelled_; }

 private:
  Status(std::string message, bool reported)
      : failed_(true), reported_(reported), message_(std::move(message)) {}

  bool failed_ = false;
  bool reported_ = false;
  bool cancelled_ = false;
  std::string message_;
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

// "cannot <action> <role> "<path>": <strerror(err)>"
Status ErrnoError(const char* action, const char* role, const std::string& path, int err);
// "cannot <action> <role> "<path>": <reason>"
Status PathError(const char* action, const char* role, const std::string& path,
                 const std::string& reason);

}  // namespace quorlix

#endif  // QUORLIX_IO_STATUS_H_
