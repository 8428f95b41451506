#include "collect/follow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "test_support.h"

namespace collect {
namespace {

using std::chrono::milliseconds;
using Clock = LogFollower::Clock;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr milliseconds kSettle(500);

std::string Log(const std::string& date, const std::string& value,
                const std::string& channel = "Rail 5V") {
  return "Test Date: " + date + "\r\nTest Result Channel 0 Name: " + channel +
         "\r\nTest Result Channel 0 Volts DC measured: " + value + "\r\n";
}

// Everything the follower says, in one list.
struct Heard : FollowEvents {
  std::vector<std::string> said;
  void HeaderRead(std::string_view row) override { said.push_back("header " + std::string(row)); }
  void RowRead(std::string_view row) override { said.push_back("row " + std::string(row)); }
  void LogReplaced(std::string_view csn) override {
    said.push_back("replaced " + std::string(csn));
  }
  void LogRemoved(std::string_view csn) override { said.push_back("removed " + std::string(csn)); }
  void LogFailed(const CollectError& error) override {
    said.push_back(std::string("failed ") + error.what());
  }
  std::vector<std::string> Take() { return std::move(said); }
};

struct NoSink : RunSink {
  void RowCompleted(std::string_view) override {}
};

std::vector<std::string> Rows(const TextList& rows) {
  return std::vector<std::string>(rows.begin(), rows.end());
}

// The rows a fresh run makes over the folder as it stands.
std::vector<std::string> FreshRows(const std::string& pattern) {
  NoSink sink;
  return Rows(RunCollection(pattern, sink).rows);
}

class FollowTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_ / name; }
  std::string pattern() { return dir_ / "Log*.txt"; }
  // Polls at `after` past the start.
  void PollAt(LogFollower& follower, milliseconds after) {
    follower.Poll(start_ + after, heard_);
  }
  // Looks at `names` (and the logs settling) at `after` past the start.
  void LookAt(LogFollower& follower, std::vector<std::string> names, milliseconds after) {
    follower.Look(names, start_ + after, heard_);
  }

  TempDir dir_;
  Heard heard_;
  const Clock::time_point start_ = Clock::now();
};

// A log is read once it has held still for the settle time, and only then:
// a station may write it in pieces.
TEST_F(FollowTest, LogWrittenInPiecesIsReadOnceWhole) {
  const std::string whole = Log("2024-03-07 10:15:02", "5.112");
  WriteFile(Path("LogA1.txt"), whole.substr(0, 30));
  LogFollower follower(pattern(), kSettle);
  PollAt(follower, milliseconds(0));
  PollAt(follower, milliseconds(300));
  EXPECT_EQ(follower.reads(), 0u);
  EXPECT_FALSE(follower.Settled());
  WriteFile(Path("LogA1.txt"), whole);  // the rest, before the time was up
  PollAt(follower, milliseconds(600));
  EXPECT_EQ(follower.reads(), 0u);
  PollAt(follower, milliseconds(1000));
  EXPECT_EQ(follower.reads(), 0u) << "read before it held still for the settle time";
  PollAt(follower, milliseconds(1100));
  PollAt(follower, milliseconds(5000));
  EXPECT_EQ(follower.reads(), 1u);
  EXPECT_EQ(heard_.Take(),
            (std::vector<std::string>{"header \"Date\",\"CSN#\",\"Rail 5V\"",
                                      "row 2024-03-07 10:15:02,\"A1\",5.112"}));
  ASSERT_TRUE(follower.Complete());
  EXPECT_EQ(Rows(follower.Table().rows), FreshRows(pattern()));
}

// A log that cannot be read or breaks the line rules is said once, keeps
// the table from being complete (a fresh run would write nothing), and is
// tried again when it changes.
TEST_F(FollowTest, FailingLogIsSaidOnceAndTriedAgainWhenItChanges) {
  struct Case {
    const char* what;
    std::string content;
    bool unreadable;
    std::string said;
  };
  const std::string broken = "Test Result Channel x Volts DC measured: 1\r\n";
  const Case cases[] = {
      {"unreadable", Log("2024-03-07 10:00", "1.0"), true, "failed Cannot open file "},
      {"breaks a rule", broken, false, "failed 'x' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "LogA1.txt", Log("2024-03-07 09:00", "4.9"));
    WriteFile(dir / "LogB2.txt", c.content);
    bool fail = c.unreadable;
    ReadOptions reading;
    reading.read = [&fail](const std::string& path, std::string* content,
                           const AdmitFunction& admit) {
      if (fail && path.find("LogB2") != std::string::npos) return false;
      return ReadLogFromDisk(path, content, admit);
    };
    LogFollower follower(dir / "Log*.txt", kSettle, kNativePaths, reading);
    Heard heard;
    for (int ms : {0, 600, 1200, 1800, 2400}) follower.Poll(start_ + milliseconds(ms), heard);
    std::vector<std::string> said = heard.Take();
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[2].substr(0, c.said.size()), c.said);
    EXPECT_TRUE(follower.Settled());
    EXPECT_FALSE(follower.Complete());
    EXPECT_EQ(follower.reads(), 2u) << "a failing log that did not change was read again";

    fail = false;
    WriteFile(dir / "LogB2.txt", Log("2024-03-07 10:00", "5.0"));
    for (int ms : {3000, 3600}) follower.Poll(start_ + milliseconds(ms), heard);
    EXPECT_EQ(heard.Take(), (std::vector<std::string>{"row 2024-03-07 10:00,\"B2\",5.0"}));
    ASSERT_TRUE(follower.Complete());
    EXPECT_EQ(Rows(follower.Table().rows), FreshRows(dir / "Log*.txt"));
  }
}

// Logs that go away leave the table, logs that change are read again and
// said replaced, and a log that comes to sort first gives the header.
TEST_F(FollowTest, TableFollowsRemovalsChangesAndANewFirstLog) {
  WriteFile(Path("LogB1.txt"), Log("2024-03-07 09:00", "4.9"));
  WriteFile(Path("LogB2.txt"), Log("2024-03-07 09:10", "5.0"));
  WriteFile(Path("LogB3.txt"), Log("2024-03-07 09:20", "5.1"));
  LogFollower follower(pattern(), kSettle);
  PollAt(follower, milliseconds(0));
  PollAt(follower, milliseconds(600));
  heard_.Take();

  ASSERT_EQ(std::remove(Path("LogB2.txt").c_str()), 0);
  WriteFile(Path("LogB3.txt"), Log("2024-03-07 09:20", "5.25"));
  WriteFile(Path("LogA0.txt"), Log("2024-03-07 08:00", "3.3", "Rail 3V3"));
  PollAt(follower, milliseconds(1000));
  PollAt(follower, milliseconds(1600));
  EXPECT_EQ(heard_.Take(), (std::vector<std::string>{
                               "removed B2",
                               "header \"Date\",\"CSN#\",\"Rail 3V3\"",
                               "row 2024-03-07 08:00,\"A0\",3.3",
                               "replaced B3",
                               "row 2024-03-07 09:20,\"B3\",5.25",
                           }));
  ASSERT_TRUE(follower.Complete());
  EXPECT_EQ(Rows(follower.Table().rows), FreshRows(pattern()));
  EXPECT_EQ(follower.reads(), 5u);

  // Nothing changed: nothing is read again, however often the folder is
  // listed.
  for (int ms = 2000; ms < 20000; ms += 500) PollAt(follower, milliseconds(ms));
  EXPECT_EQ(follower.reads(), 5u);
  EXPECT_TRUE(heard_.Take().empty());
}

// Where the system names what changed, the follower looks at those
// entries and at the logs still settling, and at nothing else: a change
// nobody named waits for the next listing.
TEST_F(FollowTest, LookTakesTheNamedEntriesAndTheLogsSettling) {
  WriteFile(Path("LogB1.txt"), Log("2024-03-07 09:00", "4.9"));
  WriteFile(Path("LogB2.txt"), Log("2024-03-07 09:10", "5.0"));
  WriteFile(Path("LogB4.txt"), Log("2024-03-07 09:40", "5.4"));
  LogFollower follower(pattern(), kSettle);
  PollAt(follower, milliseconds(0));
  PollAt(follower, milliseconds(600));
  heard_.Take();
  const std::size_t reads = follower.reads();

  const std::string whole = Log("2024-03-07 09:30", "5.3");
  WriteFile(Path("LogB3.txt"), whole.substr(0, 40));          // new, in pieces
  ASSERT_EQ(std::remove(Path("LogB4.txt").c_str()), 0);       // gone
  WriteFile(Path("LogB2.txt"), Log("2024-03-07 09:10", "5.05"));  // changed, not named
  WriteFile(Path("notes.txt"), "not a log\r\n");             // named, no match
  std::filesystem::create_directory(Path("LogB0.txt"));       // a folder
  LookAt(follower, {"LogB3.txt", "LogB4.txt", "notes.txt", "LogB0.txt"}, milliseconds(1000));
  EXPECT_EQ(heard_.Take(), std::vector<std::string>{"removed B4"});
  EXPECT_FALSE(follower.Settled());
  // The rest of the log, announced to no one: the look at the logs
  // settling sees it, and the log waits to hold still once more.
  WriteFile(Path("LogB3.txt"), whole);
  LookAt(follower, {}, milliseconds(1300));
  LookAt(follower, {}, milliseconds(1600));
  EXPECT_EQ(follower.reads(), reads) << "read before it held still for the settle time";
  LookAt(follower, {}, milliseconds(1900));
  EXPECT_EQ(heard_.Take(), std::vector<std::string>{"row 2024-03-07 09:30,\"B3\",5.3"});
  EXPECT_TRUE(follower.Settled());
  EXPECT_EQ(follower.logs(), 3u);

  // The change nobody named, found by the listing.
  PollAt(follower, milliseconds(2000));
  PollAt(follower, milliseconds(2600));
  EXPECT_EQ(heard_.Take(), (std::vector<std::string>{"replaced B2",
                                                     "row 2024-03-07 09:10,\"B2\",5.05"}));
  ASSERT_TRUE(follower.Complete());
  EXPECT_EQ(Rows(follower.Table().rows), FreshRows(pattern()));
  EXPECT_EQ(follower.reads(), reads + 2);
}

// A log that sorted first, then second behind a newer log, gives the header
// back when that log goes, without being read again; whether it was first
// in the adopted run or read as first by the follower.
TEST_F(FollowTest, LogFirstAgainGivesItsHeaderBack) {
  for (const bool adopted : {true, false}) {
    SCOPED_TRACE(adopted ? "adopted" : "read");
    TempDir dir;
    const std::string pattern = dir / "Log*.txt";
    WriteFile(dir / "LogB1.txt", Log("2024-03-07 09:00", "4.9"));
    WriteFile(dir / "LogB2.txt", Log("2024-03-07 09:10", "5.0"));
    LogFollower follower(pattern, kSettle);
    if (adopted) {
      follower.NoteStampsBeforeRun();
      NoSink sink;
      follower.Adopt(RunCollection(pattern, sink));
    }
    PollAt(follower, milliseconds(0));
    PollAt(follower, milliseconds(600));
    const std::size_t reads = follower.reads();

    WriteFile(dir / "LogA0.txt", Log("2024-03-07 08:00", "3.3", "Rail 3V3"));
    PollAt(follower, milliseconds(1000));
    PollAt(follower, milliseconds(1600));
    ASSERT_TRUE(follower.Complete());
    EXPECT_EQ(Rows(follower.Table().rows), FreshRows(pattern));
    heard_.Take();

    ASSERT_EQ(std::remove((dir / "LogA0.txt").c_str()), 0);
    PollAt(follower, milliseconds(2000));
    EXPECT_EQ(heard_.Take(), (std::vector<std::string>{
                                 "removed A0",
                                 "header \"Date\",\"CSN#\",\"Rail 5V\"",
                             }));
    ASSERT_TRUE(follower.Complete());
    EXPECT_EQ(Rows(follower.Table().rows), FreshRows(pattern));
    EXPECT_EQ(follower.header(), "\"Date\",\"CSN#\",\"Rail 5V\"");
    EXPECT_EQ(follower.reads(), reads + 1);  // A0 alone
  }
}

// The rows of the first run are taken over: no log is read a second time,
// unless it changed after the stamps were taken.
TEST_F(FollowTest, AdoptedRunIsNotReadAgainUnlessChanged) {
  WriteFile(Path("LogA1.txt"), Log("2024-03-07 09:00", "4.9"));
  WriteFile(Path("LogA2.txt"), Log("2024-03-07 09:10", "5.0"));
  LogFollower follower(pattern(), kSettle);
  follower.NoteStampsBeforeRun();
  NoSink sink;
  RunResult run = RunCollection(pattern(), sink);
  WriteFile(Path("LogA2.txt"), Log("2024-03-07 09:10", "5.05"));  // after the stamps
  follower.Adopt(std::move(run));
  PollAt(follower, milliseconds(0));
  PollAt(follower, milliseconds(600));
  EXPECT_EQ(follower.reads(), 1u);
  EXPECT_EQ(heard_.Take(), (std::vector<std::string>{"replaced A2",
                                                     "row 2024-03-07 09:10,\"A2\",5.05"}));
  ASSERT_TRUE(follower.Complete());
  EXPECT_EQ(Rows(follower.Table().rows), FreshRows(pattern()));
}

// A stop asked while a call lists the folder or reads its logs leaves the
// rest undone at once: a listing cut short takes no log for gone, and the
// reads not made wait. Taken up again, the table is a fresh run's.
TEST_F(FollowTest, StopCutsAListingAndItsReadsShort) {
  constexpr int kLogs = 40;
  const auto name = [](int i) { return "LogA" + std::to_string(100 + i) + ".txt"; };
  for (int i = 0; i < kLogs; ++i) WriteFile(Path(name(i)), Log("2024-03-07 09:00", "4.9"));
  LogFollower follower(pattern(), kSettle);
  follower.NoteStampsBeforeRun();
  NoSink sink;
  follower.Adopt(RunCollection(pattern(), sink));
  int asked = 0, stop_after = 0;
  follower.set_stop([&] { return ++asked > stop_after; });

  // Each log rewritten: a listing stopped a quarter of the way through.
  for (int i = 0; i < kLogs; ++i) WriteFile(Path(name(i)), Log("2024-03-07 09:00", "5.1"));
  stop_after = kLogs / 4;
  PollAt(follower, milliseconds(0));
  EXPECT_EQ(heard_.Take(), std::vector<std::string>()) << "a log not listed taken for gone";
  EXPECT_EQ(follower.reads(), 0u);

  // The whole listing, then a stop after a few of the reads it asks for.
  stop_after = 1 << 30;
  PollAt(follower, milliseconds(0));
  asked = 0;
  stop_after = kLogs + 5;
  PollAt(follower, kSettle);
  EXPECT_GT(follower.reads(), 0u);
  EXPECT_LT(follower.reads(), static_cast<std::size_t>(kLogs));
  EXPECT_FALSE(follower.Settled());

  stop_after = 1 << 30;
  PollAt(follower, kSettle * 2);
  EXPECT_TRUE(follower.Settled());
  EXPECT_EQ(follower.reads(), static_cast<std::size_t>(kLogs));
  ASSERT_TRUE(follower.Complete());
  EXPECT_EQ(Rows(follower.Table().rows), FreshRows(pattern()));
}

// Polling a large folder, the logs that have held still are looked at in
// turns, each once within the sweep's period: an old log rewritten in place
// (the same size and a later time, or another size) is still read again
// within the period and the settle time, while a new or removed log is seen
// at the next listing all the same.
TEST_F(FollowTest, SweepFindsAnOldLogRewrittenInPlaceWithinItsPeriod) {
  constexpr int kLogs = 40;
  constexpr unsigned kPeriod = 5;
  const auto name = [](int i) { return "LogA" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
  for (int i = 0; i < kLogs; ++i) {
    WriteFile(Path(name(i) + ".txt"), Log("2024-03-07 09:" + name(i).substr(4), "5.000"));
  }
  LogFollower follower(pattern(), kSettle);
  follower.set_sweep(4, kPeriod);  // 40 logs: a tenth at a time, but within 5 listings
  follower.NoteStampsBeforeRun();
  NoSink sink;
  follower.Adopt(RunCollection(pattern(), sink));
  milliseconds at(0);
  const auto poll = [&] {
    PollAt(follower, at);
    at += kSettle;
  };
  poll();  // after a run: every log looked at once
  EXPECT_EQ(follower.looks(), std::size_t{kLogs});
  // Idle, each log is looked at once in any run of kPeriod listings.
  for (unsigned n = 0; n < 3 * kPeriod; ++n) poll();
  EXPECT_EQ(follower.looks(), std::size_t{4 * kLogs});
  EXPECT_EQ(follower.reads(), 0u);

  const std::string a07 = Path("LogA07.txt");
  const auto was = std::filesystem::last_write_time(a07);
  WriteFile(a07, Log("2024-03-07 09:07", "5.001"));  // the same size
  std::filesystem::last_write_time(a07, was + std::chrono::seconds(2));
  WriteFile(Path("LogA23.txt"), Log("2024-03-07 09:23", "5.0625"));
  ASSERT_EQ(std::remove(Path("LogA30.txt").c_str()), 0);
  WriteFile(Path("LogB00.txt"), Log("2024-03-07 10:00", "4.875"));
  const auto heard = [&](const std::string& what) {
    return std::find(heard_.said.begin(), heard_.said.end(), what) != heard_.said.end();
  };
  poll();
  EXPECT_TRUE(heard("removed A30"));
  poll();
  EXPECT_TRUE(heard("row 2024-03-07 10:00,\"B00\",4.875"));
  // Each rewritten log is found at its turn and read once it held still.
  for (unsigned n = 2; n <= kPeriod + 1; ++n) poll();
  std::vector<std::string> said = heard_.Take();
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, (std::vector<std::string>{"removed A30", "replaced A07", "replaced A23",
                                            "row 2024-03-07 09:07,\"A07\",5.001",
                                            "row 2024-03-07 09:23,\"A23\",5.0625",
                                            "row 2024-03-07 10:00,\"B00\",4.875"}));
  ASSERT_TRUE(follower.Complete());
  EXPECT_EQ(Rows(follower.Table().rows), FreshRows(pattern()));
  EXPECT_EQ(follower.reads(), 3u);
}

}  // namespace
}  // namespace collect
