// Whole-file reads, the safe replacement of a file, folder identities and
// the local clock, over the Windows API.
#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {
namespace {

// Owns a file handle; the destructor closes it.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

std::string FolderOf(const std::string& path) {
  const std::size_t end = path.find_last_of("\\/:");
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = FolderOf(path);
  return folder + "." + path.substr(folder.size()) + "." +
         std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++) + ".tmp";
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* content,
                   const std::function<bool(std::uint64_t size)>& admit) {
  // Shared for reading only: a log that another program is writing is
  // refused rather than read half-written.
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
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
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
  temporary_.clear();
}

WriteResult ReplacementFile::Create(const std::string& path) {
  Discard();
  path_ = path;
  if (path.empty() || path.back() == '\\' || path.back() == '/') {
    return WriteResult::kCannotCreate;
  }
  const DWORD target = GetFileAttributesA(path.c_str());
  if (target != INVALID_FILE_ATTRIBUTES &&
      (target & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
    return WriteResult::kCannotCreate;
  }
  for (int attempt = 0; attempt < 100 && handle_ == nullptr; ++attempt) {
    std::string name = TemporaryNameFor(path);
    // No sharing: nobody opens the file while it is written.
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      temporary_ = std::move(name);
    } else if (GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  return handle_ != nullptr ? WriteResult::kOk : WriteResult::kCannotCreate;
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
  if (!MoveFileExA(temporary_.c_str(), path_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Discard();
    return WriteResult::kCannotCreate;
  }
  temporary_.clear();
  return WriteResult::kOk;
}

bool GetFolderId(const std::string& path, FolderId* id) {
  Handle folder(CreateFileA(path.empty() ? "." : path.c_str(), 0,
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

LocalTime GetLocalTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace platform
