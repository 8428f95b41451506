// The exclusive creation of a new, empty file, over the Windows API.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

NewFileResult CreateNewFile(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
               ? NewFileResult::kExists
               : NewFileResult::kCannotCreate;
  }
  CloseHandle(file);
  return NewFileResult::kCreated;
}

}  // namespace platform
