#include "ui/window_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/test_support.h"
#include "ui/form_description.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using testing_support::NativePath;
using testing_support::TempDir;
using testing_support::WriteFile;
using Rows = std::vector<std::string>;

TEST(ApplicationTitleTest, FromExecutableName) {
  struct Case {
    std::string path, title;
  } cases[] = {
      {"SAMPLE.EXE", "Sample"},
      {"Data.Tool.exe", "Data"},
      {NativePath("/usr/local/bin/logcollector"), "logcollector"},
      {NativePath("build/bin/LogCollector.exe"), "Logcollector"},
      {NativePath("/opt/x.y/lOGCOLLECTOR"), "logcollector"},  // a dot in a folder cuts nothing
      {NativePath("/opt/x/.hidden"), ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplicationTitleFor(c.path), c.title) << c.path;
}

TEST(MessageFontTest, SizesFromHeights) {
  struct Case {
    int height, size, control_96, control_120;
  } cases[] = {
      {-10, 8, -11, -13}, {-11, 8, -11, -13}, {-12, 9, -12, -15},  {-13, 10, -13, -17},
      {-14, 10, -13, -17}, {-15, 11, -15, -18}, {-16, 12, -16, -20}, {-18, 14, -19, -23},
  };
  for (const Case& c : cases) {
    const int size = MessageFontPointSize(c.height);
    EXPECT_EQ(size, c.size) << c.height;
    EXPECT_EQ(-MulDiv(size, 96, 72), c.control_96) << c.height;
    EXPECT_EQ(-MulDiv(size, 120, 72), c.control_120) << c.height;
  }
}

// A message font given at another resolution than 96 per inch is turned
// into points at that resolution: the same 9 points at every scale, not
// a size that grows once with the pixels and again with the conversion.
TEST(MessageFontTest, SizesAtTheResolutionTheHeightIsGivenFor) {
  struct Case {
    int height, pixels_per_inch, size;
  } cases[] = {
      {-12, 96, 9},   {-15, 120, 9},  {-18, 144, 9},  {-24, 192, 9},
      {-16, 120, 10},  // 9.6
      {-15, 144, 8},   // 7.5, a tie, to even
      {-21, 144, 10},  // 10.5, a tie, to even
      {-11, 0, 8},     // no resolution known: 96
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageFontPointSize(c.height, c.pixels_per_inch), c.size)
        << c.height << " at " << c.pixels_per_inch;
  }
  EXPECT_EQ(ChooseMessageFont(MessageFont{"Segoe UI", -18, 144}, "MS Sans Serif", -8),
            (FontChoice{"Segoe UI", 9}));
}

TEST(MessageFontTest, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    int a, b, c, result;
  } cases[] = {
      {-11, 72, 96, -8},  // the design font: -11 pixels at 96 per inch is 8 points
      {3, 1, 2, 2},       {-3, 1, 2, -2}, {3, 1, -2, -2}, {-3, -1, -2, -2},
      {5, 1, 3, 2},       {4, 1, 3, 1},   {1, 1, 0, -1},  // division by zero
      {0x7fffffff, 2, 1, -1},                             // overflow
      {0x7fffffff, 2, 2, 0x7fffffff},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << " " << c.b << " " << c.c;
  }
}

TEST(MessageFontTest, ChoiceOfFaceAndSize) {
  const std::string long_face(40, 'F');
  struct Case {
    std::optional<MessageFont> message;
    FontChoice choice;
  } cases[] = {
      {MessageFont{"Segoe UI", -12}, {"Segoe UI", 9}},
      {MessageFont{"", -16}, {"MS Sans Serif", 12}},  // an empty face keeps the design face
      {MessageFont{long_face, -11}, {long_face.substr(0, 31), 8}},
      {std::nullopt, {"Tahoma", 8}},  // the system would not tell
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseMessageFont(c.message, "MS Sans Serif", -8), c.choice)
        << (c.message ? c.message->face : "(none)");
  }
}

// The save dialog's types: a type with an extension of its own gives it
// to the proposed name and to a bare name; "All Files" and a number out of
// range give the default.
TEST(SaveTypeTest, ExtensionAndProposedName) {
  const std::string filter = "CSV(*.csv)|*.csv|All Files(*.*)|*.*|Excel Workbook(*.xlsx)|*.xlsx";
  const struct {
    int index;
    const char* extension;
    const char* name_for_20240307;  // proposed "logs/20240307.csv"
  } cases[] = {
      {1, "csv", "logs/20240307.csv"},
      {2, "csv", "logs/20240307.csv"},
      {3, "xlsx", "logs/20240307.xlsx"},
      {4, "csv", "logs/20240307.csv"},
      {0, "csv", "logs/20240307.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaveTypeExtension(filter, c.index, "csv"), c.extension) << c.index;
    EXPECT_EQ(NameForSaveType("logs/20240307.csv", filter, c.index, "csv"), c.name_for_20240307)
        << c.index;
  }
  // Only a proposed ".csv" changes.
  EXPECT_EQ(NameForSaveType("logs/t.txt", filter, 3, "csv"), "logs/t.txt");
  EXPECT_EQ(NameForSaveType("logs/csv", filter, 3, "csv"), "logs/csv");
  EXPECT_EQ(SaveTypeExtension("A|*.x*|B|*.tar.gz|C|x.csv", 1, "csv"), "csv");
  EXPECT_EQ(SaveTypeExtension("A|*.x*|B|*.tar.gz|C|x.csv", 2, "csv"), "csv");
  EXPECT_EQ(SaveTypeExtension("A|*.x*|B|*.tar.gz|C|x.csv", 3, "csv"), "csv");
}

// A switch of type changes an extension that belongs to a type, as Qt's
// dialog does; "All Files" and other extensions leave the name.
TEST(SaveTypeTest, NameAfterTypeChange) {
  const std::string filter = "CSV(*.csv)|*.csv|All Files(*.*)|*.*|Excel Workbook(*.xlsx)|*.xlsx";
  const struct {
    const char* name;
    int index;
    const char* after;
  } cases[] = {
      {"20240307 080000.csv", 3, "20240307 080000.xlsx"},
      {"20240307 080000.xlsx", 1, "20240307 080000.csv"},
      {"t.XLSX", 1, "t.csv"},
      {"t.csv", 2, "t.csv"},
      {"t.txt", 3, "t.txt"},
      {"t", 3, "t"},
      {"dir.csv\\t", 3, "dir.csv\\t"},
      {"C:\\out\\t.csv", 3, "C:\\out\\t.xlsx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameAfterTypeChange(c.name, filter, c.index), c.after) << c.name << " " << c.index;
  }
}

// The windows' own types: the report comes last, after the workbook, and a
// name that ends as a page gets one whatever the type.
TEST(SaveTypeTest, TheWindowsTypesEndWithTheReport) {
  const std::string filter = form::kSaveFilter;
  EXPECT_EQ(std::count(filter.begin(), filter.end(), '|'), 7);
  EXPECT_EQ(filter.substr(filter.rfind("|", filter.size() - 8) + 1), "HTML Report(*.html)|*.html");
  EXPECT_EQ(SaveTypeExtension(filter, 3, "csv"), "xlsx");
  EXPECT_EQ(SaveTypeExtension(filter, 4, "csv"), "html");
  EXPECT_EQ(NameForSaveType("logs/20240307.csv", filter, 4, "csv"), "logs/20240307.html");
  EXPECT_EQ(NameAfterTypeChange("t.csv", filter, 4), "t.html");
  EXPECT_EQ(NameAfterTypeChange("t.html", filter, 3), "t.xlsx");
  EXPECT_EQ(NameAfterTypeChange("t.HTML", filter, 1), "t.csv");
  for (const char* name : {"r.html", "r.HTML", "r.Htm", "C:\\out\\r.html", ".html"}) {
    EXPECT_TRUE(IsReportName(name)) << name;
  }
  for (const char* name : {"r.csv", "r.html.csv", "r.xhtml.xlsx", "rhtml", "r.html ", "html"}) {
    EXPECT_FALSE(IsReportName(name)) << name;
  }
}

TEST(LimitsFileBesideTest, TheLimitsInTheReportsFolder) {
  TempDir dir;
  EXPECT_EQ(LimitsFileBeside(dir / "r.html"), "");
  WriteFile(dir / "limits.csv/inner.txt", "");  // a folder of that name counts for nothing
  WriteFile(dir / "sub/Limits.CSV", "");
  WriteFile(dir / "limits.csv.bak", "");
  EXPECT_EQ(LimitsFileBeside(dir / "r.html"), "");
  EXPECT_EQ(LimitsFileBeside(dir / "sub/r.html"), dir / "sub/Limits.CSV");
#ifndef _WIN32  // names that differ in case alone
  WriteFile(dir / "sub/limits.csv", "");
  EXPECT_EQ(LimitsFileBeside(dir / "sub/r.html"), dir / "sub/limits.csv");
#endif
}

TEST(RepaintClockTest, BatchesFromTheEndOfThePreviousPaint) {
  const RepaintClock::Clock::time_point start{};
  RepaintClock clock(start);
  EXPECT_FALSE(clock.Due(start + 39ms));
  EXPECT_TRUE(clock.Due(start + 40ms));
  // A paint that took 30 ms: the next one is due 40 ms after its end.
  clock.Painted(start + 70ms);
  EXPECT_FALSE(clock.Due(start + 100ms));
  EXPECT_TRUE(clock.Due(start + 110ms));
  EXPECT_FALSE(clock.ShowsProgress(start + 499ms));
  EXPECT_TRUE(clock.ShowsProgress(start + 500ms));
}

// A window that records what the command asks of it. Its clock moves on
// by `tick` at every reading, so that the repaints come where a test wants
// them.
class FakeWindow : public CollectWindow {
 public:
  void AppendRows(std::span<const std::string_view> views,
                  const std::shared_ptr<const void>& storage) override {
    const Rows rows(views.begin(), views.end());
    if (storage != nullptr) kept_views.push_back({views.begin(), views.end()});
    storages.push_back(storage);
    batches.push_back(rows);
    shown.insert(shown.end(), rows.begin(), rows.end());
    if (on_append) on_append();
  }
  void ShowBusy(bool busy) override { events.push_back(busy ? "busy" : "idle"); }
  void DiscardUserInput() override { events.push_back("input dropped"); }
  void ShowProgress(std::size_t done, std::size_t total, bool listing) override {
    progress.push_back({done, total, listing});
    progress_visible = true;
  }
  void HideProgress() override { progress_visible = false; }
  void ProcessPaintMessages() override {
    ++paints;
    if (on_paint) on_paint();
  }
  bool CloseRequested() const override { return close_requested; }
  void Beep() override { ++beeps; }
  bool ExecuteSaveDialog(const std::string& initial_dir, std::string* file_name) override {
    ++dialogs;
    events.push_back("dialog");
    dialog_folder = initial_dir;
    dialog_name = *file_name;
    dialog_folders.push_back(initial_dir);
    dialog_names.push_back(*file_name);
    if (on_dialog) on_dialog();
    const std::size_t later = static_cast<std::size_t>(dialogs) - 2;
    const std::string answer =
        dialogs == 1 ? chosen_name : later < later_names.size() ? later_names[later] : "";
    if (answer.empty()) return false;
    *file_name = answer;
    return true;
  }
  void ShowError(const std::string& text) override {
    errors.push_back(text);
    events.push_back("error");
  }
  RepaintClock::Clock::time_point Now() const override { return now_ += tick; }

  struct ProgressCall {
    std::size_t done, total;
    bool listing;
  };
  // The rows as the display would keep them: views into the storage the
  // batch came with, read only once the command has ended.
  Rows RowsKeptInPlace() const {
    Rows rows;
    for (const auto& batch : kept_views) rows.insert(rows.end(), batch.begin(), batch.end());
    return rows;
  }
  std::vector<Rows> batches;
  std::vector<std::vector<std::string_view>> kept_views;
  std::vector<std::shared_ptr<const void>> storages;
  Rows shown;
  std::vector<ProgressCall> progress;
  bool progress_visible = false;
  int paints = 0, beeps = 0, dialogs = 0;
  std::function<void()> on_paint;
  std::function<void()> on_append;
  Rows events;  // busy cursor, dropped input, dialog and error box, in order
  bool close_requested = false;
  std::string dialog_folder, dialog_name;  // of the last dialog
  Rows dialog_folders, dialog_names;        // of every dialog, in order
  std::function<void()> on_dialog;          // while a dialog is open
  std::string chosen_name;  // the first dialog's answer; empty: refused
  Rows later_names;         // the answers of the dialogs after it; then refused
  Rows errors;
  RepaintClock::Clock::duration tick = 0ms;

 private:
  mutable RepaintClock::Clock::time_point now_{};
};

std::string Log(const std::string& date, const std::string& value) {
  return "Test Date: " + date + "\r\nTest Result Channel 0 Name: Rail\r\n" +
         "Test Result Channel 0 Volts DC measured: " + value + "\r\n";
}

class CollectCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 5; ++i) {
      WriteFile(dir_ / ("Log" + std::to_string(i) + ".txt"),
                Log("D" + std::to_string(i), std::to_string(i) + ".0"));
    }
  }
  std::string Pattern() const { return dir_.path() + "Log*.txt"; }
  static Rows AllRows() {
    return {R"("Date","CSN#","Rail")", R"(D1,"1",1.0)", R"(D2,"2",2.0)", R"(D3,"3",3.0)",
            R"(D4,"4",4.0)", R"(D5,"5",5.0)"};
  }

  TempDir dir_;
  FakeWindow window_;
};

TEST_F(CollectCommandTest, RowsThenDialogThenFile) {
  window_.tick = 15ms;  // a repaint every third reading or so
  window_.chosen_name = dir_ / "out.csv";
  EXPECT_EQ(RunCollectCommand(Pattern(), window_), CollectOutcome::kSaved);
  EXPECT_EQ(window_.shown, AllRows());
  EXPECT_EQ(window_.RowsKeptInPlace(), AllRows());
  EXPECT_GT(window_.batches.size(), 1u);  // shown as the run went, not all at the end
  EXPECT_LT(window_.batches.size(), AllRows().size());
  EXPECT_EQ(window_.dialogs, 1);
  // The folder without its final separator; the name: folder, stamp, ".csv".
  std::string folder = dir_.path();
  folder.pop_back();
  EXPECT_EQ(window_.dialog_folder, folder);
  ASSERT_EQ(window_.dialog_name.size(), dir_.path().size() + 19) << window_.dialog_name;
  EXPECT_EQ(window_.dialog_name.substr(0, dir_.path().size()), dir_.path());
  EXPECT_EQ(window_.dialog_name.substr(window_.dialog_name.size() - 4), ".csv");
  std::string expected;
  for (const std::string& row : AllRows()) expected += row + "\r\n";
  EXPECT_EQ(testing_support::ReadFile(dir_ / "out.csv"), expected);
  EXPECT_TRUE(window_.errors.empty());
  EXPECT_EQ(window_.beeps, 0);
}

TEST_F(CollectCommandTest, DialogGetsTheFolderInTheSystemsOwnForm) {
  // The pattern written with "/", which Windows takes as well as "\"; its
  // dialog refuses a name with "/".
  std::string slashes = dir_.path();
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  EXPECT_EQ(RunCollectCommand(slashes + "Log*.txt", window_), CollectOutcome::kRefused);
  std::string folder = dir_.path();
  folder.pop_back();
  EXPECT_EQ(window_.dialog_folder, folder);
  EXPECT_EQ(window_.dialog_name.substr(0, dir_.path().size()), dir_.path());
}

TEST_F(CollectCommandTest, ProgressAfterHalfASecondAndGoneAtTheEnd) {
  window_.tick = 100ms;
  window_.chosen_name.clear();
  EXPECT_EQ(RunCollectCommand(Pattern(), window_), CollectOutcome::kRefused);
  ASSERT_FALSE(window_.progress.empty());
  EXPECT_EQ(window_.progress.back().done, 5u);
  EXPECT_EQ(window_.progress.back().total, 5u);
  EXPECT_FALSE(window_.progress_visible);
  EXPECT_FALSE(testing_support::Exists(dir_ / "out.csv"));
}

// A bar that counted the names found turns to the logs read as soon as
// reading starts, even when the clock would allow no repaint yet (sorting
// a million names takes seconds after their last count).
TEST_F(CollectCommandTest, BusyBarTurnsToReadingAtOnce) {
  window_.tick = 600ms;  // every call a repaint, the bar shown from the first
  window_.on_paint = [&] {
    const FakeWindow::ProgressCall& last = window_.progress.back();
    if (last.listing && last.done == 5) window_.tick = 0ms;  // no repaint due from here
  };
  EXPECT_EQ(RunCollectCommand(Pattern(), window_), CollectOutcome::kRefused);
  ASSERT_FALSE(window_.progress.empty());
  EXPECT_TRUE(window_.progress.front().listing);
  const auto reading =
      std::find_if(window_.progress.begin(), window_.progress.end(),
                   [](const FakeWindow::ProgressCall& call) { return !call.listing; });
  ASSERT_NE(reading, window_.progress.end()) << "the bar never showed the logs read";
  EXPECT_EQ(reading->done, 0u);
  EXPECT_EQ(reading->total, 5u);
}

// While the folder is listed the window is repainted too, with a busy bar
// that counts the names found; a close request then ends the run before
// any log is read.
TEST_F(CollectCommandTest, ListingKeepsThePaintsAndTheBusyBar) {
  window_.tick = 100ms;  // every reading is a repaint, progress from the fifth
  std::vector<std::size_t> counted;  // the counts of the busy bar, in order
  int rows_shown_at_first_count = -1;
  window_.on_paint = [&] {
    const FakeWindow::ProgressCall& last = window_.progress.empty()
                                               ? FakeWindow::ProgressCall{0, 0, false}
                                               : window_.progress.back();
    if (!last.listing) return;
    if (counted.empty()) rows_shown_at_first_count = static_cast<int>(window_.shown.size());
    counted.push_back(last.done);
  };
  EXPECT_EQ(RunCollectCommand(Pattern(), window_), CollectOutcome::kRefused);
  ASSERT_FALSE(counted.empty());
  EXPECT_EQ(rows_shown_at_first_count, 0);
  EXPECT_TRUE(std::is_sorted(counted.begin(), counted.end()));
  EXPECT_EQ(counted.back(), 5u);
  EXPECT_EQ(window_.progress.back().done, 5u);  // then the logs read
  EXPECT_FALSE(window_.progress.back().listing);

  FakeWindow closing;
  closing.tick = 100ms;
  closing.chosen_name = dir_ / "out.csv";
  closing.on_paint = [&] { closing.close_requested = true; };
  EXPECT_EQ(RunCollectCommand(Pattern(), closing), CollectOutcome::kClosed);
  EXPECT_TRUE(closing.shown.empty());
  EXPECT_EQ(closing.paints, 1);
  EXPECT_EQ(closing.dialogs, 0);
  EXPECT_FALSE(testing_support::Exists(dir_ / "out.csv"));
}

TEST_F(CollectCommandTest, NoStarOnlyBeeps) {
  for (const std::string& pattern : {dir_.path() + "Log1.txt", std::string(), dir_.path()}) {
    FakeWindow window;
    EXPECT_EQ(RunCollectCommand(pattern, window), CollectOutcome::kBeeped) << pattern;
    EXPECT_EQ(window.beeps, 1);
    EXPECT_TRUE(window.shown.empty());
    EXPECT_EQ(window.dialogs, 0);
    EXPECT_TRUE(window.errors.empty());
  }
}

// A pattern that matches nothing says so, in the command's own words, and
// offers nothing to save.
TEST_F(CollectCommandTest, NothingFoundShowsWhereAndOpensNoDialog) {
  WriteFile(dir_ / "empty/.keep", "");
  const struct {
    std::string pattern, message;
  } cases[] = {
      {dir_.path() + "None*.txt",
       "no log matches 'None*.txt' in '" + dir_.path() + "' (the folder exists)"},
      {dir_ / NativePath("empty/Log*.txt"),
       "no log matches 'Log*.txt' in '" + dir_ / NativePath("empty/") + "' (the folder exists)"},
      {dir_ / NativePath("mistyped/Log*.txt"),
       "no log matches 'Log*.txt' in '" + dir_ / NativePath("mistyped/") + "' (no such folder)"},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.chosen_name = dir_ / "empty.csv";
    EXPECT_EQ(RunCollectCommand(c.pattern, window), CollectOutcome::kFailed) << c.pattern;
    EXPECT_EQ(window.errors, Rows{c.message});
    EXPECT_EQ(window.events, (Rows{"busy", "input dropped", "idle", "error"}));
    EXPECT_TRUE(window.shown.empty());
    EXPECT_EQ(window.beeps, 0);
  }
  EXPECT_FALSE(testing_support::Exists(dir_ / "empty.csv"));
}

TEST(PatternWithoutQuotesTest, PastedPathLosesItsQuotes) {
  const struct {
    const char* typed;
    const char* run;
  } cases[] = {
      {R"("C:\logs\Log*.txt")", R"(C:\logs\Log*.txt)"},
      {R"("C:\logs"\Log*.txt)", R"(C:\logs\Log*.txt)"},
      {R"("/mnt/my logs/Log*.txt")", "/mnt/my logs/Log*.txt"},
      {R"("")", ""},
      // Anything else stays as typed.
      {R"(logs/"Log*.txt")", R"(logs/"Log*.txt")"},
      {R"("logs/Log*.txt)", R"("logs/Log*.txt)"},
      {R"("a"b"c*")", R"("a"b"c*")"},
      {R"( "logs/Log*.txt")", R"( "logs/Log*.txt")"},
      {"logs/Log*.txt ", "logs/Log*.txt "},
  };
  for (const auto& c : cases) EXPECT_EQ(PatternWithoutQuotes(c.typed), c.run) << c.typed;
}

TEST_F(CollectCommandTest, PastedPathInQuotesIsCollected) {
  window_.chosen_name = dir_ / "out.csv";
  EXPECT_EQ(RunCollectCommand("\"" + Pattern() + "\"", window_), CollectOutcome::kSaved);
  EXPECT_EQ(window_.shown, AllRows());
  EXPECT_TRUE(window_.errors.empty());
  EXPECT_EQ(window_.dialog_name.substr(0, dir_.path().size()), dir_.path());
}

TEST_F(CollectCommandTest, ErrorsShowTheirMessageAfterTheRowsBeforeThem) {
  struct Case {
    std::string third_log, message;
  } cases[] = {
      {"Test Result Channel 1x Name: A\r\n", "'1x' is not a valid integer value."},
      {"Test Result Channel -1 Volts DC measured: 2\r\n", "List index out of bounds (-1)"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "Log3.txt", c.third_log);
    FakeWindow window;
    window.chosen_name = dir_ / "out.csv";
    EXPECT_EQ(RunCollectCommand(Pattern(), window), CollectOutcome::kFailed);
    EXPECT_EQ(window.errors, Rows{c.message});
    const Rows all = AllRows();
    EXPECT_EQ(window.shown, Rows(all.begin(), all.begin() + 3));
    // The rows the display keeps in place outlive the run that failed.
    EXPECT_EQ(window.RowsKeptInPlace(), window.shown);
    EXPECT_EQ(window.dialogs, 0);
    EXPECT_FALSE(testing_support::Exists(dir_ / "out.csv"));
  }
}

// A failed write costs nothing: the error, with the system's reason on a
// second line, then the dialog again with the name chosen, until a write
// succeeds or the dialog is refused.
TEST_F(CollectCommandTest, FailedSaveShowsWhyAndOffersTheDialogAgain) {
  std::string folder = dir_.path();
  folder.pop_back();
  const std::string missing = dir_ / NativePath("missing/out.csv");
  window_.chosen_name = missing;
  window_.later_names = {missing, dir_ / "out.csv"};
  EXPECT_EQ(RunCollectCommand(Pattern(), window_), CollectOutcome::kSaved);
  const std::string error = "Cannot create file " + missing + ".\nNo such folder";
  EXPECT_EQ(window_.errors, (Rows{error, error}));
  EXPECT_EQ(window_.events, (Rows{"busy", "input dropped", "idle", "dialog", "error", "dialog",
                                  "error", "dialog"}));
  // The folder it was in (the one chosen is not there), the name chosen.
  ASSERT_EQ(window_.dialog_folders, (Rows{folder, folder, folder}));
  EXPECT_EQ(window_.dialog_names[1], missing);
  EXPECT_EQ(window_.dialog_names[2], missing);
  EXPECT_EQ(window_.shown, AllRows());
  std::string expected;
  for (const std::string& row : AllRows()) expected += row + "\r\n";
  EXPECT_EQ(testing_support::ReadFile(dir_ / "out.csv"), expected);

  // A read-only file: its folder and name again, and a refusal ends it.
  const std::string locked = dir_ / NativePath("sub/locked.xlsx");
  WriteFile(locked, "earlier");
  testing_support::MakeReadOnly(locked);
  FakeWindow window;
  window.chosen_name = locked;
  EXPECT_EQ(RunCollectCommand(Pattern(), window), CollectOutcome::kRefused);
  EXPECT_EQ(window.errors, Rows{"Cannot create file " + locked + ".\nPermission denied"});
  EXPECT_EQ(window.dialog_folders.back(), dir_ / "sub");
  EXPECT_EQ(window.dialog_names.back(), locked);
  EXPECT_EQ(testing_support::ReadFile(locked), "earlier");
}

TEST(SaveFailureTextTest, ReasonOnASecondLineWhereTheSystemGivesOne) {
  TempDir dir;
#ifdef _WIN32
  const int kDiskFull = 112;  // ERROR_DISK_FULL
#else
  const int kDiskFull = ENOSPC;
#endif
  const std::string path = dir / "out.csv";
  EXPECT_EQ(SaveFailureText("Stream write error", path, kDiskFull),
            "Stream write error.\nDisk full");
  EXPECT_EQ(SaveFailureText("Stream write error", path, 0), "Stream write error.");
  EXPECT_EQ(SaveFailureText("Cannot create file " + dir / NativePath("no/out.csv"),
                            dir / NativePath("no/out.csv"), kDiskFull),
            "Cannot create file " + dir / NativePath("no/out.csv") + ".\nNo such folder");
}

// Closing the window while the dialog is open ends the command: nothing
// is written and the program may end.
TEST_F(CollectCommandTest, CloseWhileTheDialogIsOpenEndsTheCommand) {
  window_.on_dialog = [this] { window_.close_requested = true; };
  EXPECT_EQ(RunCollectCommand(Pattern(), window_), CollectOutcome::kClosed);
  EXPECT_EQ(window_.dialogs, 1);
  EXPECT_TRUE(window_.errors.empty());
  EXPECT_EQ(testing_support::FolderEntries(dir_.path()).size(), 5u);
}

// A report name gets the run's page, saved as the table is; a limits file
// beside it is read for it, and a fault in that file shows where it is
// and writes nothing.
TEST_F(CollectCommandTest, ReportNameWritesTheRunsPage) {
  window_.chosen_name = dir_ / "out.HTML";
  EXPECT_EQ(RunCollectCommand(Pattern(), window_), CollectOutcome::kSaved);
  EXPECT_TRUE(window_.errors.empty()) << window_.errors.front();
  const std::string page = testing_support::ReadFile(window_.chosen_name);
  EXPECT_EQ(page.substr(0, 17), "<!DOCTYPE html>\r\n");
  EXPECT_EQ(page.substr(page.size() - 9), "</html>\r\n");
  EXPECT_NE(page.find("<dd id=\"logs\">5</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dt>Program</dt><dd>logcollector "), std::string::npos);
  EXPECT_NE(page.find("<a href=\"#channel-0\">Rail</a>"), std::string::npos);
  EXPECT_EQ(testing_support::FolderEntries(dir_.path()).size(), 6u);  // the logs and the page

  // The table's own save never reads the limits.
  WriteFile(dir_ / "limits.csv", "channel,low,high\r\nRail,5,1\r\n");
  FakeWindow table;
  table.chosen_name = dir_ / "out.csv";
  EXPECT_EQ(RunCollectCommand(Pattern(), table), CollectOutcome::kSaved);
  EXPECT_TRUE(table.errors.empty());

  struct Case {
    const char* name;
    std::string limits;
    std::string error_start;  // "" for none
  } cases[] = {
      {"limits", "channel,low,high\r\nRail,0.5,4.5\r\n", ""},
      {"low above high", "channel,low,high\r\nRail,5,1\r\n", dir_ / "limits.csv:2: "},
      {"unknown channel", "channel,low,high\r\nRail,,4\r\nRail 2,1,2\r\n",
       dir_ / "limits.csv:3: "},
      {"header", "name,min,max\r\n", dir_ / "limits.csv:1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "limits.csv", c.limits);
    WriteFile(dir_ / "out.html", "earlier");
    FakeWindow window;
    window.chosen_name = dir_ / "out.html";
    const CollectOutcome outcome = RunCollectCommand(Pattern(), window);
    const std::string page = testing_support::ReadFile(dir_ / "out.html");
    if (c.error_start.empty()) {
      EXPECT_EQ(outcome, CollectOutcome::kSaved);
      EXPECT_TRUE(window.errors.empty()) << window.errors.front();
      EXPECT_EQ(page.substr(0, 15), "<!DOCTYPE html>");
    } else {
      // The fault is shown, then the dialog again (refused here).
      EXPECT_EQ(outcome, CollectOutcome::kRefused);
      ASSERT_EQ(window.errors.size(), 1u);
      EXPECT_EQ(window.errors[0].substr(0, c.error_start.size()), c.error_start)
          << window.errors[0];
      EXPECT_EQ(window.errors[0].find('\n'), std::string::npos) << window.errors[0];
      EXPECT_EQ(page, "earlier");
      EXPECT_EQ(window.events, (Rows{"busy", "input dropped", "idle", "dialog", "error", "dialog"}));
      EXPECT_EQ(window.dialog_names.back(), dir_ / "out.html");
    }
  }
}

TEST_F(CollectCommandTest, CloseDuringTheRunEndsItAtTheNextRepaint) {
  window_.tick = 50ms;  // every reading is a repaint
  window_.chosen_name = dir_ / "out.csv";
  // The request comes in during the repaint that shows the first row.
  window_.on_paint = [this] { window_.close_requested = !window_.shown.empty(); };
  EXPECT_EQ(RunCollectCommand(Pattern(), window_), CollectOutcome::kClosed);
  EXPECT_EQ(window_.dialogs, 0);
  EXPECT_TRUE(window_.errors.empty());
  EXPECT_FALSE(testing_support::Exists(dir_ / "out.csv"));
  // Nothing after the first log was read.
  EXPECT_EQ(window_.shown, Rows{AllRows().front()});
}

// A close asked for while the last rows go in, after the last repaint,
// still ends the run: no dialog opens.
TEST_F(CollectCommandTest, CloseDuringTheLastInsertionEndsTheRun) {
  window_.chosen_name = dir_ / "out.csv";  // tick 0: no repaint during the run
  window_.on_append = [this] { window_.close_requested = true; };
  EXPECT_EQ(RunCollectCommand(Pattern(), window_), CollectOutcome::kClosed);
  EXPECT_EQ(window_.dialogs, 0);
  EXPECT_FALSE(testing_support::Exists(dir_ / "out.csv"));
  EXPECT_EQ(window_.events, (Rows{"busy", "input dropped", "idle"}));
}

// The busy cursor lasts as long as the run, and what the user typed during
// it is dropped before anything that takes input opens.
TEST_F(CollectCommandTest, InputGivenDuringTheRunIsDroppedBeforeWhatFollows) {
  struct Case {
    const char* name;
    std::string pattern_suffix;
    std::string chosen;  // "" refuses the dialog
    Rows events;
  };
  const Case cases[] = {
      {"saved", "Log*.txt", "out.csv", {"busy", "input dropped", "idle", "dialog"}},
      {"refused", "Log*.txt", "", {"busy", "input dropped", "idle", "dialog"}},
      {"write error", "Log*.txt", NativePath("missing/out.csv"),
       {"busy", "input dropped", "idle", "dialog", "error", "dialog"}},
      {"beep", "Log.txt", "", {"busy", "input dropped", "idle"}},
  };
  for (const Case& c : cases) {
    FakeWindow window;
    window.tick = 15ms;
    if (!c.chosen.empty()) window.chosen_name = dir_ / c.chosen;
    RunCollectCommand(dir_.path() + c.pattern_suffix, window);
    EXPECT_EQ(window.events, c.events) << c.name;
  }
  // A run that fails reading a log drops input before the error box too.
  WriteFile(dir_ / "Log3.txt", "Test Result Channel x Name: Rail\r\n");
  FakeWindow failing;
  EXPECT_EQ(RunCollectCommand(Pattern(), failing), CollectOutcome::kFailed);
  EXPECT_EQ(failing.events, (Rows{"busy", "input dropped", "idle", "error"}));
}

TEST_F(CollectCommandTest, NeverNested) {
  window_.tick = 50ms;
  std::vector<CollectOutcome> nested;
  window_.on_paint = [&] {
    FakeWindow inner;
    nested.push_back(RunCollectCommand(Pattern(), inner));
  };
  EXPECT_EQ(RunCollectCommand(Pattern(), window_), CollectOutcome::kRefused);
  ASSERT_FALSE(nested.empty());
  for (CollectOutcome outcome : nested) EXPECT_EQ(outcome, CollectOutcome::kBusy);
  // Once the first has ended, the next command runs.
  FakeWindow after;
  EXPECT_EQ(RunCollectCommand(Pattern(), after), CollectOutcome::kRefused);
  EXPECT_EQ(after.shown, AllRows());
}

}  // namespace
}  // namespace ui
