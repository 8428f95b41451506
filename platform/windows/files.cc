// Whole-file reads, the safe replacement of a file, folder identities and
// the local clock, over the Windows API.
#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/wide_path.h"

namespace platform {
namespace {

// Owns a file handle; the destructor closes it.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// The position of the last "\\", "/" or ":" in `path`, or npos. In a
// double-byte code page the second byte of a character may have the value
// of "\\" without being one.
std::size_t LastDelimiter(const std::string& path) {
  std::size_t last = std::string::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) {
      ++i;
    } else if (path[i] == '\\' || path[i] == '/' || path[i] == ':') {
      last = i;
    }
  }
  return last;
}

std::string FolderOf(const std::string& path) {
  const std::size_t end = LastDelimiter(path);
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// A name for the temporary file in `folder`: short and of its own, so that
// it fits wherever the target's name fits; the caller still creates it with
// CREATE_NEW and tries another on a clash.
std::string TemporaryNameIn(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  return folder + "~lc" + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(counter++) + ".tmp";
}

// The attribute bits that SetFileAttributesW sets and a replaced file keeps
// (read-only targets are refused, so that bit never comes here).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_SYSTEM;

// The access list (a security descriptor) of the file at `path`; empty
// when it cannot be read.
std::vector<char> ReadAccessList(const std::wstring& path) {
  DWORD size = 0;
  GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<char> descriptor(size);
  if (size == 0 ||
      !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size)) {
    descriptor.clear();
  }
  return descriptor;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* content,
                   const std::function<bool(std::uint64_t size)>& admit) {
  // Shared for reading only: a log that another program is writing is
  // refused rather than read half-written. Opened by the path that the
  // folder listing searched, however long.
  Handle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return false;
  if (admit && !admit(static_cast<std::uint64_t>(size.QuadPart))) return false;
  content->resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t filled = 0;
  while (filled < content->size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content->size() - filled, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file.get(), content->data() + filled, want, &got, nullptr)) return false;
    if (got == 0) break;
    filled += got;
  }
  content->resize(filled);
  return true;
}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!temporary_.empty()) DeleteFileW(wide_temporary_.c_str());
  temporary_.clear();
}

// Everything that needs memory happens here, before the first byte is
// written: the save's caller counts on nothing being allocated after
// Create, so that memory that runs out cannot leave a file half made.
WriteResult ReplacementFile::Create(const std::string& path) {
  Discard();
  in_place_ = false;
  path_ = path;
  kept_attributes_ = INVALID_FILE_ATTRIBUTES;
  kept_access_list_.clear();
  const std::size_t last = LastDelimiter(path);
  if (path.empty() || (last == path.size() - 1 && path.back() != ':')) {
    return WriteResult::kCannotCreate;
  }
  wide_path_ = WidePath(path);
  const DWORD target = GetFileAttributesW(wide_path_.c_str());
  if (target != INVALID_FILE_ATTRIBUTES) {
    if (target & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
      return WriteResult::kCannotCreate;
    }
    // Replacing needs only the right to delete the target: make sure the
    // user may write it, as a plain create-and-write would.
    Handle check(CreateFileW(wide_path_.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!check.valid()) return WriteResult::kCannotCreate;
    // Other hard links must keep seeing the same file, and a link is
    // written through rather than replaced.
    BY_HANDLE_FILE_INFORMATION info;
    const bool write_through =
        (target & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (GetFileInformationByHandle(check.get(), &info) && info.nNumberOfLinks > 1);
    check.Close();
    if (write_through) return CreateInPlace();
    // What the new file must keep of the old one (see Commit).
    kept_attributes_ = target;
    kept_access_list_ = ReadAccessList(wide_path_);
  }
  const std::string folder = FolderOf(path);
  for (int attempt = 0; attempt < 100 && handle_ == nullptr; ++attempt) {
    std::string name = TemporaryNameIn(folder);
    std::wstring wide_name = WidePath(name);
    // No sharing: nobody opens the file while it is written.
    HANDLE handle = CreateFileW(wide_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      temporary_ = std::move(name);
      wide_temporary_ = std::move(wide_name);
    } else if (GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  return handle_ != nullptr ? WriteResult::kOk : CreateInPlace();
}

WriteResult ReplacementFile::CreateInPlace() {
  in_place_ = true;
  // No sharing: nobody opens the file while it is written. Opened and then
  // emptied, not created anew, so that the file keeps its attributes and
  // streams (and a hidden file is not refused, as CREATE_ALWAYS would).
  HANDLE handle = CreateFileW(wide_path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return WriteResult::kCannotCreate;
  handle_ = handle;
  if (!SetEndOfFile(handle)) {
    Discard();
    return WriteResult::kCannotCreate;
  }
  return WriteResult::kOk;
}

bool ReplacementFile::Write(std::string_view bytes) {
  while (handle_ != nullptr && !bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), want, &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return handle_ != nullptr;
}

WriteResult ReplacementFile::Commit() {
  if (handle_ == nullptr) return WriteResult::kCannotCreate;
  const bool flushed = FlushFileBuffers(static_cast<HANDLE>(handle_));
  const bool closed = CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!flushed || !closed) {
    Discard();
    return WriteResult::kWriteFailed;
  }
  if (in_place_) return WriteResult::kOk;
  // The new file takes the old one's security (access list and owner),
  // attributes and alternate streams, as if the old file had been
  // rewritten. Where there is no old file (none at Create, or one that
  // ReplaceFileW lost on a failure of its own) the new one simply takes
  // the name.
  if (ReplaceFileW(wide_path_.c_str(), wide_temporary_.c_str(), nullptr, 0, nullptr, nullptr)) {
    // Not every ReplaceFileW carries the attribute bits and the access list
    // (Wine's carries neither): they are put back here. After the replace,
    // so that an access list that would not let the new file be moved
    // cannot make the replace fail.
    if (kept_attributes_ != INVALID_FILE_ATTRIBUTES) {
      const DWORD kept = kept_attributes_ & kKeptAttributes;
      const DWORD now = GetFileAttributesW(wide_path_.c_str());
      if (now != INVALID_FILE_ATTRIBUTES && (now & kKeptAttributes) != kept) {
        SetFileAttributesW(wide_path_.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
      }
    }
    if (!kept_access_list_.empty()) {
      SetFileSecurityW(wide_path_.c_str(), DACL_SECURITY_INFORMATION, kept_access_list_.data());
    }
  } else {
    const bool no_target = GetFileAttributesW(wide_path_.c_str()) == INVALID_FILE_ATTRIBUTES &&
                           GetLastError() == ERROR_FILE_NOT_FOUND;
    if (!no_target ||
        !MoveFileExW(wide_temporary_.c_str(), wide_path_.c_str(), MOVEFILE_WRITE_THROUGH)) {
      Discard();
      return WriteResult::kCannotCreate;
    }
  }
  temporary_.clear();
  return WriteResult::kOk;
}

bool GetFolderId(const std::string& path, FolderId* id) {
  Handle folder(CreateFileW(WidePath(path.empty() ? "." : path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  id->device = info.dwVolumeSerialNumber;
  id->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool IsLeadByte(char byte) { return IsDBCSLeadByte(static_cast<BYTE>(byte)); }

std::chrono::nanoseconds ThreadCpuTime() { return std::chrono::nanoseconds(-1); }

LocalTime GetLocalTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace platform
