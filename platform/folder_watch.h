// Watching a folder for changes: a file's size and time as a listing sees
// them, the system's notifications where it sends them, and a wait that an
// interrupt ends early.
#ifndef LOGCOLLECTOR_PLATFORM_FOLDER_WATCH_H_
#define LOGCOLLECTOR_PLATFORM_FOLDER_WATCH_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// What tells a file's versions apart without reading it.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // modification time, in the system's epoch
  bool operator==(const FileStamp&) const = default;
};

// Fills *stamp for the file at `path` (links followed). False when the
// file cannot be reached.
bool GetFileStamp(const std::string& path, FileStamp* stamp);

// True when `folder` (empty: the current one) lies on a network or FUSE
// filesystem, whose changes the system does not announce.
bool IsRemoteFolder(const std::string& folder);

// From now on an interrupt (Ctrl+C) does not end the program: it sets the
// flag that StopRequested reads and ends any FolderWatch::Wait at once.
// Other signals keep their action.
void StopOnInterrupt();
bool StopRequested();

// The system's notifications of changes in one folder (inotify on Linux,
// ReadDirectoryChangesW on Windows). Not copyable.
class FolderWatch {
 public:
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Asks for notifications of `folder` (empty: the current one). False
  // when the system gives none for it; Wait then only waits.
  bool Start(const std::string& folder);

  enum class Woken {
    kTimeout,      // nothing happened within the time
    kChanged,      // an entry of the folder changed
    kOverflow,     // the system dropped notifications: anything may have
    kInterrupted,  // a stop was requested (StopOnInterrupt)
  };
  // Waits up to `timeout` for a change or a stop request; changes already
  // announced are taken at once, all of them in one call.
  Woken Wait(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform

#endif  // LOGCOLLECTOR_PLATFORM_FOLDER_WATCH_H_
