// The named steps of a command, for a caller that tells the user in words where the command
// is. A command enters each step as it comes to it (enter_step), or hands on a Progress that
// names the steps of its spans (named_steps): the reports that fall in a span reach the
// listener in that step's own units, the cover's samples for hiding, the file's bytes for the
// cipher. The listener is the current thread's, set with a StepScope by whoever runs the
// command, as a CancelScope sets its Cancellation; without one the steps go nowhere.
#ifndef QUORLIX_IO_STEPS_H_
#define QUORLIX_IO_STEPS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "io/progress.h"

namespace quorlix {

enum class CommandStep {
  kEncrypting,    // the cipher over the file's own bytes
  kDecrypting,    // the same, back
  kDerivingKey,   // the sealed format's key derivation
  kReadingCover,  // decoding the cover's samples
  kReadingImage,  // decoding the image that holds the data
  kHiding,        // over the cover's samples or coefficients
  kExtracting,    // over the image's samples or coefficients
  kPreview,       // waiting for the preview to close; `about` names the image saved then
  kWriting,       // the outputs
};

class StepListener {
 public:
  // From the command's thread or one of its workers: the step, and how far it has come in its
  // own units (0 of 0 when it counts none).
  virtual void OnStep(CommandStep step, std::uint64_t done, std::uint64_t total,
                      const std::string& about) = 0;

 protected:
  ~StepListener() = default;
};

// Sets the current thread's listener for the life of the scope.
class StepScope {
 public:
  explicit StepScope(StepListener& listener);
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;
  ~StepScope();

 private:
  StepListener* previous_;
};

// Tells the current thread's listener, if any, that the command has come to step.
void enter_step(CommandStep step, const std::string& about = "");

// A span of a Progress's units that one step takes: [start, start + length), or from start to
// the reports' total when length is 0.
struct StepSpan {
  CommandStep step;
  std::uint64_t start, length;
};
// Passes every report on to whole, and tells the listener of the current thread (taken now, so
// that workers may report) which span it falls in and how far into it. A report past the last
// span counts for the last.
Progress named_steps(const Progress& whole, std::vector<StepSpan> spans);
// One step over all of whole's units.
Progress named_step(const Progress& whole, CommandStep step);

}  // namespace quorlix

#endif  // QUORLIX_IO_STEPS_H_
