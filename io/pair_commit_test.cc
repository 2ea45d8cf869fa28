#include "io/pair_commit.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/interrupt.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::WriteFile;

// What the file system answers, as the tests make it: one with every feature, one without
// RENAME_EXCHANGE (older kernels, some network file systems), and one without that, hard links
// or unnamed files (exFAT, FAT on a USB stick).
enum class FileSystem { kFull, kNoExchange, kExfat };

// The fault that a test injects: into the step with this index (counted from the first step
// after the files were made), an errno value or a signal.
struct Injection {
  FileSystem fs = FileSystem::kFull;
  bool counting = false;
  int at = -1;
  int error = 0;
  int signal = 0;
  int seen = 0;
  std::vector<std::string> steps;
};
Injection injection;

int Inject(const char* step, const std::string&) {
  const std::string name = step;
  if (injection.fs != FileSystem::kFull && name == "exchange") return EINVAL;
  if (injection.fs == FileSystem::kExfat && (name == "link old" || name == "unnamed")) {
    return name == "unnamed" ? EOPNOTSUPP : EPERM;
  }
  if (!injection.counting) return 0;
  injection.steps.push_back(name);
  if (injection.seen++ != injection.at) return 0;
  if (injection.signal) ::raise(injection.signal);
  return injection.error;
}

// A pair of files before and after: which of the two each holds.
struct Scenario {
  const char* what;
  FileSystem fs;
  bool first_exists, second_exists;
};
constexpr Scenario kScenarios[] = {
    {"both replaced", FileSystem::kFull, true, true},
    {"both new", FileSystem::kFull, false, false},
    {"first new", FileSystem::kFull, false, true},
    {"second new", FileSystem::kFull, true, false},
    {"both replaced, no exchange", FileSystem::kNoExchange, true, true},
    {"second new, no exchange", FileSystem::kNoExchange, true, false},
    {"both replaced, exFAT", FileSystem::kExfat, true, true},
    {"both new, exFAT", FileSystem::kExfat, false, false},
    {"second new, exFAT", FileSystem::kExfat, true, false},
};

class PairCommitTest : public testing::TempDirTest {
 protected:
  void TearDown() override {
    OutputFile::set_trace(nullptr);
    injection = Injection();
    TempDirTest::TearDown();
  }

  // The files as the scenario has them before the commit, and nothing else.
  void Lay(const Scenario& s) {
    for (const std::string& name : Entries()) ::unlink(Path(name).c_str());
    if (s.first_exists) WriteFile(Path("out"), "old out");
    if (s.second_exists) WriteFile(Path("image.bmp"), "old image");
  }

  // Writes the new contents and commits them, with the injection of the scenario.
  Status Commit(const Scenario& s, Injection with) {
    injection = with;
    injection.fs = s.fs;
    OutputFile::set_trace(Inject);
    StatusOr<OutputFile> first = OutputFile::Create(Path("out"), "output file");
    StatusOr<OutputFile> second = OutputFile::Create(Path("image.bmp"), "image file");
    if (!first.ok()) return first.status();
    if (!second.ok()) return second.status();
    Status put = first->Write("new out", 7);
    if (put.ok()) put = second->Write("new image", 9);
    if (!put.ok()) return put;
    injection.counting = true;
    Status committed = commit_together(*first, *second);
    injection.counting = false;
    return committed;
  }

  // "old", "new", "missing", or what else the file holds.
  std::string State(const std::string& name, const std::string& old_content,
                    const std::string& new_content) const {
    if (!FileExists(Path(name))) return "missing";
    const std::string content = ReadFile(Path(name));
    return content == old_content ? "old" : content == new_content ? "new" : content;
  }
  std::string Pair(const Scenario& s) const {
    return State("out", s.first_exists ? "old out" : "", "new out") + "/" +
           State("image.bmp", s.second_exists ? "old image" : "", "new image");
  }
  std::string Old(const Scenario& s) const {
    return std::string(s.first_exists ? "old" : "missing") + "/" +
           (s.second_exists ? "old" : "missing");
  }
  std::vector<std::string> Expected(bool new_pair, const Scenario& s) const {
    std::vector<std::string> names;
    if (new_pair || s.second_exists) names.push_back("image.bmp");
    if (new_pair || s.first_exists) names.push_back("out");
    return names;
  }
};

// An I/O error at any step leaves both files old, or both new, and the message says which.
TEST_F(PairCommitTest, AnErrorAtAnyStepLeavesBothOldOrBothNewAndSaysWhich) {
  for (const Scenario& s : kScenarios) {
    Lay(s);
    Injection count;
    ASSERT_TRUE(Commit(s, count).ok()) << s.what;
    const std::vector<std::string> steps = injection.steps;
    ASSERT_EQ(Pair(s), "new/new") << s.what;
    for (std::size_t at = 0; at < steps.size(); ++at) {
      const std::string where = std::string(s.what) + ", EIO at " + steps[at];
      Lay(s);
      Injection fault;
      fault.at = static_cast<int>(at);
      fault.error = EIO;
      const Status committed = Commit(s, fault);
      ASSERT_FALSE(committed.ok()) << where;
      const std::string message = committed.message();
      EXPECT_NE(message.find("Input/output error"), std::string::npos) << where << ": " << message;
      const bool says_new = message.find("hold the new content") != std::string::npos;
      EXPECT_EQ(Pair(s), says_new ? "new/new" : Old(s)) << where << ": " << message;
      std::vector<std::string> left = Entries();
      if (steps[at] == "remove old") {
        // The old content stays where the message says.
        ASSERT_EQ(left.size(), 3u) << where;
        const std::string kept = left[0];
        EXPECT_NE(message.find(kept), std::string::npos) << where << ": " << message;
        EXPECT_EQ(ReadFile(Path(kept)), "old out") << where;
        left.erase(left.begin());
      }
      EXPECT_EQ(left, Expected(says_new, s)) << where << ": " << message;
    }
  }
}

// A signal at any step ends the process with both files old, or both new, and nothing beside
// them: from the first rename on, the commit runs to its end before the process dies.
TEST_F(PairCommitTest, ASignalAtAnyStepLeavesBothOldOrBothNew) {
  for (const Scenario& s : kScenarios) {
    Lay(s);
    ASSERT_TRUE(Commit(s, Injection()).ok()) << s.what;
    const std::vector<std::string> steps = injection.steps;
    for (std::size_t at = 0; at < steps.size(); ++at) {
      for (int sig : {SIGINT, SIGTERM}) {
        const std::string where =
            std::string(s.what) + ", signal " + std::to_string(sig) + " at " + steps[at];
        Lay(s);
        const pid_t pid = ::fork();
        if (pid == 0) {
          install_interrupt_cleanup();
          Injection fault;
          fault.at = static_cast<int>(at);
          fault.signal = sig;
          Commit(s, fault);
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << where;
        const std::string pair = Pair(s);
        EXPECT_TRUE(pair == "new/new" || pair == Old(s)) << where << ": " << pair;
        EXPECT_EQ(Entries(), Expected(pair == "new/new", s)) << where;
      }
    }
  }
}

// When the second cannot follow, the first is put back as it was, also where it did not exist
// before, and on file systems without exchange or links.
TEST_F(PairCommitTest, TheFirstIsPutBackWhenTheSecondCannotFollow) {
  for (const Scenario& s : kScenarios) {
    Lay(s);
    // The second's target becomes a folder that cannot be replaced.
    injection = Injection();
    injection.fs = s.fs;
    OutputFile::set_trace(Inject);
    StatusOr<OutputFile> first = OutputFile::Create(Path("out"), "output file");
    StatusOr<OutputFile> second = OutputFile::Create(Path("image.bmp"), "image file");
    ASSERT_TRUE(first.ok() && second.ok()) << s.what;
    ASSERT_TRUE(first->Write("new out", 7).ok() && second->Write("new image", 9).ok());
    ::unlink(Path("image.bmp").c_str());
    ASSERT_EQ(::mkdir(Path("image.bmp").c_str(), 0755), 0);
    WriteFile(Path("image.bmp/inside"), "keeps the folder from being replaced");
    const Status failed = commit_together(*first, *second);
    EXPECT_FALSE(failed.ok()) << s.what;
    EXPECT_EQ(State("out", "old out", "new out"), s.first_exists ? "old" : "missing") << s.what;
    EXPECT_EQ(Entries(), s.first_exists ? (std::vector<std::string>{"image.bmp", "out"})
                                        : std::vector<std::string>{"image.bmp"})
        << s.what;
    ::unlink(Path("image.bmp/inside").c_str());
    ::rmdir(Path("image.bmp").c_str());
  }
}

std::mutex order_lock;
std::vector<std::string> order;

int Order(const char* step, const std::string& path) {
  std::lock_guard<std::mutex> hold(order_lock);
  const std::string name = step;
  if (name == "exchange" || name == "rename" || name == "remove old") {
    order.push_back(name + " " + path);
  }
  return 0;
}

// Two commits of the same pair at once take turns: whatever their timing, the image that ends
// up in place is the one committed with the output beside it.
TEST_F(PairCommitTest, CommitsOfTheSamePairTakeTurns) {
  WriteFile(Path("out"), "old out");
  WriteFile(Path("image.bmp"), "old image");
  OutputFile::set_trace(Order);
  for (int round = 0; round < 20; ++round) {
    order.clear();
    std::vector<std::thread> runs;
    for (int run = 0; run < 4; ++run) {
      runs.emplace_back([&, run] {
        const std::string tag = std::to_string(round) + "." + std::to_string(run);
        StatusOr<OutputFile> first = OutputFile::Create(Path("out"), "output file");
        StatusOr<OutputFile> second = OutputFile::Create(Path("image.bmp"), "image file");
        ASSERT_TRUE(first.ok() && second.ok());
        ASSERT_TRUE(first->Write(tag.data(), tag.size()).ok());
        ASSERT_TRUE(second->Write(tag.data(), tag.size()).ok());
        ASSERT_TRUE(commit_together(*first, *second).ok());
      });
    }
    for (std::thread& run : runs) run.join();
    EXPECT_EQ(ReadFile(Path("out")), ReadFile(Path("image.bmp"))) << "round " << round;
    // Each commit's exchange, rename and removal come together.
    ASSERT_EQ(order.size(), 12u);
    for (std::size_t i = 0; i < order.size(); i += 3) {
      EXPECT_EQ(order[i].rfind("exchange ", 0), 0u) << order[i];
      EXPECT_EQ(order[i + 1].rfind("rename ", 0), 0u) << order[i + 1];
      EXPECT_EQ(order[i + 2].rfind("remove old ", 0), 0u) << order[i + 2];
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"image.bmp", "out"}));
  }
}

}  // namespace
}  // namespace quorlix
