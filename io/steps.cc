/*
 * Keeps a listener pointer per thread and wraps Progress callbacks so that their reports also
 * reach it as steps. Nested scopes must end in reverse order, since each restores the pointer it
 * found. The wrappers keep a raw pointer, so the listener must outlive them.
 */
#include "io/steps.h"

#include <utility>

namespace quorlix {
namespace {

thread_local StepListener* current = nullptr;

}  // namespace

StepScope::StepScope(StepListener& listener) : previous_(current) { current = &listener; }

StepScope::~StepScope() { current = previous_; }

void enter_step(CommandStep step, const std::string& about) {
  if (current) current->OnStep(step, 0, 0, about);
}

Progress named_steps(const Progress& whole, std::vector<StepSpan> spans) {
  StepListener* listener = current;
  if (listener == nullptr || spans.empty()) return whole;
  return [whole, listener, spans = std::move(spans)](std::uint64_t done, std::uint64_t total) {
    const StepSpan* in = &spans.back();
    for (const StepSpan& span : spans) {
      // The first span ending after done wins, so spans go in ascending order, with an open-ended
      // one last: it hides those behind it.
      if (span.length == 0 || done < span.start + span.length) {
        in = &span;
        break;
      }
    }
    // With start 100, length 0 and total 250, done 130 reports 30 of 150.
    const std::uint64_t length =
        in->length ? in->length : (total > in->start ? total - in->start : 0);
    const std::uint64_t into = done > in->start ? done - in->start : 0;
    listener->OnStep(in->step, into < length ? into : length, length, "");
    return whole ? whole(done, total) : true;
  };
}

Progress named_step(const Progress& whole, CommandStep step) {
  StepListener* listener = current;
  if (listener == nullptr) return whole;
  return [whole, listener, step](std::uint64_t done, std::uint64_t total) {
    listener->OnStep(step, done, total, "");
    return whole ? whole(done, total) : true;
  };
}

}  // namespace quorlix
