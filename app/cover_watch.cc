#include "app/cover_watch.h"

#include "commands/commands.h"

namespace quorlix::app {

CoverWatch::CoverWatch(Gtk::Entry& cover, Gtk::Entry& input, Gtk::Label& status,
                       CommandRunner& runner)
    : cover_(cover), input_(input), status_(status), runner_(runner) {
  cover_.signal_changed().connect(sigc::mem_fun(*this, &CoverWatch::Changed));
  input_.signal_changed().connect(sigc::mem_fun(*this, &CoverWatch::Changed));
  looked_.connect(sigc::mem_fun(*this, &CoverWatch::OnLooked));
}

CoverWatch::~CoverWatch() {
  pause_.disconnect();
  if (reader_.joinable()) reader_.join();
}

void CoverWatch::Changed() {
  pause_.disconnect();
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
  std::string cover = cover_.get_text(), input = input_.get_text();
  reader_ = std::thread([this, cover, input] {
    StatusOr<std::string> said = describe_cover(cover, input);
    {
      std::lock_guard<std::mutex> hold(lock_);
      cover_read_ = cover;
      input_read_ = input;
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
    current = cover_read_ == cover_.get_text().raw() && input_read_ == input_.get_text().raw();
  }
  if (again_) {
    again_ = false;
    Look();
    return;
  }
  if (current && said && !runner_.running()) show_status(status_, *said);
}

}  // namespace quorlix::app
