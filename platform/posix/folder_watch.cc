// Folder notifications over inotify, file stamps over stat, and the
// interrupt that ends a wait, over a pipe the signal handler writes to.
#include "platform/folder_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "platform/platform.h"

namespace platform {
namespace {

std::atomic<bool> stop_requested{false};
// The handler writes a byte here, so that a poll that has not begun yet
// when the signal comes still ends at once.
int stop_pipe[2] = {-1, -1};

void NoteStop(int) {
  const int saved = errno;
  stop_requested.store(true);
  if (stop_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_pipe[1], &byte, 1);
  }
  errno = saved;
}

// Filesystems that announce nothing of changes made by other machines.
bool IsRemoteType(decltype(statfs::f_type) type) {
  switch (static_cast<unsigned long>(type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9P (shares of a virtual machine's host)
      return true;
    default:
      return false;
  }
}

// A file's stamp as its status gives it.
FileStamp StampOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace

bool GetFileStamp(const std::string& path, FileStamp* stamp) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  *stamp = StampOf(info);
  return true;
}

EntryState LookAtEntry(const std::string& path, FileStamp* stamp) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    // A link whose target cannot be reached is still an entry.
    return errno != ENOENT || ::lstat(path.c_str(), &info) == 0 ? EntryState::kFileUnreachable
                                                                : EntryState::kGone;
  }
  if (S_ISDIR(info.st_mode)) return EntryState::kFolder;
  *stamp = StampOf(info);
  return EntryState::kFile;
}

bool MaskTakesName(std::string_view mask, std::string_view name) {
  return MatchesMask(mask, name);
}

namespace {

// An entry of an open folder, stated from the folder rather than by its
// whole path.
class FolderEntry final : public ListedEntry {
 public:
  FolderEntry(int folder, const char* name) : folder_(folder), name_(name) {}

  EntryState Look(FileStamp* stamp) const override {
    struct stat info;
    if (::fstatat(folder_, name_, &info, 0) != 0) {
      // Gone since it was listed, or a link to nothing, listed all the same.
      return errno == ENOENT && ::fstatat(folder_, name_, &info, AT_SYMLINK_NOFOLLOW) != 0
                 ? EntryState::kGone
                 : EntryState::kFileUnreachable;
    }
    if (S_ISDIR(info.st_mode)) return EntryState::kFolder;
    *stamp = StampOf(info);
    return EntryState::kFile;
  }

 private:
  int folder_;
  const char* name_;
};

}  // namespace

bool ListEntries(const std::string& folder, const std::string& mask,
                 const std::function<void(std::string_view name, const ListedEntry& entry)>& found) {
  DIR* const dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !MatchesMask(mask, name)) continue;
    if (entry->d_type == DT_DIR) continue;
    found(name, FolderEntry(fd, entry->d_name));
  }
  ::closedir(dir);  // Only fails on a bad handle; nothing to do then.
  return true;
}

bool IsRemoteFolder(const std::string& folder) {
  struct statfs info;
  if (::statfs(folder.empty() ? "." : folder.c_str(), &info) != 0) return false;
  return IsRemoteType(info.f_type);
}

void StopOnInterrupt() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) stop_pipe[0] = stop_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait ends with EINTR
    sigaction(SIGINT, &action, nullptr);
  });
}

bool StopRequested() { return stop_requested.load(); }

// Beyond this many names announced between two looks, a listing is
// cheaper than looking at each.
constexpr std::size_t kMostNames = 65536;

struct FolderWatch::State {
  int inotify = -1;
  int watch = -1;      // the folder's watch; -1 while the folder is gone
  std::string folder;  // as given to Start, watched again when it returns
  std::vector<std::string> changed;
  std::unordered_set<std::string> known;  // those in `changed`
  bool lost = false;  // an overflow since the last TakeChanged

  void Note(std::string_view name) {
    if (lost) return;
    if (changed.size() >= kMostNames) {
      Lose();
      return;
    }
    if (known.emplace(name).second) changed.emplace_back(name);
  }
  void Lose() {
    lost = true;
    changed.clear();
    known.clear();
  }

  // Asks for the folder's notifications; false when it cannot be watched
  // (it is not there).
  bool Watch() {
    watch = ::inotify_add_watch(inotify, folder.c_str(),
                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_ONLYDIR);
    return watch >= 0;
  }
};

FolderWatch::FolderWatch() : state_(new State) {}

FolderWatch::~FolderWatch() {
  // A failed close of a notification descriptor loses nothing.
  if (state_->inotify >= 0) ::close(state_->inotify);
}

bool FolderWatch::Start(const std::string& folder) {
  if (state_->inotify >= 0) ::close(state_->inotify);
  state_->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state_->inotify < 0) return false;
  state_->folder = folder.empty() ? "." : folder;
  if (!state_->Watch()) {
    ::close(state_->inotify);
    state_->inotify = -1;
    return false;
  }
  return true;
}

bool FolderWatch::Watching() const { return state_->watch >= 0; }

FolderWatch::Woken FolderWatch::Wait(std::chrono::milliseconds timeout) {
  if (StopRequested()) return Woken::kInterrupted;
  // A folder deleted or moved away takes its watch with it; once a folder
  // is at its place again it is watched, and what happened while nothing
  // was announced is for a listing to tell.
  if (state_->inotify >= 0 && state_->watch < 0 && state_->Watch()) {
    state_->Lose();
    return Woken::kOverflow;
  }
  pollfd watched[2] = {{state_->watch >= 0 ? state_->inotify : -1, POLLIN, 0},
                       {stop_pipe[0], POLLIN, 0}};
  const int ready =
      ::poll(watched, 2, static_cast<int>(std::max<std::chrono::milliseconds::rep>(
                             0, std::min<std::chrono::milliseconds::rep>(timeout.count(),
                                                                         1 << 30))));
  if (StopRequested()) return Woken::kInterrupted;
  if (ready <= 0 || watched[0].fd < 0 || (watched[0].revents & POLLIN) == 0) {
    return Woken::kTimeout;
  }
  // Take every event announced so far, noting the names they are about.
  // An overflow, or the folder itself moved or gone, leaves only a listing
  // to tell what changed.
  Woken woken = Woken::kChanged;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t length = ::read(state_->inotify, buffer, sizeof buffer);
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        // Events of a watch given up before are stale; the current one
        // is dropped (a moved folder would go on announcing its new place).
        if (event->wd == state_->watch) {
          ::inotify_rm_watch(state_->inotify, state_->watch);
          state_->watch = -1;
        }
        woken = Woken::kOverflow;
        state_->Lose();
      } else if (event->mask & IN_Q_OVERFLOW) {
        woken = Woken::kOverflow;
        state_->Lose();
      } else if (event->len > 0 && event->wd == state_->watch) {
        state_->Note(event->name);  // NUL-padded
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (state_->lost) woken = Woken::kOverflow;
  return woken;
}

std::vector<std::string> FolderWatch::TakeChanged() {
  std::vector<std::string> changed;
  changed.swap(state_->changed);
  state_->known.clear();
  state_->lost = false;
  return changed;
}

}  // namespace platform
