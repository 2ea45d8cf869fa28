#include "app/window_kit.h"

#include <exception>
#include <iostream>

#include "io/secret.h"

namespace quorlix::app {
namespace {

void report_failure(Gtk::Window& parent, const Status& failure) {
  std::cerr << failure.message() << std::endl;
  if (failure.reported()) return;
  Gtk::MessageDialog dialog(parent, failure.message(), /*use_markup=*/false, Gtk::MESSAGE_ERROR,
                            Gtk::BUTTONS_OK, /*modal=*/true);
  dialog.set_title(kProgramTitle);
  dialog.run();
}

}  // namespace

void frame_window(Gtk::Window& window, std::unique_ptr<Gtk::Fixed>& fixed) {
  window.set_default_size(500, 500);
  window.set_title(kProgramTitle);
  window.set_position(Gtk::WIN_POS_CENTER);
  fixed = std::make_unique<Gtk::Fixed>();
  window.add(*fixed);
  fixed->show();
}

Gtk::Label* place_label(Gtk::Fixed& fixed, const char* text, int x, int y) {
  Gtk::Label* label = Gtk::manage(new Gtk::Label(text, /*mnemonic=*/false));
  fixed.put(*label, x, y);
  return label;
}

Gtk::Button* place_button(Gtk::Fixed& fixed, const ButtonSpot& spot) {
  Gtk::Button* button = Gtk::manage(new Gtk::Button(spot.text, /*mnemonic=*/false));
  fixed.put(*button, spot.x, spot.y);
  return button;
}

Gtk::Entry* place_entry(Gtk::Fixed& fixed, int x, int y, bool hide_text) {
  Gtk::Entry* entry = Gtk::manage(new Gtk::Entry());
  entry->set_hexpand(true);
  if (hide_text) entry->set_visibility(false);
  fixed.put(*entry, x, y);
  return entry;
}

std::array<Gtk::Entry*, 4> place_form(Gtk::Fixed& fixed, const char* heading,
                                      const std::array<FormRow, 4>& rows) {
  place_label(fixed, heading, kFormHeadingX, kFormHeadingY);
  for (const FormRow& row : rows) place_label(fixed, row.label, kFormLabelX, row.y);
  std::array<Gtk::Entry*, 4> entries{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    entries[i] = place_entry(fixed, kFormEntryX, rows[i].y, rows[i].hide_text);
  }
  return entries;
}

file read_entries(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* image, Gtk::Entry* key) {
  file f;
  if (input) f.input = input->get_text();
  if (output) f.output = output->get_text();
  if (image) f.image = image->get_text();
  if (key) {
    Glib::ustring text = key->get_text();
    // The string that get_text() handed over is ours to wipe once the key is copied out.
    std::string& bytes = const_cast<std::string&>(text.raw());
    f.key = bytes;
    wipe(bytes);
  }
  return f;
}

void run_command(Gtk::Window& parent, const std::function<Status()>& command) {
  Status outcome;
  try {
    outcome = command();
  } catch (const std::bad_alloc&) {
    outcome = Status::Error(kMemoryUnavailable);
  } catch (const std::exception& e) {
    outcome = Status::Error(e.what());
  } catch (...) {
    outcome = Status::Error("the command failed unexpectedly");
  }
  if (outcome.ok()) return;
  try {
    report_failure(parent, outcome);
  } catch (...) {
    std::cerr << "cannot show the error dialog" << std::endl;
  }
}

}  // namespace quorlix::app
