#include "ui/window_rules.h"

#include <algorithm>
#include <cctype>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "collect/collect_error.h"
#include "collect/collection_run.h"
#include "collect/path_syntax.h"
#include "collect/save.h"
#include "collect/workbook.h"
#include "platform/platform.h"
#include "report/channel_stats.h"
#include "report/limits.h"
#include "report/report.h"

namespace ui {
namespace {

// Thrown by the sink at a repaint after the user asked to close the
// window; it passes through the run unchanged.
struct ClosedDuringRun {};

// Hands a run's rows to the window in batches and keeps it painted.
class WindowSink : public collect::RunSink {
 public:
  explicit WindowSink(CollectWindow& window)
      : window_(window), clock_(window.Now()) {}

  // The rows stay in the run's table, which the display may keep: a batch
  // waits as views of them.
  void KeepRows(std::shared_ptr<const void> storage) override { storage_ = std::move(storage); }

  void RowCompleted(std::string_view row) override {
    pending_.push_back(row);
    KeepPainted();
  }

  // A slow folder can take seconds to list: the window stays painted, and
  // the busy bar counts the names found.
  void Listing(std::size_t names_found) override {
    done_ = names_found;
    KeepPainted();
  }

  // The first call ends the listing: a bar that counted names turns to the
  // logs read at once, rather than at the next repaint the clock allows.
  void Progress(std::size_t logs_read, std::size_t logs_total) override {
    done_ = logs_read;
    total_ = logs_total;
    const bool listing_ended = listing_ && progress_shown_;
    listing_ = false;
    KeepPainted(listing_ended);
  }

  // Shows the rows still waiting and takes the progress bar away; also
  // after an error, so that the rows made before it are seen with it.
  void Finish() {
    Flush();
    if (progress_shown_) window_.HideProgress();
    progress_shown_ = false;
  }

 private:
  void KeepPainted(bool at_once = false) {
    const RepaintClock::Clock::time_point now = window_.Now();
    if (!at_once && !clock_.Due(now)) return;
    Flush();
    if (clock_.ShowsProgress(now)) {
      window_.ShowProgress(done_, total_, listing_);
      progress_shown_ = true;
    }
    window_.ProcessPaintMessages();
    if (window_.CloseRequested()) throw ClosedDuringRun();
    clock_.Painted(window_.Now());
  }

  void Flush() {
    if (pending_.empty()) return;
    window_.AppendRows(pending_, storage_);
    pending_.clear();
  }

 public:
  // Ends what the run showed: the rows still waiting go in, the progress
  // bar and the busy cursor go away, and input given during the run is
  // dropped. Throws ClosedDuringRun when a close was asked for meanwhile.
  void End() {
    Finish();
    window_.DiscardUserInput();
    window_.ShowBusy(false);
    if (window_.CloseRequested()) throw ClosedDuringRun();
  }

 private:

  CollectWindow& window_;
  RepaintClock clock_;
  std::shared_ptr<const void> storage_;     // keeps the rows' bytes
  std::vector<std::string_view> pending_;  // rows not yet shown
  std::size_t done_ = 0;
  std::size_t total_ = 0;
  bool listing_ = true;
  bool progress_shown_ = false;
};

// Shows `message` in the error box with the period rule applied.
void ShowFailure(CollectWindow& window, std::string_view message) {
  window.ShowError(collect::MessageAsShown(message));
}

// Case-blind ASCII comparison, as file names on Windows compare.
bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool EndsWithLetters(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && SameLetters(text.substr(text.size() - ending.size()), ending);
}

// The limits for the report of `rows`, read from `path`; a fault in them is
// shown with the file and the line, as the command shows it.
report::SpecLimits ReadWindowLimits(const std::string& path, const collect::TextList& rows) {
  try {
    report::SpecLimits limits = report::ReadLimitsFile(path);
    if (!rows.empty()) {
      std::vector<std::string> names;
      report::SplitTableRow(rows[0], &names);
      names.erase(names.begin(), names.begin() + std::min<std::size_t>(2, names.size()));
      report::CheckChannelsKnown(limits, names);
    }
    return limits;
  } catch (const collect::CollectError& error) {
    if (!error.has_location()) throw;
    throw collect::CollectError(error.log_path() + ":" + std::to_string(error.line_number()) +
                                ": " + error.what());
  }
}

// Writes the report page of a run to `path`, with the limits beside it.
void WriteWindowReport(const std::string& path, std::string_view pattern,
                       const platform::LocalTime& finished, const collect::TextList& rows) {
  report::ReportOptions options;
  report::SpecLimits limits;
  const std::string limits_path = LimitsFileBeside(path);
  if (!limits_path.empty()) {
    limits = ReadWindowLimits(limits_path, rows);
    options.limits = &limits;
  }
  report::WriteReportFile(path, report::BuildReport({std::string(pattern), finished,
                                                     "logcollector " LOGCOLLECTOR_VERSION},
                                                    rows, options));
}

// Writes the run's result to the confirmed `path`, in the form its name
// asks for.
void WriteChosenFile(const std::string& path, std::string_view pattern,
                     const platform::LocalTime& finished, const collect::TextList& rows) {
  if (IsReportName(path)) {
    WriteWindowReport(path, pattern, finished, rows);
  } else if (collect::FormatOfName(path) == collect::ResultFormat::kWorkbook) {
    collect::WriteWorkbookFile(path, rows,
                               {std::string(pattern), "logcollector " LOGCOLLECTOR_VERSION});
  } else {
    collect::WriteResultFile(path, rows);
  }
}

// The folder the dialog reopens in after a failed write to `path`: the
// folder chosen, when it is there, else `before`.
std::string FolderAfterFailure(const std::string& path, const std::string& before) {
  const std::size_t last = collect::kNativePaths.LastDelimiter(path);
  if (last == std::string::npos) return before;
  const std::string chosen = collect::InitialFolder(std::string_view(path).substr(0, last + 1));
  platform::FolderId id;
  return platform::GetFolderId(chosen, &id) ? chosen : before;
}

}  // namespace

std::string PatternWithoutQuotes(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '"' ||
      std::count(pattern.begin(), pattern.end(), '"') != 2) {
    return std::string(pattern);
  }
  std::string unquoted(pattern.substr(1));
  unquoted.erase(unquoted.find('"'), 1);
  return unquoted;
}

std::string SaveFailureText(std::string_view message, const std::string& path,
                            int last_error) {
  std::string text = collect::MessageAsShown(message);
  const std::string reason = platform::WhyCannotWrite(path, last_error);
  if (!reason.empty()) text += "\n" + reason;
  return text;
}

std::string ApplicationTitleFor(std::string_view executable_path) {
  const std::size_t last = collect::kNativePaths.LastDelimiter(executable_path);
  std::string_view name =
      last == std::string_view::npos ? executable_path : executable_path.substr(last + 1);
  name = name.substr(0, name.find('.'));
  std::string title(name);
  for (std::size_t i = 1; i < title.size(); ++i) {
    if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
  }
  return title;
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  std::int64_t product = static_cast<std::int64_t>(a) * b;
  std::int64_t divisor = c;
  if (divisor < 0) {
    product = -product;
    divisor = -divisor;
  }
  const std::int64_t half = divisor / 2;
  const std::int64_t result = (product >= 0 ? product + half : product - half) / divisor;
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) {
    return -1;
  }
  return static_cast<int>(result);
}

int MessageFontPointSize(int height, int pixels_per_inch) {
  if (pixels_per_inch <= 0) pixels_per_inch = 96;
  // nearbyint rounds in the current mode, which is to nearest, ties to even.
  return static_cast<int>(std::nearbyint(height * -72.0 / pixels_per_inch));
}

FontChoice ChooseMessageFont(const std::optional<MessageFont>& message,
                             std::string_view current_face, int current_point_size) {
  if (!message) return {"Tahoma", std::abs(current_point_size)};
  FontChoice choice{std::string(current_face), MessageFontPointSize(message->height, message->pixels_per_inch)};
  if (!message->face.empty()) choice.face = message->face.substr(0, 31);
  return choice;
}

std::string SaveTypeExtension(std::string_view filter, int index, std::string_view default_ext) {
  // The pattern is the second part of the type's pair.
  std::size_t at = 0;
  for (int part = 1; part < 2 * index; ++part) {
    at = filter.find('|', at);
    if (at == std::string_view::npos) return std::string(default_ext);
    ++at;
  }
  std::string_view pattern = filter.substr(at);
  pattern = pattern.substr(0, pattern.find('|'));
  if (index < 1 || pattern.size() < 3 || pattern.substr(0, 2) != "*.") {
    return std::string(default_ext);
  }
  const std::string_view extension = pattern.substr(2);
  if (extension.find_first_of("*?.;") != std::string_view::npos) return std::string(default_ext);
  return std::string(extension);
}

std::string NameForSaveType(std::string_view name, std::string_view filter, int index,
                            std::string_view default_ext) {
  const std::size_t stem = name.size() - std::min(name.size(), default_ext.size());
  if (stem == 0 || name[stem - 1] != '.' || name.substr(stem) != default_ext) {
    return std::string(name);
  }
  std::string proposed(name.substr(0, stem));
  proposed += SaveTypeExtension(filter, index, default_ext);
  return proposed;
}

std::string NameAfterTypeChange(std::string_view name, std::string_view filter, int index) {
  const std::string wanted = SaveTypeExtension(filter, index, "");
  const std::size_t dot = name.find_last_of("./\\");
  if (wanted.empty() || dot == std::string_view::npos || name[dot] != '.') {
    return std::string(name);
  }
  const std::string_view extension = name.substr(dot + 1);
  const std::size_t types = static_cast<std::size_t>(std::count(filter.begin(), filter.end(), '|') + 1) / 2;
  for (std::size_t type = 1; type <= types; ++type) {
    const std::string own = SaveTypeExtension(filter, static_cast<int>(type), "");
    if (!own.empty() && SameLetters(own, extension)) {
      std::string renamed(name.substr(0, dot + 1));
      renamed += wanted;
      return renamed;
    }
  }
  return std::string(name);
}

bool IsReportName(std::string_view path) {
  return EndsWithLetters(path, ".html") || EndsWithLetters(path, ".htm");
}

std::string LimitsFileBeside(std::string_view report_path) {
  const std::size_t last = collect::kNativePaths.LastDelimiter(report_path);
  const std::string folder(last == std::string_view::npos ? std::string_view()
                                                          : report_path.substr(0, last + 1));
  platform::FolderSearch search;
  platform::FoundEntry entry;
  std::string found;
  for (bool more = search.First(folder + kLimitsFileName, &entry); more;
       more = search.Next(&entry)) {
    if ((entry.attributes & platform::kAttrDirectory) != 0) continue;
    if (entry.name == kLimitsFileName) return folder + entry.name;
    if (found.empty()) found = folder + entry.name;
  }
  return found;
}

CollectOutcome RunCollectCommand(std::string_view typed_pattern, CollectWindow& window) {
  // Input waits while a command runs, but what the repaints handle could
  // still ask for a second command; it must not start inside the first.
  static bool running = false;
  if (running) return CollectOutcome::kBusy;
  running = true;
  struct Done {
    ~Done() { running = false; }
  } done;

  const std::string pattern = PatternWithoutQuotes(typed_pattern);
  WindowSink sink(window);
  window.ShowBusy(true);
  try {
    collect::RunResult result;
    try {
      result = collect::RunCollection(pattern, sink);
    } catch (const ClosedDuringRun&) {
      window.ShowBusy(false);
      throw;
    } catch (...) {
      sink.End();
      throw;
    }
    sink.End();
    if (!result.has_star) {
      window.Beep();
      return CollectOutcome::kBeeped;
    }
    // Nothing to save: a mistyped folder is said so, rather than an empty
    // table offered for saving somewhere else.
    if (result.rows.empty()) {
      window.ShowError(collect::VisibleText(collect::NoMatchMessage(pattern)));
      return CollectOutcome::kFailed;
    }
    // The stamp tells when the collection finished, not when the user
    // confirmed.
    const platform::LocalTime finished = platform::GetLocalTime();
    std::string folder = collect::InitialFolder(result.folder);
    std::string proposed = collect::SuggestedFileName(result.folder, finished);
    for (;;) {
      std::string file_name = proposed;
      if (!window.ExecuteSaveDialog(folder, &file_name)) {
        return window.CloseRequested() ? CollectOutcome::kClosed : CollectOutcome::kRefused;
      }
      try {
        WriteChosenFile(file_name, pattern, finished, result.rows);
        return CollectOutcome::kSaved;
      } catch (const std::bad_alloc&) {
        window.ShowError(collect::MessageAsShown("Out of memory"));
      } catch (const std::exception& error) {
        // Taken before anything else can change it.
        const int last_error = platform::LastSystemError();
        window.ShowError(SaveFailureText(error.what(), file_name, last_error));
      }
      // The run is kept: the user picks another place, or gives up.
      folder = FolderAfterFailure(file_name, folder);
      proposed = file_name;
    }
  } catch (const ClosedDuringRun&) {
    return CollectOutcome::kClosed;
  } catch (const std::bad_alloc&) {
    ShowFailure(window, "Out of memory");
  } catch (const std::exception& error) {
    // The run's own failures (CollectError) and anything else alike: no
    // exception may pass into the toolkit's event loop.
    ShowFailure(window, error.what());
  }
  return CollectOutcome::kFailed;
}

}  // namespace ui
