/*
 * Implements a multi-line text window class with its own editing, undo, selection, scrolling and
 * painting, answering the usual edit-control messages. MemoProc ties one Memo to each window, from
 * WM_NCCREATE to WM_NCDESTROY, and Handle turns messages into calls on it. The text is one string,
 * with two parallel tables holding where each line starts and how wide it is; Replace is the one
 * place that changes the text and it keeps the tables in step. Edits then bring the caret into
 * view, refresh the scroll bars, invalidate the window and place the caret, in that order.
 * RegisterResultMemoClass must run before a window of the class is created.
 */
#include "ui/win32/result_memo.h"

#include "ui/win32/memo_accessible.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kMargin = 2;  // pixels left of the text and above it
// In wchar_t units. ReplaceSelection cuts insertions to the limit; text set whole by WM_SETTEXT is
// not held to it.
constexpr std::size_t kDefaultLimit = 0x7FFFFFFE;

// Measures (and draws) text in the display's font: on the display's
// screen, or in a device context it paints.
class Measure {
 public:
  // Borrows the window's screen DC for the object's lifetime, so keep a Measure in a short scope.
  Measure(HWND window, HFONT font) : window_(window), dc_(GetDC(window)) { Select(font); }
  // The DC stays the caller's: window_ is null here, which tells the destructor not to release it.
  Measure(HDC dc, HFONT font) : dc_(dc) { Select(font); }
  ~Measure() {
    // The former font goes back first, so that the DC is returned as it came and the display's
    // font is no longer selected in it.
    SelectObject(dc_, old_);
    if (window_ != nullptr) ReleaseDC(window_, dc_);
  }
  Measure(const Measure&) = delete;
  Measure& operator=(const Measure&) = delete;

  int Width(const wchar_t* text, std::size_t count) const {
    SIZE size{};
    if (count > 0) GetTextExtentPoint32W(dc_, text, static_cast<int>(count), &size);
    return size.cx;
  }
  // How many of `count` characters fit, whole, in `extent` pixels. No
  // character is narrower than a pixel: the rest of a long line is not
  // measured.
  std::size_t Fit(const wchar_t* text, std::size_t count, int extent) const {
    if (count == 0 || extent <= 0) return 0;
    // For an extent of 100 pixels at most 101 characters of a 5000-character line are passed on,
    // so the cost follows the width in view and not the line's length.
    count = std::min(count, static_cast<std::size_t>(extent) + 1);
    INT fit = 0;
    SIZE size{};
    GetTextExtentExPointW(dc_, text, static_cast<int>(count), extent, &fit, nullptr, &size);
    return static_cast<std::size_t>(std::max(0, fit));
  }
  HDC dc() const { return dc_; }

 private:
  void Select(HFONT font) {
    // A null font, as before the first WM_SETFONT, means the system font. The replaced object is
    // kept for the destructor.
    old_ = SelectObject(dc_, font != nullptr ? font : GetStockObject(SYSTEM_FONT));
  }
  HWND window_ = nullptr;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

// Between messages starts_ and widths_ have the same length and at least one entry, starts_[0] is
// 0, and anchor_ and caret_ are at most the text's length. Lines break at CR LF pairs alone, and
// the pair counts as two characters in all positions.
class Memo {
 public:
  explicit Memo(HWND window) : window_(window) {
    // An empty text is still one line. Both entries must exist before UpdateFontMetrics, which
    // takes the maximum of widths_.
    starts_.push_back(0);
    widths_.push_back(0);
    UpdateFontMetrics();
  }

  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  std::size_t Lines() const { return starts_.size(); }
  // The line holding character `pos`.
  std::size_t LineOf(std::size_t pos) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) -
                                    starts_.begin()) -
           1;
  }
  // The end of line `line`, before its CR LF.
  std::size_t LineEnd(std::size_t line) const {
    return line + 1 < Lines() ? starts_[line + 1] - 2 : text_.size();
  }
  std::size_t SelectionStart() const { return std::min(anchor_, caret_); }
  std::size_t SelectionEnd() const { return std::max(anchor_, caret_); }
  // Read from the window style each time, so a change of ES_READONLY counts at once.
  bool ReadOnly() const { return (GetWindowLongW(window_, GWL_STYLE) & ES_READONLY) != 0; }

  void Replace(std::size_t from, std::size_t to, std::wstring_view with);
  // Replaces the selection as the user edits: a step that Undo takes back.
  // Characters typed one after another are one step.
  void ReplaceSelection(std::wstring_view with, bool typing = false);
  void Undo();
  void Redo();
  void SelectFieldAt(std::size_t pos);
  void ShowContextMenu(int x, int y);
  void SetText(std::wstring_view text);
  void Select(std::size_t anchor, std::size_t caret);
  void MoveCaret(std::size_t pos, bool extend);
  std::size_t PositionAt(std::size_t line, int x) const;
  int XOf(std::size_t pos) const;
  bool IsCharacterBoundary(std::size_t pos) const;
  std::size_t PreviousPosition(std::size_t pos, bool word) const;
  std::size_t NextPosition(std::size_t pos, bool word) const;

  void UpdateFontMetrics();
  void UpdateLongest();
  int VisibleLines() const;
  int TextWidth() const;
  void ClampView();
  void ScrollTo(std::size_t top, int x);
  void ScrollCaretIntoView();
  void UpdateScrollBars();
  void PlaceCaret();
  void OnScroll(int bar, int code);
  // Draws the part `area` of the client area into `dc`.
  void Paint(HDC dc, const RECT& area);
  void PaintLine(const Measure& measure, std::size_t line, int y, const RECT& client);

  void OnKeyDown(WPARAM key);
  void OnChar(wchar_t c);
  void Copy() const;
  void Paste();

  // One edit as Undo and Redo replay it: at `from`, `removed` gave way to
  // `inserted`.
  struct Edit {
    std::size_t from;
    std::wstring removed, inserted;
    // True while the step may still grow by the next typed character.
    bool typing;
  };

  HWND window_;
  std::wstring text_;
  std::vector<std::size_t> starts_;  // where each line starts; the first at 0
  std::vector<int> widths_;          // each line's width in pixels
  int longest_ = 0;                  // the widest line's width
  // The selection's fixed end and its moving end, in either order; equal when nothing is selected.
  std::size_t anchor_ = 0, caret_ = 0;
  std::size_t top_ = 0;  // the first line in view
  int scroll_x_ = 0;     // pixels scrolled to the right
  HFONT font_ = nullptr;
  int line_height_ = 16;
  int char_width_ = 8;
  std::size_t limit_ = kDefaultLimit;
  bool focused_ = false;
  // The left button is down and the mouse is captured.
  bool dragging_ = false;
  int wheel_ = 0;  // wheel turns not yet a whole line
  // The newest step is at the back of each. The steps hold plain positions, so they are valid only
  // for the text as it was when they were recorded; a new edit empties redo_.
  std::vector<Edit> undo_, redo_;
};

// Replaces [from, to) by `with` and brings the lines from the first
// touched one up to date: lines after the change keep their measured
// widths and only move, so that an edit costs what it touches, and
// appending a row costs that row.
void Memo::Replace(std::size_t from, std::size_t to, std::wstring_view with) {
  // Out-of-range positions are cut to the text, and `to` is never before `from`, so the lengths
  // below cannot wrap around.
  from = std::min(from, text_.size());
  to = std::clamp(to, from, text_.size());
  const std::size_t first = LineOf(from);
  const std::size_t last = LineOf(to);
  text_.replace(from, to - from, with);
  // How far text after the change moves: 2 characters giving way to 5 make it +3. Signed, because
  // a deletion moves it back.
  const std::ptrdiff_t delta =
      static_cast<std::ptrdiff_t>(with.size()) - static_cast<std::ptrdiff_t>(to - from);

  // Lines from `first` on are found anew until one starts where an old
  // line after the change now starts; from there on they are the old ones.
  std::size_t kept = last + 1;  // the first old line that may be kept
  std::vector<std::size_t> starts{starts_[first]};
  std::size_t pos = starts_[first];
  while (true) {
    const std::size_t crlf = text_.find(L"\r\n", pos);
    if (crlf == std::wstring::npos) {
      // No line break is left, so the last line found runs to the text's end and no old line after
      // it survives.
      kept = Lines();
      break;
    }
    pos = crlf + 2;
    // Passes over old lines whose break the edit destroyed. Deleting the CR at 1 in "a", CR LF,
    // "b", CR LF, "c" leaves a lone LF: old start 3 would now be 2, but the next break found leads
    // to 5, so that line is dropped and the one at 6 - 1 = 5 is kept.
    while (kept < Lines() &&
           static_cast<std::ptrdiff_t>(starts_[kept]) + delta < static_cast<std::ptrdiff_t>(pos)) {
      ++kept;
    }
    if (kept < Lines() &&
        static_cast<std::ptrdiff_t>(starts_[kept]) + delta == static_cast<std::ptrdiff_t>(pos)) {
      break;
    }
    starts.push_back(pos);
  }
  std::vector<int> widths;
  widths.reserve(starts.size());
  {
    // The block gives the screen DC back as soon as the new lines are measured.
    const Measure measure(window_, font_);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // A new line ends two characters before the next start, which is the next new line's or, for
      // the last one, that of the first kept line. The kept starts are moved only further down, so
      // delta is added here.
      const std::size_t end =
          i + 1 < starts.size() ? starts[i + 1] - 2
          : kept < Lines()
              ? static_cast<std::size_t>(static_cast<std::ptrdiff_t>(starts_[kept]) + delta) - 2
              : text_.size();
      widths.push_back(measure.Width(text_.data() + starts[i], end - starts[i]));
    }
  }
  // Done while `kept` still indexes the old table; the erase and insert below shift the entries.
  for (std::size_t i = kept; i < Lines(); ++i) {
    starts_[i] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(starts_[i]) + delta);
  }
  starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(first),
                starts_.begin() + static_cast<std::ptrdiff_t>(kept));
  starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(first), starts.begin(),
                 starts.end());
  // The same range goes out and the same number comes in as for starts_, which keeps the two
  // tables parallel.
  widths_.erase(widths_.begin() + static_cast<std::ptrdiff_t>(first),
                widths_.begin() + static_cast<std::ptrdiff_t>(kept));
  widths_.insert(widths_.begin() + static_cast<std::ptrdiff_t>(first), widths.begin(),
                 widths.end());
  UpdateLongest();
  // Sent last, when text and tables agree again, because a listener may ask for the new text
  // straight away.
  NotifyValueChange(window_);
}

// Does not look at ReadOnly itself. The ways the user edits check it first, while EM_REPLACESEL
// comes here directly and so can write into a read-only display.
void Memo::ReplaceSelection(std::wstring_view with, bool typing) {
  const std::size_t from = SelectionStart(), to = SelectionEnd();
  // What remains without the selection counts against the limit. With limit 10, 8 characters and 1
  // selected, 7 remain, so an insertion of 5 is cut to 3. If the rest alone reaches the limit,
  // nothing is inserted but the selection still goes; with no selection the user hears a beep.
  if (text_.size() - (to - from) + with.size() > limit_) {
    with = with.substr(
        0, limit_ > text_.size() - (to - from) ? limit_ - (text_.size() - (to - from)) : 0);
    if (with.empty() && from == to) {
      MessageBeep(MB_OK);
      return;
    }
  }
  if (from == to && with.empty()) return;
  Edit* last = undo_.empty() ? nullptr : &undo_.back();
  // Joins the step before when the caret stands where that step's text ended: after "ab" typed at
  // 4, a character at 6 joins, one at 0 does not. If the typing began over a selection, that step
  // also holds the replaced text, and one Undo brings it back.
  if (typing && from == to && last != nullptr && last->typing &&
      last->from + last->inserted.size() == from) {
    last->inserted += with;
  } else {
    // Recorded before Replace, because the removed text is read from text_.
    undo_.push_back(Edit{from, text_.substr(from, to - from), std::wstring(with), typing});
  }
  // The undone steps were recorded for a text that no longer follows from this one.
  redo_.clear();
  Replace(from, to, with);
  anchor_ = caret_ = from + with.size();
  // The steps go from lines to view to caret: scrolling needs the new line table, UpdateScrollBars
  // also pulls the view back when the text shrank, and the caret's place depends on the final
  // view.
  ScrollCaretIntoView();
  UpdateScrollBars();
  InvalidateRect(window_, nullptr, TRUE);
  PlaceCaret();
}

// What comes back is selected, as after a paste is undone.
void Memo::Undo() {
  if (undo_.empty() || ReadOnly()) return;
  Edit edit = std::move(undo_.back());
  undo_.pop_back();
  // Turns the step around: the range that was inserted gives way to what was removed. Both stacks
  // must be worked strictly from the back, or the stored positions would not fit the text.
  Replace(edit.from, edit.from + edit.inserted.size(), edit.removed);
  anchor_ = edit.from;
  caret_ = edit.from + edit.removed.size();
  edit.typing = false;  // typing after an undo is a step of its own
  redo_.push_back(std::move(edit));
  ScrollCaretIntoView();
  UpdateScrollBars();
  InvalidateRect(window_, nullptr, TRUE);
  PlaceCaret();
}

void Memo::Redo() {
  if (redo_.empty() || ReadOnly()) return;
  Edit edit = std::move(redo_.back());
  redo_.pop_back();
  Replace(edit.from, edit.from + edit.removed.size(), edit.inserted);
  // Unlike Undo, leaves the caret behind the text put in, with nothing selected.
  anchor_ = caret_ = edit.from + edit.inserted.size();
  undo_.push_back(std::move(edit));
  ScrollCaretIntoView();
  UpdateScrollBars();
  InvalidateRect(window_, nullptr, TRUE);
  PlaceCaret();
}

// A double-click takes what lies between blanks and the table's own marks
// (commas, quotes, semicolons): one value of a row, a number whole with
// its point and sign, a name with its dashes.
void Memo::SelectFieldAt(std::size_t pos) {
  // In the row a,-12.5,b a double-click within the number stops at the commas on both sides and
  // selects positions 2 to 7, which is -12.5. Between two separators the range stays empty.
  const auto inside = [](wchar_t c) {
    return c != L' ' && c != L'\t' && c != L'\r' && c != L'\n' && c != L',' && c != L'"' &&
           c != L';';
  };
  std::size_t start = pos, end = pos;
  while (start > 0 && inside(text_[start - 1])) --start;
  while (end < text_.size() && inside(text_[end])) ++end;
  Select(start, end);
}

void Memo::SetText(std::wstring_view text) {
  // The steps hold positions in the old text and would damage the new one if replayed.
  undo_.clear();
  redo_.clear();
  Replace(0, text_.size(), text);
  anchor_ = caret_ = 0;
  top_ = 0;
  scroll_x_ = 0;
  UpdateScrollBars();
  InvalidateRect(window_, nullptr, TRUE);
  PlaceCaret();
}

void Memo::Select(std::size_t anchor, std::size_t caret) {
  // Callers may pass positions beyond the text, as EM_SETSEL does. The view is not scrolled here;
  // MoveCaret does that.
  anchor_ = std::min(anchor, text_.size());
  caret_ = std::min(caret, text_.size());
  InvalidateRect(window_, nullptr, TRUE);
  PlaceCaret();
}

void Memo::MoveCaret(std::size_t pos, bool extend) {
  // Without `extend` the anchor moves along with the caret, which ends the selection.
  Select(extend ? anchor_ : pos, pos);
  ScrollCaretIntoView();
  PlaceCaret();
}

// The character boundary on `line` nearest to `x` (text pixels from the
// line's start).
std::size_t Memo::PositionAt(std::size_t line, int x) const {
  // There is at least one line, so the subtraction cannot wrap.
  line = std::min(line, Lines() - 1);
  const std::size_t start = starts_[line], length = LineEnd(line) - start;
  if (x <= 0) return start;
  const Measure measure(window_, font_);
  const std::size_t fit = measure.Fit(text_.data() + start, length, x);
  // Right of the text the answer is the line's end, before its CR LF, so the caret does not land
  // on the next line.
  if (fit >= length) return start + length;
  // Between the whole characters before `x` and after it, whichever is
  // nearer.
  std::size_t left = start + fit, right = left;
  while (!IsCharacterBoundary(left)) --left;
  // Steps at least once, so `right` lies beyond the last fitting character, and stops at the
  // line's end. The walk to the left ends at the line's start at the latest, because that counts
  // as a boundary.
  do ++right;
  while (right < start + length && !IsCharacterBoundary(right));
  const int before = measure.Width(text_.data() + start, left - start);
  const int after = measure.Width(text_.data() + start, right - start);
  // With edges at 20 and 30, x = 24 gives the left one (6 against 4) and x = 26 the right one. A
  // tie goes left.
  return after - x < x - before ? right : left;
}

// Pixels from its line's start to `pos`. The caret mostly stands at a
// line's end (after an insertion), whose width is known.
int Memo::XOf(std::size_t pos) const {
  const std::size_t line = LineOf(pos), start = starts_[line];
  // Saves opening a DC and measuring what widths_ already holds.
  if (pos == LineEnd(line)) return widths_[line];
  const Measure measure(window_, font_);
  return measure.Width(text_.data() + start, pos - start);
}

// True when the code point `c` belongs to the character before it: a
// combining mark, a variation selector, an emoji's skin tone or tag, a
// zero-width joiner.
bool ExtendsCharacter(char32_t c) {
  if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
      (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF)) {
    return true;
  }
  // GetStringTypeW classifies single 16-bit units, so beyond 0xFFFF only the ranges listed above
  // count as marks.
  if (c > 0xFFFF) return false;
  const wchar_t unit = static_cast<wchar_t>(c);
  WORD type = 0;
  return GetStringTypeW(CT_CTYPE3, &unit, 1, &type) &&
         (type & (C3_NONSPACING | C3_VOWELMARK)) != 0;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// True when `pos` lies between two characters as the user sees them: not
// inside a surrogate pair, not before a mark that belongs to the character
// before it, not after a joiner.
bool Memo::IsCharacterBoundary(std::size_t pos) const {
  if (pos == 0 || pos >= text_.size()) return true;
  const wchar_t before = text_[pos - 1], at = text_[pos];
  if (IsHighSurrogate(before) && IsLowSurrogate(at)) return false;
  // CR LF is one step for the caret. Standing between the two would let an edit tear the line
  // break apart.
  if (before == L'\r' && at == L'\n') return false;
  if (before == 0x200D) return false;
  char32_t next = at;
  if (IsHighSurrogate(at) && pos + 1 < text_.size() && IsLowSurrogate(text_[pos + 1])) {
    // Joins the pair into one code point: D83C DFFB gives 0x10000 + 0xF000 + 0x3FB = 0x1F3FB, a
    // skin tone, so there is no boundary before it.
    next = 0x10000 + ((static_cast<char32_t>(at) - 0xD800) << 10) + (text_[pos + 1] - 0xDC00);
  }
  // A line's start is a boundary even if the line begins with a combining mark; searches within a
  // line rely on it to stop there.
  return before == L'\n' || !ExtendsCharacter(next);
}

std::size_t Memo::PreviousPosition(std::size_t pos, bool word) const {
  if (pos == 0) return 0;
  // Comes before the word rule, so that Ctrl+Left at a line's start goes just to the end of the
  // line above.
  if (pos >= 2 && text_.compare(pos - 2, 2, L"\r\n") == 0) return pos - 2;
  if (!word) {
    do --pos;
    while (!IsCharacterBoundary(pos));
    return pos;
  }
  // Blanks before the caret are passed first, then the word: from the end of "one two" with two
  // blanks after it, 9 goes to 7 and then to 4.
  const auto is_word = [](wchar_t c) {
    return c != L' ' && c != L'\t' && c != L'\r' && c != L'\n';
  };
  while (pos > 0 && !is_word(text_[pos - 1])) --pos;
  while (pos > 0 && is_word(text_[pos - 1])) --pos;
  return pos;
}

std::size_t Memo::NextPosition(std::size_t pos, bool word) const {
  if (pos >= text_.size()) return text_.size();
  if (text_.compare(pos, 2, L"\r\n") == 0) return pos + 2;
  if (!word) {
    do ++pos;
    while (!IsCharacterBoundary(pos));
    return pos;
  }
  // The word is passed first, then the blanks after it: in "one two" 0 goes to 3 and then to 4.
  // Line breaks are not among those blanks, so the step stays on its line.
  const auto is_word = [](wchar_t c) {
    return c != L' ' && c != L'\t' && c != L'\r' && c != L'\n';
  };
  while (pos < text_.size() && is_word(text_[pos])) ++pos;
  while (pos < text_.size() && (text_[pos] == L' ' || text_[pos] == L'\t')) ++pos;
  return pos;
}

void Memo::UpdateFontMetrics() {
  const Measure measure(window_, font_);
  TEXTMETRICW metrics{};
  GetTextMetricsW(measure.dc(), &metrics);
  // At least 1, since the line height is a divisor in VisibleLines and in the mouse handling.
  line_height_ = std::max<int>(1, metrics.tmHeight);
  char_width_ = std::max<int>(1, metrics.tmAveCharWidth);
  // A new font makes all stored widths wrong, so this measures the whole text; its cost grows with
  // the text, unlike that of an edit.
  for (std::size_t line = 0; line < Lines(); ++line) {
    widths_[line] = measure.Width(text_.data() + starts_[line], LineEnd(line) - starts_[line]);
  }
  UpdateLongest();
}

// Looks through the widths of all lines without measuring. widths_ must not be empty, as the
// result is dereferenced.
void Memo::UpdateLongest() { longest_ = *std::max_element(widths_.begin(), widths_.end()); }

int Memo::VisibleLines() const {
  RECT client;
  GetClientRect(window_, &client);
  // Counts whole lines, and at least one even in a tiny window: a height of 100 with lines of 16
  // gives (100 - 2) / 16 = 6.
  return std::max(1, static_cast<int>(client.bottom - kMargin) / line_height_);
}

// The width the text needs: the widest line, the margins and the caret.
int Memo::TextWidth() const { return longest_ + 2 * kMargin + 2; }

void Memo::ClampView() {
  RECT client;
  GetClientRect(window_, &client);
  const std::size_t visible = static_cast<std::size_t>(VisibleLines());
  // The last page stays full: with 100 lines and 6 visible, top_ is at most 94. The comparison
  // comes first because the unsigned difference would wrap for a short text.
  top_ = std::min(top_, Lines() > visible ? Lines() - visible : 0);
  scroll_x_ = std::clamp(scroll_x_, 0, std::max(0, TextWidth() - static_cast<int>(client.right)));
}

void Memo::ScrollTo(std::size_t top, int x) {
  const std::size_t old_top = top_;
  const int old_x = scroll_x_;
  top_ = top;
  scroll_x_ = x;
  ClampView();
  // Compared after clamping, so that scrolling on at either end neither repaints nor touches the
  // scroll bars.
  if (top_ != old_top || scroll_x_ != old_x) {
    UpdateScrollBars();
    InvalidateRect(window_, nullptr, TRUE);
    PlaceCaret();
  }
}

// As an edit box does: the caret's line comes into view, and a caret
// beyond either side scrolls the view by a third of its width.
void Memo::ScrollCaretIntoView() {
  RECT client;
  GetClientRect(window_, &client);
  const int width = std::max(1, static_cast<int>(client.right) - 2 * kMargin);
  const std::size_t line = LineOf(caret_);
  const std::size_t visible = static_cast<std::size_t>(VisibleLines());
  std::size_t top = top_;
  if (line < top) top = line;
  if (line >= top + visible) top = line - visible + 1;
  const int x = XOf(caret_);
  int scroll = scroll_x_;
  if (x < scroll) scroll = std::max(0, x - width / 3);
  // With a width of 300 and no scrolling yet, a caret at 500 gives 500 - 300 + 100 = 300. It then
  // stands at 200 in the view, with a third of the width free for more typing.
  if (x >= scroll + width) scroll = x - width + width / 3;
  ScrollTo(top, scroll);
}

void Memo::UpdateScrollBars() {
  // The view may have become invalid through a shorter text or a larger window; it is corrected
  // before the bars show it.
  ClampView();
  RECT client;
  GetClientRect(window_, &client);
  // SIF_DISABLENOSCROLL greys a bar that is not needed instead of hiding it, so the client area
  // does not change size with the text.
  SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  // The range includes its maximum. For 100 lines and a page of 6, Windows lets the thumb reach 99
  // - 6 + 1 = 94, the same last position as in ClampView.
  info.nMax = static_cast<int>(std::min<std::size_t>(Lines() - 1, 0x7FFFFFFF));
  info.nPage = static_cast<UINT>(VisibleLines());
  info.nPos = static_cast<int>(std::min<std::size_t>(top_, 0x7FFFFFFF));
  SetScrollInfo(window_, SB_VERT, &info, TRUE);
  info.nMax = TextWidth() - 1;
  info.nPage = static_cast<UINT>(std::max(0, static_cast<int>(client.right)));
  info.nPos = scroll_x_;
  SetScrollInfo(window_, SB_HORZ, &info, TRUE);
}

void Memo::PlaceCaret() {
  // A thread's queue has one caret, which belongs to the window with the focus; without it there
  // is none here to move.
  if (!focused_) return;
  const std::size_t line = LineOf(caret_);
  const long long y =
      kMargin + (static_cast<long long>(line) - static_cast<long long>(top_)) * line_height_;
  // A caret line far out of view is held just above the window or far below it, so that the
  // coordinate fits an int however long the text is.
  SetCaretPos(kMargin + XOf(caret_) - scroll_x_,
              static_cast<int>(std::clamp<long long>(y, -line_height_, 0x7FFF)));
}

void Memo::OnScroll(int bar, int code) {
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(window_, bar, &info);
  if (bar == SB_VERT) {
    long long top = static_cast<long long>(top_);
    const int page = VisibleLines();
    switch (code) {
      case SB_LINEUP:
        --top;
        break;
      case SB_LINEDOWN:
        ++top;
        break;
      case SB_PAGEUP:
        top -= page;
        break;
      case SB_PAGEDOWN:
        top += page;
        break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION:
        // The message itself carries only 16 bits of the thumb's position; the scroll info has all
        // 32, which a text of more than 65535 lines needs.
        top = info.nTrackPos;
        break;
      case SB_TOP:
        top = 0;
        break;
      case SB_BOTTOM:
        top = static_cast<long long>(Lines());
        break;
      default:
        return;
    }
    ScrollTo(static_cast<std::size_t>(std::max(0LL, top)), scroll_x_);
  } else {
    RECT client;
    GetClientRect(window_, &client);
    int x = scroll_x_;
    switch (code) {
      case SB_LINELEFT:
        x -= char_width_;
        break;
      case SB_LINERIGHT:
        x += char_width_;
        break;
      case SB_PAGELEFT:
        x -= client.right;
        break;
      case SB_PAGERIGHT:
        x += client.right;
        break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION:
        x = info.nTrackPos;
        break;
      case SB_LEFT:
        x = 0;
        break;
      case SB_RIGHT:
        x = TextWidth();
        break;
      default:
        return;
    }
    ScrollTo(top_, x);
  }
}

// Draws only what is in view of a line, however long: the characters
// scrolled past are measured, not drawn.
void Memo::PaintLine(const Measure& measure, std::size_t line, int y, const RECT& client) {
  const std::size_t start = starts_[line], length = LineEnd(line) - start;
  const wchar_t* chars = text_.data() + start;
  // Characters wholly scrolled past on the left. With characters 10 pixels wide and 25 scrolled, 2
  // are skipped and the third starts at 2 + 20 - 25 = -3, so its visible part is drawn.
  const std::size_t first = measure.Fit(chars, length, scroll_x_);
  const int first_x = kMargin + measure.Width(chars, first) - scroll_x_;
  // Fit counts whole characters, so the extra covers the one that the right edge cuts through.
  const std::size_t shown = std::min(
      length - first,
      measure.Fit(chars + first, length - first, static_cast<int>(client.right) - first_x) + 2);
  const std::size_t end = first + shown;
  // The selection is shown only while the display has the focus, so gaining or losing the focus
  // must repaint.
  const bool selected = focused_ && anchor_ != caret_;
  // The selection is cut to this line's visible part. Without one both ends are `end`, and the
  // first of the three draws below covers the whole line.
  const std::size_t from =
      selected ? std::clamp(SelectionStart(), start, start + end) - start : end;
  const std::size_t to = selected ? std::clamp(SelectionEnd(), start, start + end) - start : end;
  const auto draw = [&](std::size_t a, std::size_t b, bool highlight) {
    if (a >= b) return;
    const int x = first_x + measure.Width(chars + first, a - first);
    SetTextColor(measure.dc(), GetSysColor(highlight                  ? COLOR_HIGHLIGHTTEXT
                                           : IsWindowEnabled(window_) ? COLOR_WINDOWTEXT
                                                                      : COLOR_GRAYTEXT));
    SetBkColor(measure.dc(), GetSysColor(highlight ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    ExtTextOutW(measure.dc(), x, y, ETO_OPAQUE * highlight, nullptr, chars + a,
                static_cast<UINT>(b - a), nullptr);
  };
  // Draws what lies before, in and after the selection; empty pieces are skipped. A selection that
  // begins left of the view starts at `first`.
  draw(first, std::max(first, from), false);
  draw(std::max(first, from), to, true);
  draw(std::max(first, to), end, false);
}

void Memo::Paint(HDC dc, const RECT& area) {
  RECT client;
  GetClientRect(window_, &client);
  // Supplies the background as well, since WM_ERASEBKGND draws nothing.
  FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
  const Measure measure(dc, font_);
  // One more than the whole lines, for a line cut off by the bottom edge.
  const std::size_t visible = static_cast<std::size_t>(VisibleLines()) + 1;
  for (std::size_t line = top_; line < Lines() && line < top_ + visible; ++line) {
    const int y = kMargin + static_cast<int>(line - top_) * line_height_;
    if (y >= area.bottom) break;
    if (y + line_height_ > area.top) PaintLine(measure, line, y, client);
  }
}

void Memo::OnKeyDown(WPARAM key) {
  const bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
  const std::size_t line = LineOf(caret_);
  // Keeps the caret's x on the target line. Beyond the first or last line the target is clamped,
  // so Page Down near the end goes to the last line.
  const auto vertical = [&](long long lines) {
    const long long target = std::clamp<long long>(static_cast<long long>(line) + lines, 0,
                                                   static_cast<long long>(Lines()) - 1);
    MoveCaret(PositionAt(static_cast<std::size_t>(target), XOf(caret_)), shift);
  };
  switch (key) {
    case VK_LEFT:
      // A plain arrow key with a selection drops it and goes to its edge instead of taking a step.
      MoveCaret(anchor_ != caret_ && !shift && !control ? SelectionStart()
                                                        : PreviousPosition(caret_, control),
                shift);
      break;
    case VK_RIGHT:
      MoveCaret(
          anchor_ != caret_ && !shift && !control ? SelectionEnd() : NextPosition(caret_, control),
          shift);
      break;
    case VK_UP:
      vertical(-1);
      break;
    case VK_DOWN:
      vertical(1);
      break;
    case VK_PRIOR:
      vertical(-VisibleLines());
      break;
    case VK_NEXT:
      vertical(VisibleLines());
      break;
    case VK_HOME:
      MoveCaret(control ? 0 : starts_[line], shift);
      break;
    case VK_END:
      MoveCaret(control ? text_.size() : LineEnd(line), shift);
      break;
    case VK_DELETE:
      if (shift) {
        // Handled as WM_CUT, which in a read-only display still copies.
        Handle(WM_CUT, 0, 0);
      } else if (!ReadOnly()) {
        // Selects the next character and removes it as a selection; at a line's end that is the
        // whole CR LF, which joins the lines. At the text's end nothing gets selected, and
        // ReplaceSelection returns without a step.
        if (anchor_ == caret_) Select(caret_, NextPosition(caret_, false));
        ReplaceSelection(L"");
      }
      break;
    case VK_INSERT:
      if (control) Copy();
      if (shift) Paste();
      break;
    default:
      break;
  }
}

void Memo::OnChar(wchar_t c) {
  switch (c) {
    case 0x01:  // Ctrl+A
      Select(0, text_.size());
      return;
    case 0x03:  // Ctrl+C
      Copy();
      return;
    case 0x16:  // Ctrl+V
      Paste();
      return;
    case 0x18:  // Ctrl+X
      Handle(WM_CUT, 0, 0);
      return;
    case 0x1A:  // Ctrl+Z; with Shift, Redo
      if (GetKeyState(VK_SHIFT) < 0) {
        Redo();
      } else {
        Undo();
      }
      return;
    case 0x19:  // Ctrl+Y
      Redo();
      return;
    default:
      break;
  }
  // Checked after the command characters, so selecting all and copying work in a read-only
  // display; Paste, Undo and Redo check for themselves.
  if (ReadOnly()) return;
  if (c == L'\b' || c == 0x7F) {  // Backspace; Ctrl+Backspace takes a word
    if (anchor_ == caret_) Select(PreviousPosition(caret_, c == 0x7F), caret_);
    ReplaceSelection(L"");
  } else if (c == L'\r') {
    // Lines break at CR LF alone, so the single CR of the Enter key is completed. It is not marked
    // as typing and becomes a step of its own.
    ReplaceSelection(L"\r\n");
  } else if (c >= 0x20 && c != 0x7F) {
    ReplaceSelection(std::wstring_view(&c, 1), true);
  }
}

void Memo::Copy() const {
  // The clipboard is opened last, so that an empty selection leaves its contents alone.
  if (anchor_ == caret_ || !OpenClipboard(window_)) return;
  const std::size_t from = SelectionStart(), count = SelectionEnd() - from;
  // The clipboard takes movable memory; the additional character is the terminator that
  // CF_UNICODETEXT requires.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (count + 1) * sizeof(wchar_t));
  if (memory != nullptr) {
    auto* copy = static_cast<wchar_t*>(GlobalLock(memory));
    text_.copy(copy, count, from);
    copy[count] = L'\0';
    GlobalUnlock(memory);
    EmptyClipboard();
    // Once SetClipboardData succeeds the memory belongs to the system and must not be freed here.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
}

void Memo::Paste() {
  if (ReadOnly() || !OpenClipboard(window_)) return;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  std::wstring text;
  if (data != nullptr) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      // Copied up to the terminator, because the handle remains the clipboard's and may not be
      // used after it is closed.
      text = chars;
      GlobalUnlock(data);
    }
  }
  // Closed before the edit, so that other programs are not kept waiting while lines are measured
  // and the window updated.
  CloseClipboard();
  if (!text.empty()) ReplaceSelection(text);
}

// The context menu: the commands of the keys, each offered when it would
// do something. At (x, y) on the screen, or by the caret when the menu key
// (or Shift+F10) asked for it.
void Memo::ShowContextMenu(int x, int y) {
  // The numbers begin at 1 because TrackPopupMenu returns 0 when the menu is left without a
  // choice.
  enum Command : UINT { kUndo = 1, kRedo, kCut, kCopy, kPaste, kDelete, kSelectAll };
  const bool writable = !ReadOnly(), selected = anchor_ != caret_;
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  const auto add = [&](UINT id, const wchar_t* text, bool offered) {
    AppendMenuW(menu, MF_STRING | (offered ? MF_ENABLED : MF_GRAYED), id, text);
  };
  add(kUndo, L"&Undo\tCtrl+Z", writable && !undo_.empty());
  add(kRedo, L"&Redo\tCtrl+Y", writable && !redo_.empty());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  add(kCut, L"Cu&t\tCtrl+X", writable && selected);
  add(kCopy, L"&Copy\tCtrl+C", selected);
  add(kPaste, L"&Paste\tCtrl+V", writable && IsClipboardFormatAvailable(CF_UNICODETEXT));
  add(kDelete, L"&Delete\tDel", writable && selected);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  add(kSelectAll, L"Select &All\tCtrl+A", !text_.empty());
  // WM_CONTEXTMENU gives -1 for both coordinates when it comes from the keyboard.
  if (x == -1 && y == -1) {
    POINT caret{kMargin + XOf(caret_) - scroll_x_,
                kMargin + static_cast<int>(LineOf(caret_) - std::min(LineOf(caret_), top_) + 1) *
                              line_height_};
    ClientToScreen(window_, &caret);
    x = caret.x;
    y = caret.y;
  }
  SetFocus(window_);
  // Returns the chosen command instead of sending WM_COMMAND, so the menu is finished and
  // destroyed before the command runs.
  const UINT chosen = static_cast<UINT>(TrackPopupMenuSource(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, 0, window_, nullptr));
  DestroyMenu(menu);
  switch (chosen) {
    case kUndo:
      Undo();
      break;
    case kRedo:
      Redo();
      break;
    case kCut:
      Handle(WM_CUT, 0, 0);
      break;
    case kCopy:
      Copy();
      break;
    case kPaste:
      Paste();
      break;
    case kDelete:
      Handle(WM_CLEAR, 0, 0);
      break;
    case kSelectAll:
      Select(0, text_.size());
      break;
    default:
      break;
  }
}

LRESULT Memo::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint also marks the area as valid; without it WM_PAINT would be sent again and
      // again.
      HDC dc = BeginPaint(window_, &paint);
      Paint(dc, paint.rcPaint);
      EndPaint(window_, &paint);
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT client;
      GetClientRect(window_, &client);
      Paint(reinterpret_cast<HDC>(wparam), client);
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the background is done; Paint fills it together with the text, which avoids a flash
      // of empty window between the two.
      return 1;
    case WM_SIZE:
      UpdateScrollBars();
      InvalidateRect(window_, nullptr, TRUE);
      PlaceCaret();
      return 0;
    case WM_SETFONT:
      // The font stays the caller's, is not deleted here and must live as long as the display uses
      // it.
      font_ = reinterpret_cast<HFONT>(wparam);
      UpdateFontMetrics();
      UpdateScrollBars();
      if (focused_) {
        // The caret's height follows the font. CreateCaret replaces the old caret with a hidden
        // one, so it has to be shown again.
        CreateCaret(window_, nullptr, 1, line_height_);
        ShowCaret(window_);
        PlaceCaret();
      }
      if (LOWORD(lparam) != 0) InvalidateRect(window_, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case WM_SETTEXT:
      SetText(lparam != 0 ? reinterpret_cast<const wchar_t*>(lparam) : L"");
      return TRUE;
    case WM_GETTEXT: {
      if (wparam == 0 || lparam == 0) return 0;
      // wparam is the buffer's size with the terminator: a size of 5 for a text of 10 characters
      // copies 4.
      const std::size_t count = std::min<std::size_t>(text_.size(), wparam - 1);
      auto* buffer = reinterpret_cast<wchar_t*>(lparam);
      text_.copy(buffer, count);
      buffer[count] = L'\0';
      return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(text_.size());
    case WM_GETDLGCODE: {
      // Enter is a line break here; Tab and Escape go on to the dialog keys.
      const auto* key = reinterpret_cast<const MSG*>(lparam);
      if (key != nullptr && key->message == WM_KEYDOWN &&
          (key->wParam == VK_TAB || key->wParam == VK_ESCAPE)) {
        return DLGC_WANTCHARS | DLGC_WANTARROWS;
      }
      return DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTALLKEYS;
    }
    case WM_SETFOCUS:
      // Set before PlaceCaret, which does nothing without the focus.
      focused_ = true;
      CreateCaret(window_, nullptr, 1, line_height_);
      PlaceCaret();
      ShowCaret(window_);
      InvalidateRect(window_, nullptr, TRUE);
      return 0;
    case WM_KILLFOCUS:
      focused_ = false;
      DestroyCaret();
      InvalidateRect(window_, nullptr, TRUE);
      return 0;
    case WM_ENABLE:
      InvalidateRect(window_, nullptr, TRUE);
      return 0;
    case WM_KEYDOWN:
      OnKeyDown(wparam);
      return 0;
    case WM_CHAR:
      OnChar(static_cast<wchar_t>(wparam));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE: {
      if (message == WM_MOUSEMOVE && !dragging_) return 0;
      if (message != WM_MOUSEMOVE) {
        SetFocus(window_);
        // With the mouse captured, a drag goes on outside the window and the release of the button
        // is not missed.
        SetCapture(window_);
        dragging_ = true;
      }
      // Read as signed, since a captured mouse gives negative coordinates left of and above the
      // window.
      const int x = static_cast<short>(LOWORD(lparam)), y = static_cast<short>(HIWORD(lparam));
      const long long line =
          static_cast<long long>(top_) + (y >= kMargin ? (y - kMargin) / line_height_ : -1);
      const std::size_t pos = PositionAt(static_cast<std::size_t>(std::clamp<long long>(
                                             line, 0, static_cast<long long>(Lines()) - 1)),
                                         x - kMargin + scroll_x_);
      if (message == WM_LBUTTONDBLCLK) {
        SelectFieldAt(pos);
      } else {
        MoveCaret(pos, message == WM_MOUSEMOVE || (wparam & MK_SHIFT) != 0);
      }
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (dragging_) {
        // Cleared first, because ReleaseCapture sends WM_CAPTURECHANGED and so enters Handle
        // again.
        dragging_ = false;
        if (message == WM_LBUTTONUP) ReleaseCapture();
      }
      return 0;
    case WM_MOUSEWHEEL: {
      wheel_ += static_cast<short>(HIWORD(wparam));
      // Three lines for each full notch. Two turns of 60 add up to 120 and scroll 3 lines; a turn
      // of 180 scrolls 3 and leaves 60 for the next. Division and remainder both keep the sign, so
      // turning back works alike.
      const int lines = wheel_ / WHEEL_DELTA * 3;
      wheel_ %= WHEEL_DELTA;
      const long long top = static_cast<long long>(top_) - lines;
      ScrollTo(static_cast<std::size_t>(std::max(0LL, top)), scroll_x_);
      return 0;
    }
    case WM_VSCROLL:
      OnScroll(SB_VERT, LOWORD(wparam));
      return 0;
    case WM_HSCROLL:
      OnScroll(SB_HORZ, LOWORD(wparam));
      return 0;
    case WM_COPY:
      Copy();
      return 0;
    case WM_CUT:
      Copy();
      [[fallthrough]];
    case WM_CLEAR:
      if (!ReadOnly()) ReplaceSelection(L"");
      return 0;
    case WM_PASTE:
      Paste();
      return 0;
    case EM_SETSEL: {
      // Read as signed 32-bit numbers, because -1 has a meaning: as the start it drops the
      // selection at the caret, as the end it stands for the text's end, so (0, -1) selects
      // everything.
      const auto start = static_cast<long long>(static_cast<int>(wparam));
      const auto end = static_cast<long long>(static_cast<int>(lparam));
      if (start < 0) {
        Select(caret_, caret_);
      } else {
        Select(static_cast<std::size_t>(start),
               end < 0 ? text_.size() : static_cast<std::size_t>(end));
      }
      return 0;
    }
    case EM_GETSEL: {
      const std::size_t from = SelectionStart(), to = SelectionEnd();
      if (wparam != 0) *reinterpret_cast<DWORD*>(wparam) = static_cast<DWORD>(from);
      if (lparam != 0) *reinterpret_cast<DWORD*>(lparam) = static_cast<DWORD>(to);
      // The result has 16 bits for each position and is -1 when one does not fit; the pointers
      // receive the larger values.
      return from > 0xFFFF || to > 0xFFFF ? -1 : MAKELRESULT(from, to);
    }
    case EM_REPLACESEL:
      // As in an edit box: text put in that cannot be undone (a run's rows)
      // ends what could be.
      if (lparam != 0) ReplaceSelection(reinterpret_cast<const wchar_t*>(lparam));
      if (wparam == FALSE) {
        undo_.clear();
        redo_.clear();
      }
      return 0;
    case EM_CANUNDO:
      return !undo_.empty() && !ReadOnly();
    case EM_UNDO:
    case WM_UNDO: {
      // Asked before Undo, which takes the step off the stack.
      const bool could = !undo_.empty() && !ReadOnly();
      Undo();
      return could;
    }
    case EM_EMPTYUNDOBUFFER:
      undo_.clear();
      redo_.clear();
      return 0;
    case WM_GETOBJECT:
      return AnswerGetObject(window_, wparam, lparam);
    case WM_CONTEXTMENU:
      ShowContextMenu(static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam)));
      return 0;
    case EM_SCROLLCARET:
      ScrollCaretIntoView();
      return 0;
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(Lines());
    case EM_LINEFROMCHAR: {
      const auto pos = static_cast<long long>(static_cast<int>(wparam));
      return static_cast<LRESULT>(
          LineOf(pos < 0 ? SelectionStart() : std::min<std::size_t>(pos, text_.size())));
    }
    case EM_LINEINDEX: {
      const auto line = static_cast<long long>(static_cast<int>(wparam));
      if (line < 0) return static_cast<LRESULT>(starts_[LineOf(caret_)]);
      return static_cast<std::size_t>(line) < Lines() ? static_cast<LRESULT>(starts_[line]) : -1;
    }
    case EM_LINELENGTH: {
      const auto pos = static_cast<long long>(static_cast<int>(wparam));
      const std::size_t line = LineOf(pos < 0 ? caret_ : std::min<std::size_t>(pos, text_.size()));
      return static_cast<LRESULT>(LineEnd(line) - starts_[line]);
    }
    case EM_POSFROMCHAR: {
      // The position right after the last character is allowed, as the caret can stand there.
      if (wparam > text_.size()) return -1;
      const std::size_t line = LineOf(wparam);
      const long long y =
          kMargin + (static_cast<long long>(line) - static_cast<long long>(top_)) * line_height_;
      const int x = kMargin + XOf(wparam) - scroll_x_;
      return MAKELRESULT(static_cast<short>(std::clamp(x, -0x8000, 0x7FFF)),
                         static_cast<short>(std::clamp<long long>(y, -0x8000, 0x7FFF)));
    }
    case EM_GETFIRSTVISIBLELINE:
      return static_cast<LRESULT>(top_);
    case EM_SETLIMITTEXT:
      limit_ = wparam == 0 ? kDefaultLimit : wparam;
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(limit_);
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

LRESULT CALLBACK MemoProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* memo = reinterpret_cast<Memo*>(GetWindowLongPtrW(window, 0));
  // The memo must exist before other messages need it, and its pointer lives in the extra bytes
  // the class reserves.
  if (message == WM_NCCREATE) {
    memo = new Memo(window);
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(memo));
  } else if (message == WM_NCDESTROY) {
    // Cleared before the delete, so that a message arriving later finds null and goes to
    // DefWindowProcW.
    SetWindowLongPtrW(window, 0, 0);
    delete memo;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Windows sends some messages, such as WM_GETMINMAXINFO, before WM_NCCREATE.
  if (memo == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCCREATE) {
    // The window's name is its text: kept by the memo, not the window.
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    if (!DefWindowProcW(window, message, wparam, lparam)) return FALSE;
    // A name may also be a resource number in place of a pointer; that must not be read as text.
    if (create->lpszName != nullptr && !IS_INTRESOURCE(create->lpszName)) {
      memo->Handle(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(create->lpszName));
    }
    return TRUE;
  }
  return memo->Handle(message, wparam, lparam);
}

}  // namespace

// ShowContextMenu calls the menu through this pointer, so another function with the same signature
// can supply the choice.
BOOL(WINAPI* TrackPopupMenuSource)(HMENU, UINT, int, int, int, HWND,
                                   const RECT*) = TrackPopupMenu;

void RegisterResultMemoClass(HINSTANCE instance) {
  WNDCLASSEXW memo{};
  memo.cbSize = sizeof memo;
  // A second call finds the class and changes nothing. cbSize has to be set before this query.
  if (GetClassInfoExW(instance, kResultMemoClass, &memo)) return;
  // Without this style Windows sends no WM_LBUTTONDBLCLK, and selecting a field by double-click
  // would not work.
  memo.style = CS_DBLCLKS;
  memo.lpfnWndProc = MemoProc;
  // Room for the one pointer that MemoProc keeps at offset 0.
  memo.cbWndExtra = sizeof(Memo*);
  memo.hInstance = instance;
  memo.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM));
  memo.lpszClassName = kResultMemoClass;
  RegisterClassExW(&memo);
}
