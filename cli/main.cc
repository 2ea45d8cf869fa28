// quorlix-cli: the engine's commands for scripts. Quiet on success; a failure is one line on
// standard error and exit status 1, a usage error exit status 2. The key is read from a key
// file or asked for on the terminal, never taken from the command line or the environment.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cipher/key_cipher.h"
#include "cli/key_input.h"
#include "io/interrupt.h"
#include "io/secret.h"
#include "stego/image_commands.h"

namespace quorlix {
namespace {

// What "-" may stand for in an operand.
enum class Dash { kFileName, kStandardInput, kStandardOutput };

struct Operand {
  const char* name;
  Dash dash;
};

enum OptionFlags : unsigned { kKeyFile = 1, kImageOut = 2, kPreview = 4 };

struct Options {
  std::optional<std::string> key_file;
  std::string image_out = kStegoImageName;
  bool preview = false;
  std::vector<Endpoint> operands;
};

struct Command {
  const char* name;
  unsigned options;
  std::vector<Operand> operands;
  const char* summary;
  int (*run)(const Options&);
};

const std::vector<Command>& Commands();

constexpr char kWrongKeyNote[] =
    "A wrong key cannot be detected: decrypting with it gives unreadable output and exit\n"
    "status 0, because the hidden-data format carries no check.\n";

std::string Synopsis(const Command& c) {
  std::string line = std::string("quorlix-cli ") + c.name;
  if (c.options & kKeyFile) line += " [--key-file FILE]";
  if (c.options & kImageOut) line += " [-o IMAGE]";
  if (c.options & kPreview) line += " [--preview]";
  for (const Operand& o : c.operands) line += std::string(" ") + o.name;
  return line;
}

std::string Usage() {
  std::string text = "Usage:\n";
  for (const Command& c : Commands()) text += "  " + Synopsis(c) + "\n";
  text += "  quorlix-cli COMMAND --help\n  quorlix-cli --help | --version\n";
  return text;
}

std::string OptionHelp(unsigned options) {
  std::string text;
  if (options & kKeyFile) {
    text +=
        "  --key-file FILE     read the key from FILE's first line ('-' is standard input);\n"
        "                      without it the key is asked for on the terminal\n";
  }
  if (options & kImageOut)
    text += "  -o, --output IMAGE  where to save the image (default image.bmp)\n";
  if (options & kPreview) text += "  --preview           show the image before it is saved\n";
  return text;
}

std::string Help() {
  std::string text = Usage() + "\nCommands:\n";
  for (const Command& c : Commands()) {
    text +=
        "  " + std::string(c.name) + std::string(15 - std::strlen(c.name), ' ') + c.summary + "\n";
  }
  text += "\nOptions:\n" + OptionHelp(kKeyFile | kImageOut | kPreview) +
          "\n'-' as INPUT reads standard input and as OUTPUT writes standard output, where the\n"
          "command allows it (see COMMAND --help); an image is always a file.\n\n" +
          kWrongKeyNote +
          "The cipher hides a file from a casual look; it is not strong encryption.\n";
  return text;
}

std::string CommandHelp(const Command& c) {
  std::string text = "Usage: " + Synopsis(c) + "\n\n" + c.summary + ".\n";
  std::string dashes;
  for (const Operand& o : c.operands) {
    if (o.dash == Dash::kStandardInput)
      dashes += std::string("  ") + o.name + " may be '-', standard input.\n";
    if (o.dash == Dash::kStandardOutput)
      dashes += std::string("  ") + o.name + " may be '-', standard output.\n";
  }
  if (!dashes.empty()) text += "\n" + dashes;
  if (c.options) text += "\nOptions:\n" + OptionHelp(c.options);
  if (c.options & kKeyFile) text += std::string("\n") + kWrongKeyNote;
  return text;
}

int Fail(const std::string& message) {
  std::cerr << "quorlix-cli: " << message << std::endl;
  return 1;
}

int Report(const Status& status) { return status.ok() ? 0 : Fail(status.message()); }

// A usage error: exit status 2.
struct UsageError {
  std::string message;
};

// No key could be had: exit status 2, and nothing is written.
struct NoKey {
  std::string message;
};

// Options may stand before or after the operands; "--" ends them. Only the options that the
// command takes are known to it. "-" becomes a standard stream where the command allows it.
Options Parse(int argc, char** argv, const Command& command) {
  std::vector<option> known;
  if (command.options & kKeyFile) known.push_back({"key-file", required_argument, nullptr, 'k'});
  if (command.options & kImageOut) known.push_back({"output", required_argument, nullptr, 'o'});
  if (command.options & kPreview) known.push_back({"preview", no_argument, nullptr, 'p'});
  known.push_back({nullptr, 0, nullptr, 0});
  const char* short_options = (command.options & kImageOut) ? ":o:" : ":";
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
  const std::size_t count = static_cast<std::size_t>(argc - optind);
  if (count != command.operands.size()) {
    throw UsageError{"expected " + std::to_string(command.operands.size()) + " operand(s), got " +
                     std::to_string(count)};
  }
  std::vector<std::string> readers;
  if (options.key_file == "-") readers.push_back("--key-file");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string arg = argv[optind + static_cast<int>(i)];
    const Operand& operand = command.operands[i];
    if (arg == "-" && operand.dash != Dash::kFileName) {
      options.operands.push_back(Endpoint::StandardStream());
      if (operand.dash == Dash::kStandardInput) readers.push_back(operand.name);
    } else {
      options.operands.push_back(Endpoint(arg));
    }
  }
  if (readers.size() > 1) {
    throw UsageError{readers[0] + " and " + readers[1] + " cannot both read standard input"};
  }
  return options;
}

// The key, typed twice at a prompt when it encrypts.
std::string ReadKey(const Options& options, bool encrypting) {
  if (options.key_file) {
    StatusOr<std::string> key = key_from_file(*options.key_file);
    if (!key.ok()) throw NoKey{key.status().message()};
    return std::move(*key);
  }
  PromptFailure failure;
  std::string key = key_from_terminal(encrypting, failure);
  if (failure == PromptFailure::kNoTerminal) {
    throw NoKey{"no terminal to ask for the key on; give it with --key-file FILE"};
  }
  if (failure == PromptFailure::kMismatch) {
    throw NoKey{"the two keys typed differ; nothing was written"};
  }
  return key;
}

int RunCipher(const Options& o, bool encrypting) {
  std::string key = ReadKey(o, encrypting);
  WipeOnExit wipe_key(key);
  return Report(transform_file(o.operands[0], o.operands[1], key).status());
}

int RunEncrypt(const Options& o) { return RunCipher(o, true); }
int RunDecrypt(const Options& o) { return RunCipher(o, false); }

int RunHide(const Options& o) {
  return Report(hide_file(o.operands[0].path, o.operands[1], o.image_out, false));
}

int RunExtract(const Options& o) {
  return Report(extract_file(o.operands[0].path, o.operands[1], nullptr));
}

int RunStegoEncrypt(const Options& o) {
  const Endpoint &input = o.operands[0], &output = o.operands[1];
  std::string key = ReadKey(o, true);
  WipeOnExit wipe_key(key);
  StatusOr<PreparedCover> cover =
      prepare_stego_encrypt(input, output, o.operands[2].path, o.image_out, key, o.preview);
  if (!cover.ok()) return Report(cover.status());
  StatusOr<std::uint64_t> done = transform_file(input, output, key);
  if (!done.ok()) return Report(done.status());
  return Report(hide_in_cover(std::move(*cover), output));
}

int RunStegoDecrypt(const Options& o) {
  const Endpoint &extracted = o.operands[1], &output = o.operands[2];
  std::string key = ReadKey(o, false);
  WipeOnExit wipe_key(key);
  Status ready = check_stego_decrypt(extracted, output, key);
  if (!ready.ok()) return Report(ready);
  Status got = extract_file(o.operands[0].path, extracted, nullptr, kExtractedRole);
  if (!got.ok()) return Report(got);
  return Report(transform_file(extracted, output, key).status());
}

int RunCapacity(const Options& o) {
  StatusOr<std::int64_t> capacity = image_capacity(o.operands[0].path);
  if (!capacity.ok()) return Report(capacity.status());
  std::cout << *capacity << std::endl;
  return 0;
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"encrypt",
       kKeyFile,
       {{"INPUT", Dash::kStandardInput}, {"OUTPUT", Dash::kStandardOutput}},
       "encrypt INPUT into OUTPUT with the repeating-key cipher",
       RunEncrypt},
      {"decrypt",
       kKeyFile,
       {{"INPUT", Dash::kStandardInput}, {"OUTPUT", Dash::kStandardOutput}},
       "decrypt INPUT into OUTPUT (the same transform)",
       RunDecrypt},
      {"hide",
       kImageOut,
       {{"COVER", Dash::kFileName}, {"PAYLOAD", Dash::kStandardInput}},
       "hide PAYLOAD's bytes in COVER and save the image",
       RunHide},
      {"extract",
       0,
       {{"IMAGE", Dash::kFileName}, {"OUTPUT", Dash::kStandardOutput}},
       "write the bytes hidden in IMAGE to OUTPUT",
       RunExtract},
      {"stego-encrypt",
       kKeyFile | kImageOut | kPreview,
       {{"INPUT", Dash::kStandardInput}, {"OUTPUT", Dash::kFileName}, {"COVER", Dash::kFileName}},
       "encrypt INPUT into OUTPUT, then hide OUTPUT in COVER",
       RunStegoEncrypt},
      {"stego-decrypt",
       kKeyFile,
       {{"IMAGE", Dash::kFileName}, {"INPUT", Dash::kFileName}, {"OUTPUT", Dash::kStandardOutput}},
       "extract IMAGE into INPUT, then decrypt INPUT into OUTPUT",
       RunStegoDecrypt},
      {"capacity",
       0,
       {{"IMAGE", Dash::kFileName}},
       "print how many payload bytes IMAGE can hold",
       RunCapacity},
  };
  return commands;
}

int UsageFailure(const std::string& message) {
  std::cerr << "quorlix-cli: " << message << "\n" << Usage();
  return 2;
}

int Run(int argc, char** argv) {
  if (argc < 2) return UsageFailure("no command given");
  const std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    std::cout << Help();
    return 0;
  }
  if (name == "--version") {
    std::cout << "quorlix-cli " << QUORLIX_VERSION << "\n";
    return 0;
  }
  for (const Command& command : Commands()) {
    if (name != command.name) continue;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--") == 0) break;
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
        std::cout << CommandHelp(command);
        return 0;
      }
    }
    try {
      // The command's own arguments, with the command in place of the program name.
      return command.run(Parse(argc - 1, argv + 1, command));
    } catch (const UsageError& e) {
      return UsageFailure(name + ": " + e.message);
    } catch (const NoKey& e) {
      std::cerr << "quorlix-cli: " << e.message << std::endl;
      return 2;
    }
  }
  return UsageFailure("unknown command \"" + name + "\"");
}

}  // namespace
}  // namespace quorlix

int main(int argc, char** argv) {
  quorlix::protect_process();
  quorlix::set_library_errors(quorlix::LibraryErrors::kQuiet);
  try {
    return quorlix::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return quorlix::Fail(quorlix::kMemoryUnavailable);
  }
}
