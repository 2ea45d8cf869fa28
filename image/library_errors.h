// How the image library reports its own errors before the engine turns them into a Status.
#ifndef QUORLIX_IMAGE_LIBRARY_ERRORS_H_
#define QUORLIX_IMAGE_LIBRARY_ERRORS_H_

namespace quorlix {

enum class LibraryErrors {
  kQuiet,             // the engine's message is the only report
  kConsoleAndWindow,  // also on standard error and in its message window (default)
};

void set_library_errors(LibraryErrors mode);

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_LIBRARY_ERRORS_H_
