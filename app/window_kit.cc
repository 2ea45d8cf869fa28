#include "app/window_kit.h"

#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "io/secret.h"
#include "io/translate.h"

namespace quorlix::app {
namespace {

// The font that the design's positions were made for, at 96 dots per inch.
constexpr char kDefaultFont[] = "Sans 10";
constexpr double kDefaultDpi = 96;
// The least room between a label and the entry beside it, at the default text size.
constexpr int kLabelGap = 6;
// How far each form window opens right of and below the one before.
constexpr int kCascadeStep = 40;

// The font's size in pixels, its em height, at the context's resolution.
double FontPixels(const Glib::RefPtr<Pango::Context>& context, const Pango::FontDescription& font) {
  const double size = static_cast<double>(font.get_size()) / PANGO_SCALE;
  if (font.get_size_is_absolute()) return size;
  return size * pango_cairo_context_get_resolution(context->gobj()) / 72;
}

// Wrapped text breaks where Pango finds a break, a path after its slashes, and never gets a
// hyphen of Pango's own.
void no_hyphens(Gtk::Label& label) {
  PangoAttrList* list = pango_attr_list_new();
  pango_attr_list_insert(list, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(label.gobj(), list);
  pango_attr_list_unref(list);
}

// Widgets that reach from their x to the window's right margin: the fixed container gives each
// child only its minimum size, so they are allocated again, wider, once it has placed them.
// Their minimum stays small, so the window can be made narrower again.
void stretch_to_right_margin(Layout& layout, std::vector<Gtk::Widget*> widgets) {
  layout.fixed().signal_size_allocate().connect(
      [&layout, widgets](Gtk::Allocation& area) {
        for (Gtk::Widget* widget : widgets) {
          const int x = layout.x_of(*widget), y = layout.y_of(*widget);
          const int width = area.get_width() - x - layout.scaled(kRightMargin);
          int minimum = 0, natural = 0;
          widget->get_preferred_width(minimum, natural);
          if (width <= minimum) continue;
          widget->size_allocate(Gtk::Allocation(area.get_x() + x, area.get_y() + y, width,
                                                widget->get_allocated_height()));
        }
      },
      /*after=*/true);
}

// The status area reaches the right margin, or the Cancel button while that shows.
void stretch_status(Layout& layout, Gtk::Box& status, Gtk::Button& cancel) {
  layout.fixed().signal_size_allocate().connect(
      [&layout, &status, &cancel](Gtk::Allocation& area) {
        const int right = cancel.get_visible() ? layout.x_of(cancel) - layout.scaled(kButtonMargin)
                                               : area.get_width() - layout.scaled(kRightMargin);
        const int x = layout.x_of(status);
        const int width = right - x;
        int minimum = 0, height = 0;
        status.get_preferred_width(minimum, height);
        if (width <= minimum) return;
        status.get_preferred_height_for_width(width, minimum, height);
        status.size_allocate(
            Gtk::Allocation(area.get_x() + x, area.get_y() + layout.y_of(status), width, height));
      },
      /*after=*/true);
}

// The folder a chooser opens in: that of the entry's path where it exists, else the working
// folder.
std::string StartingFolder(const std::string& path) {
  if (!path.empty()) {
    std::string folder = Glib::path_get_dirname(path);
    if (!Glib::path_is_absolute(folder))
      folder = Glib::build_filename(Glib::get_current_dir(), folder);
    if (Glib::file_test(folder, Glib::FILE_TEST_IS_DIR)) return folder;
  }
  return Glib::get_current_dir();
}

// The name suggested for a file to write, from the input's name.
std::string SuggestedName(const std::string& input, const Suggestion& suggest) {
  if (input.empty()) return "";
  std::string name = Glib::path_get_basename(input);
  const std::string strip = suggest.strip;
  if (!strip.empty() && name.size() > strip.size() &&
      name.compare(name.size() - strip.size(), strip.size(), strip) == 0) {
    return name.substr(0, name.size() - strip.size());
  }
  return name + suggest.add;
}

Glib::RefPtr<Gtk::FileFilter> ImageFilter() {
  Glib::RefPtr<Gtk::FileFilter> images = Gtk::FileFilter::create();
  images->set_name(tr(N_("Images")));
  for (const char* type : {"image/bmp", "image/x-portable-anymap", "image/x-portable-pixmap",
                           "image/x-portable-graymap", "image/png", "image/jpeg", "image/gif",
                           "image/tiff", "image/webp", "image/heif"}) {
    images->add_mime_type(type);
  }
  for (const char* pattern : {"*.bmp", "*.ppm", "*.pgm", "*.pnm", "*.png", "*.jpg", "*.jpeg",
                              "*.gif", "*.tif", "*.tiff", "*.webp", "*.heif", "*.heic"}) {
    images->add_pattern(pattern);
  }
  return images;
}

// A file chooser for a path entry, titled for what the entry names.
void choose_file(Gtk::Entry& entry, const FormRow& row, Gtk::Entry* input) {
  auto* window = dynamic_cast<Gtk::Window*>(entry.get_toplevel());
  const bool save = row.chooser == Chooser::kSave || row.chooser == Chooser::kSaveOrOpen;
  Glib::RefPtr<Gtk::FileChooserNative> chooser = Gtk::FileChooserNative::create(
      tr(row.title), *window, save ? Gtk::FILE_CHOOSER_ACTION_SAVE : Gtk::FILE_CHOOSER_ACTION_OPEN,
      tr(row.accept), tr(kCancelText));
  chooser->set_modal(true);
  chooser->set_do_overwrite_confirmation(row.chooser == Chooser::kSave);
  if (row.chooser == Chooser::kOpenImage) {
    chooser->add_filter(ImageFilter());
    Glib::RefPtr<Gtk::FileFilter> all = Gtk::FileFilter::create();
    all->set_name(tr(N_("All files")));
    all->add_pattern("*");
    chooser->add_filter(all);
  }
  const std::string path = Glib::filename_from_utf8(entry.get_text());
  const std::string folder = StartingFolder(path);
  chooser->set_current_folder(folder);
  if (!path.empty() && Glib::file_test(path, Glib::FILE_TEST_IS_REGULAR)) {
    chooser->set_filename(Glib::path_is_absolute(path)
                              ? path
                              : Glib::build_filename(folder, Glib::path_get_basename(path)));
  } else if (save) {
    const std::string name = !path.empty() ? Glib::path_get_basename(path)
                             : input       ? SuggestedName(input->get_text(), row.suggest)
                                           : "";
    if (!name.empty()) chooser->set_current_name(name);
  }
  // The chooser lives until it has answered; its answer goes nowhere once the entry is gone.
  auto held = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
  chooser->signal_response().connect(sigc::track_obj(
      [held, &entry](int response) {
        if (response == Gtk::RESPONSE_ACCEPT) {
          entry.set_text(Glib::filename_to_utf8((*held)->get_filename()));
          entry.set_position(-1);  // a long path shows its end, the file's name
        }
        entry.grab_focus_without_selecting();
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
        entry.set_position(-1);
        taken = true;
        break;
      } catch (const Glib::Error&) {
        // not a local file: try the next one
      }
    }
    context->drag_finish(taken, false, time);
  });
}

// A path entry's tooltip shows its whole text over the entry itself, where it covers nothing
// but the text that it repeats, and never the next row.
void show_path_in_tooltip(Gtk::Entry& entry) {
  entry.signal_changed().connect([&entry] {
    const Glib::ustring text = entry.get_text();
    if (text.empty()) {
      entry.set_has_tooltip(false);
    } else {
      entry.set_tooltip_text(text);
    }
  });
  // Before the toolkit's own handler, which would place it below the entry.
  entry.signal_query_tooltip().connect(
      [&entry](int, int, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
        const Glib::ustring text = entry.get_text();
        if (text.empty()) return false;
        tooltip->set_text(text);
        tooltip->set_tip_area(Gdk::Rectangle(0, 0, entry.get_allocated_width(), 1));
        return true;
      },
      /*after=*/false);
}

bool IsControl(const GdkEventKey* key, guint lower) {
  const bool control = (key->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
  return control && gdk_keyval_to_lower(key->keyval) == lower;
}

// After the status line has become shorter, the window gives back the height it took for it,
// down to its size at this text size.
void fit_height(Gtk::Window& window, Layout& layout) {
  if (!window.get_realized()) return;
  int minimum = 0, natural = 0;
  window.get_preferred_height(minimum, natural);
  const int target = std::max(layout.scaled(kWindowSize), natural);
  if (window.get_height() > target) window.resize(window.get_width(), target);
}

// The name of a row's entry: its label, translated, without the design's trailing blank.
std::string field_name(const FormRow& row) {
  std::string name = tr(row.label);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace

double text_scale(Gtk::Widget& widget) {
  Glib::RefPtr<Pango::Context> context = widget.get_pango_context();
  const double pixels = FontPixels(context, context->get_font_description());
  const double default_pixels =
      Pango::FontDescription(kDefaultFont).get_size() / double{PANGO_SCALE} * kDefaultDpi / 72;
  if (pixels <= 0) return 1;
  const double scale = pixels / default_pixels;
  return std::abs(scale - 1) < 0.02 ? 1 : scale;
}

Layout::Layout(Gtk::Window& window, Gtk::Fixed& fixed) : window_(window), fixed_(fixed) {
  scale_ = text_scale(fixed_);
  // The text size reaches the widgets as a change of their style: GTK's font or Xft.dpi, from
  // a settings daemon or the settings themselves.
  fixed_.signal_style_updated().connect([this] { Apply(); });
}

int Layout::scaled(int design) const { return static_cast<int>(std::lround(design * scale_)); }

const Layout::Spot* Layout::find(const Gtk::Widget& widget) const {
  for (const Spot& spot : spots_) {
    if (spot.widget == &widget) return &spot;
  }
  return nullptr;
}

int Layout::x_of(const Gtk::Widget& widget) const {
  const Spot* spot = find(widget);
  return spot ? spot->placed_x : 0;
}

int Layout::y_of(const Gtk::Widget& widget) const {
  const Spot* spot = find(widget);
  return spot ? spot->placed_y : 0;
}

void Layout::put(Gtk::Widget& widget, int x, int y, std::vector<Gtk::Widget*> clear_of) {
  spots_.push_back({&widget, x, y, std::move(clear_of)});
  Spot& spot = spots_.back();
  spot.placed_x = scaled(x);
  spot.placed_y = scaled(y);
  fixed_.put(widget, spot.placed_x, spot.placed_y);
}

void Layout::Apply() {
  const double was = scale_;
  scale_ = text_scale(fixed_);
  for (Spot& spot : spots_) {
    int x = scaled(spot.x);
    for (Gtk::Widget* other : spot.clear_of) {
      int minimum = 0, natural = 0;
      other->get_preferred_width(minimum, natural);
      x = std::max(x, x_of(*other) + natural + scaled(kLabelGap));
    }
    const int y = scaled(spot.y);
    if (x != spot.placed_x || y != spot.placed_y) {
      spot.placed_x = x;
      spot.placed_y = y;
      fixed_.move(*spot.widget, x, y);
    }
  }
  window_.set_default_size(scaled(kWindowSize), scaled(kWindowSize));
  if (was != scale_ && window_.get_realized()) {
    window_.resize(scaled(kWindowSize), scaled(kWindowSize));
  }
}

void frame_window(Gtk::Window& window, std::unique_ptr<Gtk::Fixed>& fixed,
                  std::unique_ptr<Layout>& layout) {
  window.set_title(kProgramTitle);
  window.set_position(Gtk::WIN_POS_CENTER);
  fixed = std::make_unique<Gtk::Fixed>();
  window.add(*fixed);
  fixed->show();
  layout = std::make_unique<Layout>(window, *fixed);
  window.set_default_size(layout->scaled(kWindowSize), layout->scaled(kWindowSize));
}

Gtk::Label* place_label(Layout& layout, const char* text, int x, int y) {
  Gtk::Label* label = Gtk::manage(new Gtk::Label(text, /*mnemonic=*/false));
  layout.put(*label, x, y);
  return label;
}

Gtk::Button* place_button(Layout& layout, const ButtonSpot& spot) {
  Gtk::Button* button = Gtk::manage(new Gtk::Button(tr(spot.text), /*mnemonic=*/false));
  layout.put(*button, spot.x, spot.y);
  return button;
}

Gtk::Entry* place_entry(Layout& layout, int x, int y, bool hide_text,
                        std::vector<Gtk::Widget*> clear_of) {
  Gtk::Entry* entry = Gtk::manage(new Gtk::Entry());
  entry->set_hexpand(true);
  if (hide_text) entry->set_visibility(false);
  layout.put(*entry, x, y, std::move(clear_of));
  return entry;
}

std::array<Gtk::Entry*, 4> place_form(Layout& layout, const char* heading,
                                      const std::array<FormRow, 4>& rows) {
  place_label(layout, tr(heading), kFormHeadingX, kFormHeadingY);
  std::array<Gtk::Label*, 4> labels{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    labels[i] = place_label(layout, tr(rows[i].label), kFormLabelX, rows[i].y);
  }
  const std::vector<Gtk::Widget*> all_labels(labels.begin(), labels.end());
  std::array<Gtk::Entry*, 4> entries{};
  Gtk::Entry* input = nullptr;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Gtk::Entry* entry =
        place_entry(layout, kFormEntryX, rows[i].y, rows[i].field == Field::kKey, all_labels);
    entries[i] = entry;
    if (rows[i].field == Field::kInput) input = entry;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Gtk::Entry* entry = entries[i];
    // The label names its entry, for a screen reader too: the link alone leaves the name empty.
    labels[i]->set_mnemonic_widget(*entry);
    entry->get_accessible()->set_name(field_name(rows[i]));
    if (rows[i].chooser == Chooser::kNone) continue;
    show_path_in_tooltip(*entry);
    const FormRow& row = rows[i];
    entry->set_icon_from_icon_name("document-open", Gtk::ENTRY_ICON_SECONDARY);
    // TRANSLATORS: the tooltip of a path entry's icon: the chooser's title, then its key.
    entry->set_icon_tooltip_text(fill_in(tr(N_("%s (Ctrl+O)")), {tr(row.title)}),
                                 Gtk::ENTRY_ICON_SECONDARY);
    entry->signal_icon_press().connect(
        [entry, &row, input](Gtk::EntryIconPosition, const GdkEventButton*) {
          choose_file(*entry, row, input);
        });
    entry->signal_key_press_event().connect(
        [entry, &row, input](GdkEventKey* key) {
          if (!IsControl(key, GDK_KEY_o)) return false;
          choose_file(*entry, row, input);
          return true;
        },
        /*after=*/false);
    take_dropped_files(*entry);
  }
  stretch_to_right_margin(layout, std::vector<Gtk::Widget*>(entries.begin(), entries.end()));
  return entries;
}

Gtk::Button* place_command_button(Layout& layout, const ButtonSpot& spot) {
  Gtk::Button* button = place_button(layout, spot);
  button->set_margin_end(layout.scaled(kButtonMargin));  // the window grows to keep it off the edge
  return button;
}

FormParts place_form_parts(Gtk::Window& window, Layout& layout, const char* accessible_name,
                           const std::array<FormRow, 4>& rows,
                           const std::array<Gtk::Entry*, 4>& entries,
                           std::vector<Gtk::Button*> command_buttons, bool image_file_is_entry) {
  FormParts parts;
  // The status line, and below it the progress bar across the same width, as a GNOME
  // application shows a running task: the line then keeps its words on one line or two.
  parts.status_area = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, layout.scaled(4)));
  parts.progress = Gtk::manage(new Gtk::ProgressBar());
  parts.progress->set_size_request(layout.scaled(kProgressWidth), -1);
  parts.progress->set_hexpand(true);
  parts.progress->set_no_show_all(true);
  parts.progress->set_pulse_step(0.1);
  parts.status = Gtk::manage(new Gtk::Label("", /*mnemonic=*/false));
  Gtk::Label& status = *parts.status;
  status.set_line_wrap(true);
  status.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);  // paths have no spaces to break at
  no_hyphens(status);
  status.set_xalign(0);
  status.set_hexpand(true);
  // Its natural width stays within the window, so that the window's height takes it whole.
  status.set_max_width_chars(36);
  status.get_accessible()->set_role(Atk::ROLE_STATUSBAR);
  parts.status_area->pack_start(status, Gtk::PACK_SHRINK);
  parts.status_area->pack_start(*parts.progress, Gtk::PACK_SHRINK);
  layout.put(*parts.status_area, kFormStatusX, kFormStatusY);
  parts.cancel = Gtk::manage(new Gtk::Button(tr(kCancelText), /*mnemonic=*/true));
  layout.put(*parts.cancel, kFormCancelX, kFormCancelY);
  parts.cancel->set_no_show_all(true);
  stretch_status(layout, *parts.status_area, *parts.cancel);
  parts.seal = Gtk::manage(new Gtk::CheckButton(tr(kSealText), /*mnemonic=*/true));
  parts.seal->set_tooltip_text(
      tr(N_("Encrypts with Argon2id and XChaCha20-Poly1305 instead of the repeating key, hides "
            "the bytes where the picture's noise hides a change, at positions that only the key "
            "finds, and tells a wrong key. Keep to the recommended size that the cover line "
            "gives. A JPEG cover stays a JPEG, image.jpg; saving it again with any compression "
            "destroys the data. Whoever decrypts must tick it too.")));
  layout.put(*parts.seal, kFormSealX, kFormSealY);

  FormEntries by_field;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    parts.alerts.labels[static_cast<std::size_t>(rows[i].field)] = field_name(rows[i]);
    by_field.by_field[static_cast<std::size_t>(rows[i].field)] = entries[i];
  }
  parts.alerts.image_file_is_entry = image_file_is_entry;
  parts.alerts.working_folder = Glib::get_current_dir();
  parts.runner = std::make_unique<CommandRunner>(
      window,
      CommandRunner::Widgets{parts.progress, &status, parts.cancel, std::move(command_buttons),
                             by_field.by_field},
      parts.alerts);
  parts.runner->set_text_changed([&window, &layout] {
    Glib::signal_idle().connect_once(
        sigc::track_obj([&window, &layout] { fit_height(window, layout); }, window));
  });
  window.get_accessible()->set_name(tr(accessible_name));
  // Escape and Ctrl+W close the window; closing it cancels what runs.
  CommandRunner* runner = parts.runner.get();
  window.signal_key_press_event().connect(
      [&window](GdkEventKey* key) {
        if (key->keyval == GDK_KEY_Escape || IsControl(key, GDK_KEY_w)) {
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

void place_in_cascade(Gtk::Window& form, Gtk::Window& main, int index) {
  if (!main.get_realized()) return;
  int x = 0, y = 0;
  main.get_position(x, y);
  const int step = kCascadeStep * (1 + index % 8);
  x += step;
  y += step;
  Glib::RefPtr<Gdk::Window> gdk = main.get_window();
  Glib::RefPtr<Gdk::Monitor> monitor = main.get_display()->get_monitor_at_window(gdk);
  if (monitor) {
    Gdk::Rectangle area;
    monitor->get_workarea(area);
    int width = 0, height = 0;
    form.get_default_size(width, height);
    x = std::max(area.get_x(), std::min(x, area.get_x() + area.get_width() - width));
    y = std::max(area.get_y(), std::min(y, area.get_y() + area.get_height() - height));
  }
  form.move(x, y);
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
