// logcollector: the desktop window.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/qt/main_unit.h"
#include "ui/qt/program_icon.h"
#include "ui/window_rules.h"

namespace {

constexpr char kVersion[] = "logcollector " LOGCOLLECTOR_VERSION;

constexpr char kUsage[] =
    "Usage: logcollector [--help | --version]\n"
    "\n"
    "Opens the window: type a pattern of test logs into its box, such as\n"
    "'~/Quorvel/Data Directory/Default/ContTestLog*.txt', and press Collect.\n"
    "The rows of the table appear as they are made; then a save dialog asks\n"
    "where to write the table (.csv), a workbook (.xlsx) or the run's report\n"
    "page (.html).\n"
    "logcollector-cli does the same run without a window (logcollector-cli --help).\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help\n"
    "  -V, --version  show the version\n";

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// True when Qt would look for X or Wayland: no other platform is named in
// QT_QPA_PLATFORM or with -platform (the tests' "offscreen", say).
bool WantsDisplay(int argc, char** argv) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
      platform = argv[i + 1];
  }
  return platform == nullptr || *platform == '\0' || std::strncmp(platform, "xcb", 3) == 0 ||
         std::strncmp(platform, "wayland", 7) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Asked before Qt starts: the help and the version need no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::puts(kVersion);
      return 0;
    }
  }
  // Without a display Qt aborts with advice to reinstall: say what is
  // missing instead, and what works without one.
  if (WantsDisplay(argc, argv) && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
    std::fputs(
        "logcollector: no display (DISPLAY or WAYLAND_DISPLAY is not set); "
        "logcollector-cli does the same run without a window\n",
        stderr);
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(
      QString::fromLocal8Bit(ui::ApplicationTitleFor(argc > 0 ? argv[0] : "logcollector")));
  // Lets the desktop match the window with its installed entry and icon.
  QApplication::setDesktopFileName(DesktopId());
  QApplication::setWindowIcon(ProgramIcon());
  TForm1 form;
  form.show();
  return application.exec();
}
