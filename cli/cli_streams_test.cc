// quorlix-cli under the conditions of a real shell: standard streams for "-", a FIFO as output,
// signals in the middle of a write, the key prompt on a pseudo-terminal, and the order in which
// a two-step command checks before it writes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/cli_test_support.h"

namespace quorlix {
namespace {

using testing::FileExists;
using testing::ProcessResult;
using testing::ReadFile;
using testing::WriteFile;
using Clock = std::chrono::steady_clock;

using testing::CliPath;

class CliStreamsTest : public testing::CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    WriteFile(Path("k"), "stream key\n");
  }
  // The transform of bytes with the key in k, by way of files.
  std::string Encrypted(const std::string& bytes) {
    WriteFile(Path("ref.in"), bytes);
    EXPECT_EQ(Cli({"encrypt", "--key-file", "k", "ref.in", "ref.out"}).exit_code, 0);
    std::string out = ReadFile(Path("ref.out"));
    ::unlink(Path("ref.in").c_str());
    ::unlink(Path("ref.out").c_str());
    return out;
  }
};

TEST_F(CliStreamsTest, DashIsStandardInputAndOutputWhereTheCommandAllowsIt) {
  const std::string plain = testing::RandomBytes(200000, 11);
  const std::string cipher = Encrypted(plain);
  ProcessResult piped = Cli({"encrypt", "--key-file", "k", "-", "-"}, plain);
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_TRUE(piped.out == cipher);
  WriteFile(Path("enc"), cipher);
  ProcessResult back = Cli({"decrypt", "--key-file", "k", "enc", "-"});
  EXPECT_TRUE(back.out == plain);

  testing::WriteRandomPpm(Path("cover.ppm"), 60, 60, 3);
  const std::string payload = testing::RandomBytes(900, 12);
  ASSERT_EQ(Cli({"hide", "-o", "hidden.bmp", "cover.ppm", "-"}, payload).exit_code, 0);
  ProcessResult extracted = Cli({"extract", "hidden.bmp", "-"});
  ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
  EXPECT_TRUE(extracted.out == payload);

  const std::string secret = testing::RandomBytes(700, 13);
  ProcessResult hid = Cli({"stego-encrypt", "--key-file", "k", "-", "enc2", "cover.ppm"}, secret);
  ASSERT_EQ(hid.exit_code, 0) << hid.err;
  ProcessResult told = Cli({"stego-decrypt", "--key-file", "k", "image.bmp", "got", "-"});
  ASSERT_EQ(told.exit_code, 0) << told.err;
  EXPECT_TRUE(told.out == secret);
  EXPECT_TRUE(ReadFile(Path("got")) == ReadFile(Path("enc2")));
  EXPECT_FALSE(FileExists(Path("-")));
}

TEST_F(CliStreamsTest, TwoOperandsCannotBothReadStandardInput) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } conflicts[] = {
      {{"encrypt", "--key-file", "-", "-", "out"},
       "quorlix-cli: encrypt: --key-file and INPUT cannot both read standard input\n"},
      {{"stego-encrypt", "--key-file=-", "-", "out", "cover"},
       "quorlix-cli: stego-encrypt: --key-file and INPUT cannot both read standard input\n"},
  };
  for (const Case& c : conflicts) {
    ProcessResult r = Cli(c.args, "key\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"k"}));
}

TEST_F(CliStreamsTest, FifoThatNobodyReadsDoesNotHang) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  WriteFile(Path("in"), "data");
  const auto start = Clock::now();
  ProcessResult r = Cli({"encrypt", "--key-file", "k", "in", "fifo"});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      r.err,
      "quorlix-cli: cannot write output file \"fifo\": it is a FIFO that no program is reading\n");
}

// The signals after which the process ends, and leaves nothing behind. Those that the handlers
// clean up after are re-raised, so the process dies of each; SIGKILL is never seen at all.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM, SIGVTALRM,
                                 SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU, SIGKILL};

// A signal in the middle of writing leaves no file beside the output, and the process dies of it.
TEST_F(CliStreamsTest, SignalDuringAWriteLeavesNoTemporaryFile) {
  for (int sig : kFatalSignals) {
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(input[0], 0);
      ::close(input[1]);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::execl(CliPath().c_str(), "quorlix-cli", "encrypt", "--key-file", "k", "-", "out",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(input[0]);
    // The pipe holds 64 KiB: once 1 MiB has gone in, the program has opened its output and is
    // writing it, waiting for more.
    const std::string chunk = testing::RandomBytes(1 << 20, 14);
    ASSERT_EQ(::write(input[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(input[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"k"})) << "signal " << sig;
  }
}

// SIGKILL at any moment of a hide or a Stego Encrypt leaves nothing beside the outputs but, in
// the moment between naming a finished output and renaming it into place, that finished output
// under its temporary name. Whatever it leaves is complete.
TEST_F(CliStreamsTest, KilledAtAnyMomentLeavesNothingBesideTheOutputs) {
  testing::WriteRandomPpm(Path("cover.ppm"), 2000, 1500, 9);  // slow enough to be cut
  WriteFile(Path("plain"), testing::RandomBytes(500000, 10));
  const std::vector<std::vector<std::string>> commands = {
      {"hide", "-o", "out.bmp", "cover.ppm", "plain"},
      {"hide", "-o", "out.png", "cover.ppm", "plain"},
      {"stego-encrypt", "--key-file", "k", "-o", "out.png", "plain", "enc", "cover.ppm"},
  };
  const std::vector<std::string> outputs = {"out.bmp", "out.png", "enc"};
  auto clean = [&] {
    for (const std::string& name : outputs) ::unlink(Path(name).c_str());
  };
  for (const std::vector<std::string>& args : commands) {
    clean();
    const std::vector<std::string> before = Entries();
    const auto start = Clock::now();
    ASSERT_EQ(Cli(args).exit_code, 0) << args[0];
    const auto whole = Clock::now() - start;
    std::map<std::string, std::string> complete;
    for (const std::string& name : outputs) {
      if (testing::FileExists(Path(name))) complete[name] = ReadFile(Path(name));
    }
    for (int tenth = 1; tenth < 10; tenth += 2) {
      clean();
      pid_t pid = ::fork();
      if (pid == 0) {
        if (::chdir(dir_.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv = {const_cast<char*>("quorlix-cli")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(CliPath().c_str(), argv.data());
        ::_exit(127);
      }
      std::this_thread::sleep_for(whole * tenth / 10);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      const std::string when = args[0] + " killed at " + std::to_string(tenth) + "/10";
      for (const std::string& name : Entries()) {
        if (std::find(before.begin(), before.end(), name) != before.end()) continue;
        // An output, or a temporary of one: ".NAME.tmp-" and six letters.
        std::string output = name;
        if (name.size() > 12 && name[0] == '.' && name.compare(name.size() - 11, 5, ".tmp-") == 0) {
          output = name.substr(1, name.size() - 12);
        }
        ASSERT_EQ(complete.count(output), 1u) << when << " left " << name;
        EXPECT_TRUE(ReadFile(Path(name)) == complete[output])
            << when << ": " << name << " is not complete";
        ::unlink(Path(name).c_str());
      }
    }
  }
}

TEST_F(CliStreamsTest, NothingIsWrittenWhenALaterCheckFails) {
  testing::WriteRandomPpm(Path("small.ppm"), 10, 10, 5);  // holds 30 bytes
  WriteFile(Path("plain"), std::string(31, 'p'));
  WriteFile(Path("enc"), "stale output");
  WriteFile(Path("empty-key"), "\n");
  testing::WriteRandomPpm(Path("cover.ppm"), 40, 40, 6);
  WriteFile(Path("short"), "short");
  ASSERT_EQ(Cli({"hide", "-o", "hidden.bmp", "cover.ppm", "short"}).exit_code, 0);
  WriteFile(Path("extracted"), "kept");
  const auto before = Entries();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"stego-encrypt", "--key-file", "k", "plain", "enc", "small.ppm"},
       "quorlix-cli: cover \"small.ppm\" holds 30 bytes; \"plain\" needs 31\n"},
      {{"stego-encrypt", "--key-file", "k", "plain", "enc", "missing.png"},
       "quorlix-cli: cannot open image file \"missing.png\": No such file or directory\n"},
      {{"stego-encrypt", "--key-file", "k", "plain", "no/enc", "cover.ppm"},
       "quorlix-cli: cannot write output file \"no/enc\": No such file or directory\n"},
      {{"stego-encrypt", "--key-file", "k", "plain", "enc", "cover.ppm", "-o", "no/x.bmp"},
       "quorlix-cli: cannot write image file \"no/x.bmp\": No such file or directory\n"},
      {{"stego-decrypt", "--key-file", "empty-key", "hidden.bmp", "extracted", "out"},
       "quorlix-cli: the key is empty: it needs at least one character\n"},
      {{"stego-decrypt", "--key-file", "k", "hidden.bmp", "extracted", "no/out"},
       "quorlix-cli: cannot write output file \"no/out\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // A stream input is read whole first, up to what the cover holds, so the check still comes
  // before anything is written.
  ProcessResult streamed =
      Cli({"stego-encrypt", "--key-file", "k", "-", "enc", "small.ppm"}, std::string(31, 's'));
  EXPECT_EQ(streamed.exit_code, 1);
  EXPECT_EQ(streamed.err,
            "quorlix-cli: cover \"small.ppm\" holds 30 bytes; \"standard input\" needs more than "
            "that\n");
  EXPECT_EQ(ReadFile(Path("enc")), "stale output");
  EXPECT_EQ(ReadFile(Path("extracted")), "kept");
  EXPECT_EQ(Entries(), before);
}

// A new output takes the permissions of what it is made from, as cp gives them: an extracted
// or decrypted secret is no more readable than the file it came from.
TEST_F(CliStreamsTest, NewOutputsTakeThePermissionsOfTheirSources) {
  testing::WriteRandomPpm(Path("cover.ppm"), 40, 40, 3);
  WriteFile(Path("secret"), "the plain text");
  ASSERT_EQ(::chmod(Path("secret").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(Path("cover.ppm").c_str(), 0640), 0);
  const mode_t mask = ::umask(022);
  struct Case {
    std::vector<std::string> args;
    const char* output;
    mode_t mode;
  } cases[] = {
      {{"encrypt", "--key-file", "k", "secret", "enc"}, "enc", 0600},
      {{"decrypt", "--key-file", "k", "enc", "dec"}, "dec", 0600},
      {{"hide", "-o", "hidden.bmp", "cover.ppm", "secret"}, "hidden.bmp", 0600},
      {{"hide", "-o", "open.bmp", "cover.ppm", "k"}, "open.bmp", 0640},  // k is 0644
      {{"extract", "open.bmp", "extracted"}, "extracted", 0640},
      {{"stego-encrypt", "--key-file", "k", "-o", "s.bmp", "secret", "s.enc", "cover.ppm"},
       "s.bmp",
       0600},
      {{"stego-decrypt", "--key-file", "k", "s.bmp", "s.got", "s.back"}, "s.back", 0600},
  };
  ASSERT_EQ(::chmod(Path("k").c_str(), 0644), 0);
  for (const Case& c : cases) {
    ProcessResult r = Cli(c.args);
    ASSERT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
    struct stat st;
    ASSERT_EQ(::stat(Path(c.output).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.args[0] << " " << c.output;
  }
  ::umask(mask);
  EXPECT_EQ(ReadFile(Path("s.back")), "the plain text");
}

// An output is on disk before it has a name: its unnamed file is synced before it is linked to
// its name or to the temporary name that is renamed over the target, as the system calls that
// strace sees show. (A power cut cannot show it: the cut comes at one moment only.) The input
// is of mode 0600, which the output takes, so that no change of mode syncs it a second time.
TEST_F(CliStreamsTest, AnOutputIsSyncedBeforeItIsNamed) {
  WriteFile(Path("secret"), testing::RandomBytes(100000, 3));
  ASSERT_EQ(::chmod(Path("secret").c_str(), 0600), 0);
  // LeakSanitizer cannot run under ptrace; the rest of AddressSanitizer can.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options =
      "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
  for (const char* when : {"new", "replacing"}) {
    const testing::ProcessResult traced =
        testing::RunProcess({"strace", "-f", "-qq", "-o", Path("trace"), "-E", options, "-e",
                             "trace=fsync,fdatasync,linkat,renameat,renameat2,rename", CliPath(),
                             "encrypt", "--key-file", "k", "secret", "enc"},
                            "", dir_);
    ASSERT_EQ(traced.exit_code, 0) << when << ": strace (Debian's strace) " << traced.err;
    const std::string trace = ReadFile(Path("trace"));
    const std::size_t link = trace.find("linkat(AT_FDCWD, \"/proc/self/fd/");
    ASSERT_NE(link, std::string::npos) << when << ":\n" << trace;
    const std::size_t fd_at = link + std::strlen("linkat(AT_FDCWD, \"/proc/self/fd/");
    const std::string fd = trace.substr(fd_at, trace.find('"', fd_at) - fd_at);
    const std::size_t synced = trace.find(" fsync(" + fd + ")");
    EXPECT_LT(synced, link) << when << ": not synced before it was named:\n" << trace;
    EXPECT_EQ(trace.find("rename") < link, false) << when << ":\n" << trace;
  }
}

// Outputs that would destroy their own input or the key are refused before anything is read;
// an output whose other hard links keep the old content is written, with a warning.
TEST_F(CliStreamsTest, AliasesOfTheInputAndTheKeyAreRefused) {
  // encrypt a - >> a and the like: standard output is the input file itself.
  ASSERT_EQ(
      Cli({"encrypt", "--sealed", "--key-file", "k", "-", "s"}, "sealed plain text").exit_code, 0);
  const std::string sealed = ReadFile(Path("s"));
  for (const auto& [command, input, content] :
       {std::tuple<const char*, const char*, std::string>{"encrypt", "a", "some plain text"},
        {"encrypt --sealed", "a", "some plain text"},
        {"decrypt --sealed", "s", sealed}}) {
    WriteFile(Path(input), content);
    ProcessResult appended = testing::RunProcess(
        {"sh", "-c", "\"$0\" " + std::string(command) + " --key-file k $1 - >> $1", CliPath(),
         input},
        "", dir_);
    EXPECT_EQ(appended.exit_code, 1) << command;
    EXPECT_EQ(appended.err, std::string("quorlix-cli: cannot write output file \"standard "
                                        "output\": it is the input file \"") +
                                input + "\" itself\n")
        << command;
    EXPECT_TRUE(ReadFile(Path(input)) == content) << command;
  }
  WriteFile(Path("a"), "some plain text");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"encrypt", "--key-file", "k", "a", "k"},
        std::vector<std::string>{"stego-encrypt", "--key-file", "k", "a", "k", "cover.ppm"}}) {
    ProcessResult r = Cli(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "quorlix-cli: " + args[0] +
                  ": the key file \"k\" is also \"k\", which the command would overwrite");
  }
  EXPECT_EQ(ReadFile(Path("k")), "stream key\n");
  ASSERT_EQ(::link(Path("a").c_str(), Path("a-link").c_str()), 0);
  ProcessResult in_place = Cli({"encrypt", "--key-file", "k", "a", "a"});
  EXPECT_EQ(in_place.exit_code, 0);
  EXPECT_EQ(in_place.err,
            "quorlix-cli: \"a\" has 1 other hard link, which keeps the old content\n");
  EXPECT_EQ(ReadFile(Path("a-link")), "some plain text");
  EXPECT_NE(ReadFile(Path("a")), "some plain text");
}

// An output that is a file the command reads is refused before anything is written, by the
// file it is and not by its name: the cover photo, the image to extract from, the payload. The
// two allowances stay: an output may be its input (in place), and an image its own cover.
TEST_F(CliStreamsTest, OutputsThatAreInputsAreRefused) {
  testing::WriteRandomPpm(Path("photo.ppm"), 100, 80, 21);
  ASSERT_EQ(Cli({"hide", "-o", "c.png", "photo.ppm", "k"}).exit_code, 0);
  WriteFile(Path("notes.txt"), "plain notes");
  ASSERT_EQ(Cli({"stego-encrypt", "--key-file", "k", "-o", "img.png", "notes.txt", "enc", "c.png"})
                .exit_code,
            0);
  ASSERT_EQ(Cli({"stego-encrypt", "--sealed", "--key-file", "k", "-o", "simg.png", "notes.txt",
                 "senc", "c.png"})
                .exit_code,
            0);
  ASSERT_EQ(::link(Path("c.png").c_str(), Path("c-link.png").c_str()), 0);
  WriteFile(Path("p.bmp"), "a payload that is named like an image");
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  } cases[] = {
      {{"stego-encrypt", "--key-file", "k", "-o", "x.bmp", "notes.txt", "c.png", "c.png"},
       "cannot write output file \"c.png\": it is the cover \"c.png\" too"},
      {{"stego-encrypt", "--key-file", "k", "-o", "x.bmp", "notes.txt", "c-link.png", "c.png"},
       "cannot write output file \"c-link.png\": it is the cover \"c.png\" too"},
      {{"stego-encrypt", "--sealed", "--key-file", "k", "-o", "x.png", "notes.txt", "c.png",
        "c.png"},
       "cannot write output file \"c.png\": it is the cover \"c.png\" too"},
      {{"stego-encrypt", "--key-file", "k", "-o", "p.bmp", "p.bmp", "enc2", "c.png"},
       "cannot write image file \"p.bmp\": it is the input file \"p.bmp\" too"},
      {{"hide", "-o", "p.bmp", "photo.ppm", "p.bmp"},
       "cannot write image file \"p.bmp\": it is the payload file \"p.bmp\" too"},
      {{"extract", "img.png", "img.png"},
       "cannot write destination file \"img.png\": it is the image file \"img.png\" too"},
      {{"stego-decrypt", "--key-file", "k", "img.png", "img.png", "out"},
       "cannot write input file \"img.png\": it is the image file \"img.png\" too"},
      {{"stego-decrypt", "--key-file", "k", "img.png", "x", "img.png"},
       "cannot write output file \"img.png\": it is the image file \"img.png\" too"},
      {{"stego-decrypt", "--sealed", "--key-file", "k", "simg.png", "simg.png", "out"},
       "cannot write input file \"simg.png\": it is the image file \"simg.png\" too"},
      {{"analyze", "--plot", "img.png", "img.png"},
       "cannot write plot file \"img.png\": it is the image file \"img.png\" too"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> before = Entries();
    std::vector<std::string> contents;
    for (const std::string& name : before) contents.push_back(ReadFile(Path(name)));
    ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0] << " " << c.refusal;
    EXPECT_EQ(r.err.rfind("quorlix-cli: " + c.refusal, 0), 0u) << r.err;
    EXPECT_EQ(Entries(), before) << c.refusal;
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_TRUE(ReadFile(Path(before[i])) == contents[i]) << before[i] << " changed";
    }
  }
  // In place, and an image over its own cover.
  const std::string cover = ReadFile(Path("c.png"));
  ProcessResult allowed =
      Cli({"stego-encrypt", "--key-file", "k", "-o", "c.png", "notes.txt", "notes.txt", "c.png"});
  EXPECT_EQ(allowed.exit_code, 0) << allowed.err;
  EXPECT_NE(ReadFile(Path("c.png")), cover);
  EXPECT_NE(ReadFile(Path("notes.txt")), "plain notes");
}

// A quorlix-cli run on a pseudo-terminal, as in an interactive shell.
class OnTerminal {
 public:
  // With as_job, the program runs in a process group of its own under a parent that acts as its
  // shell, so that Ctrl-Z can stop it (the kernel ignores stop signals for an orphaned group).
  // With unprivileged, root runs it as the user nobody.
  OnTerminal(const std::string& dir, std::vector<std::string> args, bool as_job = false,
             bool unprivileged = true) {
    // Run as an unprivileged user, who may not reach the build folder.
    const std::string cli = unprivileged ? testing::ReachableCliPath() : CliPath();
    int report[2];
    if (::pipe(report) != 0) std::abort();
    pid_t pid = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::close(report[0]);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      // Not root, so that the owner of /proc/PID shows whether the process may dump core.
      if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        ::_exit(125);
      }
      pid_t program = as_job ? ::fork() : 0;
      if (program == 0) {
        if (as_job) {
          ::setpgid(0, 0);
          ::signal(SIGTTOU, SIG_IGN);
          ::tcsetpgrp(0, ::getpgrp());
          ::signal(SIGTTOU, SIG_DFL);
        }
        pid_t self = ::getpid();
        (void)!::write(report[1], &self, sizeof self);
        std::vector<char*> argv = {const_cast<char*>("quorlix-cli")};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(cli.c_str(), argv.data());
        ::_exit(127);
      }
      int status = 0;
      while (::waitpid(program, &status, 0) < 0) {
      }
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ::close(report[1]);
    waiter_ = pid;
    if (::read(report[0], &program_, sizeof program_) != sizeof program_) program_ = -1;
    ::close(report[0]);
  }
  ~OnTerminal() {
    if (waiter_ > 0) {
      ::kill(program_, SIGKILL);
      ::kill(waiter_, SIGKILL);
      ::waitpid(waiter_, nullptr, 0);
    }
    ::close(master_);
  }

  pid_t program() const { return program_; }

  // Reads what the terminal shows until it holds text, for at most 10 s.
  bool WaitFor(const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (shown_.find(text) == std::string::npos && Clock::now() < deadline) {
      pollfd p = {master_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char chunk[256];
        ssize_t got = ::read(master_, chunk, sizeof chunk);
        if (got > 0) shown_.append(chunk, static_cast<std::size_t>(got));
      }
    }
    return shown_.find(text) != std::string::npos;
  }
  void Type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
  bool Echo() const {
    termios t;
    return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO);
  }
  // The program's exit: its status, or 128 + the signal that ended it.
  int Exit() {
    int status = 0;
    ::waitpid(waiter_, &status, 0);
    waiter_ = -1;
    // Take in what is left to show: the terminal reports an error once nothing holds it open.
    for (;;) {
      pollfd p = {master_, POLLIN, 0};
      char chunk[256];
      ssize_t got = ::poll(&p, 1, 200) > 0 ? ::read(master_, chunk, sizeof chunk) : 0;
      if (got <= 0) break;
      shown_.append(chunk, static_cast<std::size_t>(got));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& shown() const { return shown_; }

 private:
  int master_ = -1;
  pid_t waiter_ = -1, program_ = -1;
  std::string shown_;
};

// Whether the process is stopped (state T in /proc/PID/stat).
bool Stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
}

template <typename Predicate>
bool Eventually(Predicate p) {
  for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return p();
}

class KeyPromptTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    WriteFile(Path("in"), "plain text");
    ::chmod(dir_.c_str(), 0777);  // the prompt runs as an unprivileged user
  }
};

TEST_F(KeyPromptTest, EveryWayOutRestoresTheEcho) {
  struct Case {
    std::string what;
    std::string keys;  // typed at the prompt; empty: the signal instead
    int exit_code;     // the program's, 128 + signal for a signal
    int signal = 0;
  };
  std::vector<Case> cases = {
      {"Ctrl-C", "\x03", 128 + SIGINT}, {"Ctrl-\\", "\x1c", 128 + SIGQUIT},
      {"end of file", "\x04", 2},       {"an empty key", "\n", 2},
      {"a key", "typed key\n", 0},
  };
  for (int sig :
       {SIGHUP, SIGTERM, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU, SIGPIPE}) {
    cases.push_back({strsignal(sig), "", 128 + sig, sig});
  }
  for (const Case& c : cases) {
    ::unlink(Path("out").c_str());
    OnTerminal term(dir_, {"decrypt", "in", "out"});
    ASSERT_TRUE(term.WaitFor("Key: ")) << c.what << ": no prompt; it showed " << term.shown();
    EXPECT_FALSE(term.Echo()) << c.what << ": echo is on at the prompt";
    if (c.signal) {
      ::kill(term.program(), c.signal);
    } else {
      term.Type(c.keys);
    }
    EXPECT_EQ(term.Exit(), c.exit_code) << c.what << "; it showed " << term.shown();
    EXPECT_TRUE(term.Echo()) << c.what << ": echo stayed off";
    EXPECT_EQ(FileExists(Path("out")), c.exit_code == 0) << c.what;
    EXPECT_EQ(term.shown().find("typed key"), std::string::npos) << "the key was echoed";
  }
}

TEST_F(KeyPromptTest, EncryptingAsksTwiceAndWritesNothingOnAMismatch) {
  {
    OnTerminal term(dir_, {"encrypt", "in", "out"});
    ASSERT_TRUE(term.WaitFor("Key: "));
    term.Type("first\n");
    ASSERT_TRUE(term.WaitFor("Key again: "));
    term.Type("other\n");
    EXPECT_EQ(term.Exit(), 2);
    EXPECT_NE(term.shown().find("quorlix-cli: the two keys typed differ; nothing was written"),
              std::string::npos)
        << term.shown();
    EXPECT_FALSE(FileExists(Path("out")));
  }
  OnTerminal term(dir_, {"encrypt", "in", "out"});
  ASSERT_TRUE(term.WaitFor("Key: "));
  term.Type("same\n");
  ASSERT_TRUE(term.WaitFor("Key again: "));
  term.Type("same\n");
  EXPECT_EQ(term.Exit(), 0) << term.shown();
  EXPECT_TRUE(FileExists(Path("out")));
}

TEST_F(KeyPromptTest, CtrlZGivesTheTerminalBackAndContinuingHidesTheKeyAgain) {
  OnTerminal term(dir_, {"decrypt", "in", "out"}, /*as_job=*/true);
  ASSERT_TRUE(term.WaitFor("Key: "));
  EXPECT_FALSE(term.Echo());
  term.Type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(Eventually([&] { return Stopped(term.program()); })) << "Ctrl-Z did not stop it";
  EXPECT_TRUE(term.Echo()) << "stopped with echo off";
  ::kill(term.program(), SIGCONT);
  ASSERT_TRUE(Eventually([&] { return !Stopped(term.program()) && !term.Echo(); }))
      << "echo is on again after SIGCONT";
  term.Type("key after stop\n");
  EXPECT_EQ(term.Exit(), 0) << term.shown();
  EXPECT_TRUE(term.Echo());
  EXPECT_EQ(term.shown().find("key after stop"), std::string::npos) << "the key was echoed";
}

// A core dump would hold the key: the process allows none, and says it may not be dumped.
TEST_F(KeyPromptTest, NoCoreDumpsWhileTheKeyIsInMemory) {
  OnTerminal term(dir_, {"decrypt", "in", "out"});
  ASSERT_TRUE(term.WaitFor("Key: "));
  const std::string proc = "/proc/" + std::to_string(term.program());
  std::ifstream limits(proc + "/limits");
  std::string line, core;
  while (std::getline(limits, line)) {
    if (line.rfind("Max core file size", 0) == 0) core = line;
  }
  EXPECT_EQ(testing::RunProcess({"awk", "{print $5, $6}"}, core + "\n").out, "0 0\n") << core;
  // The kernel gives the files of a process that may not be dumped to root.
  struct stat st;
  ASSERT_EQ(::stat((proc + "/status").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the process may still dump core";
  term.Type("k\n");
  EXPECT_EQ(term.Exit(), 0);
}

// The command lines of the man page's examples, as a shell reads them: "\-" is "-", and a line
// that ends in a backslash goes on on the next.
std::vector<std::vector<std::string>> ManPageExamples() {
  std::istringstream page(ReadFile(testing::SourceFile("man/quorlix-cli.1")));
  std::vector<std::vector<std::string>> examples;
  std::string line, command;
  bool inside = false;
  while (std::getline(page, line)) {
    if (line.rfind(".SH ", 0) == 0) {
      inside = line == ".SH EXAMPLES";
      continue;
    }
    if (!inside || line.rfind('.', 0) == 0) continue;
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
    for (std::size_t at; (at = line.find("\\e")) != std::string::npos;) line.replace(at, 2, "\\");
    if (command.empty() && line.rfind("quorlix-cli ", 0) != 0) continue;
    command += line;
    if (!command.empty() && command.back() == '\\') {
      command.back() = ' ';
      continue;
    }
    std::istringstream words(command);
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    examples.push_back(std::vector<std::string>(args.begin() + 1, args.end()));
    command.clear();
  }
  return examples;
}

// Every example of the man page runs as it is written, in order, in a folder with the files
// that it names, on a terminal that types the key where it is asked for; each succeeds, and the
// file comes back whole from each way of hiding it.
TEST_F(KeyPromptTest, TheManPagesExamplesWork) {
  const std::string notes = "Meet at the old harbour at nine.\n";
  WriteFile(Path("notes.txt"), notes);
  WriteFile(Path("holiday.jpg"), ReadFile(testing::TestData("sealed-jpeg-cover.jpg")));
  WriteFile(Path("key.txt"), "the key of the examples\n");
  const std::vector<std::vector<std::string>> examples = ManPageExamples();
  ASSERT_FALSE(examples.empty()) << "no examples found in man/quorlix-cli.1";
  for (const std::vector<std::string>& args : examples) {
    std::string line = "quorlix-cli";
    for (const std::string& a : args) line += " " + a;
    const std::string& command = args.at(0);
    const bool key_file = std::find(args.begin(), args.end(), "--key-file") != args.end();
    int prompts = 0;
    if (!key_file && (command == "encrypt" || command == "stego-encrypt")) prompts = 2;
    if (!key_file && (command == "decrypt" || command == "stego-decrypt")) prompts = 1;
    OnTerminal term(dir_, args, /*as_job=*/false, /*unprivileged=*/false);
    for (int i = 0; i < prompts; ++i) {
      ASSERT_TRUE(term.WaitFor(i == 0 ? "Key: " : "Key again: "))
          << line << ": no prompt; it showed " << term.shown();
      term.Type("the typed key\n");
    }
    EXPECT_EQ(term.Exit(), 0) << line << "\nshowed: " << term.shown();
    if (args.back() == "-") {
      EXPECT_NE(term.shown().find("Meet at the old harbour"), std::string::npos)
          << line << " did not show the file; it showed " << term.shown();
    }
  }
  EXPECT_EQ(ReadFile(Path("notes-back.txt")), notes);
}

}  // namespace
}  // namespace quorlix
