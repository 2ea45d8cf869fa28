// The encryption window: input, output, image and key entries, "Encrypt" for the file cipher
// and "Stego Encrypt" for the cipher followed by hiding the result in an image.
#ifndef QUORLIX_APP_CREATEWINDOW_H_
#define QUORLIX_APP_CREATEWINDOW_H_

#include <gtkmm.h>

#include <memory>

#include "app/cover_watch.h"
#include "app/window_kit.h"

class createwindow : public Gtk::Window {
 public:
  createwindow();
  ~createwindow() override;

  void encrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key);
  void sencrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* image, Gtk::Entry* key);

  std::unique_ptr<Gtk::Fixed> fixed;
  // The design's positions, scaled with the text size.
  std::unique_ptr<quorlix::app::Layout> layout;
  // The status area, the Cancel button and the runner of the window's commands.
  quorlix::app::FormParts parts;
  std::unique_ptr<quorlix::app::CoverWatch> cover_watch;
  // Under Seal: "Survives sharing", and for which channel. Sensitive only while Seal is ticked,
  // the channel only while it is ticked too.
  Gtk::CheckButton* survives = nullptr;
  Gtk::RadioButton* social = nullptr;
  Gtk::RadioButton* messenger = nullptr;

 private:
  void on_seal_toggled();
};

#endif  // QUORLIX_APP_CREATEWINDOW_H_
