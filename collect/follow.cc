#include "collect/follow.h"

#include <algorithm>
#include <utility>

#include "collect/log_lines.h"
#include "collect/result_table.h"
#include "collect/sort_names.h"

namespace collect {
namespace {

// Where in the period of Poll's turns the log `name` has its turn: the
// same at each listing, and spread evenly over the logs.
unsigned Phase(std::string_view name) {
  return static_cast<unsigned>(std::hash<std::string_view>()(name));
}

}  // namespace

LogFollower::LogFollower(std::string_view pattern, std::chrono::nanoseconds settle,
                         const PathSyntax& syntax, const ReadOptions& reading)
    : parts_(SplitLogPattern(pattern, syntax)), settle_(settle), syntax_(syntax),
      reading_(reading) {}

void LogFollower::NoteStampsBeforeRun() {
  const Clock::time_point now = Clock::now();
  platform::ListStamps(parts_.folder, parts_.file_pattern,
                       [&](std::string_view name, platform::EntryState state,
                           const platform::FileStamp& stamp) {
    Entry& entry = entries_[std::string(name)];
    entry.stamp_known = state == platform::EntryState::kFile;
    entry.stamp = stamp;
    entry.still_since = now;
  });
  // What the run does not give is found at the first Settle; what changed
  // during it, at the next listing.
  unsorted_ = true;
  look_at_all_ = true;
  order_stale_ = true;
}

void LogFollower::Adopt(RunResult result) {
  if (result.rows.empty() || result.names.size() + 1 != result.rows.size()) return;
  header_.assign(result.rows[0]);
  header_of_.assign(result.names[0]);
  // The run's order stands; the logs it did not read take their places
  // at the next Poll or Look.
  order_.clear();
  order_.reserve(result.names.size());
  for (std::size_t i = 0; i < result.names.size(); ++i) {
    const auto found = entries_.find(result.names[i]);
    // A log that came during the run is read again: its stamp is unknown.
    if (found == entries_.end()) continue;
    Entry& entry = found->second;
    entry.row.assign(result.rows[i + 1]);
    if (!result.groups.empty()) entry.group = std::move(result.groups[i]);
    entry.read = entry.has_row = true;
    entry.read_as_first = i == 0;
    if (i == 0) first_headers_[found->first] = header_;
    order_.push_back(&*found);
  }
  added_.clear();
  pending_.clear();
  for (Log& log : entries_) {
    if (log.second.read) continue;
    added_.push_back(&log);
    pending_.insert(&log);
  }
  unsorted_ = false;
  order_stale_ = !added_.empty();
}

bool LogFollower::ReadLog(const std::string& name, Entry* entry, bool first,
                          Clock::time_point now, FollowEvents& events) {
  const std::string path = parts_.folder + name;
  ++reads_;
  const bool opened = reading_.read(path, &content_, nullptr);
  // A log that changed while it was read waits until it holds still again.
  platform::FileStamp after;
  const bool known = platform::GetFileStamp(path, &after);
  if (known != entry->stamp_known || !(after == entry->stamp)) {
    entry->stamp = after;
    entry->stamp_known = known;
    entry->still_since = now;
    return false;
  }
  entry->read = true;
  entry->read_as_first = first;
  if (!first) first_headers_.erase(name);
  if (!opened) {
    entry->failed = true;
    events.LogFailed(CollectError("Cannot open file " + path));
    return true;
  }
  LogState state;
  LogDigest digest;
  try {
    DigestLog(parts_, syntax_, reading_.group_key, name, content_, first, &state, &digest);
  } catch (const CollectError& error) {
    entry->failed = true;
    events.LogFailed(error);
    return true;
  }
  entry->failed = false;
  if (first) {
    std::string header = HeaderRow(state.channel_names);
    first_headers_[name] = header;
    header_of_ = name;
    if (header != header_) {
      header_ = std::move(header);
      events.HeaderRead(header_);
    }
  }
  if (entry->has_row) events.LogReplaced(CutCsn(name, parts_.beginning(), parts_.ending(), syntax_));
  entry->row = std::move(digest.row);
  entry->group = std::move(digest.group);
  entry->has_row = true;
  events.RowRead(entry->row);
  return true;
}

bool LogFollower::Note(Log& log, platform::EntryState state, const platform::FileStamp& stamp,
                       Clock::time_point now, bool fresh) {
  Entry& entry = log.second;
  const bool known = state == platform::EntryState::kFile;
  const platform::FileStamp seen = known ? stamp : platform::FileStamp();
  if (!fresh && known == entry.stamp_known && seen == entry.stamp) return false;
  entry.stamp = seen;
  entry.stamp_known = known;
  entry.still_since = now;
  entry.read = false;
  // A station may write it again soon: it is looked at every listing for
  // a while.
  entry.hot_until = listing_ + sweep_listings_;
  pending_.insert(&log);
  return true;
}

void LogFollower::Remove(Log& log, FollowEvents& events) {
  if (log.second.has_row) {
    events.LogRemoved(CutCsn(log.first, parts_.beginning(), parts_.ending(), syntax_));
  }
  pending_.erase(&log);
  first_headers_.erase(log.first);
  gone_.insert(&log);
  order_stale_ = true;
}

void LogFollower::ReadAgain(Log& log, Clock::time_point now) {
  log.second.read = false;
  log.second.still_since = now - settle_;
  pending_.insert(&log);
}

bool LogFollower::Poll(Clock::time_point now, FollowEvents& events) {
  bool changed = false;
  ++listing_;
  // A stat costs some fifteen times a log's share of the listing itself:
  // in a large folder the logs that have held still are looked at in
  // turns, each within `period` listings. The listing still shows at once
  // which logs came and went.
  const std::size_t count = entries_.size();
  const unsigned period =
      count <= sweep_whole_ || look_at_all_
          ? 1u
          : static_cast<unsigned>(std::min<std::size_t>(sweep_listings_,
                                                        (count + sweep_whole_ - 1) / sweep_whole_));
  // A folder lists its entries in the same order each time while they
  // stay: each name is first compared with the one at its place in the
  // last listing, and looked up only when that is another.
  std::vector<Log*> listed;
  listed.reserve(listed_.size());
  std::size_t found = 0;  // the logs this listing found, each once
  bool stopped = false;
  platform::ListEntries(parts_.folder, parts_.file_pattern,
                        [&](std::string_view name, const platform::ListedEntry& listed_entry) {
    if (stopped || (stopped = stop_())) return;
    const std::size_t place = listed.size();
    Log* log = nullptr;
    if (place < listed_.size() && listed_[place]->first == name) {
      log = listed_[place];
    } else if (const auto at = entries_.find(name); at != entries_.end()) {
      log = &*at;
    }
    platform::FileStamp stamp;
    if (log == nullptr) {
      ++looks_;
      const platform::EntryState state = listed_entry.Look(&stamp);
      if (state == platform::EntryState::kGone || state == platform::EntryState::kFolder) return;
      log = &*entries_.try_emplace(std::string(name)).first;
      added_.push_back(log);
      order_stale_ = true;
      changed |= Note(*log, state, stamp, now, true);
    } else {
      Entry& entry = log->second;
      // Each log's turn comes at its own phase of the period, so that each
      // listing has its share, however the folder grew.
      const bool turn = (listing_ + Phase(log->first)) % period == 0;
      if (turn || !entry.read || entry.failed || listing_ < entry.hot_until) {
        ++looks_;
        const platform::EntryState state = listed_entry.Look(&stamp);
        // No longer a log: as if not listed, so gone.
        if (state == platform::EntryState::kGone || state == platform::EntryState::kFolder) return;
        changed |= Note(*log, state, stamp, now, false);
      }
    }
    Entry& entry = log->second;
    listed.push_back(log);
    if (entry.listing != listing_) ++found;
    entry.listing = listing_;
  });
  // Cut short, the listing tells nothing of the logs it did not reach.
  if (stopped) return changed;
  listed_.swap(listed);
  look_at_all_ = false;
  // The logs the listing did not find are gone.
  if (found != entries_.size()) {
    for (Log& log : entries_) {
      if (log.second.listing == listing_) continue;
      Remove(log, events);
      changed = true;
    }
  }
  if (order_stale_) Reorder(now);
  return Settle(now, events) || changed;
}

bool LogFollower::Look(const std::vector<std::string>& names, Clock::time_point now,
                       FollowEvents& events) {
  bool changed = false;
  const auto look = [&](Log& log) {
    platform::FileStamp stamp;
    const platform::EntryState state = platform::LookAtEntry(parts_.folder + log.first, &stamp);
    if (state == platform::EntryState::kGone || state == platform::EntryState::kFolder) {
      Remove(log, events);
      changed = true;
    } else {
      changed |= Note(log, state, stamp, now, false);
    }
  };
  for (const std::string& name : names) {
    if (stop_()) return changed;
    const auto found = entries_.find(name);
    if (found != entries_.end()) {
      if (gone_.count(&*found) == 0) look(*found);
      continue;
    }
    if (!platform::MaskTakesName(parts_.file_pattern, name)) continue;
    platform::FileStamp stamp;
    const platform::EntryState state = platform::LookAtEntry(parts_.folder + name, &stamp);
    if (state == platform::EntryState::kGone || state == platform::EntryState::kFolder) continue;
    Log& log = *entries_.try_emplace(name).first;
    // Listed by the next listing, not taken for gone before it.
    log.second.listing = listing_;
    added_.push_back(&log);
    order_stale_ = true;
    changed |= Note(log, state, stamp, now, true);
  }
  // The logs still settling: whether they hold still.
  const std::vector<Log*> settling(pending_.begin(), pending_.end());
  for (Log* log : settling) {
    if (stop_()) return changed;
    if (gone_.count(log) == 0) look(*log);
  }
  if (order_stale_) Reorder(now);
  return Settle(now, events) || changed;
}

bool LogFollower::Settle(Clock::time_point now, FollowEvents& events) {
  if (unsorted_) {
    pending_.clear();
    for (Log& log : entries_) {
      if (!log.second.read) pending_.insert(&log);
    }
    unsorted_ = false;
  }
  if (order_.empty()) return false;
  bool changed = false;
  // Only the first log's channel names count, and a name line may break a
  // rule there alone: the log that is first now is read as the first.
  Log& first = *order_[0];
  Entry& entry = first.second;
  if (entry.read && !entry.read_as_first) ReadAgain(first, now);
  if (!entry.read && now - entry.still_since >= settle_) {
    if (ReadLog(first.first, &entry, true, now, events)) {
      pending_.erase(&first);
      changed = true;
    }
  } else if (entry.read && !entry.failed && header_of_ != first.first) {
    // First again, unchanged, after another log gave the header while it
    // sorted second: the header it gave when read as first is the table's
    // again.
    header_of_ = first.first;
    const auto header = first_headers_.find(first.first);
    if (header != first_headers_.end() && header->second != header_) {
      header_ = header->second;
      events.HeaderRead(header_);
      changed = true;
    }
  }
  std::vector<Log*> ready;
  for (Log* log : pending_) {
    if (log != &first && now - log->second.still_since >= settle_) ready.push_back(log);
  }
  // Rows said in name order within a batch, whatever the set's order.
  std::sort(ready.begin(), ready.end(), [](const Log* a, const Log* b) { return a->first < b->first; });
  for (Log* log : ready) {
    if (stop_()) break;
    if (ReadLog(log->first, &log->second, false, now, events)) {
      pending_.erase(log);
      changed = true;
    }
  }
  return changed;
}

bool LogFollower::Before(const std::string& a, const std::string& b) const {
  std::vector<std::string> pair{a, b};
  SortLogNames(&pair, collator_);
  return pair[0] == a;
}

void LogFollower::Reorder(Clock::time_point now) {
  Log* const was_first = order_.empty() ? nullptr : order_[0];
  // A few names come and go at a time: they are put in their places (a
  // search of a few comparisons each) rather than every name sorted again.
  const bool few = !order_.empty() && added_.size() * 64 < order_.size();
  if (!few) {
    std::vector<std::string> names;
    names.reserve(entries_.size() - gone_.size());
    for (Log& log : entries_) {
      if (gone_.count(&log) == 0) names.push_back(log.first);
    }
    SortLogNames(&names, collator_);
    order_.clear();
    order_.reserve(names.size());
    for (const std::string& name : names) order_.push_back(&*entries_.find(name));
  } else {
    if (!gone_.empty()) {
      std::erase_if(order_, [this](Log* log) { return gone_.count(log) != 0; });
    }
    for (Log* log : added_) {
      if (gone_.count(log) != 0) continue;
      const auto place = std::partition_point(order_.begin(), order_.end(), [&](const Log* other) {
        return Before(other->first, log->first);
      });
      order_.insert(place, log);
    }
  }
  added_.clear();
  // A log that failed as the first, and is first no more, may pass as
  // another: it is read again as one.
  if (was_first != nullptr && gone_.count(was_first) == 0 &&
      (order_.empty() || order_[0] != was_first) && was_first->second.read &&
      was_first->second.read_as_first && was_first->second.failed) {
    ReadAgain(*was_first, now);
  }
  if (!gone_.empty()) {
    std::erase_if(listed_, [this](Log* log) { return gone_.count(log) != 0; });
  }
  for (Log* log : gone_) entries_.erase(entries_.find(log->first));
  gone_.clear();
  order_stale_ = false;
}

bool LogFollower::Complete() const {
  if (entries_.empty()) return false;
  for (const auto& [name, entry] : entries_) {
    if (!entry.read || entry.failed) return false;
  }
  return true;
}

RunResult LogFollower::Table() const {
  RunResult table;
  table.has_star = true;
  table.folder = parts_.folder;
  if (order_.empty()) return table;
  table.rows.push_back(header_);
  for (const Log* log : order_) {
    table.rows.push_back(log->second.row);
    if (!reading_.group_key.empty()) table.groups.push_back(log->second.group);
  }
  return table;
}

}  // namespace collect
