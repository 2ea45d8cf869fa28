// QUORLIX: opens the main window and runs until it is closed.
#include <gtkmm.h>

#include "app/mywindow.h"
#include "io/interrupt.h"

int main(int argc, char* argv[]) {
  quorlix::protect_process();
  Glib::RefPtr<Gtk::Application> app = Gtk::Application::create(argc, argv, "");
  mywindow window;
  return app->run(window);
}
