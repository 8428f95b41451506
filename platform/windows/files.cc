// Whole-file reads, the safe replacement of a file, folder identities and
// the local clock, over the Windows API.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/interrupt.h"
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

// The owner and the access list (a security descriptor) of the file at
// `path`; empty when they cannot be read.
std::vector<char> ReadSecurity(const std::wstring& path) {
  constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityW(path.c_str(), kWhat, nullptr, 0, &size);
  std::vector<char> descriptor(size);
  if (size == 0 || !GetFileSecurityW(path.c_str(), kWhat, descriptor.data(), size, &size)) {
    descriptor.clear();
  }
  return descriptor;
}

// True when the file open through `file` has the owner that `descriptor`
// names (or names none).
bool HasOwnerOf(HANDLE file, const std::vector<char>& descriptor) {
  PSID wanted = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(const_cast<char*>(descriptor.data()), &wanted, &defaulted) ||
      wanted == nullptr) {
    return true;
  }
  DWORD size = 0;
  GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<char> own(size);
  PSID owner = nullptr;
  return size != 0 &&
         GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, own.data(), size, &size) &&
         GetSecurityDescriptorOwner(own.data(), &owner, &defaulted) && owner != nullptr &&
         EqualSid(owner, wanted);
}

// Copies the alternate streams of the file at `from` to the file at `to`;
// false when one of them could not be copied. A system that keeps no
// streams has none to copy.
bool CopyAlternateStreams(const std::wstring& from, const std::wstring& to) {
  WIN32_FIND_STREAM_DATA stream;
  HANDLE search = FindFirstStreamW(from.c_str(), FindStreamInfoStandard, &stream, 0);
  if (search == INVALID_HANDLE_VALUE) return true;
  bool copied = true;
  std::vector<char> buffer(1 << 16);
  do {
    if (std::wstring_view(stream.cStreamName) == L"::$DATA") continue;
    Handle in(CreateFileW((from + stream.cStreamName).c_str(), GENERIC_READ, FILE_SHARE_READ,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    Handle out(CreateFileW((to + stream.cStreamName).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    copied = in.valid() && out.valid();
    for (DWORD got = 0; copied && ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                           &got, nullptr) && got > 0;) {
      DWORD written = 0;
      copied = WriteFile(out.get(), buffer.data(), got, &written, nullptr) && written == got;
    }
  } while (copied && FindNextStreamW(search, &stream));
  FindClose(search);
  return copied;
}

// `path`, a path as WidePath gives it, in the form the system's own rename
// takes: "\??\C:\...", "\??\UNC\server\share\...".
std::wstring SystemPath(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
    return L"\\??\\" + path.substr(4);
  }
  if (path.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + path.substr(2);
  return L"\\??\\" + path;
}

// The rename of an open file to `path`, replacing what is there, as
// SetFileInformationByHandle takes it.
std::vector<char> RenameInfoFor(const std::wstring& path) {
  const std::wstring name = SystemPath(path);
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, name.data(), bytes);
  return buffer;
}

// FileRenameInfoEx, which the headers name only for newer targets.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplacePosix = 0x1 | 0x2;  // replace if exists, POSIX semantics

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
  InterruptsHeldOff held;
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!temporary_.empty()) DeleteFileW(wide_temporary_.c_str());
  temporary_.clear();
  ReleaseSlot(slot_);
  slot_ = -1;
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
    // What the new file must keep of the old one.
    kept_attributes_ = target;
    kept_access_list_ = ReadSecurity(wide_path_);
  }
  rename_info_ = RenameInfoFor(wide_path_);
  const std::string folder = FolderOf(path);
  for (int attempt = 0; attempt < 100 && handle_ == nullptr; ++attempt) {
    std::string name = TemporaryNameIn(folder);
    std::wstring wide_name = WidePath(name);
    // No sharing: nobody opens the file while it is written. DELETE, so
    // that the open file can be renamed and an interrupt can remove it;
    // WRITE_DAC and WRITE_OWNER, to give it the target's security.
    InterruptsHeldOff held;
    HANDLE handle = CreateFileW(wide_name.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER,
                                0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      temporary_ = std::move(name);
      wide_temporary_ = std::move(wide_name);
      slot_ = HoldTemporaryFile(handle);
    } else if (GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  if (handle_ == nullptr) return CreateInPlace();
  if (kept_attributes_ != INVALID_FILE_ATTRIBUTES && !TakeTargetsDescription()) {
    // The new file could not be given all that the old one has (another
    // user's file): the old one is rewritten instead, and keeps it all.
    Discard();
    return CreateInPlace();
  }
  return WriteResult::kOk;
}

// Gives the temporary file the target's attribute bits, owner, access list
// and alternate streams, as if the target had been rewritten; false when
// one of them cannot be given. Done before the file takes the target's
// name, so that the name never shows a file without them.
bool ReplacementFile::TakeTargetsDescription() {
  const HANDLE file = static_cast<HANDLE>(handle_);
  const DWORD kept = kept_attributes_ & kKeptAttributes;
  FILE_BASIC_INFO basic{};  // times of zero stay as they are
  basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) return false;
  if (!kept_access_list_.empty()) {
    char* descriptor = kept_access_list_.data();
    // The owner can be given only where the user may give it (their own,
    // or with the right to restore files); an owner that is ours already
    // needs no giving.
    if (!SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                 descriptor) &&
        (!SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor) ||
         !HasOwnerOf(file, kept_access_list_))) {
      return false;
    }
  }
  return CopyAlternateStreams(wide_path_, wide_temporary_);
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
  const HANDLE file = static_cast<HANDLE>(handle_);
  if (!FlushFileBuffers(file)) {
    Discard();
    return WriteResult::kWriteFailed;
  }
  if (in_place_) {
    handle_ = nullptr;
    return CloseHandle(file) ? WriteResult::kOk : WriteResult::kWriteFailed;
  }
  // The new file takes the target's name in one step: the name shows the
  // old file or the new one, and never nothing. Where the system has no
  // rename that replaces an open file, the file is closed and moved over
  // the target, which is one step as well.
  InterruptsHeldOff held;
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(rename_info_.data());
  rename->Flags = kRenameReplacePosix;
  bool renamed = SetFileInformationByHandle(file, kFileRenameInfoEx, rename,
                                            static_cast<DWORD>(rename_info_.size()));
  if (!renamed) {
    rename->Flags = 0;
    rename->ReplaceIfExists = TRUE;
    renamed = SetFileInformationByHandle(file, FileRenameInfo, rename,
                                         static_cast<DWORD>(rename_info_.size()));
  }
  if (renamed) {
    handle_ = nullptr;
    ReleaseSlot(slot_);
    slot_ = -1;
    temporary_.clear();
    CloseHandle(file);
    return WriteResult::kOk;
  }
  handle_ = nullptr;
  ReleaseSlot(slot_);
  slot_ = -1;
  const bool closed = CloseHandle(file);
  if (!closed || !MoveFileExW(wide_temporary_.c_str(), wide_path_.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(wide_temporary_.c_str());
    temporary_.clear();
    return closed ? WriteResult::kCannotCreate : WriteResult::kWriteFailed;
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

int LastSystemError() { return static_cast<int>(GetLastError()); }

std::string WhyCannotWrite(const std::string& path, int last_error) {
  const std::string named = FolderOf(path);
  const std::wstring folder = WidePath(named.empty() ? std::string(".") : named);
  const DWORD folder_attributes = GetFileAttributesW(folder.c_str());
  if (folder_attributes == INVALID_FILE_ATTRIBUTES ||
      (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return "No such folder";
  }
  ULARGE_INTEGER available;
  const bool measured = GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) != 0;
  if (last_error == ERROR_DISK_FULL || last_error == ERROR_HANDLE_DISK_FULL ||
      (measured && available.QuadPart == 0)) {
    return "Disk full";
  }
  if (last_error == ERROR_SHARING_VIOLATION || last_error == ERROR_LOCK_VIOLATION) {
    return "In use by another program";
  }
  if (last_error == ERROR_WRITE_PROTECT) return "Read-only file system";
  const DWORD target_attributes = GetFileAttributesW(WidePath(path).c_str());
  if ((target_attributes != INVALID_FILE_ATTRIBUTES &&
       (target_attributes & FILE_ATTRIBUTE_READONLY) != 0) ||
      last_error == ERROR_ACCESS_DENIED) {
    return "Permission denied";
  }
  return "";
}

}  // namespace platform
