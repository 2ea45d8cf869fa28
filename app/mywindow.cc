#include "app/mywindow.h"

#include "app/window_kit.h"
#include "io/translate.h"

namespace {

using quorlix::app::kProgramTitle;

// Layout, in the order the widgets are created. The texts are the catalogue's sources, translated
// where they are placed; the program's name and the numbers are not translated.
constexpr struct { int x, y; } kHeading = {160, 110}, kTeamAt = {200, 150};
constexpr char kTeam[] = N_("TEAM");
constexpr struct {
  const char* name;
  const char* number;
  int y;
} kCredits[] = {
    {N_("File cipher"), "1.0", 190},
    {N_("Image hiding"), "1.0", 220},
    {N_("Interface"), "1.0", 250},
};
constexpr int kCreditNameX = 110, kCreditNumberX = 250;
constexpr quorlix::app::ButtonSpot kEncryptButton = {N_("Click here to start Encryption"), 120,
                                                     320},
                                   kDecryptButton = {N_("Click here to start Decryption"), 120,
                                                     350},
                                   kQuitButton = {N_("Quit"), 200, 380};

// Opens a new window of type W. The window owns itself: once the user has closed it, it is
// freed from the main loop, after the close has been fully handled and its command, if one
// runs, has ended.
// Form windows open in a cascade from the main window, counted while they are open.
int& OpenForms() {
  static int open = 0;
  return open;
}

template <typename W>
W* open_window(Gtk::Window& main) {
  auto owner = std::make_shared<std::unique_ptr<W>>(std::make_unique<W>());
  W* window = owner->get();
  quorlix::app::place_in_cascade(*window, main, OpenForms()++);
  window->signal_hide().connect([owner] {
    if (*owner) {
      --OpenForms();
      (*owner)->parts.runner->WhenIdle([owner] { owner->reset(); });
    }
  });
  window->show();
  return window;
}

// Closing the main window ends the program; the commands that run are cancelled first, and
// waited for, for this long at most.
constexpr auto kEndingWait = std::chrono::seconds(5);

}  // namespace

mywindow::mywindow() : Gtk::Window(Gtk::WINDOW_TOPLEVEL) {
  using namespace quorlix::app;
  frame_window(*this, fixed, layout);
  place_label(*layout, kProgramTitle, kHeading.x, kHeading.y);
  place_label(*layout, quorlix::tr(kTeam), kTeamAt.x, kTeamAt.y);
  for (const auto& credit : kCredits) {
    place_label(*layout, quorlix::tr(credit.name), kCreditNameX, credit.y);
  }
  for (const auto& credit : kCredits) {
    place_label(*layout, credit.number, kCreditNumberX, credit.y);
  }

  Gtk::Button* launch_encryption = place_button(*layout, kEncryptButton);
  launch_encryption->signal_clicked().connect(sigc::mem_fun(*this, &mywindow::on_encrypt_click));
  style_launch_button(*launch_encryption);
  Gtk::Button* launch_decryption = place_button(*layout, kDecryptButton);
  launch_decryption->signal_clicked().connect(sigc::mem_fun(*this, &mywindow::on_decrypt_click));
  style_launch_button(*launch_decryption);
  // Quit closes this window, which ends the program.
  place_button(*layout, kQuitButton)
      ->signal_clicked()
      .connect(sigc::mem_fun(*this, &Gtk::Window::close));
  // And so does Ctrl+Q.
  signal_key_press_event().connect(
      [this](GdkEventKey* key) {
        const bool control =
            (key->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
        if (control && gdk_keyval_to_lower(key->keyval) == GDK_KEY_q) {
          close();
          return true;
        }
        return false;
      },
      /*after=*/false);
  signal_hide().connect([] { quorlix::app::CommandRunner::CancelAll(kEndingWait); });
  layout->Apply();  // with every widget in place, each clear of those beside it
  show_all_children(true);
}

mywindow::~mywindow() = default;

void mywindow::on_encrypt_click() { encryption_window = open_window<createwindow>(*this); }

void mywindow::on_decrypt_click() { decryption_window = open_window<createwindow2>(*this); }
