/*
 * Lets screen readers read, select and edit the result box through Qt's accessibility text
 * interfaces. A factory, registered once, wraps each box in an adapter that keeps no text, caret
 * or selection of its own: calls go to the box's private members. Readers speak in int offsets
 * into the whole text, the box in lines and columns, so calls convert offsets to positions on the
 * way in and positions to clamped offsets on the way out. The calls for text at, before and after
 * an offset share one search for the unit around it.
 */
#include "ui/qt/result_memo_accessible.h"

#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <limits>

#include "ui/qt/result_memo.h"

class TMemoAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
 public:
  explicit TMemoAccessible(TMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

  // The result is a void pointer, and each base has its own address within the object, so the cast
  // to the exact interface must come first; returning plain `this` would hand out the wrong
  // address.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface) {
      return static_cast<QAccessibleEditableTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return Memo()->toPlainText();
    return QAccessibleWidget::text(kind);
  }

  // The selection: one at most.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || selectionCount() == 0) return;
    *start = Offset(Memo()->SelectionStart());
    *end = Offset(Memo()->SelectionEnd());
  }
  int selectionCount() const override { return Memo()->anchor_ != Memo()->caret_ ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    // Moving the caret to where it already is, without extending, drops the selection and leaves
    // the caret in place.
    if (index == 0) Memo()->MoveCaret(Memo()->caret_, false);
  }
  void setSelection(int index, int start, int end) override {
    if (index != 0) return;
    // `start` becomes the fixed end and `end` the caret, so a start after the end selects
    // backwards; selection() still reports the lower offset first.
    Memo()->anchor_ = Memo()->PositionOfOffset(start);
    // Forgets the x that Up and Down were aiming at, so the next one starts from the new caret.
    Memo()->wanted_x_ = -1;
    Memo()->MoveCaret(Memo()->PositionOfOffset(end), true);
  }

  int cursorPosition() const override { return Offset(Memo()->caret_); }
  void setCursorPosition(int position) override {
    Memo()->wanted_x_ = -1;
    Memo()->MoveCaret(Memo()->PositionOfOffset(position), false);
  }

  QString text(int start, int end) const override {
    if (end < 0) end = characterCount();  // to the end, as AT-SPI asks with -1
    if (end <= start) return QString();
    return Memo()->TextBetween(Memo()->PositionOfOffset(start), Memo()->PositionOfOffset(end));
  }
  int characterCount() const override { return Clamped(Memo()->TextLength()); }

  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                       int* end) const override {
    Span(offset, boundary, start, end);
    return text(*start, *end);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                           int* end) const override {
    Span(offset, boundary, start, end);
    if (*start <= 0 || boundary == QAccessible::NoBoundary) {
      *start = *end = -1;
      return QString();
    }
    // The unit before is the one holding the character just before this unit. In "ab\ncd" by line,
    // offset 4 gives 3 to 5, then offset 2 gives 0 to 3, which is "ab\n".
    return textAtOffset(*start - 1, boundary, start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                          int* end) const override {
    Span(offset, boundary, start, end);
    if (*end >= characterCount() || boundary == QAccessible::NoBoundary) {
      *start = *end = -1;
      return QString();
    }
    return textAtOffset(*end, boundary, start, end);
  }

  // Where a character is on the screen: its cell on its line.
  QRect characterRect(int offset) const override {
    const TMemo* memo = Memo();
    const TMemo::Position at = memo->PositionOfOffset(offset);
    // Turns an x along the line into one in the viewport, so the horizontal scroll is taken off.
    const int left = 2 - memo->horizontalScrollBar()->value();
    const qreal x = memo->XOf(at);
    // Stands for the width at a line's end, where there is no character to measure.
    qreal width = memo->char_width_;
    if (at.column < memo->Length(at.line)) {
      // In right-to-left text the next column can lie to the left, hence the absolute value.
      width = std::abs(memo->XOf(TMemo::Position{at.line, at.column + 1}) - x);
    }
    const QRect line = memo->lineRect(at.line);
    const QRect cell(left + static_cast<int>(x), line.top(), std::max(1, static_cast<int>(width)),
                     line.height());
    return QRect(memo->viewport()->mapToGlobal(cell.topLeft()), cell.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const TMemo* memo = Memo();
    const QPoint inside = memo->viewport()->mapFromGlobal(point);
    // PositionAt finds the nearest place for a point, so points outside the viewport must be
    // turned away first.
    if (!memo->viewport()->rect().contains(inside)) return -1;
    return Offset(memo->PositionAt(inside));
  }
  void scrollToSubstring(int start, int end) override {
    // The end goes first so that, when the range is too big for the view, the last scroll leaves
    // its start showing.
    Memo()->EnsureVisible(Memo()->PositionOfOffset(end));
    Memo()->EnsureVisible(Memo()->PositionOfOffset(start));
    Memo()->viewport()->update();
  }
  // Plain text: no attributes anywhere.
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return QString();
  }

  // Edits as the user's: each one step of undo.
  void deleteText(int start, int end) override { replaceText(start, end, QString()); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  void replaceText(int start, int end, const QString& text) override {
    TMemo* memo = Memo();
    memo->anchor_ = memo->PositionOfOffset(start);
    memo->caret_ = memo->PositionOfOffset(end);
    // "\r\n" must go before the lone "\r", or "a\r\nb" would gain two line breaks. The replacing
    // is done on a copy, as it changes the string in place.
    memo->ReplaceSelection(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                               .replace(u'\r', u'\n'));
  }

 private:
  TMemo* Memo() const { return static_cast<TMemo*>(widget()); }
  // The box counts in qsizetype but the interface in int, so places beyond the int range all
  // report its maximum instead of wrapping round to negative numbers.
  static int Clamped(qsizetype offset) {
    return static_cast<int>(std::min<qsizetype>(offset, std::numeric_limits<int>::max()));
  }
  int Offset(TMemo::Position at) const { return Clamped(Memo()->OffsetOf(at)); }

  // The span of the unit of `boundary` that holds `offset`, as offsets.
  // A line (and a paragraph, which is a line here) ends after its '\n'; a
  // word or a sentence is looked for in its line only, so that no call
  // reads more than one row.
  void Span(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const {
    const TMemo* memo = Memo();
    const int count = characterCount();
    // `count` itself is allowed, since the caret can stand after the last character.
    offset = std::clamp(offset, 0, count);
    if (boundary == QAccessible::NoBoundary) {
      *start = 0;
      *end = count;
      return;
    }
    const TMemo::Position at = memo->PositionOfOffset(offset);
    const int line_start = Offset(TMemo::Position{at.line, 0});
    const qsizetype length = memo->Length(at.line);
    const int line_end = line_start + static_cast<int>(length);
    switch (boundary) {
      case QAccessible::LineBoundary:
      case QAccessible::ParagraphBoundary:
      case QAccessible::SentenceBoundary:
        *start = line_start;
        *end = std::min(count, line_end + 1);
        return;
      case QAccessible::CharBoundary:
      case QAccessible::WordBoundary: {
        // A break is a unit of its own: in "ab\ncd", offset 2 gives 2 to 3. At the text's end,
        // offset 5, the cap at `count` makes the unit empty, 5 to 5.
        if (at.column >= length) {  // the line break, or the text's end
          *start = line_end;
          *end = std::min(count, line_end + 1);
          return;
        }
        const QString text = memo->Text(at.line);
        QTextBoundaryFinder finder(boundary == QAccessible::CharBoundary
                                       ? QTextBoundaryFinder::Grapheme
                                       : QTextBoundaryFinder::Word,
                                   text);
        finder.setPosition(at.column);
        // A column already on a boundary starts its unit; otherwise the start lies behind it. For
        // words in "ab cd", column 4 goes back to 3 and on to 5, while column 2 gives the space
        // alone, 2 to 3.
        qsizetype from = finder.isAtBoundary() ? at.column : finder.toPreviousBoundary();
        finder.setPosition(at.column);
        qsizetype to = finder.toNextBoundary();
        // The finder answers -1 when it has no boundary that way, and the line's own ends serve
        // instead.
        if (from < 0) from = 0;
        if (to < 0) to = length;
        *start = line_start + static_cast<int>(from);
        *end = line_start + static_cast<int>(to);
        return;
      }
      case QAccessible::NoBoundary:
        break;
    }
  }
};

namespace {

// Qt asks with a class name; null for any other class leaves the object to other factories. The
// adapter returned passes to Qt's accessibility cache, which deletes it.
QAccessibleInterface* ResultMemoFactory(const QString& key, QObject* object) {
  if (key != QLatin1String("TMemo")) return nullptr;
  auto* memo = qobject_cast<TMemo*>(object);
  return memo != nullptr ? new TMemoAccessible(memo) : nullptr;
}

}  // namespace

void InstallResultMemoAccessibility() {
  // The static's initializer runs on the first call only, so calling this again registers nothing
  // more.
  static const bool installed = [] {
    QAccessible::installFactory(ResultMemoFactory);
    return true;
  }();
  (void)installed;
}
