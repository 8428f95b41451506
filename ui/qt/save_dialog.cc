#include "ui/qt/save_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QWindow>
#include <memory>

#include "ui/qt/file_save_dialog.h"
#include "ui/qt/queued_input.h"
#include "ui/window_rules.h"

namespace {

// Keeps the dialog's parent window still while the dialog is open: it
// takes no input, and a request to close it closes the dialog, refused,
// and then goes on to the window. Qt's own modality would drop that
// request instead, leaving both windows open.
class ParentGuard : public QObject {
 public:
  ParentGuard(QWidget* parent, QDialog* dialog) : parent_(parent->window()), dialog_(dialog) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~ParentGuard() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && watched == parent_) {
      dialog_->reject();
      return false;
    }
    if (!IsUserInput(*event)) return false;
    if (auto* widget = qobject_cast<QWidget*>(watched)) return widget->window() == parent_;
    return watched == parent_->windowHandle();
  }

 private:
  QWidget* parent_;
  QDialog* dialog_;
};

// Shows `dialog` over its parent until the user ends it, as exec() would,
// but with the parent guarded rather than blocked (ParentGuard).
int ShowOverParent(QDialog& dialog) {
  const ParentGuard guard(dialog.parentWidget(), &dialog);
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::exit);
  dialog.setWindowModality(Qt::NonModal);
  dialog.show();
  return loop.exec(QEventLoop::DialogExec);
}

}  // namespace

TSaveDialog::~TSaveDialog() { delete prepared_; }

void TSaveDialog::Prepare(QWidget* parent) {
  if (prepared_ != nullptr && prepared_->parentWidget() == parent &&
      prepared_title_ == Title && prepared_filter_ == Filter &&
      prepared_default_ext_ == DefaultExt) {
    return;
  }
  delete prepared_;
  prepared_ = new FileSaveDialog(parent, Title, Filter, DefaultExt);
  prepared_title_ = Title;
  prepared_filter_ = Filter;
  prepared_default_ext_ = DefaultExt;
}

bool TSaveDialog::Execute(QWidget* parent) {
  Prepare(parent);  // unless it was, or its settings have changed since
  const std::unique_ptr<FileSaveDialog> owned(prepared_.data());
  prepared_ = nullptr;
  FileSaveDialog& dialog = *owned;
  const int types = static_cast<int>(Filter.split('|').size() / 2);
  const int first = FilterIndex >= 1 && FilterIndex <= types ? FilterIndex : 1;
  dialog.selectType(first - 1);
  dialog.setDirectory(QDir(InitialDir.isEmpty() ? QString(".") : InitialDir).absolutePath());
  const QString proposed = QFileInfo(FileName).fileName();
  dialog.selectFile(QString::fromStdString(ui::NameForSaveType(
      proposed.toStdString(), Filter.toStdString(), first, DefaultExt.toStdString())));
  if (ShowOverParent(dialog) != QDialog::Accepted) return false;
  FileName = dialog.selectedFile();
  FilterIndex = dialog.selectedType() + 1;
  return true;
}
