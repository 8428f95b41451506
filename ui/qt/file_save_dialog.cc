/*
 * Turns what the user picks or types into one absolute path to save under. A file opened in the
 * list goes through the name box into Confirm, the same path as the Save button, while a folder
 * goes to setDirectory. That method stores folder_, refills the folder box and restarts the
 * listing, which fills later from its own thread and reports back by signals. The type box and
 * masks_ share one index, so the selected type decides both the files listed and the extension
 * added.
 */
#include "ui/qt/file_save_dialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <string>

#include "ui/qt/folder_listing.h"
#include "ui/qt/screen_fit.h"
#include "ui/window_rules.h"

namespace {

// Qt's file type is "description|pattern" pairs; the description is shown
// whole, as the user reads it.
void SplitFilter(const QString& filter, QStringList* descriptions, QStringList* masks) {
  const QStringList parts = filter.split('|');
  // "Logs|*.log|All|*.*" gives the descriptions Logs and All and the masks *.log and *.*; a last
  // part without a partner is dropped, so an empty filter gives no types.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    *descriptions << parts[i];
    *masks << parts[i + 1];
  }
}

// The rules in ui:: take and return byte strings, so text crosses to them and back in the locale's
// 8-bit encoding.
std::string Bytes(const QString& text) { return text.toLocal8Bit().toStdString(); }
QString FromBytes(const std::string& bytes) { return QString::fromLocal8Bit(bytes); }

}  // namespace

FileSaveDialog::FileSaveDialog(QWidget* parent, const QString& title, const QString& filter,
                               const QString& default_ext)
    : QDialog(parent), filter_(filter), default_ext_(default_ext) {
  setWindowTitle(title);
  setSizeGripEnabled(true);
  QStringList descriptions;
  SplitFilter(filter, &descriptions, &masks_);

  listing_ = new FolderListing(this);
  look_in_ = new QComboBox(this);
  look_in_->setObjectName("lookInCombo");
  // Keeps a long path from widening the dialog.
  look_in_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  look_in_->setMinimumContentsLength(10);
  up_ = new QPushButton(this);
  up_->setObjectName("toParentButton");
  up_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  up_->setToolTip(tr("Parent folder"));
  up_->setAccessibleName(tr("Parent folder"));
  // In a QDialog a focused auto-default button takes over Enter; turning this off here and on
  // Cancel leaves Enter to Save.
  up_->setAutoDefault(false);
  list_ = new QListView(this);
  list_->setObjectName("listView");
  list_->setModel(listing_);
  // The view may then measure one row for all, which matters with up to kMaxFiles files.
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setAccessibleName(tr("Files"));
  list_->installEventFilter(this);
  state_ = new QLabel(this);
  state_->setObjectName("listingState");
  name_ = new QLineEdit(this);
  name_->setObjectName("fileNameEdit");
  types_ = new QComboBox(this);
  types_->setObjectName("fileTypeCombo");
  // Adding the items makes the first one current; the type handler is connected further down, so
  // it does not run for this.
  types_->addItems(descriptions);
  auto* save = new QPushButton(tr("&Save"), this);
  save->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setAutoDefault(false);

  auto* look_in_label = new QLabel(tr("Look &in:"), this);
  look_in_label->setBuddy(look_in_);
  auto* name_label = new QLabel(tr("File &name:"), this);
  name_label->setBuddy(name_);
  auto* types_label = new QLabel(tr("Files of type:"), this);
  types_label->setBuddy(types_);

  auto* grid = new QGridLayout(this);
  grid->addWidget(look_in_label, 0, 0);
  grid->addWidget(look_in_, 0, 1);
  grid->addWidget(up_, 0, 2);
  grid->addWidget(list_, 1, 0, 1, 3);
  grid->addWidget(state_, 2, 0, 1, 3);
  grid->addWidget(name_label, 3, 0);
  grid->addWidget(name_, 3, 1);
  grid->addWidget(save, 3, 2);
  grid->addWidget(types_label, 4, 0);
  grid->addWidget(types_, 4, 1);
  grid->addWidget(cancel, 4, 2);
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(1, 1);
  setTabOrder(name_, types_);
  setTabOrder(types_, save);
  setTabOrder(save, cancel);
  setTabOrder(cancel, look_in_);
  setTabOrder(look_in_, up_);
  setTabOrder(up_, list_);

  connect(save, &QPushButton::clicked, this, &FileSaveDialog::Confirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(up_, &QPushButton::clicked, this, [this] {
    // cdUp fails at the root, and the folder then stays as it is.
    QDir parent(folder_);
    if (parent.cdUp()) setDirectory(parent.absolutePath());
  });
  // activated comes only from the user's choice, so refilling the box in FillLookIn does not call
  // setDirectory again.
  connect(look_in_, &QComboBox::activated, this,
          [this](int index) { setDirectory(look_in_->itemData(index).toString()); });
  connect(list_, &QListView::doubleClicked, this, &FileSaveDialog::Open);
  // A file picked in the list is the name to save under.
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid() && !listing_->IsFolder(current.row())) {
              name_->setText(listing_->Name(current.row()));
            }
          });
  connect(types_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The rules count types from 1, the box from 0: the second type is index 1 here and 2 there.
    name_->setText(FromBytes(ui::NameAfterTypeChange(Bytes(name_->text()), Bytes(filter_),
                                                     index + 1)));
    // Before the first setDirectory there is no folder to list; that call reads the type then
    // selected.
    if (!folder_.isEmpty()) listing_->List(folder_, masks_.value(index));
  });
  connect(listing_, &FolderListing::Listed, this, &FileSaveDialog::ShowListingState);
  // List resets the model as it starts, which shows the "Listing" text; Listed comes once the
  // result is in.
  connect(listing_, &QAbstractItemModel::modelReset, this, &FileSaveDialog::ShowListingState);
  name_->setFocus();
  FitToScreenWhenShown(this);
}

// The listing is a child of the dialog and is destroyed with it; its destructor stops and joins a
// thread still running.
FileSaveDialog::~FileSaveDialog() = default;

QSize FileSaveDialog::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  return QSize(metrics.averageCharWidth() * 90, metrics.lineSpacing() * 26)
      .expandedTo(minimumSizeHint());
}

void FileSaveDialog::setDirectory(const QString& folder) {
  folder_ = QDir(folder).absolutePath();
  FillLookIn();
  listing_->List(folder_, masks_.value(types_->currentIndex()));
}

QDir FileSaveDialog::directory() const { return QDir(folder_); }

void FileSaveDialog::selectFile(const QString& name) {
  name_->setText(name);
  name_->selectAll();
  name_->setFocus();
}

// Works through the box's change signal, so selecting the type already current neither lists again
// nor touches the name.
void FileSaveDialog::selectType(int index) { types_->setCurrentIndex(index); }

int FileSaveDialog::selectedType() const { return types_->currentIndex(); }

void FileSaveDialog::FillLookIn() {
  look_in_->clear();
  QDir dir(folder_);
  // From the folder up: an existing /home/logs gives /home/logs, /home and /. The item's data
  // keeps the path that setDirectory takes, apart from the text shown.
  for (;;) {
    look_in_->addItem(style()->standardIcon(QStyle::SP_DirIcon),
                      QDir::toNativeSeparators(dir.absolutePath()), dir.absolutePath());
    if (!dir.cdUp()) break;
  }
  look_in_->setCurrentIndex(0);
  up_->setEnabled(!QDir(folder_).isRoot());
}

void FileSaveDialog::ShowListingState() {
  if (listing_->Listing()) {
    state_->setText(tr("Listing the folder") + QChar(0x2026));
  } else if (listing_->Truncated()) {
    state_->setText(tr("Only the first %1 files of this type are listed.")
                        .arg(QLocale().toString(static_cast<qulonglong>(FolderListing::kMaxFiles))));
  } else {
    state_->clear();
  }
}

// A folder double-clicked (or Enter in the list) is opened; a file is
// chosen, as if typed and confirmed.
void FileSaveDialog::Open(const QModelIndex& index) {
  if (!index.isValid()) return;
  if (listing_->IsFolder(index.row())) {
    setDirectory(folder_ + '/' + listing_->Name(index.row()));
    return;
  }
  // Going through Confirm means that an existing file is asked about here too.
  name_->setText(listing_->Name(index.row()));
  Confirm();
}

bool FileSaveDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        list_->currentIndex().isValid()) {
      // Handled here, or the dialog would press Save for the same key.
      Open(list_->currentIndex());
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// The name in the box, confirmed: a folder (or a name ending in "/") is
// opened instead; a name without an extension gets the type's; an
// existing file is replaced only once the user says so.
void FileSaveDialog::Confirm() {
  QString typed = name_->text();
  if (typed.isEmpty()) return;
  // With a home of /home/u, "~/a.csv" becomes /home/u/a.csv; "~name" is left as typed.
  if (typed == "~" || typed.startsWith("~/")) typed = QDir::homePath() + typed.mid(1);
  QString path = QDir::isAbsolutePath(typed) ? typed : folder_ + '/' + typed;
  QFileInfo info(path);
  if (typed.endsWith('/') || info.isDir()) {
    setDirectory(info.absoluteFilePath());
    // The text named the folder just opened; left there, it would next be looked up inside that
    // folder.
    name_->clear();
    return;
  }
  // Any dot in the last part counts as an extension, so "run.1" stays as it is; dots in folder
  // names do not count.
  if (!info.fileName().contains('.')) {
    path += '.' + FromBytes(ui::SaveTypeExtension(Bytes(filter_), selectedType() + 1,
                                                  Bytes(default_ext_)));
    // The check below must look at the name with its extension.
    info = QFileInfo(path);
  }
  if (info.exists()) {
    const auto answer = QMessageBox::warning(
        this, windowTitle(),
        tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The dialog stays open with the name still in its box.
    if (answer != QMessageBox::Yes) return;
  }
  // Set only here, just before accepting; "../a.csv" typed in /home/logs gives /home/a.csv.
  selected_ = QDir::cleanPath(info.absoluteFilePath());
  accept();
}
