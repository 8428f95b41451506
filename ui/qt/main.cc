// logcollector: the desktop window.
#include <QApplication>

#include "ui/qt/main_unit.h"
#include "ui/qt/program_icon.h"
#include "ui/window_rules.h"

int main(int argc, char** argv) {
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
