// Reading a run's logs one after another, with reads kept in flight ahead
// of their turn where the storage makes each read wait.
//
// On a network share or a cold disk every open costs a round trip, and a
// reader that reads one log after another spends its time waiting. Once the
// reads it times turn slow, LogReader starts a small pool of threads that
// open and read the next logs while the run works on the current one. The
// run still gets every log in sorted order, on its own thread, with exactly
// the outcome a plain sequential read would have had.
#ifndef LOGCOLLECTOR_COLLECT_LOG_READER_H_
#define LOGCOLLECTOR_COLLECT_LOG_READER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collect/text_list.h"

namespace collect {

// Called by a read once the log is open and its size known, before its
// content is read; may wait until memory is free. A read that gets false
// gives up and returns false.
using AdmitFunction = std::function<bool(std::uint64_t size)>;

// Reads the whole log at `path` into *content, replacing what it held.
// Returns false when the log cannot be opened or read. Calls `admit`, when
// it is set, as described above. May be called from several threads at
// once.
using ReadLogFunction = std::function<bool(
    const std::string& path, std::string* content, const AdmitFunction& admit)>;

// What the run makes of a log besides the header: its data row and, where
// the run groups its rows, the log's group.
struct LogDigest {
  std::string row;
  std::string group;
};

// Makes the digest of log `index` from its `content`, on the thread that
// read it ahead, so that the run's own thread is left to take the digests
// in order. Returns false to leave the log to the run, which then gets its
// content alone. What it throws reaches the run when the run takes that
// log, as a failed read's error does. Called from several threads at once.
using DigestFunction =
    std::function<bool(std::size_t index, const std::string& content, LogDigest* digest)>;

// The read of a log from disk (platform::ReadWholeFile).
bool ReadLogFromDisk(const std::string& path, std::string* content,
                     const AdmitFunction& admit);

// The threads that read ahead from the first log on, on this machine: one
// a core but the run's, and no fewer than two, so that reading and the
// line rules overlap even on two cores; no more than four, which a
// 15-core machine still ran faster with but which would take too much of
// a shared one. 0 on a machine of one core.
std::size_t EarlyReadThreads();

// When and how far logs are read ahead.
struct ReadAheadSettings {
  static constexpr std::size_t kWhenSlow = std::numeric_limits<std::size_t>::max();

  // Threads that read ahead once reads are slow; 0 reads every log in turn.
  std::size_t threads = 16;
  // Threads that read ahead from the first log on, before any read is
  // known to be slow (see EarlyReadThreads). 0 reads in turn until reads
  // turn slow.
  std::size_t early_threads = EarlyReadThreads();
  // Whether the threads that read ahead also digest what they read (the
  // line rules, the row and its group), leaving the run's thread to take
  // the rows in order. A log's read costs about 10 µs of CPU on a warm
  // cache and its digest about 7: with three readers or more, the run's
  // thread alone would apply the rules slower than they read. With two, on
  // two cores, the work is the same either way and the run, with nothing
  // to do but wait, is woken more often: it ran a tenth slower, the
  // window's run too.
  bool digest_ahead = early_threads > 2;
  // Once reads are slow, at first at most this many logs are read ahead
  // of the one the run waits for...
  std::size_t logs_ahead = 1024;
  // ...and together they hold at most this many bytes. The log the run
  // waits for is read whatever its size, so one huge log still gets read.
  std::uint64_t bytes_ahead = 8u << 20;
  // While reads are fast (a warm page cache), and the threads that read
  // from the first log on need not cover any wait, the window is smaller:
  // the buffers of the few logs in it are reused from log to log, where a
  // wide window faulted in fresh pages for each of its logs, and the run
  // finds a log's bytes still in the processor's caches: a run over
  // 20,000 warm logs took about an eighth less CPU time.
  std::size_t fast_logs_ahead = 64;
  std::uint64_t fast_bytes_ahead = 1u << 20;
  // The window fills only where the run takes logs more slowly than they
  // are read. A run that comes back to a full window after at least
  // `burst_gap` away, and then has to wait for a log, takes them in bursts
  // (a display that shows rows in batches, and reads nothing while it
  // draws them): the window doubles, up to these bounds, so that the logs
  // read while it is away last until it leaves again. A run that merely
  // keeps pace with the reads keeps the small window.
  std::size_t max_logs_ahead = 4096;
  std::uint64_t max_bytes_ahead = 32u << 20;
  std::chrono::nanoseconds burst_gap = std::chrono::milliseconds(20);
  // Once the median time the last `reads_timed` reads waited, off the
  // CPU, is above `slow_read`, the threads reading at once double, up to
  // `threads`, each time the run has waited for its logs a quarter of its
  // time or more, and halve each time the window fills, down to
  // `early_threads`. On a warm page cache a read waits for nothing, and
  // more threads than cores would cost more than they gain.
  std::chrono::nanoseconds slow_read = std::chrono::microseconds(50);
  std::size_t reads_timed = 15;
  // The position of the first log read by all `threads` whatever the
  // timing, or kWhenSlow to decide by the timing alone.
  std::size_t start_at = kWhenSlow;
};

// Reads the logs `folder` + names[i] for i = 0, 1, 2, ... in this order,
// and with `digest`, digests those it reads ahead. `names` must stay
// unchanged while the reader lives. Not copyable.
//
// The destructor stops the reads ahead and joins their threads: a read
// already in flight is finished and its content dropped, and nothing
// further is opened.
class LogReader {
 public:
  LogReader(const std::string& folder, const TextList& names,
            ReadLogFunction read, const ReadAheadSettings& settings,
            DigestFunction digest = nullptr);
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // Puts the content of log `index` into *content (its capacity is
  // reused). Must be called with 0, then 1, and so on, each index once.
  // Returns true when the log was digested where it was read: *digest (its
  // buffers reused too) then holds the digest, which the caller must not
  // make again; with a null `digest`, never. Throws CollectError "Cannot
  // open file %s" (the folder and name as opened) when the log cannot be
  // read, and passes on what the read function or the digest threw for
  // that log; logs after it do not count.
  bool Read(std::size_t index, std::string* content, LogDigest* digest = nullptr);

  // Stops the reads ahead and joins their threads. Safe to call again.
  void Stop();

  // The threads that read ahead so far.
  std::size_t threads_started() const { return workers_.size(); }
  // How many logs, and bytes, may be read ahead now.
  std::size_t logs_ahead() const { return logs_ahead_; }
  std::uint64_t bytes_ahead() const { return bytes_ahead_; }

 private:
  // A log read ahead, in a ring of max_logs_ahead places: place index %
  // size holds the log `index` from its claim until the run takes it.
  struct Slot {
    bool done = false;
    bool ok = false;
    std::exception_ptr error;
    std::uint64_t bytes = 0;  // counted in bytes_held_
    bool waits_for_bytes = false;
    bool digested = false;
    std::string content;
    LogDigest digest;
  };

  void ReadInTurn(std::size_t index, std::string* content);
  bool TakeReadAhead(std::size_t index, std::string* content, LogDigest* digest);
  // A log that could not be read ahead is read again on the run's thread:
  // only a read that fails in turn is the log's error.
  void ReadAgainInTurn(std::size_t index, std::string* content);
  // Stops the threads claiming logs and waits until none is reading, each
  // read waiting for bytes given up: then no read ahead holds a descriptor.
  void PauseReadsAhead();
  // Keeps the time a read waited (nothing when it is not known).
  void RecordReadTime(std::optional<std::chrono::nanoseconds> waited);
  bool SlowReadsSoFar();
  // `reads_slow`: the reads in turn were slow; else the window starts at
  // its bounds for fast reads.
  bool StartReadingAhead(std::size_t first, std::size_t threads, bool reads_slow);
  // The window takes its bounds for slow reads (under mutex_).
  void WidenForSlowReads();
  void AddWorkers(std::size_t threads);
  void WorkerLoop();
  bool Admit(std::size_t index, std::uint64_t size);
  // A log is left to read and the window has room for it (under mutex_).
  bool CanClaim() const;
  // The run is about to wait for its log (under mutex_).
  void WidenIfTheWindowHeldReadsBack();
  // Starts measuring anew how much of its time the run waits (under mutex_).
  void RestartPace();
  void WakeRunIfItsLogIsDone();
  void KeepSpare(std::string* buffer);
  std::string PathOf(std::size_t index) const;

  const std::string folder_;
  const TextList& names_;
  const ReadLogFunction read_;
  const ReadAheadSettings settings_;
  const DigestFunction digest_;

  // The durations of the last reads, a ring; the run's own reads until the
  // threads start, theirs (under mutex_) after.
  std::vector<std::chrono::nanoseconds> read_times_;
  std::vector<std::chrono::nanoseconds> sorted_times_;  // scratch for the median
  std::size_t reads_done_ = 0;
  bool time_cpu_in_turn_ = false;  // the run's next read in turn is timed on the CPU clock

  // Reads ahead, from the log at first_ahead_ on.
  std::size_t first_ahead_ = std::numeric_limits<std::size_t>::max();
  bool start_failed_ = false;  // the system had no thread to spare
  std::vector<std::thread> workers_;
  // Lowered when the system has no thread to spare, and when reads ahead
  // fail that succeed in turn (no descriptor to spare). The run's thread
  // only.
  std::size_t max_workers_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  // Each waiter has its own condition, so that each event wakes only a
  // thread that can go on.
  std::condition_variable run_ready_;     // the run's log is done
  std::condition_variable claim_ready_;   // places in the window are free
  std::condition_variable admit_ready_;   // bytes are free
  bool stop_ = false;
  bool slow_ = false;             // the threads' reads turned slow
  bool paused_ = false;           // see PauseReadsAhead
  std::size_t next_claim_ = 0;    // the next log a thread takes up
  std::size_t next_take_ = 0;     // the next log the run takes
  static constexpr std::size_t kNobody = std::numeric_limits<std::size_t>::max();
  std::size_t run_waits_for_ = kNobody;  // the log the run sleeps for
  std::size_t idle_workers_ = 0;
  std::size_t admit_waiters_ = 0;
  std::uint64_t bytes_held_ = 0;
  // The window's bounds now (under mutex_), and whether it was full when
  // the run came back from a burst since it last waited.
  std::size_t logs_ahead_;
  std::uint64_t bytes_ahead_;
  bool window_was_full_ = false;
  bool full_at_last_take_ = false;
  std::chrono::steady_clock::time_point last_take_{};  // when the run last came for a log
  // How many threads may read at once (under mutex_), and how many do. The
  // others wait, until the run waits too long for its logs.
  std::size_t readers_allowed_ = 0;
  std::size_t reading_ = 0;
  // Since when, and how long in that time, the run waited (under mutex_).
  std::chrono::steady_clock::time_point pace_since_{};
  std::chrono::nanoseconds waited_{0};
  // Buffers of logs the run has finished with, for the next reads.
  std::vector<std::string> spares_;
  std::uint64_t spare_bytes_ = 0;
};

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_LOG_READER_H_
