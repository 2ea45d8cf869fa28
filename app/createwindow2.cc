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
constexpr char kHeading[] = N_("DECRYPTION");
constexpr std::array<FormRow, 4> kRows = {{
    {N_("Enter Image File "),
     70,
     Field::kImage,
     Chooser::kOpenImage,
     N_("Choose the image that holds the hidden file"),
     N_("_Open"),
     {}},
    {N_("Enter Input File "),
     130,
     Field::kInput,
     Chooser::kSaveOrOpen,
     N_("Choose the encrypted file, which \xe2\x80\x9c"
        "Decrypt from image\xe2\x80\x9d writes"),
     N_("_Select"),
     {}},
    {N_("Enter Output File "),
     190,
     Field::kOutput,
     Chooser::kSave,
     N_("Choose where to write the decrypted file"),
     N_("_Save"),
     {".decrypted", ".enc"}},
    {N_("Enter Key "), 250, Field::kKey, Chooser::kNone, "", "", {}},
}};
enum Row { kImage, kInput, kOutput, kKey };
constexpr quorlix::app::ButtonSpot kDecryptButton = {N_("Decrypt from file"), 380, 320},
                                   kStegoButton = {N_("Decrypt from image"), 380, 370};
// For assistive technology, which tells the windows apart by name; the title stays the
// program's.
constexpr char kAccessibleName[] = N_("QUORLIX decryption");
enum Command { kDecryptCommand, kStegoCommand };
// What the status line says after each command; without Seal, that a wrong key goes unnoticed.
constexpr quorlix::app::Telling
    // TRANSLATORS: the status line after a command: the count of bytes, then the file's full
    // path.
    kDecrypted = {true, NN_("Decrypted %s byte into %s", "Decrypted %s bytes into %s")},
    kUnsealed = {false, NN_("Unsealed %s byte into %s", "Unsealed %s bytes into %s")},
    kRecovered = {true, NN_("Recovered %s byte into %s", "Recovered %s bytes into %s")};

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
                       sealed ? kUnsealed : kDecrypted,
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
       sealed ? kUnsealed : kRecovered,
       {Field::kImage, Field::kInput, Field::kOutput, Field::kKey},
       sealed,
       /*hides=*/false,
       /*reads_image=*/true},
      entries);
}
