// Where a command's data comes from or goes to: a file named by its path, or the process's own
// standard input or output, which the command line writes as "-". The windows only ever name
// files: an entry holding "-" names a file called "-".
#ifndef QUORLIX_IO_ENDPOINT_H_
#define QUORLIX_IO_ENDPOINT_H_

#include <string>
#include <utility>

namespace quorlix {

struct Endpoint {
  Endpoint(std::string file) : path(std::move(file)) {}  // NOLINT: a path is an endpoint
  Endpoint(const char* file) : path(file) {}             // NOLINT
  static Endpoint StandardStream() {
    Endpoint e("-");
    e.standard_stream = true;
    return e;
  }

  std::string path;
  bool standard_stream = false;
};

}  // namespace quorlix

#endif  // QUORLIX_IO_ENDPOINT_H_
