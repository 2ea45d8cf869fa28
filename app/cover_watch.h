// The encryption window's live capacity: once the image entry (or the input entry) has stayed
// unchanged for a moment, the status line says what the cover holds and what the input needs,
// read on a thread of its own, so that typing is never held up: from the cover's header alone,
// or, with Seal ticked, from the decoded cover, which a change of the entries or the window's
// closing cancels; with "Survives sharing" ticked too, what the chosen preset's JPEG holds. A line
// that no longer describes the entries is cleared: when the name stops naming a readable image, or
// goes. It says nothing while a command runs, and never takes the place of what a command started
// after the look said.
#ifndef QUORLIX_APP_COVER_WATCH_H_
#define QUORLIX_APP_COVER_WATCH_H_

#include <gtkmm.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/command_runner.h"
#include "commands/commands.h"

namespace quorlix::app {

class CoverWatch {
 public:
  // seal: whether the sealed format's capacity counts; under it, survives: whether sealing
  // survives sharing, and messenger: whether for messengers rather than social networks.
  CoverWatch(Gtk::Entry& cover, Gtk::Entry& input, Gtk::CheckButton& seal,
             Gtk::ToggleButton& survives, Gtk::ToggleButton& messenger, Gtk::Label& status,
             CommandRunner& runner);
  CoverWatch(const CoverWatch&) = delete;
  CoverWatch& operator=(const CoverWatch&) = delete;
  ~CoverWatch();  // cancels a read that is under way and waits for it

  // The pause after the last change before the cover is looked at.
  static constexpr int kPauseMs = 400;

 private:
  // What one read looks at, and what it found; the reader fills `said` under the lock.
  struct Look {
    std::string cover, input;
    bool sealed = false;
    Robust robust = Robust::kNone;
    std::atomic<bool> stop{false};
    std::optional<std::string> said;
  };
  void Changed();
  void StartLook();
  void OnLooked();  // on the main loop
  void Clear();     // the line that this watch showed, if it still shows
  Robust ChosenRobust() const;

  Gtk::Entry& cover_;
  Gtk::Entry& input_;
  Gtk::CheckButton& seal_;
  Gtk::ToggleButton& survives_;
  Gtk::ToggleButton& messenger_;
  Gtk::Label& status_;
  CommandRunner& runner_;
  sigc::connection pause_;
  std::thread reader_;
  bool again_ = false;  // the entries changed while the reader read
  Glib::Dispatcher looked_;
  std::mutex lock_;
  std::shared_ptr<Look> look_;
  std::uint64_t starts_seen_ = 0;  // the runner's starts when the look began
  std::string shown_;              // the line this watch last showed
};

}  // namespace quorlix::app

#endif  // QUORLIX_APP_COVER_WATCH_H_
