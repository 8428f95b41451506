// Whole-file reads, the safe replacement of a file, folder identities and
// the local clock, over POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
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
 private:
  int fd_;
};

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name for the temporary file in `folder`: short and of its own, so that
// it fits wherever the target's name fits; the caller still creates it with
// O_EXCL and tries another on a clash.
std::string TemporaryNameIn(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  return folder + ".lc" + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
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
}

WriteResult ReplacementFile::Create(const std::string& path) {
  Discard();
  in_place_ = false;
  if (path.empty() || path.back() == '/') return WriteResult::kCannotCreate;
  path_ = FollowLinks(path);

  // The target decides the mode of the new file. A read-only target is
  // refused even for root, who could otherwise replace it.
  struct stat target;
  bool target_exists = false;
  if (::stat(path_.c_str(), &target) == 0) {
    if (!S_ISREG(target.st_mode) || (target.st_mode & 0222) == 0 ||
        ::access(path_.c_str(), W_OK) != 0) {
      return WriteResult::kCannotCreate;
    }
    target_exists = true;
    // Its other names must keep seeing the same file.
    if (target.st_nlink > 1) return CreateInPlace();
  } else if (errno != ENOENT) {
    return WriteResult::kCannotCreate;
  }

  const std::string folder = FolderOf(path_);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    std::string name = TemporaryNameIn(folder);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ >= 0) temporary_ = std::move(name);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) return CreateInPlace();
  if (target_exists && fchmod(fd_, target.st_mode & 07777) != 0) {
    Discard();
    return CreateInPlace();
  }
  return WriteResult::kOk;
}

WriteResult ReplacementFile::CreateInPlace() {
  in_place_ = true;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  return fd_ >= 0 ? WriteResult::kOk : WriteResult::kCannotCreate;
}

bool ReplacementFile::Write(std::string_view bytes) {
  return fd_ >= 0 && WriteAll(fd_, bytes);
}

WriteResult ReplacementFile::Commit() {
  if (fd_ < 0) return WriteResult::kCannotCreate;
  const bool flushed = fsync(fd_) == 0;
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
    Discard();
    return WriteResult::kCannotCreate;
  }
  temporary_.clear();
  // Make the rename itself durable. The file is complete either way, so a
  // folder that cannot be synced is no failure of the write.
  if (dir.valid()) fsync(dir.get());
  return WriteResult::kOk;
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

LocalTime GetLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace platform
