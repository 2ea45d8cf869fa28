// What the three windows share: their frame (title, size, position), widgets placed at fixed
// positions with their texts shown literally, the path entries' file choosers, and the parts
// that a form window adds to the design's widgets: a status line that says what a command did,
// the Cancel button beside it, and what runs its commands off the main loop.
#ifndef QUORLIX_APP_WINDOW_KIT_H_
#define QUORLIX_APP_WINDOW_KIT_H_

#include <gtkmm.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/command_runner.h"
#include "commands/file.h"

namespace quorlix::app {

inline constexpr char kProgramTitle[] = "QUORLIX";

// Titles the window, sizes it to 500 x 500, centres it, and gives it its fixed container.
void frame_window(Gtk::Window& window, std::unique_ptr<Gtk::Fixed>& fixed);

// A button's text and place.
struct ButtonSpot {
  const char* text;
  int x, y;
};

// Managed widgets placed at (x, y) in fixed. Texts are literal: no mnemonics.
Gtk::Label* place_label(Gtk::Fixed& fixed, const char* text, int x, int y);
Gtk::Button* place_button(Gtk::Fixed& fixed, const ButtonSpot& spot);
Gtk::Entry* place_entry(Gtk::Fixed& fixed, int x, int y, bool hide_text);

// What an entry names, which its file chooser asks for.
enum class Names { kKey, kFileToRead, kFileToWrite };

// One labelled entry of a form window.
struct FormRow {
  const char* label;
  int y;
  Names names;
};
inline constexpr int kFormLabelX = 90, kFormEntryX = 210;
inline constexpr int kFormHeadingX = 200, kFormHeadingY = 10;
// The status line below the buttons, the Cancel button beside it, in the buttons' column, and
// the margins that the entries and the status line keep on the right.
inline constexpr int kFormStatusX = 90, kFormStatusY = 420;
inline constexpr int kFormCancelX = 380, kFormCancelY = 415;
inline constexpr int kRightMargin = 20, kButtonMargin = 10;
// The seal check button, between the key's row and the command buttons.
inline constexpr int kFormSealX = 90, kFormSealY = 288;
inline constexpr char kSealText[] = "Seal (strong encryption, hidden positions)";

// Builds the heading, then the row labels and then the entries, top row first; returns the
// entries in row order. Each label names its entry for assistive technology, and the entries
// stretch to the window's right margin. A path entry's tooltip shows its whole text, it takes
// a file dropped on it, and its icon opens a file chooser; the key's entry has none of these.
std::array<Gtk::Entry*, 4> place_form(Gtk::Fixed& fixed, const char* heading,
                                      const std::array<FormRow, 4>& rows);

// Gives a command button the margin that keeps it off the window's right edge.
Gtk::Button* place_command_button(Gtk::Fixed& fixed, const ButtonSpot& spot);

// The parts of a form window beyond the design's widgets.
struct FormParts {
  Gtk::Label* status = nullptr;  // says what the last command did, or how the running one goes
  Gtk::Button* cancel = nullptr;
  Gtk::CheckButton* seal = nullptr;  // the sealed format instead of the design's, when ticked
  std::unique_ptr<CommandRunner> runner;
};
// Places the status line, the Cancel button and the seal check button after the design's
// widgets, names the window
// for assistive technology (its title stays the program's), and lets Escape and Ctrl+W close it,
// cancelling a command that runs.
FormParts place_form_parts(Gtk::Window& window, Gtk::Fixed& fixed, const char* accessible_name,
                           std::vector<Gtk::Button*> command_buttons);
// The entries' text at click time, as UTF-8 bytes. A null entry leaves its member empty.
file read_entries(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* image, Gtk::Entry* key);

// The main window's launch buttons, a little less padded, so that they stand apart at their
// places.
void style_launch_button(Gtk::Button& button);

}  // namespace quorlix::app

#endif  // QUORLIX_APP_WINDOW_KIT_H_
