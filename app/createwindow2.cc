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
  status = place_status(*fixed);
  show_all_children(true);
}

createwindow2::~createwindow2() = default;

void createwindow2::decrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key) {
  using namespace quorlix::app;
  run_command(*this, *status, [&]() -> quorlix::StatusOr<std::string> {
    file f = read_entries(input, output, nullptr, key);
    quorlix::WipeOnExit wipe_key(f.key);
    quorlix::StatusOr<std::uint64_t> count = quorlix::plane_decrypt(f.input, f.output, f.key);
    if (!count.ok()) return count.status();
    return "Decrypted " + byte_count(*count) + " into " + full_path(f.output) + kWrongKeyNote;
  });
}

void createwindow2::sdecrypt(Gtk::Entry* image, Gtk::Entry* output, Gtk::Entry* key,
                             Gtk::Entry* input) {
  using namespace quorlix::app;
  run_command(*this, *status, [&]() -> quorlix::StatusOr<std::string> {
    file f = read_entries(input, output, image, key);
    quorlix::WipeOnExit wipe_key(f.key);
    quorlix::Status ready = quorlix::check_stego_decrypt(f.input, f.output, f.key);
    if (!ready.ok()) return ready;  // nothing is extracted for a key that cannot decrypt
    quorlix::Status extracted = quorlix::stego_decrypt(f.image, f.input);
    if (!extracted.ok()) return extracted;  // nothing to decrypt
    quorlix::StatusOr<std::uint64_t> count = quorlix::plane_decrypt(f.input, f.output, f.key);
    if (!count.ok()) return count.status();
    return "Recovered " + byte_count(*count) + " into " + full_path(f.output) + kWrongKeyNote;
  });
}
