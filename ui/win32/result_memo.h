// The result display: a multi-line text box of the program's own that
// lays a line out in time proportional to its length, however long it is
// and whatever characters it holds. Wine's system edit (and its rich edit)
// shape each line through the script processor, whose cost grows with the
// square of the number of runs of digits and punctuation in it, and which
// gives up past a few hundred of them and leaves the line undrawn; a row
// of numbers is exactly that.
//
// It answers the edit-control messages the program and its users need,
// with their meanings: WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH,
// WM_SETFONT, WM_GETFONT, EM_SETSEL, EM_GETSEL, EM_REPLACESEL,
// EM_SCROLLCARET, EM_GETLINECOUNT, EM_LINEFROMCHAR, EM_LINEINDEX,
// EM_LINELENGTH, EM_POSFROMCHAR, EM_GETFIRSTVISIBLELINE, EM_SETLIMITTEXT,
// EM_GETLIMITTEXT, WM_HSCROLL, WM_VSCROLL, WM_COPY, WM_CUT, WM_PASTE,
// WM_CLEAR, EM_UNDO, WM_UNDO, EM_CANUNDO and EM_EMPTYUNDOBUFFER. Lines end
// in CR LF and are never wrapped; the horizontal scroll bar reaches the
// end of the longest. The user types, deletes, moves and selects with the
// keyboard and the mouse as in an edit box; Ctrl+Z undoes an edit and
// Ctrl+Y (or Ctrl+Shift+Z) redoes it, text put in by EM_REPLACESEL that
// cannot be undone (a run's rows) ending what could be; a double-click
// selects one value of a row; the right button (or the menu key) opens a
// context menu of Undo, Redo, Cut, Copy, Paste, Delete and Select All;
// Enter is a line break, Tab and Escape are left to the dialog keys; the
// selection shows only while the box has the focus; ES_READONLY is
// honoured. WM_GETOBJECT gets a screen reader the text as the value of an
// Active Accessibility object (ui/win32/memo_accessible.h). The text is
// kept in UTF-16: messages sent with the "A"
// functions are converted by the system with the code page.
#ifndef LOGCOLLECTOR_UI_WIN32_RESULT_MEMO_H_
#define LOGCOLLECTOR_UI_WIN32_RESULT_MEMO_H_

#include <windows.h>

// The window class of the result display (a Unicode class).
inline constexpr wchar_t kResultMemoClass[] = L"TMemo";

// Registers the class for `instance`; does nothing when it already is.
void RegisterResultMemoClass(HINSTANCE instance);

// Where the display's context menu is shown and its command chosen; tests
// put their own in.
extern BOOL(WINAPI* TrackPopupMenuSource)(HMENU, UINT, int, int, int, HWND, const RECT*);

#endif  // LOGCOLLECTOR_UI_WIN32_RESULT_MEMO_H_
