#include "app/createwindow.h"

#include "app/file.h"
#include "app/window_kit.h"
#include "cipher/key_cipher.h"
#include "io/secret.h"
#include "stego/image_commands.h"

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
  run_command(*this, *status, [&]() -> quorlix::StatusOr<std::string> {
    file f = read_entries(input, output, nullptr, key);
    quorlix::WipeOnExit wipe_key(f.key);
    quorlix::StatusOr<std::uint64_t> count = quorlix::plane_encrypt(f.input, f.output, f.key);
    if (!count.ok()) return count.status();
    quorlix::print_root_value(*count);
    return "Encrypted " + byte_count(*count) + " into " + full_path(f.output);
  });
}

void createwindow::sencrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* image,
                            Gtk::Entry* key) {
  using namespace quorlix::app;
  run_command(*this, *status, [&]() -> quorlix::StatusOr<std::string> {
    file f = read_entries(input, output, image, key);
    quorlix::WipeOnExit wipe_key(f.key);
    // The cover is loaded and every check made before the cipher step writes.
    quorlix::StatusOr<quorlix::PreparedCover> cover =
        quorlix::prepare_stego_encrypt(f.input, f.output, f.image, quorlix::kStegoImageName, f.key,
                                       /*preview=*/true);
    if (!cover.ok()) return cover.status();
    quorlix::StatusOr<std::uint64_t> count = quorlix::plane_encrypt(f.input, f.output, f.key);
    if (!count.ok()) return count.status();  // never hide a stale output file
    quorlix::Status hidden = quorlix::stego_encrypt(std::move(*cover), f.output);
    if (!hidden.ok()) return hidden;
    return "Hid " + byte_count(*count) + " in " + full_path(quorlix::kStegoImageName);
  });
}
