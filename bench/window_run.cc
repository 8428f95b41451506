// Runs one collection in the main window, as a user pressing Collect
// would once it has come up, and reports how long it took until the last
// row was shown and until the save dialog opened. The dialog is refused.
// With a second argument, saves a picture of the window after the run.
//
// usage: window_run PATTERN [PICTURE.png]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "ui/qt/file_save_dialog.h"
#include "ui/qt/main_unit.h"
#include "ui/qt/result_memo.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_run PATTERN [PICTURE.png]\n");
    return 2;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName("logcollector");
  TForm1 form;
  form.show();
  form.FilesEdit->setText(QString::fromLocal8Bit(argv[1]));

  QElapsedTimer clock;
  qint64 run_ms = -1;
  qint64 rows_ms = -1;  // when the last row reached the display
  QObject::connect(form.ResultMemo, &TMemo::textChanged,
                   [&] { rows_ms = clock.elapsed(); });
  QTimer refuse;
  QObject::connect(&refuse, &QTimer::timeout, [&] {
    // The dialog keeps the window still itself: it is no modal window.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<FileSaveDialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      if (run_ms < 0) run_ms = clock.elapsed();
      dialog->reject();
    }
  });
  // The click comes once the window has come up and the events of its
  // start are handled, as a user's would: nobody types a pattern faster.
  QTimer::singleShot(0, [&] {
    refuse.start(1);
    clock.start();
    form.CollectButton->click();
    refuse.stop();
    QCoreApplication::quit();
  });
  QApplication::exec();
  std::printf("%.3f s until the last row was shown, %.3f s until the save dialog, %d lines\n",
              rows_ms / 1000.0, run_ms / 1000.0, static_cast<int>(form.ResultMemo->lineCount()));
  if (argc > 2 && !form.grab().save(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "window_run: cannot save %s\n", argv[2]);
    return 1;
  }
  return 0;
}
