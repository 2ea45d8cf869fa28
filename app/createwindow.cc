/*
 * Builds the encryption form and turns its two buttons into commands for the runner. A click hands
 * the entry pointers to encrypt or sencrypt, which copy the texts with read_entries and pass them
 * to Start with a command function and the wording of its status line. The seal box, read at the
 * click, picks the sealed or the plain variant.
 */
#include "app/createwindow.h"

#include "app/window_kit.h"
#include "commands/commands.h"

namespace {

using quorlix::app::FormRow;
using quorlix::app::Names;

// Layout: rows top to bottom, then the buttons.
constexpr char kHeading[] = "ENCRYPTION";
constexpr std::array<FormRow, 4> kRows = {{
    {"Enter Input File ", 70, Names::kFileToRead},
    {"Enter Output File ", 130, Names::kFileToWrite},
    {"Enter Image File ", 190, Names::kFileToRead},
    {"Enter Key ", 250, Names::kKey},
}};
// These index the entries that place_form returns, so they must keep the order of kRows.
enum Row { kInput, kOutput, kImage, kKey };
constexpr quorlix::app::ButtonSpot kEncryptButton = {"Encrypt", 380, 320},
                                   kStegoButton = {"Stego Encrypt", 380, 370};
// For assistive technology, which tells the windows apart by name; the title stays the
// program's.
constexpr char kAccessibleName[] = "QUORLIX encryption";
// Start uses these as indexes into its click times, so they count from 0 and differ per button.
enum Command { kEncryptCommand, kStegoCommand };

}  // namespace

// The order matters: frame_window comes before the uses of *fixed, and parts must be filled before
// CoverWatch takes references to its seal box, status line and runner.
createwindow::createwindow() : Gtk::Window(Gtk::WINDOW_TOPLEVEL) {
  using namespace quorlix::app;
  frame_window(*this, fixed);
  std::array<Gtk::Entry*, 4> entry = place_form(*fixed, kHeading, kRows);
  Gtk::Button* encrypt_button = place_command_button(*fixed, kEncryptButton);
  encrypt_button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &createwindow::encrypt),
                                                      entry[kInput], entry[kOutput], entry[kKey]));
  Gtk::Button* stego_button = place_command_button(*fixed, kStegoButton);
  stego_button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &createwindow::sencrypt),
                                                    entry[kInput], entry[kOutput], entry[kImage],
                                                    entry[kKey]));
  parts = place_form_parts(*this, *fixed, kAccessibleName, {encrypt_button, stego_button});
  cover_watch = std::make_unique<CoverWatch>(*entry[kImage], *entry[kInput], *parts.seal,
                                             *parts.status, *parts.runner);
  show_all_children(true);
}

// Members go in reverse order, so cover_watch joins its reader before parts and fixed are
// destroyed.
createwindow::~createwindow() = default;

// The box is read once, so the command and its verb cannot disagree. This command has no image,
// hence the nullptr.
void createwindow::encrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key) {
  using namespace quorlix::app;
  const bool sealed = parts.seal->get_active();
  parts.runner->Start(kEncryptCommand, read_entries(input, output, nullptr, key),
                      sealed ? quorlix::sealed_encrypt_command : quorlix::encrypt_command,
                      {sealed ? "Sealed" : "Encrypted", "into", /*wrong_key_note=*/false});
}

// With the box off, the status line reads like "Hid 1 byte in" and the output's full path.
void createwindow::sencrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* image,
                            Gtk::Entry* key) {
  using namespace quorlix::app;
  const bool sealed = parts.seal->get_active();
  parts.runner->Start(
      kStegoCommand, read_entries(input, output, image, key),
      sealed ? quorlix::sealed_stego_encrypt_command : quorlix::stego_encrypt_command,
      {sealed ? "Sealed and hid" : "Hid", "in", /*wrong_key_note=*/false});
}
