// Running a form window's commands off the main loop. A click starts the command on a thread
// of its own; the main loop goes on drawing and answering, and hears from the thread through a
// dispatcher: its progress, then its end. No call of the toolkit is made from that thread.
//
// While a command runs, the window's command buttons are insensitive and its Cancel button shows
// beside the status line. Cancel, and closing the window, cancel the command through the
// commands layer; the window is freed only after the thread has ended.
#ifndef QUORLIX_APP_COMMAND_RUNNER_H_
#define QUORLIX_APP_COMMAND_RUNNER_H_

#include <gtkmm.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "commands/file.h"
#include "io/cancel.h"
#include "io/progress.h"
#include "io/status.h"

namespace quorlix::app {

// A command of the windows, and how its status line tells what it did: "<verb> <count> <joiner>
// <full path>", with the wrong-key note after a decryption.
using WindowCommand = StatusOr<Outcome> (*)(file, std::ostream&, const Progress&);
struct Telling {
  const char* verb;    // "Encrypted"
  const char* joiner;  // "into"
  bool wrong_key_note;
};
std::string tell(const Telling& telling, const Outcome& outcome);

// Shows text in a window's status line: selectable, so that a path in it can be copied, and a
// Tab stop only while it says something.
void show_status(Gtk::Label& status, const std::string& text);

class CommandRunner {
 public:
  // status: the window's status line; cancel: its Cancel button; buttons: its command buttons.
  CommandRunner(Gtk::Window& window, Gtk::Label& status, Gtk::Button& cancel,
                std::vector<Gtk::Button*> buttons);
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;
  // Cancels a command that still runs and waits for its thread.
  ~CommandRunner();

  // Starts command with the strings of the entries, unless one runs, or this click comes
  // within the desktop's double-click time after the last click that started `which`.
  void Start(int which, file entries, WindowCommand command, const Telling& telling);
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

  // Cancels every command of every window and waits for them, for at most limit in all: the
  // main window's close does this before the program ends.
  static void CancelAll(std::chrono::milliseconds limit);
  // Whether a command of any window runs.
  static bool AnyRunning();

 private:
  // What the command's thread and the main loop share.
  struct Run {
    Cancellation cancel;
    std::mutex lock;
    std::uint64_t done = 0, total = 0;
    bool finished = false;
    Status failure;
    std::string told;
    std::chrono::steady_clock::time_point started, notified;
  };
  void OnNews();  // on the main loop: progress, or the end
  void Finish();
  void ShowFailure(const Status& failure);

  Gtk::Window& window_;
  Gtk::Label& status_;
  Gtk::Button& cancel_;
  std::vector<Gtk::Button*> buttons_;
  std::shared_ptr<Run> run_;
  std::thread worker_;
  Glib::Dispatcher news_;
  std::vector<std::function<void()>> when_idle_;
  std::vector<std::int64_t> last_click_;  // microseconds, per command
  std::uint64_t starts_ = 0;
  std::unique_ptr<Gtk::MessageDialog> dialog_;
};

}  // namespace quorlix::app

#endif  // QUORLIX_APP_COMMAND_RUNNER_H_
