// End-to-end runs of logcollector-cli on small fixture folders.
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

using testing_support::Exists;
using testing_support::FolderEntries;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// Puts the path of the command in front of the arguments, because RunProcess takes the whole
// command line with the program as its first entry. The vector is taken by value, so the insertion
// leaves a caller's list as it was, and tests that reuse one list per case can rely on that.
ProcessResult Cli(std::vector<std::string> args,
                  const testing_support::ProcessOptions& options = {}) {
  args.insert(args.begin(), testing_support::NativePath(LOGCOLLECTOR_CLI));
  return RunProcess(args, options);
}

// Two logs of a station, with CR LF line ends.
void WriteStationLogs(const TempDir& dir) {
  // The two logs differ on purpose: only K17 carries the channel names and a "Station" line. The
  // header of the expected table therefore has to come from K17, while K18's values must still
  // land in the same two columns. ReportGroupedByALogLine depends on the "Station" line being
  // absent from K18.
  WriteFile(dir / "ContTestLogK17.txt",
            "Station: 4\r\nTest Date: 2024-03-07 09:05\r\n"
            "Test Result Channel 0 Name: Supply 5V\r\n"
            "Test Result Channel 0 Volts DC measured: 5.012\r\n"
            "Test Result Channel 1 Name: Rail 3V3\r\n"
            "Test Result Channel 1 Volts DC measured: 3.301\r\n");
  WriteFile(dir / "ContTestLogK18.txt",
            "Test Date: 2024-03-07 09:12\r\n"
            "Test Result Channel 0 Volts DC measured: 4.998\r\n"
            "Test Result Channel 1 Volts DC measured: 3.297\r\n");
}

// Standard output ends its lines as the system's text does: CR LF on
// Windows, as the result file's rows, LF elsewhere.
std::string AsStdout(const std::string& text) {
#ifdef _WIN32
  // The text passed in must have bare LF line ends. One that already holds CR LF would come out
  // with CR CR LF and match nothing.
  return std::regex_replace(text, std::regex("\n"), "\r\n");
#else
  return text;
#endif
}

// The quote the usage shows commands in: cmd.exe keeps single quotes.
#ifdef _WIN32
const std::string kQuote = "\"";
#else
const std::string kQuote = "'";
#endif

// An array rather than a pointer, so that sizeof gives the length of the text plus one for the
// closing NUL; the --save tests compute file sizes from it. It has three lines, each ending in a
// bare LF, and has to change together with WriteStationLogs.
const char kStationTable[] =
    "\"Date\",\"CSN#\",\"Supply 5V\",\"Rail 3V3\"\n"
    "2024-03-07 09:05,\"K17\",5.012,3.301\n"
    "2024-03-07 09:12,\"K18\",4.998,3.297\n";

TEST(CliTest, PrintsTheTableAndWritesTheFile) {
  TempDir dir;
  WriteStationLogs(dir);
  const ProcessResult run = Cli({"-o", dir / "out.csv", dir / "ContTestLog*.txt"});
  EXPECT_EQ(run.exit_status, 0) << run.Describe();
  EXPECT_EQ(run.out, AsStdout(kStationTable));
  EXPECT_EQ(run.err, "");
  // The result file has CR LF on each system, so the expectation is converted here directly and
  // not through AsStdout, which would leave LF outside Windows.
  EXPECT_EQ(ReadFile(dir / "out.csv"), std::regex_replace(kStationTable, std::regex("\n"), "\r\n"));
}

TEST(CliTest, SaveUsesTheSuggestedName) {
  TempDir dir;
  WriteStationLogs(dir);
  // The pattern has no folder and the command runs inside the fixture folder, because --save is
  // given no path: the file is looked up there under the name the command reports.
  const ProcessResult run = Cli({"--save", "ContTestLog*.txt"}, {.working_folder = dir.path()});
  ASSERT_EQ(run.exit_status, 0) << run.Describe();
  // The chosen name comes alone on stderr, which leaves stdout to the table. regex_match must
  // cover the whole text, so an additional message would fail the test.
  EXPECT_TRUE(std::regex_match(run.err, std::regex(R"(\d{8} \d{6}\.csv\n)"))) << run.err;
  // Drops the line feed after the name, which the expression above has just required.
  const std::string saved = run.err.substr(0, run.err.size() - 1);
  // sizeof counts the closing NUL, hence the minus 1, and each of the three lines gains a CR in
  // the file: 108 - 1 + 3 = 110 bytes.
  EXPECT_EQ(ReadFile(dir / saved).size(), sizeof kStationTable - 1 + 3);
}

// Two runs in one second get one name: the second takes the next free
// one rather than replacing the first one's table.
TEST(CliTest, SaveNeverReplacesAFile) {
  TempDir dir;
  WriteStationLogs(dir);
  // Earlier tables for every second the run may end in.
  std::vector<std::string> stamps;
  // Makes 31 stamps, from the current second to 30 seconds later, since the test cannot know in
  // which second the command will pick its name. A run that took longer than that would find its
  // name free and fail the "(3)" check below.
  for (std::time_t second = std::time(nullptr), last = second + 30; second <= last; ++second) {
    char stamp[32];
    // Local time in the form "20240307 090500", the same shape that the names of --save have. With
    // another clock or format the prepared files would not stand in the command's way.
    std::strftime(stamp, sizeof stamp, "%Y%m%d %H%M%S", std::localtime(&second));
    stamps.push_back(stamp);
    WriteFile(dir / (stamps.back() + ".csv"), "first\r\n");
    // With both the plain name and "(2)" taken, the command has to go on counting to "(3)"; a
    // single retry would not be enough.
    WriteFile(dir / (stamps.back() + " (2).csv"), "second\r\n");
  }
  const std::vector<std::string> earlier = FolderEntries(dir.path());
  const ProcessResult run = Cli({"--save", "ContTestLog*.txt"}, {.working_folder = dir.path()});
  ASSERT_EQ(run.exit_status, 0) << run.Describe();
  std::smatch saved;
  // Group 1 is the whole file name, used to read the file, and group 2 the stamp without its
  // number, used to look it up among the prepared ones.
  ASSERT_TRUE(std::regex_match(run.err, saved, std::regex(R"(((\d{8} \d{6}) \(3\)\.csv)\n)")))
      << run.err;
  EXPECT_NE(std::find(stamps.begin(), stamps.end(), saved[2].str()), stamps.end()) << run.err;
  EXPECT_EQ(ReadFile(dir / saved[1].str()).size(), sizeof kStationTable - 1 + 3);
  for (const std::string& stamp : stamps) {
    EXPECT_EQ(ReadFile(dir / (stamp + ".csv")), "first\r\n");
    EXPECT_EQ(ReadFile(dir / (stamp + " (2).csv")), "second\r\n");
  }
  // Exactly one new entry: the saved table, with no temporary file left beside it.
  EXPECT_EQ(FolderEntries(dir.path()).size(), earlier.size() + 1);
}

// Nothing matches: a line on stderr names the folder and says whether it
// is there, and no result file is written, so that yesterday's table
// survives a share that is not mounted.
TEST(CliTest, NoMatchingLog) {
  TempDir dir;
  // The folder "logs" exists but holds only a file that the pattern does not match. Nothing else
  // here creates the folder, so the test counts on WriteFile to do it.
  WriteFile(dir / "logs/Other.txt", "Test Date: x\r\n");
  // A plain file that one case uses as if it were a folder; the message must then say "no such
  // folder", although something of that name exists.
  WriteFile(dir / "a file", "");
  WriteFile(dir / "out.csv", "yesterday\r\n");
  // Taken after the fixtures are written and before the first run, so that the comparison at the
  // end shows what the runs themselves added or removed.
  const std::vector<std::string> untouched = FolderEntries(dir.path());
  struct Case {
    // In the expected messages "/" binds tighter than "+", so each path is joined first and the
    // text is then put around it. The folder in a message keeps its trailing separator, and a
    // pattern without a folder gives "the current folder" instead of a quoted path.
    std::string pattern, working_folder, err;
  } cases[] = {
      {dir / "missing/ContTestLog*.txt", "",
       "logcollector-cli: no log matches 'ContTestLog*.txt' in '" + dir / "missing/" +
           "' (no such folder)\n"},
      {dir / "a file/Log*.txt", "",
       "logcollector-cli: no log matches 'Log*.txt' in '" + dir / "a file/" +
           "' (no such folder)\n"},
      {dir / "logs/ContTestLog*.txt", "",
       "logcollector-cli: no log matches 'ContTestLog*.txt' in '" + dir / "logs/" +
           "' (the folder exists)\n"},
      {"ContTestLog*.txt", dir / "logs",
       "logcollector-cli: no log matches 'ContTestLog*.txt' in the current folder "
       "(the folder exists)\n"},
  };
  for (const Case& c : cases) {
    // Each of the four patterns runs with four sets of options, 16 runs in all. The outcome must
    // not depend on where the output would go: status 3, nothing on stdout, and the same message.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-o", dir / "out.csv"}, {"--save"},
          {"--report", dir / "report.html"}, {}}) {
      std::vector<std::string> args = options;
      args.push_back(c.pattern);
      const ProcessResult run = Cli(args, {.working_folder = c.working_folder});
      EXPECT_EQ(run.exit_status, 3) << run.Describe();
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.err);
    }
  }
  EXPECT_EQ(ReadFile(dir / "out.csv"), "yesterday\r\n");
  // One check after all the runs is enough: a report.html or a saved table left by one of them
  // would still be in the listing.
  EXPECT_EQ(FolderEntries(dir.path()), untouched);
  EXPECT_EQ(FolderEntries(dir / "logs"), std::vector<std::string>{"Other.txt"});
}

TEST(CliTest, Failures) {
  TempDir dir;
  WriteStationLogs(dir);
  WriteFile(dir / "ContTestLogK19.txt",
            "Test Date: x\r\nTest Result Channel 0x1G Volts DC measured: 1\r\n");
  // Here -1 does read as an integer and fails only as an index, so the message differs from that
  // for 0x1G. It is the first line of the only log, and nothing has been printed by then.
  WriteFile(dir / "neg/ContTestLog1.txt", "Test Result Channel -1 Volts DC measured: 1\n");
  // The patterns without a '*' in the file name are usage errors with status 2, even when the
  // folder part has one. In the last case "ContTestLogK17*.txt" matches ContTestLogK17.txt with
  // the '*' standing for nothing, so the CSN printed is empty; the table comes out in full before
  // the result file is refused.
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::string out, err;
  } cases[] = {
      {{"-o", dir / "out.csv", dir / "ContTestLog*.txt"}, 1, kStationTable,
       "logcollector-cli: " + dir / "ContTestLogK19.txt" +
           ":2: '0x1G' is not a valid integer value.\n"},
      {{dir / "neg/ContTestLog*.txt"}, 1, "",
       "logcollector-cli: " + dir / "neg/ContTestLog1.txt" +
           ":1: List index out of bounds (-1)\n"},
      {{dir / "Logs*/Unit.txt"}, 2, "",
       "logcollector-cli: no '*' in the file-name part of the pattern '" + dir /
           "Logs*/Unit.txt" + "'; the '*' marks where the CSN stands\n"},
      {{dir / "ContTestLog.txt"}, 2, "",
       "logcollector-cli: no '*' in the file-name part of the pattern '" + dir /
           "ContTestLog.txt" + "'; the '*' marks where the CSN stands\n"},
      {{"-o", dir / "missing/out.csv", dir / "ContTestLogK17*.txt"}, 1,
       "\"Date\",\"CSN#\",\"Supply 5V\",\"Rail 3V3\"\n2024-03-07 09:05,\"\",5.012,3.301\n",
       "logcollector-cli: Cannot create file " + dir / "missing/out.csv.\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = Cli(c.args);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.Describe();
    EXPECT_EQ(run.out, AsStdout(c.out));
    EXPECT_EQ(run.err, c.err);
  }
  // The first case asked for this file and failed at its third log, after two good rows.
  EXPECT_FALSE(Exists(dir / "out.csv"));  // no result file after a failure
}

TEST(CliTest, Report) {
  TempDir dir;
  WriteStationLogs(dir);
  const std::string table = kStationTable;
  const ProcessResult run =
      Cli({"--report", dir / "report.html", "-o", dir / "out.csv", dir / "ContTestLog*.txt"});
  EXPECT_EQ(run.exit_status, 0) << run.Describe();
  EXPECT_EQ(run.out, AsStdout(table));
  EXPECT_EQ(run.err, "");
  const std::string page = ReadFile(dir / "report.html");
  // The first 17 characters are the 15 of the doctype and a CR LF, so this checks the page's line
  // ends as well as its start.
  EXPECT_EQ(page.substr(0, 17), "<!DOCTYPE html>\r\n");
  // "</html>" and CR LF make 9 characters; finding them last shows that the page was written to
  // its end.
  EXPECT_EQ(page.substr(page.size() - 9), "</html>\r\n");
  EXPECT_NE(page.find("<dd id=\"pattern\">" + dir / "ContTestLog*.txt" + "</dd>"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"#channel-1\">Rail 3V3</a>"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "out.csv"), std::regex_replace(table, std::regex("\n"), "\r\n"));
  // 100 is the number used when --baseline is not given. The sentence states the setting and not
  // the units at hand, of which there are two.
  EXPECT_NE(page.find("with limits from the first 100 units."), std::string::npos);
  // --baseline sets the units the control limits come from.
  const ProcessResult baseline =
      Cli({"--report", dir / "report.html", "--baseline", "3", dir / "ContTestLog*.txt"});
  EXPECT_EQ(baseline.exit_status, 0) << baseline.Describe();
  // The page is written to the same path as before, so this also shows that a successful run
  // replaces an earlier report.
  EXPECT_NE(ReadFile(dir / "report.html").find("with limits from the first 3 units."),
            std::string::npos);

  // No report when the run fails; an earlier one stays as it was.
  WriteFile(dir / "bad/ContTestLog1.txt", "Test Result Channel -1 Volts DC measured: 1\n");
  WriteFile(dir / "bad/report.html", "earlier");
  const ProcessResult failed = Cli({"--report", dir / "bad/report.html", dir / "bad/ContTestLog*.txt"});
  EXPECT_EQ(failed.exit_status, 1) << failed.Describe();
  EXPECT_EQ(ReadFile(dir / "bad/report.html"), "earlier");
  // No half-written page or temporary file stays beside the earlier report.
  EXPECT_EQ(FolderEntries(dir / "bad"),
            (std::vector<std::string>{"ContTestLog1.txt", "report.html"}));

  // A report that cannot be created fails the run; the table stays printed.
  for (const std::string& path : {dir / "missing/report.html", dir.path()}) {
    const ProcessResult refused = Cli({"--report", path, dir / "ContTestLog*.txt"});
    EXPECT_EQ(refused.exit_status, 1) << refused.Describe();
    EXPECT_EQ(refused.out, AsStdout(table));
    EXPECT_EQ(refused.err, "logcollector-cli: Cannot create file " + path + ".\n");
  }
}

TEST(CliTest, FlaggedUnits) {
  TempDir dir;
  WriteStationLogs(dir);
  const std::string limits = dir / "limits.csv";
  // Rail 3V3 gets a low limit of 3.3 and an empty high one, which leaves it open upwards. K17's
  // 3.301 passes, so K18 supplies the only finding.
  WriteFile(limits, "channel,low,high\r\nRail 3V3,3.3,\r\n");
  const ProcessResult run = Cli({"--report", dir / "report.html", "--limits", limits,
                                 "--flagged", dir / "flagged.csv", dir / "ContTestLog*.txt"});
  EXPECT_EQ(run.exit_status, 0) << run.Describe();
  // K18's 3.297 lies below 3.3: one finding, rows ending in CR LF.
  const std::string flagged = ReadFile(dir / "flagged.csv");
  EXPECT_TRUE(flagged.starts_with("\"CSN\",\"Date\",\"Channel\",\"Value\",\"Why\"\r\n")) << flagged;
  EXPECT_NE(flagged.find("\"K18\","), std::string::npos) << flagged;
  // The value is compared as a quoted "3.297", with the digits the log has, and the CR LF at the
  // end shows that the reason is the last column.
  EXPECT_NE(flagged.find(",\"Rail 3V3\",\"3.297\",\"failed low\"\r\n"), std::string::npos)
      << flagged;
  // The link is the bare file name, not the full path given on the command line; both files lie in
  // the same folder.
  EXPECT_NE(ReadFile(dir / "report.html").find("<a href=\"flagged.csv\">"), std::string::npos);

  // Only with a report.
  const ProcessResult alone = Cli({"--flagged", dir / "f.csv", dir / "ContTestLog*.txt"});
  EXPECT_EQ(alone.exit_status, 2) << alone.Describe();
  EXPECT_NE(alone.err.find("--flagged needs --report"), std::string::npos) << alone.err;

  // A file of flagged units that cannot be written fails the run, and the
  // page that would link to it is not written either.
  WriteFile(dir / "report.html", "earlier");
  const ProcessResult refused = Cli({"--report", dir / "report.html", "--flagged",
                                     dir / "missing/flagged.csv", dir / "ContTestLog*.txt"});
  EXPECT_EQ(refused.exit_status, 1) << refused.Describe();
  EXPECT_EQ(refused.err, "logcollector-cli: Cannot create file " + dir / "missing/flagged.csv" +
                             ".\n");
  EXPECT_EQ(ReadFile(dir / "report.html"), "earlier");
}

TEST(CliTest, ReportWithLimits) {
  using namespace std::string_literals;
  TempDir dir;
  WriteStationLogs(dir);
  const std::string limits = dir / "limits.csv";
  // Supply 5V is limited on both sides and Rail 3V3 only from below; the page counts each as one
  // limited channel, hence "2 channels limited" further down.
  WriteFile(limits, "channel,low,high\r\nSupply 5V,4.95,5.05\r\nRail 3V3,3.3,\r\n");
  const ProcessResult run = Cli({"--report", dir / "report.html", "--limits", limits,
                                 dir / "ContTestLog*.txt"});
  EXPECT_EQ(run.exit_status, 0) << run.Describe();
  EXPECT_EQ(run.out, AsStdout(kStationTable));
  const std::string page = ReadFile(dir / "report.html");
  EXPECT_NE(page.find("<dd id=\"limits\">" + limits + " (2 channels limited)</dd>"),
            std::string::npos);
  // K18's 3.297 lies below 3.3.
  EXPECT_NE(page.find("<dd id=\"yield\">1 of 2 units pass (50.00&#160;%)</dd>"),
            std::string::npos);

  // A wrong limits file is refused before any log is read, naming its line:
  // even a pattern that matches nothing gets that message.
  struct Case {
    std::string text, pattern, message;
  } cases[] = {
      {"channel,low,high\nRail 3V3,1,2\nRail 3V3,1,3\n", dir / "none/Log*.txt",
       limits + ":3: channel 'Rail 3V3' has its limits on line 2 already."},
      {"channel,low,high\nRail 3V3,2,1\n", dir / "none/Log*.txt",
       limits + ":2: low 2 is above high 1."},
      {"channel;low;high\n", dir / "none/Log*.txt",
       limits + ":1: the first line must be the header channel,low,high or "
                "channel,low,high,nominal."},
      // A channel the logs lack: known once the first log is read, before a
      // row is printed.
      {"channel,low,high\nSupply 5V,1,9\nRail 1V8,1,2\n", dir / "ContTestLog*.txt",
       limits + ":3: the logs have no channel named 'Rail 1V8'"},
      // The whole name, its NUL shown.
      {"channel,low,high\nSupply 5V,1,9\nCh0\0x,1,2\n"s,
       dir / "ContTestLog*.txt", limits + ":3: the logs have no channel named 'Ch0\\x00x'"},
      // A spreadsheet's "Unicode text": UTF-16 with a byte order mark.
      {"\xff\xfe" "c\0h\0a\0n\0n\0e\0l\0,\0"s, dir / "none/Log*.txt",
       limits + ":1: the file looks like UTF-16 text; save it as CSV in the logs' own "
                "encoding (the channel names must match theirs byte for byte)"},
  };
  for (const Case& c : cases) {
    // Each case rewrites the same limits file, so the path already built into the expected
    // messages stays right.
    WriteFile(limits, c.text);
    // Reset before each run; otherwise the page of the successful run above would still be there
    // and the last check would mean nothing.
    WriteFile(dir / "report.html", "earlier");
    const ProcessResult refused =
        Cli({"--report", dir / "report.html", "--limits", limits, c.pattern});
    EXPECT_EQ(refused.exit_status, 2) << refused.Describe();
    // This matters most for the cases whose pattern does match logs: the header row, too, must
    // wait until the channel names of the limits have been checked.
    EXPECT_EQ(refused.out, "") << refused.Describe();
    EXPECT_EQ(refused.err, "logcollector-cli: " + c.message + "\n");
    EXPECT_EQ(ReadFile(dir / "report.html"), "earlier");
  }
  const ProcessResult missing = Cli({"--report", dir / "report.html", "--limits",
                                     dir / "missing.csv", dir / "ContTestLog*.txt"});
  // A limits file that cannot be opened counts as bad usage, status 2, while a log that cannot be
  // opened gives status 1.
  EXPECT_EQ(missing.exit_status, 2) << missing.Describe();
  EXPECT_EQ(missing.err, "logcollector-cli: Cannot open file " + dir / "missing.csv.\n");
}

TEST(CliTest, ReportGroupedByALogLine) {
  TempDir dir;
  WriteStationLogs(dir);  // K17 has "Station: 4", K18 no such line
  const ProcessResult run = Cli({"--report", dir / "report.html", "--group-by", "Station", "-o",
                                 dir / "out.csv", dir / "ContTestLog*.txt"});
  EXPECT_EQ(run.exit_status, 0) << run.Describe();
  EXPECT_EQ(run.out, AsStdout(kStationTable));  // the table as without groups
  EXPECT_EQ(ReadFile(dir / "out.csv"), std::regex_replace(kStationTable, std::regex("\n"), "\r\n"));
  const std::string page = ReadFile(dir / "report.html");
  // The key appears between typographic quotes, written as the entities 8220 and 8221.
  EXPECT_NE(page.find("<h2 id=\"groups\">Groups by &#8220;Station&#8221;</h2>"),
            std::string::npos);
  // K17 is alone in group "4", and its 5.012 is shown with four decimals, 5.0120. A log without
  // the line is not dropped: K18 goes to a group "(none)", checked below with 4.9980.
  EXPECT_NE(page.find("<td>4</td><td class=\"n\">1</td><td class=\"n\">1</td>"
                      "<td class=\"n\">5.0120</td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td><i>(none)</i></td><td class=\"n\">1</td><td class=\"n\">1</td>"
                      "<td class=\"n\">4.9980</td>"),
            std::string::npos);
  // Without the option the page has no groups.
  ASSERT_EQ(Cli({"--report", dir / "plain.html", dir / "ContTestLog*.txt"}).exit_status, 0);
  // Here find must return npos: the identifier that the grouped page has is absent.
  EXPECT_EQ(ReadFile(dir / "plain.html").find("id=\"groups\""), std::string::npos);
}

// With --csv-safe a text that a spreadsheet would run as a formula gets
// a "'" in the table printed and in the CSV file; numbers stay numbers.
TEST(CliTest, CsvSafeGuardsFormulas) {
  TempDir dir;
  // The part of the name where the pattern has its '*' becomes the CSN, here "=2+3". Together with
  // the date, a channel name and a measured text this puts a formula in each place that takes text
  // from a log or its name.
  WriteFile(dir / "ContTestLog=2+3.txt",
            "Test Date: =NOW()\r\nTest Result Channel 0 Name: @Rail\r\n"
            "Test Result Channel 0 Volts DC measured: -1.5\r\n"
            "Test Result Channel 1 Name: Rail 3V3\r\n"
            "Test Result Channel 1 Volts DC measured: =2*3\r\n");
  const std::string exact = "\"Date\",\"CSN#\",\"@Rail\",\"Rail 3V3\"\n=NOW(),\"=2+3\",-1.5,=2*3\n";
  // The guard also puts quotes around the date and the measured text, which the exact table prints
  // bare. -1.5 starts with a sign that could open a formula but is a number, so it stays as it is;
  // =2*3 stands in a value column and is guarded because it is not a number.
  const std::string guarded =
      "\"Date\",\"CSN#\",\"'@Rail\",\"Rail 3V3\"\n\"'=NOW()\",\"'=2+3\",-1.5,\"'=2*3\"\n";
  struct Case {
    std::vector<std::string> options;
    std::string table;
  } cases[] = {{{}, exact}, {{"--csv-safe"}, guarded}};
  // Both cases write the same out.csv, so the second run also has to replace the first one's
  // table.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", dir / "out.csv", dir / "ContTestLog*.txt"});
    const ProcessResult run = Cli(args);
    EXPECT_EQ(run.exit_status, 0) << run.Describe();
    EXPECT_EQ(run.out, AsStdout(c.table));
    EXPECT_EQ(ReadFile(dir / "out.csv"), std::regex_replace(c.table, std::regex("\n"), "\r\n"));
  }
  // --save takes a different way to its file than -o, so the guard is checked there as well. The
  // file name is again the text on stderr without its line feed.
  const ProcessResult saved =
      Cli({"--csv-safe", "--save", "ContTestLog*.txt"}, {.working_folder = dir.path()});
  ASSERT_EQ(saved.exit_status, 0) << saved.Describe();
  EXPECT_EQ(ReadFile(dir / saved.err.substr(0, saved.err.size() - 1)),
            std::regex_replace(guarded, std::regex("\n"), "\r\n"));
}

// Texts from logs and patterns reach messages with their control
// characters shown, so that a log cannot clear or retitle the terminal;
// the table on stdout keeps its bytes.
TEST(CliTest, MessagesShowControlCharacters) {
  TempDir dir;
  // This log is valid, so its row is printed before K2 fails. The escape characters sit in a
  // channel name and in a value, the two texts that go on to stdout.
  WriteFile(dir / "ContTestLogK1.txt",
            "Test Date: 2024-03-07\r\nTest Result Channel 0 Name: Rail\x1b[2J 5V\r\n"
            "Test Result Channel 0 Volts DC measured: 5.0\x1b[H\r\n");
  // \a is the BEL character, 0x07, which ends a terminal's title sequence. It stands in the
  // channel number, so the text is quoted back in the error message.
  WriteFile(dir / "ContTestLogK2.txt",
            "Test Result Channel 1\x1b]0;owned\a Volts DC measured: 1\r\n");
  const ProcessResult run = Cli({dir / "ContTestLog*.txt"});
  EXPECT_EQ(run.exit_status, 1) << run.Describe();
  // The raw escape bytes are expected here, because the table must hold exactly what the log
  // holds.
  EXPECT_EQ(run.out, AsStdout("\"Date\",\"CSN#\",\"Rail\x1b[2J 5V\"\n"
                              "2024-03-07,\"K1\",5.0\x1b[H\n"));
  // In the raw literal \x1b and \x07 are four visible characters each, which is how the message
  // shows the control bytes. The line feed needs an ordinary literal after it, as a raw one would
  // show it as a backslash and an n.
  EXPECT_EQ(run.err, "logcollector-cli: " + dir / "ContTestLogK2.txt" +
                         R"(:1: '1\x1b]0;owned\x07' is not a valid integer value.)" "\n");

  const ProcessResult none = Cli({dir / "Log\x1b[2J*.txt"});
  EXPECT_EQ(none.exit_status, 3) << none.Describe();
  // The folder is printed with its trailing separator, as in NoMatchingLog, so this relies on
  // dir.path() ending in one.
  EXPECT_EQ(none.err, "logcollector-cli: no log matches 'Log\\x1b[2J*.txt' in '" + dir.path() +
                          "' (the folder exists)\n");
}

#ifndef _WIN32  // permissions, file size limits and pipes
TEST(CliTest, UnreadableLog) {
  TempDir dir;
  WriteStationLogs(dir);
  // Mode 0 takes away the read permission even from the owner. It would not stop root, which is
  // why the command below runs as an unprivileged user.
  ASSERT_EQ(chmod((dir / "ContTestLogK18.txt").c_str(), 0), 0);
  const ProcessResult run =
      Cli({dir / "ContTestLog*.txt"}, {.as_unprivileged_user = true});
  EXPECT_EQ(run.exit_status, 1) << run.Describe();
  EXPECT_EQ(run.err, "logcollector-cli: Cannot open file " + dir / "ContTestLogK18.txt.\n");
  const std::string table = kStationTable;
  // Keeps the header and K17's row. The inner find gives the end of the header, the outer one the
  // end of the next line, and the last + 1 keeps that line feed: positions 36 and 71, so 72
  // characters.
  EXPECT_EQ(run.out, table.substr(0, table.find('\n', table.find('\n') + 1) + 1));
}

TEST(CliTest, FullDiskDuringSave) {
  TempDir dir;
  WriteStationLogs(dir);
  WriteFile(dir / "out.csv", "earlier\r\n");
  // A limit of 10 bytes per file stands in for the full disk. The table needs 110 bytes in the
  // file, so the write breaks off partway.
  const ProcessResult run =
      Cli({"-o", dir / "out.csv", dir / "ContTestLog*.txt"}, {.file_size_limit = 10});
  EXPECT_EQ(run.exit_status, 1) << run.Describe();
  EXPECT_EQ(run.err, "logcollector-cli: Stream write error.\n");
  // The old table survives only if out.csv is not emptied before the new one is complete; the
  // listing below shows that no partial file stays behind either.
  EXPECT_EQ(ReadFile(dir / "out.csv"), "earlier\r\n");
  EXPECT_EQ(FolderEntries(dir.path()),
            (std::vector<std::string>{"ContTestLogK17.txt", "ContTestLogK18.txt", "out.csv"}));
}

#endif

TEST(CliTest, Usage) {
  // The patterns here are plain "a*" and match nothing on purpose of their own: a usage error must
  // win with status 2 before the folder is searched, which could end in status 3.
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    bool usage_on_stdout, usage_on_stderr;
    std::string first_err_line;
  } cases[] = {
      {{"--help"}, 0, true, false, ""},
      {{"-h"}, 0, true, false, ""},
      {{}, 2, false, true, "logcollector-cli: missing PATTERN"},
      {{"a*", "b*"}, 2, false, true, "logcollector-cli: more than one PATTERN"},
      {{"--frobnicate", "a*"}, 2, false, true, "logcollector-cli: unknown option: --frobnicate"},
      {{"-x", "a*"}, 2, false, true, "logcollector-cli: unknown option: -x"},
      {{"a*", "-o"}, 2, false, true, "logcollector-cli: option requires a file: -o"},
      {{"a*", "--report"}, 2, false, true, "logcollector-cli: option requires a file: --report"},
      {{"a*", "--limits"}, 2, false, true, "logcollector-cli: option requires a file: --limits"},
      {{"--limits", "l.csv", "a*"}, 2, false, true,
       "logcollector-cli: --limits needs --report (the limits are checked in the report)"},
      {{"-r", "x.html", "a*"}, 2, false, true, "logcollector-cli: unknown option: -r"},
      {{"a*", "--report", "x.html", "--group-by"}, 2, false, true,
       "logcollector-cli: option requires a key: --group-by"},
      {{"--group-by", "Station ID", "a*"}, 2, false, true,
       "logcollector-cli: --group-by needs --report (the table is never grouped)"},
      {{"--report", "x.html", "--group-by", "", "a*"}, 2, false, true,
       "logcollector-cli: --group-by needs a key"},
      {{"-o", "x.csv", "--save", "a*"}, 2, false, true,
       "logcollector-cli: -o and --save exclude each other"},
      {{"a*", "--baseline"}, 2, false, true,
       "logcollector-cli: option requires a number of units: --baseline"},
      {{"--baseline", "50", "a*"}, 2, false, true, "logcollector-cli: --baseline needs --report"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = Cli(c.args);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.Describe();
    // find returning 0 means that the text begins with the usage. Comparing that with the flag
    // also checks the opposite, that a usage error does not print it on stdout.
    EXPECT_EQ(run.out.find("Usage: logcollector-cli") == 0, c.usage_on_stdout) << run.Describe();
    // A usage error: its message and a pointer to --help, nothing more.
    if (c.usage_on_stderr) {
      EXPECT_EQ(run.err, c.first_err_line + "\nTry " + kQuote + "logcollector-cli --help" + kQuote +
                             " for more information.\n")
          << run.Describe();
    } else {
      EXPECT_EQ(run.err, "") << run.Describe();
    }
  }
  // A baseline is a whole number of units, two at least.
  for (const char* baseline : {"0", "1", "", "-5", "+5", "1e3", "12x", " 7", "99999999999999999999999"}) {
    const ProcessResult run = Cli({"--report", "x.html", "--baseline", baseline, "a*"});
    EXPECT_EQ(run.exit_status, 2) << run.Describe();
    // Compares the first line only, since the pointer to --help follows it.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              std::string("logcollector-cli: --baseline takes a whole number of units from 2 "
                          "on, not '") + baseline + "'");
  }
  // Each exit status is explained.
  const std::string help = Cli({"--help"}).out;
  for (const char* status : {"0 done", "1 a log or the result file failed", "2 bad usage",
                             "a limits file that is wrong",
                             "3 no log matches PATTERN"}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
  const ProcessResult version = Cli({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // AsStdout works on the expression here, not on the output: on Windows the line feed inside it
  // becomes CR LF, while the \d parts pass through unchanged.
  EXPECT_TRUE(std::regex_match(version.out,
                               std::regex(AsStdout("logcollector-cli \\d+\\.\\d+\\.\\d+\n"))))
      << version.out;
}

// The help shows the pattern quoted as the system's shell wants it, with a
// path of that system: cmd.exe passes single quotes on as part of the
// pattern, which then names no folder that exists.
TEST(CliTest, HelpQuotesAsTheSystemsShellDoes) {
  const std::string help = Cli({"--help"}).out;
#ifdef _WIN32
  const char* example = "\"C:\\Data\\ContTestLog*.txt\"";
#else
  const char* example = "'/data/ContTestLog*.txt'";
#endif
  EXPECT_NE(help.find(example), std::string::npos) << help;
#ifdef _WIN32
  EXPECT_EQ(help.find("'*'"), std::string::npos) << help;
#endif
  // Turning CR LF into LF and back changes nothing if the line ends are right. A lone LF on
  // Windows would come back as CR LF, and a CR LF elsewhere would lose its CR, so in both cases
  // the texts would differ.
  EXPECT_EQ(help, AsStdout(std::regex_replace(help, std::regex("\r\n"), "\n")))
      << "every line of the help ends as the system's text does";
}

#ifndef _WIN32  // a pipe closed by its reader
TEST(CliTest, ClosedStdoutEndsQuietly) {
  TempDir dir;
  // Each row holds a value of 200 digits, so 3000 logs make more than 600,000 bytes. That is far
  // more than a pipe buffers, so the command is still writing when its reader is gone.
  for (int i = 0; i < 3000; ++i) {
    WriteFile(dir / ("Log" + std::to_string(i) + ".txt"),
              "Test Date: 2024\r\nTest Result Channel 0 Volts DC measured: " +
                  std::string(200, '1') + "\r\n");
  }
  // PIPESTATUS[0] is the exit status of the command itself; the pipeline alone would report that
  // of head. It is a feature of bash, so the shell is named outright. The single quotes keep the
  // shell from expanding the pattern into 3000 arguments.
  const ProcessResult run = RunProcess(
      {"/bin/bash", "-c",
       std::string(LOGCOLLECTOR_CLI) + " '" + dir / "Log*.txt" +
           "' | head -n 1; exit ${PIPESTATUS[0]}"});
  EXPECT_EQ(run.exit_status, 0) << run.Describe();
  // These logs have no "Name" line, so the channel's heading is an empty text.
  EXPECT_EQ(run.out, "\"Date\",\"CSN#\",\"\"\n");
  EXPECT_EQ(run.err, "");
}

TEST(CliTest, ClosedStdoutStillWritesTheResultFile) {
  TempDir dir;
  for (int i = 0; i < 3000; ++i) {
    WriteFile(dir / ("Log" + std::to_string(i) + ".txt"),
              "Test Date: 2024\r\nTest Result Channel 0 Volts DC measured: " +
                  std::string(200, '1') + "\r\n");
  }
  // A run with its output read to the end supplies the table that the interrupted runs must still
  // write to their files.
  const ProcessResult whole = Cli({"Log*.txt"}, {.working_folder = dir.path()});
  ASSERT_EQ(whole.exit_status, 0) << whole.Describe();
  const std::string table = std::regex_replace(whole.out, std::regex("\n"), "\r\n");
  struct Case {
    const char* what;
    // The reader "true" ends without reading at all, so the pipe can close even before the first
    // row; "head -n 1" takes one line first.
    std::string options, reader;
    int exit_status;
    std::string err;  // a regular expression
    std::string file;  // the file that must hold the whole table; empty for none
  } cases[] = {
      {"-o: the file is written in full", "-o out.csv", "head -n 1", 0, "", "out.csv"},
      {"--save: the file is written in full", "--save", "true", 0, R"((\d{8} \d{6}\.csv)\n)",
       ""},
      {"a file that cannot be created still fails", "-o missing/out.csv", "head -n 1", 1,
       R"(logcollector-cli: Cannot create file missing/out\.csv\.\n)", ""},
  };
  for (const Case& c : cases) {
    const ProcessResult run = RunProcess(
        {"/bin/bash", "-c",
         std::string(LOGCOLLECTOR_CLI) + " " + c.options + " 'Log*.txt' | " + c.reader +
             " >/dev/null; exit ${PIPESTATUS[0]}"},
        {.working_folder = dir.path()});
    EXPECT_EQ(run.exit_status, c.exit_status) << c.what << "\n" << run.Describe();
    std::smatch saved;
    // An empty expression matches only an empty text, so the cases without a message also check
    // that stderr stays silent.
    EXPECT_TRUE(std::regex_match(run.err, saved, std::regex(c.err))) << c.what << ": " << run.err;
    std::string file = c.file;
    // Only the expression for --save has a group. Its file name is not known beforehand and is
    // taken from the message.
    if (saved.size() > 1) file = saved[1];
    if (!file.empty()) {
      EXPECT_EQ(ReadFile(dir / file), table) << c.what;
      // Removes the result so that a later case cannot pass on a file left by an earlier one.
      std::remove((dir / file).c_str());
    }
  }
  // The report, too, is written in full.
  const ProcessResult reported = RunProcess(
      {"/bin/bash", "-c",
       std::string(LOGCOLLECTOR_CLI) +
           " --report r.html 'Log*.txt' | head -n 1 >/dev/null; exit ${PIPESTATUS[0]}"},
      {.working_folder = dir.path()});
  EXPECT_EQ(reported.exit_status, 0) << reported.Describe();
  const std::string page = ReadFile(dir / "r.html");
  // The page counts all 3000 logs although only one line of the table was read, and the check
  // below finds its closing tag.
  EXPECT_NE(page.find("<dd id=\"logs\">3000</dd>"), std::string::npos);
  EXPECT_EQ(page.substr(page.size() - 9), "</html>\r\n");
}
#endif

#ifdef _WIN32  // a pipe closed by its reader
// Runs the command with stdout into a pipe whose reader takes the first
// bytes and then closes it; stderr goes to `err_path`.
ProcessResult RunIntoClosingPipe(const std::vector<std::string>& args,
                                 const std::string& err_path) {
  ProcessResult result;
  // The TRUE makes the handles created with it inheritable, without which the child could not use
  // them as stdout and stderr.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return result;
  }
  // The child must not get a copy of the read end. While one is open, even in the writer itself,
  // the pipe does not count as closed and the writes would not fail.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::string program = testing_support::NativePath(LOGCOLLECTOR_CLI);
  std::string command_line = "\"" + program + "\"";
  // Each argument is only put between quotes, so the arguments must not contain a quote or end in
  // a backslash.
  for (const std::string& arg : args) command_line += " \"" + arg + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const bool started = testing_support::StartChild(program, command_line, &startup, "", &process);
  // This process has to give up its own copy of the write end before reading. If the child ended
  // without printing, the read below would otherwise wait forever for data.
  CloseHandle(write_end);
  CloseHandle(err);
  if (started) {
    char first[16];
    DWORD got = 0;
    // The :: picks the Windows function; the plain name is the test helper that reads a whole
    // file, used further down. One call may return fewer than 16 bytes, so callers should compare
    // only a short beginning.
    if (::ReadFile(read_end, first, sizeof first, &got, nullptr)) result.out.assign(first, got);
  }
  // Has to come before the wait. With the read end open and nobody reading, the child would block
  // on a full pipe and never end.
  CloseHandle(read_end);
  if (!started) return result;
  result.exit_status = testing_support::WaitForChild(process);
  // Read only after the child has ended, when its messages are complete.
  result.err = ReadFile(err_path);
  return result;
}

TEST(CliTest, ClosedPipeStopsThePrintingOnly) {
  TempDir dir;
  for (int i = 0; i < 3000; ++i) {
    WriteFile(dir / ("Log" + std::to_string(i) + ".txt"),
              "Test Date: 2024\r\nTest Result Channel 0 Volts DC measured: " +
                  std::string(200, '1') + "\r\n");
  }
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string file;  // must hold all 3001 rows; empty for none
  } cases[] = {
      {"no result file: the run ends quietly", {}, ""},
      {"-o: the file is still written in full", {"-o", dir / "out.csv"}, "out.csv"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(dir / "Log*.txt");
    const ProcessResult run = RunIntoClosingPipe(args, dir / "err.txt");
    EXPECT_EQ(run.exit_status, 0) << c.what << "\n" << run.Describe();
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_EQ(run.out.substr(0, 6), "\"Date\"") << c.what;
    if (!c.file.empty()) {
      const std::string table = ReadFile(dir / c.file);
      // One header and 3000 rows make 3001 line feeds, although the reader took no more than 16
      // bytes.
      EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3001) << c.what;
    }
  }
}
#endif

#ifndef _WIN32  // a terminal, and a slow folder listing
// What the command shows on a terminal: stdout and stderr both, as one
// stream with the terminal's CR LF line ends.
std::string RunOnTerminal(const std::vector<std::string>& args,
                          const std::vector<std::string>& environment) {
  int terminal = -1;
  // The child gets the new terminal as its stdin, stdout and stderr, so the command sees a
  // terminal where RunOnTerminal's caller would otherwise have to offer a pipe.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return "";
  }
  if (child == 0) {
    // Set in the child alone, so the test program keeps its own environment. putenv stores the
    // pointer it is given, hence the copy, which lives until execv replaces the process.
    for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so the first argument must be the path of the program. It
    // returns only on failure.
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // program; status 127 then fails the check in the parent.
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  // The terminal reports EIO once the command has ended and closed it.
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  int status = 0;
  // Waits only after the output has been read to its end; a command blocked on a full terminal
  // buffer would not finish.
  waitpid(child, &status, 0);
  // Status 0 is demanded here, so this helper suits only runs that are meant to succeed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << shown;
  return shown;
}

// A folder that takes seconds to list (each entry a fifth of a second
// here): the progress line counts the logs found while the listing works,
// and is gone before the rows.
TEST(CliTest, ProgressWhileListingOnATerminal) {
  TempDir dir;
  WriteStationLogs(dir);
  WriteFile(dir / "ContTestLogK19.txt", "Test Date: 2024-03-07 09:20\r\n");
  WriteFile(dir / "ContTestLogK20.txt", "Test Date: 2024-03-07 09:31\r\n");
  // The address sanitizer checks that its runtime is loaded first, which a preloaded library would
  // violate. Options already in the environment are kept, appended after a colon.
  std::string asan_options = "verify_asan_link_order=0";  // the preload comes first
  if (const char* given = std::getenv("ASAN_OPTIONS")) asan_options += std::string(":") + given;
  const std::string shown = RunOnTerminal(
      {LOGCOLLECTOR_CLI, dir / "ContTestLog*.txt"},
      {std::string("LD_PRELOAD=") + SLOW_READDIR_LIBRARY, "SLOW_READDIR_MS=200",
       "ASAN_OPTIONS=" + asan_options});
  // A CR and ESC [K return to the start of the line and erase it before each new text. Any count
  // from 1 to 4 will do, as it depends on timing which ones are shown.
  const std::regex listing("\r\x1b\\[Klisting the folder: [1-4] logs found");
  EXPECT_TRUE(std::regex_search(shown, listing)) << shown;
  const std::size_t header = shown.find("\"Date\",\"CSN#\"");
  ASSERT_NE(header, std::string::npos) << shown;
  // The four characters just before the header are CR, ESC, "[" and "K": the progress line was
  // erased and nothing printed since.
  EXPECT_EQ(shown.substr(header - 4, 4), "\r\x1b[K") << "the line is erased before the rows";
  // K20 has no measurement, so its row ends after the CSN. The CR is added by the terminal.
  EXPECT_NE(shown.find("2024-03-07 09:31,\"K20\"\r\n"), std::string::npos) << shown;
}
#endif

TEST(CliTest, BundledExamples) {
  const ProcessResult run =
      Cli({testing_support::NativePath(LOGCOLLECTOR_EXAMPLES "/ContTestLog*.txt")});
  ASSERT_EQ(run.exit_status, 0) << run.Describe();
  EXPECT_EQ(run.err, "");
  // Cuts off the first line with its line end. On Windows the CR before the LF is part of it,
  // which AsStdout adds to the expected text.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
            AsStdout(R"("Date","CSN#","Supply 24V","Rail 5V","Rail 3V3","Rail 1V8","Reference 2V5")"
                     "\n"));
  // A header and nine rows; adding or removing an example log changes this count.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 10);
}

}  // namespace
