// The result display under Qt's offscreen platform, driven by real key
// presses, clicks and the clipboard.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "collect/text_list.h"
#include "ui/qt/result_memo.h"

namespace {

// A key as a user presses it: a key with its modifiers, or a text typed.
struct Key {
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  const char* text = nullptr;  // typed character by character, if given
};
Key Hit(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return Key{key, modifiers, nullptr};
}
Key Type(const char* text) { return Key{Qt::Key_unknown, Qt::NoModifier, text}; }

class ResultMemoTest : public testing::Test {
 protected:
  void SetUp() override {
    memo_ = std::make_unique<TMemo>();
    memo_->resize(300, 120);
    memo_->show();
    QApplication::setActiveWindow(memo_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(memo_.get()));
    memo_->setFocus();
  }

  void Give(const std::vector<Key>& keys) {
    for (const Key& key : keys) {
      if (key.text != nullptr) {
        QTest::keyClicks(memo_.get(), QString::fromUtf8(key.text));
      } else {
        QTest::keyClick(memo_.get(), key.key, key.modifiers);
      }
    }
  }
  // A point on `line`, `x` pixels into the viewport.
  QPoint At(qsizetype line, int x) const { return QPoint(x, memo_->lineRect(line).center().y()); }

  std::unique_ptr<TMemo> memo_;
};

TEST_F(ResultMemoTest, KeysEditAsInATextBox) {
  struct Case {
    const char* what;
    const char* text;  // before, the caret at its start
    std::vector<Key> keys;
    const char* after;
  } cases[] = {
      {"typing", "", {Type("ab")}, "ab"},
      {"Enter breaks the line", "abc", {Hit(Qt::Key_Right), Hit(Qt::Key_Return)}, "a\nbc"},
      {"Backspace at a line's start joins it to the one before",
       "a\nbc", {Hit(Qt::Key_Down), Hit(Qt::Key_Home), Hit(Qt::Key_Backspace)}, "abc"},
      {"Delete at a line's end joins the next",
       "ab\ncd", {Hit(Qt::Key_End), Hit(Qt::Key_Delete)}, "abcd"},
      {"Up and Down keep the column across a shorter line",
       "abcdef\nab\nabcdef",
       {Hit(Qt::Key_End), Hit(Qt::Key_Down), Hit(Qt::Key_Down), Type("!")},
       "abcdef\nab\nabcdef!"},
      {"a selection over lines is replaced by what is typed",
       "one\ntwo\nthree",
       {Hit(Qt::Key_Right), Hit(Qt::Key_Down, Qt::ShiftModifier),
        Hit(Qt::Key_End, Qt::ShiftModifier), Type("X")},
       "oX\nthree"},
      {"an arrow without Shift ends the selection at its side",
       "abcd",
       {Hit(Qt::Key_Right, Qt::ShiftModifier), Hit(Qt::Key_Right, Qt::ShiftModifier),
        Hit(Qt::Key_Left), Type("X")},
       "Xabcd"},
      {"a character outside the BMP is one step and one deletion",
       "a\xF0\x9F\x98\x80" "b", {Hit(Qt::Key_Right), Hit(Qt::Key_Delete)}, "ab"},
      {"Ctrl+Backspace takes the word before the caret",
       "one two", {Hit(Qt::Key_End), Hit(Qt::Key_Backspace, Qt::ControlModifier)}, "one "},
      {"Ctrl+End and Ctrl+Home go to the ends of the text",
       "ab\ncd", {Hit(Qt::Key_End, Qt::ControlModifier), Type("1"),
                  Hit(Qt::Key_Home, Qt::ControlModifier), Type("0")}, "0ab\ncd1"},
      {"Ctrl+A selects everything", "ab\ncd", {Hit(Qt::Key_A, Qt::ControlModifier),
                                               Hit(Qt::Key_Delete)}, ""},
      {"Escape and Tab are not text", "ab",
       {Hit(Qt::Key_Escape), Hit(Qt::Key_Tab)}, "ab"},
  };
  for (const Case& c : cases) {
    memo_->setPlainText(QString::fromUtf8(c.text));
    memo_->setFocus();
    Give(c.keys);
    EXPECT_EQ(memo_->toPlainText().toStdString(), c.after) << c.what;
  }
}

// Typing is one undo step until something else is done; undo puts back
// what an edit took away, and redo does the edit again.
TEST_F(ResultMemoTest, UndoAndRedo) {
  memo_->setPlainText("row");
  Give({Hit(Qt::Key_End), Type("abc"), Hit(Qt::Key_Left), Hit(Qt::Key_Backspace)});
  EXPECT_EQ(memo_->toPlainText(), "rowac");
  Give({Hit(Qt::Key_Z, Qt::ControlModifier)});
  EXPECT_EQ(memo_->toPlainText(), "rowabc");
  Give({Hit(Qt::Key_Z, Qt::ControlModifier)});
  EXPECT_EQ(memo_->toPlainText(), "row");
  Give({Hit(Qt::Key_Z, Qt::ControlModifier)});  // nothing more to undo
  EXPECT_EQ(memo_->toPlainText(), "row");
  Give({Hit(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier)});
  EXPECT_EQ(memo_->toPlainText(), "rowabc");

  // Rows appended by a run end what undo knew: it would undo the wrong text.
  memo_->appendLines({"d1,\"1\",1.5"});
  Give({Hit(Qt::Key_Z, Qt::ControlModifier)});
  EXPECT_EQ(memo_->toPlainText(), "rowabc\nd1,\"1\",1.5");
}

TEST_F(ResultMemoTest, CutCopyAndPaste) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  memo_->setPlainText("a,1\nb,2");
  Give({Hit(Qt::Key_A, Qt::ControlModifier), Hit(Qt::Key_C, Qt::ControlModifier)});
  EXPECT_EQ(clipboard->text(), "a,1\nb,2");

  // Text from elsewhere comes with "\r\n": the box keeps "\n".
  clipboard->setText("x\r\ny\rz");
  Give({Hit(Qt::Key_End, Qt::ControlModifier), Hit(Qt::Key_V, Qt::ControlModifier)});
  EXPECT_EQ(memo_->toPlainText(), "a,1\nb,2x\ny\nz");
  EXPECT_EQ(memo_->lineCount(), 4);

  Give({Hit(Qt::Key_Home), Hit(Qt::Key_End, Qt::ShiftModifier),
         Hit(Qt::Key_X, Qt::ControlModifier)});
  EXPECT_EQ(clipboard->text(), "z");
  EXPECT_EQ(memo_->toPlainText(), "a,1\nb,2x\ny\n");
}

// A run's rows: fields shown as UTF-8 where they are and as Windows-1252
// where not (each field on its own, as the workbook holds it); the first fills an empty last line; the caret ends after the last
// and that line is in view from its start, whatever was scrolled before.
TEST_F(ResultMemoTest, AppendedRows) {
  QSignalSpy changes(memo_.get(), &TMemo::textChanged);
  memo_->appendLines({"h", "a,\xC2\xB5", "b,\xB5", "\x93q\x94,\xC2\xB5"});
  EXPECT_EQ(memo_->toPlainText(),
            QString::fromUtf8("h\na,\xC2\xB5\nb,\xC2\xB5\n\xE2\x80\x9Cq\xE2\x80\x9D,\xC2\xB5"));
  EXPECT_EQ(changes.count(), 1);

  memo_->setPlainText("note\n");
  memo_->appendLines({"x"});
  memo_->appendLines({"y"});
  EXPECT_EQ(memo_->toPlainText(), "note\nx\ny");

  memo_->setPlainText(QString(2000, 'w'));
  QTRY_VERIFY(memo_->horizontalScrollBar()->maximum() > 0);
  memo_->horizontalScrollBar()->setValue(memo_->horizontalScrollBar()->maximum());
  std::vector<std::string> rows(200, std::string(300, '7'));
  memo_->appendLines(std::move(rows));
  EXPECT_EQ(memo_->lineCount(), 201);
  EXPECT_EQ(memo_->horizontalScrollBar()->value(), 0);
  EXPECT_TRUE(memo_->viewport()->rect().contains(memo_->lineRect(200)));
  Give({Type("!")});
  EXPECT_TRUE(memo_->toPlainText().endsWith(QString(300, '7') + "!"));
}

// Rows given with the storage that keeps them are shown in place: the box
// holds the storage, so they outlive the table they came from, and a row
// that is not UTF-8 is still shown as Windows-1252.
TEST_F(ResultMemoTest, RowsKeptInPlaceOutliveTheirTable) {
  {
    collect::TextList table;
    for (const char* row : {"h,1", "a,\xB5", "b,2"}) table.push_back(row);
    const std::vector<std::string_view> rows(table.begin(), table.end());
    memo_->appendLines(std::span(rows).first(2), table.Storage());
    memo_->appendLines(std::span(rows).subspan(2), table.Storage());
  }
  EXPECT_EQ(memo_->toPlainText(), QString::fromUtf8("h,1\na,\xC2\xB5\nb,2"));
  Give({Hit(Qt::Key_End, Qt::ControlModifier), Type("!")});
  EXPECT_EQ(memo_->toPlainText(), QString::fromUtf8("h,1\na,\xC2\xB5\nb,2!"));
}

// The horizontal scroll bar reaches the end of the longest line, and no
// further once that line is gone.
TEST_F(ResultMemoTest, HorizontalRangeFollowsTheLongestLine) {
  memo_->setPlainText("short\n" + QString(400, 'm') + "\nshort");
  QScrollBar* bar = memo_->horizontalScrollBar();
  const int wide = QFontMetrics(memo_->font()).horizontalAdvance(QString(400, 'm'));
  EXPECT_GE(bar->maximum() + memo_->viewport()->width(), wide);
  EXPECT_LE(bar->maximum() + memo_->viewport()->width(), wide + 40);
  Give({Hit(Qt::Key_Down), Hit(Qt::Key_Home), Hit(Qt::Key_End, Qt::ShiftModifier),
         Hit(Qt::Key_Delete)});
  EXPECT_EQ(bar->maximum(), 0);
}

TEST_F(ResultMemoTest, MouseSelects) {
  memo_->setPlainText("Date,CSN#,V\nd1,\"17\",12.3456,7");
  // A click left of the text is the line's start, right of it its end.
  QTest::mouseClick(memo_->viewport(), Qt::LeftButton, Qt::NoModifier, At(1, 1));
  QTest::mouseClick(memo_->viewport(), Qt::LeftButton, Qt::ShiftModifier, At(1, 280));
  EXPECT_EQ(memo_->selectedText(), "d1,\"17\",12.3456,7");

  // A drag from the first line's start to the second's.
  QTest::mousePress(memo_->viewport(), Qt::LeftButton, Qt::NoModifier, At(0, 1));
  QTest::mouseMove(memo_->viewport(), At(1, 1));
  QMouseEvent move(QEvent::MouseMove, At(1, 1), memo_->viewport()->mapToGlobal(At(1, 1)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(memo_->viewport(), &move);
  QTest::mouseRelease(memo_->viewport(), Qt::LeftButton, Qt::NoModifier, At(1, 1));
  EXPECT_EQ(memo_->selectedText(), "Date,CSN#,V\n");

  // A double-click takes a whole number.
  const int x = 2 + QFontMetrics(memo_->font()).horizontalAdvance("d1,\"17\",12.3");
  QTest::mouseDClick(memo_->viewport(), Qt::LeftButton, Qt::NoModifier, At(1, x));
  EXPECT_EQ(memo_->selectedText(), "12.3456");
}

// The columns of `picture` in `band` that hold a pixel of `color`, or of
// any colour but `color` when `other` is set.
std::vector<int> ColumnsWith(const QImage& picture, QRect band, QColor color, bool other) {
  std::vector<int> columns;
  band &= picture.rect();
  for (int x = band.left(); x <= band.right(); ++x) {
    for (int y = band.top(); y <= band.bottom(); ++y) {
      if ((picture.pixelColor(x, y) == color) != other) {
        columns.push_back(x);
        break;
      }
    }
  }
  return columns;
}

// A header row of thousands of channel names, letters and digits: its
// glyphs are drawn where the caret and the mouse place the characters, up
// to the row's end, wherever it is scrolled to.
TEST_F(ResultMemoTest, LongRowsOfLettersAreDrawnWhereTheCaretPlacesThem) {
  std::string header = "Test Date,CSN#";
  static constexpr const char* kVolts[] = {"1.2V", "3.3V", "5V", "12V", "Vcc", "AVDD"};
  for (int channel = 0; channel < 4000; ++channel) {
    header += ",Rail " + std::to_string(channel) + " " + kVolts[channel % 6];
  }
  memo_->appendLines({header, "2024-03-03 08:00:00,\"7\",1.2"});
  const QColor base = memo_->palette().color(QPalette::Base);
  const QColor highlight = memo_->palette().color(QPalette::Highlight);
  const int char_width = QFontMetrics(memo_->font()).averageCharWidth();
  const int view_width = memo_->viewport()->width();

  // The caret at the row's end stands right after its last glyph.
  Give({Hit(Qt::Key_Home, Qt::ControlModifier), Hit(Qt::Key_End)});
  const QWidget* widget = memo_.get();  // the query is public there
  const int caret_x = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect().x() -
                      memo_->viewport()->x();
  memo_->clearFocus();  // no caret in the picture
  const std::vector<int> inked =
      ColumnsWith(memo_->viewport()->grab().toImage(), memo_->lineRect(0), base, true);
  ASSERT_FALSE(inked.empty()) << "nothing drawn at the row's end";
  EXPECT_NEAR(inked.back() + 1, caret_x, 2);

  // A double-click selects the value under the mouse, and it is drawn
  // there: at the row's end, and halfway along it.
  for (const int scroll : {memo_->horizontalScrollBar()->value(),
                           memo_->horizontalScrollBar()->maximum() / 2}) {
    for (const int x : {view_width / 5, view_width / 2, view_width * 4 / 5}) {
      memo_->horizontalScrollBar()->setValue(scroll);
      QTest::mouseDClick(memo_->viewport(), Qt::LeftButton, Qt::NoModifier, At(0, x));
      memo_->horizontalScrollBar()->setValue(scroll);
      const std::vector<int> marked = ColumnsWith(memo_->viewport()->grab().toImage(),
                                                  memo_->lineRect(0), highlight, false);
      ASSERT_FALSE(marked.empty()) << "scrolled to " << scroll << ", clicked at " << x;
      EXPECT_LE(marked.front() - char_width, x) << memo_->selectedText().toStdString();
      EXPECT_GE(marked.back() + char_width, x) << memo_->selectedText().toStdString();
    }
  }
}

// A table reads left to right, whatever script a value is in: a row whose
// CSN, or first field, is Hebrew or Arabic starts at the left edge and
// ends at the right, its fields in their order.
TEST_F(ResultMemoTest, RowsInRightToLeftScriptsReadLeftToRight) {
  const char* rows[] = {
      "1.002,9.002,\"003\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\",08:00:00 2024-03-03",
      "1.002,9.002,\"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\",08:00:00 2024-03-03",
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D,1.002,9.002",
  };
  const QWidget* widget = memo_.get();  // the query is public there
  const QColor base = memo_->palette().color(QPalette::Base);
  const int char_width = QFontMetrics(memo_->font()).averageCharWidth();
  for (const char* row : rows) {
    memo_->setPlainText(QString::fromUtf8(row));
    memo_->setFocus();
    const auto caret_x = [&] {
      return widget->inputMethodQuery(Qt::ImCursorRectangle).toRect().x() -
             memo_->viewport()->x();
    };
    Give({Hit(Qt::Key_End)});
    const int end_x = caret_x();
    // The row's end is its rightmost place; every other place lies left of it.
    // The fields follow one another: each starts right of the one before.
    Give({Hit(Qt::Key_Home)});
    const QString text = memo_->toPlainText();
    std::vector<int> field_starts;
    for (qsizetype column = 0; column < text.size(); ++column) {
      EXPECT_LT(caret_x(), end_x) << row << " at " << column;
      if (column == 0 || text[column - 1] == u',') field_starts.push_back(caret_x());
      Give({Hit(Qt::Key_Right)});
    }
    EXPECT_TRUE(std::is_sorted(field_starts.begin(), field_starts.end()) &&
                std::adjacent_find(field_starts.begin(), field_starts.end()) ==
                    field_starts.end())
        << row;
    memo_->clearFocus();
    const std::vector<int> inked =
        ColumnsWith(memo_->viewport()->grab().toImage(), memo_->lineRect(0), base, true);
    ASSERT_FALSE(inked.empty()) << row;
    EXPECT_LE(inked.front(), 2 + char_width) << row;
    EXPECT_NEAR(inked.back() + 1, end_x, 3) << row;
  }
}

// A screen reader's view of the display: one editable text whose offsets
// run over the lines joined by '\n', read by character, word and line.
TEST_F(ResultMemoTest, ScreenReadersReadTheLinesAndSetTheCaret) {
  memo_->setPlainText(QString::fromUtf8("h,\xC2\xB5\nab cd\n\nxyz"));
  QAccessibleInterface* memo = QAccessible::queryAccessibleInterface(memo_.get());
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->role(), QAccessible::EditableText);
  EXPECT_TRUE(memo->state().multiLine);
  QAccessibleTextInterface* text = memo->textInterface();
  QAccessibleEditableTextInterface* editable = memo->editableTextInterface();
  ASSERT_NE(text, nullptr);
  ASSERT_NE(editable, nullptr);
  EXPECT_EQ(text->characterCount(), 14);
  EXPECT_EQ(text->text(4, 9), "ab cd");

  struct Case {
    int offset;
    QAccessible::TextBoundaryType boundary;
    const char* at;
    int start, end;
  } cases[] = {
      {0, QAccessible::LineBoundary, "h,\xC2\xB5\n", 0, 4},
      {3, QAccessible::LineBoundary, "h,\xC2\xB5\n", 0, 4},  // on the line break
      {7, QAccessible::LineBoundary, "ab cd\n", 4, 10},
      {10, QAccessible::LineBoundary, "\n", 10, 11},          // an empty line
      {14, QAccessible::LineBoundary, "xyz", 11, 14},         // the text's end
      {2, QAccessible::CharBoundary, "\xC2\xB5", 2, 3},
      {5, QAccessible::WordBoundary, "ab", 4, 6},
      {8, QAccessible::WordBoundary, "cd", 7, 9},
      {5, QAccessible::NoBoundary, "h,\xC2\xB5\nab cd\n\nxyz", 0, 14},
  };
  for (const Case& c : cases) {
    int start = -1, end = -1;
    EXPECT_EQ(text->textAtOffset(c.offset, c.boundary, &start, &end), QString::fromUtf8(c.at))
        << c.offset << " " << c.boundary;
    EXPECT_EQ(start, c.start) << c.offset << " " << c.boundary;
    EXPECT_EQ(end, c.end) << c.offset << " " << c.boundary;
  }
  int start = -1, end = -1;
  EXPECT_EQ(text->textAfterOffset(0, QAccessible::LineBoundary, &start, &end), "ab cd\n");
  EXPECT_EQ(text->textBeforeOffset(12, QAccessible::LineBoundary, &start, &end), "\n");
  EXPECT_EQ(start, 10);

  // The caret and the selection set there are the ones keys and typing use.
  text->setCursorPosition(7);
  Give({Type("!")});
  EXPECT_EQ(memo_->toPlainText(), QString::fromUtf8("h,\xC2\xB5\nab !cd\n\nxyz"));
  EXPECT_EQ(text->cursorPosition(), 8);
  text->setSelection(0, 4, 6);
  EXPECT_EQ(memo_->selectedText(), "ab");
  text->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(4, 6));
  // An edit from the reader is one step of undo.
  editable->replaceText(12, 15, "q");
  EXPECT_EQ(memo_->toPlainText(), QString::fromUtf8("h,\xC2\xB5\nab !cd\n\nq"));
  Give({Hit(Qt::Key_Z, Qt::ControlModifier)});
  EXPECT_EQ(memo_->toPlainText(), QString::fromUtf8("h,\xC2\xB5\nab !cd\n\nxyz"));

  // The offsets follow rows appended after the reader has read.
  memo_->appendLines({"r1", "r2"});
  EXPECT_EQ(text->characterCount(), 21);
  EXPECT_EQ(text->textAtOffset(19, QAccessible::LineBoundary, &start, &end), "r2");
  EXPECT_EQ(start, 19);
}

// The lines are drawn where lineRect says, and nothing below the last.
TEST_F(ResultMemoTest, PaintsTheLinesInView) {
  memo_->setPlainText("8888888888\n8888888888");
  memo_->horizontalScrollBar()->setValue(0);
  const QImage picture = memo_->viewport()->grab().toImage();
  const QColor base = memo_->palette().color(QPalette::Base);
  const auto inked = [&](QRect area) {
    area &= picture.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (picture.pixelColor(x, y) != base) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(inked(memo_->lineRect(0)));
  EXPECT_TRUE(inked(memo_->lineRect(1)));
  EXPECT_FALSE(inked(memo_->lineRect(2)));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
