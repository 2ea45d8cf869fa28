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

#include "io/format.h"
#include "tests/test_support.h"

namespace quorlix {
namespace {

using testing::ReadFile;
using testing::WriteFile;

std::vector<std::string> steps;

void Record(const char* step, const std::string& path) {
  steps.push_back(std::string(step) + " " + path);
}

class OutputFileTest : public testing::TempDirTest {
 protected:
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

// The temporary file is on disk before it replaces the target, and the rename is on disk before
// Commit returns: new files and replaced ones alike.
TEST_F(OutputFileTest, SyncsTheFileBeforeTheRenameAndTheFolderAfter) {
  WriteFile(Path("old"), "previous content");
  for (const std::string name : {"new", "old"}) {
    steps.clear();
    OutputFile::set_trace(Record);
    ASSERT_TRUE(WriteThrough(Path(name), "fresh").ok());
    OutputFile::set_trace(nullptr);
    ASSERT_EQ(steps.size(), 3u) << name;
    const std::string temp = steps[0].substr(5);
    EXPECT_EQ(steps[0].substr(0, 5), "sync ");
    EXPECT_EQ(temp.rfind(Path("." + name + ".tmp-"), 0), 0u) << temp;
    EXPECT_EQ(steps[1], "rename " + Path(name));
    EXPECT_EQ(steps[2], "sync folder " + dir_ + "/");
    EXPECT_EQ(ReadFile(Path(name)), "fresh");
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"new", "old"}));
}

// The file that a link names is replaced, beside itself, and the link stays a link.
TEST_F(OutputFileTest, SymbolicLinkKeepsTheLinkAndReplacesWhatItNames) {
  ::mkdir(Path("real").c_str(), 0755);
  WriteFile(Path("real/target"), "old target");
  ASSERT_EQ(::symlink("real/target", Path("relative").c_str()), 0);
  ASSERT_EQ(::symlink(Path("relative").c_str(), Path("chain").c_str()), 0);
  ASSERT_EQ(::symlink("real/not-yet", Path("dangling").c_str()), 0);
  for (const std::string link : {"relative", "chain", "dangling"}) {
    ASSERT_TRUE(WriteThrough(Path(link), "through " + link).ok()) << link;
    struct stat st;
    ASSERT_EQ(::lstat(Path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " was replaced by a file";
  }
  EXPECT_EQ(ReadFile(Path("real/target")), "through chain");
  EXPECT_EQ(ReadFile(Path("real/not-yet")), "through dangling");
  EXPECT_EQ(testing::RunProcess({"ls", "-A", Path("real")}).out, "not-yet\ntarget\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"chain", "dangling", "real", "relative"}));
}

TEST_F(OutputFileTest, StreamsAreWrittenDirectly) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(Path("fifo")); });
  // The reader opens in its own time; the writer waits for it here, not in Create.
  std::optional<OutputFile> out;
  for (int i = 0; i < 500 && !out; ++i) {
    StatusOr<OutputFile> made = OutputFile::Create(Path("fifo"), "output file");
    if (made.ok()) {
      out.emplace(std::move(*made));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_TRUE(out) << "the reader never opened the FIFO";
  EXPECT_TRUE(out->is_stream());
  ASSERT_TRUE(out->Write("down the pipe", 13).ok());
  ASSERT_TRUE(out->Commit().ok());
  reader.join();
  EXPECT_EQ(received, "down the pipe");

  ASSERT_TRUE(WriteThrough("/dev/null", "gone").ok());
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo"}));
}

TEST_F(OutputFileTest, FifoThatNobodyReadsFailsAtOnceAndBlockDevicesAreRefused) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  const auto start = std::chrono::steady_clock::now();
  Status unread = WriteThrough(Path("fifo"), "nobody listens");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(unread.message(), "cannot write output file \"" + Path("fifo") +
                                  "\": it is a FIFO that no program is reading");
  EXPECT_EQ(OutputFile::CheckWritable(Path("fifo"), "output file").message(), "");

  std::string device;
  DIR* dev = ::opendir("/dev");
  ASSERT_NE(dev, nullptr);
  while (dirent* entry = ::readdir(dev)) {
    struct stat st;
    const std::string path = std::string("/dev/") + entry->d_name;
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
  ::mkdir(Path("locked").c_str(), 0555);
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
  out->Preallocate(1 << 20);
  ASSERT_TRUE(out->Write("short", 5).ok());
  ASSERT_TRUE(out->Commit().ok());
  EXPECT_EQ(ReadFile(Path("out")), "short");
}

TEST(FormatTest, ThousandsSeparators) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},           {999, "999"}, {1000, "1,000"}, {1070, "1,070"}, {16777215, "16,777,215"},
      {100000, "100,000"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(thousands(n), text);
}

}  // namespace
}  // namespace quorlix
