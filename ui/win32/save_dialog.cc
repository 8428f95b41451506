#include "ui/win32/save_dialog.h"

#include <dlgs.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/window_rules.h"

BOOL(WINAPI* GetSaveFileNameSource)(LPOPENFILENAMEA) = GetSaveFileNameA;

namespace {

// "a|b|c|d" as the dialog takes it: "a\0b\0c\0d\0\0".
std::vector<char> FilterList(const std::string& filter) {
  std::vector<char> list(filter.begin(), filter.end());
  std::replace(list.begin(), list.end(), '|', '\0');
  list.push_back('\0');
  list.push_back('\0');
  return list;
}

// A switch of file type changes the extension of the name in the box to the
// new type's, as Qt's dialog does (see ui::NameAfterTypeChange).
void ShowNameOfType(HWND dialog, const OPENFILENAMEA& settings) {
  const auto* self = reinterpret_cast<const TSaveDialog*>(settings.lCustData);
  char typed[MAX_PATH + 1] = {};
  if (self == nullptr ||
      SendMessageA(dialog, CDM_GETSPEC, sizeof typed, reinterpret_cast<LPARAM>(typed)) <= 0) {
    return;
  }
  const std::string renamed =
      ui::NameAfterTypeChange(typed, self->Filter, static_cast<int>(settings.nFilterIndex));
  if (renamed == typed) return;
  // The name box is a combo box (cmb13) in today's template, an edit box
  // (edt1) in older ones.
  SendMessageA(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(renamed.c_str()));
  SendMessageA(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(renamed.c_str()));
}

// The explorer-style dialog calls the hook with its own child window; the
// dialog is that window's parent. It is placed once it has its size.
UINT_PTR CALLBACK PlaceDialogHook(HWND child, UINT message, WPARAM, LPARAM lparam) {
  if (message != WM_NOTIFY) return 0;
  const auto* notify = reinterpret_cast<const OFNOTIFYA*>(lparam);
  if (notify->hdr.code == CDN_TYPECHANGE) {
    ShowNameOfType(GetParent(child), *notify->lpOFN);
    return 0;
  }
  if (notify->hdr.code != CDN_INITDONE) return 0;
  HWND dialog = GetParent(child);
  HWND owner = notify->lpOFN->hwndOwner;
  RECT frame;
  if (!GetWindowRect(dialog, &frame)) return 0;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  HMONITOR where = MonitorFromWindow(owner != nullptr ? owner : dialog, MONITOR_DEFAULTTONEAREST);
  if (!GetMonitorInfoA(where, &monitor)) return 0;
  const POINT place =
      SaveDialogPosition(monitor.rcWork, SIZE{frame.right - frame.left, frame.bottom - frame.top});
  SetWindowPos(dialog, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return 0;
}

}  // namespace

POINT SaveDialogPosition(const RECT& work, SIZE size) {
  const LONG free_width = (work.right - work.left) - size.cx;
  const LONG free_height = (work.bottom - work.top) - size.cy;
  return POINT{work.left + free_width / 2, work.top + std::max<LONG>(0, free_height / 3)};
}

bool TSaveDialog::Execute(HWND owner) {
  const std::vector<char> filter = FilterList(Filter);
  // The name buffer: MAX_PATH characters and the terminating zero.
  char name[MAX_PATH + 1] = {};
  // A remembered workbook type proposes ".xlsx". The dialog itself adds
  // the selected type's own extension to a bare name, and the default
  // where the type has none.
  ui::NameForSaveType(FileName, Filter, FilterIndex, DefaultExt).copy(name, MAX_PATH);

  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.data();
  dialog.nFilterIndex = static_cast<DWORD>(FilterIndex);
  dialog.lpstrFile = name;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
  dialog.lpstrTitle = Title.c_str();
  dialog.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
  dialog.lCustData = reinterpret_cast<LPARAM>(this);
  // The replace question is asked: two runs in one second propose the same
  // name, and a confirmed dialog must not silently destroy an earlier
  // result.
  dialog.Flags = kSaveDialogFlags;
  dialog.lpfnHook = PlaceDialogHook;
  if (!GetSaveFileNameSource(&dialog)) return false;
  FileName = name;
  FilterIndex = static_cast<int>(dialog.nFilterIndex);
  return true;
}
