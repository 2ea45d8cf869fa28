// What an interrupted process leaves behind. Every signal that would end the process quietly
// (HUP, INT, QUIT, TERM, ALRM, VTALRM, PROF, USR1, USR2, XCPU, and PIPE while a key prompt is
// up) removes the named temporary files that are still being written and puts back the
// terminal settings that a key prompt changed; the process then dies of the signal, so its
// caller sees it (a shell reports 128 + the signal). Everything the handler touches is
// async-signal-safe. Unnamed temporary files need nothing: they vanish with the process.
#ifndef QUORLIX_IO_INTERRUPT_H_
#define QUORLIX_IO_INTERRUPT_H_

#include <signal.h>
#include <termios.h>

namespace quorlix {

// Sets the process up once, at the start of main: no core dumps (they would hold the key), a
// file size limit reported as a failed write instead of a kill, and the handlers above.
void protect_process();

// The signals after which the handlers clean up.
void install_interrupt_cleanup();

// A temporary file to remove if the process is interrupted: name in the folder open as
// folder (AT_FDCWD for the working directory), which stays open until the slot is forgotten.
// Returns a slot for forget_temp_file, or -1 when the name cannot be remembered (too long, or
// too many at once).
int remember_temp_file(int folder, const char* name);
void forget_temp_file(int slot);

// The moment of a commit that renames files into place, during which an interrupt must not
// clean up: a temporary name may then hold a file's old content. While a window is open, the
// signals above are blocked on its thread; one that another thread takes waits, for a bounded
// time, until every open window has closed, and only then cleans up and ends the process. So
// a commit that an interrupt meets runs to its end, or is put back, before the process dies.
class CommitWindow {
 public:
  CommitWindow();
  CommitWindow(const CommitWindow&) = delete;
  CommitWindow& operator=(const CommitWindow&) = delete;
  // Closes the window; a signal that came meanwhile is taken now.
  ~CommitWindow();
  // False when an interrupt has begun already: nothing may then be renamed.
  bool open() const { return open_; }

 private:
  sigset_t saved_;
  bool open_ = false;
};

// While a prompt has changed the terminal on fd from `saved` to `prompt`: an interrupt puts
// `saved` back before the process ends, Ctrl-Z (SIGTSTP) puts it back before the process
// stops, and SIGCONT sets `prompt` again. clear_terminal_restore() ends this, once the prompt
// has restored the settings itself.
void set_terminal_restore(int fd, const termios& saved, const termios& prompt);
void clear_terminal_restore();

}  // namespace quorlix

#endif  // QUORLIX_IO_INTERRUPT_H_
