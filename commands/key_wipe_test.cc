// No copy of the key is left behind by a command, in memory that the test owns: every block
// that operator new gave out is searched for the key when it is freed, while a test watches,
// and the command runs on a thread whose stack the test allocated and searches afterwards. A
// key of 15 bytes or less lives in a string's own buffer, a longer one on the heap: both are
// tried. What is sought is all of it but its first byte, which a move clears.
#include <alloca.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "commands/commands.h"
#include "image/library_errors.h"
#include "sealed/sealed_file.h"
#include "tests/test_support.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<int> found_in_heap{0};
const std::string* needle = nullptr;  // set before watching

void Search(void* block) {
  if (block == nullptr || !watching.load(std::memory_order_acquire)) return;
  const std::size_t n = malloc_usable_size(block);
  if (::memmem(block, n, needle->data(), needle->size()) != nullptr) found_in_heap.fetch_add(1);
}

void* Allocate(std::size_t n) {
  void* block = std::malloc(n ? n : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* block) noexcept {
  Search(block);
  std::free(block);
}
void operator delete[](void* block) noexcept {
  Search(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  Search(block);
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  Search(block);
  std::free(block);
}

namespace quorlix {
namespace {

// Runs work on a thread whose stack is `stack`, and waits for it.
void RunOnStack(void* stack, std::size_t size, const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstack(&attributes, stack, size), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    // The work runs 1 MiB below the stack's top, so that what the thread does at its end, in
    // the frames above, leaves what the work left as it was.
    void* pad = alloca(1 << 20);
    asm volatile("" : : "r"(pad) : "memory");
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

class KeyWipeTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    set_library_errors(LibraryErrors::kQuiet);
    sealed::set_kdf_for_testing(sealed::kTestKdfCost);
    testing::WriteRandomPpm(Path("cover.ppm"), 120, 100, 3);
    testing::WriteFile(Path("plain"), "a note that only the key opens");
  }
  void TearDown() override {
    sealed::set_kdf_for_testing(sealed::kKdfCost);
    TempDirTest::TearDown();
  }
};

TEST_F(KeyWipeTest, NoCopyOfTheKeyIsLeftInMemoryAfterACommand) {
  constexpr std::size_t kStack = 8 << 20;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(stack, MAP_FAILED);
  // The windows' commands, which take the key in a `file`, and sealing as the command line
  // asks for it (the windows' Stego Encrypt shows a preview first).
  auto windows = [this](StatusOr<Outcome> (*command)(file, std::ostream&, const Progress&),
                        const char* input, const char* output, const char* image) {
    return [=](const std::string& key) {
      return command(file{Path(input), Path(output), image[0] ? Path(image) : "",
                          std::string(key.data(), key.size())},
                     no_console(), {});
    };
  };
  const struct {
    const char* name;
    std::function<StatusOr<Outcome>(const std::string& key)> run;
  } commands[] = {
      {"Encrypt", windows(encrypt_command, "plain", "encrypted", "")},
      {"Decrypt from file", windows(decrypt_command, "encrypted", "decrypted", "")},
      {"Encrypt sealed", windows(sealed_encrypt_command, "plain", "sealed", "")},
      {"Decrypt from file sealed", windows(sealed_decrypt_command, "sealed", "opened", "")},
      {"stego-encrypt --sealed",
       [this](const std::string& key) {
         return sealed_stego_encrypt({Path("plain"), Path("sealed2"), Path("cover.ppm"),
                                      Path("image.bmp"), std::string(key.data(), key.size()),
                                      /*preview=*/false},
                                     no_console());
       }},
      {"Decrypt from image sealed",
       windows(sealed_stego_decrypt_command, "extracted", "opened2", "image.bmp")},
      {"stego-encrypt",
       [this](const std::string& key) {
         return stego_encrypt({Path("plain"), Path("encrypted2"), Path("cover.ppm"),
                               Path("plain.bmp"), std::string(key.data(), key.size()),
                               /*preview=*/false},
                              no_console());
       }},
      {"Decrypt from image", windows(stego_decrypt_command, "extracted2", "opened3", "plain.bmp")},
  };
  const std::string keys[] = {"short-key-9431", "a long key of more than fifteen bytes: 9431"};
  for (const std::string& key : keys) {
    // Moving a short string clears its first byte and leaves the rest: all but that is sought.
    const std::string rest = key.substr(1);
    needle = &rest;
    for (const auto& c : commands) {
      std::memset(stack, 0, kStack);
      found_in_heap = 0;
      // The result is kept aside, and looked at only once the stack has been searched: nothing
      // then runs on the thread below the frames that the command left.
      alignas(StatusOr<Outcome>) unsigned char result[sizeof(StatusOr<Outcome>)];
      StatusOr<Outcome>* done = nullptr;
      watching = true;
      RunOnStack(stack, kStack, [&] { done = new (result) StatusOr<Outcome>(c.run(key)); });
      const bool left_on_stack = ::memmem(stack, kStack, rest.data(), rest.size()) != nullptr;
      const bool ok = done->ok();
      const std::string message = ok ? "" : done->status().message();
      done->~StatusOr<Outcome>();
      watching = false;
      EXPECT_TRUE(ok) << c.name << ": " << message;
      EXPECT_EQ(found_in_heap.load(), 0)
          << c.name << " freed a block that held the key " << key.size() << " bytes long";
      EXPECT_FALSE(left_on_stack) << c.name << " left the key " << key.size()
                                  << " bytes long on its stack";
    }
  }
  ::munmap(stack, kStack);
}

}  // namespace
}  // namespace quorlix
