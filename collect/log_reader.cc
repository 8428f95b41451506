#include "collect/log_reader.h"

#include <algorithm>
#include <utility>

#include "collect/collect_error.h"
#include "platform/platform.h"

namespace collect {
namespace {

// A buffer handed back to the ring keeps its memory for the next log only
// while it is of an ordinary log's size; a huge log's buffer is freed, so
// that the ring never holds more than its byte bound for long.
constexpr std::size_t kKeptCapacity = 256u << 10;

}  // namespace

bool ReadLogFromDisk(const std::string& path, std::string* content,
                     const AdmitFunction& admit) {
  return platform::ReadWholeFile(path, content, admit);
}

LogReader::LogReader(const std::string& folder, const TextList& names,
                     ReadLogFunction read, const ReadAheadSettings& settings)
    : folder_(folder),
      names_(names),
      read_(std::move(read)),
      settings_(settings) {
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

void LogReader::Read(std::size_t index, std::string* content) {
  if (index >= first_ahead_) {
    TakeReadAhead(index, content);
    return;
  }
  const bool can_start = settings_.threads > 0 && settings_.max_logs_ahead > 0 &&
                         index + 1 < names_.size();
  if (can_start && index >= settings_.start_at && StartReadingAhead(index)) {
    TakeReadAhead(index, content);
    return;
  }
  ReadInTurn(index, content);
  if (can_start && settings_.start_at == ReadAheadSettings::kWhenSlow &&
      SlowReadsSoFar()) {
    StartReadingAhead(index + 1);
  }
}

void LogReader::ReadInTurn(std::size_t index, std::string* content) {
  const std::string path = PathOf(index);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = read_(path, content, nullptr);
  const auto took = std::chrono::steady_clock::now() - start;
  if (!ok) throw CollectError("Cannot open file " + path);
  if (read_times_.size() < settings_.reads_timed) {
    read_times_.push_back(took);
  } else if (!read_times_.empty()) {
    read_times_[reads_done_ % read_times_.size()] = took;
  }
  ++reads_done_;
}

bool LogReader::SlowReadsSoFar() const {
  if (read_times_.empty() || read_times_.size() < settings_.reads_timed) {
    return false;
  }
  std::vector<std::chrono::nanoseconds> times = read_times_;
  const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
  std::nth_element(times.begin(), middle, times.end());
  return *middle > settings_.slow_read;
}

bool LogReader::StartReadingAhead(std::size_t first) {
  if (start_failed_) return false;
  first_ahead_ = first;
  next_claim_ = first;
  next_take_ = first;
  slots_.resize(settings_.max_logs_ahead);
  const std::size_t count =
      std::min(settings_.threads, names_.size() - first);
  workers_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) {
      workers_.emplace_back(&LogReader::WorkerLoop, this);
    }
  } catch (const std::system_error&) {
    // The system has no thread to spare: the threads started so far do
    // the work. Without any, the logs are read in turn.
    if (workers_.empty()) {
      first_ahead_ = std::numeric_limits<std::size_t>::max();
      start_failed_ = true;
    }
  }
  return reading_ahead();
}

void LogReader::TakeReadAhead(std::size_t index, std::string* content) {
  Slot& slot = slots_[index % slots_.size()];
  bool ok = false;
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!slot.done) {
      run_waits_for_ = index;
      run_ready_.wait(lock, [&] { return slot.done; });
      run_waits_for_ = std::numeric_limits<std::size_t>::max();
    }
    content->swap(slot.content);
    if (slot.content.capacity() > kKeptCapacity) {
      std::string().swap(slot.content);
    }
    ok = slot.ok;
    error = std::move(slot.error);
    slot.error = nullptr;
    bytes_held_ -= slot.bytes;
    slot.bytes = 0;
    slot.done = false;
    ++next_take_;
    // One more place in the window: one idle thread can take it up.
    if (idle_workers_ > 0 && next_claim_ < names_.size()) {
      claim_ready_.notify_one();
    }
    // A thread may wait for bytes, or its log may just have become the
    // next one the run takes; either way it looks again.
    if (admit_waiters_ > 0) admit_ready_.notify_all();
  }
  if (error) std::rethrow_exception(error);
  if (!ok) throw CollectError("Cannot open file " + PathOf(index));
}

void LogReader::WorkerLoop() {
  for (;;) {
    std::size_t index;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_workers_;
      claim_ready_.wait(lock, [&] {
        return stop_ || (next_claim_ < names_.size() &&
                         next_claim_ < next_take_ + slots_.size());
      });
      --idle_workers_;
      if (stop_) return;
      index = next_claim_++;
    }
    Slot& slot = slots_[index % slots_.size()];
    bool ok = false;
    std::exception_ptr error;
    try {
      ok = read_(PathOf(index), &slot.content,
                 [this, index](std::uint64_t size) { return Admit(index, size); });
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    slot.done = true;
    slot.ok = ok;
    slot.error = std::move(error);
    if (run_waits_for_ == index) run_ready_.notify_one();
  }
}

bool LogReader::Admit(std::size_t index, std::uint64_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_ && index != next_take_ &&
         bytes_held_ + size > settings_.max_bytes_ahead) {
    ++admit_waiters_;
    admit_ready_.wait(lock);
    --admit_waiters_;
  }
  if (stop_) return false;
  bytes_held_ += size;
  slots_[index % slots_.size()].bytes += size;
  return true;
}

}  // namespace collect
