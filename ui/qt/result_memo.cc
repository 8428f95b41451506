/*
 * Holds a text as a list of lines, each a view of UTF-8 bytes with its measured pixel width, and
 * lets the user scroll, select and edit it. Rows come in through appendLines; the user's edits go
 * through ReplaceSelection, which wraps Replace in an undo step and then moves the caret, while
 * undo and redo call Replace themselves. There is always at least one line, and much of the code
 * relies on it. Columns count UTF-16 units, the vertical scroll bar counts lines and the
 * horizontal one pixels. UpdateMetrics fills the width table, so it must run before anything is
 * measured.
 */
#include "ui/qt/result_memo.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "collect/utf8.h"
#include "collect/workbook_cell.h"
#include "ui/qt/result_memo_accessible.h"

namespace {

constexpr int kMargin = 2;  // pixels left of the text and above it

// Whether `text` holds a letter written right to left (Hebrew, Arabic...)
// or a mark that starts such a run.
bool HasRightToLeft(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    switch (c.direction()) {
      case QChar::DirR:
      case QChar::DirAL:
      case QChar::DirRLE:
      case QChar::DirRLO:
      case QChar::DirRLI:
      case QChar::DirFSI:
        return true;
      default:
        return false;
    }
  });
}

// A line laid out on one line that is never wrapped, from left to right: a
// row is a table's, and its fields keep their order whatever script a
// value is in. Where the line holds right-to-left letters, each field
// between commas is also laid out apart from the others (a left-to-right
// isolate around it), so that a number after a Hebrew CSN stays in its
// field instead of joining the Hebrew run. The layout's text then differs
// from the line's; ToLayout and FromLayout map the places.
class RowLayout {
 public:
  RowLayout(const QString& text, const QFont& font, QPaintDevice* device)
      : isolated_(HasRightToLeft(text)), text_(text), layout_(Shown(), font, device) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout_.setTextOption(option);
    layout_.beginLayout();
    QTextLine line = layout_.createLine();
    // Qt keeps layout widths in 64ths of a pixel, so the largest int would overflow. A 256th of
    // it, 8388607 pixels, still fits once multiplied by 64.
    if (line.isValid()) line.setLineWidth(std::numeric_limits<int>::max() / 256);
    layout_.endLayout();
  }
  RowLayout(const RowLayout&) = delete;
  RowLayout& operator=(const RowLayout&) = delete;

  QTextLayout& layout() { return layout_; }
  QTextLine line() const { return layout_.lineAt(0); }
  // The layout's place of the line's `column`.
  int ToLayout(qsizetype column) const {
    if (!isolated_) return static_cast<int>(column);
    // One opening mark stands before the first field, and each comma passed adds a closing and an
    // opening mark. A letter, a comma and a letter take columns 0, 1 and 2 in the line and places
    // 1, 3 and 5 in the layout; column 1 as a caret place maps to 2, just after the first letter
    // and inside its isolate.
    const qsizetype commas = QStringView(text_).left(column).count(u',');
    return static_cast<int>(column + 1 + 2 * commas);
  }
  // The line's column at the layout's place `index`, or the next one.
  qsizetype FromLayout(int index) const {
    if (!isolated_) return index;
    // A place on one of the added marks belongs to no column, so the first column at or after it
    // is taken. In a line of letter, comma, letter, the places 3, 4 and 5 all give column 2, and
    // place 6 gives the line's end, 3.
    for (qsizetype column = 0; column < text_.size(); ++column) {
      if (ToLayout(column) >= index) return column;
    }
    return text_.size();
  }
  qreal CursorToX(qsizetype column) const {
    // Qt takes the place by pointer and may move it to a valid caret place, so it gets a local
    // copy.
    int index = ToLayout(column);
    return line().cursorToX(&index);
  }
  qsizetype XToCursor(qreal x) const { return FromLayout(line().xToCursor(x)); }

 private:
  QString Shown() const {
    if (!isolated_) return text_;
    // U+2066 opens a left-to-right isolate and U+2069 closes it. ToLayout counts on exactly these
    // two marks for each field, so a change here needs one there.
    static const QString kStart(QChar(0x2066)), kEnd(QChar(0x2069));
    return kStart + QString(text_).replace(u',', kEnd + u',' + kStart) + kEnd;
  }

  // These three must stay in this order: members are initialised as declared, and layout_ is built
  // from Shown(), which reads isolated_ and text_.
  bool isolated_;
  QString text_;
  QTextLayout layout_;
};

// Line breaks as the box keeps them: "\n" only.
QString WithNewlines(QString text) {
  // The pair goes first; with single "\r" replaced first, each "\r\n" would turn into two line
  // breaks.
  return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

// True when every byte of `text` is ASCII: an OR over all of them, which
// the compiler does many bytes at a time.
bool IsAscii(std::string_view text) {
  unsigned char seen = 0;
  for (const char c : text) seen |= static_cast<unsigned char>(c);
  return seen < 0x80;
}

}  // namespace

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent), lines_(1) {
  InstallResultMemoAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // Metrics come before the scroll bars, whose page size is the viewport's height divided by
  // line_height_.
  UpdateMetrics();
  UpdateScrollBars();
}

TMemo::~TMemo() = default;

QString TMemo::toPlainText() const {
  // The bytes of the lines plus one for each break are an upper bound for the reserve, since no
  // character takes more UTF-16 units than UTF-8 bytes. A Hebrew letter, for one, has two bytes
  // and one unit.
  qsizetype size = lineCount() - 1;
  for (const Line& line : lines_) size += static_cast<qsizetype>(line.text.size());
  QString text;
  text.reserve(size);
  for (qsizetype line = 0; line < lineCount(); ++line) {
    if (line > 0) text += u'\n';
    text += Text(line);
  }
  return text;
}

void TMemo::setPlainText(const QString& text) {
  // The old text is put together only for a screen reader, as it costs a copy of everything in the
  // box.
  const QString before = QAccessible::isActive() ? toPlainText() : QString();
  // Splitting an empty text still gives one empty piece, so the box keeps its one line.
  const QStringList pieces = WithNewlines(text).split(u'\n');
  // The lines view bytes in kept_ and storages_, so they go before what they point into.
  lines_.clear();
  kept_ = collect::TextList();
  storages_.clear();
  lines_.reserve(static_cast<std::size_t>(pieces.size()));
  for (const QString& piece : pieces) {
    kept_.push_back(piece.toStdString());
    // The line views the string inside kept_, which therefore has to leave its earlier strings in
    // place while it grows.
    Line line{kept_.back(), nullptr, 0};
    line.width = Measure(line.text);
    lines_.push_back(std::move(line));
  }
  UpdateLongest();
  // No line start is known any more; KnowLineStarts counts them afresh when an offset is next
  // asked for.
  known_starts_ = 0;
  caret_ = anchor_ = Position{};
  wanted_x_ = -1;
  // The recorded edits name places in the old text and would change the wrong characters in the
  // new one.
  undo_.clear();
  redo_.clear();
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
  if (QAccessible::isActive()) TellTextChanged(0, before, toPlainText());
  TellCaretMoved(true);
  emit textChanged();
}

void TMemo::appendLines(const std::vector<std::string>& lines) {
  const std::vector<std::string_view> views(lines.begin(), lines.end());
  appendLines(views);
}

// With a storage, the rows are not copied: their bytes must lie in what it owns, and the box holds
// on to it for as long as lines may view them. Without one, each row is copied into kept_. An
// empty batch changes nothing and emits no textChanged.
void TMemo::appendLines(std::span<const std::string_view> lines,
                        std::shared_ptr<const void> storage) {
  if (lines.empty()) return;
  const Position old_end = End();
  const qsizetype old_count = lineCount();
  const bool in_place = storage != nullptr;
  // Batches in a row from the same storage hold it once. Only the last one is compared, so a
  // storage that comes back after another is held a second time.
  if (in_place && (storages_.empty() || storages_.back() != storage)) {
    storages_.push_back(std::move(storage));
  }
  // Room at least doubles: a reserve of just what a batch needs would move
  // every line at every batch of a long run.
  if (lines_.size() + lines.size() > lines_.capacity()) {
    lines_.reserve(std::max(lines_.size() + lines.size(), 2 * lines_.capacity()));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view text = lines[i];
    std::string_view kept = text;
    // Plain ASCII skips the slower UTF-8 check. A row that is not valid UTF-8 goes through
    // RowAsUtf8 and is copied even when the rows are used in place, because the local string it
    // may be converted into ends with this block.
    if (!IsAscii(text) && !collect::IsValidUtf8(text)) {
      std::string converted;
      kept_.push_back(std::string(collect::RowAsUtf8(text, &converted)));
      kept = kept_.back();
    } else if (!in_place) {
      kept_.push_back(text);
      kept = kept_.back();
    }
    Line line{kept, nullptr, 0};
    line.width = Measure(line.text);
    longest_ = std::max(longest_, line.width);
    // The first row fills an empty last line instead of leaving a blank one above it: three rows
    // put into an empty box make three lines, not four. After a line with text, the row starts a
    // new line.
    if (i == 0 && lines_.back().text.empty()) {
      lines_.back() = std::move(line);
    } else {
      lines_.push_back(std::move(line));
    }
  }
  // A line's start depends only on the lines before it, so the starts of all the old lines stay
  // right, even when the last of them has just been filled.
  known_starts_ = std::min(known_starts_, old_count);
  const bool had_selection = anchor_ != caret_;
  caret_ = anchor_ = End();
  wanted_x_ = -1;
  undo_.clear();
  redo_.clear();
  // The range has to grow before the bar is sent to its maximum, or the view would stop at the old
  // end.
  UpdateScrollBars();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  horizontalScrollBar()->setValue(0);
  viewport()->update();
  if (QAccessible::isActive()) {
    // This text begins with a line break, except when the first row filled the empty last line;
    // either way it is exactly what was added behind the old end.
    TellTextChanged(OffsetOf(old_end), QString(), TextBetween(old_end, End()));
  }
  TellCaretMoved(had_selection);
  emit textChanged();
}

QString TMemo::selectedText() const { return TextBetween(SelectionStart(), SelectionEnd()); }

QRect TMemo::lineRect(qsizetype line) const {
  const qsizetype top = verticalScrollBar()->value();
  return QRect(0, kMargin + static_cast<int>(line - top) * line_height_, viewport()->width(),
               line_height_);
}

void TMemo::selectAll() {
  anchor_ = Position{};
  MoveCaret(End(), true);
  OfferSelection();
}

void TMemo::copy() const {
  if (anchor_ != caret_) QGuiApplication::clipboard()->setText(selectedText());
}

void TMemo::cut() {
  if (anchor_ == caret_) return;
  copy();
  ReplaceSelection(QString());
}

void TMemo::paste() {
  const QString text = QGuiApplication::clipboard()->text();
  // Replace splits at "\n" only, so foreign line breaks are turned into that first. An empty
  // clipboard leaves the selection alone.
  if (!text.isEmpty()) ReplaceSelection(WithNewlines(text));
}

// Takes out what the edit put in and puts back what it took. It calls Replace, not
// ReplaceSelection, which would record the undo as a new edit and clear redo_. If "abc" replaced
// "x" at column 3, columns 3 to 6 become "x" again and columns 3 to 4 are selected.
void TMemo::undo() {
  if (undo_.empty()) return;
  const Edit edit = std::move(undo_.back());
  undo_.pop_back();
  Replace(edit.from, EndOf(edit.from, edit.inserted), edit.removed);
  // What comes back is selected, as after a paste is undone.
  anchor_ = edit.from;
  wanted_x_ = -1;
  MoveCaret(EndOf(edit.from, edit.removed), true);
  redo_.push_back(edit);
}

void TMemo::redo() {
  if (redo_.empty()) return;
  Edit edit = std::move(redo_.back());
  redo_.pop_back();
  // The range is measured by what the edit removed, because undo has put that text back at the
  // edit's place.
  const Position end = Replace(edit.from, EndOf(edit.from, edit.removed), edit.inserted);
  wanted_x_ = -1;
  MoveCaret(end, false);
  edit.typing = false;  // typing after a redo is a step of its own
  undo_.push_back(std::move(edit));
}

TMemo::Position TMemo::End() const { return Position{lineCount() - 1, Length(lineCount() - 1)}; }

// For ASCII the byte count is already the column count, so only other lines have to be decoded.
// Code that runs for every line, such as KnowLineStarts, leans on this.
qsizetype TMemo::Length(qsizetype line) const {
  const std::string_view text = lines_[line].text;
  return IsAscii(text) ? static_cast<qsizetype>(text.size()) : Text(line).size();
}

TMemo::Position TMemo::EndOf(Position from, const QString& text) {
  const qsizetype breaks = text.count(u'\n');
  if (breaks == 0) return Position{from.line, from.column + text.size()};
  return Position{from.line + breaks, text.size() - text.lastIndexOf(u'\n') - 1};
}

// `from` must not lie behind `to`. Each line boundary between them gives one "\n".
QString TMemo::TextBetween(Position from, Position to) const {
  if (from.line == to.line) return Text(from.line).mid(from.column, to.column - from.column);
  QString text = Text(from.line).mid(from.column);
  for (qsizetype line = from.line + 1; line < to.line; ++line) {
    text += u'\n';
    text += Text(line);
  }
  text += u'\n';
  text += Text(to.line).left(to.column);
  return text;
}

// The one place where edits change the lines. It expects `from` not behind `to`, and returns where
// the new text ends. It leaves the caret, the selection and the undo steps alone, so its callers
// have to set the caret anew: the old one may point past the end of a line.
TMemo::Position TMemo::Replace(Position from, Position to, const QString& text) {
  const bool tell = QAccessible::isActive();
  // The offset and the removed text are read before the lines change, since they cannot be had
  // afterwards.
  const qsizetype offset = tell ? OffsetOf(from) : 0;
  const QString removed = tell ? TextBetween(from, to) : QString();
  bool lost_longest = false;
  for (qsizetype line = from.line; line <= to.line; ++line) {
    // When a line as wide as the widest is touched, the maximum may shrink and all lines must be
    // looked at again. Otherwise only the changed lines can raise it, which spares a pass over a
    // long result at each key.
    lost_longest = lost_longest || lines_[line].width >= longest_;
  }
  if (from.line == to.line && !text.contains(u'\n')) {
    // Typing and deleting within a line: the common case.
    Line& line = lines_[from.line];
    line = EditedLine(Text(from.line).replace(from.column, to.column - from.column, text));
  } else {
    // What stays of the first line goes before the first piece and what stays of the last line
    // behind the last. "ab|cd" with "x\ny" put in gives "abx" and "ycd". Without a break there is
    // one piece and it takes both: deleting from column 2 of "abcd" to column 1 of "efg" leaves
    // "abfg".
    QStringList pieces = text.split(u'\n');
    pieces.front().prepend(Text(from.line).left(from.column));
    pieces.back().append(Text(to.line).mid(to.column));
    std::vector<Line> fresh;
    fresh.reserve(static_cast<std::size_t>(pieces.size()));
    // The new lines are complete before the old ones are erased. They are then moved in, as a line
    // that owns its string cannot be copied.
    for (const QString& piece : pieces) fresh.push_back(EditedLine(piece));
    const auto first = lines_.begin() + from.line;
    lines_.insert(lines_.erase(first, first + (to.line - from.line + 1)),
                  std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  }
  // The start of from.line itself stays right; those of the lines after it have to be counted
  // again.
  known_starts_ = std::min(known_starts_, from.line + 1);
  const Position end = EndOf(from, text);
  if (tell) TellTextChanged(offset, removed, text);
  if (lost_longest) {
    UpdateLongest();
  } else {
    for (qsizetype line = from.line; line <= end.line; ++line) {
      longest_ = std::max(longest_, lines_[line].width);
    }
  }
  UpdateScrollBars();
  viewport()->update();
  emit textChanged();
  return end;
}

// Puts `text` in place of the selection, or at the caret when there is none, as one undo step.
// With nothing selected and nothing to insert it returns without a step, so Backspace at the start
// of the text leaves redo_ as it was.
void TMemo::ReplaceSelection(const QString& text, bool typing) {
  const Position from = SelectionStart(), to = SelectionEnd();
  if (from == to && text.isEmpty()) return;
  const QString removed = TextBetween(from, to);
  const Position end = Replace(from, to, text);
  Edit* last = undo_.empty() ? nullptr : &undo_.back();
  // A typed character joins the last step only if it follows that step's text directly, with
  // nothing selected and no line break. Typing "abc" is thus one step, while moving the caret to
  // another place starts a new one. The first character typed over a selection opens a step that
  // the next ones join.
  if (typing && from == to && last != nullptr && last->typing &&
      EndOf(last->from, last->inserted) == from && !text.contains(u'\n')) {
    last->inserted += text;
  } else {
    undo_.push_back(Edit{from, removed, text, typing});
  }
  // The undone edits name places in a text that has now changed.
  redo_.clear();
  wanted_x_ = -1;
  MoveCaret(end, false);
}

// Sets the caret and does all that depends on it: scrolling, blinking, painting, the input method
// and the screen reader. Without `extend` the anchor follows and the selection is gone. It does
// not touch wanted_x_; callers drop it or keep it, as Up and Down need.
void TMemo::MoveCaret(Position to, bool extend) {
  const Position anchor = anchor_, caret = caret_;
  caret_ = to;
  if (!extend) anchor_ = to;
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
  updateMicroFocus();
  const bool had_selection = anchor != caret, has_selection = anchor_ != caret_;
  // With no selection before or after, only the caret's move is reported. A selection is reported
  // when it appears, goes or gets another end.
  TellCaretMoved(had_selection != has_selection ||
                 (has_selection && (anchor != anchor_ || caret != caret_)));
}

qsizetype TMemo::OffsetOf(Position at) const {
  KnowLineStarts(at.line);
  return line_starts_[static_cast<std::size_t>(at.line)] + at.column;
}

TMemo::Position TMemo::PositionOfOffset(qsizetype offset) const {
  KnowLineStarts(lineCount() - 1);
  const auto first = line_starts_.begin();
  const qsizetype line = std::max<qsizetype>(
      0, std::upper_bound(first, first + lineCount(), offset) - first - 1);
  return Position{line, std::clamp<qsizetype>(offset - line_starts_[static_cast<std::size_t>(line)],
                                              0, Length(line))};
}

// Fills line_starts_ only as far as asked, going on from the last known line; known_starts_ is how
// many entries are valid. The 1 added is the line break, so "ab", "cde" and a third line start at
// 0, 3 and 7. Code that changes a line must lower known_starts_ to match, as Replace and
// appendLines do.
void TMemo::KnowLineStarts(qsizetype up_to_line) const {
  line_starts_.resize(lines_.size());
  if (known_starts_ == 0) {
    line_starts_[0] = 0;
    known_starts_ = 1;
  }
  for (; known_starts_ <= up_to_line; ++known_starts_) {
    const auto line = static_cast<std::size_t>(known_starts_);
    line_starts_[line] = line_starts_[line - 1] + Length(known_starts_ - 1) + 1;
  }
}

void TMemo::TellTextChanged(qsizetype offset, const QString& removed, const QString& inserted) {
  if (!QAccessible::isActive()) return;
  // Qt's accessibility events take an int, so a larger offset is held at its maximum.
  const int at = static_cast<int>(std::min<qsizetype>(offset, std::numeric_limits<int>::max()));
  if (removed.isEmpty()) {
    QAccessibleTextInsertEvent event(this, at, inserted);
    QAccessible::updateAccessibility(&event);
  } else if (inserted.isEmpty()) {
    QAccessibleTextRemoveEvent event(this, at, removed);
    QAccessible::updateAccessibility(&event);
  } else {
    QAccessibleTextUpdateEvent event(this, at, removed, inserted);
    QAccessible::updateAccessibility(&event);
  }
}

void TMemo::TellCaretMoved(bool selection_changed) {
  // Leaving early also saves OffsetOf, which may have to count every line up to the caret.
  if (!QAccessible::isActive()) return;
  const auto offset = [this](Position at) {
    return static_cast<int>(std::min<qsizetype>(OffsetOf(at), std::numeric_limits<int>::max()));
  };
  if (selection_changed) {
    QAccessibleTextSelectionEvent event(this, offset(SelectionStart()), offset(SelectionEnd()));
    event.setCursorPosition(offset(caret_));
    QAccessible::updateAccessibility(&event);
  }
  QAccessibleTextCursorEvent event(this, offset(caret_));
  QAccessible::updateAccessibility(&event);
}

// A QTextLayout finds the step, so that a letter with its combining marks or a surrogate pair is
// passed as a whole. From a line's end the step goes to the start of the next line, and at the end
// of the text it stays.
TMemo::Position TMemo::NextPosition(Position from, bool word) const {
  const QString text = Text(from.line);
  if (from.column >= text.size()) {
    return from.line + 1 < lineCount() ? Position{from.line + 1, 0} : from;
  }
  const QTextLayout layout(text);
  return Position{from.line, layout.nextCursorPosition(
                                 static_cast<int>(from.column),
                                 word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters)};
}

TMemo::Position TMemo::PreviousPosition(Position from, bool word) const {
  if (from.column == 0) {
    return from.line > 0 ? Position{from.line - 1, Length(from.line - 1)} : from;
  }
  const QTextLayout layout(Text(from.line));
  return Position{from.line, layout.previousCursorPosition(
                                 static_cast<int>(from.column),
                                 word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters)};
}

// Aims at a distance in pixels, not at a column, and stops at the first and last lines. With
// wanted_x_ at 200, a line only 50 pixels long puts the caret at its end, and the next long line
// brings it back near 200.
TMemo::Position TMemo::VerticalMove(Position from, qsizetype lines) const {
  const qsizetype line = std::clamp<qsizetype>(from.line + lines, 0, lineCount() - 1);
  const RowLayout layout(Text(line), text_font_, viewport());
  const qreal x = wanted_x_ >= 0 ? wanted_x_ : XOf(from);
  return Position{line, layout.XToCursor(x)};
}

TMemo::Position TMemo::PositionAt(QPoint point) const {
  const int row = static_cast<int>(std::floor((point.y() - kMargin) / double(line_height_)));
  const qsizetype line =
      std::clamp<qsizetype>(verticalScrollBar()->value() + row, 0, lineCount() - 1);
  const RowLayout layout(Text(line), text_font_, viewport());
  const qreal x = point.x() - kMargin + horizontalScrollBar()->value();
  return Position{line, layout.XToCursor(x)};
}

// A double-click takes what lies between blanks and the table's own
// marks (commas, quotes, semicolons): a value of a row, a number whole
// with its point and sign, a date with its dashes.
void TMemo::SelectWordAt(Position at) {
  const QString text = Text(at.line);
  const auto inside = [](QChar c) {
    return !c.isSpace() && c != u',' && c != u'"' && c != u';';
  };
  // In "12,-3.5,ok" a double-click within the second value selects columns 3 to 7. Between two
  // commas neither loop moves and nothing is selected.
  qsizetype start = at.column, end = at.column;
  while (start > 0 && inside(text[start - 1])) --start;
  while (end < text.size() && inside(text[end])) ++end;
  anchor_ = Position{at.line, start};
  wanted_x_ = -1;
  MoveCaret(Position{at.line, end}, true);
}

void TMemo::ExtendSelectionTo(QPoint point) {
  wanted_x_ = -1;
  MoveCaret(PositionAt(point), true);
}

// Fills the selection that a middle click pastes, on platforms that have one. A drag calls it at
// its end only, as each call builds the whole selected text.
void TMemo::OfferSelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard->supportsSelection() && anchor_ != caret_) {
    clipboard->setText(selectedText(), QClipboard::Selection);
  }
}

TMemo::Line TMemo::EditedLine(const QString& text) const {
  Line line;
  // The string sits on the heap because line.text views it. Lines move when the vector grows or is
  // edited, and a short string held in the line itself would take its characters along and leave
  // the view dangling.
  line.edited = std::make_unique<std::string>(text.toStdString());
  line.text = *line.edited;
  line.width = Measure(line.text);
  return line;
}

// Adds up the widths of `text` from its start until they pass `reach`, and returns how many
// characters it added, with their width in `width`. It returns npos, and no width, when it meets a
// character that has no fixed width. It looks at `reach` after each 64 characters, so it may go
// past it by up to that many.
std::size_t TMemo::SumAsciiWidths(std::string_view text, qreal reach, qreal* width) const {
  constexpr std::size_t kStep = 64;  // characters summed between looks at `reach`
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const qreal doubled_reach = reach * 128;  // in the table's unit
  std::int64_t sum = 0;
  std::int64_t marks = 0;
  std::size_t count = 0;
  while (count < text.size() && static_cast<qreal>(sum) <= doubled_reach) {
    const std::size_t end = std::min(text.size(), count + kStep);
    for (; count < end; ++count) {
      const std::int64_t entry = advances_[bytes[count]];
      sum += entry;
      // Entries with a fixed width are even and the mark is 1, so the lowest bit of the OR tells
      // whether a mark was met. The sum could not tell, as two marks make an even number.
      marks |= entry;
    }
    if ((marks & 1) != 0) return std::string_view::npos;
  }
  *width = static_cast<qreal>(sum) / 128;
  return count;
}

// An infinite reach takes in the whole line. The width is rounded up, so the horizontal range does
// not fall short of the text.
int TMemo::Measure(std::string_view text) const {
  qreal width = 0;
  if (SumAsciiWidths(text, std::numeric_limits<qreal>::infinity(), &width) ==
      std::string_view::npos) {
    // The line is laid out as it is drawn.
    const RowLayout layout(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                           text_font_, viewport());
    width = layout.line().naturalTextWidth();
  }
  return static_cast<int>(std::ceil(width));
}

// Counted from the start of the text; callers add the margin and subtract the scroll position.
qreal TMemo::XOf(Position at) const {
  const RowLayout layout(Text(at.line), text_font_, viewport());
  return layout.CursorToX(at.column);
}

void TMemo::UpdateMetrics() {
  // Kerning and the optional shaping of simple scripts move a character by
  // what its neighbours are; without them a character's place is the sum
  // of the advances before it, which the table below gives without laying
  // the row out. Scripts that need shaping (Arabic, the Indic scripts) are
  // still shaped, and their rows laid out whole.
  text_font_ = font();
  text_font_.setKerning(false);
  text_font_.setStyleStrategy(
      QFont::StyleStrategy(text_font_.styleStrategy() | QFont::PreferNoShaping));
  const QFontMetricsF metrics(text_font_, viewport());
  for (std::size_t c = 0; c < advances_.size(); ++c) {
    // A tab goes to a tab stop, and other characters are shaped.
    if (c >= 128 || c == '\t') {
      // An odd entry marks a character whose width depends on more than itself; SumAsciiWidths
      // gives up on it.
      advances_[c] = 1;
      continue;
    }
    const qreal advance = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
    // Rounded to a 64th of a pixel and doubled, which keeps the entry even. An advance of 7.5
    // becomes 480 and then 960, and 960 / 128 gives 7.5 back.
    advances_[c] = 2 * std::llround(advance * 64);
  }
  // At least 1, because PositionAt, VisibleLines and painting divide by it.
  line_height_ = std::max(1, static_cast<int>(std::ceil(metrics.height())));
  char_width_ = std::max(1, static_cast<int>(std::ceil(metrics.averageCharWidth())));
  // The old widths belong to the old font. They are measured again only now that the table is
  // full.
  for (Line& line : lines_) line.width = Measure(line.text);
  UpdateLongest();
}

void TMemo::UpdateLongest() {
  longest_ = 0;
  for (const Line& line : lines_) longest_ = std::max(longest_, line.width);
}

// Counts only lines that fit whole, but at least one, so that a page key still moves in a very low
// box. A height of 100 with 16-pixel lines gives 98 / 16 = 6.
int TMemo::VisibleLines() const {
  return std::max(1, (viewport()->height() - kMargin) / line_height_);
}

void TMemo::UpdateScrollBars() {
  const int page = VisibleLines();
  QScrollBar* vertical = verticalScrollBar();
  // The bar's value is the line shown on top, so it ends where the last page is full: 100 lines
  // and a page of 6 stop at 94.
  vertical->setRange(0, static_cast<int>(std::max<qsizetype>(0, lineCount() - page)));
  vertical->setPageStep(page);
  vertical->setSingleStep(1);
  // Room for the caret after the longest line.
  const int width = viewport()->width();
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setRange(0, std::max(0, longest_ + 2 * kMargin + char_width_ - width));
  horizontal->setPageStep(width);
  horizontal->setSingleStep(char_width_ * 2);
}

void TMemo::EnsureCaretVisible() { EnsureVisible(caret_); }

void TMemo::EnsureVisible(Position at) {
  QScrollBar* vertical = verticalScrollBar();
  const int page = VisibleLines();
  if (at.line < vertical->value()) {
    vertical->setValue(static_cast<int>(at.line));
  } else if (at.line >= vertical->value() + page) {
    vertical->setValue(static_cast<int>(at.line - page + 1));
  }
  QScrollBar* horizontal = horizontalScrollBar();
  const int x = static_cast<int>(XOf(at));
  const int width = viewport()->width() - 2 * kMargin - 1;
  if (x < horizontal->value()) {
    horizontal->setValue(std::max(0, x - width / 3));  // some of what came before, too
  } else if (x > horizontal->value() + width) {
    horizontal->setValue(x - width + char_width_);
  }
}

void TMemo::RestartBlink() {
  // The caret shows at once after each move, instead of staying hidden for the rest of a blink.
  caret_shown_ = true;
  const int flash = QApplication::cursorFlashTime();
  if (hasFocus() && flash > 0) {
    // The flash time covers one whole cycle, shown and hidden, so the timer runs at half of it. A
    // time of zero or less means no blinking, and the caret stays on.
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void TMemo::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect area = event->rect();
  const qsizetype top = verticalScrollBar()->value();
  const int left = kMargin - horizontalScrollBar()->value();
  const Position start = SelectionStart(), end = SelectionEnd();
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));
  painter.setPen(palette().color(QPalette::Text));

  // Only the lines that meet the area to repaint are drawn, counted from the line on top. The last
  // may be partly visible, so this does not use VisibleLines().
  const qsizetype first = top + std::max(0, (area.top() - kMargin) / line_height_);
  const qsizetype last =
      std::min(lineCount() - 1, top + std::max(0, (area.bottom() - kMargin) / line_height_));
  const int right = area.right() - left;  // the text's last pixel in view
  for (qsizetype line = first; line <= last; ++line) {
    const int y = kMargin + static_cast<int>(line - top) * line_height_;
    const QString text = InView(line, right);
    // False when InView has cut the line. The marked line break further down belongs behind the
    // real end only, not behind the cut.
    const bool whole = text.size() == Length(line);
    RowLayout layout(text, text_font_, viewport());
    QList<QTextLayout::FormatRange> selections;
    if (start != end && start.line <= line && line <= end.line) {
      const qsizetype from = line == start.line ? start.column : 0;
      // The selection may reach past the cut, so it ends with the text that is drawn.
      const qsizetype to = std::min(line == end.line ? end.column : text.size(), text.size());
      if (to > from) {
        // Format ranges count in the layout's places. Both ends are mapped and the length is their
        // difference, so the marks of an isolated line in between are included.
        const int shown_from = layout.ToLayout(from);
        selections.append({shown_from, layout.ToLayout(to) - shown_from, selected});
      }
      if (line < end.line && whole) {  // the line break is selected too
        const qreal x = left + layout.line().naturalTextWidth();
        painter.fillRect(QRectF(x, y, char_width_, line_height_), selected.background());
      }
    }
    layout.layout().draw(&painter, QPointF(left, y), selections, area);
  }
  if (hasFocus() && caret_shown_ && first <= caret_.line && caret_.line <= last) {
    const qreal x = left + XOf(caret_);
    const int y = kMargin + static_cast<int>(caret_.line - top) * line_height_;
    painter.fillRect(QRectF(x, y, 1, line_height_), palette().text());
  }
}

// The part of `line` that reaches `right` pixels from the text's start,
// for drawing: a row may be thousands of pixels long and only its start in
// view, and laying out the rest would cost most of a repaint. The cut
// falls a few characters past `right`, so that no character in view is
// shaped differently for it.
QString TMemo::InView(qsizetype line, int right) const {
  const std::string_view text = lines_[line].text;
  qreal width = 0;
  const std::size_t count = SumAsciiWidths(text, right + 4 * char_width_, &width);
  if (count == std::string_view::npos) return Text(line);
  // No byte counted here is above 127, so reading them as Latin-1 gives the same characters
  // without UTF-8 decoding.
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(count));
}

void TMemo::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void TMemo::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The scroll ranges are worked out from the new line height and widths, so they come second.
    UpdateMetrics();
    UpdateScrollBars();
    viewport()->update();
  }
}

// Nothing is shifted on the screen, since paintEvent places each line from the scroll bars'
// values.
void TMemo::scrollContentsBy(int, int) { viewport()->update(); }

// What the context menu offers and the keyboard's standard keys do: the
// menu's text, the key, whether the menu offers it now, what it does, and
// whether a separator follows it in the menu.
struct TMemo::Command {
  const char* text;
  QKeySequence::StandardKey key;
  bool (*offered)(const TMemo&);
  void (*run)(TMemo&);
  bool separator_after;
};

// The table is static, so the span stays valid after the return, and so do the references to its
// entries that the context menu's actions hold.
std::span<const TMemo::Command> TMemo::Commands() {
  constexpr auto selection = [](const TMemo& memo) { return memo.anchor_ != memo.caret_; };
  static constexpr Command kCommands[] = {
      {"&Undo", QKeySequence::Undo, [](const TMemo& memo) { return !memo.undo_.empty(); },
       [](TMemo& memo) { memo.undo(); }, false},
      {"&Redo", QKeySequence::Redo, [](const TMemo& memo) { return !memo.redo_.empty(); },
       [](TMemo& memo) { memo.redo(); }, true},
      {"Cu&t", QKeySequence::Cut, selection, [](TMemo& memo) { memo.cut(); }, false},
      {"&Copy", QKeySequence::Copy, selection, [](TMemo& memo) { memo.copy(); }, false},
      {"&Paste", QKeySequence::Paste,
       [](const TMemo&) { return !QGuiApplication::clipboard()->text().isEmpty(); },
       [](TMemo& memo) { memo.paste(); }, false},
      {"Delete", QKeySequence::Delete, selection,
       [](TMemo& memo) { memo.ReplaceSelection(QString()); }, true},
      {"Select All", QKeySequence::SelectAll,
       [](const TMemo& memo) { return memo.lineCount() > 1 || !memo.lines_[0].text.empty(); },
       [](TMemo& memo) { memo.selectAll(); }, false},
  };
  return kCommands;
}

// The keys that move the caret, with Shift to select. Up and Down keep
// aiming at the column they started from across shorter lines.
bool TMemo::MoveKey(QKeyEvent* event) {
  enum Where { kChar, kWord, kLineStart, kLineEnd, kTextStart, kTextEnd, kLine, kPage };
  struct Move {
    QKeySequence::StandardKey move, select;
    Where where;
    int forward;  // +1 forward, -1 backward
  };
  // Rows are never wrapped, so the keys for a line and for a block lead to the same places. The
  // first entry that matches decides.
  static constexpr Move kMoves[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, kChar, 1},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, kChar, -1},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, kWord, 1},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, kWord, -1},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, kLineStart, -1},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, kLineEnd, 1},
      {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, kLineStart, -1},
      {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, kLineEnd, 1},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, kTextStart, -1},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, kTextEnd, 1},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, kLine, 1},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, kLine, -1},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, kPage, 1},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, kPage, -1},
  };
  for (const Move& move : kMoves) {
    const bool extend = event->matches(move.select);
    if (!extend && !event->matches(move.move)) continue;
    const bool forward = move.forward > 0;
    Position to = caret_;
    switch (move.where) {
      case kChar:
        // Without Shift, an arrow first takes the selection away, at its
        // end on that side.
        if (!extend && anchor_ != caret_) {
          to = forward ? SelectionEnd() : SelectionStart();
        } else {
          to = forward ? NextPosition(caret_, false) : PreviousPosition(caret_, false);
        }
        break;
      case kWord:
        to = forward ? NextPosition(caret_, true) : PreviousPosition(caret_, true);
        break;
      case kLineStart:
        to = Position{caret_.line, 0};
        break;
      case kLineEnd:
        to = Position{caret_.line, Length(caret_.line)};
        break;
      case kTextStart:
        to = Position{};
        break;
      case kTextEnd:
        to = End();
        break;
      case kLine:
      case kPage: {
        const qsizetype lines = move.where == kLine ? 1 : VisibleLines();
        // Measured at the first vertical step only. Later steps reuse it, and any other move
        // resets it to -1.
        if (wanted_x_ < 0) wanted_x_ = XOf(caret_);
        const qreal wanted = wanted_x_;
        to = VerticalMove(caret_, move.forward * lines);
        // The view moves by as many lines as the caret, so the caret stays at the same height on
        // the screen. This comes before MoveCaret, which would otherwise scroll just enough to
        // show the caret.
        if (move.where == kPage) {
          QScrollBar* vertical = verticalScrollBar();
          vertical->setValue(vertical->value() + static_cast<int>(move.forward * lines));
        }
        MoveCaret(to, extend);
        wanted_x_ = wanted;
        if (extend) OfferSelection();
        return true;
      }
    }
    wanted_x_ = -1;
    MoveCaret(to, extend);
    if (extend) OfferSelection();
    return true;
  }
  return false;
}

// The keys that change the text, and the clipboard's and undo's keys.
bool TMemo::EditKey(QKeyEvent* event) {
  // Shift or the keypad flag does not matter here; with Ctrl the key is left to the test for
  // deleting a word.
  const bool backspace = event->key() == Qt::Key_Backspace &&
                         !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
  if (backspace || event->matches(QKeySequence::DeleteStartOfWord)) {
    // With nothing selected, the anchor steps back over the character or word that is to go, and
    // ReplaceSelection then deletes it like any selection. At the start of the text the anchor
    // stays on the caret and nothing happens.
    if (anchor_ == caret_) anchor_ = PreviousPosition(caret_, !backspace);
    ReplaceSelection(QString());
  } else if (event->matches(QKeySequence::Delete) ||
             event->matches(QKeySequence::DeleteEndOfWord)) {
    if (anchor_ == caret_) {
      anchor_ = NextPosition(caret_, event->matches(QKeySequence::DeleteEndOfWord));
    }
    ReplaceSelection(QString());
  } else if (event->matches(QKeySequence::InsertParagraphSeparator) ||
             event->matches(QKeySequence::InsertLineSeparator)) {
    ReplaceSelection(QStringLiteral("\n"));
  } else {
    // The menu's commands; its Delete is the key's, taken above.
    for (const Command& command : Commands()) {
      if (event->matches(command.key)) {
        // The key does not ask `offered`: undo, redo, cut, copy and paste return by themselves
        // when there is nothing to do. The key counts as handled all the same.
        command.run(*this);
        return true;
      }
    }
    return false;
  }
  return true;
}

void TMemo::keyPressEvent(QKeyEvent* event) {
  if (MoveKey(event) || EditKey(event)) {
    event->accept();
    return;
  }
  const QString text = event->text();
  // Keeps a shortcut that the box does not know, such as Ctrl with a letter, from being typed as
  // text.
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (!text.isEmpty() && !command &&
      std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); })) {
    ReplaceSelection(text, true);
    event->accept();
    return;
  }
  event->ignore();  // Tab, Escape and the rest are the window's
}

void TMemo::inputMethodEvent(QInputMethodEvent* event) {
  // Committed text counts as typing, so characters from an input method join one undo step as
  // typed keys do.
  if (!event->commitString().isEmpty()) ReplaceSelection(event->commitString(), true);
  event->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle: {
      const QRect line = lineRect(caret_.line);
      const int x = kMargin - horizontalScrollBar()->value() + static_cast<int>(XOf(caret_));
      // lineRect counts from the viewport and the query from the whole widget, hence the shift.
      return QRect(x, line.top(), 1, line.height()).translated(viewport()->pos());
    }
    case Qt::ImFont:
      return text_font_;
    case Qt::ImCursorPosition:
      return static_cast<int>(caret_.column);
    case Qt::ImAnchorPosition:
      // The surrounding text given to the input method is the caret's line alone. An anchor on
      // another line has no place in it, so the caret's column is given, which reads as no
      // selection.
      return static_cast<int>(anchor_.line == caret_.line ? anchor_.column : caret_.column);
    case Qt::ImSurroundingText:
      return Text(caret_.line);
    case Qt::ImCurrentSelection:
      return selectedText();
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

void TMemo::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    wanted_x_ = -1;
    MoveCaret(PositionAt(point), event->modifiers() & Qt::ShiftModifier);
    selecting_ = true;
    // Kept because the timer extends the selection from this point while the mouse stands still.
    drag_point_ = point;
  } else if (event->button() == Qt::MiddleButton) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    const QString text = clipboard->text(QClipboard::Selection);
    MoveCaret(PositionAt(point), false);
    if (!text.isEmpty()) ReplaceSelection(WithNewlines(text));
  }
}

void TMemo::mouseMoveEvent(QMouseEvent* event) {
  // A double-click does not set selecting_, so moving the mouse before the button is let go leaves
  // the chosen word as it is.
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  drag_point_ = event->position().toPoint();
  ExtendSelectionTo(drag_point_);
  // Held above or below the text, the selection goes on growing.
  if (viewport()->rect().contains(drag_point_)) {
    drag_scroll_.stop();
  } else if (!drag_scroll_.isActive()) {
    drag_scroll_.start(50, this);
  }
}

void TMemo::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  selecting_ = false;
  drag_scroll_.stop();
  OfferSelection();
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  SelectWordAt(PositionAt(event->position().toPoint()));
  OfferSelection();
}

void TMemo::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  for (const Command& command : Commands()) {
    // The action may refer to the entry, as the table outlives the menu. Whether an item is
    // enabled is settled once, when the menu opens.
    QAction* item = menu.addAction(QString::fromLatin1(command.text), this,
                                   [this, &command] { command.run(*this); });
    item->setShortcut(command.key);
    item->setEnabled(command.offered(*this));
    if (command.separator_after) menu.addSeparator();
  }
  menu.exec(event->globalPos());
}

void TMemo::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
  viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  // paintEvent draws the caret only with the focus, so the repaint below takes it away.
  blink_.stop();
  viewport()->update();
}

void TMemo::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    caret_shown_ = !caret_shown_;
    // Only the caret's own line is repainted at each blink.
    viewport()->update(lineRect(caret_.line));
  } else if (event->timerId() == drag_scroll_.timerId()) {
    // The point stays outside the viewport, so each tick selects further and MoveCaret scrolls
    // after it. Because PositionAt counts rows beyond the edge, a pointer held farther above the
    // text scrolls faster: with 16-pixel lines, 5 pixels above is one line a tick and 40 pixels
    // above three.
    ExtendSelectionTo(drag_point_);
  } else {
    QAbstractScrollArea::timerEvent(event);
  }
}
