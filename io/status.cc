/*
 * Builds the error Status for a failed file operation, with the errno form delegating to the one
 * that takes a reason.
 */
#include "io/status.h"

#include <cstring>

namespace quorlix {

Status PathError(const char* action, const char* role, const std::string& path,
                 const std::string& reason) {
  return Status::Error(std::string("cannot ") + action + " " + role + " \"" + path +
                       "\": " + reason);
}

// Takes the code by value, so building the strings cannot disturb it through errno.
Status ErrnoError(const char* action, const char* role, const std::string& path, int err) {
  return PathError(action, role, path, std::strerror(err));
}

}  // namespace quorlix
