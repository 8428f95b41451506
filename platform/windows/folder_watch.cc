// Folder notifications over ReadDirectoryChangesW, file stamps over the
// file's attributes, and Ctrl+C turned into a stop request.
#include "platform/folder_watch.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "platform/platform.h"
#include "platform/windows/interrupt.h"
#include "platform/windows/wide_path.h"

namespace platform {
namespace {

std::atomic<bool> stop_requested{false};
HANDLE stop_event = nullptr;  // set with the flag, so that a wait ends

BOOL WINAPI NoteStop(DWORD event) {
  // Closing the console, logging off and shutting down end the program
  // as before, through the handler installed ahead of this one.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  stop_requested.store(true);
  if (stop_event != nullptr) SetEvent(stop_event);
  return TRUE;
}

}  // namespace

bool GetFileStamp(const std::string& path, FileStamp* stamp) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &info)) return false;
  stamp->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  stamp->modified_ns = static_cast<std::int64_t>(ticks) * 100;
  return true;
}

EntryState LookAtEntry(const std::string& path, FileStamp* stamp) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &info)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? EntryState::kGone
               : EntryState::kFileUnreachable;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryState::kFolder;
  stamp->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  stamp->modified_ns = static_cast<std::int64_t>(ticks) * 100;
  return EntryState::kFile;
}

bool MaskTakesName(std::string_view mask, std::string_view name) {
  // As the system's search compares long names: case ignored, "*" any run
  // of characters, "?" one, "*.*" every name.
  if (mask == "*.*") mask = "*";
  const std::wstring wide_mask = Widen(mask);
  const std::wstring wide_name = Widen(name);
  // Characters compared as the file system compares names, case ignored.
  const auto same = [](const wchar_t& a, const wchar_t& b) {
    return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
  };
  // The last "*" swallows one more character at each mismatch.
  std::size_t m = 0, n = 0, star = std::wstring::npos, resume = 0;
  while (n < wide_name.size()) {
    if (m < wide_mask.size() && (wide_mask[m] == L'?' || same(wide_mask[m], wide_name[n]))) {
      ++m;
      ++n;
    } else if (m < wide_mask.size() && wide_mask[m] == L'*') {
      star = m++;
      resume = n;
    } else if (star != std::wstring::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < wide_mask.size() && wide_mask[m] == L'*') ++m;
  return m == wide_mask.size();
}

namespace {

// A found entry, looked at by its whole path when asked.
class FoundFile final : public ListedEntry {
 public:
  FoundFile(const std::string& folder, const std::string& name) : folder_(folder), name_(name) {}

  // The size and time in a listing's entry may lag behind a file still
  // open for writing: the file's own are asked for, as GetFileStamp does.
  EntryState Look(FileStamp* stamp) const override { return LookAtEntry(folder_ + name_, stamp); }

 private:
  const std::string& folder_;
  const std::string& name_;
};

}  // namespace

bool ListEntries(const std::string& folder, const std::string& mask,
                 const std::function<void(std::string_view name, const ListedEntry& entry)>& found) {
  FolderSearch search;
  FoundEntry entry;
  bool listed = false;
  for (bool more = search.First(folder + mask, &entry); more; more = search.Next(&entry)) {
    listed = true;
    if (entry.name == "." || entry.name == ".." || (entry.attributes & kAttrDirectory)) continue;
    found(entry.name, FoundFile(folder, entry.name));
  }
  return listed;
}

bool IsRemoteFolder(const std::string& folder) {
  const std::wstring path = WidePath(folder.empty() ? "." : folder);
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1)) return false;
  const std::wstring root = volume;
  // "\\server\share\" and "\\?\UNC\server\share\" are shares by their form.
  if (root.rfind(L"\\\\?\\UNC\\", 0) == 0 ||
      (root.rfind(L"\\\\", 0) == 0 && root.rfind(L"\\\\?\\", 0) != 0)) {
    return true;
  }
  return GetDriveTypeW(volume) == DRIVE_REMOTE;
}

void StopOnInterrupt() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Asked before the handler that removes temporary files and ends.
    InstallInterruptHandler();
    SetConsoleCtrlHandler(NoteStop, TRUE);
  });
}

bool StopRequested() { return stop_requested.load(); }

// Beyond this many names announced between two looks, a listing is
// cheaper than looking at each.
constexpr std::size_t kMostNames = 65536;

struct FolderWatch::State {
  std::vector<std::string> names;         // announced changed
  std::unordered_set<std::string> known;  // those in `names`
  bool lost = false;  // an overflow since the last TakeChanged
  std::wstring path;  // as given to Start, watched again when it returns
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE changed = nullptr;
  OVERLAPPED overlapped{};
  alignas(DWORD) char buffer[64 * 1024];
  bool pending = false;

  bool Ask() {
    ResetEvent(changed);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = changed;
    pending = ReadDirectoryChangesW(
        folder, buffer, sizeof buffer, FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
            FILE_NOTIFY_CHANGE_ATTRIBUTES,
        nullptr, &overlapped, nullptr);
    return pending;
  }

  void Lose() {
    lost = true;
    names.clear();
    known.clear();
  }

  // Notes the names of the `bytes` of notices in `buffer`.
  void Note(DWORD bytes) {
    for (DWORD at = 0; !lost && at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
      const auto* notice = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
      std::string name = Narrow(std::wstring_view(
          notice->FileName, notice->FileNameLength / sizeof(wchar_t)));
      if (names.size() >= kMostNames) {
        Lose();
      } else if (!name.empty() && known.insert(name).second) {
        names.push_back(std::move(name));
      }
      if (notice->NextEntryOffset == 0) break;
      at += notice->NextEntryOffset;
    }
  }

  // Opens the folder at `path` and asks for its notices; false when there
  // is no folder there to watch.
  bool Open() {
    Close();
    folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    if (!Ask()) {
      Close();
      return false;
    }
    return true;
  }

  // True when `path` still names the folder being watched: a handle
  // follows its folder when it is moved, and would go on announcing the
  // changes of the folder's new place.
  bool StillAtPath() const {
    const HANDLE now = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (now == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION watched, there;
    const bool same = GetFileInformationByHandle(folder, &watched) &&
                      GetFileInformationByHandle(now, &there) &&
                      watched.dwVolumeSerialNumber == there.dwVolumeSerialNumber &&
                      watched.nFileIndexHigh == there.nFileIndexHigh &&
                      watched.nFileIndexLow == there.nFileIndexLow;
    CloseHandle(now);
    return same;
  }

  void Close() {
    if (folder != INVALID_HANDLE_VALUE) {
      if (pending) {
        CancelIoEx(folder, &overlapped);
        DWORD bytes;
        GetOverlappedResult(folder, &overlapped, &bytes, TRUE);
      }
      CloseHandle(folder);
      folder = INVALID_HANDLE_VALUE;
    }
    pending = false;
  }
};

FolderWatch::FolderWatch() : state_(new State) {
  state_->changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

FolderWatch::~FolderWatch() {
  state_->Close();
  if (state_->changed != nullptr) CloseHandle(state_->changed);
}

bool FolderWatch::Start(const std::string& folder) {
  state_->Close();
  state_->path.clear();
  if (state_->changed == nullptr) return false;
  state_->path = WidePath(folder.empty() ? "." : folder);
  if (!state_->Open()) {
    state_->path.clear();
    return false;
  }
  return true;
}

bool FolderWatch::Watching() const { return state_->pending; }

FolderWatch::Woken FolderWatch::Wait(std::chrono::milliseconds timeout) {
  // A folder deleted or moved away is watched no more; once a folder is
  // at its place again it is watched, and what happened while nothing was
  // announced is for a listing to tell. Its going does not always end the
  // request for notices, so a long wait looks at the folder every second.
  constexpr DWORD kLookEvery = 1000;
  DWORD left = static_cast<DWORD>(
      std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1 << 30));
  for (;;) {
    if (StopRequested()) return Woken::kInterrupted;
    if (state_->pending && !state_->StillAtPath()) {
      state_->Close();
      state_->Lose();
      return Woken::kOverflow;
    }
    if (!state_->pending && !state_->path.empty() && state_->Open()) {
      state_->Lose();
      return Woken::kOverflow;
    }
    HANDLE handles[2];
    DWORD count = 0;
    if (stop_event != nullptr) handles[count++] = stop_event;
    const bool watching = state_->pending;
    if (watching) handles[count++] = state_->changed;
    const DWORD slice = watching ? std::min(left, kLookEvery) : left;
    if (count == 0) {
      Sleep(slice);
    } else {
      WaitForMultipleObjects(count, handles, FALSE, slice);
    }
    left -= slice;
    if (StopRequested()) return Woken::kInterrupted;
    if (watching && WaitForSingleObject(state_->changed, 0) == WAIT_OBJECT_0) break;
    if (left == 0) return Woken::kTimeout;
  }
  DWORD bytes = 0;
  const bool done = GetOverlappedResult(state_->folder, &state_->overlapped, &bytes, FALSE);
  state_->pending = false;
  // No bytes: more changes came than the buffer holds, and they are lost.
  // A failure: the folder is gone, and the next Wait looks for it again.
  if (done && bytes > 0) {
    state_->Note(bytes);
  } else {
    state_->Lose();
  }
  if (!done || !state_->Ask()) state_->Close();
  return state_->lost ? Woken::kOverflow : Woken::kChanged;
}

std::vector<std::string> FolderWatch::TakeChanged() {
  std::vector<std::string> changed;
  changed.swap(state_->names);
  state_->known.clear();
  state_->lost = false;
  return changed;
}

}  // namespace platform
