#include "ui/qt/folder_listing.h"

#include <QApplication>
#include <QFile>
#include <QStyle>
#include <string>
#include <utility>

#include "collect/sort_names.h"
#include "platform/platform.h"

// What one listing found, handed from its thread to the list's.
struct FolderListing::Result {
  collect::TextList folders, files;
  bool truncated = false;
};

FolderListing::FolderListing(QObject* parent) : QAbstractListModel(parent) {
  folder_icon_ = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
  file_icon_ = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

FolderListing::~FolderListing() { Stop(); }

void FolderListing::Stop() {
  if (stop_) *stop_ = true;
  // The listing looks at its flag after every entry, and a folder search
  // takes at most a few hundredths of a second for the next one.
  if (worker_.joinable()) worker_.join();
  stop_.reset();
}

void FolderListing::List(const QString& folder, const QString& mask) {
  Stop();
  beginResetModel();
  folders_ = collect::TextList();
  files_ = collect::TextList();
  truncated_ = false;
  listing_ = true;
  endResetModel();
  const unsigned generation = ++generation_;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  std::string search = QFile::encodeName(folder).toStdString();
  if (search.empty() || search.back() != '/') search += '/';
  search += '*';
  worker_ = std::thread([this, search = std::move(search),
                         mask = QFile::encodeName(mask).toStdString(), stop = stop_,
                         generation] {
    auto result = std::make_shared<Result>();
    collect::TextList folders, files;
    platform::FolderSearch folder_search;
    platform::FoundEntry entry;
    for (bool found = folder_search.First(search, &entry); found && !*stop;
         found = folder_search.Next(&entry)) {
      if ((entry.attributes & platform::kAttrHidden) != 0) continue;  // ".", ".." too
      if ((entry.attributes & platform::kAttrDirectory) != 0) {
        folders.push_back(entry.name);
      } else if (platform::MatchesMask(mask, entry.name)) {
        if (files.size() == kMaxFiles) {
          result->truncated = true;
          break;
        }
        files.push_back(entry.name);
      }
    }
    folder_search.Close();
    if (*stop) return;
    // In the order the run reads logs: as a person of the user's locale
    // reads a listing.
    const platform::Collator collator;
    result->folders = collect::SortLogNames(folders, collator);
    result->files = collect::SortLogNames(files, collator);
    if (*stop) return;
    // Handled on the list's thread; dropped with the list should it go
    // first (it waits for this thread before it goes).
    QMetaObject::invokeMethod(
        this, [this, result, generation] { Take(std::move(*result), generation); },
        Qt::QueuedConnection);
  });
}

void FolderListing::Take(Result&& result, unsigned generation) {
  if (generation != generation_) return;
  if (worker_.joinable()) worker_.join();  // it has nothing left to do
  beginResetModel();
  folders_ = std::move(result.folders);
  files_ = std::move(result.files);
  truncated_ = result.truncated;
  listing_ = false;
  endResetModel();
  emit Listed();
}

QString FolderListing::Name(int row) const {
  const auto at = static_cast<std::size_t>(row);
  const std::string_view name =
      at < folders_.size() ? folders_[at] : files_[at - folders_.size()];
  return QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

bool FolderListing::IsFolder(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < folders_.size();
}

int FolderListing::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(folders_.size() + files_.size());
}

QVariant FolderListing::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return Name(index.row());
    case Qt::DecorationRole:
      return IsFolder(index.row()) ? folder_icon_ : file_icon_;
    default:
      return {};
  }
}
