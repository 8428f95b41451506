// What a screen reader learns of the result display: an Active
// Accessibility object for its client area, a text (ROLE_SYSTEM_TEXT) whose
// value is the display's whole text, with its state (focusable, focused,
// read-only, unavailable, invisible) and place. The object asks the window
// for all of it by message each time, so that it stays right after edits
// and answers harmlessly once the window is gone.
#ifndef LOGCOLLECTOR_UI_WIN32_MEMO_ACCESSIBLE_H_
#define LOGCOLLECTOR_UI_WIN32_MEMO_ACCESSIBLE_H_

#include <windows.h>

// The answer to WM_GETOBJECT for `window`: the object for OBJID_CLIENT,
// and for anything else what DefWindowProc gives. The accessibility
// library (oleacc.dll) is loaded the first time it is asked for, so that a
// program nobody inspects never loads it.
LRESULT AnswerGetObject(HWND window, WPARAM wparam, LPARAM lparam);

// Tells listening screen readers that the display's text changed.
void NotifyValueChange(HWND window);

#endif  // LOGCOLLECTOR_UI_WIN32_MEMO_ACCESSIBLE_H_
