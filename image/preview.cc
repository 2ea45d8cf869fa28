// The preview, CImg's viewer, and how CImg's own errors become a Status. The viewer is most of
// CImg's code, so it is built in this unit alone.
#include "image/preview.h"

#include <algorithm>
#include <iterator>

#include "image/image.h"
#include "io/cancel.h"
#include "io/translate.h"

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

thread_local const PreviewOwner* current_owner = nullptr;

bool Fits(const ScreenRect& r, const ScreenRect& area) {
  return r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width &&
         r.y + r.height <= area.y + area.height;
}

bool Overlap(const ScreenRect& a, const ScreenRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// r moved into area as far as it goes, its top-left corner first.
ScreenRect Clamped(ScreenRect r, const ScreenRect& area) {
  r.x = std::max(area.x, std::min(r.x, area.x + area.width - r.width));
  r.y = std::max(area.y, std::min(r.y, area.y + area.height - r.height));
  return r;
}

// A connection to the display of the preview's own: it sets how the window manager treats the
// viewer's window before the viewer maps it, and takes the viewer's keys that would save what
// it shows (Ctrl+S, Ctrl+O, with any other modifiers): a key that a client has grabbed goes to
// that client alone, so the viewer never sees them. Closing the connection lets them go. It
// also gives the window its title as the window manager reads it in any language: the viewer
// stores the title's UTF-8 bytes as if they were Latin-1.
class ViewerWindow {
 public:
  ViewerWindow(Window viewer, const PreviewOwner* owner, int width, int height,
               const std::string& title)
      : x_(XOpenDisplay(nullptr)) {
    if (x_ == nullptr) return;
    // WM_NAME in an encoding that says what it is, and _NET_WM_NAME in UTF-8.
    Xutf8SetWMProperties(x_, viewer, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr,
                         nullptr);
    XChangeProperty(x_, viewer, XInternAtom(x_, "_NET_WM_NAME", 0),
                    XInternAtom(x_, "UTF8_STRING", 0), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    for (KeySym save : {XK_s, XK_o}) {
      const KeyCode code = XKeysymToKeycode(x_, save);
      if (code == 0) continue;
      constexpr unsigned kOthers[] = {ShiftMask, LockMask, Mod1Mask, Mod2Mask,
                                      Mod3Mask,  Mod4Mask, Mod5Mask};
      for (unsigned set = 0; set < (1u << std::size(kOthers)); ++set) {
        unsigned modifiers = ControlMask;
        for (std::size_t i = 0; i < std::size(kOthers); ++i) {
          if (set & (1u << i)) modifiers |= kOthers[i];
        }
        XGrabKey(x_, code, modifiers, viewer, 0, GrabModeAsync, GrabModeAsync);
      }
    }
    if (owner != nullptr && owner->window != 0) {
      XClassHint* hint = XAllocClassHint();
      if (hint != nullptr) {
        hint->res_name = const_cast<char*>(owner->res_name.c_str());
        hint->res_class = const_cast<char*>(owner->res_class.c_str());
        XSetClassHint(x_, viewer, hint);
        XFree(hint);
      }
      XSetTransientForHint(x_, viewer, owner->window);
      const ScreenRect place = place_preview(*owner, width + owner->frame_extra_width,
                                             height + owner->frame_extra_height);
      XSizeHints* size = XAllocSizeHints();
      if (size != nullptr) {
        size->flags = USPosition | PPosition;
        size->x = place.x;
        size->y = place.y;
        XSetWMNormalHints(x_, viewer, size);
        XFree(size);
      }
      XMoveWindow(x_, viewer, place.x, place.y);
    }
    XSync(x_, 0);  // all of it before the viewer maps its window
  }
  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;
  ~ViewerWindow() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }

 private:
  Display* x_;
};

}  // namespace

PreviewOwnerScope::PreviewOwnerScope(const PreviewOwner& owner) : previous_(current_owner) {
  current_owner = &owner;
}

PreviewOwnerScope::~PreviewOwnerScope() { current_owner = previous_; }

ScreenRect place_preview(const PreviewOwner& owner, int width, int height) {
  const ScreenRect& frame = owner.frame;
  const ScreenRect& area = owner.work_area;
  constexpr int kGap = 8;
  const int top = std::max(area.y, std::min(frame.y, area.y + area.height - height));
  const int left = std::max(area.x, std::min(frame.x, area.x + area.width - width));
  const ScreenRect beside[] = {
      {frame.x + frame.width + kGap, top, width, height},
      {frame.x - kGap - width, top, width, height},
      {left, frame.y + frame.height + kGap, width, height},
      {left, frame.y - kGap - height, width, height},
  };
  for (const ScreenRect& r : beside) {
    if (Fits(r, area)) return r;
  }
  // Too large to go beside: around what must stay clear, then anywhere.
  const ScreenRect& clear = owner.keep_clear;
  const ScreenRect around[] = {
      Clamped({clear.x + clear.width + kGap, frame.y, width, height}, area),
      Clamped({clear.x - kGap - width, frame.y, width, height}, area),
      Clamped({frame.x, clear.y + clear.height + kGap, width, height}, area),
      Clamped({frame.x, clear.y - kGap - height, width, height}, area),
  };
  for (const ScreenRect& r : around) {
    if (!Overlap(r, clear)) return r;
  }
  return Clamped(beside[0], area);
}

Status preview(const Image& image, const std::string& title) {
  using namespace cimg_library;  // for cimg_fitscreen
  try {
    // Made unmapped, so that its place and owner are set before the viewer shows it.
    cimg_library::CImgDisplay display(cimg_fitscreen(image.width(), image.height(), 1),
                                      title.c_str(), 1, /*is_fullscreen=*/false,
                                      /*is_closed=*/true);
    {  // the window made, as the server knows it, before another connection names it
      Display* const x = cimg_library::cimg::X11_attr().display;
      cimg_lock_display();
      XSync(x, 0);
      cimg_unlock_display();
    }
    const ViewerWindow viewer(display._window, current_owner, display.width(), display.height(),
                              title);
    Cancellation* cancel = current_cancellation();
    Cancellation::Waiting waiting(cancel, [&display] { RequestClose(display); });
    image.display(display, true, nullptr, /*exit_on_anykey=*/true);
    if (cancel && cancel->cancelled()) return Status::Cancelled();
    return Status::Ok();
  } catch (const cimg_library::CImgException& e) {
    return from_library(
        // TRANSLATORS: %s is the image library's reason.
        Status::Error(fill_in(tr(N_("cannot show the preview: %s")), {one_line(e.what())})));
  }
}

}  // namespace quorlix
