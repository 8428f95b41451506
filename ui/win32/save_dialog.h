// The main window's save dialog: its settings and Execute, over the
// system's common save dialog (GetSaveFileNameA).
//
// The dialog takes no input before the user can see it: keys and clicks
// that arrive before it is shown, painted and holds the focus are dropped,
// so that keys typed on a loaded machine while it is still being made
// cannot name or confirm a file unseen.
#ifndef LOGCOLLECTOR_UI_WIN32_SAVE_DIALOG_H_
#define LOGCOLLECTOR_UI_WIN32_SAVE_DIALOG_H_

#include <windows.h>
#include <commdlg.h>

#include <string>

class TSaveDialog {
 public:
  // The dialog's caption, in the ANSI code page.
  std::string Title;
  // File types: "description|pattern|description|pattern...".
  std::string Filter;
  // The file type selected when the dialog opens, from 1; after a
  // confirmed dialog, the one the user had selected.
  int FilterIndex = 1;
  // Added, with a ".", by the dialog to a name typed without an extension.
  std::string DefaultExt;
  // The folder the dialog starts in.
  std::string InitialDir;
  // The name proposed when the dialog opens (at most its first
  // kSaveNameCapacity - 1 characters reach the dialog); after a confirmed
  // dialog, the full path of the chosen file.
  std::string FileName;
  // After Execute returned false: 0 when the user refused, else the
  // dialog's own error (CommDlgExtendedError).
  DWORD Error = 0;

  // Shows the dialog, modal to `owner`, placed over the owner's monitor,
  // and returns true when the user confirmed a name. Choosing an existing
  // file asks before it is replaced. A refused or failed dialog changes
  // no setting.
  bool Execute(HWND owner);

  // Closes an open dialog as Cancel would; called before the dialog is
  // set up, it closes it as soon as it is. Execute then returns false.
  void Close();

 private:
  HWND window_ = nullptr;      // the dialog, while it is open
  bool close_pending_ = false;  // Close came before the dialog was set up
  friend struct SaveDialogHook;
};

// The characters of the name buffer, its zero included: the longest path
// Windows takes.
inline constexpr DWORD kSaveNameCapacity = 32768;

// The message for a dialog that failed with `error` (CommDlgExtendedError).
std::string SaveDialogErrorText(DWORD error);

// The flags Execute asks for.
inline constexpr DWORD kSaveDialogFlags = OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING |
                                          OFN_ENABLEHOOK | OFN_OVERWRITEPROMPT;

// Where Execute opens the dialog; tests put their own in.
extern BOOL(WINAPI* GetSaveFileNameSource)(LPOPENFILENAMEA);
extern DWORD(WINAPI* CommDlgExtendedErrorSource)();

// Where the dialog's hook puts a dialog of `size` on a monitor whose work
// area is `work`: centred across it, with a third of the free height above
// it and two thirds below (never above the work area's top).
POINT SaveDialogPosition(const RECT& work, SIZE size);

#endif  // LOGCOLLECTOR_UI_WIN32_SAVE_DIALOG_H_
