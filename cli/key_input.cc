#include "cli/key_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/interrupt.h"
#include "io/secret.h"
#include "io/translate.h"
#include "io/unique_fd.h"

namespace quorlix {
namespace {

constexpr std::size_t kMaxKeyBytes = 1 << 20;

// The first line of fd, without its line end; a failure is its reason alone. The buffer is
// reserved up front, so that growing it never leaves a copy of the key behind in freed memory.
StatusOr<std::string> ReadFirstLine(int fd) {
  std::string line;
  line.reserve(kMaxKeyBytes);
  char c;
  for (;;) {
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      wipe(line);
      return Status::Error(std::strerror(err));
    }
    if (got == 0 || c == '\n') break;
    if (line.size() == kMaxKeyBytes) {
      wipe(line);
      return Status::Error(tr(N_("its first line is longer than 1 MiB")));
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
  StatusOr<std::string> line = ReadFirstLine(tty);
  if (saved) {
    ::tcsetattr(tty, TCSAFLUSH, saved);
    clear_terminal_restore();
  }
  (void)!::write(tty, "\n", 1);
  if (!line.ok()) {
    return Status::Error(
        // TRANSLATORS: %s is the reason.
        fill_in(tr(N_("cannot read the key from the terminal: %s")), {line.status().message()}));
  }
  return line;
}

}  // namespace

StatusOr<std::string> key_from_file(const std::string& path) {
  const std::string name = path == "-" ? tr(N_("standard input")) : path;
  UniqueFd file;
  if (path != "-") {
    file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return ErrnoError("open", "key file", path, errno);
  }
  StatusOr<std::string> key = ReadFirstLine(file.valid() ? file.get() : STDIN_FILENO);
  if (!key.ok()) return PathError("read", "key file", name, key.status().message());
  const std::size_t zero = key->find('\0');
  if (zero != std::string::npos) {
    wipe(*key);
    return PathError("read", "key file", name,
                     // TRANSLATORS: %s is the byte's offset in the file.
                     fill_in(tr(N_("it holds a zero byte at offset %s, where the key would end; a "
                                   "key cannot hold one")),
                             {std::to_string(zero)}));
  }
  return key;
}

StatusOr<std::string> key_from_terminal(bool confirm) {
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) {
    return Status::Error(tr(N_("no terminal to ask for the key on; give it with --key-file FILE")));
  }
  termios saved;
  const bool can_hide = ::tcgetattr(tty.get(), &saved) == 0;
  // TRANSLATORS: the prompt for the key on the terminal.
  StatusOr<std::string> key = Ask(tty.get(), tr(N_("Key: ")), can_hide ? &saved : nullptr);
  if (!key.ok()) return key;
  if (key->empty()) {
    return Status::Error(tr(N_("the key is empty: it needs at least one character")))
        .about(Status::Kind::kKey);
  }
  if (!confirm) return key;
  // TRANSLATORS: the prompt for the key a second time, to compare.
  StatusOr<std::string> again = Ask(tty.get(), tr(N_("Key again: ")), can_hide ? &saved : nullptr);
  if (!again.ok()) {
    wipe(*key);
    return again;
  }
  WipeOnExit wipe_again(*again);
  if (*again != *key) {
    wipe(*key);
    return Status::Error(tr(N_("the two keys typed differ; nothing was written")));
  }
  return key;
}

}  // namespace quorlix
