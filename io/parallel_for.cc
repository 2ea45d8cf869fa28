#include "io/parallel_for.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "io/translate.h"

namespace quorlix {

// The state that the workers share with the calling thread.
class ParallelLoop {
 public:
  ParallelLoop(std::uint64_t n, const std::function<void(std::uint64_t, ParallelItem&)>& body)
      : n_(n), body_(body) {}

  // One worker: items in order until none is left or the loop stops. What an item throws is
  // kept, the first of it, and stops the others.
  void Work() {
    ParallelItem item(&done_, &stop_);
    try {
      for (std::uint64_t i; !stop_.load(std::memory_order_relaxed) && (i = next_++) < n_;) {
        body_(i, item);
      }
    } catch (...) {
      Fail(std::current_exception());
    }
    running_.fetch_sub(1, std::memory_order_release);
  }

  void Fail(std::exception_ptr failure) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!failure_) std::swap(failure_, failure);
    }
    stop_ = true;
    // A failure that lost the race is freed here, outside the lock.
  }

  std::atomic<std::uint64_t> done_{0};
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> running_{0};
  std::exception_ptr failure_;  // read once every worker has been joined

 private:
  const std::uint64_t n_;
  const std::function<void(std::uint64_t, ParallelItem&)>& body_;
  std::atomic<std::uint64_t> next_{0};
  std::mutex lock_;
};

namespace {

Status StatusOf(const std::exception_ptr& failure, const char* purpose) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    // TRANSLATORS: %s is the work, such as "sealing".
    return Status::Error(fill_in(tr(N_("not enough memory for %s")), {tr_ctx("work", purpose)}));
  } catch (const std::exception& e) {
    // TRANSLATORS: the work, such as "sealing", then what went wrong.
    return Status::Error(fill_in(tr(N_("%s failed: %s")), {tr_ctx("work", purpose), e.what()}));
  } catch (...) {
    // TRANSLATORS: %s is the work, such as "sealing".
    return Status::Error(fill_in(tr(N_("%s failed")), {tr_ctx("work", purpose)}));
  }
}

// Reports the units done, a step at a time, until the workers end or the progress asks to stop;
// false if it did.
bool Supervise(ParallelLoop& loop, const Progress& progress, const ParallelOptions& options) {
  const std::uint64_t total = std::max<std::uint64_t>(1, options.total_units);
  const std::uint64_t step = options.step ? options.step : std::max<std::uint64_t>(total / 100, 1);
  ProgressMeter meter(progress, total, step);
  for (;;) {
    const bool ended = loop.running_.load(std::memory_order_acquire) == 0;
    const std::uint64_t now = std::min(loop.done_.load(), total);
    while (meter.done() + step <= now || (ended && meter.done() < now)) {
      if (!meter.Add(std::min(step, now - meter.done()))) return false;
    }
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return !loop.stop_.load() ? meter.Finish() : true;
}

}  // namespace

Status parallel_for(std::uint64_t n, const std::function<void(std::uint64_t, ParallelItem&)>& body,
                    const ParallelOptions& options, const Progress& progress) {
  if (n == 0) return Status::Ok();
  unsigned cores = options.threads;
  if (cores == 0) cores = std::max(1u, std::thread::hardware_concurrency());
  const auto count = static_cast<unsigned>(std::min<std::uint64_t>(cores, n));
  ParallelLoop loop(n, body);
  std::vector<std::thread> threads;
  Status unstarted;
  bool cancelled = false;
  try {
    threads.reserve(count);
    for (unsigned t = 0; t < count; ++t) {
      loop.running_.fetch_add(1);
      try {
        auto run = [&loop] { loop.Work(); };
        threads.push_back(options.start_thread ? options.start_thread(run) : std::thread(run));
      } catch (const std::system_error& e) {
        // The work goes on with the threads that started (a limit on threads, as ulimit -u
        // sets, leaves some); with none, it cannot.
        loop.running_.fetch_sub(1);
        if (threads.empty()) {
          loop.stop_ = true;
          // TRANSLATORS: %s is the system's reason.
          unstarted =
              Status::Error(fill_in(tr(N_("cannot start a thread: %s")), {e.code().message()}));
        }
        break;
      } catch (...) {
        loop.running_.fetch_sub(1);
        throw;
      }
    }
    if (progress && unstarted.ok()) cancelled = !Supervise(loop, progress, options);
  } catch (...) {
    loop.Fail(std::current_exception());
  }
  if (cancelled) loop.stop_ = true;
  for (std::thread& thread : threads) thread.join();
  if (!unstarted.ok()) return unstarted;
  if (loop.failure_) return StatusOf(loop.failure_, options.purpose);
  if (cancelled) return Status::Cancelled();
  return Status::Ok();
}

}  // namespace quorlix
