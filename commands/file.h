// The strings that one click of a command button copies out of its window's entries, which the
// windows hand to their commands.
#ifndef QUORLIX_COMMANDS_FILE_H_
#define QUORLIX_COMMANDS_FILE_H_

#include <string>

struct file {
  std::string input;   // input file path
  std::string output;  // output file path
  std::string image;   // image file path
  std::string key;     // key text, as UTF-8 bytes
};

#endif  // QUORLIX_COMMANDS_FILE_H_
