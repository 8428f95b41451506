// Large and hostile inputs, run through the command as a user would: each
// ends in a correct table or a clear message, within bounded memory.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// Memory bounds hold for the ordinary build; a sanitizer's shadow memory
// and quarantine would make them meaningless.
void ExpectPeakBelow(const ProcessResult& run, long limit_kb) {
#ifdef LOGCOLLECTOR_SANITIZED
  std::printf("peak memory %ld kB, not checked under sanitizers\n", run.peak_memory_kb);
  (void)limit_kb;
#else
  EXPECT_LT(run.peak_memory_kb, limit_kb);
#endif
}

// Takes the command's arguments without the program, whose path goes in front because RunProcess
// executes args[0].
ProcessResult Cli(const std::vector<std::string>& args) {
  std::vector<std::string> all = {LOGCOLLECTOR_CLI};
  all.insert(all.end(), args.begin(), args.end());
  return RunProcess(all);
}

// Splits an RFC 4180 text into records of fields; fails the test on a
// malformed one.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // The last field of the last record is the one being filled, so parsing starts with one record
  // of one empty field. "a,b\r\n" gives {a, b} and a fresh {""}, which the pop at the end removes;
  // the text must therefore end in CR LF.
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Fetched anew for each character, since adding a field or a record may move the strings and
    // leave an older reference dangling.
    std::string& field = records.back().back();
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled quote stands for one: "a""b" in quotes reads as a"b. Skipping the second keeps
        // it from being taken for the closing quote.
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      EXPECT_TRUE(field.empty()) << "quote inside a bare field at byte " << i;
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      records.emplace_back(1);
      ++i;
    } else {
      field += c;
    }
  }
  EXPECT_FALSE(quoted) << "unterminated quoted field";
  records.pop_back();  // after the last CR LF
  return records;
}

TEST(StressTest, NamesWithEveryByte) {
  TempDir dir;
  // Byte 0 cannot occur in a file name and '/' separates folders, which leaves 254 names.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == '/') continue;
    WriteFile(dir / ("Log" + std::string(1, char(byte)) + ".txt"),
              "Test Date: d\r\nTest Result Channel 0 Volts DC measured: " +
                  std::to_string(byte) + "\r\n");
  }
  // No shell runs in between, so the pattern reaches the command unexpanded and the command does
  // the matching.
  const ProcessResult run = Cli({"-o", dir / "table.csv", dir / "Log*.txt"});
  ASSERT_EQ(run.exit_status, 0) << run.Describe();
  const auto records = ParseCsv(ReadFile(dir / "table.csv"));
  // The header and 254 logs.
  ASSERT_EQ(records.size(), 255u);
  std::vector<bool> seen(256);
  for (std::size_t i = 1; i < records.size(); ++i) {
    ASSERT_EQ(records[i].size(), 3u) << i;
    ASSERT_EQ(records[i][1].size(), 1u) << i;
    // Where char is signed, a byte above 127 would otherwise become a negative index into `seen`.
    const int byte = static_cast<unsigned char>(records[i][1][0]);
    EXPECT_EQ(records[i][2], std::to_string(byte)) << "the CSN and its value belong together";
    seen[byte] = true;
  }
  // Also checks that '/' was not seen, the one value for which false is expected.
  for (int byte = 1; byte < 256; ++byte) EXPECT_EQ(seen[byte], byte != '/') << byte;
}

TEST(StressTest, HugeLogAndLongLine) {
  TempDir dir;
  // 256 MB of lines, the data at the very end, and one line of 1 MB.
  std::string big;
  big.reserve(256u << 20);
  const std::string filler = "Test Result Channel 3 Verdict: PASS, within limits of the station\r\n";
  while (big.size() < (256u << 20)) big += filler;
  big += "Test Date: late\r\nTest Result Channel 1 Volts DC measured: 2.5\r\n";
  WriteFile(dir / "Log1.txt", big);
  const std::size_t big_size = big.size();
  // clear() alone keeps the capacity; shrinking asks for the memory back, so that the test does
  // not hold its own copy of the log while the command runs. The size was saved above for the
  // memory bound.
  big.clear();
  big.shrink_to_fit();
  WriteFile(dir / "Log2.txt",
            "Test Result Channel 0 Name: " + std::string(1 << 20, 'n') + "\r\nTest Date: long\r\n");

  const ProcessResult run = Cli({dir / "Log*.txt"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // The filler lines mention channel 3, so the header has four channel columns, 0 to 3, although
  // only channel 1 has a value. The second row stops at its own highest channel, 0, and the long
  // name appears nowhere.
  EXPECT_EQ(run.out, "\"Date\",\"CSN#\",\"\",\"\",\"\",\"\"\nlate,\"1\",,2.5,,\nlong,\"2\",\n");
  // One log at a time: the largest log and a little more.
  ExpectPeakBelow(run, static_cast<long>(big_size / 1024) + 64 * 1024);
}

TEST(StressTest, HundredThousandLogs) {
  TempDir dir;
  for (int i = 0; i < 100000; ++i) {
    WriteFile(dir / ("ContTestLog" + std::to_string(i) + ".txt"),
              "Test Date: 2024\r\nTest Result Channel 0 Volts DC measured: " + std::to_string(i) +
                  "\r\n");
  }
  const ProcessResult run = Cli({"-o", dir / "table.csv", dir / "ContTestLog*.txt"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // The header and 100000 rows.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 100001);
  // Sorted digit by digit: 0, 1, 10, 100, 1000, 10000, 10001, ...
  const std::string first_rows =
      "\"Date\",\"CSN#\",\"\"\n2024,\"0\",0\n2024,\"1\",1\n2024,\"10\",10\n2024,\"100\",100\n"
      "2024,\"1000\",1000\n2024,\"10000\",10000\n2024,\"10001\",10001\n";
  EXPECT_EQ(run.out.substr(0, first_rows.size()), first_rows);
  // The file ends its lines in CR LF where standard output has LF alone: one byte more for each of
  // the 100001 lines.
  EXPECT_EQ(ReadFile(dir / "table.csv").size(), run.out.size() + 100001);
  ExpectPeakBelow(run, 96 * 1024);
}

TEST(StressTest, ChannelNumbersAtAndBeyondTheBound) {
  TempDir dir;
  WriteFile(dir / "wide/Log1.txt", "Test Result Channel 65535 Volts DC measured: top\r\n");
  // $FFFF is hexadecimal for 65535, so this log also reaches the highest channel, by a line that
  // gives no voltage.
  WriteFile(dir / "wide/Log2.txt", "Test Result Channel $FFFF Name: ignored\r\n");
  WriteFile(dir / "beyond/Log1.txt",
            "Test Result Channel 1 Volts DC measured: 1\r\n"
            "Test Result Channel 2147483647 Volts DC measured: 1\r\n");
  const ProcessResult wide = Cli({dir / "wide/Log*.txt"});
  ASSERT_EQ(wide.exit_status, 0) << wide.err;
  const std::string header = "\"Date\",\"CSN#\"" + [] {
    std::string names;
    for (int i = 0; i < 65536; ++i) names += ",\"\"";
    return names;
  }();
  // Channels 0 to 65535 make 65536 columns. The first row has 65535 empty ones before "top"; the
  // second has 65536 empty ones, each led by its comma. Both dates are empty, hence the comma at
  // the start of each row.
  EXPECT_EQ(wide.out, header + "\n,\"1\"" + std::string(65535, ',') + ",top\n,\"2\"" +
                          std::string(65536, ',') + "\n");

  const ProcessResult beyond = Cli({dir / "beyond/Log*.txt"});
  EXPECT_EQ(beyond.exit_status, 1);
  // The first line of that log is valid, yet nothing of it is printed: one bad channel number
  // fails the whole run.
  EXPECT_EQ(beyond.out, "");
  EXPECT_EQ(beyond.err, "logcollector-cli: " + dir / "beyond/Log1.txt" +
                            ":2: Channel number 2147483647 is above the highest allowed, 65535.\n");
  // The refused number must not have sized anything first; a table as wide as 2147483647 channels
  // would go far past this bound.
  ExpectPeakBelow(beyond, 64 * 1024);
}

TEST(StressTest, UnreadableFolderMatchesNothing) {
  TempDir dir;
  WriteFile(dir / "closed/Log1.txt", "Test Date: x\r\n");
  // Mode 0 does not stop root from listing a folder, so the command below runs as an unprivileged
  // user. TempDir gives the permission back when it cleans up.
  ASSERT_EQ(chmod((dir / "closed").c_str(), 0), 0);
  std::vector<std::string> args = {LOGCOLLECTOR_CLI, "-o", dir / "table.csv", dir / "closed/Log*.txt"};
  const ProcessResult run = RunProcess(args, {.as_unprivileged_user = true});
  // No match has a status of its own, 3, apart from the 1 of a log that is refused.
  EXPECT_EQ(run.exit_status, 3) << run.Describe();
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "logcollector-cli: no log matches 'Log*.txt' in '" + dir / "closed/" +
                         "' (the folder cannot be read)\n");
  EXPECT_FALSE(testing_support::Exists(dir / "table.csv"));
}

}  // namespace
