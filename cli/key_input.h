// Reading the key for quorlix-cli: from the first line of a key file or standard input, or
// typed at a prompt on the terminal with echo off. The key never comes from the command line or
// the environment, where other users could read it, and every buffer that held it is wiped.
#ifndef QUORLIX_CLI_KEY_INPUT_H_
#define QUORLIX_CLI_KEY_INPUT_H_

#include <string>

#include "io/status.h"

namespace quorlix {

// The first line of the file at path ("-": standard input), without its line end ("\n" or
// "\r\n"). A line that holds a zero byte is refused, with the byte's offset: the key would end
// there without a word.
StatusOr<std::string> key_from_file(const std::string& path);

// Asks "Key: " on the controlling terminal with echo off, and with `confirm` asks "Key again: "
// and compares. Fails when there is no terminal, when reading it fails, when the key typed is
// empty (at once, without asking again) and when the two keys differ. The terminal's settings
// are restored on every way out: the end of the line, end of file, a fatal signal (by the
// interrupt handlers), and Ctrl-Z, after which echo is turned off again when the process
// continues.
StatusOr<std::string> key_from_terminal(bool confirm);

}  // namespace quorlix

#endif  // QUORLIX_CLI_KEY_INPUT_H_
