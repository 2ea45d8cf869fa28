// What the three windows share: their frame (title, size, position), widgets placed at fixed
// positions with their texts shown literally, and the way a command's failure reaches the user.
#ifndef QUORLIX_APP_WINDOW_KIT_H_
#define QUORLIX_APP_WINDOW_KIT_H_

#include <gtkmm.h>

#include <array>
#include <functional>
#include <memory>

#include "app/file.h"
#include "io/status.h"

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

// One labelled entry of a form window.
struct FormRow {
  const char* label;
  int y;
  bool hide_text;  // the key: the entry shows only the invisible character
};
inline constexpr int kFormLabelX = 90, kFormEntryX = 210;
inline constexpr int kFormHeadingX = 200, kFormHeadingY = 10;

// Builds the heading, then the row labels and then the entries, top row first; returns the
// entries in row order.
std::array<Gtk::Entry*, 4> place_form(Gtk::Fixed& fixed, const char* heading,
                                      const std::array<FormRow, 4>& rows);

// The entries' text at click time, as UTF-8 bytes. A null entry leaves its member empty.
file read_entries(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* image, Gtk::Entry* key);

// Runs a command in a click handler. A failure goes to standard error and, unless the image
// library has already shown it, into a modal error dialog over parent. Nothing escapes.
void run_command(Gtk::Window& parent, const std::function<Status()>& command);

}  // namespace quorlix::app

#endif  // QUORLIX_APP_WINDOW_KIT_H_
