#include "io/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

namespace quorlix {
namespace {

// The signals whose default action ends the process without a core dump: the ones that a user,
// a terminal or a timer sends. SIGXFSZ is ignored instead (a file size limit comes back as a
// failed write), and the synchronous faults (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL) are left
// to their default, so that a sanitizer's or the kernel's report stays whole.
constexpr int kCleanupSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGALRM,
                                   SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU};

// A slot is free (0), being filled (1) or holds a name to remove (2). The handler reads only
// slots in state 2, whose name is complete.
struct TempSlot {
  std::atomic<int> state{0};
  int folder = AT_FDCWD;
  char name[4096];
};
TempSlot temp_slots[32];

// The commits in their renaming window, and whether an interrupt has begun: a window opens only
// before the interrupt has begun, and the interrupt waits for the windows that are open.
std::atomic<int> open_windows{0};
std::atomic<bool> interrupting{false};
// How long an interrupt waits for the commits: renames and a folder's sync, nothing more.
constexpr long kWindowWaitMs = 10000;

std::atomic<bool> terminal_saved{false};
int terminal_fd = -1;
termios terminal_settings, prompt_settings;
struct sigaction old_stop, old_continue, old_pipe;

void restore_terminal() {
  if (terminal_saved.load()) ::tcsetattr(terminal_fd, TCSANOW, &terminal_settings);
}

void on_continue(int) {
  if (terminal_saved.load()) ::tcsetattr(terminal_fd, TCSANOW, &prompt_settings);
}

// Stops the process the way SIGTSTP would have, with the terminal as the user had it.
void on_stop(int sig) {
  restore_terminal();
  struct sigaction stop = {}, ours = {};
  stop.sa_handler = SIG_DFL;
  ::sigaction(sig, &stop, &ours);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(sig);  // stops here until SIGCONT
  ::sigaction(sig, &ours, nullptr);
  on_continue(SIGCONT);
}

void on_interrupt(int sig) {
  interrupting.store(true);
  const timespec pause = {0, 1000000};
  for (long waited = 0; open_windows.load() > 0 && waited < kWindowWaitMs; ++waited) {
    ::nanosleep(&pause, nullptr);
  }
  for (TempSlot& slot : temp_slots) {
    if (slot.state.load() == 2) ::unlinkat(slot.folder, slot.name, 0);
  }
  if (terminal_saved.load()) {
    restore_terminal();
    (void)!::write(terminal_fd, "\n", 1);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered once this handler returns: the process dies of the signal
}

}  // namespace

void protect_process() {
  const rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::signal(SIGXFSZ, SIG_IGN);
  install_interrupt_cleanup();
}

static struct sigaction InterruptAction() {
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
  sigaddset(&action.sa_mask, SIGPIPE);
  action.sa_flags = SA_RESTART;
  return action;
}

void install_interrupt_cleanup() {
  const struct sigaction action = InterruptAction();
  for (int sig : kCleanupSignals) {
    struct sigaction old = {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // started with it ignored (nohup): keep that
    ::sigaction(sig, &action, nullptr);
  }
}

int remember_temp_file(int folder, const char* name) {
  const std::size_t length = std::strlen(name);
  if (length >= sizeof temp_slots[0].name) return -1;
  for (int i = 0; i < static_cast<int>(std::size(temp_slots)); ++i) {
    int expected = 0;
    if (temp_slots[i].state.compare_exchange_strong(expected, 1)) {
      temp_slots[i].folder = folder;
      std::memcpy(temp_slots[i].name, name, length + 1);
      temp_slots[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void forget_temp_file(int slot) {
  if (slot >= 0) temp_slots[slot].state.store(0);
}

CommitWindow::CommitWindow() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : kCleanupSignals) sigaddset(&blocked, sig);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
  // Counted before the interrupt is looked at, which sets its flag before it counts: one of
  // the two always sees the other.
  open_windows.fetch_add(1);
  open_ = !interrupting.load();
  if (!open_) open_windows.fetch_sub(1);
}

CommitWindow::~CommitWindow() {
  if (open_) open_windows.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void set_terminal_restore(int fd, const termios& saved, const termios& prompt) {
  terminal_saved.store(false);
  terminal_fd = fd;
  terminal_settings = saved;
  prompt_settings = prompt;
  terminal_saved.store(true);
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = on_stop;
  ::sigaction(SIGTSTP, &action, &old_stop);
  action.sa_handler = on_continue;
  ::sigaction(SIGCONT, &action, &old_continue);
  // A terminal that goes away under the prompt ends the process with the settings put back.
  const struct sigaction on_pipe = InterruptAction();
  ::sigaction(SIGPIPE, &on_pipe, &old_pipe);
}

void clear_terminal_restore() {
  terminal_saved.store(false);
  ::sigaction(SIGTSTP, &old_stop, nullptr);
  ::sigaction(SIGCONT, &old_continue, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
}

}  // namespace quorlix
