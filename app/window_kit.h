// What the three windows share: their frame (title, size, position), widgets placed at fixed
// positions with their texts shown literally, and the way a command's result reaches the user:
// a status line in its window, and for a failure a dialog as well.
#ifndef QUORLIX_APP_WINDOW_KIT_H_
#define QUORLIX_APP_WINDOW_KIT_H_

#include <gtkmm.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "commands/file.h"
#include "io/progress.h"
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
// The status line, below the buttons, and the margin that the entries and it keep on the right.
inline constexpr int kFormStatusX = 90, kFormStatusY = 420;
inline constexpr int kRightMargin = 20;

// Builds the heading, then the row labels and then the entries, top row first; returns the
// entries in row order. Each label names its entry for assistive technology, and the entries
// stretch to the window's right margin; a path entry's tooltip shows its whole text, the key's
// never shows anything.
std::array<Gtk::Entry*, 4> place_form(Gtk::Fixed& fixed, const char* heading,
                                      const std::array<FormRow, 4>& rows);

// The status line, empty until a command has run; it wraps at the window's right margin.
Gtk::Label* place_status(Gtk::Fixed& fixed);

// "1 byte", "3,000 bytes".
std::string byte_count(std::uint64_t n);
// The path as the user would find it: absolute, from the working directory.
std::string full_path(const std::string& path);
// What a decryption's status line adds: the format carries no check of the key.
inline constexpr char kWrongKeyNote[] =
    " (a wrong key gives unreadable output: it cannot be detected)";

// The entries' text at click time, as UTF-8 bytes. A null entry leaves its member empty.
file read_entries(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* image, Gtk::Entry* key);

// A command of the windows, and how its status line tells what it did: "<verb> <count> <joiner>
// <full path>", with the wrong-key note after a decryption.
using WindowCommand = quorlix::StatusOr<quorlix::Outcome> (*)(file, std::ostream&,
                                                              const quorlix::Progress&);
struct Telling {
  const char* verb;    // "Encrypted"
  const char* joiner;  // "into"
  bool wrong_key_note;
};
std::string tell(const Telling& telling, const quorlix::Outcome& outcome);

// Runs a command for a click, with the strings read from the entries. The status line says
// "Working..." while it runs, then what the command did, or its failure. A failure also goes to
// standard error and, unless the image library has already shown it, into a modal error
// dialog over parent. Nothing escapes.
void run_command(Gtk::Window& parent, Gtk::Label& status, file entries, WindowCommand command,
                 const Telling& telling);

}  // namespace quorlix::app

#endif  // QUORLIX_APP_WINDOW_KIT_H_
