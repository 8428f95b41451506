// The main window on the Windows API, in this process under Wine's null
// display driver: created, laid out, driven with real key presses
// (SendInput), with the system's metrics, the beep, the message box and the
// save dialog replaced where a test needs to see what the window asked.
#include <windows.h>
#include <cderr.h>
#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "ui/win32/main_unit.h"
#include "ui/win32/result_memo.h"
#include "ui/window_rules.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace {

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// --- What the window asked of the system -------------------------------

struct MetricsSeen {
  UINT action = 0, param = 0, flags = 0, size_field = 0;
};
MetricsSeen metrics_seen;
bool metrics_fail = false;
LONG message_font_height = -11;
std::string message_font_face = "Fake Sans";

BOOL WINAPI FakeSystemParameters(UINT action, UINT param, PVOID data, UINT flags) {
  auto* metrics = static_cast<NONCLIENTMETRICSA*>(data);
  metrics_seen = {action, param, flags, metrics->cbSize};
  if (metrics_fail) return FALSE;
  std::memset(&metrics->lfMessageFont, 0, sizeof metrics->lfMessageFont);
  metrics->lfMessageFont.lfHeight = message_font_height;
  std::memcpy(metrics->lfMessageFont.lfFaceName, message_font_face.data(),
              std::min<std::size_t>(message_font_face.size(), LF_FACESIZE));
  return TRUE;
}

int screen_dpi = 96;
int FakeScreenDpi() { return screen_dpi; }

int beeps = 0;
BOOL WINAPI CountBeep(UINT type) {
  EXPECT_EQ(type, static_cast<UINT>(MB_OK));
  ++beeps;
  return TRUE;
}

std::string Text(HWND window) {
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring WideText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClipboardText() {
  std::wstring copied;
  if (OpenClipboard(nullptr)) {
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      copied = static_cast<const wchar_t*>(GlobalLock(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
  }
  return copied;
}

struct BoxSeen {
  HWND owner = nullptr;
  std::string text, caption;
  UINT type = 0;
  std::string memo;  // what the display showed while the box was open
};
std::vector<BoxSeen> boxes;
int WINAPI RecordBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  boxes.push_back({owner, text, caption, type, Text(Form1->ResultMemo)});
  return IDOK;
}

// The save dialog as the window set it up, and the user's answer.
struct DialogSeen {
  OPENFILENAMEA settings{};
  std::string title, filter, default_ext, initial_dir, file_name;
  std::string memo;  // what the display showed while the dialog was open
};
std::vector<DialogSeen> dialogs;
// Returns true to confirm; may change the name and the file type.
std::function<bool(OPENFILENAMEA&)> answer_dialog;
BOOL WINAPI FakeGetSaveFileName(LPOPENFILENAMEA dialog) {
  DialogSeen seen;
  seen.settings = *dialog;
  seen.title = dialog->lpstrTitle != nullptr ? dialog->lpstrTitle : "(null)";
  const char* filter = dialog->lpstrFilter;
  while (*filter != '\0') {  // items end in NUL, the list in an empty item
    seen.filter += filter;
    seen.filter += '|';
    filter += std::strlen(filter) + 1;
  }
  seen.default_ext = dialog->lpstrDefExt != nullptr ? dialog->lpstrDefExt : "(null)";
  seen.initial_dir = dialog->lpstrInitialDir != nullptr ? dialog->lpstrInitialDir : "(null)";
  seen.file_name = dialog->lpstrFile;
  seen.memo = Form1 != nullptr ? Text(Form1->ResultMemo) : "";
  dialogs.push_back(seen);
  return answer_dialog && answer_dialog(*dialog) ? TRUE : FALSE;
}

// The dialog's error after a false answer (CommDlgExtendedError).
DWORD dialog_error = 0;
DWORD WINAPI FakeDialogError() { return dialog_error; }

// --- Driving the window ----------------------------------------------------

// Handles what is waiting as the program's own loop would.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (Form1 != nullptr && !Form1->Closed()) {
      Form1->HandleMessage(msg);
    } else {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

INPUT Key(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

// Presses `key` with the `held` keys down, as a user's keyboard would.
void Press(WORD key, std::vector<WORD> held = {}) {
  std::vector<INPUT> inputs;
  for (WORD modifier : held) inputs.push_back(Key(modifier, false));
  inputs.push_back(Key(key, false));
  inputs.push_back(Key(key, true));
  for (auto it = held.rbegin(); it != held.rend(); ++it) inputs.push_back(Key(*it, true));
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
            inputs.size());
  Pump();
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

LONG Style(HWND window) { return GetWindowLongA(window, GWL_STYLE); }
LONG ExStyle(HWND window) { return GetWindowLongA(window, GWL_EXSTYLE); }

// A control's place in its parent's client area.
RECT PlaceOf(HWND control) {
  RECT place;
  GetWindowRect(control, &place);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

LOGFONTA FontOf(HWND control) {
  LOGFONTA font{};
  auto handle = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  EXPECT_NE(handle, nullptr);
  GetObjectA(handle, sizeof font, &font);
  return font;
}

// A log with `channels` channels, each measured `value`.
std::string LogWithChannels(int channels, const std::string& value) {
  std::string log = "Test Date: 2024-03-07 08:00:00\r\n";
  for (int i = 0; i < channels; ++i) {
    log += "Test Result Channel " + std::to_string(i) + " Volts DC measured: " + value + "\r\n";
  }
  return log;
}

// What the display is given, one call per insertion; `on_insert` runs
// right after each one, while the run still goes on, as a user acting
// while the display works.
std::vector<std::string> insertions;
std::function<void(const std::string&)> on_insert;
// The text of an EM_REPLACESEL as the subclass sees it: in the code page,
// or in UTF-16 where the edit is a Unicode window (the common controls 6
// edit of the window's manifest).
std::string InsertedText(HWND window, LPARAM lparam) {
  if (!IsWindowUnicode(window)) return reinterpret_cast<const char*>(lparam);
  const auto* wide = reinterpret_cast<const wchar_t*>(lparam);
  const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.resize(text.size() - 1);
  return text;
}
LRESULT CALLBACK WatchInsertions(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                 UINT_PTR, DWORD_PTR) {
  const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
  if (message == EM_REPLACESEL) {
    insertions.emplace_back(InsertedText(window, lparam));
    if (on_insert) on_insert(insertions.back());
  }
  return result;
}

bool InputWaits() {
  MSG msg;
  return PeekMessageA(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE) ||
         PeekMessageA(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE);
}

HCURSOR CursorOver(HWND control) {
  SendMessageA(control, WM_SETCURSOR, reinterpret_cast<WPARAM>(control),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  return GetCursor();
}

HCURSOR SystemCursor(LPCSTR id) { return LoadCursorA(nullptr, id); }

// The display drawn into a bitmap as the screen would show it: true where
// a pixel of text ink (a dark one) lies in its client area.
struct Drawn {
  int width = 0, height = 0;
  std::vector<bool> ink;
  std::vector<COLORREF> colour;  // each pixel's
  bool InkIn(int left, int top, int right, int bottom) const {
    for (int y = std::max(0, top); y < std::min(height, bottom); ++y) {
      for (int x = std::max(0, left); x < std::min(width, right); ++x) {
        if (ink[static_cast<std::size_t>(y) * width + x]) return true;
      }
    }
    return false;
  }
};

Drawn DrawnDisplay(HWND memo) {
  RECT client;
  GetClientRect(memo, &client);
  Drawn drawn;
  drawn.width = client.right;
  drawn.height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = drawn.width;
  info.bmiHeader.biHeight = -drawn.height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  SendMessageA(memo, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  GdiFlush();
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  for (int i = 0; i < drawn.width * drawn.height; ++i) {
    const std::uint32_t p = pixels[i];
    drawn.ink.push_back(((p >> 16) & 0xFF) < 128 && ((p >> 8) & 0xFF) < 128 && (p & 0xFF) < 128);
    drawn.colour.push_back(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return drawn;
}

struct EditCase;

class Win32WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    SystemParametersSource = FakeSystemParameters;
    ScreenDpiSource = FakeScreenDpi;
    MessageBeepSource = CountBeep;
    MessageBoxSource = RecordBox;
    GetSaveFileNameSource = FakeGetSaveFileName;
    CommDlgExtendedErrorSource = FakeDialogError;
    dialog_error = 0;
    TrackPopupMenuSource = TrackPopupMenu;
    metrics_fail = false;
    message_font_height = -11;
    message_font_face = "Fake Sans";
    screen_dpi = 96;
    beeps = 0;
    boxes.clear();
    dialogs.clear();
    answer_dialog = nullptr;
    insertions.clear();
    on_insert = nullptr;
    Application.Title = "Logcollector";
  }

  void TearDown() override {
    on_insert = nullptr;
    form_.reset();
    Pump();
  }

  // Creates the window and shows it as at start.
  void Create() {
    form_ = std::make_unique<TForm1>(GetModuleHandleA(nullptr), nullptr);
    form_->Show(SW_SHOWNORMAL);
    SetForegroundWindow(form_->Handle());
    Pump();
    SetWindowSubclass(form_->ResultMemo, WatchInsertions, 1, 0);
  }

  void SetPattern(const std::string& pattern) {
    SetWindowTextA(form_->FilesEdit, pattern.c_str());
  }

  void Click() {
    SendMessageA(form_->CollectButton, BM_CLICK, 0, 0);
    Pump();
  }

  // Gives the display `c.text` with its selection, presses `c.keys` into
  // it and checks the text and selection afterwards.
  void Edit(const EditCase& c);

  std::unique_ptr<TForm1> form_;
};

// --- The font ------------------------------------------------------------

struct FontCase {
  LONG message_height;
  int dpi;
  int size;            // S
  int control_height;  // -MulDiv(S, dpi, 72)
};

TEST_F(Win32WindowTest, MessageFontGivesEveryControlItsFaceAtThreeQuartersOfItsHeight) {
  const FontCase cases[] = {
      // 96 pixels per inch
      {-10, 96, 8, -11},
      {-11, 96, 8, -11},
      {-12, 96, 9, -12},
      {-13, 96, 10, -13},
      {-14, 96, 10, -13},  // a tie, to even
      {-15, 96, 11, -15},
      {-16, 96, 12, -16},
      {-18, 96, 14, -19},  // a tie, to even
      // 120 pixels per inch: the heights the system gives there, turned
      // into points at 120 and back, so scaled once
      {-13, 120, 8, -13},
      {-14, 120, 8, -13},   // 8.4
      {-15, 120, 9, -15},
      {-16, 120, 10, -17},  // 9.6
      {-20, 120, 12, -20},
      // 144 and 192 pixels per inch
      {-18, 144, 9, -18},
      {-15, 144, 8, -16},   // 7.5, a tie, to even
      {-24, 192, 9, -24},
  };
  for (const FontCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.message_height << " at " << c.dpi);
    message_font_height = c.message_height;
    screen_dpi = c.dpi;
    Create();
    EXPECT_EQ(metrics_seen.action, static_cast<UINT>(SPI_GETNONCLIENTMETRICS));
    EXPECT_EQ(metrics_seen.param, 340u);
    EXPECT_EQ(metrics_seen.size_field, 340u);
    EXPECT_EQ(metrics_seen.flags, 0u);
    EXPECT_EQ(form_->Font().Height, -c.size);
    EXPECT_EQ(form_->Font().PixelsPerInch, 72);
    for (HWND control : {form_->FilesGroup, form_->FilesEdit, form_->CollectButton,
                         form_->ResultMemo, form_->Panel1}) {
      const LOGFONTA font = FontOf(control);
      EXPECT_EQ(font.lfHeight, c.control_height);
      EXPECT_STREQ(font.lfFaceName, "Fake Sans");
      EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
      EXPECT_EQ(font.lfWeight, FW_NORMAL);
      EXPECT_FALSE(font.lfItalic);
    }
    form_.reset();
  }
}

struct FallbackCase {
  const char* what;
  bool metrics_fail;
  std::string face;
  int dpi;
  const char* expected_face;
  int control_height;
};

TEST_F(Win32WindowTest, FaceWhenTheSystemGivesNoneOrAnOddOne) {
  const FallbackCase cases[] = {
      {"no metrics: Tahoma at the design size", true, "", 96, "Tahoma", -11},
      {"no metrics at 120 dpi: still 8 points", true, "", 120, "Tahoma", -13},
      {"an empty face keeps the design face", false, "", 96, "MS Sans Serif", -11},
      {"a longer face is cut at 31 characters", false,
       "Abcdefghijklmnopqrstuvwxyz01234567", 96, "Abcdefghijklmnopqrstuvwxyz01234", -11},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.what);
    metrics_fail = c.metrics_fail;
    message_font_face = c.face;
    screen_dpi = c.dpi;
    Create();
    EXPECT_EQ(FontOf(form_->FilesEdit).lfHeight, c.control_height);
    EXPECT_STREQ(FontOf(form_->FilesEdit).lfFaceName, c.expected_face);
    EXPECT_EQ(form_->Font().Name, c.expected_face);
    form_.reset();
  }
}

// --- The title -----------------------------------------------------------

TEST(Win32ApplicationTitle, FromTheExecutablesName) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"C:\\Program Files\\Tools\\SAMPLE.EXE", "Sample"},
      {"C:\\Tools\\Data.Tool.exe", "Data"},
      {"Z:\\build\\bin\\logcollector.exe", "logcollector"},
      {"D:LogCollector.exe", "Logcollector"},
      {"C:\\x\\.hidden.exe", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::ApplicationTitleFor(c.path), c.title) << c.path;

  // The running program's: this test's own executable.
  const std::string saved = Application.Title;
  InitializeApplication(GetModuleHandleA(nullptr));
  EXPECT_EQ(Application.Title, "win32_window_test");
  EXPECT_EQ(Text(Application.Handle), "win32_window_test");
  DestroyWindow(Application.Handle);
  Application = {saved, nullptr};
}

// The task bar lists unowned windows: the application's window carries the
// title there and owns the main window, whose caption stays "Form1".
TEST_F(Win32WindowTest, TheTaskBarEntryIsTheApplicationsWindow) {
  const std::string saved = Application.Title;
  InitializeApplication(GetModuleHandleA(nullptr));
  form_ = std::make_unique<TForm1>(GetModuleHandleA(nullptr), Application.Handle);
  form_->Show(SW_SHOWNORMAL);
  Pump();
  EXPECT_EQ(GetWindow(form_->Handle(), GW_OWNER), Application.Handle);
  EXPECT_EQ(GetWindow(Application.Handle, GW_OWNER), nullptr);
  EXPECT_EQ(Text(Application.Handle), "win32_window_test");
  EXPECT_EQ(Text(form_->Handle()), "Form1");
  EXPECT_TRUE(IsWindowVisible(Application.Handle));
  EXPECT_FALSE(GetWindowLongA(Application.Handle, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  // Minimising the main window minimises the program's entry.
  SendMessageA(form_->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  Pump();
  EXPECT_TRUE(IsIconic(Application.Handle));
  EXPECT_FALSE(IsWindowVisible(form_->Handle()));
  // Restored from the task bar, it comes back.
  SendMessageA(Application.Handle, WM_SYSCOMMAND, SC_RESTORE, 0);
  Pump();
  EXPECT_FALSE(IsIconic(Application.Handle));
  EXPECT_TRUE(IsWindowVisible(form_->Handle()));
  form_.reset();
  DestroyWindow(Application.Handle);
  Application = {saved, nullptr};
}

// --- The form and its controls ------------------------------------------

TEST_F(Win32WindowTest, ControlsTextsAndStyles) {
  Create();
  HWND form = form_->Handle();
  EXPECT_EQ(Text(form), "Form1");
  EXPECT_EQ(ClassOf(form), "TForm1");
  EXPECT_EQ(Style(form) & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
  EXPECT_EQ(GetClassLongPtrA(form, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);

  EXPECT_EQ(Text(form_->FilesGroup), "Log Files");
  EXPECT_EQ(Style(form_->FilesGroup) & BS_TYPEMASK, BS_GROUPBOX);
  EXPECT_FALSE(Style(form_->FilesGroup) & WS_TABSTOP);
  EXPECT_TRUE(ExStyle(form_->FilesGroup) & WS_EX_CONTROLPARENT);

  EXPECT_EQ(GetParent(form_->FilesEdit), form_->FilesGroup);
  EXPECT_EQ(Text(form_->FilesEdit), "C:\\Quorvel\\Data Directory\\Default\\ContTestLog*.txt");
  EXPECT_EQ(ClassOf(form_->FilesEdit), "Edit");
  EXPECT_TRUE(Style(form_->FilesEdit) & WS_TABSTOP);
  EXPECT_FALSE(Style(form_->FilesEdit) & (ES_READONLY | ES_MULTILINE | ES_NOHIDESEL));
  EXPECT_GE(static_cast<DWORD>(SendMessageA(form_->FilesEdit, EM_GETLIMITTEXT, 0, 0)),
            0x7FFFFFFEu);

  EXPECT_EQ(Text(form_->Label1), "The * is where various CSN#s go.");
  EXPECT_FALSE(Style(form_->Label1) & WS_TABSTOP);

  EXPECT_EQ(ClassOf(form_->Panel1), "TPanel");
  EXPECT_EQ(Text(form_->Panel1), "");
  EXPECT_FALSE(Style(form_->Panel1) & (WS_TABSTOP | WS_BORDER));
  EXPECT_TRUE(ExStyle(form_->Panel1) & WS_EX_CONTROLPARENT);

  EXPECT_EQ(GetParent(form_->CollectButton), form_->Panel1);
  EXPECT_EQ(Text(form_->CollectButton), "Collect");
  EXPECT_EQ(Style(form_->CollectButton) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_TRUE(Style(form_->CollectButton) & WS_TABSTOP);
  EXPECT_EQ(LOWORD(SendMessageA(form, DM_GETDEFID, 0, 0)),
            GetDlgCtrlID(form_->CollectButton));
  EXPECT_EQ(HIWORD(SendMessageA(form, DM_GETDEFID, 0, 0)), DC_HASDEFID);

  // Multi-line, both scroll bars, no wrapping, editable, no limit.
  const LONG memo = Style(form_->ResultMemo);
  EXPECT_EQ(Text(form_->ResultMemo), "");
  EXPECT_TRUE(memo & ES_MULTILINE);
  EXPECT_TRUE(memo & WS_HSCROLL);
  EXPECT_TRUE(memo & WS_VSCROLL);
  EXPECT_TRUE(memo & ES_AUTOHSCROLL);  // no wrapping
  EXPECT_TRUE(memo & ES_WANTRETURN);
  EXPECT_FALSE(memo & (ES_READONLY | ES_NOHIDESEL));
  EXPECT_GE(static_cast<DWORD>(SendMessageA(form_->ResultMemo, EM_GETLIMITTEXT, 0, 0)),
            0x7FFFFFFEu);

  // The progress bar waits, hidden, right of the button.
  EXPECT_EQ(ClassOf(form_->ProgressBar()), PROGRESS_CLASSA);
  EXPECT_FALSE(IsWindowVisible(form_->ProgressBar()));
  EXPECT_GE(PlaceOf(form_->ProgressBar()).left, PlaceOf(form_->CollectButton).right);

}

// The program's resources: the icon in its four sizes, the version with
// what Explorer's Details show, and the manifest that declares the window
// dpi-aware and asks for the themed common controls.
TEST(Win32Resources, IconVersionAndManifest) {
  HMODULE program = LoadLibraryExA(LOGCOLLECTOR_WINDOW, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr) << LOGCOLLECTOR_WINDOW;
  for (int size : {16, 32, 48, 256}) {
    HANDLE icon = LoadImageA(program, "MAINICON", IMAGE_ICON, size, size, 0);
    EXPECT_NE(icon, nullptr) << size;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
    BITMAP bitmap{};
    GetObjectA(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(static_cast<HICON>(icon));
  }

  char path[] = LOGCOLLECTOR_WINDOW;
  DWORD ignored = 0;
  std::vector<char> version(GetFileVersionInfoSizeA(path, &ignored));
  ASSERT_FALSE(version.empty());
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, static_cast<DWORD>(version.size()), version.data()));
  char* text = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(version.data(), "\\StringFileInfo\\040904B0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_STREQ(text, LOGCOLLECTOR_VERSION);
  for (const char* field : {"ProductName", "FileDescription", "CompanyName", "LegalCopyright"}) {
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + field;
    text = nullptr;
    EXPECT_TRUE(VerQueryValueA(version.data(), key.c_str(), reinterpret_cast<void**>(&text),
                               &length) &&
                length > 1)
        << field;
  }

  HRSRC manifest = FindResourceA(program, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(manifest, nullptr);
  const std::string xml(static_cast<const char*>(LockResource(LoadResource(program, manifest))),
                        SizeofResource(program, manifest));
  EXPECT_NE(xml.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                     "PerMonitorV2, PerMonitor</dpiAwareness>"),
            std::string::npos);
  EXPECT_NE(xml.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
                     "true/pm</dpiAware>"),
            std::string::npos);
  EXPECT_NE(xml.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  FreeLibrary(program);
}

// This test program carries the window's manifest: its controls come from
// the side-by-side common controls of version 6, as the program's do, drawn
// in the system's visual style. (Wine's version 6 reports itself as 5.81,
// so the library is known by where it was loaded from.)
TEST(Win32Resources, ControlsOfVersion6) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  ASSERT_TRUE(InitCommonControlsEx(&controls));
  char path[MAX_PATH] = "";
  ASSERT_NE(GetModuleFileNameA(GetModuleHandleA("comctl32.dll"), path, sizeof path), 0u);
  std::string folder = path;
  for (char& c : folder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(folder.find("\\winsxs\\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6."),
            std::string::npos)
      << path;
}

TEST_F(Win32WindowTest, NothingBeyondTheMemoIsCut) {
  Create();
  const std::string row(400, 'x');
  std::string text;
  for (int i = 0; i < 200; ++i) text += row + "\r\n";  // 80,400 characters
  SetWindowTextA(form_->ResultMemo, text.c_str());
  EXPECT_EQ(GetWindowTextLengthA(form_->ResultMemo), static_cast<int>(text.size()));
  // A long row stays one line.
  EXPECT_EQ(SendMessageA(form_->ResultMemo, EM_GETLINECOUNT, 0, 0), 201);
}

struct LayoutCase {
  int dpi;
  int grow_width, grow_height;  // added to the outer size after creation
};

TEST_F(Win32WindowTest, LayoutAtDesignSizeAndAfterResize) {
  const LayoutCase cases[] = {{96, 0, 0}, {96, 200, 100}, {96, -100, -50}, {120, 0, 0},
                              {120, 150, 30}};
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, grown by " << c.grow_width << "x"
                                    << c.grow_height);
    screen_dpi = c.dpi;
    Create();
    const auto scale = [&](int design) { return ui::MulDiv(design, c.dpi, 96); };
    RECT outer;
    GetWindowRect(form_->Handle(), &outer);
    EXPECT_EQ(outer.right - outer.left, scale(392));
    EXPECT_EQ(outer.bottom - outer.top, scale(480));
    SetWindowPos(form_->Handle(), nullptr, 0, 0, scale(392) + c.grow_width,
                 scale(480) + c.grow_height, SWP_NOMOVE | SWP_NOZORDER);
    Pump();

    RECT client;
    GetClientRect(form_->Handle(), &client);
    const int border = scale(4);
    const int width = client.right - 2 * border;
    const RECT group = PlaceOf(form_->FilesGroup);
    const RECT label = PlaceOf(form_->Label1);
    const RECT panel = PlaceOf(form_->Panel1);
    const RECT memo = PlaceOf(form_->ResultMemo);
    const RECT edit = PlaceOf(form_->FilesEdit);
    const RECT button = PlaceOf(form_->CollectButton);
    EXPECT_EQ(group.left, border);
    EXPECT_EQ(group.top, border);
    EXPECT_EQ(group.right - group.left, width);
    EXPECT_EQ(group.bottom - group.top, scale(41));
    EXPECT_EQ(label.top, group.bottom);
    EXPECT_EQ(label.bottom - label.top, scale(24));
    EXPECT_EQ(label.right - label.left, width);
    EXPECT_EQ(panel.top, label.bottom);
    EXPECT_EQ(panel.bottom - panel.top, scale(32));
    EXPECT_EQ(panel.right - panel.left, width);
    EXPECT_EQ(memo.top, panel.bottom);
    EXPECT_EQ(memo.left, border);
    EXPECT_EQ(memo.right - memo.left, width);
    EXPECT_EQ(memo.bottom, client.bottom - border);
    // The pattern box spans its group box below the caption line.
    TEXTMETRICA metrics{};
    HDC dc = GetDC(form_->FilesEdit);
    SelectObject(dc, form_->ControlFont());
    GetTextMetricsA(dc, &metrics);
    ReleaseDC(form_->FilesEdit, dc);
    EXPECT_EQ(edit.left, 2);
    EXPECT_EQ(edit.top, metrics.tmHeight + 2);
    EXPECT_EQ(edit.right - edit.left, width - 4);
    EXPECT_EQ(edit.bottom - edit.top, metrics.tmHeight + 8);
    // The button keeps its place in the panel.
    EXPECT_EQ(button.left, scale(144));
    EXPECT_EQ(button.top, 0);
    EXPECT_EQ(button.right - button.left, scale(88));
    EXPECT_EQ(button.bottom - button.top, scale(24));
    form_.reset();
  }
  // At design size the inner area is the one the description was made for
  // when the frame is as thick as the description's; here only the sums
  // hold, whatever Wine's frame.
}

// The message font decides the controls' size: 8 points at 96, 120 and
// 144 pixels per inch as the system gives it there, and 9 points. Every
// text keeps inside its control's frame, and the bands follow each other.
TEST_F(Win32WindowTest, LayoutFollowsTheFontsRealHeight) {
  const struct {
    int dpi;
    LONG message_height;
  } cases[] = {{96, -11}, {96, -12}, {120, -13}, {120, -15}, {144, -16}, {144, -18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, message font " << c.message_height);
    screen_dpi = c.dpi;
    message_font_height = c.message_height;
    Create();
    const auto scale = [&](int design) { return ui::MulDiv(design, c.dpi, 96); };
    TEXTMETRICA metrics{};
    HDC dc = GetDC(form_->FilesEdit);
    SelectObject(dc, form_->ControlFont());
    GetTextMetricsA(dc, &metrics);
    ReleaseDC(form_->FilesEdit, dc);
    const int line = metrics.tmHeight;
    const RECT group = PlaceOf(form_->FilesGroup);
    const RECT label = PlaceOf(form_->Label1);
    const RECT panel = PlaceOf(form_->Panel1);
    const RECT memo = PlaceOf(form_->ResultMemo);
    const RECT edit = PlaceOf(form_->FilesEdit);
    const RECT button = PlaceOf(form_->CollectButton);
    const RECT bar = PlaceOf(form_->ProgressBar());
    // The pattern box: below the caption line, its text and frame whole,
    // above the group box's frame (two pixels and one between).
    EXPECT_EQ(edit.top, line + 2);
    EXPECT_EQ(edit.bottom - edit.top, line + 8);
    EXPECT_LE(edit.bottom, group.bottom - group.top - 3);
    EXPECT_GE(group.bottom - group.top, scale(41));
    // The label's line, the button's caption with its frame.
    EXPECT_EQ(label.top, group.bottom);
    EXPECT_GE(label.bottom - label.top, std::max(scale(24), line));
    EXPECT_EQ(panel.top, label.bottom);
    EXPECT_GE(button.bottom - button.top, std::max(scale(24), line + 6));
    EXPECT_LE(button.bottom, panel.bottom - panel.top);
    EXPECT_GE(panel.bottom - panel.top, scale(32));
    EXPECT_EQ(bar.top, button.top);
    EXPECT_EQ(bar.bottom, button.bottom);
    EXPECT_EQ(memo.top, panel.bottom);
    form_.reset();
  }
}

// Moved to a monitor of 144 pixels per inch, the window made at 96 takes
// the size proposed and is laid out and lettered as one made at 144.
TEST_F(Win32WindowTest, ANewResolutionLaysTheWindowOutAgain) {
  message_font_face = "Tahoma";
  screen_dpi = 144;
  message_font_height = -18;
  Create();
  RECT made_at_144;
  GetWindowRect(form_->Handle(), &made_at_144);
  std::vector<RECT> expected;
  const auto controls = [&] {
    return std::vector<HWND>{form_->FilesGroup, form_->FilesEdit, form_->Label1,
                             form_->Panel1,     form_->CollectButton, form_->ResultMemo,
                             form_->ProgressBar()};
  };
  for (HWND control : controls()) expected.push_back(PlaceOf(control));
  const LONG expected_height = FontOf(form_->FilesEdit).lfHeight;
  form_.reset();

  screen_dpi = 96;
  message_font_height = -12;
  Create();
  RECT proposed = made_at_144;
  OffsetRect(&proposed, 10, 20);
  SendMessageA(form_->Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&proposed));
  Pump();
  EXPECT_EQ(form_->Dpi(), 144);
  RECT outer;
  GetWindowRect(form_->Handle(), &outer);
  EXPECT_TRUE(EqualRect(&outer, &proposed));
  for (HWND control : controls()) {
    if (control == form_->ProgressBar()) continue;  // it draws no text
    EXPECT_EQ(FontOf(control).lfHeight, expected_height) << ClassOf(control);
  }
  const std::vector<HWND> now = controls();
  for (std::size_t i = 0; i < now.size(); ++i) {
    const RECT place = PlaceOf(now[i]);
    EXPECT_TRUE(EqualRect(&place, &expected[i]))
        << ClassOf(now[i]) << ": " << place.left << "," << place.top << " " << place.right << ","
        << place.bottom << " for " << expected[i].left << "," << expected[i].top << " "
        << expected[i].right << "," << expected[i].bottom;
  }
}

// What the window's text measures in its control font.
struct TextMeasure {
  int label_width = 0;    // the label's caption
  int pattern_width = 0;  // the default pattern
  int line = 0;           // a line's height
};
TextMeasure MeasureText(const TForm1& form) {
  TextMeasure measure;
  HDC dc = GetDC(form.Label1);
  HGDIOBJ old = SelectObject(dc, form.ControlFont());
  SIZE size{};
  const std::string label = Text(form.Label1);
  GetTextExtentPoint32A(dc, label.c_str(), static_cast<int>(label.size()), &size);
  measure.label_width = size.cx;
  const std::string pattern = Text(form.FilesEdit);
  GetTextExtentPoint32A(dc, pattern.c_str(), static_cast<int>(pattern.size()), &size);
  measure.pattern_width = size.cx;
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  measure.line = metrics.tmHeight;
  SelectObject(dc, old);
  ReleaseDC(form.Label1, dc);
  return measure;
}

// At 96, 120, 144 and 192 pixels per inch, with the message font the
// system gives there (9 points), the text grows as the layout does: it is
// scaled once, keeps the message font's height, and fits its boxes.
TEST_F(Win32WindowTest, TextGrowsAsTheLayoutDoesAtEveryResolution) {
  TextMeasure at96;
  for (int dpi : {96, 120, 144, 192}) {
    SCOPED_TRACE(testing::Message() << dpi << " dpi");
    screen_dpi = dpi;
    message_font_height = -ui::MulDiv(12, dpi, 96);
    message_font_face = "Tahoma";
    Create();
    EXPECT_EQ(FontOf(form_->FilesEdit).lfHeight, message_font_height);
    const TextMeasure text = MeasureText(*form_);
    if (dpi == 96) at96 = text;
    const double layout = dpi / 96.0;
    EXPECT_NEAR(text.label_width / (at96.label_width * layout), 1.0, 0.1) << text.label_width;
    EXPECT_NEAR(text.line / (at96.line * layout), 1.0, 0.15) << text.line;
    // The default pattern fits its box, and the group box's caption line
    // ends above it.
    RECT inside;
    GetClientRect(form_->FilesEdit, &inside);
    EXPECT_LT(text.pattern_width, inside.right) << "the pattern box is " << inside.right;
    EXPECT_GE(PlaceOf(form_->FilesEdit).top, text.line);
    form_.reset();
  }
}

TEST(Win32ShowCommand, MaximisedMinimisedOrNormal) {
  const struct {
    int start_up, shown;
  } cases[] = {
      {SW_SHOWNORMAL, SW_SHOWNORMAL},       {SW_SHOWDEFAULT, SW_SHOWNORMAL},
      {SW_SHOW, SW_SHOWNORMAL},             {SW_HIDE, SW_SHOWNORMAL},
      {SW_SHOWMAXIMIZED, SW_SHOWMAXIMIZED}, {SW_SHOWMINIMIZED, SW_SHOWMINIMIZED},
      {SW_MINIMIZE, SW_SHOWMINIMIZED},      {SW_SHOWMINNOACTIVE, SW_SHOWMINIMIZED},
  };
  for (const auto& c : cases) EXPECT_EQ(MainWindowShowCommand(c.start_up), c.shown) << c.start_up;
}

// --- Keyboard and focus --------------------------------------------------

TEST_F(Win32WindowTest, StartsInThePatternWithAllOfItSelected) {
  Create();
  EXPECT_EQ(GetFocus(), form_->FilesEdit);
  DWORD start = 0, end = 0;
  SendMessageA(form_->FilesEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, static_cast<DWORD>(GetWindowTextLengthA(form_->FilesEdit)));
  // Typing replaces the pattern.
  Press('A');
  Press('B');
  EXPECT_EQ(Text(form_->FilesEdit), "ab");
}

TEST_F(Win32WindowTest, TabOrderWrapsBothWays) {
  Create();
  HWND edit = form_->FilesEdit, button = form_->CollectButton, memo = form_->ResultMemo;
  SetWindowTextA(memo, "note");
  const struct {
    std::vector<WORD> held;
    HWND to;
  } steps[] = {
      {{}, button}, {{}, memo}, {{}, edit},  // Tab in the memo moves on too
      {{VK_SHIFT}, memo}, {{VK_SHIFT}, button}, {{VK_SHIFT}, edit},
  };
  for (const auto& step : steps) {
    Press(VK_TAB, step.held);
    EXPECT_EQ(GetFocus(), step.to) << ClassOf(GetFocus()) << " " << GetDlgCtrlID(GetFocus());
    // The button stays the window's default wherever the focus is.
    EXPECT_EQ(Style(button) & BS_TYPEMASK, BS_DEFPUSHBUTTON) << "focus " << GetDlgCtrlID(GetFocus());
  }
  EXPECT_EQ(Text(memo), "note");  // no Tab was typed into it
  // Entered by keyboard, the pattern is selected whole; the memo is not.
  DWORD start = 1, end = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, static_cast<DWORD>(GetWindowTextLengthA(edit)));
  Press(VK_TAB, {VK_SHIFT});
  SendMessageA(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, end);
}

struct KeyCase {
  const char* what;
  int focus;  // 0 FilesEdit, 1 CollectButton, 2 ResultMemo
  WORD key;
  std::vector<WORD> held;
  int beeps;         // runs: the pattern has no "*", so each run only beeps
  const char* memo;  // the memo's text afterwards
};

TEST_F(Win32WindowTest, KeysThatRunAndKeysThatDoNot) {
  const KeyCase cases[] = {
      {"Enter in the pattern", 0, VK_RETURN, {}, 1, "m"},
      {"Shift+Enter in the pattern", 0, VK_RETURN, {VK_SHIFT}, 0, "m"},
      {"Ctrl+Enter in the pattern", 0, VK_RETURN, {VK_CONTROL}, 0, "m"},
      {"Alt+Enter in the pattern", 0, VK_RETURN, {VK_MENU}, 0, "m"},
      {"Enter on the button", 1, VK_RETURN, {}, 1, "m"},
      {"Shift+Enter on the button", 1, VK_RETURN, {VK_SHIFT}, 0, "m"},
      {"Space on the button", 1, VK_SPACE, {}, 1, "m"},
      {"Enter in the memo: a line break", 2, VK_RETURN, {}, 0, "m\r\n"},
      {"Escape in the pattern", 0, VK_ESCAPE, {}, 0, "m"},
      {"Escape on the button", 1, VK_ESCAPE, {}, 0, "m"},
      {"Escape in the memo", 2, VK_ESCAPE, {}, 0, "m"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Create();
    SetPattern("C:\\no star here.txt");
    SetWindowTextA(form_->ResultMemo, "m");
    HWND focus[] = {form_->FilesEdit, form_->CollectButton, form_->ResultMemo};
    SetFocus(focus[c.focus]);
    SendMessageA(form_->ResultMemo, EM_SETSEL, 1, 1);
    Pump();
    beeps = 0;
    Press(c.key, c.held);
    EXPECT_EQ(beeps, c.beeps);
    EXPECT_EQ(Text(form_->ResultMemo), c.memo);
    EXPECT_FALSE(form_->Closed()) << "the window closed";
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(boxes.empty());
    form_.reset();
  }
}

// The display edits as an edit box does. Each case starts from a text with
// a selection (anchor, caret), the display focused, and presses keys.
struct EditCase {
  const char* what;
  const char* text;
  int anchor, caret;
  std::vector<std::pair<WORD, std::vector<WORD>>> keys;  // key, keys held
  const char* after;
  DWORD start, end;  // the selection afterwards
};

void Win32WindowTest::Edit(const EditCase& c) {
  SCOPED_TRACE(c.what);
  Create();
  HWND memo = form_->ResultMemo;
  SetWindowTextA(memo, c.text);
  SetFocus(memo);
  SendMessageA(memo, EM_SETSEL, c.anchor, c.caret);
  Pump();
  for (const auto& [key, held] : c.keys) {
    SetFocus(memo);
    Press(key, held);
  }
  EXPECT_EQ(Text(memo), c.after);
  DWORD start = 0, end = 0;
  SendMessageA(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, c.start);
  EXPECT_EQ(end, c.end);
  form_.reset();
}

TEST_F(Win32WindowTest, TheDisplayEditsAsAnEditBoxDoes) {
  const WORD ctrl = VK_CONTROL, shift = VK_SHIFT;
  const EditCase cases[] = {
      {"typed at the end", "ab", 2, 2, {{'X', {}}, {'Y', {shift}}}, "abxY", 4, 4},
      {"typed over a selection", "abcd", 1, 3, {{'Z', {}}}, "azd", 2, 2},
      {"Enter splits the line", "ab", 1, 1, {{VK_RETURN, {}}}, "a\r\nb", 3, 3},
      {"Backspace joins two lines", "ab\r\ncd", 4, 4, {{VK_BACK, {}}}, "abcd", 2, 2},
      {"Ctrl+Backspace takes a word", "ab cd", 5, 5, {{VK_BACK, {ctrl}}}, "ab ", 3, 3},
      {"Delete joins two lines", "ab\r\ncd", 2, 2, {{VK_DELETE, {}}}, "abcd", 2, 2},
      {"Left steps over a line break", "ab\r\ncd", 4, 4, {{VK_LEFT, {}}}, "ab\r\ncd", 2, 2},
      {"Right steps over a line break", "ab\r\ncd", 2, 2, {{VK_RIGHT, {}}}, "ab\r\ncd", 4, 4},
      {"Shift+Left selects", "ab\r\ncd", 5, 5, {{VK_LEFT, {shift}}, {VK_LEFT, {shift}}},
       "ab\r\ncd", 2, 5},
      {"Home and End", "ab\r\ncd", 5, 5, {{VK_HOME, {}}, {VK_END, {shift}}}, "ab\r\ncd", 4, 6},
      {"Ctrl+Home and Ctrl+End", "ab\r\ncd", 5, 5, {{VK_HOME, {ctrl}}, {VK_END, {ctrl, shift}}},
       "ab\r\ncd", 0, 6},
      {"Up keeps the column", "abc\r\nxyz", 7, 7, {{VK_UP, {}}}, "abc\r\nxyz", 2, 2},
      {"Down to a shorter line ends there", "abcdef\r\nx", 5, 5, {{VK_DOWN, {}}},
       "abcdef\r\nx", 9, 9},
      {"Ctrl+A, then typing replaces all", "ab\r\ncd", 1, 1, {{'A', {ctrl}}, {'Q', {}}}, "q", 1, 1},
      {"Ctrl+C, Ctrl+V", "ab", 0, 2, {{'C', {ctrl}}, {VK_END, {}}, {'V', {ctrl}}}, "abab", 4, 4},
      {"Ctrl+X, Ctrl+V", "abcd", 1, 3, {{'X', {ctrl}}, {VK_END, {}}, {'V', {ctrl}}}, "adbc", 4, 4},
      {"Tab is not typed", "ab", 2, 2, {{VK_TAB, {}}}, "ab", 2, 2},
  };
  for (const EditCase& c : cases) Edit(c);
}

// Undo takes back one edit at a time (characters typed in a row are one),
// selecting what it brings back; Redo does it again; a run's rows end
// what can be undone.
TEST_F(Win32WindowTest, TheDisplayUndoesAndRedoes) {
  const WORD ctrl = VK_CONTROL, shift = VK_SHIFT;
  const EditCase cases[] = {
      {"typing is one step", "ab", 2, 2, {{'X', {}}, {'Y', {}}, {'Z', {ctrl}}}, "ab", 2, 2},
      {"a typed line break is a step of its own", "ab", 2, 2,
       {{'X', {}}, {VK_RETURN, {}}, {'Y', {}}, {'Z', {ctrl}}, {'Z', {ctrl}}}, "abx", 3, 3},
      {"Ctrl+Y redoes", "ab", 2, 2, {{'X', {}}, {'Z', {ctrl}}, {'Y', {ctrl}}}, "abx", 3, 3},
      {"Ctrl+Shift+Z redoes", "ab", 2, 2, {{'X', {}}, {'Z', {ctrl}}, {'Z', {ctrl, shift}}},
       "abx", 3, 3},
      {"a deletion comes back selected", "abcd", 1, 3, {{VK_DELETE, {}}, {'Z', {ctrl}}}, "abcd", 1,
       3},
      {"Backspace after typing is a step", "ab", 2, 2,
       {{'X', {}}, {VK_BACK, {}}, {'Z', {ctrl}}}, "abx", 2, 3},
      {"a paste goes", "ab", 0, 2, {{'C', {ctrl}}, {VK_END, {}}, {'V', {ctrl}}, {'Z', {ctrl}}},
       "ab", 2, 2},
      {"a cut comes back", "abcd", 1, 3, {{'X', {ctrl}}, {'Z', {ctrl}}}, "abcd", 1, 3},
      {"typing over a selection, undone", "abcd", 1, 3, {{'Q', {}}, {'Z', {ctrl}}}, "abcd", 1, 3},
      {"nothing to undo", "ab", 1, 1, {{'Z', {ctrl}}}, "ab", 1, 1},
      {"an edit after an undo ends redo", "ab", 2, 2,
       {{'X', {}}, {'Z', {ctrl}}, {'Q', {}}, {'Y', {ctrl}}}, "abq", 3, 3},
  };
  for (const EditCase& c : cases) Edit(c);

  // The rows of a run cannot be undone, nor what was typed before them.
  Create();
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Result Channel 0 Volts DC measured: 1\r\n");
  SetPattern(dir / "Log*.txt");
  HWND memo = form_->ResultMemo;
  SetFocus(memo);
  Press('N');
  Click();
  const std::string after_run = Text(memo);
  SetFocus(memo);
  Press('Z', {ctrl});
  EXPECT_EQ(Text(memo), after_run);
  EXPECT_EQ(SendMessageW(memo, EM_CANUNDO, 0, 0), FALSE);
}

// A double-click selects one value of a row: what lies between blanks,
// commas, quotes and semicolons.
TEST_F(Win32WindowTest, ADoubleClickSelectsOneValue) {
  const std::wstring row = L"2024-03-07 08:00:00,\"00123\",-1.5E+03,N/A,\"Rail \u20ac\";x";
  const struct {
    const wchar_t* at;  // the click lands on the first character of this
    const wchar_t* selected;
  } cases[] = {
      {L"-1.5", L"-1.5E+03"}, {L".5E", L"-1.5E+03"}, {L"0123", L"00123"},
      {L"03-07", L"2024-03-07"}, {L"/A", L"N/A"},   {L"\u20ac", L"\u20ac"},
      {L"x", L"x"},
  };
  Create();
  HWND memo = form_->ResultMemo;
  SetWindowTextW(memo, (L"first line\r\n" + row).c_str());
  const std::size_t row_start = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << row.find(c.at));
    const std::size_t at = row_start + row.find(c.at);
    // A point inside the character, a little right of its left edge.
    const LRESULT left = SendMessageW(memo, EM_POSFROMCHAR, at, 0);
    const LRESULT right = SendMessageW(memo, EM_POSFROMCHAR, at + 1, 0);
    const int x = (static_cast<short>(LOWORD(left)) + static_cast<short>(LOWORD(right))) / 2 - 1;
    const int y = static_cast<short>(HIWORD(left)) + 3;
    SendMessageW(memo, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(memo, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    SendMessageW(memo, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(memo, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    DWORD start = 0, end = 0;
    SendMessageW(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    const std::wstring text = WideText(memo);
    EXPECT_TRUE(text.substr(start, end - start) == c.selected)
        << start << ".." << end;
  }
}

// The context menu as the display offered it, and the command to choose.
struct MenuItem {
  std::wstring text;
  bool enabled;
};
std::vector<MenuItem> menu_seen;
std::wstring menu_choice;  // the item chosen, by its text before the tab
BOOL WINAPI FakeTrackPopupMenu(HMENU menu, UINT flags, int, int, int, HWND, const RECT*) {
  EXPECT_NE(flags & TPM_RETURNCMD, 0u);
  menu_seen.clear();
  UINT chosen = 0;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if (state & MF_SEPARATOR) continue;
    std::wstring name = text;
    name = name.substr(0, name.find(L'\t'));
    menu_seen.push_back({name, (state & (MF_GRAYED | MF_DISABLED)) == 0});
    if (name == menu_choice && menu_seen.back().enabled) chosen = GetMenuItemID(menu, i);
  }
  return static_cast<BOOL>(chosen);
}

// The right button opens a menu of what the keys do, each item offered
// when it would do something; the chosen one is done.
TEST_F(Win32WindowTest, TheDisplaysContextMenu) {
  TrackPopupMenuSource = FakeTrackPopupMenu;
  struct Case {
    const char* what;
    int anchor, caret;
    std::vector<WORD> typed;  // before the menu
    const wchar_t* choice;
    const char* enabled;  // of Undo, Redo, Cut, Copy, Paste, Delete, Select All
    const wchar_t* after;
    DWORD start, end;
  } cases[] = {
      {"Copy", 0, 3, {}, L"&Copy", "0011111", L"abc def", 0, 3},
      {"Cut", 0, 4, {}, L"Cu&t", "0011111", L"def", 0, 0},
      {"Delete", 3, 7, {}, L"&Delete", "0011111", L"abc", 3, 3},
      {"Undo of typing", 7, 7, {'X', 'Y'}, L"&Undo", "1000101", L"abc def", 7, 7},
      {"Select All", 2, 2, {}, L"Select &All", "0000101", L"abc def", 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Create();
    HWND memo = form_->ResultMemo;
    SetWindowTextW(memo, L"abc def");
    // Something on the clipboard, so that Paste is offered.
    SendMessageW(memo, EM_SETSEL, 0, 1);
    SendMessageW(memo, WM_COPY, 0, 0);
    SetFocus(memo);
    SendMessageW(memo, EM_SETSEL, c.anchor, c.caret);
    for (WORD key : c.typed) Press(key);
    menu_choice = c.choice;
    SendMessageW(memo, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
    SendMessageW(memo, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
    Pump();
    ASSERT_EQ(menu_seen.size(), 7u);
    const wchar_t* names[] = {L"&Undo", L"&Redo",  L"Cu&t",  L"&Copy",
                              L"&Paste", L"&Delete", L"Select &All"};
    std::string enabled;
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_TRUE(menu_seen[i].text == names[i]) << i;
      enabled += menu_seen[i].enabled ? '1' : '0';
    }
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_TRUE(WideText(memo) == c.after);
    DWORD start = 0, end = 0;
    SendMessageW(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    form_.reset();
  }
  // What Copy and Cut took is on the clipboard; Paste puts it in.
  Create();
  HWND memo = form_->ResultMemo;
  SetWindowTextW(memo, L"abc def");
  SetFocus(memo);
  SendMessageW(memo, EM_SETSEL, 4, 7);
  menu_choice = L"&Copy";
  SendMessageW(memo, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(memo), MAKELPARAM(5, 5));
  EXPECT_TRUE(ClipboardText() == L"def");
  SendMessageW(memo, EM_SETSEL, 0, 0);
  menu_choice = L"&Paste";
  SendMessageW(memo, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(memo), -1);
  EXPECT_TRUE(WideText(memo) == L"defabc def");
}

// The display moves, deletes and copies whole characters: a character
// beyond the 16-bit range (a surrogate pair) and a letter with its
// combining marks are one step each.
TEST_F(Win32WindowTest, TheDisplayStepsOverWholeCharacters) {
  const WORD ctrl = VK_CONTROL, shift = VK_SHIFT;
  struct Case {
    const char* what;
    const wchar_t* text;
    int anchor, caret;
    std::vector<std::pair<WORD, std::vector<WORD>>> keys;
    const wchar_t* after;
    DWORD start, end;
    const wchar_t* clipboard;  // what Ctrl+C at the end copies; null: not pressed
  } cases[] = {
      {"Right over an emoji", L"a\U0001F600b", 1, 1, {{VK_RIGHT, {}}}, L"a\U0001F600b", 3, 3, nullptr},
      {"Left over an emoji", L"a\U0001F600b", 3, 3, {{VK_LEFT, {}}}, L"a\U0001F600b", 1, 1, nullptr},
      {"Backspace takes both halves", L"a\U0001F600b", 3, 3, {{VK_BACK, {}}}, L"ab", 1, 1, nullptr},
      {"Delete takes both halves", L"a\U0001F600b", 1, 1, {{VK_DELETE, {}}}, L"ab", 1, 1, nullptr},
      {"Right over a letter and its marks", L"e\u0301\u0323x", 0, 0, {{VK_RIGHT, {}}},
       L"e\u0301\u0323x", 3, 3, nullptr},
      {"Left over a letter and its marks", L"xe\u0301", 3, 3, {{VK_LEFT, {}}}, L"xe\u0301", 1, 1, nullptr},
      {"Right over a skin tone and a joined emoji", L"\U0001F44D\U0001F3FD\u200D\u2642\uFE0Fz",
       0, 0, {{VK_RIGHT, {}}}, L"\U0001F44D\U0001F3FD\u200D\u2642\uFE0Fz", 7, 7, nullptr},
      {"Shift+Right copies the whole pair", L"a\U0001F600b", 1, 1,
       {{VK_RIGHT, {shift}}}, L"a\U0001F600b", 1, 3, L"\U0001F600"},
      {"Shift+Left from the end copies the pair", L"\U0001F600", 2, 2, {{VK_LEFT, {shift}}},
       L"\U0001F600", 0, 2, L"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Create();
    HWND memo = form_->ResultMemo;
    SetWindowTextW(memo, c.text);
    SetFocus(memo);
    SendMessageW(memo, EM_SETSEL, c.anchor, c.caret);
    Pump();
    for (const auto& [key, held] : c.keys) {
      SetFocus(memo);
      Press(key, held);
    }
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(memo)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(memo, text.data(), static_cast<int>(text.size()))));
    EXPECT_TRUE(text == c.after);
    DWORD start = 0, end = 0;
    SendMessageW(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    if (c.clipboard != nullptr) {
      Press('C', {ctrl});
      std::wstring copied;
      if (OpenClipboard(nullptr)) {
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
          copied = static_cast<const wchar_t*>(GlobalLock(data));
          GlobalUnlock(data);
        }
        CloseClipboard();
      }
      EXPECT_TRUE(copied == c.clipboard);
    }
    form_.reset();
  }
}

// The selection shows only while the display has the focus; the
// horizontal scroll bar reaches the end of the longest line.
TEST_F(Win32WindowTest, TheDisplaysSelectionAndScrollBars) {
  Create();
  HWND memo = form_->ResultMemo;
  const std::string long_line(2000, '7');
  SetWindowTextA(memo, ("short\r\n" + long_line + "\r\nend").c_str());
  SendMessageA(memo, EM_SETSEL, 0, -1);
  const auto highlighted = [&] {
    const Drawn drawn = DrawnDisplay(memo);
    return std::count(drawn.colour.begin(), drawn.colour.end(), GetSysColor(COLOR_HIGHLIGHT));
  };
  SetFocus(form_->FilesEdit);
  EXPECT_EQ(highlighted(), 0);
  SetFocus(memo);
  EXPECT_GT(highlighted(), 1000);
  SetFocus(form_->FilesEdit);
  EXPECT_EQ(highlighted(), 0);

  RECT client;
  GetClientRect(memo, &client);
  const LRESULT line_end = SendMessageA(memo, EM_LINEINDEX, 1, 0) + 2000;
  EXPECT_GT(static_cast<short>(LOWORD(SendMessageA(memo, EM_POSFROMCHAR, line_end, 0))),
            client.right);
  SendMessageA(memo, WM_HSCROLL, SB_RIGHT, 0);
  const int x = static_cast<short>(LOWORD(SendMessageA(memo, EM_POSFROMCHAR, line_end, 0)));
  EXPECT_GT(x, 0);
  EXPECT_LE(x, client.right);
  SCROLLINFO bar{sizeof bar, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(memo, SB_HORZ, &bar));
  EXPECT_EQ(bar.nPos + static_cast<int>(bar.nPage), bar.nMax + 1);
  const int scrolled = bar.nPos;
  ASSERT_TRUE(GetScrollInfo(memo, SB_VERT, &bar));
  EXPECT_EQ(bar.nMax, 2);
  SendMessageA(memo, WM_HSCROLL, SB_LEFT, 0);
  EXPECT_EQ(static_cast<short>(LOWORD(SendMessageA(memo, EM_POSFROMCHAR, line_end, 0))),
            x + scrolled);
}

// A screen reader's view of the display (Active Accessibility, as a client
// asks for it): a text whose value is the display's text, focused when the
// display is, read-only when it is, and where the display is.
TEST_F(Win32WindowTest, AScreenReaderReadsTheDisplay) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  Create();
  HWND memo = form_->ResultMemo;
  const std::wstring text =
      L"\"Date\",\"CSN#\",\"\u05e9\u05dc\u05d5\u05dd\"\r\n2024-03-07,\"1\",\U0001F600";
  SetWindowTextW(memo, text.c_str());
  SetFocus(memo);
  IAccessible* object = nullptr;
  ASSERT_EQ(AccessibleObjectFromWindow(memo, static_cast<DWORD>(OBJID_CLIENT),
                                       __uuidof(IAccessible), reinterpret_cast<void**>(&object)),
            S_OK);
  ASSERT_NE(object, nullptr);
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  const auto value = [&] {
    BSTR got = nullptr;
    std::wstring result = L"(none)";
    if (object->get_accValue(self, &got) == S_OK && got != nullptr) {
      result.assign(got, SysStringLen(got));
    }
    SysFreeString(got);
    return result;
  };
  const auto state = [&] {
    VARIANT got{};
    EXPECT_EQ(object->get_accState(self, &got), S_OK);
    return got.vt == VT_I4 ? got.lVal : -1;
  };
  EXPECT_TRUE(value() == text);
  VARIANT role{};
  ASSERT_EQ(object->get_accRole(self, &role), S_OK);
  EXPECT_EQ(role.vt, VT_I4);
  EXPECT_EQ(role.lVal, ROLE_SYSTEM_TEXT);
  EXPECT_EQ(state() & (STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED | STATE_SYSTEM_READONLY),
            STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED);
  // An edit is seen at once, by the same object.
  SendMessageW(memo, EM_SETSEL, 0, 0);
  Press('X');
  EXPECT_TRUE(value() == L"x" + text);
  SetFocus(form_->FilesEdit);
  SetWindowLongW(memo, GWL_STYLE, GetWindowLongW(memo, GWL_STYLE) | ES_READONLY);
  EXPECT_EQ(state() & (STATE_SYSTEM_FOCUSED | STATE_SYSTEM_READONLY), STATE_SYSTEM_READONLY);
  RECT place;
  GetWindowRect(memo, &place);
  LONG left = 0, top = 0, width = 0, height = 0;
  ASSERT_EQ(object->accLocation(&left, &top, &width, &height, self), S_OK);
  EXPECT_GE(left, place.left);
  EXPECT_GE(top, place.top);
  EXPECT_GT(width, 0);
  EXPECT_LE(left + width, place.right);
  EXPECT_LE(top + height, place.bottom);
  // Once the window is gone the object still answers, without a value.
  form_.reset();
  EXPECT_TRUE(value() == L"(none)");
  object->Release();
  CoUninitialize();
}

// --- The Collect command ---------------------------------------------------

TEST_F(Win32WindowTest, TwoRunsAccumulateAfterTypedText) {
  Create();
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: d1\r\nTest Result Channel 0 Name: V\r\n"
                              "Test Result Channel 0 Volts DC measured: 1.5\r\n");
  WriteFile(dir / "Log2.txt", "Test Date: d2\r\nTest Result Channel 0 Volts DC measured: \xB5\r\n");
  SetPattern(dir / "Log*.txt");
  SetWindowTextA(form_->ResultMemo, "my note");
  Click();
  Click();
  // The byte 0xB5, not UTF-8, shows as the workbook holds it: a micro sign.
  const std::string table = "\"Date\",\"CSN#\",\"V\"\r\nd1,\"1\",1.5\r\nd2,\"2\",\xc2\xb5";
  EXPECT_EQ(Text(form_->ResultMemo), "my note\r\n" + table + "\r\n" + table);
  ASSERT_EQ(dialogs.size(), 2u);
  // Each run's rows are all shown before its dialog opens.
  EXPECT_EQ(dialogs[0].memo, "my note\r\n" + table);
  EXPECT_EQ(dialogs[1].memo, "my note\r\n" + table + "\r\n" + table);
  EXPECT_EQ(beeps, 0);
  EXPECT_EQ(testing_support::FolderEntries(dir.path()),
            (std::vector<std::string>{"Log1.txt", "Log2.txt"}));
  // A last line that is empty gets no further line break.
  SetWindowTextA(form_->ResultMemo, "x\r\n");
  Click();
  EXPECT_EQ(Text(form_->ResultMemo), "x\r\n" + table);
}

// Names in UTF-8 show as their characters, whatever the system's code
// page; a name that is not UTF-8 shows as the workbook holds it (Windows-
// 1252, with the euro sign and the ellipsis in 0x80-0x9F), beside UTF-8
// ones in the same row. The clipboard gets what is shown.
TEST_F(Win32WindowTest, RowsShowAsTheWorkbookHoldsThem) {
  Create();
  TempDir dir;
  WriteFile(dir / "Log1.txt",
            "Test Result Channel 0 Name: \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d "
            "\xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d\r\n"
            "Test Result Channel 0 Volts DC measured: 1.5\r\n"
            "Test Result Channel 1 Name: \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 5V\r\n"
            "Test Result Channel 1 Volts DC measured: 5\xe2\x80\xa6\r\n"
            "Test Result Channel 2 Name: Rail \x85 \x80\r\n"
            "Test Result Channel 2 Volts DC measured: \x93x\x94\r\n");
  SetPattern(dir / "Log*.txt");
  Click();
  ASSERT_EQ(dialogs.size(), 1u);
  const std::wstring table =
      L"\"Date\",\"CSN#\",\"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd\","
      L"\"\u0645\u0631\u062d\u0628\u0627 5V\",\"Rail \u2026 \u20ac\"\r\n"
      L",\"1\",1.5,5\u2026,\u201cx\u201d";
  EXPECT_TRUE(WideText(form_->ResultMemo) == table);
  HWND memo = form_->ResultMemo;
  SetFocus(memo);
  Press('A', {VK_CONTROL});
  Press('C', {VK_CONTROL});
  EXPECT_TRUE(ClipboardText() == table);
}

TEST_F(Win32WindowTest, ErrorInTheThirdLog) {
  Create();
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Result Channel 0 Volts DC measured: 1\n");
  WriteFile(dir / "Log2.txt", "Test Result Channel 0 Volts DC measured: 2\n");
  WriteFile(dir / "Log3.txt", "Test Result Channel 1O Volts DC measured: 3\n");
  WriteFile(dir / "Log4.txt", "Test Result Channel -1 Volts DC measured: 4\n");
  SetPattern(dir / "Log*.txt");
  Click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, form_->Handle());
  EXPECT_EQ(boxes[0].caption, "Logcollector");
  EXPECT_EQ(boxes[0].text, "'1O' is not a valid integer value.");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR | MB_OK));
  // The rows made before the error are shown with the box, and stay.
  EXPECT_EQ(boxes[0].memo, "\"Date\",\"CSN#\",\"\"\r\n,\"1\",1\r\n,\"2\",2");
  EXPECT_EQ(Text(form_->ResultMemo), boxes[0].memo);
  EXPECT_TRUE(dialogs.empty());
  EXPECT_FALSE(IsWindowVisible(form_->ProgressBar()));

  // The next run works again; it fails at the fourth log, without a period
  // after the parenthesis.
  WriteFile(dir / "Log3.txt", "");
  Click();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "List index out of bounds (-1)");
}

TEST_F(Win32WindowTest, SaveDialogSettingsAndTheRememberedFileType) {
  Create();
  TempDir dir;
  WriteFile(dir / "data/Log1.txt", "Test Date: d\r\nTest Result Channel 0 Name: V\r\n"
                                   "Test Result Channel 0 Volts DC measured: 1\r\n");
  SetPattern(dir / "data/Log*.txt");
  const std::string chosen = dir / "out.csv";
  // Confirmed with the second file type selected.
  answer_dialog = [&](OPENFILENAMEA& dialog) {
    std::strcpy(dialog.lpstrFile, chosen.c_str());
    dialog.nFilterIndex = 2;
    return true;
  };
  Click();
  ASSERT_EQ(dialogs.size(), 1u);
  const DialogSeen& first = dialogs[0];
  // The ellipsis in the process's code page: UTF-8 under the window's
  // manifest.
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  EXPECT_EQ(first.title, "Save As\xe2\x80\xa6");
  EXPECT_EQ(first.filter, "Comma-Separated Values(*.csv)|*.csv|All Files(*.*)|*.*|"
                          "Excel Workbook(*.xlsx)|*.xlsx|HTML Report(*.html)|*.html|");
  EXPECT_EQ(first.default_ext, "csv");
  EXPECT_EQ(first.initial_dir, dir / "data");
  // The folder, the stamp "YYYYMMDD hhmmss" and ".csv".
  const std::string folder = dir / "data\\";
  ASSERT_EQ(first.file_name.size(), folder.size() + 15 + 4) << first.file_name;
  EXPECT_EQ(first.file_name.substr(0, folder.size()), folder);
  EXPECT_EQ(first.file_name[folder.size() + 8], ' ');
  EXPECT_EQ(first.file_name.substr(folder.size() + 15), ".csv");
  EXPECT_EQ(first.settings.nMaxFile, 32768u);
  EXPECT_EQ(first.settings.nFilterIndex, 1u);
  EXPECT_EQ(first.settings.Flags, static_cast<DWORD>(OFN_HIDEREADONLY | OFN_EXPLORER |
                                                     OFN_ENABLESIZING | OFN_ENABLEHOOK |
                                                     OFN_OVERWRITEPROMPT));
  EXPECT_EQ(first.settings.hwndOwner, form_->Handle());
  EXPECT_NE(first.settings.lpfnHook, nullptr);
  EXPECT_EQ(ReadFile(chosen), "\"Date\",\"CSN#\",\"V\"\r\nd,\"1\",1\r\n");
  EXPECT_EQ(form_->SaveEm.FileName, chosen);

  // Refused: the file type of the last confirmed dialog stays.
  answer_dialog = [](OPENFILENAMEA& dialog) {
    dialog.nFilterIndex = 1;
    return false;
  };
  Click();
  Click();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[1].settings.nFilterIndex, 2u);
  EXPECT_EQ(dialogs[2].settings.nFilterIndex, 2u);
  EXPECT_TRUE(boxes.empty());
}

// The workbook type, once confirmed, opens the next dialog with ".xlsx"
// proposed and added to a bare name; the file written is a workbook.
TEST_F(Win32WindowTest, WorkbookTypeProposesAndWritesXlsx) {
  Create();
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: 2024-03-07\r\nTest Result Channel 0 Volts DC measured: 1.5\r\n");
  SetPattern(dir / "Log*.txt");
  const std::string first_file = dir / "first.xlsx";
  answer_dialog = [&](OPENFILENAMEA& dialog) {
    std::strcpy(dialog.lpstrFile, first_file.c_str());
    dialog.nFilterIndex = 3;
    return true;
  };
  Click();
  const std::string second_file = dir / "second.xlsx";
  answer_dialog = [&](OPENFILENAMEA& dialog) {
    std::strcpy(dialog.lpstrFile, second_file.c_str());
    return true;
  };
  Click();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].default_ext, "csv");
  EXPECT_EQ(dialogs[0].file_name.substr(dialogs[0].file_name.size() - 4), ".csv");
  EXPECT_EQ(dialogs[1].settings.nFilterIndex, 3u);
  // The dialog adds the selected type's own extension to a bare name.
  EXPECT_EQ(dialogs[1].default_ext, "csv");
  EXPECT_EQ(dialogs[1].file_name.substr(dialogs[1].file_name.size() - 5), ".xlsx");
  for (const std::string& file : {first_file, second_file}) {
    EXPECT_EQ(ReadFile(file).substr(0, 4), std::string("PK\3\4", 4)) << file;
  }
  EXPECT_TRUE(boxes.empty());
}

// The report type, once confirmed, proposes ".html" next; the page is the
// run's. A limits file beside it that does not hold shows in the error
// box with its line, and no page is written.
TEST_F(Win32WindowTest, ReportTypeWritesThePageOrShowsTheLimitsFault) {
  Create();
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: 2024-03-07\r\nTest Result Channel 0 Name: Rail\r\n"
                              "Test Result Channel 0 Volts DC measured: 1.5\r\n");
  SetPattern(dir / "Log*.txt");
  const std::string first_file = dir / "first.html";
  answer_dialog = [&](OPENFILENAMEA& dialog) {
    std::strcpy(dialog.lpstrFile, first_file.c_str());
    dialog.nFilterIndex = 4;
    return true;
  };
  Click();
  const std::string page = ReadFile(first_file);
  EXPECT_EQ(page.substr(0, 15), "<!DOCTYPE html>");
  EXPECT_NE(page.find("<a href=\"#channel-0\">Rail</a>"), std::string::npos);
  EXPECT_TRUE(boxes.empty());

  WriteFile(dir / "limits.csv", "channel,low,high\r\nRail,2,1\r\n");
  const std::string second_file = dir / "second.html";
  // Confirmed once; after the error the dialog is back, and refused.
  answer_dialog = [&](OPENFILENAMEA& dialog) {
    if (dialogs.size() > 2) return false;
    std::strcpy(dialog.lpstrFile, second_file.c_str());
    return true;
  };
  Click();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[1].settings.nFilterIndex, 4u);
  EXPECT_EQ(dialogs[1].file_name.substr(dialogs[1].file_name.size() - 5), ".html");
  EXPECT_EQ(dialogs[2].file_name, second_file);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Logcollector");
  EXPECT_EQ(boxes[0].text.substr(0, (dir / "limits.csv:2: ").size()), dir / "limits.csv:2: ")
      << boxes[0].text;
  EXPECT_FALSE(Exists(second_file));
}

// A log folder deep enough that the proposed report name passes MAX_PATH:
// the dialog gets the whole name, with room for the longest path, and
// confirming it writes the page there.
TEST_F(Win32WindowTest, ALongPathReachesTheDialogWhole) {
  Create();
  TempDir dir;
  const std::string shallow = dir / "Log*.txt";
  // 239 characters to the folder, as the deepest a user reported.
  const std::size_t base = (dir / "d").size() - 1;
  const std::string folder = dir / std::string(239 - base, 'd');
  ASSERT_EQ(folder.size(), 239u);
  WriteFile(folder + "\\Log1.txt", "Test Date: 2024-03-07\r\nTest Result Channel 0 Name: Rail\r\n"
                                    "Test Result Channel 0 Volts DC measured: 1.5\r\n");
  WriteFile(dir / "Log1.txt", "Test Result Channel 0 Volts DC measured: 1.5\r\n");
  // The report type, chosen once in a shallow folder, is remembered.
  SetPattern(shallow);
  answer_dialog = [&](OPENFILENAMEA& dialog) {
    std::strcpy(dialog.lpstrFile, (dir / "first.html").c_str());
    dialog.nFilterIndex = 4;
    return true;
  };
  Click();
  SetPattern(folder + "\\Log*.txt");
  answer_dialog = [](OPENFILENAMEA&) { return true; };
  Click();
  ASSERT_EQ(dialogs.size(), 2u);
  const DialogSeen& deep = dialogs[1];
  EXPECT_EQ(deep.settings.nMaxFile, 32768u);
  // The folder, "\", the stamp and ".html": 260 characters.
  ASSERT_EQ(deep.file_name.size(), 260u) << deep.file_name;
  EXPECT_EQ(deep.file_name.substr(0, folder.size() + 1), folder + "\\");
  EXPECT_EQ(deep.file_name.substr(255), ".html");
  EXPECT_TRUE(boxes.empty()) << boxes[0].text;
  EXPECT_EQ(form_->SaveEm.FileName, deep.file_name);
  EXPECT_EQ(ReadFile(deep.file_name).substr(0, 15), "<!DOCTYPE html>");

  // A name longer than the buffer reaches it cut, with its zero.
  form_->SaveEm.FileName = "C:\\" + std::string(40000, 'f');
  form_->SaveEm.Execute(form_->Handle());
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[2].file_name, form_->SaveEm.FileName.substr(0, 32767));
}

// A dialog that fails is not a refusal: the error box says why, and
// nothing is written.
TEST_F(Win32WindowTest, AFailedDialogShowsItsError) {
  const struct {
    DWORD error;
    const char* text;  // "" for no box
  } cases[] = {
      {0, ""},
      {FNERR_BUFFERTOOSMALL, "The save dialog failed (error 0x3003): the file name is too long for it."},
      {FNERR_INVALIDFILENAME, "The save dialog failed (error 0x3002): it does not take the proposed file name."},
      {CDERR_DIALOGFAILURE, "The save dialog failed (error 0xFFFF)."},
  };
  Create();
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Result Channel 0 Volts DC measured: 1\r\n");
  SetPattern(dir / "Log*.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    boxes.clear();
    dialog_error = c.error;
    answer_dialog = [](OPENFILENAMEA&) { return false; };
    Click();
    if (*c.text == '\0') {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.text);
      EXPECT_EQ(boxes[0].caption, "Logcollector");
      EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR | MB_OK));
    }
    EXPECT_FALSE(form_->Closed());
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir / "*.csv").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

TEST_F(Win32WindowTest, NoStarOnlyBeeps) {
  Create();
  SetWindowTextA(form_->ResultMemo, "kept");
  for (const char* pattern : {"C:\\Logs*\\Unit.txt", "", "C:\\Logs\\", "Unit.txt"}) {
    SetPattern(pattern);
    Click();
  }
  EXPECT_EQ(beeps, 4);
  EXPECT_EQ(Text(form_->ResultMemo), "kept");
  EXPECT_TRUE(dialogs.empty());
  EXPECT_TRUE(boxes.empty());
}

// Keys given while a run works are dropped: they neither start a second
// run nor reach the save dialog. A close request ends the program there,
// without the dialog. The first log is long enough that the run repaints
// after it, whatever the machine.
TEST_F(Win32WindowTest, DuringARunNoInputIsTakenAndCloseEndsIt) {
  Create();
  TempDir dir;
  std::string long_log = "Test Result Channel 0 Volts DC measured: 1\n";
  long_log.reserve(48 << 20);
  while (long_log.size() < (48 << 20)) long_log += "a line that no rule takes, as many a log holds\n";
  WriteFile(dir / "Log1.txt", long_log);
  WriteFile(dir / "Log2.txt", "Test Result Channel 0 Volts DC measured: 2\n");
  WriteFile(dir / "Log3.txt", "Test Result Channel 0 Volts DC measured: 3\n");
  SetPattern(dir / "Log*.txt");
  // Enter typed into the pattern box while the run works.
  answer_dialog = [&](OPENFILENAMEA&) {
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, form_->FilesEdit, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE))
        << "a key waits for the dialog";
    return false;
  };
  PostMessageA(form_->FilesEdit, WM_KEYDOWN, VK_RETURN, 0);
  Click();
  Pump();
  EXPECT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(Text(form_->ResultMemo), "\"Date\",\"CSN#\",\"\"\r\n,\"1\",1\r\n,\"2\",2\r\n,\"3\",3");

  // The close request: the run stops at its first repaint, after the long
  // log, and the window goes.
  PostMessageA(form_->Handle(), WM_CLOSE, 0, 0);
  Click();
  EXPECT_TRUE(form_->Closed());
  EXPECT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(boxes.empty());
}

// What the user does while the display takes the run's last rows, when
// no repaint follows before the run ends.
struct LateInputCase {
  const char* what;
  std::function<void(TForm1&)> act;
  bool closes;  // the program ends: no dialog
};

void TypeKeys(const std::vector<WORD>& keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    inputs.push_back(Key(key, false));
    inputs.push_back(Key(key, true));
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST_F(Win32WindowTest, InputGivenWhileTheLastRowsGoInReachesNothingAfterTheRun) {
  const LateInputCase cases[] = {
      {"junk2 and Enter typed", [](TForm1&) { TypeKeys({'J', 'U', 'N', 'K', '2', VK_RETURN}); },
       false},
      {"a click on Collect",
       [](TForm1& form) {
         PostMessageA(form.CollectButton, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
         PostMessageA(form.CollectButton, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
       },
       false},
      {"Alt+F4",
       [](TForm1&) {
         INPUT keys[] = {Key(VK_MENU, false), Key(VK_F4, false), Key(VK_F4, true),
                         Key(VK_MENU, true)};
         SendInput(4, keys, sizeof(INPUT));
       },
       true},
      {"the close button",
       [](TForm1& form) { PostMessageA(form.Handle(), WM_NCLBUTTONDOWN, HTCLOSE, 0); }, true},
      {"the window manager's close",
       [](TForm1& form) { PostMessageA(form.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }, true},
  };
  TempDir dir;
  for (int i = 1; i <= 3; ++i) {
    WriteFile(dir / ("Log" + std::to_string(i) + ".txt"), LogWithChannels(1, std::to_string(i)));
  }
  for (const LateInputCase& c : cases) {
    SCOPED_TRACE(c.what);
    Create();
    SetPattern(dir / "Log*.txt");
    bool acted = false;
    on_insert = [&](const std::string& text) {
      if (acted || text.find("\"3\"") == std::string::npos) return;
      acted = true;
      c.act(*form_);
    };
    bool input_waited = false;
    answer_dialog = [&](OPENFILENAMEA&) {
      input_waited = InputWaits();
      return false;
    };
    dialogs.clear();
    Click();
    Pump();
    EXPECT_TRUE(acted);
    if (c.closes) {
      EXPECT_TRUE(form_->Closed());
      EXPECT_TRUE(dialogs.empty());
    } else {
      EXPECT_EQ(dialogs.size(), 1u);
      EXPECT_FALSE(input_waited) << "input waited for the dialog";
      // The dialog proposes the stamped name in the logs' folder.
      const std::string folder = dir / "";
      const std::string proposed = dialogs.empty() ? "" : dialogs[0].file_name;
      EXPECT_EQ(proposed.substr(0, folder.size()), folder);
      EXPECT_EQ(proposed.size(), folder.size() + 15 + 4) << proposed;
      // Nothing reached the pattern box, and no second run started.
      EXPECT_EQ(Text(form_->FilesEdit), dir / "Log*.txt");
      EXPECT_FALSE(form_->Closed());
    }
    EXPECT_TRUE(boxes.empty());
    on_insert = nullptr;
    form_.reset();
  }
}

// Long rows are wider than the display: after each insertion, and at the
// end, the newest row shows from its first character (Date and CSN in
// view), and it is in view.
TEST_F(Win32WindowTest, TheNewestRowShowsFromItsFirstCharacter) {
  Create();
  TempDir dir;
  // Rows of about 300 characters: as wide as eight displays.
  for (int i = 10; i < 50; ++i) {
    WriteFile(dir / ("Log" + std::to_string(i) + ".txt"), LogWithChannels(40, "23.894"));
  }
  SetPattern(dir / "Log*.txt");
  HWND memo = form_->ResultMemo;
  struct View {
    int x, y;  // the newest row's first character, in the display
  };
  const auto newest_row = [&] {
    const int length = GetWindowTextLengthW(memo);
    const LRESULT line = SendMessageA(memo, EM_LINEFROMCHAR, length, 0);
    const LRESULT start = SendMessageA(memo, EM_LINEINDEX, line, 0);
    const LRESULT place = SendMessageA(memo, EM_POSFROMCHAR, start, 0);
    return View{static_cast<short>(LOWORD(place)), static_cast<short>(HIWORD(place))};
  };
  // Each insertion posts a note, handled when the window is next painted:
  // what the user sees between the pieces of a batch.
  std::vector<View> painted;
  static std::function<void()> note;
  note = [&] { painted.push_back(newest_row()); };
  WNDCLASSA notes{};
  notes.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP && note) note();
    return DefWindowProcA(window, message, wparam, lparam);
  };
  notes.hInstance = GetModuleHandleA(nullptr);
  notes.lpszClassName = "InsertionNotes";
  RegisterClassA(&notes);
  HWND notes_window = CreateWindowExA(0, "InsertionNotes", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, notes.hInstance, nullptr);
  on_insert = [&](const std::string&) { PostMessageA(notes_window, WM_APP, 0, 0); };
  View at_dialog{};
  answer_dialog = [&](OPENFILENAMEA&) {
    at_dialog = newest_row();
    return false;
  };
  // The display has the focus, as after a click into it: the edit then
  // follows its caret.
  SetFocus(memo);
  Click();
  ASSERT_EQ(dialogs.size(), 1u);
  RECT inside;
  GetClientRect(memo, &inside);
  const auto in_view_from_its_start = [&](const View& view) {
    return view.x >= 0 && view.x <= 8 && view.y >= 0 && view.y < inside.bottom;
  };
  EXPECT_TRUE(in_view_from_its_start(at_dialog)) << at_dialog.x << "," << at_dialog.y;
  const View at_end = newest_row();
  EXPECT_TRUE(in_view_from_its_start(at_end)) << at_end.x << "," << at_end.y;
  // The focus leaves and comes back: the view stays.
  SetFocus(form_->FilesEdit);
  SetFocus(memo);
  const View refocused = newest_row();
  EXPECT_TRUE(in_view_from_its_start(refocused)) << refocused.x << "," << refocused.y;
  EXPECT_EQ(SendMessageA(memo, EM_GETLINECOUNT, 0, 0), 41);
  EXPECT_GT(SendMessageA(memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);  // the view followed the rows
  // Between the pieces of a batch too, whenever the window was painted.
  ASSERT_FALSE(painted.empty());
  for (std::size_t i = 0; i < painted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(in_view_from_its_start(painted[i])) << painted[i].x << "," << painted[i].y;
  }
  note = nullptr;
  DestroyWindow(notes_window);
}

// Rows of numbers, from a few hundred characters to 200,000: all of each
// row is in the display, and every row in view is drawn from its first
// character on (Date and CSN).
TEST_F(Win32WindowTest, RowsOfNumbersAreAllThereAndDrawnFromTheirStart) {
  for (int channels : {64, 100, 28600}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    Create();
    TempDir dir;
    std::string expected = "\"Date\",\"CSN#\"";
    for (int i = 0; i < channels; ++i) expected += ",\"\"";
    for (int log = 1; log <= 3; ++log) {
      WriteFile(dir / ("Log" + std::to_string(log) + ".txt"), LogWithChannels(channels, "23.894"));
      expected += "\r\n2024-03-07 08:00:00,\"" + std::to_string(log) + "\"";
      for (int i = 0; i < channels; ++i) expected += ",23.894";
    }
    SetPattern(dir / "Log*.txt");
    Click();
    ASSERT_EQ(dialogs.size(), 1u);
    HWND memo = form_->ResultMemo;
    EXPECT_EQ(Text(memo), expected);
    ASSERT_EQ(SendMessageA(memo, EM_GETLINECOUNT, 0, 0), 4);
    const Drawn drawn = DrawnDisplay(memo);
    for (int line = 0; line < 4; ++line) {
      SCOPED_TRACE(testing::Message() << "line " << line);
      const LRESULT place =
          SendMessageA(memo, EM_POSFROMCHAR, SendMessageA(memo, EM_LINEINDEX, line, 0), 0);
      const int x = static_cast<short>(LOWORD(place)), y = static_cast<short>(HIWORD(place));
      EXPECT_TRUE(x >= 0 && x <= 8) << x;
      ASSERT_TRUE(y >= 0 && y + 8 < drawn.height) << y;
      // Ink in the line's first characters, none above the first line.
      EXPECT_TRUE(drawn.InkIn(0, y, 40, y + 12));
    }
    EXPECT_FALSE(drawn.InkIn(0, 0, drawn.width, 1));
    dialogs.clear();
    form_.reset();
  }
}

// A close asked for while the display takes a long batch stops it between
// two pieces: nothing more goes in, no dialog opens, the window goes.
TEST_F(Win32WindowTest, ACloseDuringALongBatchStopsItsInsertion) {
  Create();
  TempDir dir;
  // Rows of 13,000 characters: a batch of them goes in by more than one
  // piece.
  const int logs = 24;
  for (int i = 10; i < 10 + logs; ++i) {
    WriteFile(dir / ("Log" + std::to_string(i) + ".txt"), LogWithChannels(1000, "123456789012"));
  }
  SetPattern(dir / "Log*.txt");
  on_insert = [&](const std::string&) {
    if (insertions.size() == 1) PostMessageA(form_->Handle(), WM_CLOSE, 0, 0);
  };
  Click();
  EXPECT_TRUE(form_->Closed());
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(insertions.size(), 1u);
  // The header and fewer rows than the run had made by then went in.
  ASSERT_FALSE(insertions.empty());
  const std::string& first = insertions[0];
  EXPECT_LT(std::count(first.begin(), first.end(), '\n'), logs);
}

// The hourglass over the window, its controls included, while a run goes
// on; their own cursors again after it.
TEST_F(Win32WindowTest, BusyCursorDuringARun) {
  Create();
  TempDir dir;
  WriteFile(dir / "Log1.txt", LogWithChannels(1, "1"));
  SetPattern(dir / "Log*.txt");
  const HCURSOR wait = SystemCursor(IDC_WAIT);
  std::vector<HCURSOR> during;
  on_insert = [&](const std::string&) {
    for (HWND control : {form_->Handle(), form_->ResultMemo, form_->FilesEdit,
                         form_->CollectButton}) {
      SetCursor(nullptr);
      during.push_back(CursorOver(control));
    }
  };
  Click();
  ASSERT_EQ(during.size(), 4u);
  for (HCURSOR cursor : during) EXPECT_EQ(cursor, wait);
  EXPECT_EQ(CursorOver(form_->ResultMemo), SystemCursor(IDC_IBEAM));
  EXPECT_EQ(CursorOver(form_->Handle()), SystemCursor(IDC_ARROW));
}

// --- The dialog itself -----------------------------------------------------

TEST(Win32SaveDialog, PlacedCentredAcrossWithAThirdOfTheFreeHeightAbove) {
  const struct {
    RECT work;
    SIZE size;
    POINT place;
  } cases[] = {
      {{0, 0, 1024, 768}, {600, 420}, {212, 116}},
      {{1024, 0, 2944, 1040}, {600, 420}, {1684, 206}},
      {{0, 30, 800, 600}, {600, 650}, {100, 30}},  // taller than the screen
  };
  for (const auto& c : cases) {
    const POINT place = SaveDialogPosition(c.work, c.size);
    EXPECT_EQ(place.x, c.place.x);
    EXPECT_EQ(place.y, c.place.y);
  }
}

// The real common dialog: its caption, and the hook's placement.
TEST_F(Win32WindowTest, TheSystemDialogIsPlacedByTheHook) {
  GetSaveFileNameSource = GetSaveFileNameA;
  Create();
  static RECT placed{};
  static MONITORINFO monitor{};
  static bool found = false;
  found = false;
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoA(MonitorFromWindow(form_->Handle(), MONITOR_DEFAULTTONEAREST), &monitor);
  // Answered from a timer, which runs inside the dialog's own loop.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = FindWindowW(L"#32770", L"Save As\u2026");
    if (dialog == nullptr || found) return;
    found = true;
    GetWindowRect(dialog, &placed);
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  TempDir dir;
  form_->SaveEm.InitialDir = dir.path();
  form_->SaveEm.FileName = dir / "x.csv";
  EXPECT_FALSE(form_->SaveEm.Execute(form_->Handle()));
  KillTimer(nullptr, timer);
  ASSERT_TRUE(found) << "no dialog captioned Save As\u2026";
  const POINT expected =
      SaveDialogPosition(monitor.rcWork, SIZE{placed.right - placed.left, placed.bottom - placed.top});
  EXPECT_EQ(placed.left, expected.x);
  EXPECT_EQ(placed.top, expected.y);
}

// The real dialog, told of keys typed once it has the focus but before it
// was ever painted (a loaded machine shows it late): they reach nothing,
// and the dialog still holds its proposed name when the user sees it.
TEST_F(Win32WindowTest, KeysTypedBeforeTheDialogIsShownReachNothing) {
  GetSaveFileNameSource = GetSaveFileNameA;
  Create();
  static std::string name_seen;
  static bool typed = false, found = false;
  name_seen.clear();
  typed = found = false;
  // "junk" and Enter, at the moment the dialog becomes the active window.
  HHOOK hook = SetWindowsHookExA(
      WH_CALLWNDPROCRET,
      [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
        const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
        if (code == HC_ACTION && !typed && call->message == WM_ACTIVATE &&
            LOWORD(call->wParam) != WA_INACTIVE && ClassOf(call->hwnd) == "#32770") {
          typed = true;
          TypeKeys({'J', 'U', 'N', 'K', VK_RETURN});
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
      },
      nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  // Once it has been seen for a while: what its name box holds, then Cancel.
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = FindWindowW(L"#32770", L"Save As\u2026");
    if (dialog == nullptr || found) return;
    found = true;
    char name[MAX_PATH] = {};
    SendMessageA(dialog, CDM_GETSPEC, sizeof name, reinterpret_cast<LPARAM>(name));
    name_seen = name;
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  TempDir dir;
  form_->SaveEm.InitialDir = dir.path();
  form_->SaveEm.FileName = dir / "20240307 090502.csv";
  const bool confirmed = form_->SaveEm.Execute(form_->Handle());
  KillTimer(nullptr, timer);
  UnhookWindowsHookEx(hook);
  Pump();
  EXPECT_TRUE(typed);
  EXPECT_FALSE(confirmed) << "saved as " << form_->SaveEm.FileName;
  EXPECT_TRUE(found);
  EXPECT_EQ(name_seen, "20240307 090502.csv");
  EXPECT_FALSE(Exists(dir / "junk.csv"));
  EXPECT_EQ(Text(form_->FilesEdit).find("junk"), std::string::npos);
}

// The main window asked to close while its save dialog is open (the task
// bar's Close, the session's end): the dialog closes unconfirmed, nothing
// is written and the program ends.
TEST_F(Win32WindowTest, ClosingTheWindowClosesItsSaveDialog) {
  GetSaveFileNameSource = GetSaveFileNameA;
  Create();
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Result Channel 0 Volts DC measured: 1\r\n");
  SetPattern(dir / "Log*.txt");
  static int ticks = 0;
  static bool cancelled_by_test = false;
  ticks = 0;
  cancelled_by_test = false;
  // The close comes once the dialog is there; should the dialog outlive
  // it, the test cancels it so as not to hang.
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = FindWindowW(L"#32770", L"Save As\u2026");
    if (dialog == nullptr) return;
    ++ticks;
    if (ticks == 2) PostMessageA(Form1->Handle(), WM_CLOSE, 0, 0);
    if (ticks == 20) {
      cancelled_by_test = true;
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    }
  });
  Click();
  KillTimer(nullptr, timer);
  EXPECT_GE(ticks, 2);
  EXPECT_FALSE(cancelled_by_test) << "the dialog stayed after the close";
  EXPECT_TRUE(form_->Closed());
  EXPECT_EQ(FindWindowW(L"#32770", L"Save As\u2026"), nullptr);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir / "*.csv").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "written: " << found.cFileName;
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
