// The main window's rules that do not depend on a toolkit: its title, its
// font size, and the whole Collect command (the run, the display's batches,
// the save dialog, the write and the error box). The Qt window (ui/qt/) and
// the Win32 window (ui/win32/) each implement CollectWindow over their own
// controls and call RunCollectCommand; neither decides any of this itself.
#ifndef LOGCOLLECTOR_UI_WINDOW_RULES_H_
#define LOGCOLLECTOR_UI_WINDOW_RULES_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The application's title from the executable's path: its file name, cut
// at the first ".", the first character kept and every ASCII letter after
// it lower-cased ("SAMPLE.EXE" gives "Sample", "Data.Tool.exe" "Data").
std::string ApplicationTitleFor(std::string_view executable_path);

// a * b / c rounded to the nearest integer, halves away from zero; -1 when
// c is 0 or the result does not fit, as the Windows call answers.
int MulDiv(int a, int b, int c);

// The point size S of the window's controls for a message font `height`
// pixels high at `pixels_per_inch`: height * -72 / pixels_per_inch, rounded
// to the nearest integer with ties to even (at 96 per inch -14 gives 10,
// -18 gives 14; at 120 per inch -15 gives 9). The controls then convert S
// back with their own resolution: the text is scaled once.
int MessageFontPointSize(int height, int pixels_per_inch = 96);

// The system's message font, as the system reports it.
struct MessageFont {
  std::string face;
  int height = 0;  // pixels; negative: the character height
  int pixels_per_inch = 96;  // the resolution `height` is given for
};

// The face and size the window's font gets.
struct FontChoice {
  std::string face;
  int point_size = 0;
  bool operator==(const FontChoice&) const = default;
};

// What the window's font becomes: with a message font, its face (the first
// 31 characters; an empty face keeps `current_face`) at
// MessageFontPointSize; without one (the system would not tell), "Tahoma"
// at the absolute value of the current size.
FontChoice ChooseMessageFont(const std::optional<MessageFont>& message,
                             std::string_view current_face,
                             int current_point_size);

// When a run repaints the window. Rows are shown in batches, at most every
// 40 ms measured from the end of the previous repaint, so that a display
// that is slow to take rows still gets large batches; the progress bar
// shows once the run has lasted half a second.
class RepaintClock {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{40};
  static constexpr std::chrono::milliseconds kProgressDelay{500};

  explicit RepaintClock(Clock::time_point start)
      : start_(start), last_paint_(start) {}

  bool Due(Clock::time_point now) const { return now - last_paint_ >= kInterval; }
  bool ShowsProgress(Clock::time_point now) const {
    return now - start_ >= kProgressDelay;
  }
  // The repaint that Due asked for has ended at `now`.
  void Painted(Clock::time_point now) { last_paint_ = now; }

 private:
  Clock::time_point start_;
  Clock::time_point last_paint_;
};

// What a window does for the Collect command, over its own controls.
class CollectWindow {
 public:
  virtual ~CollectWindow() = default;

  // Shows `rows` as the display's new last lines, after a line break when
  // its last line holds text, and leaves the newest row in view from its
  // first character. A display that takes long rows slowly may insert them
  // in pieces and repaint between them; it stops early once a close is
  // requested (CloseRequested). The rows' bytes stay where they are for as
  // long as `storage` lives: a display that holds it may keep views of the
  // rows in place of copies.
  virtual void AppendRows(std::span<const std::string_view> rows,
                          const std::shared_ptr<const void>& storage) = 0;
  // Shows the progress bar: `done` of `total` logs read; while the folder
  // is listed (`listing`), `done` is the number of names found so far and
  // the total is not known yet.
  virtual void ShowProgress(std::size_t done, std::size_t total,
                            bool listing) = 0;
  virtual void HideProgress() = 0;
  // Repaints the window and handles what the system sends it, but takes no
  // user input. A request to close the window that arrives here is
  // remembered, for CloseRequested.
  virtual void ProcessPaintMessages() = 0;
  virtual bool CloseRequested() const = 0;
  // The busy cursor over the window while a run goes on, and back.
  virtual void ShowBusy(bool busy) = 0;
  // Drops every key press and click the user gave while the run went on
  // and that still waits, so that none reaches what comes after the run
  // (the save dialog, the error box, the pattern box). A request to close
  // among them is kept, for CloseRequested.
  virtual void DiscardUserInput() = 0;
  // The system's default beep.
  virtual void Beep() = 0;
  // Shows the save dialog, starting in `initial_dir` with `*file_name`
  // proposed. Returns true when the user confirmed a name; *file_name is
  // then the chosen path.
  virtual bool ExecuteSaveDialog(const std::string& initial_dir,
                                 std::string* file_name) = 0;
  // The error box: `text` (as shown), the error icon, one OK button, the
  // application's title as its caption. Returns when the user closed it.
  virtual void ShowError(const std::string& text) = 0;
  // The clock that times the repaints; tests put their own in.
  virtual RepaintClock::Clock::time_point Now() const {
    return RepaintClock::Clock::now();
  }
};

// The save dialog's file types, "description|pattern|description|pattern"
// (ui/form_description.h), numbered from 1.
//
// The extension, without its ".", that the dialog adds to a name typed
// without one while type `index` is selected: the type's own when its
// pattern is "*.ext" (no other wildcard), else `default_ext`.
std::string SaveTypeExtension(std::string_view filter, int index, std::string_view default_ext);

// The name the dialog proposes with type `index` selected: `name` with its
// extension "." + `default_ext` replaced by the type's, so that a
// remembered choice of the workbook proposes ".xlsx". Any other name stays.
std::string NameForSaveType(std::string_view name, std::string_view filter, int index,
                            std::string_view default_ext);

// The name in the dialog once the user switched to type `index`: an
// extension that is one of the types' own (any letter case) becomes the
// new type's, when it has one; any other name stays. Qt's dialog does this
// itself; the Windows dialog is told.
std::string NameAfterTypeChange(std::string_view name, std::string_view filter, int index);

// True when the window writes the report page to `path`: a name ending in
// ".html" or ".htm", any letter case, whatever the type chosen.
bool IsReportName(std::string_view path);

// The test limits the window's report uses: the file named
// kLimitsFileName in the report's folder (any letter case), the one of
// exactly that name first where there are several. "" when there is none.
inline constexpr char kLimitsFileName[] = "limits.csv";
std::string LimitsFileBeside(std::string_view report_path);

// The pattern as the run takes it: a path pasted in double quotes, as a
// file manager copies one, loses them. When the text begins with a double
// quote and holds exactly one more, both go: the texts
//   "C:\logs\Log*.txt"   and   "C:\logs"\Log*.txt
// both give C:\logs\Log*.txt. Any other text stays as typed, blanks
// included.
std::string PatternWithoutQuotes(std::string_view pattern);

// The error box's text for a result file that could not be written:
// `message` (as shown, with its period), and on a second line the reason
// the system gives for `path` (platform::WhyCannotWrite, told the
// failure's `last_error`) when it gives one.
std::string SaveFailureText(std::string_view message, const std::string& path,
                            int last_error);

enum class CollectOutcome {
  kBeeped,   // the pattern's file-name part holds no "*"
  kRefused,  // the run ended in the save dialog, refused
  kSaved,    // the result file was written
  kFailed,   // an error of the run was shown
  kClosed,   // the window was closed during the run or the dialog: end the program
  kBusy,     // a run was already going on; nothing was done
};

// The Collect command over `pattern` (PatternWithoutQuotes): one
// collection run whose rows reach the window's display in batches as they
// are made (a repaint at each batch, progress after half a second), then
// the save dialog with the folder and the name of the time the last log
// was read, then the write of the confirmed file: a workbook when its name
// ends in ".xlsx" (any letter case), the run's report page for a report
// name (see IsReportName; with the limits of LimitsFileBeside, a fault in
// which shows as "FILE:LINE: message" and writes nothing), else the CSV. A
// pattern without "*" only beeps; one that matches no log shows
// collect::NoMatchMessage in the error box and opens no dialog. An error
// of the run ends the command with the error box; the rows shown before
// it stay. A write that fails shows its error (SaveFailureText) and then
// the dialog again, with the name chosen, until a write succeeds or the
// dialog is refused: the run is never lost to a folder that cannot be
// written. A close request seen at a repaint, or when the run ends, ends
// the run there: no further log is read, no dialog opens and nothing is
// written; one seen when a dialog returns refused ends the command as
// kClosed. The window shows the busy cursor while the run goes on; when it
// ends, input given meanwhile is dropped before the dialog or the error
// box opens.
//
// Never nested: a call made while a command is running (from an event
// handled during its repaints) returns kBusy at once.
CollectOutcome RunCollectCommand(std::string_view pattern, CollectWindow& window);

}  // namespace ui

#endif  // LOGCOLLECTOR_UI_WINDOW_RULES_H_
