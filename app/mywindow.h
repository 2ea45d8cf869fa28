// The main window: the program's title, the credits, and the buttons that open a new
// encryption or decryption window on every click.
#ifndef QUORLIX_APP_MYWINDOW_H_
#define QUORLIX_APP_MYWINDOW_H_

#include <gtkmm.h>

#include <memory>

#include "app/createwindow.h"
#include "app/createwindow2.h"

class mywindow : public Gtk::Window {
 public:
  mywindow();
  ~mywindow() override;

  void on_encrypt_click();
  void on_decrypt_click();

  std::unique_ptr<Gtk::Fixed> fixed;
  // The design's positions, scaled with the text size.
  std::unique_ptr<quorlix::app::Layout> layout;
  // The windows opened by the latest click of each launch button. Earlier windows stay open;
  // each frees itself when the user closes it.
  createwindow* encryption_window = nullptr;
  createwindow2* decryption_window = nullptr;
};

#endif  // QUORLIX_APP_MYWINDOW_H_
