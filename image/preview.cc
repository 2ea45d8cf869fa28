// The preview, CImg's viewer, and how CImg's own errors become a Status. The viewer is most of
// CImg's code, so it is built in this unit alone.
#include "image/preview.h"

#include "image/image.h"
#include "io/cancel.h"

namespace quorlix {

void set_library_errors(LibraryErrors mode) {
  switch (mode) {
    case LibraryErrors::kQuiet:
      cimg_library::cimg::exception_mode(0);
      break;
    case LibraryErrors::kConsoleAndWindow:
      cimg_library::cimg::exception_mode(2);
      break;
  }
}

std::string one_line(const char* text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

Status from_library(Status error) {
  return cimg_library::cimg::exception_mode() == 0 ? error : Status::LibraryError(error.message());
}

namespace {

// Ends the viewer's wait as closing its window would: the window manager's request to close it,
// sent through the library's own connection to the display.
void RequestClose(cimg_library::CImgDisplay& display) {
  using namespace cimg_library;  // for the library's own lock
  Display* const x = cimg_library::cimg::X11_attr().display;
  if (x == nullptr || display.is_empty()) return;
  XEvent close = {};
  close.xclient.type = ClientMessage;
  close.xclient.window = display._window;
  close.xclient.message_type = display._wm_protocol_atom;
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(display._wm_window_atom);
  cimg_lock_display();
  XSendEvent(x, display._window, 0, 0, &close);
  XFlush(x);
  cimg_unlock_display();
}

}  // namespace

Status preview(const Image& image, const std::string& title) {
  using namespace cimg_library;  // for cimg_fitscreen
  try {
    cimg_library::CImgDisplay display(cimg_fitscreen(image.width(), image.height(), 1),
                                      title.c_str(), 1);
    Cancellation* cancel = current_cancellation();
    Cancellation::Waiting waiting(cancel, [&display] { RequestClose(display); });
    image.display(display, true, nullptr, /*exit_on_anykey=*/true);
    if (cancel && cancel->cancelled()) return Status::Cancelled();
    return Status::Ok();
  } catch (const cimg_library::CImgException& e) {
    return from_library(Status::Error("cannot show the preview: " + one_line(e.what())));
  }
}

}  // namespace quorlix
