/*
 * Builds the decryption form and starts its commands through the window's runner. The handlers
 * copy the entries' texts at the click and choose the sealed or the plain command by the seal box.
 * That choice also decides whether the status line warns about a wrong key. No CoverWatch is set
 * up here, so the status line gets no live capacity.
 */
#include "app/createwindow2.h"

#include "app/window_kit.h"
#include "commands/commands.h"

namespace {

using quorlix::app::FormRow;
using quorlix::app::Names;

// Layout: rows top to bottom, then the buttons. The image row comes first here.
constexpr char kHeading[] = "DECRYPTION";
constexpr std::array<FormRow, 4> kRows = {{
    {"Enter Image File ", 70, Names::kFileToRead},
    {"Enter Input File ", 130, Names::kFileToRead},
    {"Enter Output File ", 190, Names::kFileToWrite},
    {"Enter Key ", 250, Names::kKey},
}};
// Follows the order of kRows, which differs from the encryption window's: kImage is 0 here and 2
// there. Code copied between the two must go by these names, not by numbers.
enum Row { kImage, kInput, kOutput, kKey };
constexpr quorlix::app::ButtonSpot kDecryptButton = {"Decrypt from file", 380, 320},
                                   kStegoButton = {"Decrypt from image", 380, 370};
// For assistive technology, which tells the windows apart by name; the title stays the
// program's.
constexpr char kAccessibleName[] = "QUORLIX decryption";
enum Command { kDecryptCommand, kStegoCommand };

}  // namespace

// frame_window has to run before the first use of *fixed, and both buttons must exist before
// place_form_parts receives them.
createwindow2::createwindow2() : Gtk::Window(Gtk::WINDOW_TOPLEVEL) {
  using namespace quorlix::app;
  frame_window(*this, fixed);
  std::array<Gtk::Entry*, 4> entry = place_form(*fixed, kHeading, kRows);
  Gtk::Button* decrypt_button = place_command_button(*fixed, kDecryptButton);
  decrypt_button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &createwindow2::decrypt),
                                                      entry[kInput], entry[kOutput], entry[kKey]));
  Gtk::Button* stego_button = place_command_button(*fixed, kStegoButton);
  // The bound entries follow sdecrypt's parameter order: image, output, key, input. All four have
  // the same type, so the compiler would accept a swapped pair.
  stego_button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &createwindow2::sdecrypt),
                                                    entry[kImage], entry[kOutput], entry[kKey],
                                                    entry[kInput]));
  parts = place_form_parts(*this, *fixed, kAccessibleName, {decrypt_button, stego_button});
  show_all_children(true);
}

createwindow2::~createwindow2() = default;

// Only the plain command asks for the wrong-key note; with the box on, wrong_key_note is false and
// tell leaves it out.
void createwindow2::decrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key) {
  using namespace quorlix::app;
  const bool sealed = parts.seal->get_active();
  parts.runner->Start(kDecryptCommand, read_entries(input, output, nullptr, key),
                      sealed ? quorlix::sealed_decrypt_command : quorlix::decrypt_command,
                      {sealed ? "Unsealed" : "Decrypted", "into", /*wrong_key_note=*/!sealed});
}

// Takes its entries in another order than read_entries, which wants input, output, image, key. The
// input entry is passed along as well, unlike the image in decrypt, which is nullptr.
void createwindow2::sdecrypt(Gtk::Entry* image, Gtk::Entry* output, Gtk::Entry* key,
                             Gtk::Entry* input) {
  using namespace quorlix::app;
  const bool sealed = parts.seal->get_active();
  parts.runner->Start(
      kStegoCommand, read_entries(input, output, image, key),
      sealed ? quorlix::sealed_stego_decrypt_command : quorlix::stego_decrypt_command,
      {sealed ? "Unsealed" : "Recovered", "into", /*wrong_key_note=*/!sealed});
}
