// The one way that the engine runs work on threads: a parallel for over numbered items, which
// a few worker threads take in order as each frees up, while the calling thread reports how far
// they have come and hears a cancel. Whatever goes wrong on a worker comes back as a Status
// once every thread that was started has been joined: no thread that can start, an item that
// runs out of memory, or one that throws anything else. Nothing ends the program.
#ifndef QUORLIX_IO_PARALLEL_FOR_H_
#define QUORLIX_IO_PARALLEL_FOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "io/progress.h"
#include "io/status.h"
#include "io/translate.h"

namespace quorlix {

// What an item can tell the loop, and ask of it, while it runs.
class ParallelItem {
 public:
  // Adds units of work done, which the progress counts.
  void Done(std::uint64_t units) { done_->fetch_add(units, std::memory_order_relaxed); }
  // Whether the loop stops (a cancel, or another item failed): a long item may end early.
  bool stopping() const { return stop_->load(std::memory_order_relaxed); }

 private:
  friend class ParallelLoop;
  ParallelItem(std::atomic<std::uint64_t>* done, const std::atomic<bool>* stop)
      : done_(done), stop_(stop) {}
  std::atomic<std::uint64_t>* done_;
  const std::atomic<bool>* stop_;
};

struct ParallelOptions {
  // At most this many worker threads; 0 for one a core. Never more than the items.
  unsigned threads = 0;
  // What the work is, for the refusal of an item that runs out of memory: "not enough memory
  // for <purpose>"; the catalogue's source, marked with the context "work".
  // TRANSLATORS: a work that can fail, in "not enough memory for this work".
  const char* purpose = NC_("work", "this work");
  // The progress's units in all (what the items' Done add up to), and how often it is called:
  // at every step of that many units passed, however late, so that a run reports as often each
  // time; 0 for every 1%.
  std::uint64_t total_units = 0;
  std::uint64_t step = 0;
  // Starts a thread that runs `run`. A test seam: a start that fails throws std::system_error,
  // as std::thread's own does.
  std::function<std::thread(std::function<void()> run)> start_thread;
};

// Runs body(i, item) for every i in [0, n) on the worker threads, and returns once all of them
// have been joined. Progress, called from the calling thread, counts the units that the items
// report; when it asks to stop, no item starts after that and the result is
// Status::Cancelled(). After a failure no item starts either: the result is "cannot start a
// thread: <reason>" (where not one could start; the work goes on with those that did),
// "not enough memory for <purpose>", or "<purpose> failed: <what>".
Status parallel_for(std::uint64_t n, const std::function<void(std::uint64_t, ParallelItem&)>& body,
                    const ParallelOptions& options = {}, const Progress& progress = {});

}  // namespace quorlix

#endif  // QUORLIX_IO_PARALLEL_FOR_H_
