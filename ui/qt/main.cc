// logcollector: the desktop window.
#include <QApplication>

#include "ui/qt/main_unit.h"
#include "ui/window_rules.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(
      QString::fromLocal8Bit(ui::ApplicationTitleFor(argc > 0 ? argv[0] : "logcollector")));
  TForm1 form;
  form.show();
  return application.exec();
}
