// Folder search over opendir/readdir.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

struct FolderSearch::State {
  DIR* dir = nullptr;
  std::string mask;
};

FolderSearch::FolderSearch() : state_(std::make_unique<State>()) {}

FolderSearch::~FolderSearch() { Close(); }

void FolderSearch::Close() {
  if (state_->dir != nullptr) {
    closedir(state_->dir);  // Only fails on a bad handle; nothing to do then.
    state_->dir = nullptr;
  }
}

bool FolderSearch::First(std::string_view search_text, FoundEntry* entry) {
  Close();
  const std::size_t slash = search_text.rfind('/');
  std::string folder;
  if (slash == std::string_view::npos) {
    folder = ".";
    state_->mask.assign(search_text);
  } else {
    folder.assign(search_text.substr(0, slash + 1));
    state_->mask.assign(search_text.substr(slash + 1));
  }
  state_->dir = opendir(folder.c_str());
  if (state_->dir == nullptr) return false;
  if (Next(entry)) return true;
  Close();
  return false;
}

bool FolderSearch::Next(FoundEntry* entry) {
  if (state_->dir == nullptr) return false;
  while (const dirent* found = readdir(state_->dir)) {
    const std::string_view name(found->d_name);
    if (!MatchesMask(state_->mask, name)) continue;
    bool is_folder = found->d_type == DT_DIR;
    if (found->d_type == DT_LNK || found->d_type == DT_UNKNOWN) {
      struct stat info;
      is_folder = fstatat(dirfd(state_->dir), found->d_name, &info, 0) == 0 &&
                  S_ISDIR(info.st_mode);
    }
    entry->name.assign(name);
    entry->attributes = (is_folder ? kAttrDirectory : 0) |
                        (name.front() == '.' ? kAttrHidden : 0);
    return true;
  }
  return false;
}

}  // namespace platform
