// The decryption window: image, input, output and key entries, "Decrypt from file" for the
// file cipher and "Decrypt from image" for extracting from an image and then decrypting.
#ifndef QUORLIX_APP_CREATEWINDOW2_H_
#define QUORLIX_APP_CREATEWINDOW2_H_

#include <gtkmm.h>

#include <memory>

class createwindow2 : public Gtk::Window {
 public:
  createwindow2();
  ~createwindow2() override;

  void decrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key);
  void sdecrypt(Gtk::Entry* image, Gtk::Entry* output, Gtk::Entry* key, Gtk::Entry* input);

  std::unique_ptr<Gtk::Fixed> fixed;
  // The line below the buttons that says what the last command did.
  Gtk::Label* status = nullptr;
};

#endif  // QUORLIX_APP_CREATEWINDOW2_H_
