#include "app/window_kit.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <vector>

#include "io/numbers.h"
#include "io/secret.h"

namespace quorlix::app {
namespace {

// Widgets that reach from their x to the window's right margin: the fixed container gives each
// child only its minimum size, so they are allocated again, wider, once it has placed them.
// Their minimum stays small, so the window can be made narrower again.
struct Stretched {
  Gtk::Widget* widget;
  int x, y;
};

void stretch_to_right_margin(Gtk::Fixed& fixed, std::vector<Stretched> widgets) {
  fixed.signal_size_allocate().connect(
      [widgets](Gtk::Allocation& area) {
        for (const Stretched& s : widgets) {
          const int width = area.get_width() - s.x - kRightMargin;
          int minimum = 0, natural = 0;
          s.widget->get_preferred_width(minimum, natural);
          if (width <= minimum) continue;
          int height = s.widget->get_allocated_height();
          if (auto* label = dynamic_cast<Gtk::Label*>(s.widget)) {
            label->get_preferred_height_for_width(width, minimum, height);
          }
          Gtk::Allocation wide(area.get_x() + s.x, area.get_y() + s.y, width, height);
          s.widget->size_allocate(wide);
        }
      },
      /*after=*/true);
}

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
  std::array<Gtk::Label*, 4> labels{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    labels[i] = place_label(fixed, rows[i].label, kFormLabelX, rows[i].y);
  }
  std::array<Gtk::Entry*, 4> entries{};
  std::vector<Stretched> stretched;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Gtk::Entry* entry = place_entry(fixed, kFormEntryX, rows[i].y, rows[i].hide_text);
    entries[i] = entry;
    stretched.push_back({entry, kFormEntryX, rows[i].y});
    // The label names its entry, for a screen reader too: the link alone leaves the name empty.
    labels[i]->set_mnemonic_widget(*entry);
    std::string name = rows[i].label;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    entry->get_accessible()->set_name(name);
    if (!rows[i].hide_text) {
      entry->signal_changed().connect([entry] {
        const Glib::ustring text = entry->get_text();
        if (text.empty()) {
          entry->set_has_tooltip(false);
        } else {
          entry->set_tooltip_text(text);
        }
      });
    }
  }
  stretch_to_right_margin(fixed, std::move(stretched));
  return entries;
}

Gtk::Label* place_status(Gtk::Fixed& fixed) {
  Gtk::Label* status = place_label(fixed, "", kFormStatusX, kFormStatusY);
  status->set_line_wrap(true);
  status->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);  // paths have no spaces to break at
  status->set_xalign(0);
  status->set_selectable(true);  // so that a path in it can be copied
  stretch_to_right_margin(fixed, {{status, kFormStatusX, kFormStatusY}});
  return status;
}

std::string byte_count(std::uint64_t n) { return thousands(n) + (n == 1 ? " byte" : " bytes"); }

std::string full_path(const std::string& path) {
  std::error_code failed;
  std::filesystem::path absolute = std::filesystem::absolute(path, failed);
  return failed ? path : absolute.lexically_normal().string();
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

std::string tell(const Telling& telling, const quorlix::Outcome& outcome) {
  std::string line = std::string(telling.verb) + " " + byte_count(outcome.bytes) + " " +
                     telling.joiner + " " + full_path(outcome.written);
  if (telling.wrong_key_note) line += kWrongKeyNote;
  for (const std::string& note : outcome.notes) line += "; " + note;
  return line;
}

void run_command(Gtk::Window& parent, Gtk::Label& status, file entries, WindowCommand command,
                 const Telling& telling) {
  // The command blocks the main loop: let the line be drawn before it starts. Clicks that come
  // in meanwhile wait for the command to end.
  static bool running = false;
  if (running) return;
  running = true;
  quorlix::WipeOnExit wipe_key(entries.key);
  status.set_text("Working...");
  while (gtk_events_pending()) gtk_main_iteration();
  Status failure;
  std::string done;
  try {
    StatusOr<quorlix::Outcome> outcome = command(std::move(entries), std::cout, {});
    if (outcome.ok()) {
      done = tell(telling, *outcome);
    } else {
      failure = outcome.status();
    }
  } catch (const std::bad_alloc&) {
    failure = Status::Error(kMemoryUnavailable);
  } catch (const std::exception& e) {
    failure = Status::Error(e.what());
  } catch (...) {
    failure = Status::Error("the command failed unexpectedly");
  }
  running = false;
  status.set_text(failure.ok() ? done : failure.message());
  if (failure.ok()) return;
  try {
    report_failure(parent, failure);
  } catch (...) {
    std::cerr << "cannot show the error dialog" << std::endl;
  }
}

}  // namespace quorlix::app
