#include "ui/win32/main_unit.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "collect/workbook_cell.h"
#include "ui/form_description.h"
#include "ui/win32/result_memo.h"
#include "ui/window_rules.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

TForm1* Form1 = nullptr;
TApplication Application;

namespace {

// Control identifiers, for WM_COMMAND and DM_GETDEFID.
constexpr int kFilesGroupId = 100;
constexpr int kFilesEditId = 101;
constexpr int kPanelId = 102;
constexpr int kCollectButtonId = 103;
constexpr int kLabelId = 104;
constexpr int kResultMemoId = 105;
constexpr int kProgressId = 106;

constexpr char kFormClass[] = "TForm1";
constexpr char kPanelClass[] = "TPanel";
constexpr char kApplicationClass[] = "TApplication";

constexpr char kDefaultPattern[] = "C:\\Quorvel\\Data Directory\\Default\\ContTestLog*.txt";

namespace form = ui::form;
using form::kDesignDpi;

// `text` in the process's code page, as the "A" calls take it: UTF-8 where
// the manifest's setting holds, the ANSI code page on an older Windows.
std::string InCodePage(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(size - 1));
  return narrow;
}

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kDesignDpi;
}

// The system's message font, through SystemParametersSource, with the
// structure size of the versions before the padded border was added. Its
// height is in the system's pixels per inch, the screen's.
std::optional<ui::MessageFont> SystemMessageFont() {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = 340;
  static_assert(sizeof metrics >= 340);
  if (!SystemParametersSource(SPI_GETNONCLIENTMETRICS, 340, &metrics, 0)) return std::nullopt;
  const char* face = metrics.lfMessageFont.lfFaceName;
  const std::size_t length =
      std::find(face, face + LF_FACESIZE, '\0') - face;
  return ui::MessageFont{std::string(face, length), metrics.lfMessageFont.lfHeight,
                         ScreenDpiSource()};
}

std::string WindowText(HWND window) {
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool KeyHeld(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// A container passes its children's notifications and colour questions on
// to the form, which answers them for all controls.
bool ForwardToForm(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      *result = SendMessageA(GetParent(window), message, wparam, lparam);
      return true;
    default:
      return false;
  }
}

// The panel: an invisible band in the face colour that carries the button.
// It keeps the font it is given, as every control does.
LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (ForwardToForm(window, message, wparam, lparam, &result)) return result;
  switch (message) {
    case WM_SETFONT:
      SetWindowLongPtrA(window, GWLP_USERDATA, static_cast<LONG_PTR>(wparam));
      return 0;
    case WM_GETFONT:
      return GetWindowLongPtrA(window, GWLP_USERDATA);
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// The group box: besides forwarding, it fills its inside with the face
// colour, which the form's WS_CLIPCHILDREN would otherwise leave unpainted.
LRESULT CALLBACK GroupBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                              UINT_PTR, DWORD_PTR) {
  LRESULT result = 0;
  if (ForwardToForm(window, message, wparam, lparam, &result)) return result;
  if (message == WM_ERASEBKGND) {
    RECT inside;
    GetClientRect(window, &inside);
    FillRect(reinterpret_cast<HDC>(wparam), &inside, GetSysColorBrush(COLOR_BTNFACE));
    return 1;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

// The application's window: never seen (no size), it carries the title as
// the task-bar entry's text and owns the main window. What the task bar
// asks of it goes to the main window.
LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND form = Form1 != nullptr ? Form1->Handle() : nullptr;
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && form != nullptr && IsWindowEnabled(form) &&
          !IsIconic(window)) {
        SetActiveWindow(form);
      }
      return 0;
    case WM_CLOSE:
      if (form != nullptr) PostMessageA(form, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSCOMMAND:
      // Restored from the task bar: the main window comes back with it.
      if ((wparam & 0xFFF0) == SC_RESTORE && form != nullptr) {
        const LRESULT result = DefWindowProcA(window, message, wparam, lparam);
        ShowWindow(form, SW_SHOW);
        SetActiveWindow(form);
        return result;
      }
      return DefWindowProcA(window, message, wparam, lparam);
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

void RegisterClasses(HINSTANCE instance, WNDPROC window_proc) {
  WNDCLASSEXA form{};
  form.cbSize = sizeof form;
  if (GetClassInfoExA(instance, kFormClass, &form)) return;
  form.style = CS_HREDRAW | CS_VREDRAW;
  form.hInstance = instance;
  form.hIcon = LoadIconA(instance, "MAINICON");
  form.hIconSm = form.hIcon;
  form.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClass;
  form.lpfnWndProc = window_proc;
  RegisterClassExA(&form);

  WNDCLASSEXA panel = form;
  panel.style = 0;
  panel.hIcon = panel.hIconSm = nullptr;
  panel.lpfnWndProc = PanelProc;
  panel.lpszClassName = kPanelClass;
  RegisterClassExA(&panel);

  RegisterResultMemoClass(instance);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
}

}  // namespace

BOOL(WINAPI* SystemParametersSource)(UINT, UINT, PVOID, UINT) = SystemParametersInfoA;
int(WINAPI* MessageBoxSource)(HWND, LPCSTR, LPCSTR, UINT) = MessageBoxA;
BOOL(WINAPI* MessageBeepSource)(UINT) = MessageBeep;
int (*ScreenDpiSource)() = ScreenDpi;

int TFont::Size() const { return -ui::MulDiv(Height, 72, PixelsPerInch); }
void TFont::SetSize(int size) { Height = -ui::MulDiv(size, PixelsPerInch, 72); }

void ApplyMessageFont(TFont& Font) {
  const ui::FontChoice choice = ui::ChooseMessageFont(SystemMessageFont(), Font.Name, Font.Size());
  Font.Name = choice.face;
  Font.PixelsPerInch = 72;
  Font.SetSize(choice.point_size);
}

void InitializeApplication(HINSTANCE instance) {
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  Application.Title = ui::ApplicationTitleFor(path);

  WNDCLASSEXA application{};
  application.cbSize = sizeof application;
  application.lpfnWndProc = ApplicationProc;
  application.hInstance = instance;
  application.hIcon = LoadIconA(instance, "MAINICON");
  application.lpszClassName = kApplicationClass;
  RegisterClassExA(&application);
  const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
  const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
  Application.Handle = CreateWindowExA(
      0, kApplicationClass, Application.Title.c_str(),
      WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, x, y, 0, 0,
      nullptr, nullptr, instance, nullptr);
}

int MainWindowShowCommand(int start_up_show_command) {
  switch (start_up_show_command) {
    case SW_SHOWMAXIMIZED:
      return SW_SHOWMAXIMIZED;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      return SW_SHOWMINIMIZED;
    default:
      return SW_SHOWNORMAL;
  }
}

// What the shared Collect command needs of this window.
class TForm1::RunView : public ui::CollectWindow {
 public:
  explicit RunView(TForm1& form) : form_(form) {}
  // Rows still held back are shown when the command ends, however it ends,
  // unless the program is closing.
  ~RunView() override {
    if (form_.close_requested_) return;
    InsertPending();
    ShowNewestRowFromItsStart();
  }
  RunView(const RunView&) = delete;
  RunView& operator=(const RunView&) = delete;

  // Each insertion into the display costs, besides its characters, a
  // fixed part for its scroll bars and its widest line that grows with the
  // lines it holds. While rows come slowly, the rows of a batch are
  // therefore held back until the display has been left alone for as long
  // as its last insertion took: a long run then inserts in ever larger
  // batches, and the display's share of the run stays bounded. When half
  // as many rows as the last insertion carried are already waiting (the
  // logs were read ahead while the display worked), the display is what
  // the run waits for, and it gets them at once.
  void AppendRows(std::span<const std::string_view> rows,
                  const std::shared_ptr<const void>& /*storage*/) override {
    pending_.insert(pending_.end(), rows.begin(), rows.end());
    if (Clock::now() - last_insert_end_ < last_insert_cost_ &&
        2 * pending_.size() < last_batch_rows_) {
      return;
    }
    InsertPending();
  }

  void ShowProgress(std::size_t done, std::size_t total, bool listing) override {
    HWND bar = form_.progress_;
    if (listing) {
      // How many will come is not known yet: the bar goes round.
      SendMessageA(bar, PBM_SETRANGE32, 0, 100);
      SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(done % 101), 0);
    } else {
      const auto clamp = [](std::size_t n) {
        return static_cast<WPARAM>(std::min<std::size_t>(n, 0x7fffffff));
      };
      SendMessageA(bar, PBM_SETRANGE32, 0, static_cast<LPARAM>(clamp(total)));
      SendMessageA(bar, PBM_SETPOS, clamp(done), 0);
    }
    if (!IsWindowVisible(bar)) ShowWindow(bar, SW_SHOWNA);
  }

  void HideProgress() override { ShowWindow(form_.progress_, SW_HIDE); }

  // Paints, and handles what was posted or sent, but takes no input: keys
  // and clicks given during a run are dropped, so that none of them starts
  // a second run or lands in the save dialog. A click on the close button
  // and Alt+F4 still ask the program to end.
  void ProcessPaintMessages() override {
    ShowNewestRowFromItsStart();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
        if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_F4) form_.close_requested_ = true;
        continue;
      }
      if ((msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) ||
          (msg.message >= WM_NCMOUSEMOVE && msg.message <= WM_NCXBUTTONDBLCLK)) {
        if (msg.message == WM_NCLBUTTONDOWN && msg.wParam == HTCLOSE) {
          form_.close_requested_ = true;
        }
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  bool CloseRequested() const override { return form_.close_requested_; }

  // The hourglass while the run goes on: set at once, and kept by the form
  // whenever the mouse moves over it (WM_SETCURSOR). When it ends, the
  // pointer is put where it is, so that the control under it shows its own
  // cursor again without waiting for the mouse to move.
  void ShowBusy(bool busy) override {
    form_.busy_ = busy;
    POINT pointer;
    if (!GetCursorPos(&pointer)) return;
    HWND under = WindowFromPoint(pointer);
    if (under != form_.handle_ && !IsChild(form_.handle_, under)) return;
    if (busy) {
      SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
    } else {
      SetCursorPos(pointer.x, pointer.y);
    }
  }

  // The rows still held back go in first: keys typed during that last
  // insertion are then in the queue too. What the system holds for this
  // thread is then handled as during the run: input dropped, a close
  // request (the close button, Alt+F4, the window manager's close)
  // remembered.
  void DiscardUserInput() override {
    InsertPending();
    ProcessPaintMessages();
  }

  void Beep() override { MessageBeepSource(MB_OK); }

  bool ExecuteSaveDialog(const std::string& initial_dir, std::string* file_name) override {
    InsertPending();
    ShowNewestRowFromItsStart();
    if (form_.close_requested_) return false;
    form_.SaveEm.InitialDir = initial_dir;
    form_.SaveEm.FileName = *file_name;
    if (!form_.SaveEm.Execute(form_.handle_)) {
      // A dialog that failed is no refusal: the user is told why.
      if (form_.SaveEm.Error != 0 && !form_.close_requested_) {
        ShowError(SaveDialogErrorText(form_.SaveEm.Error));
      }
      return false;
    }
    *file_name = form_.SaveEm.FileName;
    return true;
  }

  void ShowError(const std::string& text) override {
    InsertPending();
    ShowNewestRowFromItsStart();
    MessageBoxSource(form_.handle_, text.c_str(), Application.Title.c_str(),
                     MB_ICONERROR | MB_OK);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Adds the rows held back as the display's new last lines, in pieces of
  // whole rows of about kPieceChars characters (a longer row is a piece of
  // its own). The display lays a piece out in time proportional to its
  // length, so that between pieces the window is painted and a close
  // request seen within a small part of a second; after one, the
  // remaining rows are dropped, since the program ends.
  void InsertPending() {
    if (pending_.empty()) return;
    const Clock::time_point start = Clock::now();
    std::vector<std::string> rows;
    rows.swap(pending_);
    last_batch_rows_ = rows.size();
    std::size_t next = 0;
    std::string converted;
    while (next < rows.size()) {
      std::string piece;
      do {
        if (next > 0 || LastLineHoldsText()) piece += "\r\n";
        piece += collect::RowAsUtf8(rows[next++], &converted);
      } while (next < rows.size() && piece.size() + rows[next].size() <= kPieceChars);
      InsertAtEnd(piece);
      view_at_row_end_ = true;
      if (next < rows.size()) {
        ProcessPaintMessages();
        if (form_.close_requested_) break;
      }
    }
    last_insert_end_ = Clock::now();
    last_insert_cost_ = last_insert_end_ - start;
  }

  static constexpr std::size_t kPieceChars = 256 * 1024;

  bool LastLineHoldsText() const {
    HWND memo = form_.ResultMemo;
    // In characters, as the display counts them. The "A" length would convert
    // the whole text on every call: seconds on a long run.
    const int length = GetWindowTextLengthW(memo);
    if (length == 0) return false;
    const LRESULT last_line = SendMessageA(memo, EM_LINEFROMCHAR, length, 0);
    const LRESULT line_start = SendMessageA(memo, EM_LINEINDEX, last_line, 0);
    return SendMessageA(memo, EM_LINELENGTH, line_start, 0) > 0;
  }

  // The rows come as UTF-8 (RowAsUtf8): each field as the workbook holds
  // it, whatever the system's code page.
  void InsertAtEnd(const std::string& text) {
    HWND memo = form_.ResultMemo;
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            static_cast<int>(wide.size()))));
    const int length = GetWindowTextLengthW(memo);
    SendMessageW(memo, EM_SETSEL, length, length);
    SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
  }

  // An insertion leaves the view at the end of the newest row, in view:
  // with rows wider than the display nothing but their ends would be seen.
  // Before the window is painted the view goes back to the rows' first
  // characters; scrolling only before a paint spares a repaint for each
  // batch.
  void ShowNewestRowFromItsStart() {
    if (!view_at_row_end_) return;
    view_at_row_end_ = false;
    SendMessageA(form_.ResultMemo, WM_HSCROLL, SB_LEFT, 0);
  }

  TForm1& form_;
  std::vector<std::string> pending_;  // rows not yet in the display
  std::size_t last_batch_rows_ = 0;
  bool view_at_row_end_ = false;  // moved by an insertion since the last paint
  Clock::time_point last_insert_end_{};
  Clock::duration last_insert_cost_{};
};

// The form's messages, each to its handler.
struct TForm1::Handlers {
  static void OnSize(TForm1& form) { form.LayOut(); }

  // Moved to a monitor of another resolution (or the resolution changed):
  // the font is made again for it, the window takes the size the system
  // proposes, and the controls are laid out again for the new scale.
  static void OnDpiChanged(TForm1& form, int dpi, const RECT& proposed) {
    if (dpi <= 0) return;
    form.dpi_ = dpi;
    form.SetControlFont();
    SetWindowPos(form.handle_, nullptr, proposed.left, proposed.top,
                 proposed.right - proposed.left, proposed.bottom - proposed.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    form.LayOut();
    InvalidateRect(form.handle_, nullptr, TRUE);
  }

  static void OnCommand(TForm1& form, int id, int code) {
    // IDOK: the dialog keys' Enter when they cannot find the default
    // button inside its panel.
    if ((id == kCollectButtonId && code == BN_CLICKED) || id == IDOK) {
      form.CollectButtonClick(form.CollectButton);
    }
  }

  static void OnClose(TForm1& form) {
    // During a run the close is remembered: the run stops at its next
    // repaint and the program then ends. An open save dialog closes
    // unconfirmed: the window is not kept for it.
    if (form.running_) {
      form.close_requested_ = true;
      form.SaveEm.Close();
      return;
    }
    DestroyWindow(form.handle_);
  }

  // The label: one line, centred at the top of its band, never wrapped.
  static void OnDrawItem(TForm1& form, const DRAWITEMSTRUCT& item) {
    if (item.hwndItem != form.Label1) return;
    RECT band = item.rcItem;
    FillRect(item.hDC, &band, GetSysColorBrush(COLOR_BTNFACE));
    const std::string text = WindowText(form.Label1);
    HGDIOBJ old_font = SelectObject(item.hDC, form.control_font_);
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, GetSysColor(COLOR_WINDOWTEXT));
    DrawTextA(item.hDC, text.c_str(), static_cast<int>(text.size()), &band,
              DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(item.hDC, old_font);
  }

  // Back from another window (a dialog, a message box, another program):
  // the focus returns to the control that had it.
  static void OnActivate(TForm1& form, int state) {
    if (state == WA_INACTIVE) {
      HWND focus = GetFocus();
      if (focus != nullptr && IsChild(form.handle_, focus)) form.last_focus_ = focus;
    } else {
      SetFocus(form.last_focus_ != nullptr && IsWindow(form.last_focus_) ? form.last_focus_
                                                                         : form.FilesEdit);
    }
  }
};

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcA(window, message, wparam, lparam);
  using H = TForm1::Handlers;
  switch (message) {
    case WM_SIZE:
      H::OnSize(*form);
      return 0;
    case WM_COMMAND:
      H::OnCommand(*form, LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_DPICHANGED:
      H::OnDpiChanged(*form, HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case DM_GETDEFID:
      return MAKELRESULT(kCollectButtonId, DC_HASDEFID);
    case WM_DRAWITEM:
      H::OnDrawItem(*form, *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_ACTIVATE:
      H::OnActivate(*form, LOWORD(wparam));
      return 0;
    case WM_SYSCOMMAND:
      // Minimised, the application's window stands for the program in the
      // task bar; the main window hides until it is restored.
      if ((wparam & 0xFFF0) == SC_MINIMIZE && Application.Handle != nullptr &&
          GetWindow(window, GW_OWNER) == Application.Handle) {
        ShowWindow(window, SW_HIDE);
        ShowWindow(Application.Handle, SW_MINIMIZE);
        return 0;
      }
      break;
    case WM_CLOSE:
      H::OnClose(*form);
      return 0;
    case WM_SETCURSOR:
      // Also asked for the controls: each passes it to its parent first.
      if (form->busy_) {
        SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
        return TRUE;
      }
      break;
    case WM_DESTROY:
      form->FormDestroy(form);
      return 0;
    case WM_NCDESTROY:
      form->handle_ = nullptr;
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

TForm1::TForm1(HINSTANCE instance, HWND owner) {
  Form1 = this;
  dpi_ = ScreenDpiSource();
  font_ = TFont{form::kDesignFace, ui::MulDiv(form::kDesignFontHeight, dpi_, kDesignDpi), dpi_};
  RegisterClasses(instance, WindowProc);
  SaveEm.DefaultExt = form::kSaveDefaultExt;
  SaveEm.Filter = form::kSaveFilter;
  SaveEm.Title = InCodePage(L"Save As\u2026");

  // The system's default place, the description's size.
  handle_ = CreateWindowExA(WS_EX_CONTROLPARENT, kFormClass, form::kCaption,
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            Scale(form::kOuterWidth), Scale(form::kOuterHeight), owner, nullptr, instance, this);
  if (handle_ == nullptr) {
    Form1 = nullptr;
    throw std::runtime_error("Cannot create the main window");
  }
  CreateControls(instance);
  FormCreate(this);
  SetControlFont();
  LayOut();
}

TForm1::~TForm1() {
  if (handle_ != nullptr) DestroyWindow(handle_);
  if (control_font_ != nullptr) DeleteObject(control_font_);
  if (Form1 == this) Form1 = nullptr;
}

int TForm1::Scale(int design) const { return ui::MulDiv(design, dpi_, kDesignDpi); }

void TForm1::CreateControls(HINSTANCE instance) {
  const auto create = [&](DWORD ex_style, const char* kind, const char* text, DWORD style,
                          const form::Place& place, HWND parent, int id) {
    return CreateWindowExA(ex_style, kind, text, WS_CHILD | WS_VISIBLE | style, Scale(place.left),
                           Scale(place.top), Scale(place.width), Scale(place.height), parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  // In the description's order of creation, which is also the tab order.
  Label1 = create(0, "STATIC", form::kLabelCaption, SS_OWNERDRAW, form::kLabelPlace, handle_,
                  kLabelId);
  FilesGroup = create(WS_EX_CONTROLPARENT, "BUTTON", form::kFilesGroupCaption, BS_GROUPBOX,
                      form::kFilesGroupPlace, handle_, kFilesGroupId);
  SetWindowSubclass(FilesGroup, GroupBoxProc, 0, 0);
  FilesEdit = create(WS_EX_CLIENTEDGE, "EDIT", kDefaultPattern, WS_TABSTOP | ES_AUTOHSCROLL,
                     form::kFilesEditPlace, FilesGroup, kFilesEditId);
  Panel1 = create(WS_EX_CONTROLPARENT, kPanelClass, "", 0, form::kPanelPlace, handle_, kPanelId);
  CollectButton = create(0, "BUTTON", form::kCollectButtonCaption, WS_TABSTOP | BS_DEFPUSHBUTTON,
                         form::kCollectButtonPlace, Panel1, kCollectButtonId);
  progress_ = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, 0, 0, 0, 0, Panel1,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgressId)), instance,
                              nullptr);
  const form::Place& memo = form::kResultMemoPlace;
  ResultMemo = CreateWindowExW(
      WS_EX_CLIENTEDGE, kResultMemoClass, L"",
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE |
          ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_WANTRETURN,
      Scale(memo.left), Scale(memo.top), Scale(memo.width), Scale(memo.height), handle_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kResultMemoId)), instance, nullptr);
  // No length limit: without this an edit stops taking text silently.
  SendMessageA(FilesEdit, EM_SETLIMITTEXT, 0, 0);
  SendMessageW(ResultMemo, EM_SETLIMITTEXT, 0, 0);
}

void TForm1::FormCreate(TForm1*) {
  ApplyMessageFont(font_);
  edit_aligned_ = true;
}

void TForm1::FormDestroy(TForm1*) {}

// Every control follows the form's font: same face and height in points,
// converted with the screen's pixels per inch.
void TForm1::SetControlFont() {
  TFont control = font_;
  control.PixelsPerInch = dpi_;
  control.SetSize(font_.Size());
  HFONT font = CreateFontA(control.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, control.Name.c_str());
  for (HWND child : {FilesGroup, FilesEdit, Panel1, CollectButton, Label1, ResultMemo}) {
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  if (control_font_ != nullptr) DeleteObject(control_font_);
  control_font_ = font;
}

// The bands at the top in their order, each as wide as the inner area;
// the result display takes the rest. Each band is as high as the
// description says, scaled to the screen, or higher where the font needs
// it: the message font can be larger than the design's (9 points, or its
// size in points computed at 72 pixels per inch and shown at 120 or 144),
// and a text must never run over its control's frame.
void TForm1::LayOut() {
  if (ResultMemo == nullptr) return;
  RECT client;
  GetClientRect(handle_, &client);
  const int border = Scale(form::kBorderWidth);
  const int left = client.left + border;
  const int width = std::max(0, static_cast<int>(client.right - client.left) - 2 * border);
  const int bottom = std::max(client.top + border, client.bottom - border);
  const int line = ControlLineHeight();
  // In the description the font's line is 13 pixels: a band or a button
  // keeps its room around the text as the line grows.
  constexpr int kDesignLine = 13;
  const auto fitting = [&](int design_height) {
    return std::max(Scale(design_height), line + Scale(design_height - kDesignLine));
  };
  // The pattern box: below the group box's caption line, as high as its
  // font's line plus the edit's frame; the box's frame below it.
  const int edit_top = line + 2;
  const int edit_height = line + 8;
  const int group_height = std::max(Scale(form::kFilesGroupPlace.height),
                                    edit_top + edit_height + Scale(4));
  const int button_height = fitting(form::kCollectButtonPlace.height);
  const int panel_height =
      std::max(Scale(form::kPanelPlace.height),
               button_height + Scale(form::kPanelPlace.height - form::kCollectButtonPlace.height));

  int top = client.top + border;
  const auto band = [&](HWND control, int height) {
    MoveWindow(control, left, top, width, height, TRUE);
    top += height;
  };
  band(FilesGroup, group_height);
  band(Label1, fitting(form::kLabelPlace.height));
  band(Panel1, panel_height);
  MoveWindow(ResultMemo, left, top, width, std::max(0, bottom - top), TRUE);

  if (edit_aligned_) {
    MoveWindow(FilesEdit, 2, edit_top, std::max(0, width - 4), edit_height, TRUE);
  }
  const form::Place& button = form::kCollectButtonPlace;
  MoveWindow(CollectButton, Scale(button.left), Scale(button.top), Scale(button.width),
             button_height, TRUE);
  // The progress bar: right of the button, to the panel's right edge.
  const int bar_left = Scale(button.left + button.width) + Scale(8);
  MoveWindow(progress_, bar_left, Scale(button.top), std::max(0, width - bar_left - border),
             button_height, TRUE);
}

// The height of a line of the controls' font, as the screen draws it.
int TForm1::ControlLineHeight() const {
  HDC dc = GetDC(FilesEdit);
  HGDIOBJ old_font = SelectObject(dc, control_font_);
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, old_font);
  ReleaseDC(FilesEdit, dc);
  return metrics.tmHeight;
}

void TForm1::Show(int show_command) {
  const int command = MainWindowShowCommand(show_command);
  HWND owner = GetWindow(handle_, GW_OWNER);
  if (owner != nullptr) ShowWindow(owner, SW_SHOWNOACTIVATE);
  if (command == SW_SHOWMINIMIZED && owner != nullptr) {
    ShowWindow(owner, SW_MINIMIZE);
  } else {
    ShowWindow(handle_, command);
  }
  UpdateWindow(handle_);
  SetFocus(FilesEdit);
  SendMessageA(FilesEdit, EM_SETSEL, 0, -1);
  last_focus_ = FilesEdit;
}

void TForm1::CollectButtonClick(HWND) {
  // No run starts inside another.
  if (running_) return;
  running_ = true;
  close_requested_ = false;
  ui::CollectOutcome outcome;
  {
    RunView view(*this);
    outcome = ui::RunCollectCommand(WindowText(FilesEdit), view);
  }
  running_ = false;
  if (outcome == ui::CollectOutcome::kClosed || close_requested_) DestroyWindow(handle_);
}

void TForm1::HandleMessage(MSG& msg) {
  if (handle_ != nullptr && (msg.hwnd == handle_ || IsChild(handle_, msg.hwnd))) {
    // Enter with Shift, Ctrl or Alt held is no command; the dialog keys
    // would click the default button all the same.
    const bool enter = (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN ||
                        msg.message == WM_CHAR || msg.message == WM_SYSCHAR) &&
                       (msg.wParam == VK_RETURN);
    if (enter && (msg.hwnd == FilesEdit || msg.hwnd == CollectButton) &&
        (KeyHeld(VK_SHIFT) || KeyHeld(VK_CONTROL) || KeyHeld(VK_MENU) ||
         msg.message == WM_SYSKEYDOWN || msg.message == WM_SYSCHAR)) {
      return;
    }
    if (IsDialogMessageA(handle_, &msg)) {
      KeepDefaultButton();
      return;
    }
  }
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

// The dialog keys take the default look from the button when the focus
// passes over it; it is the window's default button wherever the focus is.
void TForm1::KeepDefaultButton() {
  if (handle_ == nullptr) return;
  const LONG style = GetWindowLongA(CollectButton, GWL_STYLE);
  if ((style & BS_TYPEMASK) != BS_DEFPUSHBUTTON) {
    SendMessageA(CollectButton, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  }
}

int RunMessageLoop() {
  MSG msg;
  while (Form1 != nullptr && !Form1->Closed()) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) return got == 0 ? static_cast<int>(msg.wParam) : 1;
    Form1->HandleMessage(msg);
  }
  return 0;
}
