// Folder search over FindFirstFileW, FindNextFileW and FindClose.
//
// The search runs on the wide names: the narrow calls hand back a name
// mapped "best fit" into the code page (Ā becomes A), which may be the name
// of another file. Here a name is converted without best fit, so a name
// that the code page cannot spell exactly comes back with "?" where a
// character is missing: opening it then fails, and no other file is read.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/wide_path.h"

namespace platform {

struct FolderSearch::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

FolderSearch::FolderSearch() : state_(std::make_unique<State>()) {}

FolderSearch::~FolderSearch() { Close(); }

void FolderSearch::Close() {
  if (state_->handle != INVALID_HANDLE_VALUE) {
    FindClose(state_->handle);
    state_->handle = INVALID_HANDLE_VALUE;
  }
}

namespace {

void Fill(const WIN32_FIND_DATAW& found, FoundEntry* entry) {
  entry->name = Narrow(found.cFileName);  // the long name, never the 8.3 alias
  entry->attributes = found.dwFileAttributes;
}

}  // namespace

bool FolderSearch::First(std::string_view search_text, FoundEntry* entry) {
  Close();
  // FindFirstFileW reads a bare mask in the current folder. The path is the
  // one that ReadWholeFile opens, so that a log listed here can be read.
  const std::wstring text = WidePath(search_text);
  WIN32_FIND_DATAW found;
  state_->handle = FindFirstFileW(text.c_str(), &found);
  if (state_->handle == INVALID_HANDLE_VALUE) return false;
  Fill(found, entry);
  return true;
}

bool FolderSearch::Next(FoundEntry* entry) {
  if (state_->handle == INVALID_HANDLE_VALUE) return false;
  WIN32_FIND_DATAW found;
  if (!FindNextFileW(state_->handle, &found)) return false;
  Fill(found, entry);
  return true;
}

}  // namespace platform
