// The preview, CImg's viewer, and how CImg's own errors become a Status.
#ifndef QUORLIX_IMAGE_PREVIEW_H_
#define QUORLIX_IMAGE_PREVIEW_H_

#include <string>

#include "image/image.h"
#include "image/library_errors.h"
#include "io/status.h"

namespace quorlix {

// A rectangle on the screen, in the X server's pixels.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window that a preview belongs to: the preview is transient for it, placed beside it, and
// grouped with it by the window manager through the same class.
struct PreviewOwner {
  unsigned long window = 0;  // its X window; 0 for none, and then the preview goes anywhere
  ScreenRect frame;          // where it is on the screen, its frame included
  ScreenRect keep_clear;     // what the preview leaves uncovered where the screen allows
  ScreenRect work_area;      // the part of its monitor that windows may take
  // What the window manager adds around a window, as around the owner: its frame less its
  // inside.
  int frame_extra_width = 0, frame_extra_height = 0;
  std::string res_name, res_class;  // its WM_CLASS
};

// Sets the owner of the previews that the current thread shows, for the life of the scope.
class PreviewOwnerScope {
 public:
  explicit PreviewOwnerScope(const PreviewOwner& owner);
  PreviewOwnerScope(const PreviewOwnerScope&) = delete;
  PreviewOwnerScope& operator=(const PreviewOwnerScope&) = delete;
  ~PreviewOwnerScope();

 private:
  const PreviewOwner* previous_;
};

// Where a preview of width x height goes: beside the owner's frame within the work area, to
// the right first, then to the left, below and above. Where it fits on no side, a place within
// the work area that leaves keep_clear uncovered, and where there is none either, to the right
// of the frame as far as the work area lets it.
ScreenRect place_preview(const PreviewOwner& owner, int width, int height);

// Shows image in CImg's viewer, with title, until the user closes it or presses a key that the
// viewer does not use for zooming or moving. The viewer's own keys that would save what it
// shows into the working folder (Ctrl+S, Ctrl+O) do nothing. With an owner set for the thread,
// the viewer is its transient window, placed by place_preview. A cancel of the thread's
// Cancellation (io/cancel.h) closes it too, and then it returns Status::Cancelled(). The viewer
// has a display of its own, so that it may run on any one thread. (In preview.cc: the viewer's
// code is large.)
Status preview(const Image& image, const std::string& title);

// The error of a CImg exception, marked as already shown when the library shows its errors.
Status from_library(Status error);
// CImg's messages may span lines; a Status is one line.
std::string one_line(const char* text);

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_PREVIEW_H_
