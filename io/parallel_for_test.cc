#include "io/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quorlix {
namespace {

// Every item runs once, on as many threads as asked, and the progress climbs to the total.
TEST(ParallelForTest, EveryItemRunsOnceAndProgressReachesTheTotal) {
  constexpr std::uint64_t kItems = 2000;
  std::vector<std::atomic<int>> runs(kItems);
  std::vector<std::uint64_t> reported;
  ParallelOptions options;
  options.threads = 4;
  options.total_units = 3 * kItems;
  Status done = parallel_for(
      kItems,
      [&](std::uint64_t i, ParallelItem& item) {
        runs[i].fetch_add(1);
        item.Done(3);
      },
      options,
      [&](std::uint64_t at, std::uint64_t total) {
        EXPECT_EQ(total, 3 * kItems);
        reported.push_back(at);
        return true;
      });
  ASSERT_TRUE(done.ok()) << done.message();
  for (std::uint64_t i = 0; i < kItems; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 3 * kItems);
  for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_LE(reported[i - 1], reported[i]);
}

// What an item throws stops the loop: no item starts after it, the threads are joined, and the
// failure comes back as a Status that says what ran out.
TEST(ParallelForTest, AnItemThatThrowsIsAStatusAndStopsTheRest) {
  const struct {
    const char* name;
    void (*fail)();
    const char* message;
  } cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "not enough memory for the costs"},
      {"other", [] { throw std::runtime_error("no such plane"); },
       "the costs failed: no such plane"},
      {"system_error",
       [] { throw std::system_error(std::make_error_code(std::errc::io_error), "lock"); },
       "the costs failed: lock"},
  };
  for (const auto& c : cases) {
    std::atomic<std::uint64_t> started{0}, finished{0};
    ParallelOptions options;
    options.threads = 3;
    options.purpose = "the costs";
    Status done = parallel_for(
        1000,
        [&](std::uint64_t i, ParallelItem&) {
          started.fetch_add(1);
          if (i == 5) c.fail();
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          finished.fetch_add(1);
        },
        options, [](std::uint64_t, std::uint64_t) { return true; });
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.message().rfind(c.message, 0), 0u) << c.name << ": " << done.message();
    EXPECT_LT(started.load(), 100u) << c.name;
    EXPECT_EQ(finished.load() + 1, started.load()) << c.name;  // every other item ran out
  }
}

// Where no thread can start, that is a Status; where some did, they do all the work.
TEST(ParallelForTest, ThreadsThatCannotStartLeaveTheWorkToThoseThatDid) {
  for (int fail_at : {0, 2}) {
    int starts = 0;
    ParallelOptions options;
    options.threads = 4;
    options.start_thread = [&](std::function<void()> run) {
      if (starts++ >= fail_at) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::thread(std::move(run));
    };
    std::atomic<std::uint64_t> ran{0};
    Status done = parallel_for(
        10000, [&](std::uint64_t, ParallelItem&) { ran.fetch_add(1); }, options);
    if (fail_at == 0) {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.message(), "cannot start a thread: Resource temporarily unavailable");
      EXPECT_EQ(ran.load(), 0u);
    } else {
      ASSERT_TRUE(done.ok()) << done.message();
      EXPECT_EQ(ran.load(), 10000u);
    }
  }
}

// A cancel from the progress stops the items; a long item sees it and may end early.
TEST(ParallelForTest, ACancelStopsTheItems) {
  std::atomic<std::uint64_t> started{0};
  ParallelOptions options;
  options.threads = 2;
  options.total_units = 100;
  Status done = parallel_for(
      100,
      [&](std::uint64_t, ParallelItem& item) {
        started.fetch_add(1);
        item.Done(1);
        for (int i = 0; i < 1000 && !item.stopping(); ++i) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      },
      options, [](std::uint64_t at, std::uint64_t) { return at < 1; });
  EXPECT_TRUE(done.cancelled()) << done.message();
  EXPECT_LT(started.load(), 10u);
}

}  // namespace
}  // namespace quorlix
