// Following a folder: the result table of a log pattern kept current while
// logs are added, rewritten and removed, without reading a log again
// unless it changed.
#ifndef LOGCOLLECTOR_COLLECT_FOLLOW_H_
#define LOGCOLLECTOR_COLLECT_FOLLOW_H_

#include <chrono>
#include <cstddef>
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
// log in pieces).
class LogFollower {
 public:
  using Clock = std::chrono::steady_clock;

  // `pattern` must hold a "*" in its file-name part.
  LogFollower(std::string_view pattern, std::chrono::nanoseconds settle,
              const PathSyntax& syntax = kNativePaths,
              const ReadOptions& reading = ReadOptions());

  // How long a new or changed log must hold still before it is read.
  void set_settle(std::chrono::nanoseconds settle) { settle_ = settle; }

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

  // True when every listed log has been read as it now stands.
  bool Settled() const;
  // True when a fresh run would write files: some log is listed, and none
  // fails.
  bool Complete() const;
  // The table as a fresh run would make it: the header row from the first
  // log in name order, then each log's data row in that order; with a
  // group key, each row's group. Only meaningful when Complete.
  RunResult Table() const;

  // The header row of the log last read as the first, "" before any.
  const std::string& header() const { return header_; }
  std::size_t logs() const { return entries_.size(); }
  // Logs read by Poll so far (the run's own reads not counted).
  std::size_t reads() const { return reads_; }

 private:
  struct Entry {
    platform::FileStamp stamp;
    bool stamp_known = false;
    Clock::time_point still_since;  // when `stamp` was first seen
    bool read = false;              // `row` is of the log as `stamp` says
    bool failed = false;            // ... or the log failed to read
    bool read_as_first = false;     // read as the run's first log
    bool has_row = false;           // `row` holds a row of some version
    unsigned listing = 0;           // the last listing that found the log
    std::string row;
    std::string group;
    std::string header;             // its header row, when read as first
  };

  // True when the log `a` sorts before the log `b` (SortLogNames).
  bool Before(const std::string& a, const std::string& b) const;
  // Puts order_ in the order of SortLogNames after names came or went.
  void Reorder();
  // Reads the log `name`; false when it changed while read (it waits).
  bool ReadLog(const std::string& name, Entry* entry, bool first, Clock::time_point now,
               FollowEvents& events);

  LogPattern parts_;
  std::chrono::nanoseconds settle_;
  const PathSyntax& syntax_;
  ReadOptions reading_;
  std::unordered_map<std::string, Entry> entries_;
  std::vector<std::string> order_;  // the names in sorted order
  bool order_stale_ = false;
  std::vector<std::string> added_;          // since order_ was last made
  std::unordered_set<std::string> removed_;  // likewise
  std::string header_;              // of the log read as first
  std::string header_of_;           // that log's name
  std::size_t reads_ = 0;
  unsigned listing_ = 0;
  platform::Collator collator_;
  std::string content_;  // reused for each read
};

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_FOLLOW_H_
