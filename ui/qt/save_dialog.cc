#include "ui/qt/save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace {

// Qt names a file type "description (patterns)"; the description of ours
// usually holds its pattern already.
QStringList NameFilters(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString& pattern = parts[i + 1];
    filters << (description.endsWith('(' + pattern + ')')
                    ? description
                    : description + " (" + pattern + ')');
  }
  return filters;
}

}  // namespace

bool TSaveDialog::Execute(QWidget* parent) {
  QFileDialog dialog(parent, Title);
  // Qt's own dialog, not the desktop's: the desktop's may check for an
  // existing file before it adds the default extension.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(DefaultExt);
  const QStringList filters = NameFilters(Filter);
  dialog.setNameFilters(filters);
  if (FilterIndex >= 1 && FilterIndex <= filters.size()) {
    dialog.selectNameFilter(filters[FilterIndex - 1]);
  }
  dialog.setDirectory(QDir(InitialDir.isEmpty() ? QString(".") : InitialDir).absolutePath());
  dialog.selectFile(QFileInfo(FileName).fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return false;
  }
  FileName = dialog.selectedFiles().first();
  FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  if (FilterIndex < 1) FilterIndex = 1;
  return true;
}
