// The save dialog's window: a folder, its list, a name and a file type.
// It lists only the subfolders and the files of the selected type, on a
// thread of its own (FolderListing): a folder of a million logs shows at
// once, and typing a name never waits for the listing.
#ifndef LOGCOLLECTOR_UI_QT_FILE_SAVE_DIALOG_H_
#define LOGCOLLECTOR_UI_QT_FILE_SAVE_DIALOG_H_

#include <QDialog>
#include <QDir>
#include <QString>
#include <QStringList>

class FolderListing;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QPushButton;

class FileSaveDialog : public QDialog {
  Q_OBJECT

 public:
  // `filter` holds the file types, "description|pattern|..."; a name typed
  // without an extension gets the selected type's (ui::SaveTypeExtension,
  // `default_ext` for a type of no single extension).
  FileSaveDialog(QWidget* parent, const QString& title, const QString& filter,
                 const QString& default_ext);
  ~FileSaveDialog() override;

  // The folder listed, and in which a name without a folder is saved. A
  // folder that does not exist is listed empty.
  void setDirectory(const QString& folder);
  QDir directory() const;
  // Puts `name` in the name box, whole and selected, so that typing
  // replaces it.
  void selectFile(const QString& name);
  // The file type, from 0; selecting one lists the folder for it and
  // changes the name's extension (ui::NameAfterTypeChange).
  void selectType(int index);
  int selectedType() const;
  // After the dialog was confirmed: the chosen file's absolute path.
  QString selectedFile() const { return selected_; }

  // The list of the folder, for those who look at it.
  FolderListing* listing() const { return listing_; }

  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Confirm();
  void Open(const QModelIndex& index);
  void ShowListingState();
  void FillLookIn();

  QString filter_, default_ext_;
  QStringList masks_;
  QString folder_;
  QString selected_;
  FolderListing* listing_;
  QComboBox* look_in_;
  QPushButton* up_;
  QListView* list_;
  QLabel* state_;
  QLineEdit* name_;
  QComboBox* types_;
};

#endif  // LOGCOLLECTOR_UI_QT_FILE_SAVE_DIALOG_H_
