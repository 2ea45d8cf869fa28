#include "app/createwindow.h"

#include "app/window_kit.h"
#include "commands/commands.h"

namespace {

using quorlix::app::FormRow;

// Layout: rows top to bottom, then the buttons.
constexpr char kHeading[] = "ENCRYPTION";
constexpr std::array<FormRow, 4> kRows = {{
    {"Enter Input File ", 70, false},
    {"Enter Output File ", 130, false},
    {"Enter Image File ", 190, false},
    {"Enter Key ", 250, true},
}};
enum Row { kInput, kOutput, kImage, kKey };
constexpr quorlix::app::ButtonSpot kEncryptButton = {"Encrypt", 380, 320},
                                   kStegoButton = {"Stego Encrypt", 380, 370};

}  // namespace

createwindow::createwindow() : Gtk::Window(Gtk::WINDOW_TOPLEVEL) {
  using namespace quorlix::app;
  frame_window(*this, fixed);
  std::array<Gtk::Entry*, 4> entry = place_form(*fixed, kHeading, kRows);
  place_button(*fixed, kEncryptButton)
      ->signal_clicked()
      .connect(sigc::bind(sigc::mem_fun(*this, &createwindow::encrypt), entry[kInput],
                          entry[kOutput], entry[kKey]));
  place_button(*fixed, kStegoButton)
      ->signal_clicked()
      .connect(sigc::bind(sigc::mem_fun(*this, &createwindow::sencrypt), entry[kInput],
                          entry[kOutput], entry[kImage], entry[kKey]));
  status = place_status(*fixed);
  show_all_children(true);
}

createwindow::~createwindow() = default;

void createwindow::encrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key) {
  using namespace quorlix::app;
  run_command(*this, *status, read_entries(input, output, nullptr, key), quorlix::encrypt_command,
              {"Encrypted", "into", /*wrong_key_note=*/false});
}

void createwindow::sencrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* image,
                            Gtk::Entry* key) {
  using namespace quorlix::app;
  run_command(*this, *status, read_entries(input, output, image, key),
              quorlix::stego_encrypt_command, {"Hid", "in", /*wrong_key_note=*/false});
}
