// Runs one collection in the Windows window, as a user pressing Collect
// would, under whatever display Wine has, and compares it with the floor
// that the display sets: the same text put into a fresh window's display
// with one WM_SETTEXT. The save dialog is refused. Also prints the time
// of the collection alone, without a window.
//
// usage: win32_window_run PATTERN
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "collect/collection_run.h"
#include "ui/win32/main_unit.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point dialog_opened;

BOOL WINAPI RefuseDialog(LPOPENFILENAMEA) {
  dialog_opened = Clock::now();
  return FALSE;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class NoSink : public collect::RunSink {
 public:
  void RowCompleted(std::string_view) override {}
};

void PumpAll() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: win32_window_run PATTERN\n");
    return 2;
  }
  GetSaveFileNameSource = RefuseDialog;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  {
    // The collection alone, with no window: what the run costs before any
    // row is shown.
    NoSink sink;
    const Clock::time_point start = Clock::now();
    collect::RunCollection(argv[1], sink);
    std::printf("collection alone: %.2f s\n", Seconds(Clock::now() - start));
  }
  double run_seconds = 0;
  std::string text;
  {
    TForm1 form(instance, nullptr);
    form.Show(SW_SHOWNORMAL);
    PumpAll();
    SetWindowTextA(form.FilesEdit, argv[1]);
    const Clock::time_point start = Clock::now();
    SendMessageA(form.CollectButton, BM_CLICK, 0, 0);
    run_seconds = Seconds(dialog_opened - start);
    text.resize(static_cast<std::size_t>(GetWindowTextLengthA(form.ResultMemo)) + 1);
    text.resize(static_cast<std::size_t>(
        GetWindowTextA(form.ResultMemo, text.data(), static_cast<int>(text.size()))));
    std::printf("window: %.2f s from the click to the save dialog, %d lines, %zu characters\n",
                run_seconds,
                static_cast<int>(SendMessageA(form.ResultMemo, EM_GETLINECOUNT, 0, 0)),
                text.size());
  }
  {
    // The floor: the same text in one piece into a new window's display,
    // painted.
    TForm1 form(instance, nullptr);
    form.Show(SW_SHOWNORMAL);
    PumpAll();
    const Clock::time_point start = Clock::now();
    SendMessageA(form.ResultMemo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    UpdateWindow(form.Handle());
    const double floor_seconds = Seconds(Clock::now() - start);
    std::printf("floor: %.2f s for one WM_SETTEXT of the same text; window / floor = %.2f\n",
                floor_seconds, run_seconds / floor_seconds);
  }
  return 0;
}
