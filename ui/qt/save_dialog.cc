#include "ui/qt/save_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <QWindow>
#include <memory>

#include "ui/qt/queued_input.h"
#include "ui/window_rules.h"

namespace {

// Qt's file type is "description (patterns)". The description the user
// reads is ours, whole ("All Files(*.*)"): Qt is told to hide the part in
// parentheses, which is the pattern it matches with. "*.*" is every name
// here, also one without a dot, so Qt matches it as "*"; and when the
// user switches types Qt puts the first pattern's suffix in place of the
// name's, where the suffix of "*.*" would be a literal "*".
QStringList NameFilters(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString pattern = parts[i + 1] == "*.*" ? QString("*") : parts[i + 1];
    filters << description + " (" + pattern + ')';
  }
  return filters;
}

// The number, from 1, of the file type Qt names `selected`; 1 when none.
// With the details hidden, Qt names a type by what the user reads (Qt
// 6.4), or by the whole filter (later versions).
int TypeNumber(const QStringList& filters, const QString& selected) {
  qsizetype index = filters.indexOf(selected);
  for (qsizetype i = 0; index < 0 && i < filters.size(); ++i) {
    if (filters[i].startsWith(selected + " (")) index = i;
  }
  return index >= 0 ? static_cast<int>(index) + 1 : 1;
}

// The dialog with what does not change from one save to the next. It
// starts in the root folder, which lists at once, rather than in the
// current one, which might hold a million logs: Execute sets the folder.
std::unique_ptr<QFileDialog> BuildDialog(QWidget* parent, const QString& title,
                                         const QString& filter) {
  auto dialog = std::make_unique<QFileDialog>(parent, title, QDir::rootPath());
  // Qt's own dialog, not the desktop's: the desktop's may check for an
  // existing file before it adds the default extension.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::HideNameFilterDetails);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters(NameFilters(filter));
  return dialog;
}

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
      prepared_title_ == Title && prepared_filter_ == Filter) {
    return;
  }
  delete prepared_;
  prepared_ = BuildDialog(parent, Title, Filter).release();
  prepared_title_ = Title;
  prepared_filter_ = Filter;
}

bool TSaveDialog::Execute(QWidget* parent) {
  Prepare(parent);  // unless it was, or its settings have changed since
  const std::unique_ptr<QFileDialog> owned(prepared_.data());
  prepared_ = nullptr;
  QFileDialog& dialog = *owned;
  const QStringList filters = NameFilters(Filter);
  const int first = FilterIndex >= 1 && FilterIndex <= filters.size() ? FilterIndex : 1;
  if (!filters.isEmpty()) dialog.selectNameFilter(filters[first - 1]);
  // The extension added to a bare name is the selected type's own, as the
  // type changes (Qt changes a typed name's extension itself).
  const std::string filter = Filter.toStdString();
  const std::string default_ext = DefaultExt.toStdString();
  const auto extension_of = [&](int index) {
    return QString::fromStdString(ui::SaveTypeExtension(filter, index, default_ext));
  };
  dialog.setDefaultSuffix(extension_of(first));
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&](const QString& selected) {
                     dialog.setDefaultSuffix(extension_of(TypeNumber(filters, selected)));
                   });
  dialog.setDirectory(QDir(InitialDir.isEmpty() ? QString(".") : InitialDir).absolutePath());
  const QString proposed = QFileInfo(FileName).fileName();
  dialog.selectFile(QString::fromStdString(
      ui::NameForSaveType(proposed.toStdString(), filter, first, default_ext)));
  if (ShowOverParent(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return false;
  }
  FileName = dialog.selectedFiles().first();
  FilterIndex = TypeNumber(filters, dialog.selectedNameFilter());
  return true;
}
