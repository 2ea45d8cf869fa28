// How a long command tells its caller how far it has come, and how the caller stops it. The
// command calls the Progress with the units of its work done so far and their total (bytes or
// samples; the command says which); a callback that returns false cancels the command, which
// stops at its next step, leaves every file as it was and returns Status::Cancelled(). An empty
// Progress never cancels.
#ifndef QUORLIX_IO_PROGRESS_H_
#define QUORLIX_IO_PROGRESS_H_

#include <cstdint>
#include <functional>
#include <utility>

namespace quorlix {

using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// A part of a larger whole: the part's own (done, total) become whole's (start + share of
// length, of_total), so that a command of several steps moves one bar from 0 to its end.
Progress part_of(const Progress& whole, std::uint64_t start, std::uint64_t length,
                 std::uint64_t of_total);

// Calls a Progress no more often than every `step` units, however finely a loop reports its
// work, and remembers a cancel.
class ProgressMeter {
 public:
  static constexpr std::uint64_t kStep = 4 << 20;

  ProgressMeter(Progress progress, std::uint64_t total, std::uint64_t step = kStep)
      : progress_(std::move(progress)), total_(total), step_(step ? step : 1), next_(step_) {}

  // Adds n units done; calls the callback once a step has passed since its last call. Returns
  // false once the callback has asked to stop, and from then on.
  bool Add(std::uint64_t n) {
    done_ += n;
    return done_ >= next_ ? Report() : !stopped_;
  }
  // Calls the callback now, whatever the step: before and after a step that takes long.
  bool Report() {
    next_ = done_ + step_;
    reported_ = done_;
    if (!stopped_ && progress_ && !progress_(done_ < total_ ? done_ : total_, total_)) {
      stopped_ = true;
    }
    return !stopped_;
  }
  // Reports the end, unless the last report was there already.
  bool Finish() { return reported_ == done_ && done_ > 0 ? !stopped_ : Report(); }
  bool stopped() const { return stopped_; }
  std::uint64_t done() const { return done_; }

 private:
  Progress progress_;
  std::uint64_t total_, step_, next_;
  std::uint64_t done_ = 0, reported_ = 0;
  bool stopped_ = false;
};

}  // namespace quorlix

#endif  // QUORLIX_IO_PROGRESS_H_
