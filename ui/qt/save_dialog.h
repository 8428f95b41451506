// The save dialog of the main window: a few settings and Execute, over
// the dialog window of ui/qt/file_save_dialog.h.
#ifndef LOGCOLLECTOR_UI_QT_SAVE_DIALOG_H_
#define LOGCOLLECTOR_UI_QT_SAVE_DIALOG_H_

#include <QPointer>
#include <QString>

class FileSaveDialog;
class QWidget;

class TSaveDialog {
 public:
  TSaveDialog() = default;
  ~TSaveDialog();
  TSaveDialog(const TSaveDialog&) = delete;
  TSaveDialog& operator=(const TSaveDialog&) = delete;

  // The dialog's caption.
  QString Title;
  // File types: "description|pattern|description|pattern...".
  QString Filter;
  // The file type selected when the dialog opens, from 1; after a
  // confirmed dialog, the one the user had selected.
  int FilterIndex = 1;
  // Added, with a ".", to a name typed without an extension.
  QString DefaultExt;
  // The folder the dialog starts in; empty: the current folder.
  QString InitialDir;
  // The name proposed when the dialog opens; after a confirmed dialog, the
  // full path of the chosen file.
  QString FileName;

  // Shows the dialog over `parent`, whose window takes no input meanwhile,
  // and returns true when the user confirmed a name. Choosing an existing
  // file asks before it is replaced; declining returns to the dialog. A
  // request to close the parent's window closes the dialog, refused, and
  // then reaches the window. A refused dialog changes no setting.
  bool Execute(QWidget* parent);

  // Builds, ahead of time, the dialog that the next Execute over `parent`
  // shows, with the caption, the file types and the default extension as
  // they are now. Its icons take a while to find where the desktop names
  // no icon theme (each is looked for file by file in the fallback theme);
  // built while nobody waits, it opens at once when a run ends.
  // A dialog is shown once and then thrown away, so that none carries
  // anything from one save to the next.
  void Prepare(QWidget* parent);

 private:
  QPointer<FileSaveDialog> prepared_;  // null once its parent has deleted it
  QString prepared_title_, prepared_filter_, prepared_default_ext_;
};

#endif  // LOGCOLLECTOR_UI_QT_SAVE_DIALOG_H_
