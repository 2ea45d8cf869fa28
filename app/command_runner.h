// Running a form window's commands off the main loop. A click starts the command on a thread
// of its own; the main loop goes on drawing and answering, and hears from the thread through a
// dispatcher: the step it is at and how far it has come, then its end. No call of the toolkit
// is made from that thread.
//
// While a command runs, the window's command buttons are insensitive, a progress bar and the
// step's name show in the status area, and the Cancel button beside it takes the focus; at the
// end the focus goes back to the button that started the command, or to the entry that a
// failure names. The status line, which assistive technology announces, changes at the start,
// at each step, at each tenth of a step but at most every 5 s, and at the end. Cancel, and
// closing the window, cancel the command through the commands layer; the window is freed only
// after the thread has ended.
#ifndef QUORLIX_APP_COMMAND_RUNNER_H_
#define QUORLIX_APP_COMMAND_RUNNER_H_

#include <gtkmm.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/alerts.h"
#include "commands/commands.h"
#include "commands/file.h"
#include "io/cancel.h"
#include "io/progress.h"
#include "io/status.h"
#include "io/steps.h"

namespace quorlix {
struct PreviewOwner;
}  // namespace quorlix

namespace quorlix::app {

// A command of the windows, and how its status line tells what it did: "Encrypted 1,024 bytes
// into /home/ann/notes.enc", from a template for one byte and one for more, whose placeholders
// are the count and the full path, with the wrong-key note after a decryption.
using WindowCommand = StatusOr<Outcome> (*)(file, std::ostream&, const Progress&);
struct Telling {
  bool wrong_key_note;   // first: {text, text, flag}, a verb and a joiner, does not compile
  const char* one_byte;  // the catalogue's sources: "Encrypted %s byte into %s"
  const char* bytes;     // "Encrypted %s bytes into %s"
};
std::string tell(const Telling& telling, const Outcome& outcome);

// The status line's words for a step, and how far it has come: "Hiding… 40%".
std::string step_text(CommandStep step, std::uint64_t done, std::uint64_t total,
                      const std::string& about);

// Shows text in a window's status line: selectable, so that a path in it can be copied, but
// never a Tab stop.
void show_status(Gtk::Label& status, const std::string& text);

// One click of a command button.
struct Click {
  int which;  // which of the window's commands: the index of its button, which has the focus
              // back at the end
  WindowCommand command;
  Telling telling;
  // The entries that the command reads, in the window's order, top to bottom: an empty one is
  // refused before anything runs.
  std::vector<Field> required;
  bool sealed = false;
  bool hides = false;        // "Stego Encrypt": sealed, it tells of a size above the recommended
  bool reads_image = false;  // "Decrypt from image": unsealed, it may suggest ticking Seal
};

class CommandRunner {
 public:
  struct Widgets {
    Gtk::ProgressBar* progress;
    Gtk::Label* status;
    Gtk::Button* cancel;
    std::vector<Gtk::Button*> buttons;   // the command buttons
    std::array<Gtk::Entry*, 5> entries;  // by Field
  };
  CommandRunner(Gtk::Window& window, Widgets widgets, AlertContext alerts);
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;
  // Cancels a command that still runs and waits for its thread.
  ~CommandRunner();

  // Starts the command with the strings of the entries, unless one runs, or this click comes
  // within the desktop's double-click time after the last click that started the same command.
  // The key in entries is wiped, whatever becomes of the click.
  void Start(const Click& click, file& entries);
  bool running() const { return worker_.joinable(); }
  // How many commands this window has started: a change tells that the status line has said
  // something since.
  std::uint64_t starts() const { return starts_; }
  void Cancel();
  // Runs then on the main loop once no command runs: at once, or when the running one ends.
  void WhenIdle(std::function<void()> then);
  // Cancels the command, if one runs, and waits for its thread, for at most limit. False if it
  // still runs then.
  bool CancelAndWait(std::chrono::milliseconds limit);
  // Called on the main loop after the status line has changed.
  void set_text_changed(std::function<void()> changed) { text_changed_ = std::move(changed); }

  // Cancels every command of every window and waits for them, for at most limit in all: the
  // main window's close does this before the program ends.
  static void CancelAll(std::chrono::milliseconds limit);
  // Whether a command of any window runs.
  static bool AnyRunning();

  // The status line changes for progress no more often than this, but at each new step.
  static constexpr auto kAnnounceEvery = std::chrono::seconds(5);

 private:
  struct Run;
  // Runs the command of run_ on the worker thread; throws std::system_error when no thread
  // can start.
  void StartWorker(const Click& click, std::shared_ptr<quorlix::PreviewOwner> owner,
                   const std::string& image);
  void OnNews();  // on the main loop: progress, or the end
  void Finish();
  void Say(const std::string& text);
  void ShowAlert(const Alert& alert);
  void Focus(Field field, Gtk::Button* button);

  Gtk::Window& window_;
  Widgets widgets_;
  AlertContext alerts_;
  std::shared_ptr<Run> run_;
  std::thread worker_;
  Glib::Dispatcher news_;
  sigc::connection look_;  // while a command runs
  std::vector<std::function<void()>> when_idle_;
  std::vector<std::int64_t> last_click_;  // microseconds, per command
  std::uint64_t starts_ = 0;
  std::unique_ptr<Gtk::MessageDialog> dialog_;
  std::function<void()> text_changed_;
  // What the status line says of the running command, and when it last changed for progress.
  Gtk::Button* started_by_ = nullptr;
  bool said_step_ = false;
  CommandStep said_ = CommandStep::kWriting;
  std::uint64_t said_tenth_ = 0;
  std::chrono::steady_clock::time_point said_at_;
};

}  // namespace quorlix::app

#endif  // QUORLIX_APP_COMMAND_RUNNER_H_
