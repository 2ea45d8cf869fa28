/*
 * Carries a cancel to a waiting thread in three ways: an atomic flag, an eventfd that becomes
 * readable, and a callback guarded by lock_.
 */
#include "io/cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace quorlix {
namespace {

thread_local Cancellation* current = nullptr;

}  // namespace

Cancellation::Cancellation() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Cancellation::Cancel() {
  cancelled_.store(true);
  const std::uint64_t one = 1;
  if (wake_.valid()) (void)!::write(wake_.get(), &one, sizeof one);
  // The flag is set before lock_ is taken, so a Waiting being registered either sees it or has its
  // callback found here. The callback may run twice, and must not destroy its Waiting.
  std::lock_guard<std::mutex> hold(lock_);
  if (end_wait_) end_wait_();
}

Cancellation::Waiting::Waiting(Cancellation* cancellation, std::function<void()> end)
    : cancellation_(cancellation) {
  if (cancellation_ == nullptr) return;
  std::lock_guard<std::mutex> hold(cancellation_->lock_);
  cancellation_->end_wait_ = std::move(end);
  if (cancellation_->cancelled()) cancellation_->end_wait_();
}

Cancellation::Waiting::~Waiting() {
  if (cancellation_ == nullptr) return;
  std::lock_guard<std::mutex> hold(cancellation_->lock_);
  cancellation_->end_wait_ = nullptr;
}

CancelScope::CancelScope(Cancellation& cancellation) : previous_(current) {
  current = &cancellation;
}

CancelScope::~CancelScope() { current = previous_; }

Cancellation* current_cancellation() { return current; }

}  // namespace quorlix
