// The decryption window: image, input, output and key entries, "Decrypt from file" for the file
// cipher and "Decrypt from image" for extracting an image's hidden bytes and decrypting them.
#ifndef QUORLIX_APP_CREATEWINDOW2_H_
#define QUORLIX_APP_CREATEWINDOW2_H_

#include <gtkmm.h>

#include <memory>

#include "app/window_kit.h"

class createwindow2 : public Gtk::Window {
 public:
  createwindow2();
  ~createwindow2() override;

  void decrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key);
  void sdecrypt(Gtk::Entry* image, Gtk::Entry* output, Gtk::Entry* key, Gtk::Entry* input);

  std::unique_ptr<Gtk::Fixed> fixed;
  // The design's positions, scaled with the text size.
  std::unique_ptr<quorlix::app::Layout> layout;
  // The status line, the Cancel button and the runner of the window's commands.
  quorlix::app::FormParts parts;
};

#endif  // QUORLIX_APP_CREATEWINDOW2_H_
