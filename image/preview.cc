// The preview, CImg's viewer, and how CImg's own errors become a Status. The viewer is most of
// CImg's code, so it is built in this unit alone.
#include "image/preview.h"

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

Status preview(const Image& image, const std::string& title) {
  try {
    image.display(title.c_str(), true, nullptr, /*exit_on_anykey=*/true);
    return Status::Ok();
  } catch (const cimg_library::CImgException& e) {
    return from_library(Status::Error("cannot show the preview: " + one_line(e.what())));
  }
}

}  // namespace quorlix
