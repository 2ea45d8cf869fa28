/*
 * Waits for a pause in the edits to the entries and toggles, then describes the cover on a reader
 * thread and shows the result in the status line. Changed starts the timer again, StartLook copies
 * the widgets' state into a Look and starts the thread, and OnLooked, woken by the dispatcher,
 * joins it and decides whether the words still apply. One reader runs at a time.
 */
#include "app/cover_watch.h"

#include <system_error>

#include "commands/commands.h"

namespace quorlix::app {

CoverWatch::CoverWatch(Gtk::Entry& cover, Gtk::Entry& input, Gtk::CheckButton& seal,
                       Gtk::ToggleButton& survives, Gtk::ToggleButton& messenger,
                       Gtk::Label& status, CommandRunner& runner)
    : cover_(cover),
      input_(input),
      seal_(seal),
      survives_(survives),
      messenger_(messenger),
      status_(status),
      runner_(runner) {
  cover_.signal_changed().connect(sigc::mem_fun(*this, &CoverWatch::Changed));
  input_.signal_changed().connect(sigc::mem_fun(*this, &CoverWatch::Changed));
  seal_.signal_toggled().connect(sigc::mem_fun(*this, &CoverWatch::Changed));
  survives_.signal_toggled().connect(sigc::mem_fun(*this, &CoverWatch::Changed));
  messenger_.signal_toggled().connect(sigc::mem_fun(*this, &CoverWatch::Changed));
  looked_.connect(sigc::mem_fun(*this, &CoverWatch::OnLooked));
}

// The timer and the thread both use this object, so the timer is dropped and the thread joined
// before any member goes.
CoverWatch::~CoverWatch() {
  pause_.disconnect();
  if (reader_.joinable()) {
    look_->stop = true;
    reader_.join();
  }
}

Robust CoverWatch::ChosenRobust() const {
  if (!seal_.get_active() || !survives_.get_active()) return Robust::kNone;
  return messenger_.get_active() ? Robust::kMessenger : Robust::kSocial;
}

// Only text this watch wrote is erased; a command's words differ from shown_ and stay.
void CoverWatch::Clear() {
  if (!shown_.empty() && status_.get_text().raw() == shown_) show_status(status_, "");
  shown_.clear();
}

void CoverWatch::Changed() {
  pause_.disconnect();
  starts_seen_ = runner_.starts();
  if (reader_.joinable()) look_->stop = true;  // what it reads is no longer asked for
  if (cover_.get_text().empty()) {
    Clear();
    return;
  }
  // Each change drops the previous timer, so keystrokes at 0, 100 and 200 ms give one look, at
  // about 600 ms. Returning false makes the timer fire once.
  pause_ = Glib::signal_timeout().connect(
      [this] {
        StartLook();
        return false;
      },
      kPauseMs);
}

void CoverWatch::StartLook() {
  if (reader_.joinable()) {  // the next look comes once this one is done
    again_ = true;
    return;
  }
  // While a command runs, the status line is its own; what it says at the end stays.
  if (runner_.running()) return;
  // The widgets are read here, on the main loop, so the thread works from copies alone.
  auto look = std::make_shared<Look>();
  look->cover = cover_.get_text();
  look->input = input_.get_text();
  look->sealed = seal_.get_active();
  look->robust = ChosenRobust();
  {
    std::lock_guard<std::mutex> hold(lock_);
    look_ = look;
  }
  try {
    reader_ = std::thread([this, look] {
      const Progress until_stopped = [look](std::uint64_t, std::uint64_t) { return !look->stop; };
      StatusOr<std::string> said =
          describe_cover(look->cover, look->input, look->sealed, until_stopped, look->robust);
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (said.ok()) look->said = *said;
      }
      looked_.emit();
    });
  } catch (const std::system_error&) {
    Clear();  // no thread to look with: the line says nothing rather than something stale
  }
}

void CoverWatch::OnLooked() {
  // The thread emits as its last step, so this join is short; until it, joinable() holds StartLook
  // back.
  reader_.join();
  std::shared_ptr<Look> look;
  std::optional<std::string> said;
  {
    std::lock_guard<std::mutex> hold(lock_);
    look = look_;
    said = look->said;
  }
  if (again_) {
    again_ = false;
    StartLook();
    return;
  }
  const bool current = !look->stop && look->cover == cover_.get_text().raw() &&
                       look->input == input_.get_text().raw() &&
                       look->sealed == seal_.get_active() && look->robust == ChosenRobust();
  // If starts() was 3 at the last change and is 4 now, the result is dropped.
  if (!current) return;
  // A command started since the entries changed has said what it did: that stays.
  if (runner_.running() || runner_.starts() != starts_seen_) return;
  if (said) {
    show_status(status_, *said);
    shown_ = *said;
  } else {
    Clear();
  }
}

}  // namespace quorlix::app
