#include "app/createwindow2.h"

#include "app/window_kit.h"
#include "commands/commands.h"

namespace {

using quorlix::app::Chooser;
using quorlix::app::Field;
using quorlix::app::FormRow;

// Layout: rows top to bottom, each with its chooser's title and button, then the buttons. The
// image row comes first here. The input entry names the file that "Decrypt from file" reads and
// "Decrypt from image" writes.
constexpr char kHeading[] = "DECRYPTION";
constexpr std::array<FormRow, 4> kRows = {{
    {"Enter Image File ",
     70,
     Field::kImage,
     Chooser::kOpenImage,
     "Choose the image that holds the hidden file",
     "_Open",
     {}},
    {"Enter Input File ",
     130,
     Field::kInput,
     Chooser::kSaveOrOpen,
     "Choose the encrypted file, which \xe2\x80\x9c"
     "Decrypt from image\xe2\x80\x9d writes",
     "_Select",
     {}},
    {"Enter Output File ",
     190,
     Field::kOutput,
     Chooser::kSave,
     "Choose where to write the decrypted file",
     "_Save",
     {".decrypted", ".enc"}},
    {"Enter Key ", 250, Field::kKey, Chooser::kNone, "", "", {}},
}};
enum Row { kImage, kInput, kOutput, kKey };
constexpr quorlix::app::ButtonSpot kDecryptButton = {"Decrypt from file", 380, 320},
                                   kStegoButton = {"Decrypt from image", 380, 370};
// For assistive technology, which tells the windows apart by name; the title stays the
// program's.
constexpr char kAccessibleName[] = "QUORLIX decryption";
enum Command { kDecryptCommand, kStegoCommand };

}  // namespace

createwindow2::createwindow2() : Gtk::Window(Gtk::WINDOW_TOPLEVEL) {
  using namespace quorlix::app;
  frame_window(*this, fixed, layout);
  std::array<Gtk::Entry*, 4> entry = place_form(*layout, kHeading, kRows);
  Gtk::Button* decrypt_button = place_command_button(*layout, kDecryptButton);
  decrypt_button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &createwindow2::decrypt),
                                                      entry[kInput], entry[kOutput], entry[kKey]));
  Gtk::Button* stego_button = place_command_button(*layout, kStegoButton);
  stego_button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &createwindow2::sdecrypt),
                                                    entry[kImage], entry[kOutput], entry[kKey],
                                                    entry[kInput]));
  parts = place_form_parts(*this, *layout, kAccessibleName, kRows, entry,
                           {decrypt_button, stego_button}, /*image_file_is_entry=*/true);
  layout->Apply();  // with every widget in place, each clear of those beside it
  show_all_children(true);
}

createwindow2::~createwindow2() = default;

void createwindow2::decrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key) {
  using namespace quorlix::app;
  const bool sealed = parts.seal->get_active();
  file entries = read_entries(input, output, nullptr, key);
  parts.runner->Start({kDecryptCommand,
                       sealed ? quorlix::sealed_decrypt_command : quorlix::decrypt_command,
                       {sealed ? "Unsealed" : "Decrypted", "into", /*wrong_key_note=*/!sealed},
                       {Field::kInput, Field::kOutput, Field::kKey},
                       sealed},
                      entries);
}

void createwindow2::sdecrypt(Gtk::Entry* image, Gtk::Entry* output, Gtk::Entry* key,
                             Gtk::Entry* input) {
  using namespace quorlix::app;
  const bool sealed = parts.seal->get_active();
  file entries = read_entries(input, output, image, key);
  parts.runner->Start(
      {kStegoCommand,
       sealed ? quorlix::sealed_stego_decrypt_command : quorlix::stego_decrypt_command,
       {sealed ? "Unsealed" : "Recovered", "into", /*wrong_key_note=*/!sealed},
       {Field::kImage, Field::kInput, Field::kOutput, Field::kKey},
       sealed,
       /*hides=*/false,
       /*reads_image=*/true},
      entries);
}
