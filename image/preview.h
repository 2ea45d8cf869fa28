// The preview, CImg's viewer, and how CImg's own errors become a Status.
#ifndef QUORLIX_IMAGE_PREVIEW_H_
#define QUORLIX_IMAGE_PREVIEW_H_

#include <string>

#include "image/image.h"
#include "image/library_errors.h"
#include "io/status.h"

namespace quorlix {

// Shows image in CImg's viewer, with title, until the user closes it or presses a key that the
// viewer does not use for zooming or moving. A cancel of the thread's Cancellation
// (io/cancel.h) closes it too, and then it returns Status::Cancelled(). The viewer has a
// display of its own, so that it may run on any one thread. (In preview.cc: the viewer's code
// is large.)
Status preview(const Image& image, const std::string& title);

// The error of a CImg exception, marked as already shown when the library shows its errors.
Status from_library(Status error);
// CImg's messages may span lines; a Status is one line.
std::string one_line(const char* text);

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_PREVIEW_H_
