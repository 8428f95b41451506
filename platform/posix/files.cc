// Whole-file reads, the safe replacement of a file, folder identities and
// the local clock, over POSIX calls.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {
namespace {

// Owns a file descriptor. The destructor closes it and ignores the result:
// a failed close of a file only read from loses nothing, and close is not
// retried on EINTR because the descriptor is gone either way.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void swap(FileDescriptor& other) noexcept { std::swap(fd_, other.fd_); }
 private:
  int fd_;
};

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Fills `size` bytes at `bytes` with randomness from the kernel; false when
// none can be had.
bool FillRandom(unsigned char* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(bytes + filled, size - filled, GRND_NONBLOCK);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled == size) return true;
  // Older kernels, or a pool not yet ready at boot: the device never blocks.
  FileDescriptor device(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  while (device.valid() && filled < size) {
    const ssize_t got = ::read(device.get(), bytes + filled, size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return filled == size;
}

// A name for the temporary file in `folder`: hidden, short, so that it fits
// wherever the target's name fits, and random, so that nobody can take it
// ahead of us to force the save in place. The caller creates it with
// O_EXCL and tries another on a clash.
std::string TemporaryNameIn(const std::string& folder) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
  static std::atomic<unsigned> fallback{0};
  unsigned char bytes[10];
  if (!FillRandom(bytes, sizeof bytes)) {
    // Still unique within the process; O_EXCL keeps it safe.
    const unsigned long long seed = static_cast<unsigned long long>(getpid()) * 1000003u ^
                                    static_cast<unsigned long long>(std::time(nullptr)) ^
                                    (static_cast<unsigned long long>(fallback++) << 40);
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
      bytes[i] = static_cast<unsigned char>(seed >> (i * 6));
    }
  }
  std::string name = folder + ".lc";
  for (unsigned char byte : bytes) name += kLetters[byte % 32];
  return name + ".tmp";
}

// The file that writing to `path` reaches: symbolic links followed one by
// one (a relative link is read from its own folder), the last of them
// possibly dangling. A loop of links is left to fail when the file is
// opened.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1,
                       '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) break;
    target.resize(static_cast<std::size_t>(length));
    path = target.front() == '/' ? target : FolderOf(path) + target;
  }
  return path;
}

// Temporary files that an interrupt (Ctrl+C, kill, a closed terminal)
// removes before the program ends, so that no hidden copy of a table is
// left behind. The handler makes async-signal-safe calls only: it reads
// these slots and unlinks the names written into them before.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
enum SlotState : int { kSlotFree, kSlotCreating, kSlotOwned };
struct TemporarySlot {
  std::atomic<int> state{kSlotFree};
  // A new result file's claimed name rather than a temporary file: it goes
  // only while it is still empty, before its table has been put there.
  bool only_if_empty = false;
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
TemporarySlot temporary_slots[8];

void RemoveTemporariesAndEnd(int signal_number) {
  for (TemporarySlot& slot : temporary_slots) {
    // A slot is "creating" only while another thread is inside open(), with
    // these signals blocked there: it leaves that state at once.
    int state;
    while ((state = slot.state.load()) == kSlotCreating) {
    }
    if (state != kSlotOwned) continue;
    struct stat info;
    if (!slot.only_if_empty ||
        (::lstat(slot.path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)) {
      ::unlink(slot.path);
    }
  }
  // End as the signal would have: its default action, delivered once this
  // handler returns and the signal is no longer blocked.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

// Installs the handler for each interrupt signal that still has its default
// action: a signal the program ignores (started with nohup or in the
// background) or handles itself is left alone.
void RemoveTemporariesOnInterrupt() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (int signal_number : kInterruptSignals) {
      struct sigaction current {};
      if (sigaction(signal_number, nullptr, &current) != 0 ||
          (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = RemoveTemporariesAndEnd;
      sigemptyset(&action.sa_mask);
      for (int other : kInterruptSignals) sigaddset(&action.sa_mask, other);
      sigaction(signal_number, &action, nullptr);
    }
  });
}

// Blocks the interrupt signals in this thread while it lives.
class InterruptsBlocked {
 public:
  InterruptsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : kInterruptSignals) sigaddset(&blocked, signal_number);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~InterruptsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Runs `make`, which puts a file of the name `name` on disk (a create or a
// link) and returns a result that is negative when it failed, with the
// interrupts blocked and, when a slot is free, `name` handed to the
// interrupt handler: the file is then never on disk unknown to the handler.
// Returns what `make` returned (errno as it left it) and the slot taken
// (-1 for none).
template <typename Make>
int MakeTemporary(const std::string& name, int* slot_taken, bool only_if_empty, Make make) {
  *slot_taken = -1;
  InterruptsBlocked blocked;
  int slot = -1;
  if (name.size() < PATH_MAX) {
    for (int i = 0; i < static_cast<int>(std::size(temporary_slots)) && slot < 0; ++i) {
      int expected = kSlotFree;
      if (temporary_slots[i].state.compare_exchange_strong(expected, kSlotCreating)) slot = i;
    }
  }
  if (slot >= 0) {
    std::memcpy(temporary_slots[slot].path, name.c_str(), name.size() + 1);
    temporary_slots[slot].only_if_empty = only_if_empty;
  }
  const int made = make();
  const int make_error = errno;
  if (slot >= 0) {
    temporary_slots[slot].state.store(made >= 0 ? kSlotOwned : kSlotFree);
    if (made >= 0) *slot_taken = slot;
  }
  errno = make_error;
  return made;
}

// Creates the temporary file `name` (readable and writable by its owner
// alone, or `mode`) held by a slot of the interrupt handler, as
// MakeTemporary does. Returns the descriptor or -1.
int CreateTemporary(const std::string& name, int* slot_taken, bool only_if_empty = false,
                    mode_t mode = 0600) {
  return MakeTemporary(name, slot_taken, only_if_empty, [&name, mode] {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  });
}

// Gives the unnamed file open as `fd` the name `name`, held by a slot of
// the interrupt handler as MakeTemporary does. Returns 0 or -1.
int LinkTemporary(int fd, const std::string& name, int* slot_taken) {
  return MakeTemporary(name, slot_taken, false, [fd, &name] {
    // The file's entry in /proc links it for any user; AT_EMPTY_PATH does
    // without /proc, where the kernel allows it.
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    int linked = ::linkat(AT_FDCWD, proc_path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {
      linked = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    }
    return linked;
  });
}

// Hands a temporary file's slot back once the file is gone or renamed.
void ReleaseTemporarySlot(int slot) {
  if (slot >= 0) temporary_slots[slot].state.store(kSlotFree);
}

// The names of the extended attributes of the open file `fd` ("" when it
// has none or the file system keeps none); false when they cannot be read.
bool ExtendedAttributeNames(int fd, std::string* names) {
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names->clear();
      return errno == ENOTSUP;
    }
    names->resize(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(fd, names->data(), names->size());
    if (got >= 0) {
      names->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile
  }
}

// True when the NUL-separated list `names` holds `name`.
bool ListHolds(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    const std::size_t end = names.find('\0');
    if (names.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return false;
}

// Gives the file `to` the extended attributes of `from`, and only those.
// The access ACL is one of them (system.posix_acl_access), so it travels
// without a library; one inherited from the folder's default ACL goes.
bool CopyExtendedAttributes(int from, int to) {
  std::string wanted, present, value;
  if (!ExtendedAttributeNames(from, &wanted) || !ExtendedAttributeNames(to, &present)) {
    return false;
  }
  for (std::string_view names = present; !names.empty();) {
    const std::string name(names.substr(0, names.find('\0')));
    names.remove_prefix(std::min(names.size(), name.size() + 1));
    if (!name.empty() && !ListHolds(wanted, name) && fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  for (std::string_view names = wanted; !names.empty();) {
    const std::string name(names.substr(0, names.find('\0')));
    names.remove_prefix(std::min(names.size(), name.size() + 1));
    if (name.empty()) continue;
    ssize_t size;
    for (;;) {
      size = fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size));
      size = fgetxattr(from, name.c_str(), value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
    }
    if (size < 0 ||
        fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0) {
      return false;
    }
  }
  return true;
}

// Makes the new file `to` what the replaced file `from` (described by
// `old`) was to its users: owner, group, extended attributes with the ACL,
// then the mode. The new file starts readable by its creator alone, and
// each step gives it no right that the old file did not give, so it is never
// open to more users than either. False when any of it cannot be given
// (a file owned by someone else, a group we are not in).
bool CopyOwnershipAndAccess(int from, const struct stat& old, int to) {
  struct stat fresh;
  if (fstat(to, &fresh) != 0) return false;
  const uid_t owner = fresh.st_uid == old.st_uid ? static_cast<uid_t>(-1) : old.st_uid;
  const gid_t group = fresh.st_gid == old.st_gid ? static_cast<gid_t>(-1) : old.st_gid;
  if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
      fchown(to, owner, group) != 0) {
    return false;
  }
  // The ACL sets the permission bits it covers; the mode after it sets the
  // same ones, and adds the set-id and sticky bits, which fchown cleared.
  return CopyExtendedAttributes(from, to) && fchmod(to, old.st_mode & 07777) == 0;
}

// The process's file mode creation mask, read without changing it (another
// thread may be creating a file).
mode_t CurrentUmask() {
  std::string status;
  if (ReadWholeFile("/proc/self/status", &status)) {
    const std::size_t at = status.find("\nUmask:");
    if (at != std::string::npos) {
      return static_cast<mode_t>(std::strtoul(status.c_str() + at + 8, nullptr, 8)) & 0777;
    }
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// The mode a plain create with 0666 would give a new file in `folder`: 0666
// less the umask, or, where the folder has a default ACL, 0666 limited by
// that ACL's owner, group-class and other entries (the umask is then not
// applied).
mode_t NewFileMode(const std::string& folder) {
  char acl[4 + 8 * 64];
  const ssize_t size =
      getxattr(folder.empty() ? "." : folder.c_str(), "system.posix_acl_default", acl, sizeof acl);
  if (size < 4 || (size - 4) % 8 != 0) return 0666 & ~CurrentUmask();
  // Entries after a 4-byte version: tag (2 bytes), permissions (2), id (4),
  // little-endian.
  unsigned owner = 0, group_class = 0, mask = 0, other = 0;
  bool has_mask = false;
  for (ssize_t at = 4; at + 8 <= size; at += 8) {
    const unsigned tag = static_cast<unsigned char>(acl[at]) |
                         static_cast<unsigned>(static_cast<unsigned char>(acl[at + 1])) << 8;
    const unsigned permissions = static_cast<unsigned char>(acl[at + 2]) & 7u;
    if (tag == 0x01) owner = permissions;
    if (tag == 0x04) group_class = permissions;
    if (tag == 0x10) mask = permissions, has_mask = true;
    if (tag == 0x20) other = permissions;
  }
  if (has_mask) group_class = mask;
  return static_cast<mode_t>(((owner << 6) | (group_class << 3) | other) & 0666);
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* content,
                   const std::function<bool(std::uint64_t size)>& admit) {
  // O_NONBLOCK keeps the open of a fifo from waiting for a writer; for a
  // regular file it changes nothing.
  FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) return false;
  struct stat info;
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (admit && !admit(static_cast<std::uint64_t>(info.st_size))) return false;
  content->resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < content->size()) {
    const ssize_t got =
        ::read(file.get(), content->data() + filled, content->size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;  // The file shrank since fstat: take what is there.
    filled += static_cast<std::size_t>(got);
  }
  content->resize(filled);
  return true;
}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
  // Nothing to lose: a temporary file is thrown away, and a file rewritten
  // in place keeps what reached it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  unnamed_ = false;
  ReleaseTemporarySlot(slot_);
  slot_ = -1;
}

WriteResult ReplacementFile::Create(const std::string& path) {
  Discard();
  in_place_ = false;
  target_exists_ = false;
  if (path.empty() || path.back() == '/') return WriteResult::kCannotCreate;
  path_ = FollowLinks(path);

  // A read-only target is refused even for root, who could otherwise
  // replace it.
  struct stat target;
  if (::stat(path_.c_str(), &target) == 0) {
    if (!S_ISREG(target.st_mode) || (target.st_mode & 0222) == 0 ||
        ::access(path_.c_str(), W_OK) != 0) {
      return WriteResult::kCannotCreate;
    }
    target_exists_ = true;
    // Its other names must keep seeing the same file.
    if (target.st_nlink > 1) return CreateInPlace();
  } else if (errno != ENOENT) {
    return WriteResult::kCannotCreate;
  }
  // The target describes the new file: what it is, not what the path said
  // a moment ago. One that may be written but not read keeps its secrets
  // (and its attributes) by a rewrite in place.
  FileDescriptor old(-1);
  if (target_exists_) {
    FileDescriptor opened(
        ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!opened.valid() || fstat(opened.get(), &target) != 0 || !S_ISREG(target.st_mode) ||
        target.st_nlink > 1) {
      return CreateInPlace();
    }
    old.swap(opened);
  }

  RemoveTemporariesOnInterrupt();
  const std::string folder = FolderOf(path_);
  // Where the file system can, the text goes to a file with no name until
  // it is complete (Commit links it): a kill -9 or a power cut then leaves
  // nothing beside the target. Its name is drawn now, while allocating may
  // still fail. Linking it needs /proc (or a privilege, or a recent kernel).
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd_ = ::open(folder.empty() ? "." : folder.c_str(),
                 O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0600);
  }
  if (fd_ >= 0) {
    unnamed_ = true;
    link_name_ = TemporaryNameIn(folder);
    // A path at the system's limit has no room for the name: the file is
    // rewritten in place, as below.
    if (link_name_.size() >= PATH_MAX) Discard();
  }
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    std::string name = TemporaryNameIn(folder);
    fd_ = CreateTemporary(name, &slot_);
    if (fd_ >= 0) temporary_ = std::move(name);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) return CreateInPlace();
  // Where the new file cannot be what the old one was to its users (owned
  // by someone else, a group we are not in, an attribute we may not set),
  // the old file is rewritten instead: it keeps who owns it and who may use
  // it.
  const bool described = target_exists_ ? CopyOwnershipAndAccess(old.get(), target, fd_)
                                        : fchmod(fd_, NewFileMode(folder)) == 0;
  if (!described) {
    Discard();
    return CreateInPlace();
  }
  return WriteResult::kOk;
}

WriteResult ReplacementFile::CreateInPlace() {
  in_place_ = true;
  // An existing target is opened without O_CREAT, which the kernel may
  // refuse on another user's file in a shared sticky folder.
  const int create = target_exists_ ? 0 : O_CREAT;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | create, 0666);
  return fd_ >= 0 ? WriteResult::kOk : WriteResult::kCannotCreate;
}

bool ReplacementFile::Write(std::string_view bytes) {
  return fd_ >= 0 && WriteAll(fd_, bytes);
}

WriteResult ReplacementFile::CopyTemporaryInPlace() {
  // The text is complete beside the target but may not take its place (a
  // sticky folder keeps another user's file from being replaced, though
  // we may write it; a file mounted on its own cannot be renamed over):
  // it is copied into the target instead.
  FileDescriptor text(::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!text.valid()) return WriteResult::kCannotCreate;
  FileDescriptor target(::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
  if (!target.valid()) return WriteResult::kCannotCreate;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(text.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return WriteResult::kWriteFailed;
    if (got == 0) break;
    if (!WriteAll(target.get(), std::string_view(buffer, static_cast<std::size_t>(got)))) {
      return WriteResult::kWriteFailed;
    }
  }
  if (fsync(target.get()) != 0) return WriteResult::kWriteFailed;
  return ::close(target.release()) == 0 ? WriteResult::kOk : WriteResult::kWriteFailed;
}

WriteResult ReplacementFile::Commit() {
  if (fd_ < 0) return WriteResult::kCannotCreate;
  const bool flushed = fsync(fd_) == 0;
  if (flushed && unnamed_) {
    // The text is complete: the file gets its name beside the target.
    int linked;
    for (int attempt = 0; (linked = LinkTemporary(fd_, link_name_, &slot_)) != 0 &&
                          errno == EEXIST && attempt < 100;
         ++attempt) {
      link_name_ = TemporaryNameIn(FolderOf(path_));
    }
    if (linked != 0) {
      const bool no_room = errno == ENOSPC || errno == EDQUOT;
      Discard();
      return no_room ? WriteResult::kWriteFailed : WriteResult::kCannotCreate;
    }
    temporary_.swap(link_name_);  // nothing may fail now that it has a name
    unnamed_ = false;
  }
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!flushed || !closed) {
    Discard();
    return WriteResult::kWriteFailed;
  }
  if (in_place_) return WriteResult::kOk;
  // The folder is opened first: once the file has taken the target's
  // place, nothing may fail any more (not even an allocation).
  const std::string folder = FolderOf(path_);
  FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    WriteResult result = WriteResult::kCannotCreate;
    // Refused for this user (a sticky folder), or the target is a mount
    // point of its own (a single file bound into a container's folder) or
    // on another file system than its folder: the target itself may still
    // be written.
    const bool rewritable =
        errno == EPERM || errno == EACCES || errno == EBUSY || errno == EXDEV;
    if (rewritable && target_exists_) {
      in_place_ = true;
      result = CopyTemporaryInPlace();
    }
    Discard();
    return result;
  }
  temporary_.clear();
  ReleaseTemporarySlot(slot_);
  slot_ = -1;
  // Make the rename itself durable. The file is complete either way, so a
  // folder that cannot be synced is no failure of the write.
  if (dir.valid()) fsync(dir.get());
  return WriteResult::kOk;
}

NewFileClaim::~NewFileClaim() { ReleaseTemporarySlot(slot_); }

NewFileResult CreateNewFile(const std::string& path, NewFileClaim* claim) {
  int fd;
  if (claim != nullptr) {
    RemoveTemporariesOnInterrupt();
    ReleaseTemporarySlot(claim->slot_);
    fd = CreateTemporary(path, &claim->slot_, /*only_if_empty=*/true, 0666);
  } else {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  }
  if (fd < 0) return errno == EEXIST ? NewFileResult::kExists : NewFileResult::kCannotCreate;
  ::close(fd);
  return NewFileResult::kCreated;
}

bool GetFolderId(const std::string& path, FolderId* id) {
  struct stat info;
  if (::stat(path.empty() ? "." : path.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return false;
  }
  id->device = static_cast<std::uint64_t>(info.st_dev);
  id->inode = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

bool IsLeadByte(char) { return false; }

std::chrono::nanoseconds ThreadCpuTime() {
  timespec now;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return std::chrono::nanoseconds(-1);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

LocalTime GetLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

int LastSystemError() { return errno; }

std::string WhyCannotWrite(const std::string& path, int last_error) {
  const std::string named = FolderOf(path);
  const std::string folder = named.empty() ? "." : named;
  struct stat entry;
  if (::stat(folder.c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode)) return "No such folder";
  struct statvfs disk;
  const bool measured = ::statvfs(folder.c_str(), &disk) == 0;
  if (last_error == ENOSPC || last_error == EDQUOT || (measured && disk.f_bavail == 0)) {
    return "Disk full";
  }
  if (last_error == EROFS || (measured && (disk.f_flag & ST_RDONLY) != 0)) {
    return "Read-only file system";
  }
  // A read-only file is refused even to root (ReplacementFile).
  const bool target_refused =
      ::stat(path.c_str(), &entry) == 0 &&
      ((entry.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0);
  if (target_refused || ::access(folder.c_str(), W_OK | X_OK) != 0 || last_error == EACCES ||
      last_error == EPERM) {
    return "Permission denied";
  }
  return "";
}

}  // namespace platform
