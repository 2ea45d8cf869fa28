// What the three windows share: their frame (title, size, position), widgets placed at the
// design's positions scaled with the text size, with their texts shown literally, the path
// entries' file choosers, and the parts that a form window adds to the design's widgets: a
// status area that says what a command did or how far the running one has come, the Cancel
// button beside it, and what runs its commands off the main loop.
#ifndef QUORLIX_APP_WINDOW_KIT_H_
#define QUORLIX_APP_WINDOW_KIT_H_

#include <gtkmm.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/alerts.h"
#include "app/command_runner.h"
#include "commands/file.h"
#include "io/translate.h"

namespace quorlix::app {

inline constexpr char kProgramTitle[] = "QUORLIX";
// The design's size of every window, at the default text size.
inline constexpr int kWindowSize = 500;

// How much larger the text of widget's labels is than at the default text size: the height of
// its font, as GTK's font, Xft.dpi and GDK_DPI_SCALE make it, against the default font's (Sans
// 10 at 96 dots per inch). Exactly 1 within 2% of it.
double text_scale(Gtk::Widget& widget);

// A window's fixed container and the design's positions of its children, which it places
// scaled with the text size: at the default text size exactly where the design puts them. It
// places them again, and sizes the window again, when the text size changes.
class Layout {
 public:
  Layout(Gtk::Window& window, Gtk::Fixed& fixed);
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  double scale() const { return scale_; }
  int scaled(int design) const;
  // Places widget at the design's (x, y), scaled; further right where widgets in clear_of, at
  // their natural widths, would reach it.
  void put(Gtk::Widget& widget, int x, int y, std::vector<Gtk::Widget*> clear_of = {});
  // Where widget lies now in the container, as placed.
  int x_of(const Gtk::Widget& widget) const;
  int y_of(const Gtk::Widget& widget) const;
  Gtk::Fixed& fixed() { return fixed_; }
  // Measures the text size and places every widget again.
  void Apply();

 private:
  struct Spot {
    Gtk::Widget* widget;
    int x, y;
    std::vector<Gtk::Widget*> clear_of;
    int placed_x = 0, placed_y = 0;
  };
  const Spot* find(const Gtk::Widget& widget) const;

  Gtk::Window& window_;
  Gtk::Fixed& fixed_;
  double scale_ = 1;
  std::vector<Spot> spots_;
};

// Titles the window, sizes it to 500 x 500 at the default text size, centres it, and gives it
// its fixed container and layout.
void frame_window(Gtk::Window& window, std::unique_ptr<Gtk::Fixed>& fixed,
                  std::unique_ptr<Layout>& layout);

// A button's text, the catalogue's source that is translated where it is placed, and its place.
struct ButtonSpot {
  const char* text;
  int x, y;
};

// Managed widgets placed at (x, y) through the layout. Texts are literal: no mnemonics. A label
// shows its text as given; a button translates its spot's text.
Gtk::Label* place_label(Layout& layout, const char* text, int x, int y);
Gtk::Button* place_button(Layout& layout, const ButtonSpot& spot);
Gtk::Entry* place_entry(Layout& layout, int x, int y, bool hide_text,
                        std::vector<Gtk::Widget*> clear_of = {});

// What an entry's file chooser asks for.
enum class Chooser {
  kNone,        // the key's entry
  kOpen,        // a file that exists
  kOpenImage,   // an image that exists
  kSave,        // a file to write, with the overwrite question
  kSaveOrOpen,  // a file that one command reads and the other writes: no overwrite question
};

// What a suggested name for a file to write is made from: the input entry's name and an ending.
struct Suggestion {
  const char* add = "";    // appended: ".enc"
  const char* strip = "";  // taken off first where the name ends so: ".enc"
};

// One labelled entry of a form window, and its chooser's title and button. The texts are the
// catalogue's sources, translated where they are shown.
struct FormRow {
  const char* label;
  int y;
  Field field;
  Chooser chooser;
  const char* title;   // "Choose the file to encrypt"
  const char* accept;  // "_Open"
  Suggestion suggest;  // for kSave: from the input entry's name
};
inline constexpr int kFormLabelX = 90, kFormEntryX = 210;
inline constexpr int kFormHeadingX = 200, kFormHeadingY = 10;
// The status area below the buttons, the Cancel button beside it, in the buttons' column, and
// the margins that the entries and the status area keep on the right.
inline constexpr int kFormStatusX = 90, kFormStatusY = 420;
inline constexpr int kFormCancelX = 380, kFormCancelY = 415;
inline constexpr int kRightMargin = 20, kButtonMargin = 10;
// The progress bar's width at the default text size, at the status area's start.
inline constexpr int kProgressWidth = 90;
// The seal check button, between the key's row and the command buttons.
inline constexpr int kFormSealX = 90, kFormSealY = 288;
inline constexpr char kSealText[] = N_("_Seal (strong encryption, hidden positions)");
inline constexpr char kCancelText[] = N_("_Cancel");

// The entries of a form, by field.
struct FormEntries {
  std::array<Gtk::Entry*, 5> by_field{};  // indexed by Field; kNone's is null
  Gtk::Entry* operator[](Field field) const { return by_field[static_cast<std::size_t>(field)]; }
};

// Builds the heading, then the row labels and then the entries, top row first; returns the
// entries in row order. Each label names its entry for assistive technology, and the entries
// stretch to the window's right margin. A path entry's tooltip shows its whole text, it takes
// a file dropped on it, and its icon (or Ctrl+O in it) opens a file chooser; the key's entry
// has none of these.
std::array<Gtk::Entry*, 4> place_form(Layout& layout, const char* heading,
                                      const std::array<FormRow, 4>& rows);

// Gives a command button the margin that keeps it off the window's right edge.
Gtk::Button* place_command_button(Layout& layout, const ButtonSpot& spot);

// The parts of a form window beyond the design's widgets.
struct FormParts {
  Gtk::Box* status_area = nullptr;  // the status line, with the progress bar below it
  Gtk::ProgressBar* progress = nullptr;
  Gtk::Label* status = nullptr;  // says what the last command did, or how the running one goes
  Gtk::Button* cancel = nullptr;
  Gtk::CheckButton* seal = nullptr;  // the sealed format instead of the design's, when ticked
  AlertContext alerts;               // how messages name the form's entries
  std::unique_ptr<CommandRunner> runner;
};
// Places the status area, the Cancel button and the seal check button after the design's
// widgets, names the window for assistive technology (its title stays the program's), and lets
// Escape and Ctrl+W close it, cancelling a command that runs.
FormParts place_form_parts(Gtk::Window& window, Layout& layout, const char* accessible_name,
                           const std::array<FormRow, 4>& rows,
                           const std::array<Gtk::Entry*, 4>& entries,
                           std::vector<Gtk::Button*> command_buttons, bool image_file_is_entry);
// The entries' text at click time, as UTF-8 bytes. A null entry leaves its member empty.
file read_entries(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* image, Gtk::Entry* key);

// The main window's launch buttons, a little less padded, so that they stand apart at their
// places.
void style_launch_button(Gtk::Button& button);

// Opens form windows in a cascade from the main window, each a step right of and below the
// last one, within the monitor's work area.
void place_in_cascade(Gtk::Window& form, Gtk::Window& main, int index);

}  // namespace quorlix::app

#endif  // QUORLIX_APP_WINDOW_KIT_H_
