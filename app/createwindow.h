// The encryption window: input, output, image and key entries, "Encrypt" for the file cipher
// and "Stego Encrypt" for the cipher followed by hiding the result in an image.
#ifndef QUORLIX_APP_CREATEWINDOW_H_
#define QUORLIX_APP_CREATEWINDOW_H_

#include <gtkmm.h>

#include <memory>

class createwindow : public Gtk::Window {
 public:
  createwindow();
  ~createwindow() override;

  void encrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key);
  void sencrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* image, Gtk::Entry* key);

  std::unique_ptr<Gtk::Fixed> fixed;
  // The line below the buttons that says what the last command did.
  Gtk::Label* status = nullptr;
};

#endif  // QUORLIX_APP_CREATEWINDOW_H_
