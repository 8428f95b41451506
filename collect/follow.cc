#include "collect/follow.h"

#include <algorithm>
#include <utility>

#include "collect/list_files.h"
#include "collect/log_lines.h"
#include "collect/result_table.h"
#include "collect/sort_names.h"

namespace collect {

LogFollower::LogFollower(std::string_view pattern, std::chrono::nanoseconds settle,
                         const PathSyntax& syntax, const ReadOptions& reading)
    : parts_(SplitLogPattern(pattern, syntax)), settle_(settle), syntax_(syntax),
      reading_(reading) {}

void LogFollower::NoteStampsBeforeRun() {
  const Clock::time_point now = Clock::now();
  for (const std::string& name : ListFiles(parts_.folder, parts_.file_pattern,
                                           lfoNoDirectories | lfoRelativeNames, 0, 0, syntax_)) {
    Entry& entry = entries_[name];
    entry.stamp_known = platform::GetFileStamp(parts_.folder + name, &entry.stamp);
    entry.still_since = now;
  }
  order_stale_ = true;
}

void LogFollower::Adopt(RunResult result) {
  if (result.rows.empty() || result.names.size() + 1 != result.rows.size()) return;
  header_.assign(result.rows[0]);
  header_of_.assign(result.names[0]);
  for (std::size_t i = 0; i < result.names.size(); ++i) {
    const auto found = entries_.find(std::string(result.names[i]));
    // A log that came during the run is read again: its stamp is unknown.
    if (found == entries_.end()) continue;
    Entry& entry = found->second;
    entry.row.assign(result.rows[i + 1]);
    if (!result.groups.empty()) entry.group = std::move(result.groups[i]);
    entry.read = entry.has_row = true;
    entry.read_as_first = i == 0;
    if (i == 0) entry.header = header_;
  }
  // The run's order stands; the logs it did not read take their places at
  // the next Poll.
  order_.clear();
  order_.reserve(result.names.size());  // the views below stay valid
  std::unordered_set<std::string_view> in_run;
  for (std::string_view name : result.names) {
    if (entries_.count(std::string(name)) == 0) continue;
    order_.emplace_back(name);
    in_run.insert(order_.back());
  }
  added_.clear();
  for (const auto& [name, entry] : entries_) {
    if (in_run.count(name) == 0) added_.push_back(name);
  }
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
    entry->header = header;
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

bool LogFollower::Poll(Clock::time_point now, FollowEvents& events) {
  bool changed = false;
  ++listing_;
  for (const std::string& name : ListFiles(parts_.folder, parts_.file_pattern,
                                           lfoNoDirectories | lfoRelativeNames, 0, 0, syntax_)) {
    platform::FileStamp stamp;
    const bool known = platform::GetFileStamp(parts_.folder + name, &stamp);
    const auto [at, inserted] = entries_.try_emplace(name);
    Entry& entry = at->second;
    entry.listing = listing_;
    if (inserted || known != entry.stamp_known || !(stamp == entry.stamp)) {
      entry.stamp = stamp;
      entry.stamp_known = known;
      entry.still_since = now;
      entry.read = false;
      if (inserted) {
      added_.push_back(name);
      order_stale_ = true;
    }
      changed = true;
    }
  }
  for (auto at = entries_.begin(); at != entries_.end();) {
    if (at->second.listing == listing_) {
      ++at;
      continue;
    }
    if (at->second.has_row) {
      events.LogRemoved(CutCsn(at->first, parts_.beginning(), parts_.ending(), syntax_));
    }
    removed_.insert(at->first);
    at = entries_.erase(at);
    order_stale_ = true;
    changed = true;
  }
  if (order_stale_) {
    Reorder();
    order_stale_ = false;
  }
  // Only the first log's channel names count, and a name line may break a
  // rule there alone: the log that is first now is read as the first, and
  // one that failed as the first is read again as another.
  for (std::size_t i = 0; i < order_.size(); ++i) {
    Entry& entry = entries_.find(order_[i])->second;
    const bool first = i == 0;
    if (entry.read && entry.read_as_first != first && (first || entry.failed)) {
      entry.read = false;
      entry.still_since = now - settle_;
    }
    if (!entry.read && now - entry.still_since >= settle_) {
      changed |= ReadLog(order_[i], &entry, first, now, events);
    } else if (first && entry.read && entry.read_as_first && !entry.failed &&
               header_of_ != order_[i]) {
      // First again, unchanged, after another log gave the header while it
      // sorted second: the header it gave when read as first is the
      // table's again.
      header_of_ = order_[i];
      if (entry.header != header_) {
        header_ = entry.header;
        events.HeaderRead(header_);
        changed = true;
      }
    }
  }
  return changed;
}

bool LogFollower::Before(const std::string& a, const std::string& b) const {
  std::vector<std::string> pair{a, b};
  SortLogNames(&pair, collator_);
  return pair[0] == a;
}

void LogFollower::Reorder() {
  // A few names come and go at a time: they are put in their places (a
  // search of a few comparisons each) rather than every name sorted again.
  const bool few = !order_.empty() && added_.size() * 64 < order_.size();
  if (!few) {
    order_.clear();
    order_.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) order_.push_back(name);
    SortLogNames(&order_, collator_);
  } else {
    if (!removed_.empty()) {
      std::erase_if(order_, [this](const std::string& name) { return removed_.count(name) != 0; });
    }
    for (std::string& name : added_) {
      if (removed_.count(name) != 0 || entries_.count(name) == 0) continue;
      const auto place = std::partition_point(
          order_.begin(), order_.end(), [&](const std::string& other) { return Before(other, name); });
      order_.insert(place, std::move(name));
    }
  }
  added_.clear();
  removed_.clear();
}

bool LogFollower::Settled() const {
  for (const auto& [name, entry] : entries_) {
    if (!entry.read) return false;
  }
  return true;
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
  for (const std::string& name : order_) {
    const Entry& entry = entries_.find(name)->second;
    table.rows.push_back(entry.row);
    if (!reading_.group_key.empty()) table.groups.push_back(entry.group);
    table.names.push_back(name);
  }
  return table;
}

}  // namespace collect
