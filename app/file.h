// The strings that one click of a command button copies out of its window's entries.
#ifndef QUORLIX_APP_FILE_H_
#define QUORLIX_APP_FILE_H_

#include <string>

struct file {
  std::string input;   // input file path
  std::string output;  // output file path
  std::string image;   // image file path
  std::string key;     // key text, as UTF-8 bytes
};

#endif  // QUORLIX_APP_FILE_H_
