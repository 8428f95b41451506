// logcollector: the desktop window.
#include <QApplication>

#include "ui/main_unit.h"

// Sets the application name, which titles the error boxes, then runs Qt's event loop for one form.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(ApplicationTitleFor(argc > 0 ? argv[0] : "logcollector"));
  TForm1 form;
  form.show();
  return application.exec();
}
