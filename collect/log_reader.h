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

// The read of a log from disk (platform::ReadWholeFile).
bool ReadLogFromDisk(const std::string& path, std::string* content,
                     const AdmitFunction& admit);

// When and how far logs are read ahead.
struct ReadAheadSettings {
  static constexpr std::size_t kWhenSlow = std::numeric_limits<std::size_t>::max();

  // Threads that read ahead once reads are slow; 0 reads every log in turn.
  std::size_t threads = 16;
  // At most this many logs are read ahead of the one the run waits for...
  std::size_t max_logs_ahead = 64;
  // ...and together they hold at most this many bytes. The log the run
  // waits for is read whatever its size, so one huge log still gets read.
  std::uint64_t max_bytes_ahead = 4u << 20;
  // Reads start ahead once the median time of the last `reads_timed`
  // reads is above `slow_read`. On a warm page cache a read takes a few
  // microseconds, and handing logs between threads would cost more than
  // it gains.
  std::chrono::nanoseconds slow_read = std::chrono::microseconds(50);
  std::size_t reads_timed = 15;
  // The position of the first log read ahead whatever the timing, or
  // kWhenSlow to decide by the timing alone.
  std::size_t start_at = kWhenSlow;
};

// Reads the logs `folder` + names[i] for i = 0, 1, 2, ... in this order.
// `names` must stay unchanged while the reader lives. Not copyable.
//
// The destructor stops the reads ahead and joins their threads: a read
// already in flight is finished and its content dropped, and nothing
// further is opened.
class LogReader {
 public:
  LogReader(const std::string& folder, const TextList& names,
            ReadLogFunction read, const ReadAheadSettings& settings);
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // Puts the content of log `index` into *content (its capacity is
  // reused). Must be called with 0, then 1, and so on, each index once.
  // Throws CollectError "Cannot open file %s" (the folder and name as
  // opened) when the log cannot be read, and passes on what the read
  // function threw for that log; logs after it do not count.
  void Read(std::size_t index, std::string* content);

  // Stops the reads ahead and joins their threads. Safe to call again.
  void Stop();

  // True once the threads that read ahead have started.
  bool reading_ahead() const { return !workers_.empty(); }

 private:
  // A log read ahead, in a ring of max_logs_ahead places: place index %
  // size holds the log `index` from its claim until the run takes it.
  struct Slot {
    bool done = false;
    bool ok = false;
    std::exception_ptr error;
    std::uint64_t bytes = 0;  // counted in bytes_held_
    std::string content;
  };

  void ReadInTurn(std::size_t index, std::string* content);
  void TakeReadAhead(std::size_t index, std::string* content);
  bool SlowReadsSoFar() const;
  bool StartReadingAhead(std::size_t first);
  void WorkerLoop();
  bool Admit(std::size_t index, std::uint64_t size);
  std::string PathOf(std::size_t index) const;

  const std::string folder_;
  const TextList& names_;
  const ReadLogFunction read_;
  const ReadAheadSettings settings_;

  // Sequential reads: the durations of the last reads, a ring.
  std::vector<std::chrono::nanoseconds> read_times_;
  std::size_t reads_done_ = 0;

  // Reads ahead, from the log at first_ahead_ on.
  std::size_t first_ahead_ = std::numeric_limits<std::size_t>::max();
  bool start_failed_ = false;  // the system had no thread to spare
  std::vector<std::thread> workers_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  // Each waiter has its own condition, so that each event wakes only a
  // thread that can go on.
  std::condition_variable run_ready_;     // the run's log is done
  std::condition_variable claim_ready_;   // a place in the window is free
  std::condition_variable admit_ready_;   // bytes are free
  bool stop_ = false;
  std::size_t next_claim_ = 0;    // the next log a thread takes up
  std::size_t next_take_ = 0;     // the next log the run takes
  std::size_t run_waits_for_ = std::numeric_limits<std::size_t>::max();
  std::size_t idle_workers_ = 0;
  std::size_t admit_waiters_ = 0;
  std::uint64_t bytes_held_ = 0;
};

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_LOG_READER_H_
