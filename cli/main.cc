// quorlix-cli: the engine's commands for scripts. Quiet on success; a failure is one line on
// standard error and exit status 1, a usage error exit status 2. The key is read from a key
// file or asked for on the terminal, never taken from the command line or the environment.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/key_input.h"
#include "commands/commands.h"
#include "io/interrupt.h"
#include "io/output_file.h"
#include "io/secret.h"
#include "io/translate.h"

namespace quorlix {
namespace {

// What "-" may stand for in an operand.
enum class Dash { kFileName, kStandardInput, kStandardOutput };

// Describes one positional argument of a command. The name serves the synopsis and error messages
// only; how the argument is treated depends on the two other fields. A name can mislead: the INPUT
// of stego-decrypt is marked as output, since the command writes the extracted data there before
// decrypting it.
struct Operand {
  const char* name;
  // With kFileName a "-" is not special and means a file of that name.
  Dash dash;
  bool output;  // written by the command: never the key file
};

enum OptionFlags : unsigned {
  kKeyFile = 1,
  kImageOut = 2,
  kPreview = 4,
  kSealed = 8,
  kPlot = 16,
  kRobust = 32
};

struct Options {
  std::optional<std::string> key_file;
  std::string image_out = kStegoImageName;
  bool preview = false;
  bool sealed = false;
  Robust robust = Robust::kNone;
  std::optional<std::string> plot;
  std::vector<Endpoint> operands;
};

// Exit statuses: a failure of the command, and a usage error or a key that cannot be had.
constexpr int kFailed = 1, kUsage = 2;

// One row of the command table, from which parsing, help, the key file check and dispatch all
// work. The summary carries no full stop, because CommandHelp adds one.
struct Command {
  const char* name;
  unsigned options;
  std::vector<Operand> operands;
  const char* summary;
  int (*run)(const Options&);
};

// Declared ahead because the help functions below walk the table, while the table itself can only
// be defined after the Run functions it points to.
const std::vector<Command>& Commands();

constexpr char kWrongKeyNote[] =
    // TRANSLATORS: part of quorlix-cli --help; keep the lines no longer than the English ones and
    // the options as they are.
    N_("Without --sealed, a wrong key cannot be detected: decrypting with it gives unreadable\n"
       "output and exit status 0, because the hidden-data format carries no check. With it, a\n"
       "wrong key, data that was never sealed and data changed since fail with exit status 1.\n");

std::string Synopsis(const Command& c) {
  std::string line = std::string("quorlix-cli ") + c.name;
  if (c.options & kKeyFile) line += " [--key-file FILE]";
  if (c.options & kImageOut) line += " [-o IMAGE]";
  if (c.options & kPreview) line += " [--preview]";
  if (c.options & kSealed) line += " [--sealed]";
  if (c.options & kRobust) line += " [--robust[=social|messenger]]";
  if (c.options & kPlot) line += " [--plot PLOT.png]";
  for (const Operand& o : c.operands) line += std::string(" ") + o.name;
  return line;
}

std::string Usage() {
  // TRANSLATORS: the heading of the command lines that follow it, in quorlix-cli --help.
  std::string text = tr(N_("Usage:\n"));
  for (const Command& c : Commands()) text += "  " + Synopsis(c) + "\n";
  text += "  quorlix-cli help [COMMAND] | COMMAND --help\n  quorlix-cli --help | --version\n";
  return text;
}

std::string OptionHelp(unsigned options) {
  std::string text;
  if (options & kKeyFile) {
    text +=
        // TRANSLATORS: the options in quorlix-cli --help: keep each option and the column where
        // its text starts, and the lines no longer than the English ones.
        tr(N_("  --key-file FILE     read the key from FILE's first line ('-' is standard input);\n"
              "                      without it the key is asked for on the terminal\n"));
  }
  if (options & kImageOut) {
    text += tr(N_("  -o, --output IMAGE  where to save the image (default image.bmp)\n"));
  }
  if (options & kPreview)
    text += tr(N_("  --preview           show the image before it is saved\n"));
  if (options & kSealed) {
    text += tr(N_(
        "  --sealed            the sealed format: Argon2id and XChaCha20-Poly1305, and positions\n"
        "                      in the image that only the key finds; the other side needs it "
        "too\n"));
  }
  if (options & kRobust) {
    text += tr(N_(
        "  --robust[=PRESET]   seal so that the image survives recompression, as a JPEG (implies\n"
        "                      --sealed): social (the default) for social networks and mail,\n"
        "                      quality 70 at the cover's size; messenger for messengers, resized\n"
        "                      to 1,600 pixels on the long side, quality 60. At most 1,000 bytes\n"
        "                      per megapixel, 250 recommended. It is easier to detect than\n"
        "                      --sealed alone, and a crop, rotation or resize made after it\n"
        "                      destroys it\n"));
  }
  if (options & kPlot) {
    text += tr(
        N_("  --plot PLOT.png     also draw the chi-square p along the image and the estimates\n"));
  }
  return text;
}

std::string Help() {
  // TRANSLATORS: a heading in quorlix-cli --help, before the commands and their summaries.
  std::string text = Usage() + "\n" + tr(N_("Commands:\n"));
  for (const Command& c : Commands()) {
    text += "  " + std::string(c.name) + std::string(15 - std::strlen(c.name), ' ') +
            tr(c.summary) + "\n";
  }
  text +=
      "\n" +
      // TRANSLATORS: a heading in quorlix-cli --help, before the options.
      std::string(tr(N_("Options:\n"))) +
      OptionHelp(kKeyFile | kImageOut | kPreview | kSealed | kRobust | kPlot) + "\n" +
      // TRANSLATORS: part of quorlix-cli --help; keep the lines no longer than the English ones.
      tr(N_("'-' as INPUT reads standard input and as OUTPUT writes standard output, where "
            "the\ncommand allows it (see COMMAND --help); an image is always a file.\n")) +
      "\n" + tr(kWrongKeyNote) +
      tr(N_("The design's cipher hides a file from a casual look; it is not strong "
            "encryption.\n"));
  return text;
}

std::string CommandHelp(const Command& c) {
  // TRANSLATORS: the first line of quorlix-cli COMMAND --help, then the command's summary as
  // a sentence.
  std::string text = fill_in(tr(N_("Usage: %s\n\n%s.\n")), {Synopsis(c), tr(c.summary)});
  std::string dashes;
  for (const Operand& o : c.operands) {
    if (o.dash == Dash::kStandardInput) {
      // TRANSLATORS: %s is an operand, such as INPUT; keep it as it is.
      dashes += fill_in(tr(N_("  %s may be '-', standard input.\n")), {o.name});
    }
    if (o.dash == Dash::kStandardOutput) {
      // TRANSLATORS: %s is an operand, such as OUTPUT; keep it as it is.
      dashes += fill_in(tr(N_("  %s may be '-', standard output.\n")), {o.name});
    }
  }
  if (!dashes.empty()) text += "\n" + dashes;
  if (c.options) text += "\n" + std::string(tr(N_("Options:\n"))) + OptionHelp(c.options);
  if (c.options & kKeyFile) text += std::string("\n") + tr(kWrongKeyNote);
  return text;
}

// Returns the exit status, so that a caller can print and leave in one statement.
int Fail(const std::string& message) {
  std::cerr << "quorlix-cli: " << message << std::endl;
  return kFailed;
}

// Writes text to standard output, as a command's result: a failure to write it (a full disk,
// a closed stream) fails the command.
int Print(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t put = ::write(STDOUT_FILENO, text.data() + at, text.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      return Fail(
          // TRANSLATORS: %s is the system's reason.
          fill_in(tr(N_("cannot write standard output: %s")),
                  {std::strerror(put < 0 ? errno : EIO)}));
    }
    at += static_cast<std::size_t>(put);
  }
  return 0;
}

// Notes of a successful command go to standard error as well, because standard output may be
// carrying the command's data.
int Report(const StatusOr<Outcome>& outcome) {
  if (!outcome.ok()) return Fail(outcome.status().message());
  for (const std::string& note : outcome->notes) std::cerr << "quorlix-cli: " << note << std::endl;
  return 0;
}

// Options may stand before or after the operands; "--" ends them. Only the options that the
// command takes are known to it, and an error names the argument that was wrong. "-" becomes a
// standard stream where the command allows it.
StatusOr<Options> Parse(const std::vector<std::string>& args, const Command& command) {
  Options options;
  bool image_out_given = false;
  std::vector<std::string> operands;
  bool only_operands = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_operands || arg == "-" || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_operands = true;
      continue;
    }
    // --name, --name=VALUE or --name VALUE; -o VALUE or -oVALUE.
    std::string name = arg, value;
    bool has_value = false;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        has_value = true;
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      value = arg.substr(2);
      has_value = true;
    }
    const bool key_file = (command.options & kKeyFile) && name == "--key-file";
    const bool image_out = (command.options & kImageOut) && (name == "-o" || name == "--output");
    const bool preview = (command.options & kPreview) && name == "--preview" && !has_value;
    const bool sealed = (command.options & kSealed) && name == "--sealed" && !has_value;
    const bool plot = (command.options & kPlot) && name == "--plot";
    const bool robust = (command.options & kRobust) && name == "--robust";
    if (!key_file && !image_out && !preview && !sealed && !plot && !robust) {
      return Status::Error(fill_in(tr(N_("unknown option %s")), {arg}));
    }
    if (robust) {
      if (has_value && value != "social" && value != "messenger") {
        return Status::Error(
            // TRANSLATORS: the preset given; keep --robust, social and messenger as they are.
            fill_in(tr(N_("--robust takes social or messenger, not \"%s\"")), {value}));
      }
      options.robust = has_value && value == "messenger" ? Robust::kMessenger : Robust::kSocial;
      options.sealed = true;
      continue;
    }
    if (preview || sealed) {
      (preview ? options.preview : options.sealed) = true;
      continue;
    }
    if (!has_value) {
      if (i + 1 == args.size()) {
        return Status::Error(fill_in(tr(N_("option %s needs an argument")), {arg}));
      }
      value = args[++i];
    }
    if (key_file) {
      options.key_file = value;
    } else if (plot) {
      options.plot = value;
    } else {
      options.image_out = value;
      image_out_given = true;
    }
  }
  if (operands.size() != command.operands.size()) {
    return Status::Error(
        // TRANSLATORS: the operands that the command takes, then how many were given.
        fill_in(tr_n("expected %s operand(s), got %s", "expected %s operand(s), got %s",
                     command.operands.size()),
                {std::to_string(command.operands.size()), std::to_string(operands.size())}));
  }
  std::vector<std::string> readers;
  if (options.key_file == "-") readers.push_back("--key-file");
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const Operand& operand = command.operands[i];
    if (operands[i] == "-" && operand.dash != Dash::kFileName) {
      options.operands.push_back(Endpoint::StandardStream());
      if (operand.dash == Dash::kStandardInput) readers.push_back(operand.name);
    } else {
      options.operands.push_back(Endpoint(operands[i]));
    }
  }
  if (readers.size() > 1) {
    return Status::Error(
        // TRANSLATORS: the two are operands or options, such as INPUT and --key-file.
        fill_in(tr(N_("%s and %s cannot both read standard input")), {readers[0], readers[1]}));
  }
  // A JPEG cover sealed in its coefficients, and any robust image, is saved as image.jpg
  // unless -o says otherwise.
  if (options.sealed && !image_out_given && (command.options & kImageOut) &&
      options.operands.size() == 3) {
    options.image_out = options.robust != Robust::kNone
                            ? kSealedJpegImageName
                            : sealed_image_name(options.operands[2].path);
  }
  return options;
}

// Whether an output of the command would overwrite the key file, which would lose the key.
Status CheckKeyFileIsNoOutput(const Options& options, const Command& command) {
  if (!options.key_file || *options.key_file == "-") return Status::Ok();
  std::vector<Endpoint> outputs;
  for (std::size_t i = 0; i < command.operands.size(); ++i) {
    if (command.operands[i].output) outputs.push_back(options.operands[i]);
  }
  if (command.options & kImageOut) outputs.emplace_back(options.image_out);
  if (options.plot) outputs.emplace_back(*options.plot);
  for (const Endpoint& output : outputs) {
    if (OutputFile::SameTarget(output, Endpoint(*options.key_file))) {
      if (output.standard_stream) {
        return Status::Error(
            fill_in(tr(N_("the key file \"%s\" is also standard output, which the command would "
                          "overwrite")),
                    {*options.key_file}));
      }
      return Status::Error(
          fill_in(tr(N_("the key file \"%s\" is also \"%s\", which the command would overwrite")),
                  {*options.key_file, output.path}));
    }
  }
  return Status::Ok();
}

// The key, typed twice at a prompt when it encrypts.
StatusOr<std::string> ReadKey(const Options& options, bool encrypting) {
  // Typing the key twice matters when encrypting, because a slip would lock the data under a key
  // nobody knows. When decrypting, the input is still there for another try, so one prompt is
  // enough.
  if (options.key_file) return key_from_file(*options.key_file);
  return key_from_terminal(encrypting);
}

// Runs a command that needs the key: reads it (exit 2 when it cannot be had), then runs.
template <typename Run>
int WithKey(const Options& o, bool encrypting, Run&& run) {
  StatusOr<std::string> key = ReadKey(o, encrypting);
  if (!key.ok()) {
    std::cerr << "quorlix-cli: " << key.status().message() << std::endl;
    return kUsage;
  }
  // Set up before the command runs, so the key is wiped whether the command succeeds, fails, or
  // runs out of memory and unwinds to the handler in main.
  WipeOnExit wipe_key(*key);
  return Report(run(*key));
}

int RunEncrypt(const Options& o) {
  return WithKey(o, true, [&](const std::string& key) {
    // Both functions share one signature, which lets the conditional choose between them; a change
    // to the parameters of one has to be made to the other.
    return (o.sealed ? sealed_encrypt : plane_encrypt)(o.operands[0], o.operands[1], key,
                                                       no_console(), {});
  });
}

int RunDecrypt(const Options& o) {
  return WithKey(o, false, [&](const std::string& key) {
    return (o.sealed ? sealed_decrypt : plane_decrypt)(o.operands[0], o.operands[1], key,
                                                       no_console(), {});
  });
}

int RunHide(const Options& o) {
  // The cover is passed as a bare path because its operand is a kFileName, so Parse never turns it
  // into a standard stream. The payload may be one and stays an Endpoint.
  return Report(hide_file(o.operands[0].path, o.operands[1], o.image_out));
}

int RunExtract(const Options& o) { return Report(extract_file(o.operands[0].path, o.operands[1])); }

int RunStegoEncrypt(const Options& o) {
  return WithKey(o, true, [&](const std::string& key) {
    StegoEncryptRequest request{o.operands[0], o.operands[1], o.operands[2].path,
                                o.image_out,   key,           o.preview};
    request.robust = o.robust;
    return (o.sealed ? sealed_stego_encrypt : stego_encrypt)(std::move(request), no_console(), {});
  });
}

int RunStegoDecrypt(const Options& o) {
  return WithKey(o, false, [&](const std::string& key) {
    return (o.sealed ? sealed_stego_decrypt : stego_decrypt)(
        {o.operands[0].path, o.operands[1], o.operands[2], key}, no_console(), {});
  });
}

int RunCapacity(const Options& o) {
  if (o.sealed) {
    StatusOr<SealedCapacity> capacity = o.robust != Robust::kNone
                                            ? robust_image_capacity(o.operands[0].path, o.robust)
                                            : sealed_image_capacity(o.operands[0].path);
    if (!capacity.ok()) return Fail(capacity.status().message());
    return Print(std::to_string(capacity->limit) +
                 " (recommended: " + std::to_string(capacity->recommended) + ")\n");
  }
  StatusOr<std::int64_t> capacity = image_capacity(o.operands[0].path);
  if (!capacity.ok()) return Fail(capacity.status().message());
  return Print(std::to_string(*capacity) + "\n");
}

// Gives three decimals, so 1.0 becomes "1.000". snprintf never writes beyond the buffer; a longer
// number would be cut short.
std::string Fixed3(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

int RunAnalyze(const Options& o) {
  StatusOr<LsbReport> report = analyze_image(o.operands[0].path);
  if (!report.ok()) return Fail(report.status().message());
  if (o.plot) {
    Status saved = save_report_plot(*report, *o.plot, o.operands[0].path);
    if (!saved.ok()) return Fail(saved.message());
  }
  // TRANSLATORS: the last line of quorlix-cli analyze; %s is what it found.
  const char* verdict = N_("verdict: %s\n");
  if (report->too_small) return Print(fill_in(tr(verdict), {report->verdict()}));
  // TRANSLATORS: the report of quorlix-cli analyze: keep the numbers in one column.
  return Print(fill_in(tr(N_("chi-square p, first 1%% of samples:  %s\n"
                             "chi-square p, first 5%% of samples:  %s\n"
                             "sample pair analysis:               %s\n"
                             "sample pairs, rows of the first 1%%: %s\n"
                             "RS analysis:                        %s\n")),
                       {Fixed3(report->chi_square_at(1)), Fixed3(report->chi_square_at(5)),
                        Fixed3(report->spa), Fixed3(report->leading_spa), Fixed3(report->rs)}) +
               fill_in(tr(verdict), {report->verdict()}));
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"encrypt",
       kKeyFile | kSealed,
       {{"INPUT", Dash::kStandardInput, false}, {"OUTPUT", Dash::kStandardOutput, true}},
       N_("encrypt INPUT into OUTPUT with the repeating-key cipher"),
       RunEncrypt},
      {"decrypt",
       kKeyFile | kSealed,
       {{"INPUT", Dash::kStandardInput, false}, {"OUTPUT", Dash::kStandardOutput, true}},
       N_("decrypt INPUT into OUTPUT (the same transform)"),
       RunDecrypt},
      {"hide",
       kImageOut,
       {{"COVER", Dash::kFileName, false}, {"PAYLOAD", Dash::kStandardInput, false}},
       N_("hide PAYLOAD's bytes in COVER and save the image"),
       RunHide},
      {"extract",
       0,
       {{"IMAGE", Dash::kFileName, false}, {"OUTPUT", Dash::kStandardOutput, true}},
       N_("write the bytes hidden in IMAGE to OUTPUT"),
       RunExtract},
      {"stego-encrypt",
       kKeyFile | kImageOut | kPreview | kSealed | kRobust,
       {{"INPUT", Dash::kStandardInput, false},
        {"OUTPUT", Dash::kFileName, true},
        {"COVER", Dash::kFileName, false}},
       N_("encrypt INPUT into OUTPUT, then hide OUTPUT in COVER"),
       RunStegoEncrypt},
      {"stego-decrypt",
       kKeyFile | kSealed,
       {{"IMAGE", Dash::kFileName, false},
        {"INPUT", Dash::kFileName, true},
        {"OUTPUT", Dash::kStandardOutput, true}},
       N_("extract IMAGE into INPUT, then decrypt INPUT into OUTPUT"),
       RunStegoDecrypt},
      {"capacity",
       kSealed | kRobust,
       {{"IMAGE", Dash::kFileName, false}},
       N_("print how many payload bytes IMAGE can hold"),
       RunCapacity},
      {"analyze",
       kPlot,
       {{"IMAGE", Dash::kFileName, false}},
       N_("tell how visible LSB-replaced data in IMAGE is"),
       RunAnalyze},
  };
  return commands;
}

// Matches the whole name, with no abbreviations, and returns null for an unknown one.
const Command* Find(const std::string& name) {
  for (const Command& command : Commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// A usage error: its message, and the usage of its command (of every command without one).
int UsageFailure(const std::string& message, const Command* command = nullptr) {
  std::cerr << "quorlix-cli: " << message << "\n"
            << (command ? fill_in(tr(N_("Usage: %s\n")), {Synopsis(*command)}) : Usage());
  return kUsage;
}

int Run(int argc, char** argv) {
  if (argc < 2) return UsageFailure(tr(N_("no command given")));
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || (name == "help" && argc == 2)) {
    return Print(Help());
  }
  if (name == "--version" || name == "-V") {
    return Print(std::string("quorlix-cli ") + QUORLIX_VERSION + "\n");
  }
  if (name == "help") {
    const Command* command = Find(argv[2]);
    if (command == nullptr || argc > 3) {
      return UsageFailure(command ? tr(N_("help takes one command"))
                                  : fill_in(tr(N_("unknown command \"%s\"")), {argv[2]}));
    }
    return Print(CommandHelp(*command));
  }
  const Command* command = Find(name);
  if (command == nullptr) return UsageFailure(fill_in(tr(N_("unknown command \"%s\"")), {name}));
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      return Print(CommandHelp(*command));
    }
  }
  StatusOr<Options> options = Parse(args, *command);
  if (!options.ok()) return UsageFailure(name + ": " + options.status().message(), command);
  Status key_safe = CheckKeyFileIsNoOutput(*options, *command);
  if (!key_safe.ok()) return UsageFailure(name + ": " + key_safe.message(), command);
  return command->run(*options);
}

}  // namespace
}  // namespace quorlix

int main(int argc, char** argv) {
  quorlix::start_translating();
  quorlix::protect_process();
  quorlix::set_library_errors(quorlix::LibraryErrors::kQuiet);
  try {
    return quorlix::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return quorlix::Fail(quorlix::tr(quorlix::kMemoryUnavailable));
  }
}
