#include "app/command_runner.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <set>

#include "app/console.h"
#include "io/numbers.h"
#include "io/secret.h"

namespace quorlix::app {
namespace {

// The runners of the windows that are open. The main loop alone touches this.
std::set<CommandRunner*>& Runners() {
  static std::set<CommandRunner*> runners;
  return runners;
}

// Progress shows once a command has run this long, and the thread tells of it this often.
constexpr auto kShowProgressAfter = std::chrono::milliseconds(500);
constexpr auto kNewsEvery = std::chrono::milliseconds(100);

constexpr char kWrongKeyNote[] = " (a wrong key gives unreadable output: it cannot be detected)";

std::string ByteCount(std::uint64_t n) { return thousands(n) + (n == 1 ? " byte" : " bytes"); }

// The path as the user would find it: absolute, from the working directory.
std::string FullPath(const std::string& path) {
  std::error_code failed;
  std::filesystem::path absolute = std::filesystem::absolute(path, failed);
  return failed ? path : absolute.lexically_normal().string();
}

}  // namespace

std::string tell(const Telling& telling, const Outcome& outcome) {
  std::string line = std::string(telling.verb) + " " + ByteCount(outcome.bytes) + " " +
                     telling.joiner + " " + FullPath(outcome.written);
  if (telling.wrong_key_note) line += kWrongKeyNote;
  for (const std::string& note : outcome.notes) line += "; " + note;
  return line;
}

void show_status(Gtk::Label& status, const std::string& text) {
  status.set_text(text);
  status.set_selectable(!text.empty());
}

CommandRunner::CommandRunner(Gtk::Window& window, Gtk::Label& status, Gtk::Button& cancel,
                             std::vector<Gtk::Button*> buttons)
    : window_(window), status_(status), cancel_(cancel), buttons_(std::move(buttons)) {
  Runners().insert(this);
  news_.connect(sigc::mem_fun(*this, &CommandRunner::OnNews));
  cancel_.signal_clicked().connect(sigc::mem_fun(*this, &CommandRunner::Cancel));
}

CommandRunner::~CommandRunner() {
  Runners().erase(this);
  if (worker_.joinable()) {
    run_->cancel.Cancel();
    worker_.join();
  }
}

void CommandRunner::Start(int which, file entries, WindowCommand command, const Telling& telling) {
  WipeOnExit wipe_key(entries.key);
  if (running()) return;
  // A double click is one command, even when the first has already ended.
  const std::int64_t now = g_get_monotonic_time();
  const std::int64_t double_click =
      std::int64_t{Gtk::Settings::get_default()->property_gtk_double_click_time().get_value()} *
      1000;
  if (static_cast<std::size_t>(which) >= last_click_.size()) last_click_.resize(which + 1, 0);
  if (last_click_[which] != 0 && now - last_click_[which] < double_click) return;
  last_click_[which] = now;

  ++starts_;
  run_ = std::make_shared<Run>();
  run_->started = run_->notified = std::chrono::steady_clock::now();
  for (Gtk::Button* button : buttons_) button->set_sensitive(false);
  show_status(status_, "Working...");
  cancel_.show();
  worker_ =
      std::thread([this, run = run_, entries = std::move(entries), command, telling]() mutable {
        CancelScope scope(run->cancel);
        const Progress progress = [this, run](std::uint64_t done, std::uint64_t total) {
          const auto now = std::chrono::steady_clock::now();
          bool tell_now = false;
          {
            std::lock_guard<std::mutex> hold(run->lock);
            run->done = done;
            run->total = total;
            if (now - run->notified >= kNewsEvery) {
              run->notified = now;
              tell_now = true;
            }
          }
          if (tell_now) news_.emit();
          return !run->cancel.cancelled();
        };
        Status failure;
        std::string told;
        {
          CommandConsole console;
          try {
            StatusOr<Outcome> outcome = command(std::move(entries), console.stream(), progress);
            if (outcome.ok()) {
              told = tell(telling, *outcome);
            } else {
              failure = outcome.status();
            }
          } catch (const std::bad_alloc&) {
            failure = Status::Error(kMemoryUnavailable);
          } catch (const std::exception& e) {
            failure = Status::Error(e.what());
          } catch (...) {
            failure = Status::Error("the command failed unexpectedly");
          }
        }
        wipe(entries.key);
        {
          std::lock_guard<std::mutex> hold(run->lock);
          run->finished = true;
          run->failure = failure;
          run->told = told;
        }
        news_.emit();
      });
}

void CommandRunner::Cancel() {
  if (running()) run_->cancel.Cancel();
}

void CommandRunner::OnNews() {
  if (!run_) return;
  // What the thread said is read under its lock, which is let go before anything else: Finish
  // joins the thread, touches the toolkit and frees the Run that holds the lock.
  std::uint64_t done, total;
  bool finished;
  {
    std::lock_guard<std::mutex> hold(run_->lock);
    finished = run_->finished;
    done = run_->done;
    total = run_->total;
  }
  if (finished) {
    Finish();
    return;
  }
  if (total == 0 || std::chrono::steady_clock::now() - run_->started < kShowProgressAfter) return;
  const std::uint64_t percent = done >= total ? 100 : done * 100 / total;
  show_status(status_, "Working... " + std::to_string(percent) + "% (" + thousands(done) + " of " +
                           thousands(total) + " bytes)");
}

void CommandRunner::Finish() {
  worker_.join();
  const std::shared_ptr<Run> run = std::move(run_);
  for (Gtk::Button* button : buttons_) button->set_sensitive(true);
  cancel_.hide();
  if (run->failure.ok()) {
    show_status(status_, run->told);
  } else {
    show_status(status_, run->failure.message());
    std::cerr << run->failure.message() << std::endl;
    if (!run->failure.cancelled() && !run->failure.reported()) ShowFailure(run->failure);
  }
  // Whatever waits for the end runs from the main loop, after this: it may free the window.
  for (std::function<void()>& then : when_idle_) Glib::signal_idle().connect_once(std::move(then));
  when_idle_.clear();
}

void CommandRunner::ShowFailure(const Status& failure) {
  try {
    dialog_ = std::make_unique<Gtk::MessageDialog>(window_, failure.message(),
                                                   /*use_markup=*/false, Gtk::MESSAGE_ERROR,
                                                   Gtk::BUTTONS_OK, /*modal=*/true);
    dialog_->set_title("QUORLIX");
    // Shown, not run: a nested main loop would let the window be freed under the command.
    Gtk::MessageDialog* shown = dialog_.get();
    dialog_->signal_response().connect([shown](int) { shown->hide(); });
    dialog_->show();
  } catch (...) {
    std::cerr << "cannot show the error dialog" << std::endl;
  }
}

void CommandRunner::WhenIdle(std::function<void()> then) {
  if (!running()) {
    Glib::signal_idle().connect_once(std::move(then));
    return;
  }
  when_idle_.push_back(std::move(then));
}

bool CommandRunner::CancelAndWait(std::chrono::milliseconds limit) {
  if (!running()) return true;
  run_->cancel.Cancel();
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(run_->lock);
      if (run_->finished) break;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Finish();
  return true;
}

void CommandRunner::CancelAll(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (CommandRunner* runner : Runners()) runner->Cancel();
  for (CommandRunner* runner : Runners()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    runner->CancelAndWait(std::max(left, std::chrono::milliseconds(0)));
  }
}

bool CommandRunner::AnyRunning() {
  for (CommandRunner* runner : Runners()) {
    if (runner->running()) return true;
  }
  return false;
}

}  // namespace quorlix::app
