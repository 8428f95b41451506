#include "ui/qt/save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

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

}  // namespace

bool TSaveDialog::Execute(QWidget* parent) {
  QFileDialog dialog(parent, Title);
  // Qt's own dialog, not the desktop's: the desktop's may check for an
  // existing file before it adds the default extension.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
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
  // With the details hidden, Qt names the selected type by what the user
  // reads (Qt 6.4), or by the whole filter (later versions).
  const QString selected = dialog.selectedNameFilter();
  qsizetype index = filters.indexOf(selected);
  for (qsizetype i = 0; index < 0 && i < filters.size(); ++i) {
    if (filters[i].startsWith(selected + " (")) index = i;
  }
  FilterIndex = index >= 0 ? static_cast<int>(index) + 1 : 1;
  return true;
}
