// quorlix-cli: the engine's commands for scripts. Quiet on success; a failure is one line on
// standard error and exit status 1, a usage error exit status 2. The key is read from a key
// file or asked for on the terminal, never taken from the command line or the environment.
#include <fcntl.h>
#include <getopt.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cipher/key_cipher.h"
#include "stego/image_commands.h"

namespace quorlix {
namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "  quorlix-cli encrypt [--key-file FILE] INPUT OUTPUT\n"
    "  quorlix-cli decrypt [--key-file FILE] INPUT OUTPUT\n"
    "  quorlix-cli hide [-o IMAGE] COVER PAYLOAD\n"
    "  quorlix-cli extract IMAGE OUTPUT\n"
    "  quorlix-cli stego-encrypt [--key-file FILE] [-o IMAGE] [--preview] INPUT OUTPUT COVER\n"
    "  quorlix-cli stego-decrypt [--key-file FILE] IMAGE INPUT OUTPUT\n"
    "  quorlix-cli capacity IMAGE\n"
    "  quorlix-cli --help | --version\n";

constexpr char kHelp[] =
    "\n"
    "Commands:\n"
    "  encrypt        encrypt INPUT into OUTPUT with the repeating-key cipher\n"
    "  decrypt        decrypt INPUT into OUTPUT (the same transform)\n"
    "  hide           hide PAYLOAD's bytes in COVER and save a BMP (default image.bmp)\n"
    "  extract        write the bytes hidden in IMAGE to OUTPUT\n"
    "  stego-encrypt  encrypt INPUT into OUTPUT, then hide OUTPUT in COVER\n"
    "  stego-decrypt  extract IMAGE into INPUT, then decrypt INPUT into OUTPUT\n"
    "  capacity       print how many payload bytes IMAGE can hold\n"
    "\n"
    "Options:\n"
    "  --key-file FILE  read the key from FILE's first line ('-' is standard input);\n"
    "                   without it the key is asked for on the terminal\n"
    "  -o, --output IMAGE  where hide and stego-encrypt save the image\n"
    "  --preview        show the image before stego-encrypt saves it\n"
    "\n"
    "The cipher hides a file from a casual look; it is not strong encryption.\n";

constexpr std::size_t kMaxKeyBytes = 1 << 20;

struct UsageError {
  std::string message;
};

int Fail(const std::string& message) {
  std::cerr << "quorlix-cli: " << message << std::endl;
  return 1;
}

int Usage(const std::string& message) {
  std::cerr << "quorlix-cli: " << message << "\n" << kUsage;
  return 2;
}

int Report(const Status& status) { return status.ok() ? 0 : Fail(status.message()); }

// The first line of fd, without its line end ("\n" or "\r\n").
StatusOr<std::string> ReadFirstLine(int fd, const std::string& name) {
  std::string line;
  char c;
  for (;;) {
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrnoError("read", "key file", name, errno);
    if (got == 0 || c == '\n') break;
    if (line.size() == kMaxKeyBytes) {
      return PathError("read", "key file", name, "its first line is longer than 1 MiB");
    }
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

StatusOr<std::string> KeyFromFile(const std::string& path) {
  if (path == "-") return ReadFirstLine(0, "standard input");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", "key file", path, errno);
  StatusOr<std::string> key = ReadFirstLine(fd, path);
  ::close(fd);
  return key;
}

// Asks for the key on the controlling terminal with echo off.
std::optional<std::string> KeyFromTerminal() {
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved;
  const bool can_hide = ::tcgetattr(tty, &saved) == 0;
  if (can_hide) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  (void)!::write(tty, "Key: ", 5);
  StatusOr<std::string> key = ReadFirstLine(tty, "/dev/tty");
  if (can_hide) ::tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  if (!key.ok()) return std::nullopt;
  return *key;
}

struct Options {
  std::optional<std::string> key_file;
  std::string image_out = kStegoImageName;
  bool preview = false;
  std::vector<std::string> operands;
};

// Options may stand before or after the operands; "--" ends them. Only the options that the
// command takes are known to it.
Options Parse(int argc, char** argv, bool key, bool output, bool preview) {
  std::vector<option> known;
  if (key) known.push_back({"key-file", required_argument, nullptr, 'k'});
  if (output) known.push_back({"output", required_argument, nullptr, 'o'});
  if (preview) known.push_back({"preview", no_argument, nullptr, 'p'});
  known.push_back({nullptr, 0, nullptr, 0});
  const char* short_options = output ? ":o:" : ":";
  Options options;
  opterr = 0;
  optind = 1;
  int c;
  while ((c = ::getopt_long(argc, argv, short_options, known.data(), nullptr)) != -1) {
    switch (c) {
      case 'k':
        options.key_file = optarg;
        break;
      case 'o':
        options.image_out = optarg;
        break;
      case 'p':
        options.preview = true;
        break;
      case ':':
        throw UsageError{std::string("option ") + argv[optind - 1] + " needs an argument"};
      default:
        throw UsageError{std::string("unknown option ") + argv[optind - 1]};
    }
  }
  for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
  return options;
}

void ExpectOperands(const Options& options, std::size_t count) {
  if (options.operands.size() != count) {
    throw UsageError{"expected " + std::to_string(count) + " operand(s), got " +
                     std::to_string(options.operands.size())};
  }
}

// Exit status 2 when there is no way to get a key.
struct NoKey {
  std::string message;
};

std::string ReadKey(const Options& options) {
  if (options.key_file) {
    StatusOr<std::string> key = KeyFromFile(*options.key_file);
    if (!key.ok()) throw NoKey{key.status().message()};
    return *key;
  }
  std::optional<std::string> key = KeyFromTerminal();
  if (!key) throw NoKey{"no terminal to ask for the key on; give it with --key-file FILE"};
  return *key;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::cout << kUsage << kHelp;
    return 0;
  }
  if (command == "--version") {
    std::cout << "quorlix-cli " << QUORLIX_VERSION << "\n";
    return 0;
  }
  // The command's own arguments, with the command in place of the program name.
  const int sub_argc = argc - 1;
  char** sub_argv = argv + 1;
  try {
    if (command == "encrypt" || command == "decrypt") {
      Options options = Parse(sub_argc, sub_argv, true, false, false);
      ExpectOperands(options, 2);
      StatusOr<std::uint64_t> done =
          transform_file(options.operands[0], options.operands[1], ReadKey(options));
      return Report(done.status());
    }
    if (command == "hide") {
      Options options = Parse(sub_argc, sub_argv, false, true, false);
      ExpectOperands(options, 2);
      return Report(hide_file(options.operands[0], options.operands[1], options.image_out, false));
    }
    if (command == "extract") {
      Options options = Parse(sub_argc, sub_argv, false, false, false);
      ExpectOperands(options, 2);
      return Report(extract_file(options.operands[0], options.operands[1], nullptr));
    }
    if (command == "stego-encrypt") {
      Options options = Parse(sub_argc, sub_argv, true, true, true);
      ExpectOperands(options, 3);
      const std::string key = ReadKey(options);
      StatusOr<std::uint64_t> done = transform_file(options.operands[0], options.operands[1], key);
      if (!done.ok()) return Report(done.status());
      return Report(
          hide_file(options.operands[2], options.operands[1], options.image_out, options.preview));
    }
    if (command == "stego-decrypt") {
      Options options = Parse(sub_argc, sub_argv, true, false, false);
      ExpectOperands(options, 3);
      const std::string key = ReadKey(options);
      Status extracted = extract_file(options.operands[0], options.operands[1], nullptr);
      if (!extracted.ok()) return Report(extracted);
      return Report(transform_file(options.operands[1], options.operands[2], key).status());
    }
    if (command == "capacity") {
      Options options = Parse(sub_argc, sub_argv, false, false, false);
      ExpectOperands(options, 1);
      StatusOr<std::int64_t> capacity = image_capacity(options.operands[0]);
      if (!capacity.ok()) return Report(capacity.status());
      std::cout << *capacity << std::endl;
      return 0;
    }
  } catch (const UsageError& e) {
    return Usage(command + ": " + e.message);
  } catch (const NoKey& e) {
    std::cerr << "quorlix-cli: " << e.message << std::endl;
    return 2;
  }
  return Usage("unknown command \"" + command + "\"");
}

}  // namespace
}  // namespace quorlix

int main(int argc, char** argv) {
  // A file size limit then shows as a failed write ("File too large") instead of a kill.
  std::signal(SIGXFSZ, SIG_IGN);
  quorlix::set_library_errors(quorlix::LibraryErrors::kQuiet);
  try {
    return quorlix::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return quorlix::Fail(quorlix::kMemoryUnavailable);
  }
}
