#include "app/command_runner.h"

#include <gdk/gdkx.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <set>

#include "app/console.h"
#include "image/preview.h"
#include "io/numbers.h"
#include "io/secret.h"
#include "io/translate.h"

namespace quorlix::app {
namespace {

// The runners of the windows that are open. The main loop alone touches this.
std::set<CommandRunner*>& Runners() {
  static std::set<CommandRunner*> runners;
  return runners;
}

// The main loop looks at the running command's progress this often.
constexpr int kLookEveryMs = 100;
constexpr char kTitle[] = "QUORLIX";
constexpr char kClass[] = "Quorlix";

// The texts of the status line while a command runs, and after it.
constexpr char kWorking[] = N_("Working\xe2\x80\xa6");
constexpr char kWrongKeyNote[] =
    // TRANSLATORS: the status line after a decryption without Seal: the line that says what
    // was decrypted, then this note.
    N_("%s (a wrong key gives unreadable output: it cannot be detected)");
// TRANSLATORS: the status line after a command, then a note about what it did.
constexpr char kWithNote[] = N_("%s; %s");

// The path as the user would find it: absolute, from the working directory.
std::string FullPath(const std::string& path) {
  // The error_code overload does not throw; on failure the path stays as typed. Normalising works
  // on the text alone: "/a/b/../c" becomes "/a/c" without a look at the disk.
  std::error_code failed;
  std::filesystem::path absolute = std::filesystem::absolute(path, failed);
  return failed ? path : absolute.lexically_normal().string();
}

// The step's name, translated. The status line shows it with an ellipsis while the step runs.
const char* StepName(CommandStep step) {
  switch (step) {
    case CommandStep::kEncrypting:
      return tr(N_("Encrypting"));
    case CommandStep::kDecrypting:
      return tr(N_("Decrypting"));
    case CommandStep::kDerivingKey:
      return tr(N_("Deriving the key"));
    case CommandStep::kReadingCover:
      return tr(N_("Reading the cover"));
    case CommandStep::kReadingImage:
      return tr(N_("Reading the image"));
    case CommandStep::kHiding:
      return tr(N_("Hiding"));
    case CommandStep::kExtracting:
      return tr(N_("Extracting"));
    case CommandStep::kPreview:
      // TRANSLATORS: %s is the name of the image that is saved, image.bmp or image.jpg.
      return tr(N_("Waiting for the preview to close (it then saves %s)"));
    case CommandStep::kWriting:
      return tr(N_("Writing"));
  }
  return "";
}

// The cipher's steps count the file's own bytes, which the status line gives too.
bool CountsBytes(CommandStep step) {
  return step == CommandStep::kEncrypting || step == CommandStep::kDecrypting;
}

std::uint64_t Tenth(std::uint64_t done, std::uint64_t total) {
  return total == 0 ? 0 : (done >= total ? 10 : done * 10 / total);
}

// Whether an image that a design-format read refused could be a sealed one: a JPEG, or a
// picture that this tool reads.
bool CouldBeSealed(const std::string& image) {
  return is_jpeg_file(image) || image_capacity(image).ok();
}

}  // namespace

// What the command's thread and the main loop share.
struct CommandRunner::Run final : StepListener {
  Cancellation cancel;
  std::mutex lock;
  // Under the lock.
  bool stepped = false;
  CommandStep step = CommandStep::kWriting;
  std::uint64_t step_done = 0, step_total = 0;
  std::string about;
  bool finished = false;
  Status failure;
  std::string told;
  bool seal_hint = false;
  Glib::Dispatcher* news = nullptr;  // told of each new step, and of the end
  // The thread's own until it has finished. The key is wiped as soon as the command has it.
  file entries;

  ~Run() { wipe(entries.key); }

  void OnStep(CommandStep now, std::uint64_t done, std::uint64_t total,
              const std::string& what) override {
    bool new_step;
    {
      std::lock_guard<std::mutex> hold(lock);
      new_step = !stepped || now != step;
      if (new_step) about = what;
      stepped = true;
      step = now;
      step_done = done;
      step_total = total;
    }
    if (new_step) news->emit();
  }
};

std::string tell(const Telling& telling, const Outcome& outcome) {
  std::string line = fill_in(tr_n(telling.one_byte, telling.bytes, outcome.bytes),
                             {thousands(outcome.bytes), FullPath(outcome.written)});
  if (telling.wrong_key_note) line = fill_in(tr(kWrongKeyNote), {line});
  for (const std::string& note : outcome.notes) line = fill_in(tr(kWithNote), {line, note});
  return line;
}

std::string step_text(CommandStep step, std::uint64_t done, std::uint64_t total,
                      const std::string& about) {
  const char* name = StepName(step);
  if (step == CommandStep::kPreview) {
    return fill_in(name, {about.empty() ? kStegoImageName : about});
  }
  // TRANSLATORS: a step that runs, by its name: "Hiding…".
  if (total == 0) return fill_in(tr(N_("%s\xe2\x80\xa6")), {name});
  const std::string percent = std::to_string(Tenth(done, total) * 10);
  if (!CountsBytes(step)) {
    // TRANSLATORS: a step that runs, by its name, and how far it has come: "Hiding… 40%".
    return fill_in(tr(N_("%s\xe2\x80\xa6 %s%%")), {name, percent});
  }
  // TRANSLATORS: the cipher's step, how far it has come, and the bytes done of how many:
  // "Encrypting… 40% (4,096 of 10,240 bytes)".
  return fill_in(tr_n("%1$s\xe2\x80\xa6 %2$s%% (%3$s of %4$s byte)",
                      "%1$s\xe2\x80\xa6 %2$s%% (%3$s of %4$s bytes)", total),
                 {name, percent, thousands(done), thousands(total)});
}

void show_status(Gtk::Label& status, const std::string& text) {
  status.set_text(text);
  status.set_selectable(!text.empty());
  status.set_can_focus(false);  // selecting it takes no Tab stop
}

CommandRunner::CommandRunner(Gtk::Window& window, Widgets widgets, AlertContext alerts)
    : window_(window), widgets_(std::move(widgets)), alerts_(std::move(alerts)) {
  Runners().insert(this);
  news_.connect(sigc::mem_fun(*this, &CommandRunner::OnNews));
  widgets_.cancel->signal_clicked().connect(sigc::mem_fun(*this, &CommandRunner::Cancel));
}

CommandRunner::~CommandRunner() {
  Runners().erase(this);
  look_.disconnect();
  if (worker_.joinable()) {
    run_->cancel.Cancel();
    worker_.join();
  }
}

void CommandRunner::Say(const std::string& text) {
  show_status(*widgets_.status, text);
  if (text_changed_) text_changed_();
}

void CommandRunner::Start(const Click& click, file& entries) {
  WipeOnExit wipe_key(entries.key);
  Gtk::Button* button = widgets_.buttons.at(static_cast<std::size_t>(click.which));
  if (running()) return;
  // A double click is one command, even when the first has already ended.
  const std::int64_t now = g_get_monotonic_time();
  const std::int64_t double_click =
      std::int64_t{Gtk::Settings::get_default()->property_gtk_double_click_time().get_value()} *
      1000;
  const auto which = static_cast<std::size_t>(click.which);
  if (which >= last_click_.size()) last_click_.resize(which + 1, 0);
  if (last_click_[which] != 0 && now - last_click_[which] < double_click) return;
  last_click_[which] = now;

  // An empty entry is named by its label, the top one first.
  const std::array<const std::string*, 5> texts = {nullptr, &entries.input, &entries.output,
                                                   &entries.image, &entries.key};
  for (Field field : click.required) {
    if (!texts[static_cast<std::size_t>(field)]->empty()) continue;
    const Alert alert = empty_field_alert(field, alerts_);
    Say(alert.line);
    std::cerr << alert.line << std::endl;
    Focus(field, button);
    ShowAlert(alert);
    ++starts_;
    return;
  }

  ++starts_;
  started_by_ = button;
  said_step_ = false;
  run_ = std::make_shared<Run>();
  run_->news = &news_;
  run_->entries = std::move(entries);
  for (Gtk::Button* button : widgets_.buttons) button->set_sensitive(false);
  Say(tr(kWorking));
  widgets_.progress->set_fraction(0);
  widgets_.progress->show();
  widgets_.cancel->show();
  widgets_.cancel->grab_focus();

  // The preview belongs to this window: transient for it, beside it, clear of Cancel.
  auto owner = std::make_shared<PreviewOwner>();
  if (Glib::RefPtr<Gdk::Window> gdk = window_.get_window()) {
    owner->window = gdk_x11_window_get_xid(gdk->gobj());
    Gdk::Rectangle frame;
    gdk->get_frame_extents(frame);
    owner->frame = {frame.get_x(), frame.get_y(), frame.get_width(), frame.get_height()};
    owner->frame_extra_width = frame.get_width() - gdk->get_width();
    owner->frame_extra_height = frame.get_height() - gdk->get_height();
    int x = 0, y = 0;
    gdk->get_origin(x, y);
    const Gtk::Allocation cancel = widgets_.cancel->get_allocation();
    owner->keep_clear = {x + cancel.get_x(), y + cancel.get_y(), cancel.get_width(),
                         cancel.get_height()};
    if (Glib::RefPtr<Gdk::Monitor> monitor = window_.get_display()->get_monitor_at_window(gdk)) {
      Gdk::Rectangle area;
      monitor->get_workarea(area);
      owner->work_area = {area.get_x(), area.get_y(), area.get_width(), area.get_height()};
    }
    owner->res_name = g_get_prgname() ? g_get_prgname() : "quorlix";
    owner->res_class = gdk_get_program_class() ? gdk_get_program_class() : kClass;
  }
  look_ = Glib::signal_timeout().connect(
      [this] {
        OnNews();
        return true;
      },
      kLookEveryMs);

  const std::string image = run_->entries.image;
  try {
    StartWorker(click, owner, image);
  } catch (const std::system_error& e) {
    // No thread to run on (a limit on processes): the command fails as any other, and the
    // window goes on.
    wipe(run_->entries.key);
    run_->finished = true;
    // TRANSLATORS: %s is the system's reason.
    run_->failure =
        Status::Error(fill_in(tr(N_("cannot start a thread: %s")), {e.code().message()}));
    Finish();
  }
}

void CommandRunner::StartWorker(const Click& click, std::shared_ptr<PreviewOwner> owner,
                                const std::string& image) {
  worker_ = std::thread([this, run = run_, click, owner, image] {
    CancelScope scope(run->cancel);
    StepScope steps(*run);
    PreviewOwnerScope preview_owner(*owner);
    const Progress progress = [run](std::uint64_t, std::uint64_t) {
      return !run->cancel.cancelled();
    };
    Status failure;
    std::string told;
    bool seal_hint = false;
    {
      CommandConsole console;
      try {
        StatusOr<Outcome> outcome =
            click.command(std::move(run->entries), console.stream(), progress);
        wipe(run->entries.key);
        if (outcome.ok()) {
          told = tell(click.telling, *outcome);
          if (click.sealed && click.hides) {
            StatusOr<SealedCapacity> capacity = sealed_image_capacity(image);
            if (capacity.ok() &&
                outcome->bytes > static_cast<std::uint64_t>(capacity->recommended)) {
              const auto recommended = static_cast<std::uint64_t>(capacity->recommended);
              const char* note = tr_n(
                  // TRANSLATORS: a note after what "Stego Encrypt" did, when it sealed more
                  // than the cover's recommended size.
                  "that is more than the %s byte recommended for this "
                  "cover: allowed, but easier to detect",
                  "that is more than the %s bytes recommended for this "
                  "cover: allowed, but easier to detect",
                  recommended);
              told = fill_in(tr(kWithNote), {told, fill_in(note, {thousands(recommended)})});
            }
          }
        } else {
          failure = outcome.status();
          seal_hint =
              click.reads_image && !click.sealed && suggests_seal(failure) && CouldBeSealed(image);
        }
      } catch (const std::bad_alloc&) {
        failure = Status::NoMemory();
      } catch (const std::exception& e) {
        failure = Status::Error(e.what());
      } catch (...) {
        failure = Status::Error(tr(N_("the command failed unexpectedly")));
      }
    }
    wipe(run->entries.key);
    {
      std::lock_guard<std::mutex> hold(run->lock);
      run->finished = true;
      run->failure = failure;
      run->told = told;
      run->seal_hint = seal_hint;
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
  bool finished, stepped;
  CommandStep step;
  std::uint64_t done, total;
  std::string about;
  {
    std::lock_guard<std::mutex> hold(run_->lock);
    finished = run_->finished;
    stepped = run_->stepped;
    step = run_->step;
    done = run_->step_done;
    total = run_->step_total;
    about = run_->about;
  }
  if (finished) {
    Finish();
    return;
  }
  if (!stepped || total == 0) {
    widgets_.progress->pulse();
    if (!stepped) return;
  } else {
    widgets_.progress->set_fraction(static_cast<double>(std::min(done, total)) /
                                    static_cast<double>(total));
  }
  // The status line, which is announced, says each new step at once, and a step's tenths at
  // most every few seconds.
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t tenth = Tenth(done, total);
  const bool new_step = !said_step_ || step != said_;
  if (new_step || (tenth != said_tenth_ && now - said_at_ >= kAnnounceEvery)) {
    said_step_ = true;
    said_ = step;
    said_tenth_ = tenth;
    said_at_ = now;
    Say(step_text(step, done, total, about));
  }
}

void CommandRunner::Focus(Field field, Gtk::Button* button) {
  Gtk::Entry* entry = widgets_.entries[static_cast<std::size_t>(field)];
  if (entry != nullptr) {
    entry->grab_focus();
  } else if (button != nullptr) {
    button->grab_focus();
  }
}

void CommandRunner::Finish() {
  if (worker_.joinable()) worker_.join();
  look_.disconnect();
  const std::shared_ptr<Run> run = std::move(run_);
  for (Gtk::Button* button : widgets_.buttons) button->set_sensitive(true);
  widgets_.progress->hide();
  widgets_.cancel->hide();
  Gtk::Button* button = started_by_;
  started_by_ = nullptr;
  if (run->failure.ok()) {
    Say(run->told);
    Focus(Field::kNone, button);
  } else if (run->failure.cancelled()) {
    Say(run->failure.message());
    Focus(Field::kNone, button);
  } else {
    AlertContext context = alerts_;
    context.seal_hint = run->seal_hint;
    const Alert alert = failure_alert(run->failure, context);
    Say(alert.line);
    std::cerr << run->failure.message() << std::endl;
    Focus(alert.field, button);
    if (!run->failure.reported()) ShowAlert(alert);
  }
  // Whatever waits for the end runs from the main loop, after this: it may free the window.
  for (std::function<void()>& then : when_idle_) Glib::signal_idle().connect_once(std::move(then));
  when_idle_.clear();
}

void CommandRunner::ShowAlert(const Alert& alert) {
  try {
    dialog_ = std::make_unique<Gtk::MessageDialog>(window_, alert.primary,
                                                   /*use_markup=*/false, Gtk::MESSAGE_ERROR,
                                                   Gtk::BUTTONS_CLOSE, /*modal=*/true);
    dialog_->set_secondary_text(alert.secondary);
    dialog_->set_title(kTitle);
    // Within the screen whatever the names: a long one wraps anywhere, with no hyphens added.
    for (Gtk::Widget* child : dialog_->get_message_area()->get_children()) {
      if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
        label->set_line_wrap(true);
        label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        label->set_max_width_chars(50);
        PangoAttrList* list = pango_attr_list_new();
        pango_attr_list_insert(list, pango_attr_insert_hyphens_new(FALSE));
        gtk_label_set_attributes(label->gobj(), list);
        pango_attr_list_unref(list);
      }
    }
    // Shown, not run: a nested main loop would let the window be freed under the command. The
    // window gets the focus back, on the widget that it had.
    Gtk::MessageDialog* shown = dialog_.get();
    Gtk::Window* owner = &window_;
    dialog_->signal_response().connect([shown, owner](int) {
      shown->hide();
      if (owner->get_visible()) owner->present();
    });
    dialog_->show();
  } catch (...) {
    std::cerr << tr(N_("cannot show the error dialog")) << std::endl;
  }
}

// Even when nothing runs, then is queued rather than called here, so the caller returns first.
void CommandRunner::WhenIdle(std::function<void()> then) {
  if (!running()) {
    Glib::signal_idle().connect_once(std::move(then));
    return;
  }
  when_idle_.push_back(std::move(then));
}

// Polls because it blocks the main loop, where news would otherwise arrive. A limit of 0 still
// checks finished once. On false the run stays in place, for OnNews to finish later.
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

// All are cancelled before the first wait, so they wind down together. The deadline is shared: of
// 1000 ms, a first wait of 700 leaves 300 for the next.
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
