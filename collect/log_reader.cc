#include "collect/log_reader.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "collect/collect_error.h"
#include "platform/platform.h"

namespace collect {
namespace {

// Buffers of logs the run is done with are kept for the next reads, while
// each is of an ordinary log's size and all together hold no more than the
// window may (at least 1 MB): once the window has filled, the reads reuse
// the buffers it filled with and stop allocating, so that no thread's
// allocator keeps freed buffers of its own. A huge log's buffer is freed,
// so that the reader never holds more than its byte bound for long.
constexpr std::size_t kKeptCapacity = 256u << 10;
constexpr std::uint64_t kKeptBytes = 1u << 20;

// While reads are fast, a run that waits for its log is woken once this
// many logs are ready: a sleep and a wake-up per log would cost about as
// much as the read itself.
constexpr std::size_t kWakeBatch = 16;

// Times a read by how long it waited, off the CPU. A read from a warm page
// cache waits for nothing however long it takes (a fresh buffer's page
// faults alone can take 50 µs in a virtual machine), and more threads
// would only slow it down; a read from slow storage waits. The thread's
// CPU clock costs a system call at either end, about as much as a quarter
// of a warm read here, so a thread takes it only for a read that follows
// one that took long.
class ReadTimer {
 public:
  explicit ReadTimer(bool with_cpu)
      : wall_start_(std::chrono::steady_clock::now()),
        cpu_start_(with_cpu && HasCpuClock() ? platform::ThreadCpuTime() : kUnknown) {}

  // The time the read waited, less `held_back` (waiting for the window is
  // no slow read). Unknown (nullopt) for a read that took long and was not
  // timed on the CPU clock. Sets *with_cpu_next for the thread's next read.
  std::optional<std::chrono::nanoseconds> Waited(std::chrono::nanoseconds slow,
                                                 std::chrono::nanoseconds held_back,
                                                 bool* with_cpu_next) const {
    // The CPU clock is read first and the wall clock last, so that the
    // CPU time taken lies within the wall time.
    const std::chrono::nanoseconds cpu_end =
        cpu_start_ != kUnknown ? platform::ThreadCpuTime() : kUnknown;
    const std::chrono::nanoseconds wall =
        std::chrono::steady_clock::now() - wall_start_ - held_back;
    *with_cpu_next = wall > slow;
    if (wall <= slow) return wall;
    if (cpu_end != kUnknown) return wall - (cpu_end - cpu_start_);
    // Where the system counts no thread's CPU time finely, the wall time
    // is all there is.
    if (!HasCpuClock()) return wall;
    return std::nullopt;
  }

 private:
  static constexpr std::chrono::nanoseconds kUnknown{-1};
  static bool HasCpuClock() {
    static const bool has = platform::ThreadCpuTime() != kUnknown;
    return has;
  }
  const std::chrono::steady_clock::time_point wall_start_;
  const std::chrono::nanoseconds cpu_start_;
};

}  // namespace

std::size_t EarlyReadThreads() {
  const std::size_t cores = std::thread::hardware_concurrency();
  if (cores < 2) return 0;
  return std::clamp<std::size_t>(cores - 1, 2, 4);
}

bool ReadLogFromDisk(const std::string& path, std::string* content,
                     const AdmitFunction& admit) {
  return platform::ReadWholeFile(path, content, admit);
}

LogReader::LogReader(const std::string& folder, const TextList& names,
                     ReadLogFunction read, const ReadAheadSettings& settings,
                     DigestFunction digest)
    : folder_(folder),
      names_(names),
      read_(std::move(read)),
      settings_(settings),
      digest_(std::move(digest)),
      max_workers_(settings.threads),
      logs_ahead_(std::max<std::size_t>(1, std::min(settings.logs_ahead, settings.max_logs_ahead))),
      bytes_ahead_(std::min(settings.bytes_ahead, settings.max_bytes_ahead)) {
  read_times_.reserve(settings_.reads_timed);
}

LogReader::~LogReader() { Stop(); }

void LogReader::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  claim_ready_.notify_all();
  admit_ready_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

std::string LogReader::PathOf(std::size_t index) const {
  std::string path;
  path.reserve(folder_.size() + names_[index].size());
  return path.append(folder_).append(names_[index]);
}

bool LogReader::Read(std::size_t index, std::string* content, LogDigest* digest) {
  if (index >= first_ahead_) return TakeReadAhead(index, content, digest);
  const bool can_start = settings_.threads > 0 && settings_.max_logs_ahead > 0 &&
                         index + 1 < names_.size();
  if (can_start) {
    const std::size_t threads =
        index >= settings_.start_at ? settings_.threads
        : index == 0                ? std::min(settings_.early_threads, settings_.threads)
                                    : 0;
    if (threads > 0 && StartReadingAhead(index, threads, index >= settings_.start_at)) {
      return TakeReadAhead(index, content, digest);
    }
  }
  ReadInTurn(index, content);
  if (can_start && settings_.start_at == ReadAheadSettings::kWhenSlow && SlowReadsSoFar()) {
    StartReadingAhead(index + 1, settings_.threads, true);
  }
  return false;
}

void LogReader::ReadInTurn(std::size_t index, std::string* content) {
  const std::string path = PathOf(index);
  const ReadTimer timer(time_cpu_in_turn_);
  const bool ok = read_(path, content, nullptr);
  const auto waited = timer.Waited(settings_.slow_read, {}, &time_cpu_in_turn_);
  if (!ok) throw CollectError("Cannot open file " + path);
  RecordReadTime(waited);
}

void LogReader::RecordReadTime(std::optional<std::chrono::nanoseconds> waited) {
  if (!waited) return;
  const std::chrono::nanoseconds took = *waited;
  if (read_times_.size() < settings_.reads_timed) {
    read_times_.push_back(took);
  } else if (!read_times_.empty()) {
    read_times_[reads_done_ % read_times_.size()] = took;
  }
  ++reads_done_;
}

bool LogReader::SlowReadsSoFar() {
  if (read_times_.empty() || read_times_.size() < settings_.reads_timed) {
    return false;
  }
  sorted_times_.assign(read_times_.begin(), read_times_.end());
  const auto middle =
      sorted_times_.begin() + static_cast<std::ptrdiff_t>(sorted_times_.size() / 2);
  std::nth_element(sorted_times_.begin(), middle, sorted_times_.end());
  return *middle > settings_.slow_read;
}

bool LogReader::StartReadingAhead(std::size_t first, std::size_t threads, bool reads_slow) {
  if (start_failed_) return false;
  first_ahead_ = first;
  next_claim_ = first;
  next_take_ = first;
  slots_ = std::vector<Slot>(std::min(settings_.max_logs_ahead, names_.size() - first));
  logs_ahead_ = std::min(logs_ahead_, slots_.size());
  if (!reads_slow) {
    logs_ahead_ = std::max<std::size_t>(1, std::min(logs_ahead_, settings_.fast_logs_ahead));
    bytes_ahead_ = std::min(bytes_ahead_, settings_.fast_bytes_ahead);
  }
  readers_allowed_ = threads;
  RestartPace();
  // The run has not been away before its first log: a window full then is
  // no burst's.
  last_take_ = std::chrono::steady_clock::now();
  AddWorkers(threads);
  if (workers_.empty()) {
    // The system has no thread to spare: the logs are read in turn.
    first_ahead_ = std::numeric_limits<std::size_t>::max();
    start_failed_ = true;
  }
  return !workers_.empty();
}

void LogReader::AddWorkers(std::size_t threads) {
  const std::size_t count =
      std::min({threads, max_workers_, names_.size() - first_ahead_});
  try {
    while (workers_.size() < count) workers_.emplace_back(&LogReader::WorkerLoop, this);
  } catch (const std::system_error&) {
    // No thread to spare: those started so far do the work.
    max_workers_ = workers_.size();
  }
}

bool LogReader::TakeReadAhead(std::size_t index, std::string* content, LogDigest* digest) {
  if (index == settings_.start_at) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      readers_allowed_ = settings_.threads;
    }
    AddWorkers(settings_.threads);
  }
  Slot& slot = slots_[index % slots_.size()];
  bool ok = false;
  bool digested = false;
  bool grow = false;
  std::exception_ptr error;
  std::string finished;  // the buffer of the log the run is done with
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool full = next_claim_ == next_take_ + logs_ahead_ || admit_waiters_ > 0;
    const auto arrived = std::chrono::steady_clock::now();
    if (full && arrived - last_take_ >= settings_.burst_gap) window_was_full_ = true;
    last_take_ = arrived;
    // The reads outran the run: half as many threads will do, but never
    // fewer than read from the first log on. A run that takes its logs in
    // bursts (a display drawing) fills the window at every burst: halved
    // each time, they would soon leave it one thread to read (and digest)
    // everything. Each time the window fills counts once.
    const std::size_t fewest = std::max<std::size_t>(
        1, std::min({settings_.early_threads, settings_.threads, max_workers_}));
    if (full && !full_at_last_take_ && readers_allowed_ > fewest) {
      readers_allowed_ = std::max(readers_allowed_ / 2, fewest);
      RestartPace();
    }
    full_at_last_take_ = full;
    if (!slot.done) {
      WidenIfTheWindowHeldReadsBack();
      run_waits_for_ = index;
      const auto wait_start = std::chrono::steady_clock::now();
      run_ready_.wait(lock, [&] { return slot.done; });
      run_waits_for_ = kNobody;
      // Reads that keep the run waiting a quarter of its time or more get
      // twice as many threads. A run that waits briefly between long
      // spells of other work (a display drawing its rows) does not need
      // them, and more threads would only compete with it for the cores.
      const auto now = std::chrono::steady_clock::now();
      waited_ += now - wait_start;
      if (slow_ && readers_allowed_ < max_workers_ && 4 * waited_ >= now - pace_since_) {
        readers_allowed_ = std::min(2 * readers_allowed_, max_workers_);
        RestartPace();
        grow = true;
      }
    }
    content->swap(slot.content);
    finished.swap(slot.content);
    KeepSpare(&finished);
    if (slot.digested && digest != nullptr) {
      // The run's digest buffers go to the slot, for its next log.
      std::swap(*digest, slot.digest);
      digested = true;
    }
    slot.digested = false;
    ok = slot.ok;
    error = std::move(slot.error);
    slot.error = nullptr;
    bytes_held_ -= slot.bytes;
    slot.bytes = 0;
    slot.done = false;
    ++next_take_;
    // Idle threads wait until a quarter of the window is free, and then
    // read on without a wake-up per log.
    const std::size_t free_places = next_take_ + logs_ahead_ - next_claim_;
    if (idle_workers_ > 0 && reading_ < readers_allowed_ && next_claim_ < names_.size() &&
        free_places >= std::max<std::size_t>(1, logs_ahead_ / 4)) {
      claim_ready_.notify_one();
    }
    // Threads waiting for bytes look again once a quarter of the bound is
    // free, or when the log one of them holds is now the run's next.
    if (admit_waiters_ > 0 &&
        (bytes_held_ <= bytes_ahead_ - bytes_ahead_ / 4 ||
         slots_[next_take_ % slots_.size()].waits_for_bytes)) {
      admit_ready_.notify_all();
    }
  }
  if (grow) {
    AddWorkers(readers_allowed_);
    claim_ready_.notify_all();
  }
  if (error) std::rethrow_exception(error);
  if (!ok) ReadAgainInTurn(index, content);
  return digested;
}

void LogReader::ReadAgainInTurn(std::size_t index, std::string* content) {
  const std::string path = PathOf(index);
  const std::size_t allowed = readers_allowed_;  // the run's thread alone changes it
  if (!read_(path, content, nullptr)) {
    // The reads ahead may hold every descriptor the system grants the
    // process: the log's last try comes once they have all closed theirs,
    // so that a log that exists is never reported for the run's own reads.
    PauseReadsAhead();
    if (!read_(path, content, nullptr)) throw CollectError("Cannot open file " + path);
  }
  // The log was readable: what failed ahead was the moment (no descriptor
  // or memory to spare with so many logs open at once). Half as many
  // threads read from now on, and their number never grows back.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
    max_workers_ = std::max<std::size_t>(1, std::min(allowed, max_workers_) / 2);
    readers_allowed_ = max_workers_;
    RestartPace();
  }
  claim_ready_.notify_all();
}

void LogReader::PauseReadsAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  paused_ = true;
  readers_allowed_ = 0;  // no thread claims another log
  admit_ready_.notify_all();  // those waiting for bytes give up their logs
  run_ready_.wait(lock, [this] { return reading_ == 0; });
}

void LogReader::KeepSpare(std::string* buffer) {
  const std::uint64_t capacity = buffer->capacity();
  if (capacity == 0 || capacity > kKeptCapacity ||
      spare_bytes_ + capacity > std::max(kKeptBytes, bytes_ahead_)) {
    return;  // freed by its owner, outside the lock
  }
  spare_bytes_ += capacity;
  spares_.push_back(std::move(*buffer));
}

void LogReader::WorkerLoop() {
  bool time_cpu = false;  // see ReadTimer
  for (;;) {
    std::size_t index;
    bool timing;  // the reads are not known to be slow yet
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto may_go_on = [&] {
        return stop_ || (CanClaim() && reading_ < readers_allowed_);
      };
      if (!may_go_on()) {
        // The run may be waiting for a log this thread read without waking
        // it (the wake-ups come a batch at a time): it must not wait on a
        // thread that sleeps.
        WakeRunIfItsLogIsDone();
        ++idle_workers_;
        claim_ready_.wait(lock, may_go_on);
        --idle_workers_;
      }
      if (stop_) return;
      index = next_claim_++;
      timing = !slow_;
      ++reading_;
      // Wake a brother while there is more to read: the run wakes one
      // thread per quarter of the window.
      if (idle_workers_ > 0 && CanClaim() && reading_ < readers_allowed_) {
        claim_ready_.notify_one();
      }
      if (!spares_.empty()) {
        Slot& slot = slots_[index % slots_.size()];
        spare_bytes_ -= spares_.back().capacity();
        slot.content.swap(spares_.back());
        spares_.pop_back();
      }
    }
    Slot& slot = slots_[index % slots_.size()];
    bool ok = false;
    std::exception_ptr error;
    std::chrono::nanoseconds held_back{0};  // waiting for bytes is no slow read
    const ReadTimer timer(timing && time_cpu);
    try {
      ok = read_(PathOf(index), &slot.content, [this, index, &held_back](std::uint64_t size) {
        const auto wait_start = std::chrono::steady_clock::now();
        const bool admitted = Admit(index, size);
        held_back += std::chrono::steady_clock::now() - wait_start;
        return admitted;
      });
    } catch (...) {
      error = std::current_exception();
    }
    const auto waited = timer.Waited(settings_.slow_read, held_back, &time_cpu);
    bool digested = false;
    if (ok && !error && digest_) {
      try {
        digested = digest_(index, slot.content, &slot.digest);
      } catch (...) {
        error = std::current_exception();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --reading_;
    if (paused_ && reading_ == 0) run_ready_.notify_one();
    slot.ok = ok;
    slot.digested = digested;
    slot.error = std::move(error);
    slot.done = true;
    // The run is woken once a batch past its log is ready, or at once when
    // reads are slow; and always before this thread may stop reading.
    if (run_waits_for_ != kNobody &&
        (slow_ || !CanClaim() || index >= run_waits_for_ + kWakeBatch - 1)) {
      WakeRunIfItsLogIsDone();
    }
    // Until they turn slow the threads time their reads; the run grows
    // the pool when they do.
    if (!slow_) {
      RecordReadTime(waited);
      if (reads_done_ % 4 == 0 && SlowReadsSoFar()) {
        slow_ = true;
        WidenForSlowReads();
      }
    }
  }
}

void LogReader::RestartPace() {
  pace_since_ = std::chrono::steady_clock::now();
  waited_ = std::chrono::nanoseconds(0);
}

bool LogReader::CanClaim() const {
  return next_claim_ < names_.size() && next_claim_ < next_take_ + logs_ahead_;
}

void LogReader::WidenIfTheWindowHeldReadsBack() {
  if (!window_was_full_) return;
  window_was_full_ = false;
  const std::size_t logs = std::min(2 * logs_ahead_, slots_.size());
  const std::uint64_t bytes = std::min(2 * bytes_ahead_, settings_.max_bytes_ahead);
  if (logs == logs_ahead_ && bytes == bytes_ahead_) return;
  logs_ahead_ = logs;
  bytes_ahead_ = bytes;
  claim_ready_.notify_all();
  admit_ready_.notify_all();
}

void LogReader::WidenForSlowReads() {
  const std::size_t logs = std::min({settings_.logs_ahead, settings_.max_logs_ahead, slots_.size()});
  const std::uint64_t bytes = std::min(settings_.bytes_ahead, settings_.max_bytes_ahead);
  if (logs <= logs_ahead_ && bytes <= bytes_ahead_) return;
  logs_ahead_ = std::max(logs_ahead_, logs);
  bytes_ahead_ = std::max(bytes_ahead_, bytes);
  claim_ready_.notify_all();
  admit_ready_.notify_all();
}

void LogReader::WakeRunIfItsLogIsDone() {
  if (run_waits_for_ != kNobody && slots_[run_waits_for_ % slots_.size()].done) {
    run_ready_.notify_one();
  }
}

bool LogReader::Admit(std::size_t index, std::uint64_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_ && !paused_ && index != next_take_ &&
         bytes_held_ + size > bytes_ahead_) {
    Slot& slot = slots_[index % slots_.size()];
    WakeRunIfItsLogIsDone();
    ++admit_waiters_;
    slot.waits_for_bytes = true;
    admit_ready_.wait(lock);
    slot.waits_for_bytes = false;
    --admit_waiters_;
  }
  // A paused read gives up its log, and its descriptor, at once.
  if (stop_ || paused_) return false;
  bytes_held_ += size;
  slots_[index % slots_.size()].bytes += size;
  return true;
}

}  // namespace collect
