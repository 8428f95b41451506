// Many small calls that may each wait on slow storage, kept in flight
// together once they turn out to wait.
#ifndef LOGCOLLECTOR_PLATFORM_IN_FLIGHT_H_
#define LOGCOLLECTOR_PLATFORM_IN_FLIGHT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace platform {

// Tells from the durations of the last calls whether calls are slow: the
// median of the last `sample` durations is above `threshold`. On local
// storage a call such as a stat takes a microsecond or two, and sharing
// calls between threads would cost more than it saves; on a network share
// it takes a round trip. Not thread-safe.
class SlowCallTimer {
 public:
  explicit SlowCallTimer(
      std::chrono::nanoseconds threshold = std::chrono::microseconds(50),
      std::size_t sample = 15)
      : threshold_(threshold), sample_(sample) {}

  void Add(std::chrono::nanoseconds took);
  bool slow() const { return slow_; }

 private:
  std::chrono::nanoseconds threshold_;
  std::size_t sample_;
  std::vector<std::chrono::nanoseconds> last_;  // a ring of the last durations
  std::size_t added_ = 0;
  bool slow_ = false;
};

// Calls work(i) once for every i from 0 to count - 1 and returns when all
// calls have returned. The calls run one after another on this thread,
// timed by `timer`, until the timer finds them slow; the remaining ones are
// then shared by this thread and up to `threads` - 1 more, in no particular
// order. `work` must not throw and must be safe to call from several
// threads at once.
void ForEachInFlight(std::size_t count, const std::function<void(std::size_t)>& work,
                     SlowCallTimer* timer, std::size_t threads = 16);

}  // namespace platform

#endif  // LOGCOLLECTOR_PLATFORM_IN_FLIGHT_H_
