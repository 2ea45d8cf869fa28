#include "cli/key_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "io/interrupt.h"
#include "io/secret.h"
#include "io/unique_fd.h"

namespace quorlix {
namespace {

constexpr std::size_t kMaxKeyBytes = 1 << 20;

// The first line of fd, without its line end. The buffer is reserved up front, so that growing
// it never leaves a copy of the key behind in freed memory.
StatusOr<std::string> ReadFirstLine(int fd, const std::string& name) {
  std::string line;
  line.reserve(kMaxKeyBytes);
  char c;
  for (;;) {
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      wipe(line);
      return ErrnoError("read", "key file", name, errno);
    }
    if (got == 0 || c == '\n') break;
    if (line.size() == kMaxKeyBytes) {
      wipe(line);
      return PathError("read", "key file", name, "its first line is longer than 1 MiB");
    }
    line.push_back(c);
  }
  c = 0;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;  // moved, so its one buffer is kept and no copy of the key is left behind
}

// Writes prompt on the terminal and reads one line with echo off.
std::string Ask(int tty, const char* prompt, const termios* saved) {
  if (saved) {
    termios quiet = *saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    set_terminal_restore(tty, *saved, quiet);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  (void)!::write(tty, prompt, std::char_traits<char>::length(prompt));
  StatusOr<std::string> line = ReadFirstLine(tty, "/dev/tty");
  if (saved) {
    ::tcsetattr(tty, TCSAFLUSH, saved);
    clear_terminal_restore();
  }
  (void)!::write(tty, "\n", 1);
  return line.ok() ? std::move(*line) : std::string();
}

}  // namespace

StatusOr<std::string> key_from_file(const std::string& path) {
  if (path == "-") return ReadFirstLine(STDIN_FILENO, "standard input");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return ErrnoError("open", "key file", path, errno);
  return ReadFirstLine(fd.get(), path);
}

std::string key_from_terminal(bool confirm, PromptFailure& failure) {
  failure = PromptFailure::kNone;
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) {
    failure = PromptFailure::kNoTerminal;
    return std::string();
  }
  termios saved;
  const bool can_hide = ::tcgetattr(tty.get(), &saved) == 0;
  std::string key = Ask(tty.get(), "Key: ", can_hide ? &saved : nullptr);
  if (!confirm) return key;
  std::string again = Ask(tty.get(), "Key again: ", can_hide ? &saved : nullptr);
  WipeOnExit wipe_again(again);
  if (again != key) {
    wipe(key);
    failure = PromptFailure::kMismatch;
  }
  return key;
}

}  // namespace quorlix
