// The entries of one folder that the save dialog lists: its subfolders,
// then the files whose names match the selected file type's mask, read on
// a thread of their own so that a folder of a million logs keeps nobody
// waiting, and kept end to end so that it costs little memory.
#ifndef LOGCOLLECTOR_UI_QT_FOLDER_LISTING_H_
#define LOGCOLLECTOR_UI_QT_FOLDER_LISTING_H_

#include <QAbstractListModel>
#include <QIcon>
#include <QString>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "collect/text_list.h"

class FolderListing : public QAbstractListModel {
  Q_OBJECT

 public:
  // At most this many files are kept, in the order the folder gives them,
  // and then sorted: beyond it the list says that it stops there, and a
  // name is still typed. Folders are all kept.
  static constexpr std::size_t kMaxFiles = 100000;

  explicit FolderListing(QObject* parent = nullptr);
  ~FolderListing() override;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // Empties the list and starts listing `folder` (a path in the system's
  // bytes) for its subfolders and the files that match `mask` (as the
  // folder search matches: case ignored, "*.*" every name). Entries whose
  // names begin with "." are left out. A listing still going on is given
  // up. The list fills when the listing ends (Listed); a folder that
  // cannot be read gives an empty list.
  void List(const QString& folder, const QString& mask);

  // True while a listing goes on.
  bool Listing() const { return listing_; }
  // True when the last listing met more matching files than kMaxFiles.
  bool Truncated() const { return truncated_; }

  // The entry in `row`: its name and whether it is a folder.
  QString Name(int row) const;
  bool IsFolder(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 signals:
  // The listing started by the last List has ended and the list is filled.
  void Listed();

 private:
  struct Result;
  void Stop();
  void Take(Result&& result, unsigned generation);

  collect::TextList folders_, files_;
  bool listing_ = false;
  bool truncated_ = false;
  unsigned generation_ = 0;  // of the last List: an older result is dropped
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread worker_;
  QIcon folder_icon_, file_icon_;
};

#endif  // LOGCOLLECTOR_UI_QT_FOLDER_LISTING_H_
