// The encryption window's live capacity: once the image entry (or the input entry) has stayed
// unchanged for a moment, the status line says what the cover holds and what the input needs,
// read from the cover's header alone on a thread of its own, so that typing is never held up.
// It says nothing while a command runs, nor for a name that is no readable image, and never
// takes the place of what a command started after the look said.
#ifndef QUORLIX_APP_COVER_WATCH_H_
#define QUORLIX_APP_COVER_WATCH_H_

#include <gtkmm.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/command_runner.h"

namespace quorlix::app {

class CoverWatch {
 public:
  // seal: whether the sealed format's capacity counts.
  CoverWatch(Gtk::Entry& cover, Gtk::Entry& input, Gtk::CheckButton& seal, Gtk::Label& status,
             CommandRunner& runner);
  CoverWatch(const CoverWatch&) = delete;
  CoverWatch& operator=(const CoverWatch&) = delete;
  ~CoverWatch();  // waits for a header read that is under way

  // The pause after the last change before the cover is looked at.
  static constexpr int kPauseMs = 400;

 private:
  void Changed();
  void Look();
  void OnLooked();  // on the main loop

  Gtk::Entry& cover_;
  Gtk::Entry& input_;
  Gtk::CheckButton& seal_;
  Gtk::Label& status_;
  CommandRunner& runner_;
  sigc::connection pause_;
  std::thread reader_;
  bool again_ = false;  // the entries changed while the reader read
  Glib::Dispatcher looked_;
  std::mutex lock_;
  std::string cover_read_, input_read_;
  bool sealed_read_ = false;
  std::uint64_t starts_seen_ = 0;    // the runner's starts when the look began
  std::optional<std::string> said_;  // what the reader found, if the cover could be read
};

}  // namespace quorlix::app

#endif  // QUORLIX_APP_COVER_WATCH_H_
