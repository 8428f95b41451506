// logcollector-cli: one collection run without a window.
#include <getopt.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/collect_error.h"
#include "collect/collection_run.h"
#include "collect/result_table.h"
#include "report/channel_stats.h"
#include "report/limits.h"
#include "report/report.h"
#include "collect/save.h"
#include "collect/workbook.h"
#include "cli/follow.h"
#include "platform/folder_watch.h"
#include "platform/platform.h"

namespace {

constexpr char kVersion[] = "logcollector-cli " LOGCOLLECTOR_VERSION;

// The usage shows the quotes and the path of the system it runs on: cmd.exe
// keeps single quotes as part of the argument.
#ifdef _WIN32
#define QUOTED(text) "\"" text "\""
#define EXAMPLE_FOLDER "C:\\Data\\"
#else
#define QUOTED(text) "'" text "'"
#define EXAMPLE_FOLDER "/data/"
#endif

constexpr char kUsage[] =
    "Usage: logcollector-cli [-o FILE | --save] [--format csv|xlsx] [--csv-safe]\n"
    "                        [--report FILE.html [--limits FILE.csv] [--baseline N]\n"
    "                        [--group-by KEY] [--flagged FILE.csv]]\n"
    "                        [--follow [--interval SECONDS] [--poll]] PATTERN\n"
    "\n"
    "Collects the test logs that PATTERN names into one comma-separated\n"
    "table and prints it, one row a line, as the rows are made.\n"
    "\n"
    "PATTERN is a folder and a file name with one " QUOTED("*") " where the unit's\n"
    "serial (CSN) stands, such as " QUOTED(EXAMPLE_FOLDER "ContTestLog*.txt") ".\n"
    "Quote it as shown, so that the shell passes it on whole.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE  also write the table to FILE (rows end in CR LF);\n"
    "                     a FILE ending in .xlsx gets a workbook for Excel\n"
    "  -s, --save         also write it to the log folder, named after the\n"
    "                     local date and time (\" (2)\" added where that name is\n"
    "                     taken: no file is replaced), and print that name on\n"
    "                     stderr\n"
    "  --format FORMAT    the file's format, whatever its name: csv, or xlsx\n"
    "                     for a workbook (standard output stays csv)\n"
    "  --csv-safe         in the table printed and the csv file, put a ' before\n"
    "                     each text that a spreadsheet would run as a formula\n"
    "                     (one that begins with =, +, -, @, tab or CR; not a\n"
    "                     number such as -1.5), within its quotes; without it\n"
    "                     the table holds the logs' texts exactly\n"
    "  --report FILE      also write a report page to FILE (HTML): per channel\n"
    "                     its statistics, a run chart and a histogram, and the\n"
    "                     units whose values lie far from the rest\n"
    "  --limits FILE      the report also checks each unit against the\n"
    "                     test limits in FILE, a CSV file with the\n"
    "                     header channel,low,high[,nominal], one row per\n"
    "                     channel by its name (a limit may be empty):\n"
    "                     failures, yield and capability (Cp, Cpk, Pp, Ppk)\n"
    "  --baseline N       the report's control limits come from the first N\n"
    "                     units in test order (100; on a run of 2000 units or\n"
    "                     more, charted in subgroups of 50, at least 1000)\n"
    "  --group-by KEY     with --report: also per group of units, the value of\n"
    "                     each log's line " QUOTED("KEY: value") " before its channels\n"
    "                     (such as a test nest); the table stays as it is\n"
    "  --flagged FILE     with --report: also write every unit the report\n"
    "                     flags to FILE (CSV: CSN, date, channel, value and\n"
    "                     why: failed low or high, empty or text, outlier,\n"
    "                     signal; one row per finding, none left out), and\n"
    "                     link to it from the page\n"
    "  --follow           then keep watching the folder until Ctrl+C: print the\n"
    "                     row of each new or changed log once it has held still,\n"
    "                     say on stderr which rows were replaced or removed, and\n"
    "                     rewrite FILE and the report as a fresh run would write\n"
    "                     them, at most once an interval; while a log cannot be\n"
    "                     read or breaks the line rules they keep their last\n"
    "                     state (the log is said once and tried again when it\n"
    "                     changes); with --limits each new failure is said\n"
    "  --interval SECONDS with --follow: how long a log must hold still, and\n"
    "                     the least time between rewrites (2)\n"
    "  --poll             with --follow: list the folder every interval instead\n"
    "                     of waiting for the system's notifications (the way\n"
    "                     always taken on network and FUSE folders)\n"
    "  -h, --help         show this help\n"
    "  -V, --version      show the version\n"
    "\n"
    "Exit status: 0 done, 1 a log or the result file failed, 2 bad usage,\n"
    "a limits file that is wrong or no " QUOTED("*") " in the file-name part of\n"
    "PATTERN, 3 no log matches PATTERN\n"
    "(then no file is written: an earlier one stays as it was).\n";

// After a usage error's message: one line, so that on a small terminal the
// message stays in view.
constexpr char kUsageHint[] = "Try " QUOTED("logcollector-cli --help") " for more information.\n";
#undef QUOTED
#undef EXAMPLE_FOLDER

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitNoMatch = 3 };

// The long options without a short form: their getopt values are no
// character.
constexpr int kReportOption = 0x100;
constexpr int kFormatOption = 0x101;
constexpr int kLimitsOption = 0x102;
constexpr int kBaselineOption = 0x103;
constexpr int kGroupByOption = 0x104;
constexpr int kCsvSafeOption = 0x105;
constexpr int kFollowOption = 0x106;
constexpr int kIntervalOption = 0x107;
constexpr int kPollOption = 0x108;
constexpr int kFlaggedOption = 0x109;

using Clock = std::chrono::steady_clock;

// Thrown by the sink when stdout has been closed by its reader, or when an
// interrupt stops a followed run.
struct OutputClosed {};

// Thrown by the sink when the limits file names a channel the logs lack.
struct LimitsRejected {
  collect::CollectError error;
};

// True when a failed write to stdout failed because its reader went away.
bool ReaderWentAway() {
#ifdef _WIN32
  // The C runtime reports a closed pipe as EINVAL; the system's own error
  // tells it apart from other failures.
  const DWORD error = GetLastError();
  return errno == EPIPE || error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
#else
  return errno == EPIPE;
#endif
}

// Prints rows to stdout as they come and, on a terminal, a progress line
// on stderr for runs that take a while. When stdout's reader goes away, a
// run that has a result file to write goes on without printing; any other
// run stops quietly.
class PrintingSink : public collect::RunSink {
 public:
  // `limits`, when set, is checked against the header row as soon as it
  // is made, before any row is printed. `fields` says how rows are printed.
  PrintingSink(bool writes_a_file, const report::SpecLimits* limits, collect::CsvFields fields)
      : writes_a_file_(writes_a_file),
        limits_(limits),
        fields_(fields),
        // Any value but 0 means a terminal (Windows says 64).
        stdout_is_terminal_(isatty(STDOUT_FILENO) != 0),
        progress_wanted_(isatty(STDERR_FILENO) != 0),
        start_(Clock::now()),
        last_flush_(start_),
        last_progress_(start_) {}

  void RowCompleted(std::string_view row) override {
    if (limits_ != nullptr) {
      std::vector<std::string> fields;
      report::SplitTableRow(row, &fields);
      fields.erase(fields.begin(), fields.begin() + std::min<std::size_t>(2, fields.size()));
      try {
        report::CheckChannelsKnown(*limits_, fields);
      } catch (const collect::CollectError& error) {
        throw LimitsRejected{error};
      }
      limits_ = nullptr;  // the header row comes first, and once
    }
    if (stdout_closed_) return;
    // Rows and the progress line share a terminal: the row goes first.
    if (stdout_is_terminal_) EndProgress();
    if (fields_ == collect::CsvFields::kFormulaSafe) {
      guarded_.clear();
      collect::AppendFormulaSafeRow(row, &guarded_);
      row = guarded_;
    }
    std::fwrite(row.data(), 1, row.size(), stdout);
    std::fputc('\n', stdout);
    // A terminal sees every row at once; a pipe or file gets them in large
    // writes, but never more than a tenth of a second late.
    const Clock::time_point now = Clock::now();
    if (stdout_is_terminal_ || now - last_flush_ > std::chrono::milliseconds(100)) {
      FlushOrStop();
      last_flush_ = now;
    }
    if (std::ferror(stdout)) FlushOrStop();
  }

  void Listing(std::size_t names_found) override {
    if (!ProgressDue()) return;
    std::fprintf(stderr, "\r\033[Klisting the folder: %zu logs found", names_found);
    ShowProgress();
  }

  void Progress(std::size_t logs_read, std::size_t logs_total) override {
    if (platform::StopRequested()) throw OutputClosed();
    if (!ProgressDue()) return;
    const double seconds = std::chrono::duration<double>(last_progress_ - start_).count();
    std::fprintf(stderr, "\r\033[Klogs read: %zu of %zu (%.0f logs/s)", logs_read,
                 logs_total, static_cast<double>(logs_read) / seconds);
    ShowProgress();
  }

  // Erases the progress line, if one is shown.
  void EndProgress() {
    if (!progress_shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progress_shown_ = false;
  }

  // Flushes stdout; a reader that went away stops the printing (and, with
  // no result file to write, the run) quietly, any other failure is
  // reported.
  void FlushOrStop() {
    if (stdout_closed_) return;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    if (ReaderWentAway()) {
      stdout_closed_ = true;
      if (writes_a_file_) return;
      throw OutputClosed();
    }
    throw collect::CollectError(std::string("Cannot write to standard output: ") +
                                std::strerror(errno));
  }

 private:
  // True when a progress line should be printed now: on a terminal, once
  // the run is half a second old, and then ten times a second.
  bool ProgressDue() {
    if (!progress_wanted_) return false;
    const Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(500) ||
        now - last_progress_ < std::chrono::milliseconds(100)) {
      return false;
    }
    last_progress_ = now;
    return true;
  }

  void ShowProgress() {
    std::fflush(stderr);
    progress_shown_ = true;
  }

  const bool writes_a_file_;
  const report::SpecLimits* limits_;
  const collect::CsvFields fields_;
  std::string guarded_;
  bool stdout_closed_ = false;
  const bool stdout_is_terminal_;
  const bool progress_wanted_;
  const Clock::time_point start_;
  Clock::time_point last_flush_;
  Clock::time_point last_progress_;
  bool progress_shown_ = false;
};

// Prints a message on stderr. Texts from logs, limits files and the
// command line are part of messages: their control characters are shown,
// not obeyed by the terminal (collect::VisibleText).
void PrintMessage(std::string_view text) {
  std::fprintf(stderr, "logcollector-cli: %s\n", collect::VisibleText(text).c_str());
}

void PrintError(const collect::CollectError& error) {
  std::string text;
  if (error.has_location()) {
    text = error.log_path() + ":" + std::to_string(error.line_number()) + ": ";
  }
  text += collect::MessageAsShown(error.what());
  PrintMessage(text);
}

// Says that `pattern` matched nothing, naming the folder searched and
// whether it is there.
void PrintNoMatch(const std::string& pattern) { PrintMessage(collect::NoMatchMessage(pattern)); }

// The address of the file `target` from a page at `page`: its path from the
// page's folder, "/" between folders, each byte other than a letter, a
// digit or "-._~/" as %XX. The path as given where it has no such form.
std::string LinkFrom(const char* page, const char* target) {
  std::string path = target;
  try {
    const std::filesystem::path folder = std::filesystem::absolute(page).parent_path();
    path = std::filesystem::absolute(target).lexically_proximate(folder).generic_string();
  } catch (const std::exception&) {
    // A path the system cannot make absolute: linked as given.
  }
  std::string link;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      link += c;
    } else if (std::strchr("-._~/", c) != nullptr && c != '\0') {
      link += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      link += escaped;
    }
  }
  return link;
}

int UsageError(const char* problem) {
  if (problem != nullptr) PrintMessage(problem);
  std::fputs(kUsageHint, stderr);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Standard output is text as Windows writes it, each line ending in CR LF
  // as the result file's rows do, so that `> table.csv` gives that file (a
  // row holds no line break: the logs' line ends split it). Messages are
  // bytes for the console, as they stand.
  _setmode(_fileno(stdout), _O_TEXT);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  // A closed pipe shows up as EPIPE from a write instead of killing us, and
  // a file size limit as a failed write of the result file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#endif

  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"save", no_argument, nullptr, 's'},
      {"report", required_argument, nullptr, kReportOption},
      {"format", required_argument, nullptr, kFormatOption},
      {"limits", required_argument, nullptr, kLimitsOption},
      {"baseline", required_argument, nullptr, kBaselineOption},
      {"group-by", required_argument, nullptr, kGroupByOption},
      {"csv-safe", no_argument, nullptr, kCsvSafeOption},
      {"follow", no_argument, nullptr, kFollowOption},
      {"interval", required_argument, nullptr, kIntervalOption},
      {"poll", no_argument, nullptr, kPollOption},
      {"flagged", required_argument, nullptr, kFlaggedOption},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  const char* output = nullptr;
  const char* report = nullptr;
  const char* format = nullptr;
  const char* limits_path = nullptr;
  const char* baseline = nullptr;
  const char* group_by = nullptr;
  const char* interval = nullptr;
  const char* flagged = nullptr;
  bool save = false;
  bool follow = false;
  bool poll = false;
  collect::CsvFields csv_fields = collect::CsvFields::kExact;
  opterr = 0;  // Our own message, followed by the hint.
  for (int option; (option = getopt_long(argc, argv, "o:shV", kOptions,
                                         nullptr)) != -1;) {
    switch (option) {
      case 'o':
        output = optarg;
        break;
      case 's':
        save = true;
        break;
      case kReportOption:
        report = optarg;
        break;
      case kFormatOption:
        format = optarg;
        break;
      case kLimitsOption:
        limits_path = optarg;
        break;
      case kBaselineOption:
        baseline = optarg;
        break;
      case kGroupByOption:
        group_by = optarg;
        break;
      case kCsvSafeOption:
        csv_fields = collect::CsvFields::kFormulaSafe;
        break;
      case kFollowOption:
        follow = true;
        break;
      case kIntervalOption:
        interval = optarg;
        break;
      case kPollOption:
        poll = true;
        break;
      case kFlaggedOption:
        flagged = optarg;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return kExitOk;
      case 'V':
        std::puts(kVersion);
        return kExitOk;
      default: {
        const std::string problem =
            optopt == 'o' ? "option requires a file: -o"
            : optopt == kReportOption ? "option requires a file: --report"
            : optopt == kFormatOption ? "option requires a format: --format"
            : optopt == kLimitsOption ? "option requires a file: --limits"
            : optopt == kBaselineOption ? "option requires a number of units: --baseline"
            : optopt == kGroupByOption ? "option requires a key: --group-by"
            : optopt == kIntervalOption ? "option requires a number of seconds: --interval"
            : optopt == kFlaggedOption ? "option requires a file: --flagged"
            : optopt != 0 ? std::string("unknown option: -") + char(optopt)
                          : std::string("unknown option: ") + argv[optind - 1];
        return UsageError(problem.c_str());
      }
    }
  }
#ifdef _WIN32
  // cmd.exe passes single quotes on as part of the words, and splits a
  // pattern with spaces at them: a word of several that begins or ends in
  // one, or a single word quoted so, is such a pattern.
  const auto begins_or_ends_quoted = [](std::string_view word) {
    return !word.empty() && (word.front() == '\'' || word.back() == '\'');
  };
  const bool split = argc - optind > 1 && std::any_of(argv + optind, argv + argc,
                                                       begins_or_ends_quoted);
  const std::string_view only = argc - optind == 1 ? argv[optind] : "";
  if (split || (only.size() > 1 && only.front() == '\'' && only.back() == '\'')) {
    std::fputs("logcollector-cli: Windows: quote the pattern with double quotes\n", stderr);
    return kExitUsage;
  }
#endif
  if (argc - optind != 1) {
    return UsageError(argc == optind ? "missing PATTERN" : "more than one PATTERN");
  }
  if (output != nullptr && save) return UsageError("-o and --save exclude each other");
  if (format != nullptr && std::strcmp(format, "csv") != 0 && std::strcmp(format, "xlsx") != 0) {
    return UsageError((std::string("unknown format: ") + format + " (csv or xlsx)").c_str());
  }
  if (format != nullptr && output == nullptr && !save) {
    return UsageError("--format needs -o or --save (standard output is always csv)");
  }
  if (limits_path != nullptr && report == nullptr) {
    return UsageError("--limits needs --report (the limits are checked in the report)");
  }
  report::ReportOptions report_options;
  if (baseline != nullptr) {
    if (report == nullptr) return UsageError("--baseline needs --report");
    // Control limits need two units at least; the digits alone, so that
    // "1e3" or "-5" is not taken for something it does not say.
    const std::string_view text = baseline;
    std::size_t units = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), units);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())) ||
        error != std::errc() || end != text.data() + text.size() || units < 2) {
      return UsageError(
          ("--baseline takes a whole number of units from 2 on, not '" + std::string(text) + "'")
              .c_str());
    }
    report_options.baseline = units;
  }
  // The groups are the report's alone: the table has no place for them.
  if (group_by != nullptr && report == nullptr) {
    return UsageError("--group-by needs --report (the table is never grouped)");
  }
  if (group_by != nullptr && *group_by == '\0') return UsageError("--group-by needs a key");
  if (flagged != nullptr && report == nullptr) {
    return UsageError("--flagged needs --report (the report flags the units)");
  }
  if (flagged != nullptr) report_options.flagged_link = LinkFrom(report, flagged);
  cli::FollowSettings following;
  if ((interval != nullptr || poll) && !follow) {
    return UsageError(interval != nullptr ? "--interval needs --follow" : "--poll needs --follow");
  }
  if (follow && save) {
    return UsageError("--save and --follow exclude each other (--save never replaces a file)");
  }
  if (interval != nullptr) {
    // Plain digits with an optional fraction, from a twentieth of a second
    // to a day.
    const std::string_view text = interval;
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                              std::chars_format::fixed);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())) ||
        error != std::errc() || end != text.data() + text.size() || seconds < 0.05 ||
        seconds > 86400) {
      return UsageError(("--interval takes seconds from 0.05 to 86400, not '" +
                         std::string(text) + "'").c_str());
    }
    following.interval = std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
  }
  following.poll_only = poll;
  // The format asked for, else the output's extension; --save writes csv.
  const collect::ResultFormat file_format =
      format != nullptr ? (std::strcmp(format, "xlsx") == 0 ? collect::ResultFormat::kWorkbook
                                                            : collect::ResultFormat::kCsv)
      : output != nullptr ? collect::FormatOfName(output)
                          : collect::ResultFormat::kCsv;
  const std::string pattern = argv[optind];

  // A wrong limits file is known before any log is read.
  report::SpecLimits limits;
  if (limits_path != nullptr) {
    try {
      limits = report::ReadLimitsFile(limits_path);
    } catch (const collect::CollectError& error) {
      PrintError(error);
      return kExitUsage;
    }
  }

  // A followed run ends with Ctrl+C, once a write under way is done.
  if (follow) platform::StopOnInterrupt();
  collect::ReadOptions reading;
  // Only a grouped report reads the key: the plain run costs nothing more.
  if (group_by != nullptr) reading.group_key = group_by;
  // Made only to follow: it opens a collator of its own.
  std::optional<collect::LogFollower> follower;
  if (follow) {
    follower.emplace(pattern, following.interval, collect::kNativePaths, reading);
    follower->NoteStampsBeforeRun();
  }
  const auto write_files = [&](collect::RunResult& result, const platform::LocalTime& finished) {
    const auto write_file = [&](const std::string& path) {
      if (file_format == collect::ResultFormat::kWorkbook) {
        collect::WriteWorkbookFile(path, result.rows, {pattern, kVersion});
      } else {
        collect::WriteResultFile(path, result.rows, csv_fields);
      }
    };
    // The page is worked out while the table is written, which is mostly
    // a wait for the disk.
    report::ReportOptions options;
    std::vector<std::string> flagged_rows;
    std::future<std::string> page;
    if (report != nullptr) {
      options = report_options;
      if (limits_path != nullptr) options.limits = &limits;
      options.group_key = reading.group_key;
      options.groups = std::move(result.groups);
      if (follow) {
        options.refresh_seconds = static_cast<int>((following.interval.count() + 999) / 1000);
      }
      page = std::async(std::launch::async | std::launch::deferred, [&] {
        return report::BuildReport({pattern, finished, kVersion}, result.rows, options,
                                   flagged != nullptr ? &flagged_rows : nullptr);
      });
    }
    if (output != nullptr) write_file(output);
    if (save) {
      const std::string path =
          collect::WriteNewResultFile(result.folder, finished, file_format, write_file);
      std::fprintf(stderr, "%s\n", collect::VisibleText(path).c_str());
    }
    if (report != nullptr) {
      std::string built = page.get();
      // The file the page links to first: a page never links to nothing.
      if (flagged != nullptr) collect::WriteResultFile(flagged, flagged_rows, csv_fields);
      report::WriteReportFile(report, std::move(built));
    }
  };

  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  PrintingSink sink(output != nullptr || save || report != nullptr,
                    limits_path != nullptr ? &limits : nullptr, csv_fields);
  int status = kExitOk;
  try {
    collect::RunResult result =
        collect::RunCollection(pattern, sink, collect::kNativePaths, reading);
    sink.EndProgress();
    if (!result.has_star) {
      PrintMessage("no '*' in the file-name part of the pattern '" + pattern +
                   "'; the '*' marks where the CSN stands");
      return kExitUsage;
    }
    sink.FlushOrStop();
    // Nothing matched: most likely a folder that is missing or not mounted.
    // An empty table must not replace yesterday's file in a nightly job.
    if (result.rows.empty()) {
      PrintNoMatch(pattern);
      if (!follow) return kExitNoMatch;
    } else {
      // The follower keeps the rows; the report takes the groups.
      std::vector<std::string> groups;
      if (follow) groups = result.groups;
      write_files(result, platform::GetLocalTime());
      if (follow) {
        result.groups = std::move(groups);
        follower->Adopt(std::move(result));
      }
    }
  } catch (const OutputClosed&) {
    return kExitOk;
  } catch (const LimitsRejected& rejected) {
    sink.EndProgress();
    PrintError(rejected.error);
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    // Outside the run and the write, which report it themselves.
    PrintError(collect::CollectError("Out of memory"));
    return kExitFailed;
  } catch (const collect::CollectError& error) {
    sink.EndProgress();
    try {
      sink.FlushOrStop();  // The rows made before the failure stay printed.
    } catch (...) {
    }
    PrintError(error);
    status = kExitFailed;
  }
  if (!follow) return status;
  // A failure of the first run does not end the follow: the log is tried
  // again when it changes, as any log is.
  const cli::FollowActions actions{
      [&sink](std::string_view row) { sink.RowCompleted(row); sink.FlushOrStop(); },
      [](const std::string& message) { PrintMessage(message); },
      [](const collect::CollectError& error) { PrintError(error); },
      [&](collect::RunResult table) { write_files(table, platform::GetLocalTime()); },
  };
  if (limits_path != nullptr) following.limits = &limits;
  following.say_signals = report != nullptr;
  following.baseline = report_options.baseline;
  try {
    return cli::FollowFolder(*follower, collect::SplitLogPattern(pattern).folder, following,
                             actions);
  } catch (const OutputClosed&) {
    return kExitOk;
  } catch (const LimitsRejected& rejected) {
    PrintError(rejected.error);
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    PrintError(collect::CollectError("Out of memory"));
    return kExitFailed;
  } catch (const collect::CollectError& error) {
    PrintError(error);
    return kExitFailed;
  }
}
