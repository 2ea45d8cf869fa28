// x-events: what the desktop tests do to and read from X windows that xdotool cannot.
//
//   x-events close WINDOW
//       asks the window to close, as a window manager does when the user clicks its close
//       button (a WM_DELETE_WINDOW message). The test X server has no window manager.
//   x-events click-and-close WINDOW X Y
//       clicks at X,Y in the window and asks it to close, in one flush: the program finds the
//       button release and the close request in the same read.
//   x-events dark-share WINDOW X Y WIDTH HEIGHT
//       prints the share, 0 to 1, of dark pixels in that area of the window as the screen shows
//       it: text on the window's light background.
//   x-events names WINDOW
//       prints the window's title as a window manager reads it, in UTF-8: its WM_NAME in the
//       encoding that the property names, then its _NET_WM_NAME, a line each.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Window WindowArg(const char* text) { return static_cast<Window>(std::strtoul(text, nullptr, 0)); }

void SendClose(Display* display, Window window) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
}

void ClickAt(Display* display, Window window, int x, int y) {
  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y,
                        &child);
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
}

int DarkShare(Display* display, Window window, int x, int y, int width, int height) {
  XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "x-events: cannot read the window's pixels\n");
    return 1;
  }
  long dark = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      const unsigned long sum = ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff);
      if (sum < 3 * 128) ++dark;
    }
  }
  XDestroyImage(image);
  std::printf("%.4f\n", static_cast<double>(dark) / (static_cast<double>(width) * height));
  return 0;
}

// The window's WM_NAME and _NET_WM_NAME, each in UTF-8 on a line of its own.
int Names(Display* display, Window window) {
  XTextProperty name;
  std::string wm_name;
  if (XGetWMName(display, window, &name) != 0) {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &name, &list, &count) == Success && count > 0) {
      wm_name = list[0];
    }
    if (list) XFreeStringList(list);
    XFree(name.value);
  }
  std::string net_wm_name;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096,
                         False, XInternAtom(display, "UTF8_STRING", False), &type, &format, &items,
                         &left, &data) == Success &&
      data != nullptr) {
    net_wm_name.assign(reinterpret_cast<const char*>(data), items);
  }
  if (data) XFree(data);
  std::printf("%s\n%s\n", wm_name.c_str(), net_wm_name.c_str());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: x-events close WINDOW\n"
               "       x-events click-and-close WINDOW X Y\n"
               "       x-events dark-share WINDOW X Y WIDTH HEIGHT\n"
               "       x-events names WINDOW\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const char* command = argv[1];
  const bool close = std::strcmp(command, "close") == 0 && argc == 3;
  const bool click_and_close = std::strcmp(command, "click-and-close") == 0 && argc == 5;
  const bool dark_share = std::strcmp(command, "dark-share") == 0 && argc == 7;
  const bool names = std::strcmp(command, "names") == 0 && argc == 3;
  if (!close && !click_and_close && !dark_share && !names) return Usage();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x-events: cannot open the X display\n");
    return 1;
  }
  const Window window = WindowArg(argv[2]);
  int status = 0;
  if (names) {
    status = Names(display, window);
  } else if (dark_share) {
    status = DarkShare(display, window, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                       std::atoi(argv[6]));
  } else {
    if (click_and_close) ClickAt(display, window, std::atoi(argv[3]), std::atoi(argv[4]));
    SendClose(display, window);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return status;
}
