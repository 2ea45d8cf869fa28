// The windows built in this process under the test's X server: their layout, the launch
// buttons, and the file commands run through real button clicks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_runner.h"
#include "app/createwindow.h"
#include "app/createwindow2.h"
#include "app/mywindow.h"
#include "cipher/key_cipher.h"
#include "tests/test_support.h"

// From gdkx.h, whose X11 macros would clash with the test framework's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace {

using quorlix::testing::ReadFile;
using quorlix::testing::WriteFile;

void PumpEvents() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// Runs the main loop until done() holds, for at most 10 s.
template <typename Done>
bool PumpUntil(Done&& done) {
  const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) {
    gtk_main_iteration_do(false);
    if (!gtk_events_pending()) g_usleep(1000);
  }
  return done();
}

// Runs the main loop for the given time.
// The file chooser that is showing, or null.
Gtk::FileChooserDialog* VisibleChooser() {
  for (Gtk::Window* top : Gtk::Window::list_toplevels()) {
    auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(top);
    if (chooser && chooser->get_visible()) return chooser;
  }
  return nullptr;
}

void PumpFor(int milliseconds) {
  const gint64 until = g_get_monotonic_time() + milliseconds * G_TIME_SPAN_MILLISECOND;
  PumpUntil([&] { return g_get_monotonic_time() >= until; });
}

// Runs the main loop until no command of any window runs and nothing is pending, for at most
// 30 s: commands run on threads of their own and end through the main loop.
void WaitForCommands() {
  const gint64 until = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while ((quorlix::app::CommandRunner::AnyRunning() || gtk_events_pending()) &&
         g_get_monotonic_time() < until) {
    gtk_main_iteration_do(false);
    if (!gtk_events_pending()) g_usleep(1000);
  }
  EXPECT_FALSE(quorlix::app::CommandRunner::AnyRunning()) << "a command still runs after 30 s";
}

struct Placed {
  std::string type;  // "label", "entry", "button" or "box"
  std::string text;  // label or button text; for an entry "hidden" or "visible"
  int x, y;
};

// Our own additions have mnemonics; the design's texts are literal.
bool HasMnemonic(const std::string& text) {
  return text == "_Cancel" || text.rfind("_Seal", 0) == 0;
}

std::vector<Placed> Children(Gtk::Fixed& fixed) {
  std::vector<Placed> placed;
  for (Gtk::Widget* child : fixed.get_children()) {
    int x = -1, y = -1;
    gtk_container_child_get(GTK_CONTAINER(fixed.gobj()), child->gobj(), "x", &x, "y", &y, nullptr);
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
      EXPECT_FALSE(label->get_use_underline()) << label->get_text();
      placed.push_back({"label", label->get_text(), x, y});
    } else if (dynamic_cast<Gtk::Box*>(child)) {
      placed.push_back({"box", "", x, y});
    } else if (auto* entry = dynamic_cast<Gtk::Entry*>(child)) {
      EXPECT_TRUE(entry->get_hexpand());
      placed.push_back({"entry", entry->get_visibility() ? "visible" : "hidden", x, y});
    } else if (auto* button = dynamic_cast<Gtk::Button*>(child)) {
      EXPECT_EQ(button->get_use_underline(), HasMnemonic(button->get_label()))
          << button->get_label();
      placed.push_back({"button", button->get_label(), x, y});
    } else {
      placed.push_back({"other", "", x, y});
    }
  }
  return placed;
}

void ExpectLayout(Gtk::Window& window, Gtk::Fixed& fixed, const std::vector<Placed>& expected) {
  EXPECT_EQ(window.get_title(), "QUORLIX");
  int width = 0, height = 0;
  window.get_default_size(width, height);
  EXPECT_EQ(width, 500);
  EXPECT_EQ(height, 500);
  EXPECT_EQ(window.property_window_position().get_value(), Gtk::WIN_POS_CENTER);
  std::vector<Placed> actual = Children(fixed);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].type, expected[i].type) << "child " << i;
    EXPECT_EQ(actual[i].text, expected[i].text) << "child " << i;
    EXPECT_EQ(actual[i].x, expected[i].x) << "child " << i << " " << expected[i].text;
    EXPECT_EQ(actual[i].y, expected[i].y) << "child " << i << " " << expected[i].text;
  }
}

template <typename T>
T* ChildAt(Gtk::Fixed& fixed, std::size_t index) {
  auto* child = dynamic_cast<T*>(fixed.get_children().at(index));
  EXPECT_NE(child, nullptr) << "child " << index;
  return child;
}

TEST(MainWindowTest, Layout) {
  mywindow window;
  ExpectLayout(window, *window.fixed,
               {{"label", "QUORLIX", 160, 110},
                {"label", "TEAM", 200, 150},
                {"label", "File cipher", 110, 190},
                {"label", "Image hiding", 110, 220},
                {"label", "Interface", 110, 250},
                {"label", "1.0", 250, 190},
                {"label", "1.0", 250, 220},
                {"label", "1.0", 250, 250},
                {"button", "Click here to start Encryption", 120, 320},
                {"button", "Click here to start Decryption", 120, 350},
                {"button", "Quit", 200, 380}});
}

TEST(FormWindowTest, EncryptionLayout) {
  createwindow window;
  ExpectLayout(window, *window.fixed,
               {{"label", "ENCRYPTION", 200, 10},
                {"label", "Enter Input File ", 90, 70},
                {"label", "Enter Output File ", 90, 130},
                {"label", "Enter Image File ", 90, 190},
                {"label", "Enter Key ", 90, 250},
                {"entry", "visible", 210, 70},
                {"entry", "visible", 210, 130},
                {"entry", "visible", 210, 190},
                {"entry", "hidden", 210, 250},
                {"button", "Encrypt", 380, 320},
                {"button", "Stego Encrypt", 380, 370},
                {"box", "", 90, 420},
                {"button", "_Cancel", 380, 415},
                {"button", "_Seal (strong encryption, hidden positions)", 90, 288},
                {"button", "Survives sharing", 110, 318},
                {"button", "Social networks and mail", 130, 346},
                {"button", "Messengers (1,600 px)", 130, 374}});
}

TEST(FormWindowTest, DecryptionLayout) {
  createwindow2 window;
  ExpectLayout(window, *window.fixed,
               {{"label", "DECRYPTION", 200, 10},
                {"label", "Enter Image File ", 90, 70},
                {"label", "Enter Input File ", 90, 130},
                {"label", "Enter Output File ", 90, 190},
                {"label", "Enter Key ", 90, 250},
                {"entry", "visible", 210, 70},
                {"entry", "visible", 210, 130},
                {"entry", "visible", 210, 190},
                {"entry", "hidden", 210, 250},
                {"button", "Decrypt from file", 380, 320},
                {"button", "Decrypt from image", 380, 370},
                {"box", "", 90, 420},
                {"button", "_Cancel", 380, 415},
                {"button", "_Seal (strong encryption, hidden positions)", 90, 288}});
}

// Form windows' children: 0 heading, 1-4 labels, 5-8 entries, 9-10 buttons, 11 the status area
// (the status line with the progress bar below it), 12 Cancel, 13 Seal.
Gtk::Label* StatusLine(Gtk::Fixed& fixed) {
  auto* area = ChildAt<Gtk::Box>(fixed, 11);
  return area ? dynamic_cast<Gtk::Label*>(area->get_children().at(0)) : nullptr;
}
template <typename W>
void ExpectLabelledStretchedEntries() {
  W window;
  window.show();
  PumpEvents();
  Gtk::Fixed& fixed = *window.fixed;
  auto entry_widths = [&] {
    std::vector<int> widths;
    for (int row = 0; row < 4; ++row)
      widths.push_back(ChildAt<Gtk::Entry>(fixed, 5 + row)->get_allocated_width());
    return widths;
  };
  for (int row = 0; row < 4; ++row) {
    Gtk::Label* label = ChildAt<Gtk::Label>(fixed, 1 + row);
    Gtk::Entry* entry = ChildAt<Gtk::Entry>(fixed, 5 + row);
    EXPECT_EQ(label->get_mnemonic_widget(), entry) << row;
    std::string name = label->get_text();
    name.pop_back();  // the label's trailing blank
    EXPECT_EQ(entry->get_accessible()->get_name(), name) << row;
    // From x = 210 to the right margin: the window is 500 wide or, for its widest button, more.
    EXPECT_EQ(entry->get_allocation().get_x() - fixed.get_allocation().get_x(), 210);
    EXPECT_EQ(210 + entry->get_allocated_width() + 20, fixed.get_allocated_width()) << row;
    EXPECT_GE(entry->get_allocated_width(), 270) << row;
  }
  Gtk::Label* status = StatusLine(fixed);
  Gtk::Widget* area = ChildAt<Gtk::Box>(fixed, 11);
  EXPECT_EQ(90 + area->get_allocated_width() + 20, fixed.get_allocated_width());
  const int one_line = status->get_allocated_height();
  status->set_text(
      "a long line of text, long enough that it must wrap within the window's "
      "right margin rather than run past it, which it does");
  for (int i = 0; i < 100 && status->get_allocated_height() == one_line; ++i) {
    PumpEvents();
    g_usleep(10000);
  }
  EXPECT_EQ(90 + area->get_allocated_width() + 20, fixed.get_allocated_width());
  EXPECT_GT(status->get_allocated_height(), one_line);
  EXPECT_EQ(status->get_accessible()->get_name(), status->get_text());
  // Wider and narrower again: the entries follow the window.
  const std::vector<int> before = entry_widths();
  const int first_width = fixed.get_allocated_width();
  auto resize_to = [&](int width) {  // the X server answers in its own time
    window.resize(width, 500);
    for (int i = 0; i < 200 && fixed.get_allocated_width() != width; ++i) {
      PumpEvents();
      g_usleep(10000);
    }
  };
  resize_to(800);
  for (int w : entry_widths()) EXPECT_EQ(w, 800 - 210 - 20);
  resize_to(first_width);
  EXPECT_EQ(entry_widths(), before);
  window.hide();
  PumpEvents();
}

TEST(FormWindowTest, LabelsNameTheirEntriesAndEntriesReachTheRightMargin) {
  ExpectLabelledStretchedEntries<createwindow>();
  ExpectLabelledStretchedEntries<createwindow2>();
}

TEST(FormWindowTest, TooltipShowsAPathButNeverTheKey) {
  createwindow window;
  const std::string path = "/a/rather/long/path/to/a/folder/with/the/notes/that/are/kept.txt";
  for (int row = 0; row < 3; ++row) {
    Gtk::Entry* entry = ChildAt<Gtk::Entry>(*window.fixed, 5 + row);
    entry->set_text(path);
    EXPECT_EQ(entry->get_tooltip_text(), path);
    entry->set_text("");
    EXPECT_FALSE(entry->get_has_tooltip());
  }
  Gtk::Entry* key = ChildAt<Gtk::Entry>(*window.fixed, 8);
  key->set_text("secret key text");
  EXPECT_FALSE(key->get_has_tooltip());
  EXPECT_EQ(key->get_tooltip_text(), "");
}

TEST(MainWindowTest, EachLaunchClickOpensANewWindow) {
  mywindow main;
  Gtk::Button* launch_encryption = ChildAt<Gtk::Button>(*main.fixed, 8);
  Gtk::Button* launch_decryption = ChildAt<Gtk::Button>(*main.fixed, 9);
  launch_encryption->clicked();
  createwindow* first = main.encryption_window;
  launch_encryption->clicked();
  createwindow* second = main.encryption_window;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->get_visible());
  EXPECT_TRUE(second->get_visible());
  launch_decryption->clicked();
  ASSERT_NE(main.decryption_window, nullptr);
  EXPECT_TRUE(main.decryption_window->get_visible());
  for (Gtk::Window* w : std::vector<Gtk::Window*>{first, second, main.decryption_window})
    w->close();
  PumpEvents();
}

TEST(MainWindowTest, ClosedWindowIsFreedAndOthersStay) {
  mywindow main;
  ChildAt<Gtk::Button>(*main.fixed, 8)->clicked();
  createwindow* closed = main.encryption_window;
  ChildAt<Gtk::Button>(*main.fixed, 8)->clicked();
  createwindow* kept = main.encryption_window;
  bool freed = false;
  closed->add_destroy_notify_callback(&freed, [](void* flag) -> void* {
    *static_cast<bool*>(flag) = true;
    return nullptr;
  });
  closed->close();
  PumpEvents();
  EXPECT_TRUE(freed);
  EXPECT_TRUE(kept->get_visible());
  kept->close();
  PumpEvents();
}

class CommandClickTest : public quorlix::testing::TempDirTest {
 protected:
  static Gtk::Entry* Entry(Gtk::Fixed& fixed, int row) {
    return ChildAt<Gtk::Entry>(fixed, 5 + row);
  }
  static Gtk::Button* Button(Gtk::Fixed& fixed, int which) {
    return ChildAt<Gtk::Button>(fixed, 9 + which);
  }
  static Gtk::Label* Status(Gtk::Fixed& fixed) { return StatusLine(fixed); }
};

TEST_F(CommandClickTest, EncryptAndDecryptFromFileThroughTheButtons) {
  const std::string plain =
      "Gr\xc3\xbc\xc3\x9f"
      "e\n" +
      quorlix::testing::RandomBytes(5000, 3);
  WriteFile(Path("pl\xc3\xa4in.txt"), plain);
  createwindow enc;
  Entry(*enc.fixed, 0)->set_text(Path("pl\xc3\xa4in.txt"));
  Entry(*enc.fixed, 1)->set_text(Path("cipher"));
  Entry(*enc.fixed, 2)->set_text("ignored by Encrypt");
  Entry(*enc.fixed, 3)->set_text("k\xc3\xa9y");
  createwindow2 dec;
  Entry(*dec.fixed, 1)->set_text(Path("cipher"));
  Entry(*dec.fixed, 2)->set_text(Path("back"));
  Entry(*dec.fixed, 3)->set_text("k\xc3\xa9y");

  ::testing::internal::CaptureStdout();
  Button(*enc.fixed, 0)->clicked();
  WaitForCommands();
  Button(*dec.fixed, 0)->clicked();
  WaitForCommands();
  const std::string n = std::to_string(plain.size());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), n + "\n71\n" + n + "\n");  // 1 + sqrt(5007)
  EXPECT_EQ(ReadFile(Path("back")), plain);
  EXPECT_EQ(enc.get_focus(), Button(*enc.fixed, 0)) << "the focus is not back on Encrypt";
  EXPECT_EQ(dec.get_focus(), Button(*dec.fixed, 0));
  EXPECT_NE(ReadFile(Path("cipher")), plain);
}

TEST_F(CommandClickTest, EachWindowReadsOnlyItsOwnEntries) {
  WriteFile(Path("a"), "first window");
  WriteFile(Path("b"), "second window");
  createwindow one, two;
  for (auto [window, name] : {std::pair{&one, "a"}, std::pair{&two, "b"}}) {
    Entry(*window->fixed, 0)->set_text(Path(name));
    Entry(*window->fixed, 1)->set_text(Path(std::string(name) + ".out"));
    Entry(*window->fixed, 3)->set_text(name);
  }
  ::testing::internal::CaptureStdout();
  Button(*two.fixed, 0)->clicked();
  WaitForCommands();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(quorlix::testing::FileExists(Path("a.out")));
  EXPECT_EQ(ReadFile(Path("b.out")).size(), 13u);
  // The key entry is read afresh on every click.
  Entry(*two.fixed, 3)->set_text("other key");
  ::testing::internal::CaptureStdout();
  Button(*two.fixed, 0)->clicked();
  WaitForCommands();
  ::testing::internal::GetCapturedStdout();
  WriteFile(Path("b.expect"), "second window");
  ASSERT_TRUE(quorlix::transform_file(Path("b.expect"), Path("b.expect.out"), "other key").ok());
  EXPECT_EQ(ReadFile(Path("b.out")), ReadFile(Path("b.expect.out")));
}

// What the error dialog of a click showed: its text, type, modality and parent.
struct ShownDialog {
  std::string text;       // the primary text
  std::string secondary;  // the detail, and what to do
  int width = 0;          // as allocated
  Gtk::MessageType type = Gtk::MESSAGE_OTHER;
  bool modal = false;
  Gtk::Window* parent = nullptr;
};

// Clicks button, waits for its command, and answers the error dialog that it opens; returns
// what the dialog showed.
ShownDialog ClickAndDismissTheDialog(Gtk::Button& button) {
  ShownDialog shown;
  button.clicked();
  WaitForCommands();
  for (Gtk::Window* top : Gtk::Window::list_toplevels()) {
    if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(top); dialog && dialog->get_visible()) {
      shown.text = dialog->property_text().get_value();
      shown.secondary = dialog->property_secondary_text().get_value();
      shown.width = dialog->get_allocated_width();
      shown.type = dialog->property_message_type().get_value();
      shown.modal = dialog->get_modal();
      shown.parent = dialog->get_transient_for();
      dialog->response(Gtk::RESPONSE_OK);
      PumpEvents();
      EXPECT_FALSE(dialog->get_visible()) << "the dialog stays after its answer";
    }
  }
  return shown;
}

// A failed command shows a modal error dialog over its window: a short primary text, then the
// engine's message, with a capital, and what to do. The focus goes to the entry it names.
TEST_F(CommandClickTest, FailureShowsAnErrorDialog) {
  createwindow window;
  window.show();
  ASSERT_TRUE(PumpUntil([&] { return window.get_mapped(); }));
  Entry(*window.fixed, 0)->set_text(Path("missing"));
  Entry(*window.fixed, 1)->set_text(Path("out"));
  Entry(*window.fixed, 3)->set_text("k");
  ::testing::internal::CaptureStderr();
  const ShownDialog shown = ClickAndDismissTheDialog(*Button(*window.fixed, 0));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string message =
      "cannot open input file \"" + Path("missing") + "\": No such file or directory";
  EXPECT_EQ(shown.text, "Cannot open input file");
  EXPECT_EQ(shown.secondary,
            "C" + message.substr(1) +
                ".\n\nCheck the name in \u201cEnter Input File\u201d, or choose the file with the "
                "button at the end of the entry (Ctrl+O).");
  EXPECT_EQ(window.get_focus(), Entry(*window.fixed, 0));
  EXPECT_EQ(shown.type, Gtk::MESSAGE_ERROR);
  EXPECT_TRUE(shown.modal);
  EXPECT_EQ(shown.parent, &window);
  EXPECT_NE(err.find(message + "\n"), std::string::npos);
  EXPECT_FALSE(quorlix::testing::FileExists(Path("out")));
  window.hide();
}

// Each image command checks all it can before its first step writes: a failed check leaves
// every file as it was.
TEST_F(CommandClickTest, ImageCommandsCheckBeforeTheyWrite) {
  quorlix::testing::WriteRandomPpm(Path("small.ppm"), 10, 10, 3);  // holds 30 bytes
  WriteFile(Path("plain"), std::string(31, 'p'));
  WriteFile(Path("out"), "stale output");
  WriteFile(Path("extracted"), "kept");
  createwindow enc;
  enc.show();
  Entry(*enc.fixed, 0)->set_text(Path("plain"));
  Entry(*enc.fixed, 1)->set_text(Path("out"));
  Entry(*enc.fixed, 2)->set_text(Path("small.ppm"));
  Entry(*enc.fixed, 3)->set_text("k");
  createwindow2 dec;
  dec.show();
  Entry(*dec.fixed, 0)->set_text(Path("small.ppm"));
  Entry(*dec.fixed, 1)->set_text(Path("extracted"));
  Entry(*dec.fixed, 2)->set_text(Path("out"));
  Entry(*dec.fixed, 3)->set_text("");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const ShownDialog too_small = ClickAndDismissTheDialog(*Button(*enc.fixed, 1));
  const ShownDialog no_key = ClickAndDismissTheDialog(*Button(*dec.fixed, 1));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(too_small.text, "The cover image is too small");
  EXPECT_EQ(too_small.secondary,
            "Cover \"" + Path("small.ppm") + "\" holds 30 bytes; \"" + Path("plain") +
                "\" needs 31.\n\nChoose a larger cover image, or a smaller file.");
  EXPECT_EQ(no_key.text, "Enter Key is empty");
  EXPECT_EQ(ReadFile(Path("out")), "stale output");
  EXPECT_EQ(ReadFile(Path("extracted")), "kept");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"extracted", "out", "plain", "small.ppm"}));
  enc.hide();
  dec.hide();
}

// Whether a status line names a step of a running command.
bool IsStepText(const std::string& text) {
  for (const char* step :
       {"Working\u2026", "Encrypting\u2026", "Decrypting\u2026", "Deriving the key\u2026",
        "Reading the cover\u2026", "Reading the image\u2026", "Hiding\u2026", "Extracting\u2026",
        "Waiting for the preview to close (it then saves ", "Writing\u2026"}) {
    if (text.rfind(step, 0) == 0) return true;
  }
  return false;
}

// Ends the preview that a command is about to show, from another thread: the command holds the
// main loop until the preview ends.
std::thread EndPreviewWhenItShows() {
  return std::thread([] {
    const char* kTitle = "^QUORLIX preview: close it or press a key to save ";
    // Within a time, so that a command that failed before its preview fails its test instead
    // of holding it until the suite's timeout.
    const std::string window =
        quorlix::testing::RunProcess(
            {"timeout", "40", "xdotool", "search", "--sync", "--onlyvisible", "--name", kTitle})
            .out;
    if (window.empty()) return;
    const std::string id = window.substr(0, window.find('\n'));
    // Again until it goes: a slow run (under valgrind) may not be listening yet.
    for (int tries = 0; tries < 60; ++tries) {
      quorlix::testing::RunProcess({"xdotool", "windowraise", id, "mousemove", "--window", id, "20",
                                    "20", "sleep", "0.2", "key", "Escape", "sleep", "0.3"});
      if (quorlix::testing::RunProcess({"xdotool", "search", "--onlyvisible", "--name", kTitle})
              .out.empty()) {
        return;
      }
    }
  });
}

// After each command the status line says what it did, with the count and the full path; while
// the command runs it names each step. A failure shows its message there and in the dialog.
TEST_F(CommandClickTest, StatusLineSaysWhatEachCommandDid) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);  // "Stego Encrypt" saves image.bmp here
  WriteFile(Path("plain"), quorlix::testing::RandomBytes(3000, 8));
  quorlix::testing::WriteRandomPpm(Path("cover.ppm"), 260, 260, 9);
  quorlix::testing::WriteRandomPpm(Path("noise.ppm"), 400, 400, 10);
  ASSERT_TRUE(quorlix::testing::Cjpeg({"-quality", "90"}, Path("noise.ppm"), Path("cover.jpg")));
  createwindow enc;
  createwindow2 dec;
  enc.show();
  dec.show();
  std::vector<std::string> shown;
  for (Gtk::Fixed* fixed : {enc.fixed.get(), dec.fixed.get()}) {
    Gtk::Label* status = Status(*fixed);
    status->property_label().signal_changed().connect(
        [&shown, status] { shown.push_back(status->get_text()); });
  }
  Entry(*enc.fixed, 0)->set_text(Path("plain"));
  Entry(*enc.fixed, 2)->set_text(Path("cover.ppm"));
  Entry(*enc.fixed, 3)->set_text("k");
  Entry(*dec.fixed, 0)->set_text(Path("image.bmp"));
  Entry(*dec.fixed, 3)->set_text("k");
  const std::string wrong_key = " (a wrong key gives unreadable output: it cannot be detected)";
  // After the design's hiding, what an analysis of the image would say.
  const std::string analysis = "; analysis: likely holds LSB-replaced data in about ";
  struct Case {
    const char* what;
    Gtk::Fixed* fixed;
    int button;
    bool sealed;
    std::vector<std::pair<int, std::string>> entries;  // row, text
    std::string status;
  } cases[] = {
      {"Encrypt",
       enc.fixed.get(),
       0,
       false,
       {{1, Path("cipher")}},
       "Encrypted 3,000 bytes into " + Path("cipher")},
      {"Stego Encrypt",
       enc.fixed.get(),
       1,
       false,
       {{1, Path("cipher")}},
       "Hid 3,000 bytes in " + Path("image.bmp") + analysis},
      {"Decrypt from file",
       dec.fixed.get(),
       0,
       false,
       {{1, Path("cipher")}, {2, Path("back")}},
       "Decrypted 3,000 bytes into " + Path("back") + wrong_key},
      {"Decrypt from image",
       dec.fixed.get(),
       1,
       false,
       {{1, Path("extracted")}, {2, Path("back2")}},
       "Recovered 3,000 bytes into " + Path("back2") + wrong_key},
      {"Encrypt, sealed",
       enc.fixed.get(),
       0,
       true,
       {{1, Path("sealed")}},
       "Sealed 3,000 bytes into " + Path("sealed")},
      {"Decrypt from file, sealed",
       dec.fixed.get(),
       0,
       true,
       {{1, Path("sealed")}, {2, Path("back3")}},
       "Unsealed 3,000 bytes into " + Path("back3")},
      {"Stego Encrypt, sealed",
       enc.fixed.get(),
       1,
       true,
       {{1, Path("sealed")}},
       "Sealed and hid 3,000 bytes in " + Path("image.bmp") +
           "; that is more than the 1,251 bytes recommended for this cover: allowed, but easier "
           "to detect"},
      {"Decrypt from image, sealed",
       dec.fixed.get(),
       1,
       true,
       {{1, Path("extracted")}, {2, Path("back4")}},
       "Unsealed 3,000 bytes into " + Path("back4")},
      // A JPEG cover, sealed, stays a JPEG: image.jpg.
      {"Stego Encrypt, sealed, a JPEG cover",
       enc.fixed.get(),
       1,
       true,
       {{1, Path("sealed")}, {2, Path("cover.jpg")}},
       "Sealed and hid 3,000 bytes in " + Path("image.jpg") +
           "; that is more than the 1,228 bytes recommended for this cover: allowed, but easier "
           "to detect"},
      {"Decrypt from image, sealed, a JPEG",
       dec.fixed.get(),
       1,
       true,
       {{0, Path("image.jpg")}, {1, Path("extracted")}, {2, Path("back5")}},
       "Unsealed 3,000 bytes into " + Path("back5")},
  };
  for (const Case& c : cases) {
    for (const auto& [row, text] : c.entries) Entry(*c.fixed, row)->set_text(text);
    for (Gtk::Fixed* fixed : {enc.fixed.get(), dec.fixed.get()}) {
      ChildAt<Gtk::CheckButton>(*fixed, 13)->set_active(c.sealed);
    }
    shown.clear();
    std::thread ender;
    if (std::string(c.what).rfind("Stego Encrypt", 0) == 0) ender = EndPreviewWhenItShows();
    // The console lines are not this test's; what a failure prints must not go with them.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Button(*c.fixed, c.button)->clicked();
    WaitForCommands();
    if (ender.joinable()) ender.join();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // "Working…", the steps, then what it did; a preview names the image saved after it.
    ASSERT_GE(shown.size(), 2u) << c.what;
    EXPECT_EQ(shown.front(), "Working\u2026") << c.what;
    for (std::size_t i = 1; i + 1 < shown.size(); ++i) {
      EXPECT_TRUE(IsStepText(shown[i])) << c.what << ": " << shown[i];
    }
    if (std::string(c.what).rfind("Stego Encrypt", 0) == 0) {
      const std::string waiting =
          std::string("Waiting for the preview to close (it then saves ") +
          (c.status.find("image.jpg") != std::string::npos ? "image.jpg" : "image.bmp") + ")";
      EXPECT_NE(std::find(shown.begin(), shown.end(), waiting), shown.end()) << c.what;
    }
    const std::string& last = shown.back();
    EXPECT_EQ(last.substr(0, c.status.size()), c.status) << c.what;
    if (c.status.find(analysis) != std::string::npos) {
      const std::string end = "% of its samples (sealing hides better)";
      EXPECT_EQ(last.substr(last.size() - std::min(end.size(), last.size())), end) << last;
    } else {
      EXPECT_EQ(last, c.status) << c.what;
    }
  }
  Entry(*dec.fixed, 0)->set_text(Path("image.bmp"));  // the JPEG's cases took it
  auto quietly_click = [](Gtk::Button& button) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ShownDialog shown = ClickAndDismissTheDialog(button);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return shown;
  };
  EXPECT_EQ(ReadFile(Path("back")), ReadFile(Path("plain")));
  EXPECT_EQ(ReadFile(Path("back2")), ReadFile(Path("plain")));
  EXPECT_EQ(ReadFile(Path("back3")), ReadFile(Path("plain")));
  EXPECT_EQ(ReadFile(Path("back4")), ReadFile(Path("plain")));
  EXPECT_EQ(ReadFile(Path("back5")), ReadFile(Path("plain")));
  // A wrong key, sealed: the dialog says so, and nothing is written.
  Entry(*dec.fixed, 3)->set_text("not k");
  const ShownDialog refused = quietly_click(*Button(*dec.fixed, 1));
  EXPECT_EQ(refused.text, "Cannot unseal image file");
  EXPECT_EQ(refused.secondary.rfind("Cannot unseal image file \"" + Path("image.bmp") +
                                        "\": wrong key, or this holds no sealed data.",
                                    0),
            0u)
      << refused.secondary;
  EXPECT_EQ(dec.get_focus(), Entry(*dec.fixed, 3)) << "a wrong key takes the focus to the key";
  Entry(*dec.fixed, 3)->set_text("k");
  for (Gtk::Fixed* fixed : {enc.fixed.get(), dec.fixed.get()}) {
    ChildAt<Gtk::CheckButton>(*fixed, 13)->set_active(false);
  }
  // A failure: its message, in the status line as in the dialog.
  for (const Case& c : cases) {
    if (c.sealed) continue;
    const int input_row = c.fixed == enc.fixed.get() ? 0 : (c.button == 0 ? 1 : 0);
    const std::string saved = Entry(*c.fixed, input_row)->get_text();
    Entry(*c.fixed, input_row)->set_text(Path("missing"));
    const ShownDialog dialog = quietly_click(*Button(*c.fixed, c.button));
    EXPECT_FALSE(dialog.text.empty()) << c.what;
    const std::string line = Status(*c.fixed)->get_text();
    EXPECT_FALSE(line.empty()) << c.what;
    EXPECT_EQ(dialog.secondary.rfind(line, 0), 0u) << c.what << ": " << line;
    Entry(*c.fixed, input_row)->set_text(saved);
  }
  ASSERT_EQ(::chdir(cwd), 0);
  enc.hide();
  dec.hide();
}

// "Survives sharing", under Seal and only while it is ticked, saves image.jpg for the channel
// chosen, and the status line names the trade-off; the decryption window, sealed, opens it
// after a recompression with nothing more to choose.
TEST_F(CommandClickTest, SurvivesSharingSavesAJpegThatOpensAfterARecompression) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);  // the image is saved here
  WriteFile(Path("plain"), quorlix::testing::RandomBytes(150, 11));
  quorlix::testing::WritePhotoPpm(Path("cover.ppm"), 480, 360, 4);
  createwindow enc;
  createwindow2 dec;
  enc.show();
  dec.show();
  auto* seal = ChildAt<Gtk::CheckButton>(*enc.fixed, 13);
  auto* survives = ChildAt<Gtk::CheckButton>(*enc.fixed, 14);
  auto* messenger = ChildAt<Gtk::RadioButton>(*enc.fixed, 16);
  seal->set_active(false);
  EXPECT_FALSE(survives->get_sensitive());
  seal->set_active(true);
  EXPECT_TRUE(survives->get_sensitive());
  EXPECT_FALSE(messenger->get_sensitive());
  survives->set_active(true);
  EXPECT_TRUE(messenger->get_sensitive());
  Entry(*enc.fixed, 0)->set_text(Path("plain"));
  Entry(*enc.fixed, 1)->set_text(Path("sealed"));
  Entry(*enc.fixed, 2)->set_text(Path("cover.ppm"));
  Entry(*enc.fixed, 3)->set_text("k");
  for (bool for_messengers : {false, true}) {
    messenger->set_active(for_messengers);
    std::thread ender = EndPreviewWhenItShows();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Button(*enc.fixed, 1)->clicked();
    WaitForCommands();
    ender.join();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Status(*enc.fixed)->get_text(), "Sealed and hid 150 bytes in " + Path("image.jpg") +
                                                  "; \"image.jpg\": " + quorlix::kRobustTradeOff +
                                                  "; 150 bytes is more than the 43 recommended for "
                                                  "this cover: allowed, but easier to detect");
    ASSERT_EQ(
        quorlix::testing::RunProcess({"djpeg", "-outfile", Path("decoded.ppm"), Path("image.jpg")})
            .exit_code,
        0);
    ASSERT_TRUE(
        quorlix::testing::Cjpeg({"-quality", "80"}, Path("decoded.ppm"), Path("shared.jpg")));
    ChildAt<Gtk::CheckButton>(*dec.fixed, 13)->set_active(true);
    Entry(*dec.fixed, 0)->set_text(Path("shared.jpg"));
    Entry(*dec.fixed, 1)->set_text(Path("extracted"));
    Entry(*dec.fixed, 2)->set_text(Path("back"));
    Entry(*dec.fixed, 3)->set_text("k");
    ::testing::internal::CaptureStdout();
    Button(*dec.fixed, 1)->clicked();
    WaitForCommands();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Status(*dec.fixed)->get_text(), "Unsealed 150 bytes into " + Path("back"));
    EXPECT_EQ(ReadFile(Path("back")), ReadFile(Path("plain"))) << for_messengers;
  }
  ASSERT_EQ(::chdir(cwd), 0);
  enc.hide();
  dec.hide();
}

// How much of a widget's area, drawn as the screen shows it, is dark: text on the window's
// light background.
double DarkShare(Gtk::Widget& widget) {
  const Gtk::Allocation area = widget.get_allocation();
  Gtk::Widget* top = widget.get_toplevel();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, top->get_allocated_width(),
                                             top->get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  cr->set_source_rgb(1, 1, 1);
  cr->paint();
  gtk_widget_draw(top->gobj(), cr->cobj());
  surface->flush();
  int x0 = 0, y0 = 0;
  widget.translate_coordinates(*top, 0, 0, x0, y0);
  int dark = 0, all = 0;
  const unsigned char* data = surface->get_data();
  for (int y = y0; y < y0 + area.get_height() && y < surface->get_height(); ++y) {
    for (int x = x0; x < x0 + area.get_width() && x < surface->get_width(); ++x) {
      const unsigned char* px = data + y * surface->get_stride() + 4 * x;
      ++all;
      if (px[0] + px[1] + px[2] < 3 * 128) ++dark;
    }
  }
  return all ? static_cast<double>(dark) / all : 0;
}

// A click and the window's close request that come together: the window goes, the command is
// cancelled or ends, the program goes on, and the output is untouched or complete.
TEST_F(CommandClickTest, ClosingAsTheCommandStartsIsNoCrash) {
  const std::string plain = quorlix::testing::RandomBytes(64 << 20, 5);
  WriteFile(Path("plain"), plain);
  mywindow main;
  for (int round = 0; round < 3; ++round) {
    ChildAt<Gtk::Button>(*main.fixed, 8)->clicked();
    createwindow* window = main.encryption_window;
    bool freed = false;
    window->add_destroy_notify_callback(&freed, [](void* flag) -> void* {
      *static_cast<bool*>(flag) = true;
      return nullptr;
    });
    Entry(*window->fixed, 0)->set_text(Path("plain"));
    Entry(*window->fixed, 1)->set_text(Path("cipher"));
    Entry(*window->fixed, 3)->set_text("k");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Button(*window->fixed, 0)->clicked();
    window->close();
    WaitForCommands();
    PumpUntil([&] { return freed; });
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(freed) << "the closed window was not freed";
    const std::string cipher = ReadFile(Path("cipher"));
    EXPECT_TRUE(cipher.empty() || cipher.size() == plain.size()) << cipher.size() << " bytes";
    EXPECT_EQ(Entries(), cipher.empty() ? std::vector<std::string>{"plain"}
                                        : (std::vector<std::string>{"cipher", "plain"}));
    ::unlink(Path("cipher").c_str());
  }
  EXPECT_TRUE(main.get_realized() || !main.get_visible());
}

// A double click on "Encrypt", in place: one encryption, whether the second click comes while
// the first runs or after it has ended.
TEST_F(CommandClickTest, DoubleClickEncryptsOnce) {
  Glib::PropertyProxy<int> double_click =
      Gtk::Settings::get_default()->property_gtk_double_click_time();
  double_click = 5000;  // long enough for a slow run under valgrind or a sanitizer
  for (std::size_t size : {std::size_t{1600}, std::size_t{32} << 20}) {
    const std::string plain = quorlix::testing::RandomBytes(size, 6);
    WriteFile(Path("file"), plain);
    createwindow window;
    window.show();
    Entry(*window.fixed, 0)->set_text(Path("file"));
    Entry(*window.fixed, 1)->set_text(Path("file"));
    Entry(*window.fixed, 3)->set_text("k");
    ::testing::internal::CaptureStdout();
    Button(*window.fixed, 0)->clicked();
    if (size == 1600) WaitForCommands();  // the first has ended before the second comes
    Button(*window.fixed, 0)->clicked();
    WaitForCommands();
    ::testing::internal::GetCapturedStdout();
    WriteFile(Path("reference"), plain);
    ASSERT_TRUE(quorlix::transform_file(Path("reference"), Path("reference"), "k").ok());
    EXPECT_TRUE(ReadFile(Path("file")) == ReadFile(Path("reference"))) << size << " bytes";
    window.hide();
  }
  double_click = 1;
}

// A command that waits on a FIFO nobody drains: the status line names its step on the
// screen, other windows open and close meanwhile, and Cancel stops it with every file as it was.
TEST_F(CommandClickTest, LongCommandLeavesTheWindowsAliveAndCancelLeavesEveryFile) {
  WriteFile(Path("plain"), quorlix::testing::RandomBytes(4 << 20, 7));
  WriteFile(Path("kept"), "an earlier output");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  mywindow main;
  main.show();
  ChildAt<Gtk::Button>(*main.fixed, 8)->clicked();
  createwindow& window = *main.encryption_window;
  Entry(*window.fixed, 0)->set_text(Path("plain"));
  Entry(*window.fixed, 1)->set_text(Path("fifo"));
  Entry(*window.fixed, 3)->set_text("k");
  Gtk::Label& status = *Status(*window.fixed);
  ASSERT_TRUE(PumpUntil([&] { return window.get_mapped(); }));
  PumpFor(100);
  const double blank = DarkShare(status);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Button(*window.fixed, 0)->clicked();
  ASSERT_TRUE(PumpUntil([&] { return quorlix::app::CommandRunner::AnyRunning(); }));
  PumpFor(700);  // time for the writer to fill the FIFO and wait, and for the step to show
  EXPECT_TRUE(IsStepText(status.get_text())) << status.get_text();
  EXPECT_GT(DarkShare(status), blank + 0.01) << "the step is not drawn";
  EXPECT_TRUE(ChildAt<Gtk::Box>(*window.fixed, 11)->get_children().at(1)->get_visible())
      << "no progress bar";
  EXPECT_FALSE(Button(*window.fixed, 0)->get_sensitive());
  Gtk::Button& cancel = *ChildAt<Gtk::Button>(*window.fixed, 12);
  EXPECT_TRUE(cancel.get_visible());
  EXPECT_EQ(window.get_focus(), &cancel) << "Cancel has the focus while the command runs";
  // Another window opens and closes meanwhile.
  ChildAt<Gtk::Button>(*main.fixed, 9)->clicked();
  createwindow2* other = main.decryption_window;
  ASSERT_TRUE(PumpUntil([&] { return other->get_mapped(); }));
  other->close();
  PumpEvents();
  EXPECT_TRUE(quorlix::app::CommandRunner::AnyRunning());
  cancel.clicked();
  WaitForCommands();
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status.get_text(), "Cancelled; nothing was changed");
  EXPECT_FALSE(cancel.get_visible());
  EXPECT_TRUE(Button(*window.fixed, 0)->get_sensitive());
  EXPECT_EQ(window.get_focus(), Button(*window.fixed, 0)) << "the focus is not back on Encrypt";
  EXPECT_EQ(ReadFile(Path("kept")), "an earlier output");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo", "kept", "plain"}));
  ::close(reader);
  window.hide();
  main.hide();
  PumpEvents();
}

// Cancel stops a command that never waits, through the progress it reports: encrypting a large
// file into another leaves no output.
TEST_F(CommandClickTest, CancelStopsACommandThatNeverWaits) {
  const int big = ::open(Path("big").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(big, 0);
  ASSERT_EQ(::ftruncate(big, off_t{2} << 30), 0);  // 2 GiB, sparse
  ::close(big);
  createwindow window;
  window.show();
  Entry(*window.fixed, 0)->set_text(Path("big"));
  Entry(*window.fixed, 1)->set_text(Path("out"));
  Entry(*window.fixed, 3)->set_text("k");
  Gtk::Label& status = *Status(*window.fixed);
  ASSERT_TRUE(PumpUntil([&] { return window.get_mapped(); }));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Button(*window.fixed, 0)->clicked();
  ASSERT_TRUE(PumpUntil([&] { return quorlix::app::CommandRunner::AnyRunning(); }));
  ChildAt<Gtk::Button>(*window.fixed, 12)->clicked();
  WaitForCommands();
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status.get_text(), "Cancelled; nothing was changed");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"big"}));
  window.hide();
  PumpEvents();
}

// Progress shows in the status line once a command has run for a while.
TEST_F(CommandClickTest, ProgressShowsWhileACommandRuns) {
  WriteFile(Path("plain"), quorlix::testing::RandomBytes(16 << 20, 8));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::atomic<bool> reading{true};
  std::thread slow_reader([&] {  // drains the FIFO at about 8 MiB a second
    const int fd = ::open(Path("fifo").c_str(), O_RDONLY);
    std::vector<char> chunk(64 << 10);
    while (reading && ::read(fd, chunk.data(), chunk.size()) > 0) g_usleep(8000);
    ::close(fd);
  });
  createwindow window;
  window.show();
  PumpUntil([&] { return ::access(Path("fifo").c_str(), F_OK) == 0; });
  g_usleep(100000);  // the reader opens the FIFO
  Entry(*window.fixed, 0)->set_text(Path("plain"));
  Entry(*window.fixed, 1)->set_text(Path("fifo"));
  Entry(*window.fixed, 3)->set_text("k");
  std::vector<std::string> shown;
  Gtk::Label& status = *Status(*window.fixed);
  status.property_label().signal_changed().connect([&] { shown.push_back(status.get_text()); });
  auto* bar =
      dynamic_cast<Gtk::ProgressBar*>(ChildAt<Gtk::Box>(*window.fixed, 11)->get_children().at(1));
  double most = 0;
  bar->property_fraction().signal_changed().connect(
      [&] { most = std::max(most, bar->get_fraction()); });
  ::testing::internal::CaptureStdout();
  Button(*window.fixed, 0)->clicked();
  WaitForCommands();
  ::testing::internal::GetCapturedStdout();
  reading = false;
  slow_reader.join();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.front(), "Working\u2026");
  EXPECT_EQ(shown[1].rfind("Encrypting\u2026 ", 0), 0u) << shown[1];
  EXPECT_NE(shown[1].find("% ("), std::string::npos) << shown[1];
  EXPECT_NE(shown[1].find(" of 16,777,216 bytes)"), std::string::npos) << shown[1];
  EXPECT_GT(most, 0.05) << "the progress bar never moved";
  EXPECT_EQ(shown.back(), "Encrypted 16,777,216 bytes into " + Path("fifo"));
  window.hide();
}

// The status line is a status bar for assistive technology, its changes come as text changes,
// and each window is known by its own name while its title stays the program's.
TEST_F(CommandClickTest, StatusLineAndWindowsSpeakForThemselves) {
  createwindow enc;
  createwindow2 dec;
  mywindow main;
  EXPECT_EQ(enc.get_title(), "QUORLIX");
  EXPECT_EQ(enc.get_accessible()->get_name(), "QUORLIX encryption");
  EXPECT_EQ(dec.get_accessible()->get_name(), "QUORLIX decryption");
  EXPECT_EQ(main.get_accessible()->get_name(), "QUORLIX");
  Gtk::Label& status = *Status(*enc.fixed);
  EXPECT_EQ(status.get_accessible()->get_role(), Atk::ROLE_STATUSBAR);
  // No Tab stop while it says nothing.
  EXPECT_FALSE(status.get_selectable());
  int inserted = 0;
  g_signal_connect(
      status.get_accessible()->gobj(), "text-changed::insert",
      G_CALLBACK(+[](AtkObject*, gint, gint, gpointer count) { ++*static_cast<int*>(count); }),
      &inserted);
  enc.show();
  WriteFile(Path("plain"), "some text");
  Entry(*enc.fixed, 0)->set_text(Path("plain"));
  Entry(*enc.fixed, 1)->set_text(Path("out"));
  Entry(*enc.fixed, 3)->set_text("k");
  ::testing::internal::CaptureStdout();
  Button(*enc.fixed, 0)->clicked();
  WaitForCommands();
  ::testing::internal::GetCapturedStdout();
  EXPECT_GE(inserted, 2) << "the start and the result";
  EXPECT_TRUE(status.get_selectable());
  EXPECT_FALSE(status.get_can_focus()) << "the status line is a Tab stop";
  enc.hide();
}

// Escape and Ctrl+W close a form window.
TEST_F(CommandClickTest, EscapeAndControlWCloseAFormWindow) {
  for (guint key : {guint{GDK_KEY_Escape}, guint{GDK_KEY_w}}) {
    createwindow window;
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return window.get_mapped(); }));
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.keyval = key;
    event->key.state = key == GDK_KEY_w ? GDK_CONTROL_MASK : 0;
    gtk_widget_event(GTK_WIDGET(window.gobj()), event);
    gdk_event_free(event);
    PumpEvents();
    EXPECT_FALSE(window.get_visible()) << gdk_keyval_name(key);
  }
  // Ctrl+Q closes the main window, which ends the program.
  mywindow main;
  main.show();
  ASSERT_TRUE(PumpUntil([&] { return main.get_mapped(); }));
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(main.get_window()->gobj()));
  event->key.keyval = GDK_KEY_q;
  event->key.state = GDK_CONTROL_MASK;
  gtk_widget_event(GTK_WIDGET(main.gobj()), event);
  gdk_event_free(event);
  PumpEvents();
  EXPECT_FALSE(main.get_visible()) << "Ctrl+Q";
}

// The cover's capacity, from its header, as soon as its name has stood for a moment.
TEST_F(CommandClickTest, ImageEntryTellsWhatTheCoverHolds) {
  quorlix::testing::WriteRandomPpm(Path("holiday.ppm"), 100, 80, 4);  // (8000 - 8) / 3 = 2,664
  WriteFile(Path("notes.txt"), std::string(5000, 'n'));
  createwindow window;
  window.show();
  Gtk::Label& status = *Status(*window.fixed);
  Entry(*window.fixed, 2)->set_text(Path("holiday.ppm"));
  const std::string holds = "cover \"" + Path("holiday.ppm") + "\" holds 2,664 bytes";
  EXPECT_TRUE(PumpUntil([&] { return status.get_text() == holds; })) << status.get_text();
  Entry(*window.fixed, 0)->set_text(Path("notes.txt"));
  EXPECT_TRUE(PumpUntil([&] {
    return status.get_text() == holds + "; \"" + Path("notes.txt") + "\" needs 5,000";
  })) << status.get_text();
  // Sealed, it holds one bit per position of the body's 24,000 - 8,192 - 12,800, and 0.05
  // bits per sample recommended, less a tag each.
  ChildAt<Gtk::CheckButton>(*window.fixed, 13)->set_active(true);
  EXPECT_TRUE(PumpUntil([&] {
    return status.get_text() == "cover \"" + Path("holiday.ppm") +
                                    "\" holds 360 bytes sealed; 134 recommended; \"" +
                                    Path("notes.txt") + "\" needs 5,000";
  })) << status.get_text();
  // Sealed to survive sharing, what the preset's JPEG holds, from the header: 1,000 bytes a
  // megapixel at most and 250 recommended, of the picture as the preset saves it, which for
  // messengers is 1,600 x 800.
  quorlix::testing::WriteRandomPpm(Path("wide.ppm"), 2000, 1000, 5);
  Entry(*window.fixed, 2)->set_text(Path("wide.ppm"));
  ChildAt<Gtk::CheckButton>(*window.fixed, 14)->set_active(true);
  const std::string wide = "cover \"" + Path("wide.ppm") + "\" holds ";
  const std::string needs = "; \"" + Path("notes.txt") + "\" needs 5,000";
  EXPECT_TRUE(PumpUntil([&] {
    return status.get_text() ==
           wide + "2,000 bytes sealed to survive sharing; 500 recommended" + needs;
  })) << status.get_text();
  ChildAt<Gtk::RadioButton>(*window.fixed, 16)->set_active(true);
  EXPECT_TRUE(PumpUntil([&] {
    return status.get_text() ==
           wide + "1,280 bytes sealed to survive sharing; 320 recommended" + needs;
  })) << status.get_text();
  ChildAt<Gtk::CheckButton>(*window.fixed, 14)->set_active(false);
  EXPECT_TRUE(PumpUntil([&] {
    return status.get_text().raw().rfind(wide, 0) == 0 &&
           status.get_text().raw().find("survive") == std::string::npos;
  })) << status.get_text();
  Entry(*window.fixed, 2)->set_text(Path("holiday.ppm"));
  ChildAt<Gtk::CheckButton>(*window.fixed, 13)->set_active(false);
  // A command clicked before the pause is over says what it did, and that stays: the look
  // that the typing asked for never takes its place.
  WriteFile(Path("short.txt"), "short");
  Entry(*window.fixed, 1)->set_text(Path("cipher"));
  Entry(*window.fixed, 3)->set_text("k");
  ::testing::internal::CaptureStdout();
  Entry(*window.fixed, 0)->set_text(Path("short.txt"));
  Button(*window.fixed, 0)->clicked();
  WaitForCommands();
  // Longer than the pause and a header's read.
  PumpFor(3 * quorlix::app::CoverWatch::kPauseMs);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status.get_text().raw(), "Encrypted 5 bytes into " + Path("cipher"));
  // A name that is no readable image clears what the line said of the cover before.
  Entry(*window.fixed, 2)->set_text("");
  Entry(*window.fixed, 2)->set_text(Path("holiday.ppm"));
  EXPECT_TRUE(PumpUntil([&] { return status.get_text().raw().rfind(holds, 0) == 0; }))
      << status.get_text();
  Entry(*window.fixed, 2)->set_text(Path("notes.txt"));
  EXPECT_TRUE(PumpUntil([&] { return status.get_text().empty(); })) << status.get_text();
  Entry(*window.fixed, 2)->set_text(Path("holiday.ppm"));
  EXPECT_TRUE(PumpUntil([&] { return !status.get_text().empty(); }));
  Entry(*window.fixed, 2)->set_text("");
  EXPECT_TRUE(status.get_text().empty()) << status.get_text();
  window.hide();
}

// A path entry's icon opens a file chooser, whose answer fills the entry; the key's has none.
TEST_F(CommandClickTest, PathEntriesChooseFilesThroughTheirIcon) {
  WriteFile(Path("chosen"), "x");
  createwindow window;
  window.show();
  Gtk::Entry& input = *Entry(*window.fixed, 0);
  EXPECT_EQ(input.get_icon_name(Gtk::ENTRY_ICON_SECONDARY), "document-open");
  EXPECT_EQ(Entry(*window.fixed, 3)->get_icon_name(Gtk::ENTRY_ICON_SECONDARY), "");
  g_signal_emit_by_name(input.gobj(), "icon-press", GTK_ENTRY_ICON_SECONDARY, nullptr);
  Gtk::FileChooserDialog* chooser = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (chooser = VisibleChooser()) != nullptr; }));
  chooser->set_filename(Path("chosen"));
  PumpEvents();
  chooser->response(Gtk::RESPONSE_ACCEPT);
  EXPECT_TRUE(PumpUntil([&] { return input.get_text() == Path("chosen"); })) << input.get_text();
  window.hide();
}

// Nothing overlaps and nothing is cut off: the launch buttons stand apart, the command buttons
// keep off the window's edge, and a long status line makes the window tall enough for it.
TEST_F(CommandClickTest, NothingOverlapsAndTheStatusLineIsNeverCutOff) {
  mywindow main;
  main.show();
  PumpEvents();
  Gtk::Button& first = *ChildAt<Gtk::Button>(*main.fixed, 8);
  Gtk::Button& second = *ChildAt<Gtk::Button>(*main.fixed, 9);
  EXPECT_LE(first.get_allocation().get_y() + first.get_allocated_height(),
            second.get_allocation().get_y());
  createwindow2 window;
  window.show();
  PumpEvents();
  for (int b = 0; b < 2; ++b) {
    Gtk::Button& button = *Button(*window.fixed, b);
    EXPECT_LE(button.get_allocation().get_x() + button.get_allocated_width() + 10,
              window.fixed->get_allocated_width());
  }
  // The seal check button lies between the key's entry and the command buttons.
  const Gtk::Allocation seal = ChildAt<Gtk::CheckButton>(*window.fixed, 13)->get_allocation();
  const Gtk::Allocation key = Entry(*window.fixed, 3)->get_allocation();
  EXPECT_GE(seal.get_y(), key.get_y() + key.get_height());
  EXPECT_LE(seal.get_y() + seal.get_height(), Button(*window.fixed, 0)->get_allocation().get_y());
  EXPECT_LE(seal.get_x() + seal.get_width(), window.fixed->get_allocated_width());
  Gtk::Label& status = *Status(*window.fixed);
  quorlix::app::show_status(
      status,
      "cannot write output file \"/a/very/long/path/to/a/folder/deep/down/with/many/names/"
      "on/the/way/to/the/file/that/was/asked/for/output.bin\": No such file or directory");
  window.resize(100, 100);  // as small as it will go
  // The wrapped line settles within a few frames, later in a slow run.
  PumpUntil([&] { return status.get_allocated_height() > 2 * 17; });
  PumpFor(100);
  EXPECT_LE(status.get_allocation().get_y() + status.get_allocated_height() -
                window.fixed->get_allocation().get_y(),
            window.fixed->get_allocated_height())
      << "the status line runs off the window";
  EXPECT_GT(status.get_allocated_height(), 2 * 17) << "it wraps";
  window.hide();
  main.hide();
}

// Every design widget of a window, with where it lies.
std::vector<Gtk::Widget*> Placed(Gtk::Fixed& fixed) {
  std::vector<Gtk::Widget*> widgets;
  for (Gtk::Widget* child : fixed.get_children()) {
    if (child->get_visible()) widgets.push_back(child);
  }
  return widgets;
}

bool Overlap(const Gtk::Allocation& a, const Gtk::Allocation& b) {
  return a.get_x() < b.get_x() + b.get_width() && b.get_x() < a.get_x() + a.get_width() &&
         a.get_y() < b.get_y() + b.get_height() && b.get_y() < a.get_y() + a.get_height();
}

// At each text size, nothing is cut and nothing overlaps: every label and button has at least
// its natural width, and no two widgets share a pixel. The positions are the design's, scaled,
// and the window's size too.
TEST_F(CommandClickTest, ReadableAtEveryTextSize) {
  Glib::PropertyProxy<int> dpi = Gtk::Settings::get_default()->property_gtk_xft_dpi();
  const int default_dpi = dpi.get_value();
  for (double scale : {1.0, 1.25, 1.5, 2.0}) {
    dpi = static_cast<int>(96 * 1024 * scale);
    PumpEvents();
    mywindow main;
    createwindow enc;
    createwindow2 dec;
    for (Gtk::Window* w : std::vector<Gtk::Window*>{&main, &enc, &dec}) w->show();
    PumpUntil([&] { return main.get_mapped() && enc.get_mapped() && dec.get_mapped(); });
    PumpFor(100);
    struct Form {
      Gtk::Window* window;
      Gtk::Fixed* fixed;
      quorlix::app::Layout* layout;
    } forms[] = {{&main, main.fixed.get(), main.layout.get()},
                 {&enc, enc.fixed.get(), enc.layout.get()},
                 {&dec, dec.fixed.get(), dec.layout.get()}};
    for (const Form& form : forms) {
      const std::string at =
          std::to_string(scale) + " " + form.window->get_accessible()->get_name();
      EXPECT_NEAR(form.layout->scale(), scale, 0.1) << at << ": scale " << form.layout->scale();
      int width = 0, height = 0;
      form.window->get_default_size(width, height);
      EXPECT_EQ(width, form.layout->scaled(500)) << at;
      const std::vector<Gtk::Widget*> widgets = Placed(*form.fixed);
      for (std::size_t i = 0; i < widgets.size(); ++i) {
        int minimum = 0, natural = 0;
        widgets[i]->get_preferred_width(minimum, natural);
        natural -= widgets[i]->get_margin_start() + widgets[i]->get_margin_end();
        if (dynamic_cast<Gtk::Entry*>(widgets[i]) == nullptr &&
            dynamic_cast<Gtk::Box*>(widgets[i]) == nullptr) {
          EXPECT_GE(widgets[i]->get_allocated_width(), natural)
              << at << ": widget " << i << " is cut";
        }
        const Gtk::Allocation a = widgets[i]->get_allocation();
        EXPECT_LE(a.get_x() + a.get_width(),
                  form.fixed->get_allocation().get_x() + form.fixed->get_allocated_width())
            << at << ": widget " << i << " runs off the window";
        for (std::size_t j = i + 1; j < widgets.size(); ++j) {
          EXPECT_FALSE(Overlap(a, widgets[j]->get_allocation()))
              << at << ": widgets " << i << " and " << j << " overlap";
        }
        int x = 0, y = 0;
        gtk_container_child_get(GTK_CONTAINER(form.fixed->gobj()), widgets[i]->gobj(), "x", &x, "y",
                                &y, nullptr);
        EXPECT_EQ(y, form.layout->y_of(*widgets[i])) << at;
      }
    }
    // A few of the design's places, scaled: the heading, the first entry's row, the buttons.
    EXPECT_EQ(enc.layout->y_of(*Entry(*enc.fixed, 0)), enc.layout->scaled(70));
    EXPECT_GE(enc.layout->x_of(*Entry(*enc.fixed, 0)), enc.layout->scaled(210));
    EXPECT_EQ(enc.layout->x_of(*Button(*enc.fixed, 1)), enc.layout->scaled(380));
    EXPECT_EQ(main.layout->y_of(*ChildAt<Gtk::Button>(*main.fixed, 10)), main.layout->scaled(380));
    for (Gtk::Window* w : std::vector<Gtk::Window*>{&main, &enc, &dec}) w->hide();
    PumpEvents();
  }
  // A window open while the text size changes is placed again.
  dpi = 96 * 1024;
  PumpEvents();
  createwindow window;
  window.show();
  PumpUntil([&] { return window.get_mapped(); });
  EXPECT_EQ(window.layout->x_of(*Button(*window.fixed, 0)), 380);
  dpi = 96 * 1024 * 3 / 2;
  PumpFor(200);
  EXPECT_EQ(window.layout->x_of(*Button(*window.fixed, 0)), 570);
  dpi = default_dpi;
  PumpFor(200);
  window.hide();
}

// An empty entry is named by its label, the window's top one first, and takes the focus.
TEST_F(CommandClickTest, EmptyEntriesAreNamedTopToBottom) {
  createwindow enc;
  createwindow2 dec;
  enc.show();
  dec.show();
  ::testing::internal::CaptureStderr();
  ShownDialog shown = ClickAndDismissTheDialog(*Button(*enc.fixed, 1));
  EXPECT_EQ(shown.text, "Enter Input File is empty");
  EXPECT_EQ(enc.get_focus(), Entry(*enc.fixed, 0));
  Entry(*enc.fixed, 0)->set_text(Path("a"));
  shown = ClickAndDismissTheDialog(*Button(*enc.fixed, 1));
  EXPECT_EQ(shown.text, "Enter Output File is empty");
  EXPECT_EQ(enc.get_focus(), Entry(*enc.fixed, 1));
  Entry(*enc.fixed, 1)->set_text(Path("b"));
  shown = ClickAndDismissTheDialog(*Button(*enc.fixed, 1));
  EXPECT_EQ(shown.text, "Enter Image File is empty");
  shown = ClickAndDismissTheDialog(*Button(*enc.fixed, 0));  // "Encrypt" reads no image
  EXPECT_EQ(shown.text, "Enter Key is empty");
  EXPECT_EQ(enc.get_focus(), Entry(*enc.fixed, 3));
  shown = ClickAndDismissTheDialog(*Button(*dec.fixed, 1));
  EXPECT_EQ(shown.text, "Enter Image File is empty");
  EXPECT_EQ(Status(*dec.fixed)->get_text(), "Enter Image File is empty");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Entries(), std::vector<std::string>{});
  enc.hide();
  dec.hide();
}

// A name without a place to break makes no dialog wider than the screen: it wraps anywhere.
TEST_F(CommandClickTest, DialogStaysWithinTheScreen) {
  createwindow window;
  window.show();
  Entry(*window.fixed, 0)->set_text(Path(std::string(400, 'x')));
  Entry(*window.fixed, 1)->set_text(Path("out"));
  Entry(*window.fixed, 3)->set_text("k");
  ::testing::internal::CaptureStderr();
  Button(*window.fixed, 0)->clicked();
  WaitForCommands();
  ::testing::internal::GetCapturedStderr();
  Gtk::MessageDialog* dialog = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (Gtk::Window* top : Gtk::Window::list_toplevels()) {
      dialog = dynamic_cast<Gtk::MessageDialog*>(top);
      if (dialog && dialog->get_visible() && dialog->get_mapped()) return true;
    }
    return false;
  }));
  PumpFor(100);
  const int screen = window.get_screen()->get_width();
  EXPECT_LE(dialog->get_allocated_width(), std::min(screen, 800))
      << "a dialog " << dialog->get_allocated_width() << " px wide";
  EXPECT_EQ(dialog->property_secondary_text().get_value().raw().find("\u2010"), std::string::npos);
  dialog->response(Gtk::RESPONSE_CLOSE);
  PumpEvents();
  EXPECT_EQ(window.get_focus(), Entry(*window.fixed, 0));
  window.hide();
}

// Each path entry's chooser, opened from the keyboard (Ctrl+O in it), is titled for what it
// names, opens in the folder of the entry's path or the working folder, suggests a name to
// write, asks before replacing a file, and filters images for the cover.
TEST_F(CommandClickTest, ChoosersSayWhatTheyChooseAndStartInTheRightFolder) {
  ASSERT_EQ(::mkdir(Path("photos").c_str(), 0700), 0);
  WriteFile(Path("photos/beach.png"), "x");
  createwindow enc;
  createwindow2 dec;
  enc.show();
  dec.show();
  PumpUntil([&] { return enc.get_mapped() && dec.get_mapped(); });
  Entry(*enc.fixed, 0)->set_text(Path("notes.txt"));
  Entry(*enc.fixed, 2)->set_text(Path("photos/beach.png"));
  Entry(*dec.fixed, 1)->set_text(Path("notes.txt.enc"));
  struct Case {
    Gtk::Window* window;
    Gtk::Entry* entry;
    std::string title;
    Gtk::FileChooserAction action;
    std::string folder, name;
    bool overwrite_question;
    std::size_t filters;
  } cases[] = {
      {&enc, Entry(*enc.fixed, 0), "Choose the file to encrypt", Gtk::FILE_CHOOSER_ACTION_OPEN,
       dir_, "", false, 0},
      {&enc, Entry(*enc.fixed, 1), "Choose where to write the encrypted file",
       Gtk::FILE_CHOOSER_ACTION_SAVE, Glib::get_current_dir(), "notes.txt.enc", true, 0},
      {&enc, Entry(*enc.fixed, 2), "Choose the cover image", Gtk::FILE_CHOOSER_ACTION_OPEN,
       Path("photos"), "", false, 2},
      {&dec, Entry(*dec.fixed, 0), "Choose the image that holds the hidden file",
       Gtk::FILE_CHOOSER_ACTION_OPEN, Glib::get_current_dir(), "", false, 2},
      {&dec, Entry(*dec.fixed, 1),
       "Choose the encrypted file, which \u201c"
       "Decrypt from image\u201d writes",
       Gtk::FILE_CHOOSER_ACTION_SAVE, dir_, "notes.txt.enc", false, 0},
      {&dec, Entry(*dec.fixed, 2), "Choose where to write the decrypted file",
       Gtk::FILE_CHOOSER_ACTION_SAVE, Glib::get_current_dir(), "notes.txt", true, 0},
  };
  for (const Case& c : cases) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(c.window->get_window()->gobj()));
    event->key.keyval = GDK_KEY_o;
    event->key.state = GDK_CONTROL_MASK;
    gtk_widget_event(GTK_WIDGET(c.entry->gobj()), event);
    gdk_event_free(event);
    Gtk::FileChooserDialog* chooser = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (chooser = VisibleChooser()) != nullptr; })) << c.title;
    PumpFor(50);
    EXPECT_EQ(chooser->get_title(), c.title);
    EXPECT_EQ(chooser->get_action(), c.action) << c.title;
    EXPECT_EQ(chooser->get_current_folder(), c.folder) << c.title;
    if (c.action == Gtk::FILE_CHOOSER_ACTION_SAVE) {
      EXPECT_EQ(chooser->get_current_name(), c.name) << c.title;
    }
    EXPECT_EQ(chooser->get_do_overwrite_confirmation(), c.overwrite_question) << c.title;
    EXPECT_EQ(chooser->list_filters().size(), c.filters) << c.title;
    chooser->response(Gtk::RESPONSE_CANCEL);
    PumpUntil([&] { return !chooser->get_visible(); });
    PumpEvents();
  }
  enc.hide();
  dec.hide();
}

// X window properties, through xprop.
std::string Property(const std::string& window, const char* name) {
  return quorlix::testing::RunProcess({"xprop", "-id", window, name}).out;
}

// The preview belongs to its form: transient for it, of the program's window class, beside it
// where the screen has room. Its own keys that save into the working folder write nothing, and
// Cancel while it shows leaves no file.
TEST_F(CommandClickTest, PreviewIsTheFormsAndItsSaveKeysWriteNothing) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  WriteFile(Path("plain"), "a few bytes");
  quorlix::testing::WriteRandomPpm(Path("cover.ppm"), 200, 150, 3);
  createwindow window;
  window.move(0, 0);
  window.show();
  ASSERT_TRUE(PumpUntil([&] { return window.get_mapped(); }));
  Entry(*window.fixed, 0)->set_text(Path("plain"));
  Entry(*window.fixed, 1)->set_text(Path("cipher"));
  Entry(*window.fixed, 2)->set_text(Path("cover.ppm"));
  Entry(*window.fixed, 3)->set_text("k");
  const std::string form = std::to_string(gdk_x11_window_get_xid(window.get_window()->gobj()));
  for (bool cancel : {false, true}) {
    std::string preview;
    std::atomic<bool> keyed{false};
    std::thread keys([&] {
      const char* kTitle = "^QUORLIX preview: close it or press a key to save ";
      const std::string found = quorlix::testing::RunProcess({"xdotool", "search", "--sync",
                                                              "--onlyvisible", "--name", kTitle})
                                    .out;
      preview = found.substr(0, found.find('\n'));
      // Real key presses, which the viewer would act on.
      quorlix::testing::RunProcess({"xdotool", "windowraise", preview, "mousemove", "--window",
                                    preview, "30", "30", "sleep", "0.3", "key", "ctrl+s", "sleep",
                                    "0.2", "key", "ctrl+o", "sleep", "0.5"});
      keyed = true;
    });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Button(*window.fixed, 1)->clicked();
    const bool was_keyed = PumpUntil([&] { return keyed.load(); });
    keys.join();
    const std::string transient = Property(preview, "WM_TRANSIENT_FOR");
    const std::string klass = Property(preview, "WM_CLASS");
    const bool still_running = quorlix::app::CommandRunner::AnyRunning();
    const std::string waiting = Status(*window.fixed)->get_text();
    const std::string where =
        quorlix::testing::RunProcess({"xdotool", "getwindowgeometry", "--shell", preview}).out;
    int form_x = 0, form_y = 0;
    window.get_window()->get_origin(form_x, form_y);
    if (cancel) {
      ChildAt<Gtk::Button>(*window.fixed, 12)->clicked();
    } else {
      quorlix::testing::RunProcess(
          {"xdotool", "mousemove", "--window", preview, "30", "30", "key", "Escape"});
    }
    WaitForCommands();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(was_keyed);
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", std::stoul(form));
    EXPECT_NE(transient.find(id), std::string::npos) << transient << " vs " << id;
    // The program's class, as its other windows have it.
    EXPECT_NE(klass.find("\"" + std::string(gdk_get_program_class()) + "\""), std::string::npos)
        << klass;
    EXPECT_TRUE(still_running) << "a save key ended the preview";
    EXPECT_EQ(waiting, "Waiting for the preview to close (it then saves image.bmp)");
    // Beside the form, not over it.
    EXPECT_GE(std::stoi(where.substr(where.find("X=") + 2)), form_x + window.get_width()) << where;
    EXPECT_EQ(Entries(),
              cancel ? (std::vector<std::string>{"cipher", "cover.ppm", "image.bmp", "plain"})
                     : (std::vector<std::string>{"cipher", "cover.ppm", "image.bmp", "plain"}))
        << (cancel ? "after Cancel" : "after Escape");
    if (!cancel) {
      EXPECT_EQ(Status(*window.fixed)->get_text().raw().rfind("Hid 11 bytes in ", 0), 0u);
      ::unlink(Path("image.bmp").c_str());
      ::unlink(Path("cipher").c_str());
      WriteFile(Path("cipher"), "earlier");
      WriteFile(Path("image.bmp"), "earlier");
    } else {
      EXPECT_EQ(Status(*window.fixed)->get_text(), "Cancelled; nothing was changed");
      EXPECT_EQ(ReadFile(Path("cipher")), "earlier");
      EXPECT_EQ(ReadFile(Path("image.bmp")), "earlier");
    }
  }
  ASSERT_EQ(::chdir(cwd), 0);
  window.hide();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // the file chooser keeps its settings here
    if (!gtk_init_check(&argc, &argv)) {
      std::cerr << "these tests need an X display: run them under Xvfb (make test does)\n";
      return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    // The tests click one button again and again; the test of a double click sets it back.
    Gtk::Settings::get_default()->property_gtk_double_click_time() = 1;
  }
  return RUN_ALL_TESTS();
}
