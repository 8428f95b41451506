// Folder search over FindFirstFileA, FindNextFileA and FindClose.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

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

void Fill(const WIN32_FIND_DATAA& found, FoundEntry* entry) {
  entry->name = found.cFileName;  // the long name, never the 8.3 alias
  entry->attributes = found.dwFileAttributes;
}

}  // namespace

bool FolderSearch::First(std::string_view search_text, FoundEntry* entry) {
  Close();
  // FindFirstFileA reads a bare mask in the current folder.
  const std::string text(search_text);
  WIN32_FIND_DATAA found;
  state_->handle = FindFirstFileA(text.c_str(), &found);
  if (state_->handle == INVALID_HANDLE_VALUE) return false;
  Fill(found, entry);
  return true;
}

bool FolderSearch::Next(FoundEntry* entry) {
  if (state_->handle == INVALID_HANDLE_VALUE) return false;
  WIN32_FIND_DATAA found;
  if (!FindNextFileA(state_->handle, &found)) return false;
  Fill(found, entry);
  return true;
}

}  // namespace platform
