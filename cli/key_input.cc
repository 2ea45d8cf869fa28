#include "cli/key_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/interrupt.h"
#include "io/secret.h"
#include "io/unique_fd.h"

namespace quorlix {
namespace {

constexpr std::size_t kMaxKeyBytes = 1 << 20;

// The first line of fd, without its line end; a failure is "<what>: <reason>". The buffer is
// reserved up front, so that growing it never leaves a copy of the key behind in freed memory.
StatusOr<std::string> ReadFirstLine(int fd, const std::string& what) {
  std::string line;
  line.reserve(kMaxKeyBytes);
  char c;
  for (;;) {
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      wipe(line);
      return Status::Error(what + ": " + std::strerror(err));
    }
    if (got == 0 || c == '\n') break;
    if (line.size() == kMaxKeyBytes) {
      wipe(line);
      return Status::Error(what + ": its first line is longer than 1 MiB");
    }
    line.push_back(c);
  }
  c = 0;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;  // moved, so its one buffer is kept and no copy of the key is left behind
}

// Writes prompt on the terminal and reads one line with echo off; an empty line, or the end of
// the input, gives an empty key.
StatusOr<std::string> Ask(int tty, const char* prompt, const termios* saved) {
  if (saved) {
    termios quiet = *saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    set_terminal_restore(tty, *saved, quiet);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  (void)!::write(tty, prompt, std::char_traits<char>::length(prompt));
  StatusOr<std::string> line = ReadFirstLine(tty, "cannot read the key from the terminal");
  if (saved) {
    ::tcsetattr(tty, TCSAFLUSH, saved);
    clear_terminal_restore();
  }
  (void)!::write(tty, "\n", 1);
  return line;
}

}  // namespace

StatusOr<std::string> key_from_file(const std::string& path) {
  const std::string name = path == "-" ? "standard input" : path;
  UniqueFd file;
  if (path != "-") {
    file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return ErrnoError("open", "key file", path, errno);
  }
  StatusOr<std::string> key = ReadFirstLine(file.valid() ? file.get() : STDIN_FILENO,
                                            "cannot read key file \"" + name + "\"");
  if (!key.ok()) return key;
  const std::size_t zero = key->find('\0');
  if (zero != std::string::npos) {
    wipe(*key);
    return PathError("read", "key file", name,
                     "it holds a zero byte at offset " + std::to_string(zero) +
                         ", where the key would end; a key cannot hold one");
  }
  return key;
}

StatusOr<std::string> key_from_terminal(bool confirm) {
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) {
    return Status::Error("no terminal to ask for the key on; give it with --key-file FILE");
  }
  termios saved;
  const bool can_hide = ::tcgetattr(tty.get(), &saved) == 0;
  StatusOr<std::string> key = Ask(tty.get(), "Key: ", can_hide ? &saved : nullptr);
  if (!key.ok()) return key;
  if (key->empty()) return Status::Error("the key is empty: it needs at least one character");
  if (!confirm) return key;
  StatusOr<std::string> again = Ask(tty.get(), "Key again: ", can_hide ? &saved : nullptr);
  if (!again.ok()) {
    wipe(*key);
    return again;
  }
  WipeOnExit wipe_again(*again);
  if (*again != *key) {
    wipe(*key);
    return Status::Error("the two keys typed differ; nothing was written");
  }
  return key;
}

}  // namespace quorlix
