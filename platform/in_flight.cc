/*
 * Times calls one by one and, once their median is slow, shares the rest among threads; those are
 * not timed, so they leave the timer's verdict as it is.
 */
#include "platform/in_flight.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace platform {

void SlowCallTimer::Add(std::chrono::nanoseconds took) {
  if (sample_ == 0) return;
  if (last_.size() < sample_) {
    last_.push_back(took);
  } else {
    last_[added_ % sample_] = took;
  }
  ++added_;
  if (last_.size() < sample_) return;
  // Selection reorders its input, so it works on a copy to keep the ring's age order; with 15
  // samples, index 7 is above the threshold only when at least 8 are.
  std::vector<std::chrono::nanoseconds> sorted = last_;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  slow_ = *middle > threshold_;
}

void ForEachInFlight(std::size_t count, const std::function<void(std::size_t)>& work,
                     SlowCallTimer* timer, std::size_t threads) {
  std::size_t i = 0;
  for (; i < count && (!timer->slow() || threads < 2); ++i) {
    const auto start = std::chrono::steady_clock::now();
    work(i);
    timer->Add(std::chrono::steady_clock::now() - start);
  }
  if (i == count) return;

  std::atomic<std::size_t> next{i};
  const auto share = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < count;) work(k);
  };
  std::vector<std::thread> helpers;
  try {
    // Here threads >= 2 and i < count, so the subtraction cannot wrap; 3 calls left with 16
    // threads give 2 helpers.
    const std::size_t wanted = std::min(threads, count - i) - 1;
    helpers.reserve(wanted);
    for (std::size_t t = 0; t < wanted; ++t) helpers.emplace_back(share);
  } catch (const std::system_error&) {
    // No thread to spare: the threads started so far, and this one, do
    // the rest.
  }
  share();
  // Helpers hold references to this frame's locals, so they must end before it returns.
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace platform
