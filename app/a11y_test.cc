// The program as a screen reader sees it: build/quorlix runs as its own process, and these
// tests read its accessibility tree and hear its events over the accessibility bus of a
// private session bus (make test runs them under dbus-run-session, inside the test X server).
#include <atspi/atspi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace {

using quorlix::testing::ReadFile;
using quorlix::testing::RunProcess;
using quorlix::testing::WriteFile;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(15);

// An accessible object that we hold a reference to.
struct Unref {
  void operator()(AtspiAccessible* a) const { g_object_unref(a); }
};
using Node = std::unique_ptr<AtspiAccessible, Unref>;

std::string Take(gchar* text) {
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

std::string NameOf(AtspiAccessible* a) { return Take(atspi_accessible_get_name(a, nullptr)); }

AtspiRole RoleOf(AtspiAccessible* a) { return atspi_accessible_get_role(a, nullptr); }

std::string TextOf(AtspiAccessible* a) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (text == nullptr) return "";
  const gint length = atspi_text_get_character_count(text, nullptr);
  std::string s = Take(atspi_text_get_text(text, 0, length, nullptr));
  g_object_unref(text);
  return s;
}

std::vector<Node> Children(AtspiAccessible* a) {
  std::vector<Node> children;
  const gint count = atspi_accessible_get_child_count(a, nullptr);
  for (gint i = 0; i < count; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr)) {
      children.emplace_back(child);
    }
  }
  return children;
}

// The first object under root, depth first, that has the role and, unless it is empty, the name.
Node Find(AtspiAccessible* root, AtspiRole role, const std::string& name = "") {
  for (Node& child : Children(root)) {
    if (RoleOf(child.get()) == role && (name.empty() || NameOf(child.get()) == name))
      return std::move(child);
    if (Node found = Find(child.get(), role, name)) return found;
  }
  return nullptr;
}

// Runs the test's main loop, where the bus's events arrive, until done() holds or kWait ends.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kWait;
  while (!done() && Clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, false)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return done();
}

void Press(AtspiAccessible* button) {
  AtspiAction* action = atspi_accessible_get_action_iface(button);
  ASSERT_NE(action, nullptr) << NameOf(button) << " cannot be pressed";
  GError* error = nullptr;
  EXPECT_TRUE(atspi_action_do_action(action, 0, &error)) << (error ? error->message : "");
  if (error) g_error_free(error);
  g_object_unref(action);
}

void Type(AtspiAccessible* frame, const std::string& entry_name, const std::string& text) {
  Node entry = Find(frame, ATSPI_ROLE_TEXT, entry_name);
  if (!entry) entry = Find(frame, ATSPI_ROLE_PASSWORD_TEXT, entry_name);
  ASSERT_TRUE(entry) << "no entry named \"" << entry_name << "\"";
  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(entry.get());
  ASSERT_NE(editable, nullptr);
  EXPECT_TRUE(atspi_editable_text_set_text_contents(editable, text.c_str(), nullptr));
  g_object_unref(editable);
}

// Text insertions heard on the bus, with the role of the object they happened in.
struct Heard {
  AtspiRole role;
  std::string text;
};

void OnTextInserted(AtspiEvent* event, void* heard) {
  const GValue* data = &event->any_data;
  static_cast<std::vector<Heard>*>(heard)->push_back(
      {RoleOf(event->source), G_VALUE_HOLDS_STRING(data) ? g_value_get_string(data) : ""});
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

class AccessibilityTest : public quorlix::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X display";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "these tests need a session bus: run them under dbus-run-session (make test does)";
    const int init = atspi_init();  // 1: done by an earlier test
    ASSERT_TRUE(init == 0 || init == 1) << "no accessibility bus";
    listener_ = atspi_event_listener_new(OnTextInserted, &heard_, nullptr);
    ASSERT_TRUE(atspi_event_listener_register(listener_, "object:text-changed:insert", nullptr));
  }

  void TearDown() override {
    if (listener_) {
      atspi_event_listener_deregister(listener_, "object:text-changed:insert", nullptr);
      g_object_unref(listener_);
    }
    quorlix::testing::StopProgram(pid_);
    TempDirTest::TearDown();
  }

  // Starts the program in the test's folder, with these settings added to its environment, and
  // waits until it shows on the bus.
  void Start(const std::vector<std::string>& environment = {}) {
    pid_ = quorlix::testing::StartProgram(dir_, environment);
    Node desktop(atspi_get_desktop(0));
    ASSERT_TRUE(PumpUntil([&] {
      for (Node& app : Children(desktop.get())) {
        if (atspi_accessible_get_process_id(app.get(), nullptr) == static_cast<guint>(pid_) &&
            Find(app.get(), ATSPI_ROLE_FRAME, "QUORLIX")) {
          app_ = std::move(app);
          return true;
        }
      }
      return false;
    })) << "the program never showed on the accessibility bus";
  }

  // Waits for the program's frame with this name.
  Node Frame(const std::string& name) {
    Node frame;
    PumpUntil([&] { return static_cast<bool>(frame = Find(app_.get(), ATSPI_ROLE_FRAME, name)); });
    return frame;
  }

  pid_t pid_ = -1;
  Node app_;
  AtspiEventListener* listener_ = nullptr;
  std::vector<Heard> heard_;
};

// Each window has its own name, the status line is a status bar with the result in it, and the
// result is announced as a text change.
TEST_F(AccessibilityTest, WindowsAreNamedAndTheStatusBarAnnouncesTheResult) {
  WriteFile(Path("plain.txt"), "read aloud");
  Start();
  Node main = Frame("QUORLIX");
  ASSERT_TRUE(main);
  Press(Find(main.get(), ATSPI_ROLE_PUSH_BUTTON, "Click here to start Encryption").get());
  Node encryption = Frame("QUORLIX encryption");
  ASSERT_TRUE(encryption) << "no window named \"QUORLIX encryption\"";
  Press(Find(main.get(), ATSPI_ROLE_PUSH_BUTTON, "Click here to start Decryption").get());
  EXPECT_TRUE(Frame("QUORLIX decryption")) << "no window named \"QUORLIX decryption\"";

  Node status = Find(encryption.get(), ATSPI_ROLE_STATUS_BAR);
  ASSERT_TRUE(status) << "the encryption window has no status bar";
  Type(encryption.get(), "Enter Input File", "plain.txt");
  Type(encryption.get(), "Enter Output File", "cipher.bin");
  Type(encryption.get(), "Enter Key", "k");
  heard_.clear();
  Press(Find(encryption.get(), ATSPI_ROLE_PUSH_BUTTON, "Encrypt").get());
  const std::string result = "Encrypted 10 bytes into " + Path("cipher.bin");
  EXPECT_TRUE(PumpUntil([&] {
    for (const Heard& h : heard_) {
      if (h.role == ATSPI_ROLE_STATUS_BAR && h.text == result) return true;
    }
    return false;
  })) << "the result was never announced";
  EXPECT_EQ(TextOf(status.get()), result);
}

// While the preview is open, the program answers the bus at once, and the result is read out
// once the preview has ended.
TEST_F(AccessibilityTest, AnswersWhileThePreviewIsOpen) {
  WriteFile(Path("plain.bin"), "hidden");
  quorlix::testing::WriteRandomPpm(Path("cover.ppm"), 32, 32, 1);
  Start();
  Node main = Frame("QUORLIX");
  ASSERT_TRUE(main);
  Press(Find(main.get(), ATSPI_ROLE_PUSH_BUTTON, "Click here to start Encryption").get());
  Node encryption = Frame("QUORLIX encryption");
  ASSERT_TRUE(encryption);
  Type(encryption.get(), "Enter Input File", "plain.bin");
  Type(encryption.get(), "Enter Output File", "cipher.bin");
  Type(encryption.get(), "Enter Image File", "cover.ppm");
  Type(encryption.get(), "Enter Key", "k");
  Press(Find(encryption.get(), ATSPI_ROLE_PUSH_BUTTON, "Stego Encrypt").get());
  const std::vector<std::string> search = {
      "xdotool", "search", "--onlyvisible", "--name",
      "^QUORLIX preview: close it or press a key to save image.bmp$"};
  std::string preview;
  ASSERT_TRUE(PumpUntil([&] {
    preview = RunProcess(search).out;
    return !preview.empty();
  })) << "no preview";
  preview.erase(preview.find('\n'));

  const auto asked = Clock::now();
  Node status = Find(encryption.get(), ATSPI_ROLE_STATUS_BAR);
  ASSERT_TRUE(status);
  EXPECT_EQ(TextOf(status.get()), "Waiting for the preview to close (it then saves image.bmp)");
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2)) << "slow answers from the bus";

  ASSERT_EQ(
      RunProcess({quorlix::testing::BuildDir() + "/tests/x-events", "close", preview}).exit_code,
      0);
  const std::string result = "Hid 6 bytes in " + Path("image.bmp");
  EXPECT_TRUE(PumpUntil([&] { return TextOf(status.get()).rfind(result, 0) == 0; }))
      << TextOf(status.get());
}

// The windows in the user's language: German under LANGUAGE=de with the C.UTF-8 locale (a
// minimal Debian has no de_DE locale), and the design's English, exactly, in the C locale (where
// glibc ignores LANGUAGE) and in English. The titles stay the program's name, and the console
// lines on standard output are the design's in every language.
TEST_F(AccessibilityTest, WindowsSpeakGermanAndTheDesignsEnglishExactly) {
  const struct Language {
    std::vector<std::string> environment;
    std::vector<std::string> main_buttons, main_labels;
    std::string encryption, heading;
    std::vector<std::string> entries, buttons;
    std::string seal, empty_input, result;   // the result: the count, then the path
    std::string too_small, too_small_title;  // a failure of the engine's, as the alert has it
    std::string preview, hid;                // the preview's title, and the result after it
  } languages[] = {
      {{"LC_ALL=C.UTF-8", "LANGUAGE=de"},
       {"Hier klicken zum Verschl\xc3\xbcsseln", "Hier klicken zum Entschl\xc3\xbcsseln",
        "Beenden"},
       {"QUORLIX", "TEAM", "Dateichiffre", "Verstecken im Bild",
        "Oberfl\xc3\xa4"
        "che",
        "1.0"},
       "QUORLIX-Verschl\xc3\xbcsselung",
       "VERSCHL\xc3\x9cSSELUNG",
       {"Eingabedatei", "Ausgabedatei", "Bilddatei", "Schl\xc3\xbcssel"},
       {"Verschl\xc3\xbcsseln", "Stego-Verschl\xc3\xbcsseln"},
       "Versiegeln (starke Verschl\xc3\xbcsselung, verborgene Positionen)",
       "Eingabedatei ist leer",
       "10 Bytes in %s verschl\xc3\xbcsselt",
       "Tr\xc3\xa4gerbild \xe2\x80\x9e"
       "cover.ppm\xe2\x80\x9c fasst 77 Bytes; "
       "\xe2\x80\x9e"
       "big.bin\xe2\x80\x9c braucht 1.000",
       "Das Tr\xc3\xa4gerbild ist zu klein",
       "QUORLIX-Vorschau: schlie\xc3\x9f"
       "en oder eine Taste dr\xc3\xbc"
       "cken, um image.bmp zu "
       "speichern",
       "10 Bytes in %s versteckt"},
      {{"LC_ALL=C", "LANGUAGE=de"},
       {"Click here to start Encryption", "Click here to start Decryption", "Quit"},
       {"QUORLIX", "TEAM", "File cipher", "Image hiding", "Interface", "1.0"},
       "QUORLIX encryption",
       "ENCRYPTION",
       {"Enter Input File", "Enter Output File", "Enter Image File", "Enter Key"},
       {"Encrypt", "Stego Encrypt"},
       "Seal (strong encryption, hidden positions)",
       "Enter Input File is empty",
       "Encrypted 10 bytes into %s",
       "Cover \"cover.ppm\" holds 77 bytes; \"big.bin\" needs 1,000",
       "The cover image is too small",
       "QUORLIX preview: close it or press a key to save image.bmp",
       "Hid 10 bytes in %s"},
  };
  std::vector<Language> all(std::begin(languages), std::end(languages));
  // English as a language shows the same as the C locale.
  all.push_back(languages[1]);
  all.back().environment = {"LC_ALL=C.UTF-8", "LANGUAGE=en"};
  WriteFile(Path("plain.txt"), "read aloud");
  WriteFile(Path("big.bin"), std::string(1000, 'b'));
  quorlix::testing::WriteRandomPpm(Path("cover.ppm"), 16, 15, 1);  // holds 77 bytes
  for (const Language& language : all) {
    SCOPED_TRACE(language.environment[0] + " " + language.environment[1]);
    quorlix::testing::StopProgram(pid_);
    ::unlink(Path("cipher.bin").c_str());
    ::unlink(Path("image.bmp").c_str());
    Start(language.environment);
    Node main = Frame("QUORLIX");
    ASSERT_TRUE(main);
    for (const std::string& button : language.main_buttons) {
      EXPECT_TRUE(Find(main.get(), ATSPI_ROLE_PUSH_BUTTON, button)) << "no button " << button;
    }
    for (const std::string& label : language.main_labels) {
      EXPECT_TRUE(Find(main.get(), ATSPI_ROLE_LABEL, label)) << "no label " << label;
    }
    Press(Find(main.get(), ATSPI_ROLE_PUSH_BUTTON, language.main_buttons[0]).get());
    Node encryption = Frame(language.encryption);
    ASSERT_TRUE(encryption) << "no window named " << language.encryption;
    EXPECT_TRUE(Find(encryption.get(), ATSPI_ROLE_LABEL, language.heading));
    for (const std::string& button : language.buttons) {
      EXPECT_TRUE(Find(encryption.get(), ATSPI_ROLE_PUSH_BUTTON, button)) << "no button " << button;
    }
    EXPECT_TRUE(Find(encryption.get(), ATSPI_ROLE_CHECK_BOX, language.seal));
    Node status = Find(encryption.get(), ATSPI_ROLE_STATUS_BAR);
    ASSERT_TRUE(status);

    // Stego Encrypt, whose click is not a double click of Encrypt's below.
    Press(Find(encryption.get(), ATSPI_ROLE_PUSH_BUTTON, language.buttons[1]).get());
    EXPECT_TRUE(PumpUntil([&] { return TextOf(status.get()) == language.empty_input; }))
        << TextOf(status.get());
    Type(encryption.get(), language.entries[0], "plain.txt");
    Type(encryption.get(), language.entries[1], "cipher.bin");
    Type(encryption.get(), language.entries[3], "k");
    Press(Find(encryption.get(), ATSPI_ROLE_PUSH_BUTTON, language.buttons[0]).get());
    std::string result = language.result;
    result.replace(result.find("%s"), 2, Path("cipher.bin"));
    EXPECT_TRUE(PumpUntil([&] { return TextOf(status.get()) == result; })) << TextOf(status.get());
    // The count, and 1 + its square root, rounded down.
    EXPECT_EQ(ReadFile(Path("stdout.txt")), "10\n4\n");

    // A failure: the engine's message on the status line, and the alert's title.
    Type(encryption.get(), language.entries[0], "big.bin");
    Type(encryption.get(), language.entries[2], "cover.ppm");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // no double click of the first
    Press(Find(encryption.get(), ATSPI_ROLE_PUSH_BUTTON, language.buttons[1]).get());
    EXPECT_TRUE(PumpUntil([&] { return TextOf(status.get()) == language.too_small; }))
        << TextOf(status.get());
    EXPECT_TRUE(PumpUntil([&] {
      return static_cast<bool>(Find(app_.get(), ATSPI_ROLE_LABEL, language.too_small_title));
    })) << "no alert titled "
        << language.too_small_title;

    // The preview's title, as the window manager reads it: in the names of both kinds.
    Type(encryption.get(), language.entries[0], "plain.txt");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Press(Find(encryption.get(), ATSPI_ROLE_PUSH_BUTTON, language.buttons[1]).get());
    std::string preview;
    ASSERT_TRUE(PumpUntil([&] {
      preview = RunProcess({"env", "LC_ALL=C.UTF-8", "xdotool", "search", "--onlyvisible", "--name",
                            "^" + language.preview + "$"})
                    .out;
      return !preview.empty();
    })) << "no preview titled "
        << language.preview;
    preview.erase(preview.find('\n'));
    EXPECT_EQ(RunProcess({quorlix::testing::BuildDir() + "/tests/x-events", "names", preview}).out,
              language.preview + "\n" + language.preview + "\n");
    ASSERT_EQ(
        RunProcess({quorlix::testing::BuildDir() + "/tests/x-events", "close", preview}).exit_code,
        0);
    std::string hid = language.hid;
    hid.replace(hid.find("%s"), 2, Path("image.bmp"));
    EXPECT_TRUE(PumpUntil([&] { return TextOf(status.get()).rfind(hid, 0) == 0; }))
        << TextOf(status.get());
  }
}

}  // namespace
