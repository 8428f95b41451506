// The command as a Windows user meets it: names in any script, a pattern
// quoted the way another shell quotes, and Ctrl+C while the result file is
// written. Built with the command's manifest, so that this process speaks
// UTF-8 to the system as the command does.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;
using Names = std::vector<std::string>;

// The test's own files are made and read through the wide calls, from
// UTF-8 converted here, never through the code under test.
std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(MultiByteToWideChar(
      CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
      static_cast<int>(wide.size()))));
  return wide;
}

std::string Utf8(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();
  return text;
}

void MakeFolder(const std::string& path) {
  ASSERT_TRUE(CreateDirectoryW(Wide(path).c_str(), nullptr)) << path;
}

void WriteWide(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  ASSERT_TRUE(ok && written == bytes.size()) << path;
}

// The content of `path`; "(cannot open)" when it cannot be opened.
std::string ReadWide(const std::string& path) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(cannot open)";
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  CloseHandle(file);
  return content;
}

// Names in `folder` that match `mask`, sorted, without "." and "..".
Names Entries(const std::string& folder, const std::string& mask = "*") {
  Names names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(folder + mask).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Utf8(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

ProcessResult Cli(std::vector<std::string> args,
                  const testing_support::ProcessOptions& options = {}) {
  args.insert(args.begin(), testing_support::NativePath(LOGCOLLECTOR_CLI));
  return RunProcess(args, options);
}

std::string Log(const std::string& value) {
  return "Test Date: 2026-12-15 10:00\r\nTest Result Channel 0 Name: Supply 5V\r\n"
         "Test Result Channel 0 Volts DC measured: " + value + "\r\n";
}

// The lines of `text`, sorted: the table's order of units is the locale's
// business, not this test's.
Names SortedLines(const std::string& text) {
  Names lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "(no line end)");
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(WindowsNamesTest, EveryNameReachesTheTableTheWorkbookAndTheReport) {
  ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)) << "the test runs without its manifest";
  TempDir dir;
  // A folder and serials outside every ANSI code page, one inside 1252
  // (written as UTF-8 all the same) and one beyond the 16-bit range.
  const std::string folder = dir.path() + "データ\\";
  MakeFolder(folder);
  const Names serials = {"日本", "é", "Ω7", "😀"};
  for (std::size_t i = 0; i < serials.size(); ++i) {
    WriteWide(folder + "ContTestLog" + serials[i] + ".txt", Log("5.0" + std::to_string(i)));
  }
  Names table = {"\"Date\",\"CSN#\",\"Supply 5V\""};
  for (std::size_t i = 0; i < serials.size(); ++i) {
    table.push_back("2026-12-15 10:00,\"" + serials[i] + "\",5.0" + std::to_string(i));
  }
  std::sort(table.begin(), table.end());
  const std::string pattern = folder + "ContTestLog*.txt";

  const ProcessResult run = Cli({"-o", folder + "table.csv", "--report", folder + "report.html",
                                 pattern});
  ASSERT_EQ(run.exit_status, 0) << run.Describe();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(SortedLines(run.out), table);
  EXPECT_EQ(SortedLines(ReadWide(folder + "table.csv")), table);
  const std::string report = ReadWide(folder + "report.html");
  for (const std::string& serial : serials) {
    EXPECT_NE(report.find(serial), std::string::npos) << serial << " not in the report";
  }

  const ProcessResult book = Cli({"-o", folder + "table.xlsx", pattern});
  EXPECT_EQ(book.exit_status, 0) << book.Describe();
  EXPECT_EQ(ReadWide(folder + "table.xlsx").substr(0, 2), "PK");

  // A name of its own in that folder, printed as it is.
  const ProcessResult saved = Cli({"--save", "ContTestLog*.txt"}, {.working_folder = folder});
  ASSERT_EQ(saved.exit_status, 0) << saved.Describe();
  ASSERT_GT(saved.err.size(), 1u);
  const std::string saved_name = saved.err.substr(0, saved.err.size() - 1);
  EXPECT_EQ(Entries(folder, "2*.csv"), Names{saved_name});
  EXPECT_EQ(SortedLines(ReadWide(folder + saved_name)), table);

  // The folder is there: only the logs are missing.
  const ProcessResult none = Cli({folder + "Nothing*.txt"});
  EXPECT_EQ(none.exit_status, 3) << none.Describe();
  EXPECT_NE(none.err.find("(the folder exists)"), std::string::npos) << none.err;
}

TEST(WindowsNamesTest, APatternSplitBySingleQuotesIsNamed) {
  const std::string hint = "logcollector-cli: Windows: quote the pattern with double quotes\n";
  const std::vector<std::vector<std::string>> mistakes = {
      {"'C:\\Test", "Data\\ContTestLog*.txt'"},    // cmd split it at the space
      {"-o", "out.csv", "'C:\\Data\\Log*.txt'"},  // kept whole, quotes and all
      {"'C:\\My", "Test", "Data\\Log*.txt'"},
  };
  for (const auto& args : mistakes) {
    const ProcessResult run = Cli(args);
    EXPECT_EQ(run.exit_status, 2) << run.Describe();
    EXPECT_EQ(run.err, hint) << args.front();
  }
  // An apostrophe inside a name is a name.
  TempDir dir;
  WriteWide(dir / "O'Brien-K1.txt", Log("5.01"));
  const ProcessResult run = Cli({dir / "O'Brien-*.txt"});
  EXPECT_EQ(run.exit_status, 0) << run.Describe();
}

// Ctrl+C reaches every program of a console: the test makes a console of
// its own for itself and the command it starts, and lets the interrupt
// pass itself by.
BOOL WINAPI PassInterruptBy(DWORD) { return TRUE; }

class InterruptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FreeConsole();
    AllocConsole();
    SetConsoleCtrlHandler(PassInterruptBy, TRUE);
  }

  // A station's folder of `count` logs of `channels` channels each.
  static void WriteLogs(const std::string& folder, int count, int channels) {
    for (int unit = 0; unit < count; ++unit) {
      std::string log = "Test Date: 2026-12-15 10:00\r\n";
      for (int channel = 0; channel < channels; ++channel) {
        log += "Test Result Channel " + std::to_string(channel) + " Volts DC measured: " +
               std::to_string(unit % 97) + "." + std::to_string(channel) + "\r\n";
      }
      WriteWide(folder + "ContTestLog" + std::to_string(100000 + unit) + ".txt", log);
    }
  }

  struct Outcome {
    DWORD status = 0;
    double save_ms = 0;  // from the first file of the save to the end
    bool save_seen = false;
  };

  // Runs the command; once a file matching `watch` appears in
  // `watch_folder`, waits `delay_ms` and presses Ctrl+C (a negative delay:
  // never).
  static Outcome RunAndInterrupt(const std::vector<std::string>& args,
                                 const std::string& watch_folder, const std::string& watch,
                                 double delay_ms) {
    Outcome outcome;
    std::string command_line;
    for (const std::string& arg : args) command_line += "\"" + arg + "\" ";
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
    PROCESS_INFORMATION process{};
    const bool started = testing_support::StartChild(args[0], command_line, &startup, "",
                                                     &process);
    CloseHandle(null);
    if (!started) return outcome;
    using Clock = std::chrono::steady_clock;
    Clock::time_point seen;
    while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
      if (!Entries(watch_folder, watch).empty()) {
        seen = Clock::now();
        outcome.save_seen = true;
        break;
      }
      Sleep(0);
    }
    if (outcome.save_seen && delay_ms >= 0) {
      while (std::chrono::duration<double, std::milli>(Clock::now() - seen).count() < delay_ms) {
        Sleep(0);
      }
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
    outcome.status = static_cast<DWORD>(testing_support::WaitForChild(process));
    outcome.save_ms = std::chrono::duration<double, std::milli>(Clock::now() - seen).count();
    return outcome;
  }

  static constexpr DWORD kInterrupted = 0xC000013A;
  static constexpr int kPoints = 12;  // interrupts spread over one save
};

TEST_F(InterruptTest, CtrlCDuringTheSaveKeepsTheEarlierFileOrTheWholeNewOne) {
  TempDir dir;
  const std::string logs = dir.path() + "logs\\";
  const std::string out = dir.path() + "out\\";
  MakeFolder(logs);
  MakeFolder(out);
  WriteLogs(logs, 2000, 200);
  const std::string target = out + "table.csv";
  const std::string old_table = "the table of yesterday\r\n";
  const std::vector<std::string> args = {testing_support::NativePath(LOGCOLLECTOR_CLI), "-o",
                                         target, logs + "ContTestLog*.txt"};

  // Once through, for the new table and the time the save takes.
  WriteWide(target, old_table);
  const Outcome whole = RunAndInterrupt(args, out, "*.tmp", -1);
  ASSERT_EQ(whole.status, 0u);
  ASSERT_TRUE(whole.save_seen);
  const std::string new_table = ReadWide(target);
  ASSERT_NE(new_table, old_table);

  int interrupted = 0;
  for (int point = 0; point <= kPoints; ++point) {
    WriteWide(target, old_table);
    const double delay = whole.save_ms * point / kPoints;
    const Outcome run = RunAndInterrupt(args, out, "*.tmp", delay);
    const std::string now = ReadWide(target);
    SCOPED_TRACE("interrupted " + std::to_string(delay) + " ms into the save");
    EXPECT_TRUE(now == old_table || now == new_table) << now.size() << " bytes";
    EXPECT_EQ(Entries(out), Names{"table.csv"});
    // An interrupted run says so; one that finished first wrote the table.
    if (run.status == kInterrupted) {
      ++interrupted;
    } else {
      EXPECT_EQ(run.status, 0u);
      EXPECT_TRUE(now == new_table) << now.size() << " bytes";
    }
  }
  EXPECT_GT(interrupted, 0) << "no interrupt reached the command";
}

TEST_F(InterruptTest, CtrlCDuringSaveLeavesNoEmptyNameAndNoTemporaryFile) {
  TempDir dir;
  const std::string logs = dir.path() + "logs\\";
  MakeFolder(logs);
  WriteLogs(logs, 2000, 200);
  const Names log_names = Entries(logs);
  const std::vector<std::string> args = {testing_support::NativePath(LOGCOLLECTOR_CLI),
                                         "--save", logs + "ContTestLog*.txt"};
  const auto clear_results = [&] {
    for (const std::string& name : Entries(logs, "*.csv")) DeleteFileW(Wide(logs + name).c_str());
  };

  const Outcome whole = RunAndInterrupt(args, logs, "*.csv", -1);
  ASSERT_EQ(whole.status, 0u);
  ASSERT_TRUE(whole.save_seen);
  const Names results = Entries(logs, "*.csv");
  ASSERT_EQ(results.size(), 1u);
  const std::string new_table = ReadWide(logs + results.front());
  clear_results();

  int interrupted = 0;
  for (int point = 0; point <= kPoints; ++point) {
    const double delay = whole.save_ms * point / kPoints;
    const Outcome run = RunAndInterrupt(args, logs, "*.csv", delay);
    SCOPED_TRACE("interrupted " + std::to_string(delay) + " ms into the save");
    EXPECT_EQ(Entries(logs, "*.tmp"), Names{});
    // Either no result at all, or the whole one.
    Names left = Entries(logs);
    const Names made = Entries(logs, "*.csv");
    EXPECT_EQ(left.size(), log_names.size() + made.size());
    EXPECT_LE(made.size(), 1u);
    for (const std::string& name : made) {
      const std::string table = ReadWide(logs + name);
      EXPECT_TRUE(table == new_table) << name << ": " << table.size() << " bytes";
    }
    if (run.status == kInterrupted) {
      ++interrupted;
    } else {
      EXPECT_EQ(run.status, 0u);
      EXPECT_EQ(made.size(), 1u);
    }
    clear_results();
  }
  EXPECT_GT(interrupted, 0) << "no interrupt reached the command";
}

}  // namespace
