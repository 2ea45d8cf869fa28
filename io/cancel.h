// Stopping a command that waits. A command hears a cancel through its Progress (io/progress.h)
// between its steps; a Cancellation also reaches it while it waits on something else: a write
// to a stream that nobody drains, which polls the Cancellation's wake-up descriptor, and a step
// that waits on a window of its own (the preview), which registers how to end that wait.
//
// The thread that runs commands for someone who may cancel them sets the Cancellation for
// itself with a CancelScope; io and image find it there.
#ifndef QUORLIX_IO_CANCEL_H_
#define QUORLIX_IO_CANCEL_H_

#include <atomic>
#include <functional>
#include <mutex>

#include "io/unique_fd.h"

namespace quorlix {

class Cancellation {
 public:
  Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // From any thread: marks the command cancelled, wakes what waits, and ends the wait that is
  // registered, if any.
  void Cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Readable once Cancel has been called.
  int wake_fd() const { return wake_.get(); }

  // While a step waits on something that the flag cannot interrupt, `end` ends that wait;
  // Cancel calls it (at once, if the command is cancelled already). The wait is registered for
  // the life of the Waiting.
  class Waiting {
   public:
    Waiting(Cancellation* cancellation, std::function<void()> end);
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting();

   private:
    Cancellation* cancellation_;
  };

 private:
  std::atomic<bool> cancelled_{false};
  UniqueFd wake_;
  std::mutex lock_;
  std::function<void()> end_wait_;
};

// Sets the Cancellation of the current thread for the life of the scope.
class CancelScope {
 public:
  explicit CancelScope(Cancellation& cancellation);
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
  ~CancelScope();

 private:
  Cancellation* previous_;
};

// The current thread's Cancellation, or null.
Cancellation* current_cancellation();

}  // namespace quorlix

#endif  // QUORLIX_IO_CANCEL_H_
