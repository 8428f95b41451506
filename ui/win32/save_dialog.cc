#include "ui/win32/save_dialog.h"

#include <cderr.h>
#include <dlgs.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/window_rules.h"

BOOL(WINAPI* GetSaveFileNameSource)(LPOPENFILENAMEA) = GetSaveFileNameA;
DWORD(WINAPI* CommDlgExtendedErrorSource)() = CommDlgExtendedError;

// What Execute keeps while its dialog runs: the dialog is modal and there
// is one thread, so at most one is open.
struct SaveDialogHook {
  static inline TSaveDialog* open = nullptr;
  static inline HHOOK hook = nullptr;
  static inline HHOOK show_hook = nullptr;
  static inline bool dropping = false;  // input is dropped until the user sees the dialog
  static inline bool shown = false;     // the dialog was shown, at shown_at
  static inline DWORD shown_at = 0;     // GetTickCount's clock, as the input's time stamps

  // The dialog has its controls and its place.
  static void SetUp(TSaveDialog* self, HWND dialog) {
    if (self == nullptr) return;
    self->window_ = dialog;
    if (self->close_pending_) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  }

  // Shown, active, holding the focus, and drawn: nothing of the dialog or
  // of the control with the focus waits to be painted.
  static bool SeenWithFocus() {
    HWND dialog = open != nullptr ? open->window_ : nullptr;
    if (dialog == nullptr || !IsWindowVisible(dialog) || IsIconic(dialog) ||
        GetActiveWindow() != dialog) {
      return false;
    }
    HWND focus = GetFocus();
    if (focus == nullptr || (focus != dialog && !IsChild(dialog, focus))) return false;
    return !GetUpdateRect(dialog, nullptr, FALSE) && !GetUpdateRect(focus, nullptr, FALSE);
  }

  static bool IsUserInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
  }

  // Every message the thread takes passes here: a key or a click taken
  // before the user could see the dialog becomes WM_NULL. Input waits in
  // the queue ahead of the dialog's first paint, so all that came while it
  // was made and shown is dropped before it is drawn.
  //
  // Input is taken from the system's queue only when the thread asks for
  // it: a key typed just before the dialog showed can be read only after
  // it was drawn. Its time stamp tells: what was typed before the dialog
  // showed is dropped too.
  static LRESULT CALLBACK DropEarlyInput(int code, WPARAM remove, LPARAM lparam) {
    auto* msg = reinterpret_cast<MSG*>(lparam);
    if (code == HC_ACTION && remove == PM_REMOVE && IsUserInput(msg->message)) {
      if (dropping && SeenWithFocus()) dropping = false;
      if (dropping || (shown && static_cast<LONG>(msg->time - shown_at) < 0)) {
        msg->message = WM_NULL;
      }
    }
    return CallNextHookEx(hook, code, remove, lparam);
  }

  // Notes the moment the dialog is shown.
  static LRESULT CALLBACK NoteShown(int code, WPARAM wparam, LPARAM lparam) {
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    if (code == HC_ACTION && !shown && call->message == WM_SHOWWINDOW && call->wParam &&
        open != nullptr && call->hwnd == open->window_) {
      shown = true;
      shown_at = GetTickCount();
    }
    return CallNextHookEx(show_hook, code, wparam, lparam);
  }
};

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
  std::vector<char> typed(kSaveNameCapacity, '\0');
  if (self == nullptr || SendMessageA(dialog, CDM_GETSPEC, typed.size(),
                                      reinterpret_cast<LPARAM>(typed.data())) <= 0) {
    return;
  }
  const std::string renamed = ui::NameAfterTypeChange(typed.data(), self->Filter,
                                                      static_cast<int>(settings.nFilterIndex));
  if (renamed == typed.data()) return;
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
  SaveDialogHook::SetUp(reinterpret_cast<TSaveDialog*>(notify->lpOFN->lCustData), dialog);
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

std::string SaveDialogErrorText(DWORD error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04lX", static_cast<unsigned long>(error));
  std::string text = std::string("The save dialog failed (error ") + code + ")";
  switch (error) {
    case FNERR_BUFFERTOOSMALL:
      return text + ": the file name is too long for it.";
    case FNERR_INVALIDFILENAME:
      return text + ": it does not take the proposed file name.";
    case CDERR_MEMALLOCFAILURE:
    case CDERR_MEMLOCKFAILURE:
      return text + ": not enough memory.";
    default:
      return text + ".";
  }
}

void TSaveDialog::Close() {
  close_pending_ = true;
  if (window_ != nullptr) PostMessageA(window_, WM_COMMAND, IDCANCEL, 0);
}

bool TSaveDialog::Execute(HWND owner) {
  const std::vector<char> filter = FilterList(Filter);
  // The name buffer: room for the longest path and the terminating zero.
  // A remembered workbook type proposes ".xlsx". The dialog itself adds
  // the selected type's own extension to a bare name, and the default
  // where the type has none.
  std::vector<char> name(kSaveNameCapacity, '\0');
  ui::NameForSaveType(FileName, Filter, FilterIndex, DefaultExt)
      .copy(name.data(), kSaveNameCapacity - 1);

  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.data();
  dialog.nFilterIndex = static_cast<DWORD>(FilterIndex);
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = kSaveNameCapacity;
  dialog.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
  dialog.lpstrTitle = Title.c_str();
  dialog.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
  dialog.lCustData = reinterpret_cast<LPARAM>(this);
  // The replace question is asked: two runs in one second propose the same
  // name, and a confirmed dialog must not silently destroy an earlier
  // result.
  dialog.Flags = kSaveDialogFlags;
  dialog.lpfnHook = PlaceDialogHook;
  Error = 0;
  SaveDialogHook::open = this;
  SaveDialogHook::dropping = true;
  SaveDialogHook::shown = false;
  SaveDialogHook::hook = SetWindowsHookExA(WH_GETMESSAGE, SaveDialogHook::DropEarlyInput,
                                           nullptr, GetCurrentThreadId());
  SaveDialogHook::show_hook = SetWindowsHookExA(WH_CALLWNDPROCRET, SaveDialogHook::NoteShown,
                                                nullptr, GetCurrentThreadId());
  const BOOL confirmed = GetSaveFileNameSource(&dialog);
  for (HHOOK* installed : {&SaveDialogHook::hook, &SaveDialogHook::show_hook}) {
    if (*installed != nullptr) UnhookWindowsHookEx(*installed);
    *installed = nullptr;
  }
  SaveDialogHook::open = nullptr;
  window_ = nullptr;
  const bool closed = close_pending_;
  close_pending_ = false;
  if (!confirmed) {
    Error = CommDlgExtendedErrorSource();
    return false;
  }
  if (closed) return false;
  FileName = name.data();
  FilterIndex = static_cast<int>(dialog.nFilterIndex);
  return true;
}
