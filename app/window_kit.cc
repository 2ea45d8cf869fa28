#include "app/window_kit.h"

#include <vector>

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

// The status line reaches the right margin, or the Cancel button while that shows.
void stretch_status(Gtk::Fixed& fixed, Gtk::Label& status, Gtk::Button& cancel) {
  fixed.signal_size_allocate().connect(
      [&status, &cancel](Gtk::Allocation& area) {
        const int right =
            cancel.get_visible() ? kFormCancelX - kButtonMargin : area.get_width() - kRightMargin;
        const int width = right - kFormStatusX;
        int minimum = 0, height = 0;
        status.get_preferred_width(minimum, height);
        if (width <= minimum) return;
        status.get_preferred_height_for_width(width, minimum, height);
        status.size_allocate(Gtk::Allocation(area.get_x() + kFormStatusX,
                                             area.get_y() + kFormStatusY, width, height));
      },
      /*after=*/true);
}

// A file chooser for a path entry: one to open a file that exists, or to save one.
void choose_file(Gtk::Entry& entry, Names names) {
  auto* window = dynamic_cast<Gtk::Window*>(entry.get_toplevel());
  const bool save = names == Names::kFileToWrite;
  Glib::RefPtr<Gtk::FileChooserNative> chooser = Gtk::FileChooserNative::create(
      save ? "Choose where to write" : "Choose the file to read", *window,
      save ? Gtk::FILE_CHOOSER_ACTION_SAVE : Gtk::FILE_CHOOSER_ACTION_OPEN,
      save ? "_Save" : "_Open", "_Cancel");
  chooser->set_modal(true);
  if (!entry.get_text().empty()) chooser->set_filename(Glib::filename_from_utf8(entry.get_text()));
  // The chooser lives until it has answered; its answer goes nowhere once the entry is gone.
  auto held = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
  chooser->signal_response().connect(sigc::track_obj(
      [held, &entry](int response) {
        if (response == Gtk::RESPONSE_ACCEPT) {
          entry.set_text(Glib::filename_to_utf8((*held)->get_filename()));
        }
        Glib::signal_idle().connect_once([held] { held->reset(); });
      },
      entry));
  chooser->show();
}

// A file dropped on a path entry, from a file manager, names it.
void take_dropped_files(Gtk::Entry& entry) {
  entry.drag_dest_set({Gtk::TargetEntry("text/uri-list")}, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
  entry.signal_drag_data_received().connect([&entry](const Glib::RefPtr<Gdk::DragContext>& context,
                                                     int, int, const Gtk::SelectionData& data,
                                                     guint, guint time) {
    bool taken = false;
    for (const Glib::ustring& uri : data.get_uris()) {
      try {
        entry.set_text(Glib::filename_to_utf8(Glib::filename_from_uri(uri)));
        taken = true;
        break;
      } catch (const Glib::Error&) {
        // not a local file: try the next one
      }
    }
    context->drag_finish(taken, false, time);
  });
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
    const Names names = rows[i].names;
    Gtk::Entry* entry = place_entry(fixed, kFormEntryX, rows[i].y, names == Names::kKey);
    entries[i] = entry;
    stretched.push_back({entry, kFormEntryX, rows[i].y});
    // The label names its entry, for a screen reader too: the link alone leaves the name empty.
    labels[i]->set_mnemonic_widget(*entry);
    std::string name = rows[i].label;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    entry->get_accessible()->set_name(name);
    if (names == Names::kKey) continue;
    entry->signal_changed().connect([entry] {
      const Glib::ustring text = entry->get_text();
      if (text.empty()) {
        entry->set_has_tooltip(false);
      } else {
        entry->set_tooltip_text(text);
      }
    });
    entry->set_icon_from_icon_name("document-open", Gtk::ENTRY_ICON_SECONDARY);
    entry->set_icon_tooltip_text(
        names == Names::kFileToWrite ? "Choose where to write" : "Choose the file to read",
        Gtk::ENTRY_ICON_SECONDARY);
    entry->signal_icon_press().connect(
        [entry, names](Gtk::EntryIconPosition, const GdkEventButton*) {
          choose_file(*entry, names);
        });
    take_dropped_files(*entry);
  }
  stretch_to_right_margin(fixed, std::move(stretched));
  return entries;
}

Gtk::Button* place_command_button(Gtk::Fixed& fixed, const ButtonSpot& spot) {
  Gtk::Button* button = place_button(fixed, spot);
  button->set_margin_end(kButtonMargin);  // the window grows to keep it off the edge
  return button;
}

FormParts place_form_parts(Gtk::Window& window, Gtk::Fixed& fixed, const char* accessible_name,
                           std::vector<Gtk::Button*> command_buttons) {
  FormParts parts;
  parts.status = place_label(fixed, "", kFormStatusX, kFormStatusY);
  Gtk::Label& status = *parts.status;
  status.set_line_wrap(true);
  status.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);  // paths have no spaces to break at
  status.set_xalign(0);
  // Its natural width stays within the window, so that the window's height takes it whole.
  status.set_max_width_chars(36);
  status.get_accessible()->set_role(Atk::ROLE_STATUSBAR);
  parts.cancel = place_button(fixed, {"Cancel", kFormCancelX, kFormCancelY});
  parts.cancel->set_no_show_all(true);
  stretch_status(fixed, status, *parts.cancel);
  parts.seal = Gtk::manage(new Gtk::CheckButton(kSealText, /*mnemonic=*/false));
  parts.seal->set_tooltip_text(
      "Encrypts with Argon2id and XChaCha20-Poly1305 instead of the repeating key, hides the "
      "bytes where the picture's noise hides a change, at positions that only the key finds, "
      "and tells a wrong key. Keep to the recommended size that the cover line gives. A JPEG "
      "cover stays a JPEG, image.jpg; saving it again with any compression destroys the data. "
      "Whoever decrypts must tick it too.");
  fixed.put(*parts.seal, kFormSealX, kFormSealY);
  parts.runner =
      std::make_unique<CommandRunner>(window, status, *parts.cancel, std::move(command_buttons));
  window.get_accessible()->set_name(accessible_name);
  // Escape and Ctrl+W close the window; closing it cancels what runs.
  CommandRunner* runner = parts.runner.get();
  window.signal_key_press_event().connect(
      [&window](GdkEventKey* key) {
        const bool control =
            (key->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
        if (key->keyval == GDK_KEY_Escape ||
            (control && (key->keyval == GDK_KEY_w || key->keyval == GDK_KEY_W))) {
          window.close();
          return true;
        }
        return false;
      },
      /*after=*/false);
  window.signal_delete_event().connect([runner](GdkEventAny*) {
    runner->Cancel();
    return false;  // and the window hides, as it would
  });
  return parts;
}

void style_launch_button(Gtk::Button& button) {
  static const Glib::RefPtr<Gtk::CssProvider> css = [] {
    Glib::RefPtr<Gtk::CssProvider> provider = Gtk::CssProvider::create();
    provider->load_from_data("button { padding-top: 2px; padding-bottom: 2px; }");
    return provider;
  }();
  button.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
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

}  // namespace quorlix::app
