// Watching a folder for changes: a file's size and time as a listing sees
// them, the system's notifications where it sends them, and a wait that an
// interrupt ends early.
#ifndef LOGCOLLECTOR_PLATFORM_FOLDER_WATCH_H_
#define LOGCOLLECTOR_PLATFORM_FOLDER_WATCH_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// What a folder entry named by a notification is now, as a listing would
// see it: gone, a folder (links followed), or a file, with its stamp when
// it can be reached (a link to nothing is listed all the same).
enum class EntryState { kGone, kFolder, kFile, kFileUnreachable };
EntryState LookAtEntry(const std::string& path, FileStamp* stamp);

// True when the folder search with `mask` takes the entry `name` (see
// FolderSearch): a name a notification gave is tried so.
bool MaskTakesName(std::string_view mask, std::string_view name);

// One entry of a listing. Its stamp is asked for only when wanted: a stat
// costs far more than the entry's share of the listing.
class ListedEntry {
 public:
  // The entry as LookAtEntry sees it now: kGone when it went since it was
  // listed, kFolder for a link to a folder.
  virtual EntryState Look(FileStamp* stamp) const = 0;

 protected:
  ~ListedEntry() = default;
};

// Lists the entries of `folder` (empty: the current one; else ending in a
// separator) whose names match `mask` as the folder search matches them,
// and tells `found` of each by its name alone, folders left out where the
// listing tells them apart without a look: `found` looks at the stamps it
// wants. False when the folder cannot be listed.
bool ListEntries(const std::string& folder, const std::string& mask,
                 const std::function<void(std::string_view name, const ListedEntry& entry)>& found);

// Lists the files of `folder` (empty: the current one; else ending in a
// separator) whose names match `mask` as the folder search matches them,
// folders left out, and tells `found` of each with its state (kFile or
// kFileUnreachable) and stamp: the names and stamps that a listing
// followed by GetFileStamp for each would give, at a fraction of the
// cost where the system can stat an entry of an open folder. False when
// the folder cannot be listed.
inline bool ListStamps(const std::string& folder, const std::string& mask,
                       const std::function<void(std::string_view name, EntryState state,
                                                const FileStamp& stamp)>& found) {
  return ListEntries(folder, mask, [&](std::string_view name, const ListedEntry& entry) {
    FileStamp stamp;
    const EntryState state = entry.Look(&stamp);
    if (state == EntryState::kFile || state == EntryState::kFileUnreachable) {
      found(name, state, stamp);
    }
  });
}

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
  // True while notifications come from the folder. When the folder is
  // deleted or moved away they stop; each Wait then looks for a folder at
  // its place again and, once one is there, watches it and says kOverflow.
  bool Watching() const;

  enum class Woken {
    kTimeout,      // nothing happened within the time
    kChanged,      // an entry of the folder changed
    kOverflow,     // the system dropped notifications: anything may have
    kInterrupted,  // a stop was requested (StopOnInterrupt)
  };
  // Waits up to `timeout` for a change or a stop request; changes already
  // announced are taken at once, all of them in one call.
  Woken Wait(std::chrono::milliseconds timeout);
  // The names of the entries announced changed since the last call, each
  // once, without the folder part; empty after an overflow, when only a
  // listing tells what changed.
  std::vector<std::string> TakeChanged();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform

#endif  // LOGCOLLECTOR_PLATFORM_FOLDER_WATCH_H_
