// Reading logs ahead of their turn: whatever the pool, the delays and the
// faults, a run must deliver what reading one log after another delivers,
// and leave no thread running and no file open behind it.
#include "collect/log_reader.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "collect/collect_error.h"
#include "collect/collection_run.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace collect {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

constexpr int kLogs = 40;

std::string LogName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "Log%03d.txt", index);
  return name;
}

std::string LogText(int index) {
  std::string text = "Test Date: day " + std::to_string(index) + "\r\n";
  for (int channel = 0; channel < 3 + index % 4; ++channel) {
    const std::string prefix = "Test Result Channel " + std::to_string(channel) + " ";
    text += prefix + "Name: Rail " + std::to_string(channel) + "\r\n";
    text += prefix + "Volts DC measured: " + std::to_string(index * 10 + channel) + "\r\n";
  }
  return text;
}

// A folder of kLogs logs, Log000.txt to Log039.txt: their sorted order is
// their number.
class LogFolder {
 public:
  LogFolder() {
    for (int i = 0; i < kLogs; ++i) WriteFile(dir_ / LogName(i), LogText(i));
  }
  std::string Pattern() const { return dir_ / "Log*.txt"; }
  std::string Path(int index) const { return dir_ / LogName(index); }
  // With its delimiter at the end, as a run's folder is.
  std::string Folder() const { return dir_ / ""; }

 private:
  TempDir dir_;
};

struct InjectedFault : std::runtime_error {
  InjectedFault() : std::runtime_error("injected fault") {}
};
struct SinkStop : std::runtime_error {
  SinkStop() : std::runtime_error("sink stopped the run") {}
};

// What a run did, for comparison with the sequential run.
struct Outcome {
  std::vector<std::string> rows;
  std::vector<std::string> progress;
  std::string error;  // empty when the run ended normally
  bool operator==(const Outcome&) const = default;
};

// Where `actual` first departs from `expected`: the error, the first row
// that differs (both texts), or the first step of progress that differs.
testing::AssertionResult SameOutcome(const Outcome& actual, const Outcome& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  if (actual.error != expected.error) {
    failure << "error '" << actual.error << "', expected '" << expected.error << "'; ";
  }
  const auto first_difference = [&failure](const char* what,
                                           const std::vector<std::string>& got,
                                           const std::vector<std::string>& want) {
    const std::size_t common = std::min(got.size(), want.size());
    std::size_t i = 0;
    while (i < common && got[i] == want[i]) ++i;
    if (i < common) {
      failure << what << " " << i << " is '" << got[i] << "', expected '" << want[i] << "'; ";
    } else if (got.size() != want.size()) {
      failure << got.size() << " " << what << "s, expected " << want.size() << "; ";
    }
  };
  first_difference("row", actual.rows, expected.rows);
  first_difference("progress step", actual.progress, expected.progress);
  return failure;
}

// Counts the threads other than the run's that are alive: each marks
// itself on its first read, and the mark goes when the thread ends.
std::atomic<int> g_live_pool_threads{0};
struct PoolThreadMark {
  PoolThreadMark() { ++g_live_pool_threads; }
  ~PoolThreadMark() { --g_live_pool_threads; }
};

// The faults a read or the sink injects, by log number; -1 for none.
struct Faults {
  int fail_at = -1;        // the read reports that the log cannot be opened
  int also_fail_at = -1;   // a second failing log, later in sorted order
  int throw_at = -1;       // the read throws
  int bad_line_at = -1;    // the log holds a channel line with a bad number
  // The log names a channel -1: a fault in the first log, whose names
  // count, and nothing in any other.
  int negative_name_at = -1;
  int sink_throws_at_row = -1;
  int slow_from = kLogs;   // reads from this log on take at least 1 ms
  bool jitter = true;      // reads take 0, 0.2 or 0.4 ms, so that they end out of order
};

// Runs a collection over `folder` with the faults injected, checking on
// the way that every read stays within the window and that reads run on
// the run's thread exactly before `settings.start_at`.
class FaultyRun : public RunSink {
 public:
  FaultyRun(const LogFolder& folder, const Faults& faults) : folder_(folder), faults_(faults) {}

  Outcome Run(const ReadAheadSettings& settings) {
    settings_ = settings;
    run_thread_ = std::this_thread::get_id();
    ReadOptions reading;
    reading.read = [this](const std::string& path, std::string* content,
                          const AdmitFunction& admit) { return Read(path, content, admit); };
    reading.read_ahead = settings;
    try {
      RunCollection(folder_.Pattern(), *this, kNativePaths, reading);
    } catch (const CollectError& error) {
      outcome_.error = std::string("CollectError: ") + error.what();
      if (error.has_location()) {
        outcome_.error += " at " + error.log_path() + ":" + std::to_string(error.line_number());
      }
    } catch (const std::exception& error) {
      outcome_.error = error.what();
    }
    // Whatever ended the run, nothing of it goes on.
    EXPECT_EQ(in_flight_.load(), 0);
    EXPECT_EQ(g_live_pool_threads.load(), 0);
    return outcome_;
  }

  void RowCompleted(std::string_view row) override {
    if (static_cast<int>(outcome_.rows.size()) == faults_.sink_throws_at_row) throw SinkStop();
    outcome_.rows.emplace_back(row);
  }
  void Progress(std::size_t read, std::size_t total) override {
    outcome_.progress.push_back(std::to_string(read) + "/" + std::to_string(total));
    logs_done_ = read;
  }

  // The threads other than the run's that read logs, and the first log
  // one of them read (-1: none).
  std::size_t pool_threads() const { return pool_threads_.size(); }
  int first_read_ahead() const { return first_read_ahead_; }

 private:
  bool Read(const std::string& path, std::string* content, const AdmitFunction& admit) {
    ++in_flight_;
    struct Leave {
      std::atomic<int>& count;
      ~Leave() { --count; }
    } leave{in_flight_};
    int index = -1;
    for (int i = 0; i < kLogs && index < 0; ++i) {
      if (path == folder_.Path(i)) index = i;
    }
    EXPECT_GE(index, 0) << path;

    const bool on_run_thread = std::this_thread::get_id() == run_thread_;
    if (!on_run_thread) {
      thread_local PoolThreadMark mark;
      std::lock_guard<std::mutex> lock(mutex_);
      if (std::find(pool_threads_.begin(), pool_threads_.end(), std::this_thread::get_id()) ==
          pool_threads_.end()) {
        pool_threads_.push_back(std::this_thread::get_id());
      }
      if (first_read_ahead_ < 0) first_read_ahead_ = index;
    }
    // A log that failed ahead is read again on the run's thread.
    const bool fails = index == faults_.fail_at || index == faults_.also_fail_at;
    if (settings_.start_at != ReadAheadSettings::kWhenSlow && settings_.threads > 0 &&
        index < kLogs - 1 && !(fails && on_run_thread)) {
      EXPECT_EQ(on_run_thread, index < static_cast<int>(settings_.start_at)) << path;
    }
    // The run has taken at most one log more than it reported done.
    EXPECT_LT(static_cast<std::size_t>(index),
              logs_done_.load() + 1 + settings_.max_logs_ahead)
        << path;

    using std::chrono::microseconds;
    if (index >= faults_.slow_from) std::this_thread::sleep_for(microseconds(1000));
    if (faults_.jitter) std::this_thread::sleep_for(microseconds(200 * (index * 7 % 3)));
    if (index == faults_.throw_at) throw InjectedFault();
    if (index == faults_.fail_at || index == faults_.also_fail_at) return false;
    if (index == faults_.bad_line_at) {
      *content = "Test Date: x\r\nTest Result Channel 2x Volts DC measured: 1\r\n";
      return true;
    }
    if (index == faults_.negative_name_at) {
      *content = LogText(index) + "Test Result Channel -1 Name: Spare\r\n";
      return true;
    }
    return ReadLogFromDisk(path, content, admit);
  }

  const LogFolder& folder_;
  const Faults faults_;
  ReadAheadSettings settings_;
  std::thread::id run_thread_;
  Outcome outcome_;
  std::atomic<std::size_t> logs_done_{0};
  std::atomic<int> in_flight_{0};
  std::mutex mutex_;
  std::vector<std::thread::id> pool_threads_;
  int first_read_ahead_ = -1;
};

ReadAheadSettings InTurn() {
  ReadAheadSettings settings;
  settings.threads = 0;
  return settings;
}

// A window of two logs that may widen to six: small enough that the reads
// fill it, and it widens where the run waits after finding it full.
ReadAheadSettings SmallWindow() {
  ReadAheadSettings settings;
  settings.logs_ahead = 2;
  settings.max_logs_ahead = 6;
  settings.burst_gap = std::chrono::nanoseconds(0);
  return settings;
}

// `threads` read ahead from log `start_at` on, none before.
ReadAheadSettings Pool(std::size_t threads, std::size_t start_at) {
  ReadAheadSettings settings = SmallWindow();
  settings.threads = threads;
  settings.early_threads = 0;
  settings.start_at = start_at;
  return settings;
}

// One thread reads ahead from the first log on, and the pool grows to
// `threads` once its reads turn slow.
ReadAheadSettings EarlyThread(std::size_t threads) {
  ReadAheadSettings settings = SmallWindow();
  settings.threads = threads;
  settings.early_threads = 1;
  return settings;
}

#ifndef _WIN32
// The process's open descriptors, leaving out the one that lists them.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir)) ++count;
    }
    closedir(dir);
  }
  return count;
}
#endif

TEST(LogReaderTest, PoolsGiveTheSequentialOutcome) {
  LogFolder folder;
  const struct Case {
    const char* what;
    Faults faults;
  } cases[] = {
      {"no fault", {}},
      {"the first log cannot be opened", {.fail_at = 0}},
      {"a log cannot be opened", {.fail_at = 17}},
      {"two logs cannot be opened: the first counts", {.fail_at = 17, .also_fail_at = 19}},
      {"a read throws", {.throw_at = 12}},
      {"the last log cannot be opened", {.fail_at = kLogs - 1}},
      {"a line breaks a rule", {.bad_line_at = 23}},
      {"a line breaks a rule, a later log fails", {.fail_at = 30, .bad_line_at = 23}},
      {"a log fails before the bad line", {.fail_at = 21, .bad_line_at = 23}},
      {"the first log names a channel -1", {.negative_name_at = 0}},
      {"a later log names a channel -1", {.negative_name_at = 14}},
      {"the sink throws", {.sink_throws_at_row = 9}},
      {"the sink throws at the header", {.sink_throws_at_row = 0}},
  };
  for (const Case& c : cases) {
    const Outcome expected = FaultyRun(folder, c.faults).Run(InTurn());
    for (const bool digest_ahead : {false, true}) {
      for (std::size_t threads : {1, 2, 16}) {
        for (std::size_t start_at : {0, 9}) {
          SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads from log "
                                          << start_at << ", digest ahead " << digest_ahead);
#ifndef _WIN32
          const int descriptors = OpenDescriptors();
#endif
          ReadAheadSettings pool = Pool(threads, start_at);
          pool.digest_ahead = digest_ahead;
          EXPECT_TRUE(SameOutcome(FaultyRun(folder, c.faults).Run(pool), expected));
#ifndef _WIN32
          EXPECT_EQ(OpenDescriptors(), descriptors);
#endif
        }
        SCOPED_TRACE(testing::Message() << c.what << ", one early thread of " << threads
                                        << ", digest ahead " << digest_ahead);
        ReadAheadSettings early = EarlyThread(threads);
        early.digest_ahead = digest_ahead;
        EXPECT_TRUE(SameOutcome(FaultyRun(folder, c.faults).Run(early), expected));
      }
    }
  }
}

TEST(LogReaderTest, OutcomeOfTheSequentialRunIsTheFamiliarOne) {
  // The reference the pools are held to: rows up to the failing log, the
  // first failing log in sorted order named.
  LogFolder folder;
  const Outcome outcome =
      FaultyRun(folder, {.fail_at = 2, .also_fail_at = 1, .jitter = false}).Run(InTurn());
  EXPECT_EQ(outcome.rows, (std::vector<std::string>{
                              R"("Date","CSN#","Rail 0","Rail 1","Rail 2")",
                              R"(day 0,"000",0,1,2)",
                          }));
  EXPECT_EQ(outcome.progress, (std::vector<std::string>{"0/40", "1/40"}));
  EXPECT_EQ(outcome.error, "CollectError: Cannot open file " + folder.Path(1));
}

TEST(LogReaderTest, SlowReadsPartWayStartTheReadsAhead) {
  LogFolder folder;
  const Faults faults{.slow_from = 10, .jitter = false};
  const Outcome expected = FaultyRun(folder, faults).Run(InTurn());
  EXPECT_TRUE(expected.error.empty()) << expected.error;
  // Every read from log 10 on takes a millisecond, twenty times the
  // threshold: the median of the last reads passes it long before the end.
  {
    SCOPED_TRACE("read in turn until slow");
    ReadAheadSettings settings;  // the timing decides
    settings.threads = 4;
    settings.early_threads = 0;
    FaultyRun run(folder, faults);
    EXPECT_TRUE(SameOutcome(run.Run(settings), expected));
    // No decision before a full set of reads is timed.
    EXPECT_GE(run.first_read_ahead(), static_cast<int>(settings.reads_timed));
  }
  {
    SCOPED_TRACE("one thread from the start, more once slow");
    FaultyRun run(folder, faults);
    EXPECT_TRUE(SameOutcome(run.Run(EarlyThread(4)), expected));
    EXPECT_EQ(run.first_read_ahead(), 0);
    EXPECT_GT(run.pool_threads(), 1u);
  }
}

// A read that takes long on the CPU (page faults in a virtual machine, a
// busy core) waits for nothing that more threads could overlap: however
// long it takes, no pool starts.
TEST(LogReaderTest, ReadsThatTakeLongOnTheCpuStartNoPool) {
  if (platform::ThreadCpuTime().count() < 0) GTEST_SKIP() << "no fine CPU clock of a thread";
  LogFolder folder;
  TextList names;
  for (int i = 0; i < kLogs; ++i) names.push_back(LogName(i));
  // What each read spent off the CPU, as the reader's own clocks see it.
  std::mutex mutex;
  std::vector<std::chrono::nanoseconds> off_cpu;
  const ReadLogFunction busy_read = [&](const std::string& path, std::string* content,
                                        const AdmitFunction& admit) {
    const auto wall_start = std::chrono::steady_clock::now();
    const auto cpu_start = platform::ThreadCpuTime();
    // Four times the threshold of a slow read, all of it spent computing.
    const auto until = wall_start + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
    }
    const bool ok = ReadLogFromDisk(path, content, admit);
    const auto cpu = platform::ThreadCpuTime() - cpu_start;
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    const std::lock_guard lock(mutex);
    off_cpu.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(wall) - cpu);
    return ok;
  };
  // A thread the scheduler sets aside mid-read (the machine busy with
  // other tests, or a virtual CPU held back by its host) does wait off the
  // CPU, and enough such reads among the last few rightly look slow to the
  // reader, which judges the median of its last `reads_timed` reads. A run
  // with such a stretch anywhere proves nothing and is run again; among
  // the runs whose reads stayed on the CPU, none may start the pool.
  const ReadAheadSettings defaults;
  const auto longest_stretch_median = [&] {
    std::chrono::nanoseconds longest{0};
    const std::size_t stretch = std::min(defaults.reads_timed, off_cpu.size());
    for (std::size_t first = 0; first + stretch <= off_cpu.size(); ++first) {
      std::vector<std::chrono::nanoseconds> times(
          off_cpu.begin() + static_cast<std::ptrdiff_t>(first),
          off_cpu.begin() + static_cast<std::ptrdiff_t>(first + stretch));
      auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
      std::nth_element(times.begin(), middle, times.end());
      longest = std::max(longest, *middle);
    }
    return longest;
  };
  for (const std::size_t early : {0, 1}) {
    SCOPED_TRACE(testing::Message() << early << " early threads");
    int judged = 0;
    for (int attempt = 0; attempt < 20 && judged < 3; ++attempt) {
      off_cpu.clear();
      ReadAheadSettings settings = EarlyThread(8);
      settings.early_threads = early;
      LogReader reader(folder.Folder(), names, busy_read, settings);
      std::string content;
      for (std::size_t i = 0; i < names.size(); ++i) reader.Read(i, &content);
      const std::size_t started = reader.threads_started();
      const std::lock_guard lock(mutex);
      const std::chrono::nanoseconds held = longest_stretch_median();
      if (held > defaults.slow_read / 2) continue;  // held back: no verdict
      ++judged;
      EXPECT_EQ(started, early) << "reads off the CPU for a median of at most " << held.count()
                                << " ns in any stretch the reader judges";
    }
    if (judged == 0) GTEST_SKIP() << "every run's reads were held off the CPU";
  }
}

TEST(LogReaderTest, AWindowThatHeldTheReadsBackWidensWhenTheRunWaits) {
  // A run that takes its logs in bursts, as a display drawing its rows
  // between them does: it comes back to a full window, and later has to
  // wait for a log that a wider window would have had ready.
  LogFolder folder;
  TextList names;
  for (int i = 0; i < kLogs; ++i) names.push_back(LogName(i));
  std::atomic<int> reads{0};
  const ReadLogFunction read = [&](const std::string& path, std::string* content,
                                   const AdmitFunction& admit) {
    const int index = reads++;  // one thread reads them in order
    if (index >= 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ReadLogFromDisk(path, content, admit);
  };
  ReadAheadSettings settings;
  settings.threads = 1;
  settings.early_threads = 1;
  settings.logs_ahead = 4;
  settings.max_logs_ahead = 16;
  settings.bytes_ahead = 1u << 20;
  settings.max_bytes_ahead = 4u << 20;
  settings.burst_gap = std::chrono::nanoseconds(0);  // however short the pause
  LogReader reader(folder.Folder(), names, read, settings);
  std::string content;
  reader.Read(0, &content);
  // The pause: the reads stop at the window, four logs past the run's.
  while (reads.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(reader.logs_ahead(), 4u);
  for (std::size_t i = 1; i < names.size(); ++i) {
    reader.Read(i, &content);
    EXPECT_EQ(content, LogText(static_cast<int>(i)));
  }
  EXPECT_GE(reader.logs_ahead(), 8u);
  EXPECT_LE(reader.logs_ahead(), 16u);
  EXPECT_GE(reader.bytes_ahead(), 2u << 20);
  EXPECT_LE(reader.bytes_ahead(), 4u << 20);
}

// While reads are fast, few logs are read ahead, so that their buffers
// are reused; once reads turn slow, the window takes its wider bounds.
TEST(LogReaderTest, TheWindowIsSmallWhileReadsAreFast) {
  LogFolder folder;
  TextList names;
  for (int i = 0; i < kLogs; ++i) names.push_back(LogName(i));
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow reads" : "fast reads");
    std::atomic<int> furthest{0};
    const ReadLogFunction read = [&](const std::string& path, std::string* content,
                                     const AdmitFunction& admit) {
      const int index = std::stoi(path.substr(path.find_last_of("Gg") + 1));
      for (int seen = furthest.load(); index > seen && !furthest.compare_exchange_weak(seen, index);) {
      }
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return ReadLogFromDisk(path, content, admit);
    };
    ReadAheadSettings settings;
    settings.threads = 2;
    settings.early_threads = 2;
    settings.fast_logs_ahead = 4;
    settings.logs_ahead = 12;
    settings.max_logs_ahead = 16;
    settings.reads_timed = 3;
    settings.burst_gap = std::chrono::hours(1);  // the pause below is no burst
    // Fast reads never count as slow, however busy the machine; slow ones
    // always do.
    settings.slow_read = slow ? std::chrono::microseconds(100) : std::chrono::hours(1);
    LogReader reader(folder.Folder(), names, read, settings);
    std::string content;
    reader.Read(0, &content);
    if (!slow) {
      // The run pauses at its first log: the reads stop at the window.
      for (int wait = 0; wait < 5000 && furthest.load() < 4; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(furthest.load(), 4);
    }
    for (std::size_t i = 1; i < names.size(); ++i) {
      reader.Read(i, &content);
      EXPECT_EQ(content, LogText(static_cast<int>(i)));
    }
    EXPECT_EQ(reader.logs_ahead(), slow ? 12u : 4u);
  }
}

// Reads ahead that fail for want of a descriptor (too many logs open at
// once) are the moment's failure, not the log's: the log is read again in
// turn, fewer threads read on, and the run ends as one log after another
// would have ended it.
TEST(LogReaderTest, ReadsAheadThatFailForWantOfDescriptorsAreReadAgainInTurn) {
  LogFolder folder;
  TextList names;
  for (int i = 0; i < kLogs; ++i) names.push_back(LogName(i));
  const std::thread::id run_thread = std::this_thread::get_id();
  std::atomic<int> refused{0};
  // A store where logs 5 to 9 cannot be opened by the threads that read
  // ahead (no descriptor to spare then), but can be in turn.
  const ReadLogFunction read = [&](const std::string& path, std::string* content,
                                   const AdmitFunction& admit) {
    int index = -1;
    for (int i = 0; i < kLogs && index < 0; ++i) {
      if (path == folder.Path(i)) index = i;
    }
    if (std::this_thread::get_id() != run_thread && index >= 5 && index <= 9) {
      ++refused;
      return false;
    }
    return ReadLogFromDisk(path, content, admit);
  };
  ReadAheadSettings settings = Pool(16, 0);
  settings.logs_ahead = settings.max_logs_ahead = kLogs;
  LogReader reader(folder.Folder(), names, read, settings);
  std::string content;
  for (int i = 0; i < kLogs; ++i) {
    reader.Read(static_cast<std::size_t>(i), &content);
    EXPECT_EQ(content, LogText(i)) << i;
  }
  EXPECT_GT(refused.load(), 0);  // the reads ahead did fail
}

#ifndef _WIN32
// The same with the system's own bound: a low limit of open files over a
// store that keeps each log open a while.
TEST(LogReaderTest, ALowOpenFileLimitDoesNotFailTheRun) {
#ifdef LOGCOLLECTOR_SANITIZED
  // UBSan checks a virtual call by probing the memory through a pipe: at a
  // limit that leaves the run one descriptor, it finds none and reports a
  // good object as a bad one.
  GTEST_SKIP() << "the sanitizers' own checks need descriptors this limit does not leave";
#endif
  LogFolder folder;
  const Outcome expected = FaultyRun(folder, {.jitter = false}).Run(InTurn());
  ASSERT_TRUE(expected.error.empty()) << expected.error;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  // Room for what is open now and one more: the one log the run itself
  // needs open at a time. A log that failed ahead for want of a descriptor
  // is tried again by the run; here the run comes to that try late (a
  // loaded machine), after a thread reading ahead has taken the descriptor
  // for its next log and holds it a while.
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ReadOptions reading;
  reading.read = [run = std::this_thread::get_id()](const std::string& path,
                                                    std::string* content,
                                                    const AdmitFunction& admit) {
    if (std::this_thread::get_id() == run) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ReadLogFromDisk(path, content, [&admit](std::uint64_t size) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the log stays open
      return !admit || admit(size);
    });
  };
  reading.read_ahead = Pool(16, 0);
  reading.read_ahead.logs_ahead = reading.read_ahead.max_logs_ahead = 4;
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(testing::Message() << "run " << attempt);
    struct Rows : RunSink {
      void RowCompleted(std::string_view row) override { rows.emplace_back(row); }
      std::vector<std::string> rows;
    } sink;
    std::string error;
    try {
      RunCollection(folder.Pattern(), sink, kNativePaths, reading);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(sink.rows, expected.rows);
  }
}
#endif

// Reads that keep count of the bytes they have read that the run has not
// yet finished with.
class CountingSink : public RunSink {
 public:
  void RowCompleted(std::string_view) override {}
  void Progress(std::size_t read, std::size_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (read > 0) released += sizes[read - 1];
    // A slow consumer at first, so that the reads run ahead.
    if (read < 10) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::mutex mutex;
  std::vector<std::uint64_t> sizes;
  std::uint64_t read_bytes = 0, released = 0, peak = 0;
};

TEST(LogReaderTest, BytesReadAheadStayWithinTheBound) {
  TempDir dir;
  constexpr std::uint64_t kLogSize = 10000;
  CountingSink sink;
  for (int i = 0; i < kLogs; ++i) {
    WriteFile(dir / LogName(i), std::string(kLogSize, 'x'));
    sink.sizes.push_back(kLogSize);
  }
  ReadOptions reading;
  reading.read = [&](const std::string& path, std::string* content, const AdmitFunction& admit) {
    const bool ok = ReadLogFromDisk(path, content, admit);
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.read_bytes += content->size();
    sink.peak = std::max(sink.peak, sink.read_bytes - sink.released);
    return ok;
  };
  reading.read_ahead.threads = 16;
  reading.read_ahead.start_at = 0;
  reading.read_ahead.max_bytes_ahead = 25000;
  RunCollection(dir / "Log*.txt", sink, kNativePaths, reading);
  EXPECT_EQ(sink.read_bytes, kLogs * kLogSize);
  // The bound, the log the run waits for, and the one it works on.
  EXPECT_LE(sink.peak, 25000 + 2 * kLogSize);
}

}  // namespace
}  // namespace collect
