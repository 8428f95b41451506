// Following a folder: the result table of a log pattern kept current while
// logs are added, rewritten and removed, without reading a log again
// unless it changed.
#ifndef LOGCOLLECTOR_COLLECT_FOLLOW_H_
#define LOGCOLLECTOR_COLLECT_FOLLOW_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collect/collect_error.h"
#include "collect/collection_run.h"
#include "collect/path_syntax.h"
#include "platform/folder_watch.h"
#include "platform/platform.h"

namespace collect {

// Hears what a LogFollower finds, as it finds it.
class FollowEvents {
 public:
  virtual ~FollowEvents() = default;
  // The header row has changed (or is there for the first time): the
  // first log in name order is another one, or was rewritten.
  virtual void HeaderRead(std::string_view /*row*/) {}
  // A new or changed log has been read: its data row. The row of a log
  // that had one before comes after LogReplaced.
  virtual void RowRead(std::string_view row) = 0;
  virtual void LogReplaced(std::string_view csn) = 0;
  // A log whose row was in the table has gone.
  virtual void LogRemoved(std::string_view csn) = 0;
  // A new or changed log could not be read or breaks the line rules. Said
  // once per version of the log: it is tried again only when it changes.
  virtual void LogFailed(const CollectError& error) = 0;
};

// Keeps the table that a fresh run over a folder would make. Call Poll
// after the folder may have changed: it lists the folder, notes each log's
// size and modification time, and reads the logs that are new or changed
// once they have held still for the settle time (a station may write a
// log in pieces). Where the system names the entries that changed, Look
// at those instead: it costs what they cost, not what the folder does.
class LogFollower {
 public:
  using Clock = std::chrono::steady_clock;

  // `pattern` must hold a "*" in its file-name part.
  LogFollower(std::string_view pattern, std::chrono::nanoseconds settle,
              const PathSyntax& syntax = kNativePaths,
              const ReadOptions& reading = ReadOptions());

  // How long a new or changed log must hold still before it is read.
  void set_settle(std::chrono::nanoseconds settle) { settle_ = settle; }
  // Asked between one log and the next while a call lists, looks or
  // reads: once it says true, the call leaves the rest of its work undone
  // and returns, so that a stop is not kept waiting by a large folder or a
  // slow share.
  void set_stop(std::function<bool()> stop) { stop_ = std::move(stop); }
  // How Poll shares out the stamps of the logs that have held still: a
  // folder of up to `whole` logs has each looked at every listing; a larger
  // one has each looked at every ceil(logs / whole) listings, but at least
  // every `listings` listings, a share at each. New logs, logs settling or
  // failing, and those that changed in the last `listings` listings are
  // looked at every listing. By default every log is looked at every
  // listing.
  void set_sweep(std::size_t whole, unsigned listings) {
    sweep_whole_ = std::max<std::size_t>(whole, 1);
    sweep_listings_ = std::max(listings, 1u);
  }

  // Notes each matching log's stamp; call before a run whose result is
  // then given to Adopt, so that a log changed during the run is read
  // again.
  void NoteStampsBeforeRun();
  // Takes the rows of a completed run (RunCollection's result, with its
  // names) as the rows of their logs, read already.
  void Adopt(RunResult result);

  // Lists the folder and reads what has settled by `now`; tells `events`
  // of each row read, log replaced, removed or failing. Returns true when
  // the table has changed since the last call. Throws CollectError "Out of
  // memory" when memory runs out; a failing log is no error of Poll.
  bool Poll(Clock::time_point now, FollowEvents& events);
  // As Poll, but looks only at the entries `names` (file names without the
  // folder part, as notifications give them) and at the logs still
  // settling; the rest of the folder is taken as it was.
  bool Look(const std::vector<std::string>& names, Clock::time_point now, FollowEvents& events);

  // True when every listed log has been read as it now stands.
  bool Settled() const { return pending_.empty() && !unsorted_; }
  // True when a fresh run would write files: some log is listed, and none
  // fails.
  bool Complete() const;
  // The table as a fresh run would make it: the header row from the first
  // log in name order, then each log's data row in that order; with a
  // group key, each row's group. The names are left out: the follower
  // keeps them. Only meaningful when Complete.
  RunResult Table() const;

  // The header row of the log last read as the first, "" before any.
  const std::string& header() const { return header_; }
  std::size_t logs() const { return entries_.size(); }
  // Logs read by Poll so far (the run's own reads not counted).
  std::size_t reads() const { return reads_; }
  // Stamps of listed logs looked at by Poll so far.
  std::size_t looks() const { return looks_; }

 private:
  struct Entry {
    platform::FileStamp stamp;
    Clock::time_point still_since;  // when `stamp` was first seen
    unsigned listing = 0;           // the last listing that found the log
    unsigned hot_until = 0;         // looked at every listing before this one
    bool stamp_known = false;
    bool read = false;              // `row` is of the log as `stamp` says
    bool failed = false;            // ... or the log failed to read
    bool read_as_first = false;     // read as the run's first log
    bool has_row = false;           // `row` holds a row of some version
    std::string row;
    std::string group;
  };
  using Log = std::pair<const std::string, Entry>;  // its name and entry

  // True when the log `a` sorts before the log `b` (SortLogNames).
  bool Before(const std::string& a, const std::string& b) const;
  // Puts order_ in the order of SortLogNames after names came or went.
  void Reorder(Clock::time_point now);
  // Notes that `log` stands as `state` and `stamp` say now.
  // Notes that `log` stands as `state` and `stamp` say now; a `fresh` log
  // is new to the follower. True when it is to be read (again).
  bool Note(Log& log, platform::EntryState state, const platform::FileStamp& stamp,
            Clock::time_point now, bool fresh);
  // Takes the log out of the table, saying so when it had a row; its entry
  // goes when order_ is made again.
  void Remove(Log& log, FollowEvents& events);
  // Marks `log` to be read again now, as it stands.
  void ReadAgain(Log& log, Clock::time_point now);
  // Reads what has settled; true when the table changed.
  bool Settle(Clock::time_point now, FollowEvents& events);
  // Reads the log `name`; false when it changed while read (it waits).
  bool ReadLog(const std::string& name, Entry* entry, bool first, Clock::time_point now,
               FollowEvents& events);

  LogPattern parts_;
  std::chrono::nanoseconds settle_;
  std::function<bool()> stop_ = [] { return false; };
  const PathSyntax& syntax_;
  ReadOptions reading_;
  // Names looked up by view, without a string made for each.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries_;
  // The logs in sorted order: entries_'s own, which stay in place.
  std::vector<Log*> order_;
  bool order_stale_ = false;
  std::vector<Log*> added_;  // since order_ was last made
  // The logs in the order of the last listing.
  std::vector<Log*> listed_;
  // Logs gone since order_ was last made: their entries stay until then.
  std::unordered_set<Log*> gone_;
  // The logs not read as they stand (new, changed or to be read again).
  std::unordered_set<Log*> pending_;
  // Every log is to be looked at: the stamps were noted and no run's rows
  // were taken over.
  bool unsorted_ = false;
  // The header rows of the logs read as first, by name: a log that is
  // first again gives its own back.
  std::unordered_map<std::string, std::string> first_headers_;
  std::string header_;              // of the log read as first
  std::string header_of_;           // that log's name
  std::size_t reads_ = 0;
  std::size_t looks_ = 0;
  unsigned listing_ = 0;
  // The next listing looks at every log: none has been looked at by one,
  // or the stamps of a run were taken.
  bool look_at_all_ = true;
  std::size_t sweep_whole_ = static_cast<std::size_t>(-1);
  unsigned sweep_listings_ = 1;
  platform::Collator collator_;
  std::string content_;  // reused for each read
};

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_FOLLOW_H_
