// QUORLIX: opens the main window and runs until it is closed. --version and --help answer on
// the terminal without a display; every other argument goes to the toolkit as it is.
#include <gtkmm.h>

#include <cstring>
#include <iostream>

#include "app/mywindow.h"
#include "image/library_decoder.h"
#include "io/interrupt.h"
#include "io/translate.h"

namespace {

constexpr char kAbout[] =
    // TRANSLATORS: quorlix --help; keep the lines no longer than the English ones and the options
    // as they are.
    N_("Usage: quorlix [GTK OPTION...]\n"
       "\n"
       "QUORLIX protects a file in two stages: a repeating-key byte cipher, then, on request,\n"
       "hiding the encrypted bytes in the least significant bits of a cover image, with a sealed\n"
       "format of strong encryption beside it. This program opens its windows on the X display;\n"
       "quorlix-cli runs the same commands for scripts (see quorlix-cli --help).\n"
       "\n"
       "  -h, --help     show this help and the toolkit's options\n"
       "  --version      show the version\n"
       "\n");

// The toolkit's own options, as its --help-gtk shows them.
std::string ToolkitOptions() {
  GOptionContext* context = g_option_context_new(nullptr);
  GOptionGroup* gtk = gtk_get_option_group(FALSE);
  g_option_context_add_group(context, gtk);
  gchar* text = g_option_context_get_help(context, FALSE, gtk);
  std::string help = text ? text : "";
  g_free(text);
  g_option_context_free(context);
  // Past the context's own usage line.
  const std::size_t options = help.find("\n\n");
  return options == std::string::npos ? help : help.substr(options + 2);
}

}  // namespace

int main(int argc, char* argv[]) {
  quorlix::start_translating();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "quorlix " << QUORLIX_VERSION << "\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << quorlix::tr(kAbout) << ToolkitOptions();
      return 0;
    }
  }
  quorlix::protect_process();
  Glib::RefPtr<Gtk::Application> app = Gtk::Application::create(argc, argv, "");
  mywindow window;
  // The image library's module sets the environment as it loads: here, on the main thread,
  // once the window shows and before any command can start a thread of its own.
  Glib::signal_idle().connect_once([] { quorlix::load_library_decoders(); });
  return app->run(window);
}
