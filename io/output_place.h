// Where an output goes, found the way the kernel would find it, but with every folder held open
// on the way: the folder that holds the output's name, and that name, which is never a symbolic
// link. Everything that writes the output then works inside that folder by its descriptor, so a
// link swapped in once the place is found is never followed.
//
// Links are followed one at a time, read through a descriptor of the very link that was looked
// at. A link in a sticky folder that everyone may write to (/tmp and the like) is followed only
// when it belongs to the folder's owner or to the caller, as the kernel's protected_symlinks rule
// has it, so that a link planted there by another user cannot aim an output at a file of the
// caller's. Links of /proc (/dev/stdout is one) are followed by the kernel, as they must be: they
// name open files, which may be pipes and terminals that have no name of their own.
#ifndef QUORLIX_IO_OUTPUT_PLACE_H_
#define QUORLIX_IO_OUTPUT_PLACE_H_

#include <sys/stat.h>

#include <string>

#include "io/input_file.h"
#include "io/status.h"
#include "io/unique_fd.h"

namespace quorlix {

struct OutputPlace {
  UniqueFd folder;   // the folder that holds name (O_PATH)
  std::string name;  // a single component: what is there now is not a link, or nothing is
  // The output's path with its links followed, for the trace of the steps and for messages that
  // name a file beside it.
  std::string path;
  bool exists = false;
  struct stat st = {};  // what is there now, when something is
  // An open file that a /proc link led to and that has no name to replace (a pipe, a socket, a
  // terminal): the output is then this stream, opened from it.
  UniqueFd stream;

  FileId id() const { return {st.st_dev, st.st_ino}; }
};

// Finds where path's output goes. role names the file in messages ("output file"). Fails with
// the system's reason where a folder on the way cannot be opened, and refuses a planted link.
StatusOr<OutputPlace> find_output_place(const std::string& path, const char* role);

// The folder's path text in place, for messages and the trace: "" for the working directory,
// else ending in '/'.
std::string folder_of(const std::string& path);

}  // namespace quorlix

#endif  // QUORLIX_IO_OUTPUT_PLACE_H_
