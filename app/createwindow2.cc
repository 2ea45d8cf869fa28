#include "app/createwindow2.h"

#include "app/file.h"
#include "app/window_kit.h"
#include "cipher/key_cipher.h"
#include "io/secret.h"
#include "stego/image_commands.h"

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
  show_all_children(true);
}

createwindow2::~createwindow2() = default;

void createwindow2::decrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key) {
  quorlix::app::run_command(*this, [&]() -> quorlix::Status {
    file f = quorlix::app::read_entries(input, output, nullptr, key);
    quorlix::WipeOnExit wipe_key(f.key);
    return quorlix::plane_decrypt(f.input, f.output, f.key).status();
  });
}

void createwindow2::sdecrypt(Gtk::Entry* image, Gtk::Entry* output, Gtk::Entry* key,
                             Gtk::Entry* input) {
  quorlix::app::run_command(*this, [&]() -> quorlix::Status {
    file f = quorlix::app::read_entries(input, output, image, key);
    quorlix::WipeOnExit wipe_key(f.key);
    quorlix::Status ready = quorlix::check_stego_decrypt(f.input, f.output, f.key);
    if (!ready.ok()) return ready;  // nothing is extracted for a key that cannot decrypt
    quorlix::Status extracted = quorlix::stego_decrypt(f.image, f.input);
    if (!extracted.ok()) return extracted;  // nothing to decrypt
    return quorlix::plane_decrypt(f.input, f.output, f.key).status();
  });
}
