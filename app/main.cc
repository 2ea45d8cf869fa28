// QUORLIX: opens the main window and runs until it is closed.
#include <gtkmm.h>

#include <csignal>

#include "app/mywindow.h"

int main(int argc, char* argv[]) {
  // A file size limit then shows as a failed write ("File too large") instead of a kill.
  std::signal(SIGXFSZ, SIG_IGN);
  Glib::RefPtr<Gtk::Application> app = Gtk::Application::create(argc, argv, "");
  mywindow window;
  return app->run(window);
}
