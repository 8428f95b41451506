// Folder search over opendir/readdir.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/in_flight.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Entries are taken from the folder this many at a time. An entry whose
// type the folder does not tell (a link, or any entry on a file system
// that reports no types, as network file systems may) needs a stat of its
// own: on slow storage the stats of one batch are kept in flight together.
constexpr std::size_t kBatch = 512;
// A folder that is slow to read hands over what a batch holds after this
// long, so that the caller can show progress and notice a request to stop;
// the clock is read every kClockEvery entries.
constexpr std::chrono::milliseconds kBatchTime{20};
constexpr std::size_t kClockEvery = 8;

}  // namespace

struct FolderSearch::State {
  DIR* dir = nullptr;
  std::string mask;
  // Matching entries: the first `filled` of `batch`, yielded from `next`
  // on. Their strings are kept for the next batch, to reuse their memory.
  std::vector<FoundEntry> batch;
  std::size_t filled = 0;
  std::size_t next = 0;
  std::vector<std::size_t> unknown;   // those whose type needs a stat
  SlowCallTimer stat_timer;

  bool FillBatch();
};

bool FolderSearch::State::FillBatch() {
  unknown.clear();
  filled = 0;
  next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t read = 1; filled < kBatch; ++read) {
    if (read % kClockEvery == 0 && filled > 0 &&
        std::chrono::steady_clock::now() - start >= kBatchTime) {
      break;
    }
    const dirent* found = readdir(dir);
    if (found == nullptr) break;
    const std::string_view name(found->d_name);
    if (!MatchesMask(mask, name)) continue;
    if (filled == batch.size()) batch.emplace_back();
    FoundEntry& entry = batch[filled];
    entry.name.assign(name);
    entry.attributes = name.front() == '.' ? kAttrHidden : 0;
    if (found->d_type == DT_DIR) {
      entry.attributes |= kAttrDirectory;
    } else if (found->d_type == DT_LNK || found->d_type == DT_UNKNOWN) {
      unknown.push_back(filled);
    }
    ++filled;
  }
  const int fd = dirfd(dir);
  ForEachInFlight(
      unknown.size(),
      [&](std::size_t i) {
        FoundEntry& entry = batch[unknown[i]];
        struct stat info;
        if (fstatat(fd, entry.name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode)) {
          entry.attributes |= kAttrDirectory;
        }
      },
      &stat_timer);
  return filled > 0;
}

FolderSearch::FolderSearch() : state_(std::make_unique<State>()) {}

FolderSearch::~FolderSearch() { Close(); }

void FolderSearch::Close() {
  if (state_->dir != nullptr) {
    closedir(state_->dir);  // Only fails on a bad handle; nothing to do then.
    state_->dir = nullptr;
  }
  state_->filled = 0;
  state_->next = 0;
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
  if (state_->next == state_->filled && !state_->FillBatch()) return false;
  FoundEntry& found = state_->batch[state_->next++];
  entry->name.swap(found.name);
  entry->attributes = found.attributes;
  return true;
}

}  // namespace platform
