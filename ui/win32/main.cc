// logcollector.exe: the desktop window on Windows.
#include <windows.h>

#include <exception>

#include "ui/win32/main_unit.h"

// Runs the window's message loop and returns its status, or 1 after showing a standard exception's
// text.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show_command) {
  InitializeApplication(instance);
  int status = 0;
  try {
    TForm1 form(instance, Application.Handle);
    form.Show(show_command);
    status = RunMessageLoop();
  } catch (const std::exception& error) {
    MessageBoxSource(nullptr, error.what(), Application.Title.c_str(), MB_ICONERROR | MB_OK);
    status = 1;
  }
  // The form's scope has ended by now, so its window goes before this one, its owner.
  DestroyWindow(Application.Handle);
  return status;
}
