// The result display: a multi-line plain-text box of the program's own,
// built to hold a long run's rows cheaply. Qt's text edits keep a document
// of blocks with a layout each, about 1.3 KB and several microseconds a
// line, in UTF-16; this box keeps the lines it is given as their UTF-8
// bytes, end to end in large blocks, with a width and a place each, and
// lays out only the lines in view, so that 100,000 rows cost their bytes
// and little more.
//
// It edits as a text box does: the keyboard's standard keys (moves by
// character, word, line and page, with Shift to select; Backspace,
// Delete and their word forms; Enter a line break; cut, copy, paste,
// select all, undo and redo), the mouse (click, Shift+click and drag to
// select, double-click for a word, the middle button to paste the
// selection as X does), a context menu, the wheel and the scroll bars,
// and committed input-method text. Tab and Escape are left to the window.
// Lines are never wrapped; the horizontal scroll bar reaches the end of
// the longest. Screen readers see it as an editable text whose lines are
// the rows (ui/qt/result_memo_accessible.h).
#ifndef LOGCOLLECTOR_UI_QT_RESULT_MEMO_H_
#define LOGCOLLECTOR_UI_QT_RESULT_MEMO_H_

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QString>
#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collect/text_list.h"

class QTextLayout;

class TMemo : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TMemo(QWidget* parent = nullptr);
  ~TMemo() override;

  // The text, its lines joined by '\n'.
  QString toPlainText() const;
  // Replaces the text (line breaks "\n", "\r\n" or "\r"), puts the caret
  // at its start and forgets what undo knew.
  void setPlainText(const QString& text);
  void clear() { setPlainText(QString()); }
  // Adds `lines` after the text: the first on the last line when that is
  // empty, else on a line of its own; a line must hold no line break.
  // Lines are bytes, each field shown as UTF-8 where it is and otherwise
  // byte for byte as Windows-1252 (as the workbook holds it), so that no
  // byte is hidden. The caret goes to the end,
  // the last line is scrolled into view from its first character, and
  // undo forgets what it knew: its steps would no longer match the text.
  //
  // With `storage`, which keeps the lines' bytes where they are for as
  // long as it lives, the box keeps `storage` and views of the lines
  // instead of copies (a line that is not UTF-8 is still converted).
  void appendLines(std::span<const std::string_view> lines,
                   std::shared_ptr<const void> storage = nullptr);
  void appendLines(const std::vector<std::string>& lines);
  // How many lines there are: one more than line breaks.
  qsizetype lineCount() const { return static_cast<qsizetype>(lines_.size()); }
  // The selected text, its lines joined by '\n'.
  QString selectedText() const;
  // Where `line` shows, in the viewport's coordinates (it may lie outside
  // the viewport).
  QRect lineRect(qsizetype line) const;

  void selectAll();
  void copy() const;
  void cut();
  void paste();
  void undo();
  void redo();

 signals:
  // The text changed: by the user, or by setPlainText or appendLines
  // (once for all the lines of a call).
  void textChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  friend class TMemoAccessible;

  // A place in the text: a line and a UTF-16 index in it.
  struct Position {
    qsizetype line = 0;
    qsizetype column = 0;
    auto operator<=>(const Position&) const = default;
  };
  struct Line {
    std::string_view text;                // UTF-8: in kept_, a storage or `edited`
    std::unique_ptr<std::string> edited;  // the text once the user changed it
    int width = 0;                        // pixels
  };
  // One step of undo: `inserted` replaced `removed` at `from`.
  struct Edit {
    Position from;
    QString removed;
    QString inserted;
    bool typing = false;  // typed characters, which the next ones join
  };

  QString Text(qsizetype line) const {
    const std::string_view text = lines_[line].text;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
  // A line of `text` as the user made it.
  Line EditedLine(const QString& text) const;
  qsizetype Length(qsizetype line) const;
  Position SelectionStart() const { return std::min(anchor_, caret_); }
  Position SelectionEnd() const { return std::max(anchor_, caret_); }
  Position End() const;
  // Where `text` ends when it starts at `from`.
  static Position EndOf(Position from, const QString& text);
  QString TextBetween(Position from, Position to) const;
  // Replaces the text between `from` and `to` with `text` ("\n" breaks
  // lines) and returns the end of what went in. Keeps the widths, the
  // scroll bars and the caret's place valid; does not record undo.
  Position Replace(Position from, Position to, const QString& text);
  // Replaces the selection with `text` as one undo step.
  void ReplaceSelection(const QString& text, bool typing = false);
  // Puts the caret at `to`, extending the selection or not, and brings it
  // into view.
  void MoveCaret(Position to, bool extend);
  void ApplyEdit(Position from, const QString& removed, const QString& inserted);

  struct Command;
  static std::span<const Command> Commands();
  bool MoveKey(QKeyEvent* event);
  bool EditKey(QKeyEvent* event);
  Position NextPosition(Position from, bool word) const;
  Position PreviousPosition(Position from, bool word) const;
  Position VerticalMove(Position from, qsizetype lines) const;
  // The place nearest to `point` in the viewport.
  Position PositionAt(QPoint point) const;
  void SelectWordAt(Position at);
  void ExtendSelectionTo(QPoint point);
  void OfferSelection() const;  // the X selection, for the middle button

  // Sums the widths of `text`'s characters from its start until the sum
  // passes `reach` (looking at it every few dozen characters), into
  // *width, and returns how many it summed; npos when one of them is not
  // ASCII or is a tab, which only a layout can place.
  std::size_t SumAsciiWidths(std::string_view text, qreal reach, qreal* width) const;
  int Measure(std::string_view text) const;
  QString InView(qsizetype line, int right) const;
  qreal XOf(Position at) const;
  // Places as offsets into toPlainText(), in UTF-16 units, for screen
  // readers: the lines' starts are summed once and kept until an edit
  // before them.
  qsizetype OffsetOf(Position at) const;
  Position PositionOfOffset(qsizetype offset) const;  // clamped to the text
  qsizetype TextLength() const { return OffsetOf(End()); }
  void KnowLineStarts(qsizetype up_to_line) const;
  // Tells screen readers what changed; costs nothing while none listens.
  void TellTextChanged(qsizetype offset, const QString& removed, const QString& inserted);
  void TellCaretMoved(bool selection_changed);
  // Scrolls so that `at` is in view.
  void EnsureVisible(Position at);
  void UpdateMetrics();
  void UpdateLongest();
  void UpdateScrollBars();
  int VisibleLines() const;
  void EnsureCaretVisible();
  void RestartBlink();

  // Where each line starts in toPlainText(); the first known_starts_ are
  // right.
  mutable std::vector<qsizetype> line_starts_;
  mutable qsizetype known_starts_ = 0;
  collect::TextList kept_;   // the bytes of lines given without storage
  // What keeps the bytes of the lines given with storage: a run's table
  // whose rows the box shows in place.
  std::vector<std::shared_ptr<const void>> storages_;
  std::vector<Line> lines_;  // never empty
  int longest_ = 0;          // the widest line's width
  Position caret_, anchor_;
  qreal wanted_x_ = -1;  // where Up and Down aim; -1: at the caret
  std::vector<Edit> undo_, redo_;
  bool caret_shown_ = true;
  bool selecting_ = false;  // the left button drags a selection
  QPoint drag_point_;       // where the mouse was last seen while dragging
  QBasicTimer blink_, drag_scroll_;
  // The font the text is laid out and drawn in: the widget's, with nothing
  // that moves a character for its neighbours (see UpdateMetrics).
  QFont text_font_;
  int line_height_ = 1;
  int char_width_ = 1;
  // Per byte, the width of its ASCII character in 64ths of a pixel (the
  // fonts' own unit), doubled, with the lowest bit set for a byte that
  // only a layout can place. Most rows are ASCII, and summing these, with
  // no test per character, is many times faster than laying a row out.
  std::array<std::int64_t, 256> advances_{};
};

#endif  // LOGCOLLECTOR_UI_QT_RESULT_MEMO_H_
