// The exclusive creation of a new, empty file, over the Windows API.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/interrupt.h"
#include "platform/windows/wide_path.h"

namespace platform {

NewFileClaim::~NewFileClaim() {
  InterruptsHeldOff held;
  ReleaseSlot(slot_);
}

NewFileResult CreateNewFile(const std::string& path, NewFileClaim* claim) {
  // Through the same wide path as the rest of the save, so that a folder
  // deeper than the system's old length limit works here too.
  const std::wstring wide_path = WidePath(path);
  InterruptsHeldOff held;
  const HANDLE file = CreateFileW(wide_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
               ? NewFileResult::kExists
               : NewFileResult::kCannotCreate;
  }
  CloseHandle(file);
  if (claim != nullptr) {
    ReleaseSlot(claim->slot_);
    claim->slot_ = HoldClaimedName(wide_path);
  }
  return NewFileResult::kCreated;
}

}  // namespace platform
