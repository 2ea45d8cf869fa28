#include "app/console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace quorlix::app {
namespace {

// One writer at a time on standard output.
std::mutex& StandardOutput() {
  static std::mutex lock;
  return lock;
}

constexpr std::size_t kLongLine = 1 << 20;

void WriteOut(const char* bytes, std::size_t n) {
  std::lock_guard<std::mutex> hold(StandardOutput());
  while (n > 0) {
    ssize_t put = ::write(STDOUT_FILENO, bytes, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a console that is gone drops the rest, as the design's does
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
}

}  // namespace

CommandConsole::CommandConsole() : stream_(&lines_) {}

CommandConsole::~CommandConsole() { lines_.WriteAll(); }

CommandConsole::Lines::~Lines() { WriteAll(); }

void CommandConsole::Lines::WriteAll() { WriteLines(true); }

void CommandConsole::Lines::WriteLines(bool all) {
  const std::size_t end =
      all || pending_.size() > kLongLine ? pending_.size() : pending_.rfind('\n') + 1;
  if (end == 0) return;  // no complete line yet (rfind's npos + 1 is 0 too)
  WriteOut(pending_.data(), end);
  pending_.erase(0, end);
}

CommandConsole::Lines::int_type CommandConsole::Lines::overflow(int_type c) {
  if (c != traits_type::eof()) pending_ += traits_type::to_char_type(c);
  return traits_type::not_eof(c);
}

std::streamsize CommandConsole::Lines::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  if (pending_.size() > kLongLine) WriteLines(false);
  return n;
}

int CommandConsole::Lines::sync() {
  WriteLines(false);
  return 0;
}

}  // namespace quorlix::app
