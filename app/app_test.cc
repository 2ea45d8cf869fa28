// The windows built in this process under the test's X server: their layout, the launch
// buttons, and the file commands run through real button clicks.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/createwindow.h"
#include "app/createwindow2.h"
#include "app/mywindow.h"
#include "cipher/key_cipher.h"
#include "tests/test_support.h"

namespace {

using quorlix::testing::ReadFile;
using quorlix::testing::WriteFile;

void PumpEvents() {
  while (gtk_events_pending()) gtk_main_iteration();
}

struct Placed {
  std::string type;  // "label", "entry" or "button"
  std::string text;  // label or button text; for an entry "hidden" or "visible"
  int x, y;
};

std::vector<Placed> Children(Gtk::Fixed& fixed) {
  std::vector<Placed> placed;
  for (Gtk::Widget* child : fixed.get_children()) {
    int x = -1, y = -1;
    gtk_container_child_get(GTK_CONTAINER(fixed.gobj()), child->gobj(), "x", &x, "y", &y, nullptr);
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
      EXPECT_FALSE(label->get_use_underline()) << label->get_text();
      placed.push_back({"label", label->get_text(), x, y});
    } else if (auto* entry = dynamic_cast<Gtk::Entry*>(child)) {
      EXPECT_TRUE(entry->get_hexpand());
      placed.push_back({"entry", entry->get_visibility() ? "visible" : "hidden", x, y});
    } else if (auto* button = dynamic_cast<Gtk::Button*>(child)) {
      EXPECT_FALSE(button->get_use_underline()) << button->get_label();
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
                {"button", "Stego Encrypt", 380, 370}});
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
                {"button", "Decrypt from image", 380, 370}});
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
  // Form windows' children: 0 heading, 1-4 labels, 5-8 entries, 9-10 buttons.
  static Gtk::Entry* Entry(Gtk::Fixed& fixed, int row) {
    return ChildAt<Gtk::Entry>(fixed, 5 + row);
  }
  static Gtk::Button* Button(Gtk::Fixed& fixed, int which) {
    return ChildAt<Gtk::Button>(fixed, 9 + which);
  }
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
  Button(*dec.fixed, 0)->clicked();
  const std::string n = std::to_string(plain.size());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), n + "\n71\n" + n + "\n");  // 1 + sqrt(5007)
  EXPECT_EQ(ReadFile(Path("back")), plain);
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
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(quorlix::testing::FileExists(Path("a.out")));
  EXPECT_EQ(ReadFile(Path("b.out")).size(), 13u);
  // The key entry is read afresh on every click.
  Entry(*two.fixed, 3)->set_text("other key");
  ::testing::internal::CaptureStdout();
  Button(*two.fixed, 0)->clicked();
  ::testing::internal::GetCapturedStdout();
  WriteFile(Path("b.expect"), "second window");
  ASSERT_TRUE(quorlix::transform_file(Path("b.expect"), Path("b.expect.out"), "other key").ok());
  EXPECT_EQ(ReadFile(Path("b.out")), ReadFile(Path("b.expect.out")));
}

// What the error dialog of a click showed: its text, type, modality and parent.
struct ShownDialog {
  std::string text;
  Gtk::MessageType type = Gtk::MESSAGE_OTHER;
  bool modal = false;
  Gtk::Window* parent = nullptr;
};

// Clicks button and answers the error dialog that the click opens; returns what it showed.
ShownDialog ClickAndDismissTheDialog(Gtk::Button& button) {
  ShownDialog shown;
  sigc::connection watcher = Glib::signal_timeout().connect(
      [&]() {
        for (Gtk::Window* top : Gtk::Window::list_toplevels()) {
          if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(top);
              dialog && dialog->get_visible()) {
            shown.text = dialog->property_text().get_value();
            shown.type = dialog->property_message_type().get_value();
            shown.modal = dialog->get_modal();
            shown.parent = dialog->get_transient_for();
            dialog->response(Gtk::RESPONSE_OK);
            return false;
          }
        }
        return true;
      },
      50);
  button.clicked();
  watcher.disconnect();
  return shown;
}

// A failed command shows the engine's message in a modal error dialog over its window.
TEST_F(CommandClickTest, FailureShowsAnErrorDialog) {
  createwindow window;
  window.show();
  Entry(*window.fixed, 0)->set_text(Path("missing"));
  Entry(*window.fixed, 1)->set_text(Path("out"));
  Entry(*window.fixed, 3)->set_text("k");
  ::testing::internal::CaptureStderr();
  const ShownDialog shown = ClickAndDismissTheDialog(*Button(*window.fixed, 0));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string message =
      "cannot open input file \"" + Path("missing") + "\": No such file or directory";
  EXPECT_EQ(shown.text, message);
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
  EXPECT_EQ(too_small.text, "cover \"" + Path("small.ppm") + "\" holds 30 bytes; \"" +
                                Path("plain") + "\" needs 31");
  EXPECT_EQ(no_key.text, "the key is empty: it needs at least one character");
  EXPECT_EQ(ReadFile(Path("out")), "stale output");
  EXPECT_EQ(ReadFile(Path("extracted")), "kept");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"extracted", "out", "plain", "small.ppm"}));
  enc.hide();
  dec.hide();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) {
    if (!gtk_init_check(&argc, &argv)) {
      std::cerr << "these tests need an X display: run them under Xvfb (make test does)\n";
      return 1;
    }
    Gtk::Main::init_gtkmm_internals();
  }
  return RUN_ALL_TESTS();
}
