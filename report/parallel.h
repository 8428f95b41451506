// Work shared out over the machine's cores, for the report's parts that
// do not depend on each other.
#ifndef LOGCOLLECTOR_REPORT_PARALLEL_H_
#define LOGCOLLECTOR_REPORT_PARALLEL_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace report {

// Calls work(i) for each i below `count`, on up to as many threads as the
// machine has cores (four at most): the table's rows are read, the channels
// worked out and their charts drawn in parts that do not depend on each
// other, so a page of many units or channels takes a fraction of the wall
// time. Each result goes to its own place, which keeps the page's bytes
// those of one thread. An exception from any call is thrown again here
// once every thread has stopped.
template <typename Work>
void ForEachIndex(std::size_t count, const Work& work) {
  const std::size_t threads =
      std::min<std::size_t>({count, std::max(1u, std::thread::hardware_concurrency()), 4});
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> errors(threads);
  auto run = [&](std::size_t thread) {
    try {
      for (std::size_t i = next++; i < count && !failed; i = next++) work(i);
    } catch (...) {
      errors[thread] = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (std::size_t thread = 1; thread < threads; ++thread) pool.emplace_back(run, thread);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and this one share the work.
  }
  run(0);
  for (std::thread& thread : pool) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_PARALLEL_H_
