// The windows' console: standard output, where each command writes its lines. Commands of two
// windows may run at once, so a command's console hands standard output whole lines only, each
// in one write: their lines may interleave, never their characters.
#ifndef QUORLIX_APP_CONSOLE_H_
#define QUORLIX_APP_CONSOLE_H_

#include <ostream>
#include <streambuf>
#include <string>

namespace quorlix::app {

// The lines of one command, on standard output.
class CommandConsole {
 public:
  CommandConsole();
  CommandConsole(const CommandConsole&) = delete;
  CommandConsole& operator=(const CommandConsole&) = delete;
  ~CommandConsole();  // writes what is left of the last line

  std::ostream& stream() { return stream_; }

 private:
  // Gathers characters and writes the complete lines on each flush (std::endl, std::flush), or
  // once a line has grown past a block.
  class Lines : public std::streambuf {
   public:
    ~Lines() override;
    void WriteAll();

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    void WriteLines(bool all);
    std::string pending_;
  };

  Lines lines_;
  std::ostream stream_;
};

}  // namespace quorlix::app

#endif  // QUORLIX_APP_CONSOLE_H_
