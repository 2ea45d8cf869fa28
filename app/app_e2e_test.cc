// End to end, as a person would: build/quorlix runs as its own process under the test's X
// server, and xdotool clicks its buttons and types into its entries.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace {

using quorlix::testing::FileExists;
using quorlix::testing::ReadFile;
using quorlix::testing::RunProcess;
using quorlix::testing::WriteFile;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(15);

// Where to click, relative to each window.
struct Point {
  int x, y;
};
constexpr Point kLaunchEncryption{200, 336}, kLaunchDecryption{200, 366}, kQuit{220, 396};
constexpr int kEntryX = 290;
constexpr int kRowY[] = {86, 146, 206, 266};  // the four rows' entries
constexpr Point kFileCommand{410, 336}, kImageCommand{430, 386}, kCancel{405, 430};
// The status line's area in a form window, left of the Cancel button.
constexpr int kStatusX = 90, kStatusY = 420, kStatusWidth = 280, kStatusHeight = 20;

std::string XEvents() { return quorlix::testing::BuildDir() + "/tests/x-events"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string Xdotool(std::vector<std::string> args) {
  // xdotool types the letters of a UTF-8 locale alone; the POSIX one of a bare login has none.
  args.insert(args.begin(), {"env", "LC_ALL=C.UTF-8", "xdotool"});
  quorlix::testing::ProcessResult r = RunProcess(args);
  EXPECT_NE(r.exit_code, 127) << "xdotool is needed for these tests";
  return r.out;
}

class DesktopTest : public quorlix::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "these tests need an X display (make test starts Xvfb)";
    // Put the non-ASCII letter that the tests type on the keyboard map before the program
    // starts, as a German layout has it. Otherwise xdotool remaps a spare key for each such
    // letter while typing, and the program sometimes reads the key before it sees the new map.
    quorlix::testing::ProcessResult mapped =
        RunProcess({"xmodmap", "-e", "keycode 248 = adiaeresis Adiaeresis"});
    ASSERT_EQ(mapped.exit_code, 0) << "xmodmap is needed for these tests: " << mapped.err;
  }

  void TearDown() override {
    quorlix::testing::StopProgram(pid_);
    TempDirTest::TearDown();
  }

  // Starts the program in the test's folder and waits for its main window.
  void Start() {
    pid_ = quorlix::testing::StartProgram(dir_);
    main_ = WaitForNewWindow({});
  }

  // The program's visible windows.
  std::vector<std::string> Windows() {
    return Lines(
        Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid_), "--name", "^QUORLIX$"}));
  }

  // Waits, for a bounded time, until a window that is not in before appears.
  std::string WaitForNewWindow(const std::vector<std::string>& before,
                               const std::vector<std::string>& search = {}) {
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      std::vector<std::string> now = search.empty() ? Windows() : Lines(Xdotool(search));
      for (const std::string& w : now) {
        if (std::find(before.begin(), before.end(), w) == before.end()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(150));  // let it draw
          return w;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no new window appeared within " << kWait.count() << " s";
    return "";
  }

  void WaitForWindowGone(const std::string& window) {
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      std::vector<std::string> visible = Lines(Xdotool({"search", "--onlyvisible", "--name", "."}));
      if (std::find(visible.begin(), visible.end(), window) == visible.end()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "window " << window << " did not close within " << kWait.count() << " s";
  }

  // Waits until the program's standard output holds `lines` non-empty lines or more.
  std::string WaitForStdout(const std::string& contains) {
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      std::string out = ReadFile(Path("stdout.txt"));
      if (out.find(contains) != std::string::npos) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string out = ReadFile(Path("stdout.txt"));
    ADD_FAILURE() << "standard output never showed \"" << contains << "\"; its last bytes are \""
                  << out.substr(out.size() > 200 ? out.size() - 200 : 0) << "\"";
    return ReadFile(Path("stdout.txt"));
  }

  int WaitForExit() {
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the program did not end within " << kWait.count() << " s";
    return -1;
  }

  // Raises the window first, as a window manager does when a person clicks into it.
  void Click(const std::string& window, Point at) {
    Xdotool({"windowraise", window, "mousemove", "--window", window, std::to_string(at.x),
             std::to_string(at.y), "click", "1"});
  }

  void TypeInto(const std::string& window, int row, const std::string& text) {
    Xdotool({"windowraise", window, "mousemove", "--window", window, std::to_string(kEntryX),
             std::to_string(kRowY[row]), "click", "1", "type", "--delay", "2", text});
  }

  void PressKey(const std::string& window, const std::string& key) {
    Xdotool({"windowraise", window, "mousemove", "--window", window, "20", "20", "sleep", "0.2",
             "key", key});
  }

  // Clicks the OK button of an error dialog, at the bottom of it, and waits until it closes.
  void ClickOkOf(const std::string& dialog) {
    std::string geometry = Xdotool({"getwindowgeometry", "--shell", dialog});
    int width = std::stoi(geometry.substr(geometry.find("WIDTH=") + 6));
    int height = std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7));
    Click(dialog, {width / 2, height - 18});
    WaitForWindowGone(dialog);
  }

  std::string OpenWindow(Point launcher) {
    std::vector<std::string> before = Windows();
    Click(main_, launcher);
    return WaitForNewWindow(before);
  }

  void ExpectKeyNowhere(const std::string& key) {
    for (const std::string& name : Entries()) {
      EXPECT_EQ(ReadFile(Path(name)).find(key), std::string::npos) << "the key is in " << name;
    }
  }

  // The share of dark pixels in a form window's status line, as the screen shows it.
  double StatusInk(const std::string& window) {
    quorlix::testing::ProcessResult r = RunProcess(
        {XEvents(), "dark-share", window, std::to_string(kStatusX), std::to_string(kStatusY),
         std::to_string(kStatusWidth), std::to_string(kStatusHeight)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? std::stod(r.out) : 0;
  }

  bool Alive() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  pid_t pid_ = -1;
  std::string main_;
};

// What encrypting with the one-letter key "k" makes of plain: each byte is 'k' minus it.
std::string EncryptedWithK(const std::string& plain) {
  std::string out = plain;
  for (char& c : out) c = static_cast<char>('k' - static_cast<unsigned char>(c));
  return out;
}

TEST_F(DesktopTest, EncryptAndDecryptFromFileByClicksAndTyping) {
  // The path is typed in UTF-8, its letter put on the keyboard map by SetUp; the key stays
  // ASCII.
  const std::string key = "Tq7-window-KEY-4410";
  const std::string plain =
      "Gr\xc3\xbc\xc3\x9f"
      "e aus der Datei\n" +
      quorlix::testing::RandomBytes(3000, 1);
  WriteFile(Path("pl\xc3\xa4in.txt"), plain);
  Start();

  const std::string enc = OpenWindow(kLaunchEncryption);
  TypeInto(enc, 0, "pl\xc3\xa4in.txt");
  TypeInto(enc, 1, "cipher.bin");
  TypeInto(enc, 3, key);
  Click(enc, kFileCommand);
  const std::string n = std::to_string(plain.size());
  WaitForStdout(n + "\n55\n");  // 1 + floor(sqrt(3022))

  const std::string dec = OpenWindow(kLaunchDecryption);
  TypeInto(dec, 1, "cipher.bin");
  TypeInto(dec, 2, "back.txt");
  TypeInto(dec, 3, key);
  Click(dec, kFileCommand);
  EXPECT_EQ(WaitForStdout(n + "\n55\n" + n + "\n"), n + "\n55\n" + n + "\n");
  EXPECT_TRUE(ReadFile(Path("back.txt")) == plain);
  EXPECT_TRUE(ReadFile(Path("cipher.bin")) != plain);
  EXPECT_EQ(Windows().size(), 3u) << "the main window and both command windows stay open";

  Click(main_, kQuit);
  EXPECT_EQ(WaitForExit(), 0);
  ExpectKeyNowhere(key);
}

TEST_F(DesktopTest, StegoEncryptAndDecryptFromImageWithEveryWayOfEndingThePreview) {
  const std::string key = "Hx2-stego-KEY-9913";
  const std::string plain = quorlix::testing::RandomBytes(500, 2);
  WriteFile(Path("plain.bin"), plain);
  quorlix::testing::WriteRandomPpm(Path("cover.ppm"), 64, 48, 5);
  Start();
  const std::string enc = OpenWindow(kLaunchEncryption);
  TypeInto(enc, 0, "plain.bin");
  TypeInto(enc, 1, "cipher.bin");
  TypeInto(enc, 2, "cover.ppm");
  TypeInto(enc, 3, key);

  const std::vector<std::string> preview_search = {
      "search", "--onlyvisible", "--name",
      "^QUORLIX preview: close it or press a key to save image.bmp$"};
  // Any key that the viewer does not use for zooming or moving ends it, as closing does.
  const char* const ways[] = {"Escape", "Return", "close"};
  std::string encrypt_lines;
  for (const std::string way : ways) {
    std::vector<std::string> before = Lines(Xdotool(preview_search));
    ::unlink(Path("image.bmp").c_str());
    Click(enc, kImageCommand);
    const std::string preview = WaitForNewWindow(before, preview_search);
    ASSERT_FALSE(preview.empty()) << way;
    EXPECT_FALSE(FileExists(Path("image.bmp"))) << "saved before the preview ended";
    if (way == "close") {
      ASSERT_EQ(RunProcess({XEvents(), "close", preview}).exit_code, 0);
    } else {
      PressKey(preview, way);
    }
    WaitForWindowGone(preview);
    encrypt_lines += "500\n\n\nstego encrypt start\n\n\n\nstego encrypt end \n\n";
    EXPECT_EQ(WaitForStdout(encrypt_lines), encrypt_lines) << way;
    EXPECT_TRUE(FileExists(Path("image.bmp"))) << way;
  }

  const std::string dec = OpenWindow(kLaunchDecryption);
  TypeInto(dec, 0, "image.bmp");
  TypeInto(dec, 1, "extracted.bin");
  TypeInto(dec, 2, "back.bin");
  TypeInto(dec, 3, key);
  Click(dec, kImageCommand);
  const std::string cipher = ReadFile(Path("cipher.bin"));
  const std::string expected = encrypt_lines + "\n\nstego  decrypt start\n\n64x48" + cipher +
                               "\n\nstego  decrypt end\n\n500\n";
  EXPECT_TRUE(WaitForStdout("decrypt end\n\n500\n") == expected) << "standard output differs";
  EXPECT_TRUE(ReadFile(Path("extracted.bin")) == cipher);
  EXPECT_TRUE(ReadFile(Path("back.bin")) == plain);
  ExpectKeyNowhere(key);
}

TEST_F(DesktopTest, FailureShowsADialogAndTheProgramGoesOn) {
  WriteFile(Path("real.txt"), "now it works");
  Start();
  const std::string enc = OpenWindow(kLaunchEncryption);
  TypeInto(enc, 0, "missing.txt");
  TypeInto(enc, 1, "out.bin");
  TypeInto(enc, 3, "k");
  std::vector<std::string> before = Windows();
  Click(enc, kFileCommand);
  const std::string dialog = WaitForNewWindow(before);
  ASSERT_FALSE(dialog.empty());
  ClickOkOf(dialog);
  EXPECT_NE(ReadFile(Path("stderr.txt"))
                .find("cannot open input file \"missing.txt\": No such file or directory\n"),
            std::string::npos);
  EXPECT_FALSE(FileExists(Path("out.bin")));
  EXPECT_EQ(ReadFile(Path("stdout.txt")), "") << "no count line for a failure";

  TypeInto(enc, 0, "");
  Xdotool({"mousemove", "--window", enc, std::to_string(kEntryX), std::to_string(kRowY[0]), "click",
           "1", "key", "ctrl+a", "type", "real.txt"});
  Click(enc, kFileCommand);
  WaitForStdout("12\n4\n");
  EXPECT_EQ(ReadFile(Path("out.bin")).size(), 12u);
}

// A cover that cannot be loaded gets the dialog that every failure gets, and nothing is
// written: the cover is loaded before the cipher step.
TEST_F(DesktopTest, CoverThatCannotBeLoadedShowsTheDialogAndWritesNothing) {
  WriteFile(Path("plain.bin"), "some bytes");
  WriteFile(Path("cover.png"), "\x89PNG\r\n\x1a\n but the rest is not a PNG");
  Start();
  const std::string enc = OpenWindow(kLaunchEncryption);
  TypeInto(enc, 0, "plain.bin");
  TypeInto(enc, 1, "cipher.bin");
  TypeInto(enc, 2, "cover.png");
  TypeInto(enc, 3, "k");
  std::vector<std::string> before = Windows();
  Click(enc, kImageCommand);
  const std::string dialog = WaitForNewWindow(before);
  ASSERT_FALSE(dialog.empty());
  ClickOkOf(dialog);
  EXPECT_NE(ReadFile(Path("stderr.txt")).find("cannot load image file \"cover.png\": "),
            std::string::npos);
  EXPECT_EQ(ReadFile(Path("stdout.txt")), "");
  EXPECT_FALSE(FileExists(Path("cipher.bin")));
  EXPECT_FALSE(FileExists(Path("image.bmp")));
  Click(main_, kQuit);
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(DesktopTest, ClosingTheMainWindowEndsTheProgramWhileOthersAreOpen) {
  Start();
  // The program allows no core dump, which could hold a key typed into it.
  std::ifstream limits("/proc/" + std::to_string(pid_) + "/limits");
  std::string line, core;
  while (std::getline(limits, line)) {
    if (line.rfind("Max core file size", 0) == 0) core = line;
  }
  EXPECT_EQ(RunProcess({"awk", "{print $5, $6}"}, core + "\n").out, "0 0\n") << core;
  OpenWindow(kLaunchEncryption);
  const std::string dec = OpenWindow(kLaunchDecryption);
  // Closing a command window leaves the program running.
  ASSERT_EQ(RunProcess({XEvents(), "close", dec}).exit_code, 0);
  WaitForWindowGone(dec);
  EXPECT_EQ(Windows().size(), 2u);
  ASSERT_EQ(RunProcess({XEvents(), "close", main_}).exit_code, 0);
  EXPECT_EQ(WaitForExit(), 0);
}

// A click on "Encrypt" and the window's close request reach the program in one read: the window
// goes, the program goes on, and the output is either untouched or complete.
TEST_F(DesktopTest, ClickAndCloseInOneFlushIsNoCrash) {
  for (std::size_t size : {std::size_t{2000}, std::size_t{64} << 20}) {
    const std::string plain = quorlix::testing::RandomBytes(size, 3);
    WriteFile(Path("plain.bin"), plain);
    ::unlink(Path("cipher.bin").c_str());
    if (pid_ < 0) Start();
    const std::string enc = OpenWindow(kLaunchEncryption);
    TypeInto(enc, 0, "plain.bin");
    TypeInto(enc, 1, "cipher.bin");
    TypeInto(enc, 3, "k");
    ASSERT_EQ(RunProcess({XEvents(), "click-and-close", enc, std::to_string(kFileCommand.x),
                          std::to_string(kFileCommand.y)})
                  .exit_code,
              0);
    WaitForWindowGone(enc);
    // The program still answers: a new window opens.
    ASSERT_TRUE(Alive()) << size << " bytes";
    const std::string again = OpenWindow(kLaunchEncryption);
    EXPECT_FALSE(again.empty()) << size << " bytes";
    ASSERT_EQ(RunProcess({XEvents(), "close", again}).exit_code, 0);
    WaitForWindowGone(again);
    if (FileExists(Path("cipher.bin"))) {
      EXPECT_TRUE(ReadFile(Path("cipher.bin")) == EncryptedWithK(plain)) << size << " bytes";
    }
    EXPECT_EQ(ReadFile(Path("stderr.txt")).find("Gtk-CRITICAL"), std::string::npos);
  }
  Click(main_, kQuit);
  EXPECT_EQ(WaitForExit(), 0);
}

// A double click on "Encrypt" with the input as the output encrypts the file once: when the
// first run has ended before the second click, and when it still runs.
TEST_F(DesktopTest, DoubleClickInPlaceEncryptsOnce) {
  Start();
  const std::string enc = OpenWindow(kLaunchEncryption);
  TypeInto(enc, 0, "file.bin");
  TypeInto(enc, 1, "file.bin");
  TypeInto(enc, 3, "k");
  std::string lines;
  for (std::size_t size : {std::size_t{1600}, std::size_t{128} << 20}) {
    const std::string plain = quorlix::testing::RandomBytes(size, 4);
    WriteFile(Path("file.bin"), plain);
    Xdotool({"windowraise", enc, "mousemove", "--window", enc, std::to_string(kFileCommand.x),
             std::to_string(kFileCommand.y), "click", "--repeat", "2", "--delay", "120", "1"});
    lines += std::to_string(size) + "\n";
    WaitForStdout(lines);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // time for a second run to show
    const std::string out = ReadFile(Path("stdout.txt"));
    EXPECT_EQ(out.substr(0, lines.size()), lines);
    lines = out;
    EXPECT_TRUE(ReadFile(Path("file.bin")) == EncryptedWithK(plain)) << size << " bytes";
  }
  EXPECT_EQ(Lines(lines).size(), 4u) << lines;  // a count and a key line for each run
}

// A command that writes into a FIFO nobody drains runs for as long as it likes: the screen shows
// its status line at work, another window opens and closes meanwhile, and Cancel ends it with
// every file as it was.
TEST_F(DesktopTest, LongCommandKeepsTheWindowsAliveAndCancelLeavesEveryFile) {
  WriteFile(Path("plain.bin"), quorlix::testing::RandomBytes(4 << 20, 5));
  WriteFile(Path("kept.bin"), "an earlier output");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);  // and never reads
  ASSERT_GE(reader, 0);
  Start();
  const std::string enc = OpenWindow(kLaunchEncryption);
  TypeInto(enc, 0, "plain.bin");
  TypeInto(enc, 1, "fifo");
  TypeInto(enc, 3, "k");
  const double blank = StatusInk(enc);
  Click(enc, kFileCommand);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double working = StatusInk(enc);
  EXPECT_GT(working, blank + 0.02) << "nothing is drawn in the status line while it runs";

  const std::string dec = OpenWindow(kLaunchDecryption);
  ASSERT_FALSE(dec.empty()) << "the program does not answer while the command runs";
  ASSERT_EQ(RunProcess({XEvents(), "close", dec}).exit_code, 0);
  WaitForWindowGone(dec);

  Click(enc, kCancel);
  const auto deadline = Clock::now() + kWait;
  double after = working;
  while (Clock::now() < deadline && std::abs(after - working) < 0.002) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = StatusInk(enc);
  }
  EXPECT_GT(after, blank + 0.02) << "the status line says nothing after Cancel";
  EXPECT_NE(after, working) << "the status line did not change after Cancel";
  ::close(reader);
  EXPECT_EQ(ReadFile(Path("kept.bin")), "an earlier output");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo", "kept.bin", "plain.bin", "stderr.txt",
                                                 "stdout.txt"}));
  EXPECT_EQ(ReadFile(Path("stdout.txt")), "") << "no count line for a cancelled command";
  Click(main_, kQuit);
  EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
