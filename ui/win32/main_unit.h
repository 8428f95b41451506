// The main window on the Windows API: the log pattern box, the Collect
// button, the result display and the save dialog. What the Collect command
// does is decided by the shared window rules (ui/window_rules.h); this
// window only shows it.
#ifndef LOGCOLLECTOR_UI_WIN32_MAIN_UNIT_H_
#define LOGCOLLECTOR_UI_WIN32_MAIN_UNIT_H_

#include <windows.h>

#include <stdexcept>
#include <string>

#include "ui/win32/save_dialog.h"

// A font as the form keeps it: the height in pixels (negative: character
// height) goes with the pixels per inch that converts it to points.
struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -11;
  int PixelsPerInch = 96;

  // -MulDiv(Height, 72, PixelsPerInch).
  int Size() const;
  // Height = -MulDiv(size, PixelsPerInch, 72).
  void SetSize(int size);
};

// Gives `Font` the system's message-font face at the size that font's
// height gives (see ui::ChooseMessageFont) with 72 pixels per inch, so that
// its height is minus that size; when the system's metrics cannot be read,
// "Tahoma" at the font's present size. Only face, size and pixels per inch
// change.
void ApplyMessageFont(TFont& Font);

// Where the program asks the system; tests put their own in.
extern BOOL(WINAPI* SystemParametersSource)(UINT, UINT, PVOID, UINT);
extern int(WINAPI* MessageBoxSource)(HWND, LPCSTR, LPCSTR, UINT);
extern BOOL(WINAPI* MessageBeepSource)(UINT);
// The screen's logical pixels per inch (LOGPIXELSY of the screen).
extern int (*ScreenDpiSource)();

// The application: its title, from the executable's name, and the hidden
// window that carries it as the task-bar entry's text (the main window's
// caption stays "Form1").
struct TApplication {
  std::string Title;
  HWND Handle = nullptr;
};
extern TApplication Application;

// Reads the title from the running executable's name and creates the
// application's window. Call once, before the main window is created.
void InitializeApplication(HINSTANCE instance);

class TForm1 {
 public:
  // Creates the window, hidden, from its description scaled to the
  // screen's resolution, then runs FormCreate. `owner` is the
  // application's window (may be null in tests).
  TForm1(HINSTANCE instance, HWND owner);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND FilesGroup = nullptr;
  HWND FilesEdit = nullptr;
  HWND Panel1 = nullptr;
  HWND CollectButton = nullptr;
  HWND Label1 = nullptr;
  HWND ResultMemo = nullptr;
  TSaveDialog SaveEm;

  // Runs once the controls exist, before the window is shown: gives the
  // window the system's message font and lets FilesEdit span its box.
  void FormCreate(TForm1* Sender);
  // Runs when the window is destroyed. Nothing to do: the window owns its
  // controls and frees them with itself.
  void FormDestroy(TForm1* Sender);
  // The Collect command over the pattern in FilesEdit.
  void CollectButtonClick(HWND Sender);

  HWND Handle() const { return handle_; }
  // The font every control shows.
  const TFont& Font() const { return font_; }
  HFONT ControlFont() const { return control_font_; }
  // The screen resolution the description was scaled for.
  int Dpi() const { return dpi_; }
  HWND ProgressBar() const { return progress_; }

  // Shows the window in the state of the start-up show command and puts
  // the focus into FilesEdit with its whole text selected.
  void Show(int show_command);

  // Handles one message of the program's loop: the dialog keys (Tab,
  // Enter, Space), the modifier rules of Enter, then the usual dispatch.
  void HandleMessage(MSG& msg);

  // True once the window is gone: the program then ends.
  bool Closed() const { return handle_ == nullptr; }

 private:
  class RunView;
  struct Handlers;
  friend struct Handlers;
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  int Scale(int design) const;
  void CreateControls(HINSTANCE instance);
  void LayOut();
  int ControlLineHeight() const;
  void SetControlFont();
  void KeepDefaultButton();

  HWND handle_ = nullptr;
  HWND progress_ = nullptr;
  TFont font_;
  HFONT control_font_ = nullptr;
  int dpi_ = 96;
  HWND last_focus_ = nullptr;  // the control to give the focus back to
  bool edit_aligned_ = false;  // FilesEdit spans its group box
  bool running_ = false;
  bool close_requested_ = false;
  bool busy_ = false;  // a run goes on: the hourglass over the window
};

// The one main window, from its construction until it is destroyed.
extern TForm1* Form1;

// The ShowWindow command for the main window at start: maximised or
// minimised when the start-up show command asks for it, otherwise normal.
int MainWindowShowCommand(int start_up_show_command);

// Runs the program's message loop until the main window is gone; returns
// the exit code.
int RunMessageLoop();

#endif  // LOGCOLLECTOR_UI_WIN32_MAIN_UNIT_H_
