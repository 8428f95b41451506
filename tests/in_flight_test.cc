// Calls kept in flight together once they turn out to be slow: each call
// made exactly once, and shared between threads only when slow.
#include "platform/in_flight.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

using std::chrono::microseconds;

// What ForEachInFlight did: how often each index was called, and on which
// threads.
struct Calls {
  std::vector<std::atomic<int>> count;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  explicit Calls(std::size_t n) : count(n) {}
};

void CallAll(std::size_t n, microseconds delay, std::size_t threads, SlowCallTimer* timer,
         Calls* calls) {
  ForEachInFlight(
      n,
      [&](std::size_t i) {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        ++calls->count[i];
        std::lock_guard<std::mutex> lock(calls->mutex);
        calls->threads.insert(std::this_thread::get_id());
      },
      timer, threads);
}

TEST(ForEachInFlightTest, EveryCallOnceAndSharedOnlyWhenSlow) {
  const struct Case {
    const char* what;
    std::size_t count;
    microseconds delay;
    std::size_t threads;
    bool shared;  // calls ran on other threads than the caller's
  } cases[] = {
      {"nothing to call", 0, microseconds(1000), 16, false},
      {"fewer calls than the timer needs", 10, microseconds(1000), 16, false},
      // A sleep of a millisecond is twenty times the threshold.
      {"slow calls", 200, microseconds(1000), 4, true},
      {"slow calls, one thread", 40, microseconds(1000), 1, false},
  };
  for (const Case& c : cases) {
    SlowCallTimer timer;
    Calls calls(c.count);
    CallAll(c.count, c.delay, c.threads, &timer, &calls);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls.count[i], 1) << c.what << " " << i;
    EXPECT_LE(calls.threads.size(), std::max<std::size_t>(c.threads, 1)) << c.what;
    EXPECT_EQ(calls.threads.size() > 1, c.shared) << c.what;
    EXPECT_TRUE(c.count == 0 || calls.threads.count(std::this_thread::get_id())) << c.what;
  }
}

TEST(ForEachInFlightTest, TimerRemembersSlownessAcrossBatches) {
  SlowCallTimer timer;
  Calls first(20);
  CallAll(20, microseconds(1000), 8, &timer, &first);
  ASSERT_TRUE(timer.slow());
  // The next batch is shared from its first call on: each of its two calls
  // waits until the other has begun, which only two threads can do. The
  // time limit only keeps a broken build from hanging.
  std::mutex mutex;
  std::condition_variable both_begun;
  int begun = 0;
  std::atomic<int> waited_in_vain{0};
  ForEachInFlight(
      2,
      [&](std::size_t) {
        std::unique_lock<std::mutex> lock(mutex);
        ++begun;
        both_begun.notify_all();
        if (!both_begun.wait_for(lock, std::chrono::seconds(30), [&] { return begun == 2; })) {
          ++waited_in_vain;
        }
      },
      &timer, 8);
  EXPECT_EQ(waited_in_vain.load(), 0);
}

TEST(SlowCallTimerTest, MedianOfTheLastCalls) {
  const struct Case {
    const char* what;
    std::vector<int> durations_us;
    bool slow;
  } cases[] = {
      {"too few to tell", {900, 900, 900}, false},
      {"all fast", std::vector<int>(15, 3), false},
      {"all slow", std::vector<int>(15, 400), true},
      {"a few slow among fast", {3, 3, 900, 3, 3, 900, 3, 3, 900, 3, 3, 3, 900, 3, 3}, false},
      {"mostly slow", {3, 90, 90, 3, 90, 90, 90, 3, 90, 90, 3, 90, 90, 3, 90}, true},
      {"slow, then fast again",
       {90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90,
        3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, false},
  };
  for (const Case& c : cases) {
    SlowCallTimer timer(microseconds(50), 15);
    for (int us : c.durations_us) timer.Add(microseconds(us));
    EXPECT_EQ(timer.slow(), c.slow) << c.what;
  }
}

}  // namespace
}  // namespace platform
