// Stands in for a folder on slow storage (a network share): every readdir
// call first sleeps for a while. Preloaded into the command with LD_PRELOAD
// and the delay in the environment variable SLOW_READDIR_MS; or linked
// into a test executable, whose own readdir then takes the place of the C
// library's, and the test sets testing_support::readdir_delay_ms. With
// SLOW_READDIR_HOLD naming a file, readdir also waits for as long as that
// file exists: a listing that never ends while a test holds it.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace testing_support {

std::atomic<int> readdir_delay_ms{[] {
  const char* delay = std::getenv("SLOW_READDIR_MS");
  return delay != nullptr ? std::atoi(delay) : 0;
}()};

// The readdir calls made so far.
std::atomic<int> readdir_calls{0};

}  // namespace testing_support

extern "C" dirent* readdir(DIR* dir) {
  using Readdir = dirent* (*)(DIR*);
  static const Readdir next = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
  ++testing_support::readdir_calls;
  if (const int delay = testing_support::readdir_delay_ms.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  static const char* const hold = std::getenv("SLOW_READDIR_HOLD");
  while (hold != nullptr && access(hold, F_OK) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return next(dir);
}
