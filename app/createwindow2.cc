#include "app/createwindow2.h"

#include "app/window_kit.h"
#include "commands/commands.h"

namespace {

using quorlix::app::FormRow;

// Layout: rows top to bottom, then the buttons. The image row comes first here.
constexpr char kHeading[] = "DECRYPTION";
constexpr std::array<FormRow, 4> kRows = {{
    {"Enter Image File ", 70, false},
    {"Enter Input File ", 130, false},
    {"Enter Output File ", 190, false},
    {"Enter Key ", 250, true},
}};
enum Row { kImage, kInput, kOutput, kKey };
constexpr quorlix::app::ButtonSpot kDecryptButton = {"Decrypt from file", 380, 320},
                                   kStegoButton = {"Decrypt from image", 380, 370};

}  // namespace

createwindow2::createwindow2() : Gtk::Window(Gtk::WINDOW_TOPLEVEL) {
  using namespace quorlix::app;
  frame_window(*this, fixed);
  std::array<Gtk::Entry*, 4> entry = place_form(*fixed, kHeading, kRows);
  place_button(*fixed, kDecryptButton)
      ->signal_clicked()
      .connect(sigc::bind(sigc::mem_fun(*this, &createwindow2::decrypt), entry[kInput],
                          entry[kOutput], entry[kKey]));
  place_button(*fixed, kStegoButton)
      ->signal_clicked()
      .connect(sigc::bind(sigc::mem_fun(*this, &createwindow2::sdecrypt), entry[kImage],
                          entry[kOutput], entry[kKey], entry[kInput]));
  status = place_status(*fixed);
  show_all_children(true);
}

createwindow2::~createwindow2() = default;

void createwindow2::decrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key) {
  using namespace quorlix::app;
  run_command(*this, *status, read_entries(input, output, nullptr, key), quorlix::decrypt_command,
              {"Decrypted", "into", /*wrong_key_note=*/true});
}

void createwindow2::sdecrypt(Gtk::Entry* image, Gtk::Entry* output, Gtk::Entry* key,
                             Gtk::Entry* input) {
  using namespace quorlix::app;
  run_command(*this, *status, read_entries(input, output, image, key),
              quorlix::stego_decrypt_command, {"Recovered", "into", /*wrong_key_note=*/true});
}
