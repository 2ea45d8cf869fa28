#include "app/cover_watch.h"

#include "commands/commands.h"

namespace quorlix::app {

CoverWatch::CoverWatch(Gtk::Entry& cover, Gtk::Entry& input, Gtk::CheckButton& seal,
                       Gtk::Label& status, CommandRunner& runner)
    : cover_(cover), input_(input), seal_(seal), status_(status), runner_(runner) {
  cover_.signal_changed().connect(sigc::mem_fun(*this, &CoverWatch::Changed));
  input_.signal_changed().connect(sigc::mem_fun(*this, &CoverWatch::Changed));
  seal_.signal_toggled().connect(sigc::mem_fun(*this, &CoverWatch::Changed));
  looked_.connect(sigc::mem_fun(*this, &CoverWatch::OnLooked));
}

CoverWatch::~CoverWatch() {
  pause_.disconnect();
  if (reader_.joinable()) reader_.join();
}

void CoverWatch::Changed() {
  pause_.disconnect();
  starts_seen_ = runner_.starts();
  if (cover_.get_text().empty()) return;
  pause_ = Glib::signal_timeout().connect(
      [this] {
        Look();
        return false;
      },
      kPauseMs);
}

void CoverWatch::Look() {
  if (reader_.joinable()) {  // the next look comes once this one is done
    again_ = true;
    return;
  }
  // While a command runs, the status line is its own; what it says at the end stays.
  if (runner_.running()) return;
  std::string cover = cover_.get_text(), input = input_.get_text();
  const bool sealed = seal_.get_active();
  reader_ = std::thread([this, cover, input, sealed] {
    StatusOr<std::string> said = describe_cover(cover, input, sealed);
    {
      std::lock_guard<std::mutex> hold(lock_);
      cover_read_ = cover;
      input_read_ = input;
      sealed_read_ = sealed;
      said_.reset();
      if (said.ok()) said_ = *said;
    }
    looked_.emit();
  });
}

void CoverWatch::OnLooked() {
  reader_.join();
  std::optional<std::string> said;
  bool current;
  {
    std::lock_guard<std::mutex> hold(lock_);
    said = said_;
    current = cover_read_ == cover_.get_text().raw() && input_read_ == input_.get_text().raw() &&
              sealed_read_ == seal_.get_active();
  }
  if (again_) {
    again_ = false;
    Look();
    return;
  }
  // A command started since the entries changed has said what it did: that stays.
  if (current && said && !runner_.running() && runner_.starts() == starts_seen_) {
    show_status(status_, *said);
  }
}

}  // namespace quorlix::app
