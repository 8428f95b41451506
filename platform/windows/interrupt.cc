#include "platform/windows/interrupt.h"

#include <iterator>
#include <mutex>
#include <new>

namespace platform {
namespace {

// One lock for the slots and for every step that makes, renames or
// removes a file the handler knows of. The handler takes it and never
// gives it back: the program ends under it.
SRWLOCK slots_lock = SRWLOCK_INIT;

struct Slot {
  bool used = false;
  HANDLE file = INVALID_HANDLE_VALUE;  // a temporary file, open
  wchar_t* claimed = nullptr;          // or a new file's name, made by new[]
};
Slot slots[8];

// Marks the file open through `file` for deletion when its last handle
// closes.
void DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

BOOL WINAPI RemoveHeldFilesAndEnd(DWORD /*event*/) {
  AcquireSRWLockExclusive(&slots_lock);
  for (Slot& slot : slots) {
    if (!slot.used) continue;
    if (slot.file != INVALID_HANDLE_VALUE) {
      DeleteOnClose(slot.file);
      continue;
    }
    // Opened for the check and the deletion at once, so that the file
    // removed is the one found empty.
    HANDLE claimed = CreateFileW(slot.claimed, DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (claimed == INVALID_HANDLE_VALUE) continue;
    LARGE_INTEGER size;
    if (GetFileSizeEx(claimed, &size) && size.QuadPart == 0) DeleteOnClose(claimed);
    CloseHandle(claimed);
  }
  // Ends here, with the lock held: no thread of the program makes,
  // renames or removes a file any more. The handles that close with the
  // process take the marked files with them.
  TerminateProcess(GetCurrentProcess(), kInterruptedStatus);
  return TRUE;
}

// Installs the handler for Ctrl+C, Ctrl+Break, the console's closing, the
// user's logoff and the system's shutdown, once.
void InstallHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] { SetConsoleCtrlHandler(RemoveHeldFilesAndEnd, TRUE); });
}

int TakeSlot() {
  InstallHandler();
  for (int i = 0; i < static_cast<int>(std::size(slots)); ++i) {
    if (!slots[i].used) {
      slots[i].used = true;
      return i;
    }
  }
  return -1;
}

}  // namespace

void InstallInterruptHandler() { InstallHandler(); }

InterruptsHeldOff::InterruptsHeldOff() { AcquireSRWLockExclusive(&slots_lock); }

InterruptsHeldOff::~InterruptsHeldOff() { ReleaseSRWLockExclusive(&slots_lock); }

int HoldTemporaryFile(HANDLE file) {
  const int slot = TakeSlot();
  if (slot >= 0) slots[slot].file = file;
  return slot;
}

int HoldClaimedName(const std::wstring& path) {
  const int slot = TakeSlot();
  if (slot < 0) return slot;
  slots[slot].claimed = new (std::nothrow) wchar_t[path.size() + 1];
  if (slots[slot].claimed == nullptr) {
    slots[slot].used = false;
    return -1;
  }
  path.copy(slots[slot].claimed, path.size());
  slots[slot].claimed[path.size()] = L'\0';
  return slot;
}

void ReleaseSlot(int slot) {
  if (slot < 0) return;
  delete[] slots[slot].claimed;
  slots[slot] = Slot{};
}

}  // namespace platform
