#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io/numbers.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Trace is a plain function pointer and carries no state, so Record needs a list outside the
// tests. The list outlives each recording, hence the clear before the next.
std::vector<std::string> steps;

int Record(const char* step, const std::string& path) {
  steps.push_back(std::string(step) + " " + path);
  return 0;
}

class OutputFileTest : public testing::TempDirTest {
 protected:
  // The hook is static, and a failed ASSERT leaves a test before its own set_trace(nullptr).
  // Removing it here keeps Record out of the next test.
  void TearDown() override {
    OutputFile::set_trace(nullptr);
    TempDirTest::TearDown();
  }

  // Writes bytes to target through an OutputFile and commits.
  Status WriteThrough(const Endpoint& target, const std::string& bytes) {
    StatusOr<OutputFile> out = OutputFile::Create(target, "output file");
    if (!out.ok()) return out.status();
    Status put = out->Write(bytes.data(), bytes.size());
    if (!put.ok()) return put;
    return out->Commit();
  }
};

// The file is on disk before it has a name, and its name is on disk before Commit returns. A
// new file is linked straight to its name, so that no moment leaves it under another; a
// replacement is named beside its target and renamed over it.
TEST_F(OutputFileTest, SyncsTheFileBeforeItIsNamedAndTheFolderAfter) {
  WriteFile(Path("old"), "previous content");
  const std::vector<std::string> expected_new = {"unnamed " + Path("new"), "sync " + Path("new"),
                                                 "link " + Path("new"),
                                                 "sync folder " + dir_ + "/"};
  steps.clear();
  OutputFile::set_trace(Record);
  ASSERT_TRUE(WriteThrough(Path("new"), "fresh").ok());
  EXPECT_EQ(steps, expected_new);
  steps.clear();
  ASSERT_TRUE(WriteThrough(Path("old"), "fresh").ok());
  OutputFile::set_trace(nullptr);
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0], "unnamed " + Path("old"));
  EXPECT_EQ(steps[1], "sync " + Path("old"));
  EXPECT_EQ(steps[2].rfind("name " + Path(".old.tmp-"), 0), 0u) << steps[2];
  EXPECT_EQ(steps[3], "rename " + Path("old"));
  EXPECT_EQ(steps[4], "sync folder " + dir_ + "/");
  EXPECT_EQ(ReadFile(Path("new")), "fresh");
  EXPECT_EQ(ReadFile(Path("old")), "fresh");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"new", "old"}));
}

// Until Commit the data has no name at all, and is readable by its owner alone; a new file
// then takes the permissions of what it is made from, less the umask, as cp gives them. The
// umask is the one the tests run under, whatever it is (022 and 077 are both common).
TEST_F(OutputFileTest, UnnamedUntilCompleteAndPermissionsFollowTheSource) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  StatusOr<OutputFile> out = OutputFile::Create(Path("secret"), "output file", {0600});
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out->Write("plain text", 10).ok());
  EXPECT_EQ(Entries(), std::vector<std::string>{}) << "the data has a name before it is complete";
  ASSERT_TRUE(out->Commit().ok());
  struct stat st;
  ASSERT_EQ(::stat(Path("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u & ~mask);
  ASSERT_TRUE(WriteThrough(Path("default"), "x").ok());
  StatusOr<OutputFile> from = OutputFile::Create(Path("from-0777"), "output file", {0777});
  ASSERT_TRUE(from.ok() && from->Commit().ok());
  ASSERT_EQ(::stat(Path("default").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  ASSERT_EQ(::stat(Path("from-0777").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "execute bits are not taken";
  // An existing target keeps its own permissions, whatever the source's.
  ::chmod(Path("default").c_str(), 0640);
  StatusOr<OutputFile> over = OutputFile::Create(Path("default"), "output file", {0600});
  ASSERT_TRUE(over.ok() && over->Commit().ok());
  ASSERT_EQ(::stat(Path("default").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Two files committed as one: both land, or, when the second cannot, the first is put back.
TEST_F(OutputFileTest, CommitTogetherPutsTheFirstBackWhenTheSecondFails) {
  WriteFile(Path("first"), "old first");
  WriteFile(Path("second"), "old second");
  // Inside this test the lambda hides the header's both, which combines permissions. Both files
  // are written in full before either is committed.
  auto both = [&](const std::string& a, const std::string& b) -> Status {
    StatusOr<OutputFile> one = OutputFile::Create(Path("first"), "output file");
    StatusOr<OutputFile> two = OutputFile::Create(Path("second"), "image file");
    if (!one.ok() || !two.ok()) return Status::Error("cannot create");
    if (!one->Write(a.data(), a.size()).ok() || !two->Write(b.data(), b.size()).ok()) {
      return Status::Error("cannot write");
    }
    return commit_together(*one, *two);
  };
  ASSERT_TRUE(both("new first", "new second").ok());
  EXPECT_EQ(ReadFile(Path("first")), "new first");
  EXPECT_EQ(ReadFile(Path("second")), "new second");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"first", "second"}));

  // The second's rename fails once its target has become a folder: the first is as it was.
  steps.clear();
  OutputFile::set_trace(Record);
  // Both are created while "second" is still a regular file, since Create refuses a folder.
  // Swapping it afterwards moves the failure into the commit.
  StatusOr<OutputFile> one = OutputFile::Create(Path("first"), "output file");
  StatusOr<OutputFile> two = OutputFile::Create(Path("second"), "image file");
  ASSERT_TRUE(one.ok() && two.ok());
  ASSERT_TRUE(one->Write("newer", 5).ok() && two->Write("newer", 5).ok());
  ::unlink(Path("second").c_str());
  ::mkdir(Path("second").c_str(), 0755);
  WriteFile(Path("second/inside"), "keeps the folder from being replaced");
  const Status failed = commit_together(*one, *two);
  OutputFile::set_trace(nullptr);
  EXPECT_FALSE(failed.ok());
  // "new first" comes from the successful commit above; "newer" here would mean that the first was
  // not put back.
  EXPECT_EQ(ReadFile(Path("first")), "new first");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"first", "second"}));
  // The first was in place before the second was tried.
  std::vector<std::string> renames;
  for (const std::string& step : steps) {
    if (step.rfind("exchange ", 0) == 0 || step.rfind("rename ", 0) == 0) renames.push_back(step);
  }
  // Putting the first back adds no step with either prefix, so exactly two remain.
  EXPECT_EQ(renames,
            (std::vector<std::string>{"exchange " + Path("first"), "rename " + Path("second")}));
}

// The file that a link names is replaced, beside itself, and the link stays a link.
TEST_F(OutputFileTest, SymbolicLinkKeepsTheLinkAndReplacesWhatItNames) {
  ::mkdir(Path("real").c_str(), 0755);
  WriteFile(Path("real/target"), "old target");
  ASSERT_EQ(::symlink("real/target", Path("relative").c_str()), 0);
  ASSERT_EQ(::symlink(Path("relative").c_str(), Path("chain").c_str()), 0);
  ASSERT_EQ(::symlink("real/not-yet", Path("dangling").c_str()), 0);
  // The order matters: "relative" and "chain" both lead to real/target, so the later one's text is
  // what it holds at the end.
  for (const std::string link : {"relative", "chain", "dangling"}) {
    ASSERT_TRUE(WriteThrough(Path(link), "through " + link).ok()) << link;
    struct stat st;
    ASSERT_EQ(::lstat(Path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " was replaced by a file";
  }
  EXPECT_EQ(ReadFile(Path("real/target")), "through chain");
  EXPECT_EQ(ReadFile(Path("real/not-yet")), "through dangling");
  // Entries are checked for the outer folder below; -A also lists dot names here, so a leftover
  // temporary file would show.
  EXPECT_EQ(testing::RunProcess({"ls", "-A", Path("real")}).out, "not-yet\ntarget\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"chain", "dangling", "real", "relative"}));
}

TEST_F(OutputFileTest, StreamsAreWrittenDirectly) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(Path("fifo")); });
  // The reader opens in its own time; the writer waits for it here, not in Create.
  std::optional<OutputFile> out;
  // Create fails until the reader thread has the FIFO open, so it is tried up to 500 times, 10 ms
  // apart: about five seconds.
  for (int i = 0; i < 500 && !out; ++i) {
    StatusOr<OutputFile> made = OutputFile::Create(Path("fifo"), "output file");
    if (made.ok()) {
      // OutputFile can be move-constructed but not assigned, so the optional builds it in place.
      out.emplace(std::move(*made));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_TRUE(out) << "the reader never opened the FIFO";
  EXPECT_TRUE(out->is_stream());
  ASSERT_TRUE(out->Write("down the pipe", 13).ok());
  ASSERT_TRUE(out->Commit().ok());
  // A FIFO's reader meets the end only when the writing end is closed. out is still alive here, so
  // Commit itself must have closed it, or the join would wait forever.
  reader.join();
  EXPECT_EQ(received, "down the pipe");

  ASSERT_TRUE(WriteThrough("/dev/null", "gone").ok());
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  // Had the commit renamed a file over /dev/null, it would no longer be a character device.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo"}));
}

TEST_F(OutputFileTest, FifoThatNobodyReadsFailsAtOnceAndBlockDevicesAreRefused) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  const auto start = std::chrono::steady_clock::now();
  Status unread = WriteThrough(Path("fifo"), "nobody listens");
  // A blocking open of a FIFO without a reader would hang; the bound shows that Create does not
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(unread.message(), "cannot write output file \"" + Path("fifo") +
                                  "\": it is a FIFO that no program is reading");
  // CheckWritable opens no stream, so it cannot notice the absent reader and reports no error.
  EXPECT_EQ(OutputFile::CheckWritable(Path("fifo"), "output file").message(), "");

  std::string device;
  DIR* dev = ::opendir("/dev");
  ASSERT_NE(dev, nullptr);
  while (dirent* entry = ::readdir(dev)) {
    struct stat st;
    const std::string path = std::string("/dev/") + entry->d_name;
    // stat follows links, so a link to a block device serves as well.
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      device = path;
      break;
    }
  }
  ::closedir(dev);
  ASSERT_FALSE(device.empty()) << "this test needs a block device in /dev";
  EXPECT_EQ(WriteThrough(device, "x").message(),
            "cannot write output file \"" + device + "\": it is a block device");
}

TEST_F(OutputFileTest, CheckWritableWritesNothing) {
  ASSERT_TRUE(testing::MakeFolder(Path("locked"), 0555));
  WriteFile(Path("kept"), "kept");
  EXPECT_TRUE(OutputFile::CheckWritable(Path("kept"), "output file").ok());
  EXPECT_TRUE(OutputFile::CheckWritable(Path("new"), "output file").ok());
  EXPECT_EQ(OutputFile::CheckWritable(Path("missing/x"), "output file").message(),
            "cannot write output file \"" + Path("missing/x") + "\": No such file or directory");
  EXPECT_EQ(testing::RunUnprivileged([&] {
              return OutputFile::CheckWritable(Path("locked/x"), "output file").message();
            }),
            "cannot write output file \"" + Path("locked/x") + "\": Permission denied");
  EXPECT_EQ(ReadFile(Path("kept")), "kept");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"kept", "locked"}));
}

TEST_F(OutputFileTest, PreallocatedFileIsCutToWhatWasWritten) {
  StatusOr<OutputFile> out = OutputFile::Create(Path("out"), "output file");
  ASSERT_TRUE(out.ok());
  // Reserves 1048576 bytes for a write of 5. If the reservation set the final length, the content
  // would not equal "short".
  out->Preallocate(1 << 20);
  ASSERT_TRUE(out->Write("short", 5).ok());
  ASSERT_TRUE(out->Commit().ok());
  EXPECT_EQ(ReadFile(Path("out")), "short");
}

// A replaced file keeps its owner and group, and its permissions. Where this process may not
// give them to the new file, the notes say so beforehand.
TEST_F(OutputFileTest, ReplacedFileKeepsItsOwnerAndGroup) {
  WriteFile(Path("shared"), "old");
  ASSERT_EQ(::chmod(Path("shared").c_str(), 0640), 0);
  EXPECT_TRUE(OutputFile::ReplacementNotes(Path("shared")).empty());
  if (::geteuid() != 0) {
    // Only root can lay another user's file here; what a user can check is that their own
    // file stays theirs.
    struct stat before;
    ASSERT_EQ(::stat(Path("shared").c_str(), &before), 0);
    ASSERT_TRUE(WriteThrough(Path("shared"), "new").ok());
    struct stat after;
    ASSERT_EQ(::stat(Path("shared").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    return;
  }
  ASSERT_EQ(::chown(Path("shared").c_str(), 65534, 65534), 0);
  ASSERT_TRUE(WriteThrough(Path("shared"), "new").ok());
  struct stat st;
  ASSERT_EQ(::stat(Path("shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(Path("shared")), "new");

  // Another user may replace root's file in a folder that they may write, but cannot give the
  // new one to root: the notes say so, and the file is written all the same.
  ::mkdir(Path("open").c_str(), 0777);
  ::chmod(Path("open").c_str(), 0777);
  WriteFile(Path("open/roots"), "root's");
  ::chmod(Path("open/roots").c_str(), 0666);
  EXPECT_EQ(testing::RunUnprivileged([&]() -> std::string {
              std::vector<std::string> notes = OutputFile::ReplacementNotes(Path("open/roots"));
              if (notes.size() != 1) return "notes: " + std::to_string(notes.size());
              if (notes[0].find("belonged to user root") == std::string::npos) return notes[0];
              return WriteThrough(Path("open/roots"), "theirs").message();
            }),
            "");
  ASSERT_EQ(::stat(Path("open/roots").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(ReadFile(Path("open/roots")), "theirs");
}

// In a sticky folder that everyone may write to, a link that another user planted is never
// followed by an output, as the kernel's protected_symlinks would have it; the caller's own
// links and the folder owner's are.
TEST_F(OutputFileTest, LinkPlantedInASharedFolderIsRefused) {
  ::mkdir(Path("victim").c_str(), 0755);
  WriteFile(Path("victim/important.bmp"), "irreplaceable");
  ASSERT_EQ(::mkdir(Path("sticky").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(Path("sticky").c_str(), 01777), 0);
  ASSERT_EQ(::symlink(Path("victim/important.bmp").c_str(), Path("sticky/mine.bmp").c_str()), 0);
  ASSERT_TRUE(WriteThrough(Path("sticky/mine.bmp"), "through my own link").ok());
  EXPECT_EQ(ReadFile(Path("victim/important.bmp")), "through my own link");
  if (::geteuid() != 0) return;  // planting needs a second user
  WriteFile(Path("victim/important.bmp"), "irreplaceable");
  ASSERT_EQ(testing::RunUnprivileged([&]() -> std::string {
              return ::symlink(Path("victim/important.bmp").c_str(),
                               Path("sticky/out.bmp").c_str()) == 0
                         ? ""
                         : "symlink failed";
            }),
            "");
  const std::string planted = Path("sticky/out.bmp");
  const std::string refusal = "cannot write output file \"" + planted +
                              "\": it is a symbolic link that another user owns, in a folder "
                              "that everyone may write to";
  EXPECT_EQ(WriteThrough(planted, "root's output").message(), refusal);
  EXPECT_EQ(OutputFile::CheckWritable(planted, "output file").message(), refusal);
  EXPECT_EQ(ReadFile(Path("victim/important.bmp")), "irreplaceable");
  // The folder's owner may plant links there for others to follow.
  ASSERT_EQ(::chown(Path("sticky").c_str(), 65534, 65534), 0);
  ASSERT_TRUE(WriteThrough(planted, "through the owner's link").ok());
  EXPECT_EQ(ReadFile(Path("victim/important.bmp")), "through the owner's link");
}

// Once the output's place is found, a link swapped in for its name is replaced, never followed.
TEST_F(OutputFileTest, LinkSwappedInWhileWritingIsReplacedNotFollowed) {
  WriteFile(Path("victim"), "irreplaceable");
  WriteFile(Path("out"), "old");
  static std::string swap_from, swap_to;
  swap_from = Path("out");
  swap_to = Path("victim");
  OutputFile::set_trace([](const char* step, const std::string&) {
    if (std::string(step) == "sync") {
      ::unlink(swap_from.c_str());
      (void)!::symlink(swap_to.c_str(), swap_from.c_str());
    }
    return 0;
  });
  ASSERT_TRUE(WriteThrough(Path("out"), "new").ok());
  OutputFile::set_trace(nullptr);
  struct stat st;
  ASSERT_EQ(::lstat(Path("out").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(Path("out")), "new");
  EXPECT_EQ(ReadFile(Path("victim")), "irreplaceable");
}

// A failed sync of the folder after the rename says that the new content is in place.
TEST_F(OutputFileTest, FailedFolderSyncSaysTheNewContentIsInPlace) {
  WriteFile(Path("out"), "old");
  OutputFile::set_trace([](const char* step, const std::string&) {
    return std::string(step) == "sync folder" ? EIO : 0;
  });
  const Status committed = WriteThrough(Path("out"), "new");
  OutputFile::set_trace(nullptr);
  EXPECT_EQ(committed.message(), "cannot sync the folder of output file \"" + Path("out") +
                                     "\": Input/output error; \"" + Path("out") +
                                     "\" holds the new content, but a power cut may still undo "
                                     "that");
  EXPECT_EQ(ReadFile(Path("out")), "new");
}

TEST(FormatTest, ThousandsSeparators) {
  // 999 and 1000 lie on either side of the first comma, 1070 would read "1,70" if a group lost its
  // leading zero, and 100000 must not start with a comma.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},           {999, "999"}, {1000, "1,000"}, {1070, "1,070"}, {16777215, "16,777,215"},
      {100000, "100,000"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(thousands(n), text);
}

}  // namespace
}  // namespace quorlix
