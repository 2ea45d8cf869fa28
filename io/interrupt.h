// What an interrupted process leaves behind. Every signal that would end the process quietly
// (HUP, INT, QUIT, TERM, ALRM, VTALRM, PROF, USR1, USR2, XCPU, and PIPE while a key prompt is
// up) removes the named temporary files that are still being written and puts back the
// terminal settings that a key prompt changed; the process then dies of the signal, so its
// caller sees it (a shell reports 128 + the signal). Everything the handler touches is
// async-signal-safe. Unnamed temporary files need nothing: they vanish with the process.
#ifndef QUORLIX_IO_INTERRUPT_H_
#define QUORLIX_IO_INTERRUPT_H_

#include <termios.h>

namespace quorlix {

// Sets the process up once, at the start of main: no core dumps (they would hold the key), a
// file size limit reported as a failed write instead of a kill, and the handlers above.
void protect_process();

// The signals after which the handlers clean up.
void install_interrupt_cleanup();

// A temporary file to remove if the process is interrupted. Returns a slot for
// forget_temp_file, or -1 when the path cannot be remembered (too long, or too many at once).
int remember_temp_file(const char* path);
void forget_temp_file(int slot);

// While a prompt has changed the terminal on fd from `saved` to `prompt`: an interrupt puts
// `saved` back before the process ends, Ctrl-Z (SIGTSTP) puts it back before the process
// stops, and SIGCONT sets `prompt` again. clear_terminal_restore() ends this, once the prompt
// has restored the settings itself.
void set_terminal_restore(int fd, const termios& saved, const termios& prompt);
void clear_terminal_restore();

}  // namespace quorlix

#endif  // QUORLIX_IO_INTERRUPT_H_
