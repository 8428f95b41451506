// The main window under Qt's offscreen platform, driven by real key
// presses and clicks.
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListView>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <functional>

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "ui/form_description.h"
#include "ui/qt/file_save_dialog.h"
#include "ui/qt/folder_listing.h"
#include "ui/qt/main_unit.h"
#include "ui/qt/program_icon.h"
#include "ui/qt/result_memo.h"
#include "ui/qt/screen_fit.h"

namespace testing_support {
// The delay of every readdir call (tests/slow_readdir.cc).
extern std::atomic<int> readdir_delay_ms;
}  // namespace testing_support

namespace {

// What Qt's file dialog keeps in its settings file, naming a folder that
// must never show up in the window's dialog.
constexpr char kPlantedDialogSettings[] =
    "[FileDialog]\n"
    "history=file:///planted/one, file:///planted/two\n"
    "lastVisited=file:///planted/one\n";

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

int beeps = 0;
void CountBeep() { ++beeps; }

// The window that takes the user's input in place of the main window: a
// modal one, or the save dialog, which keeps the main window still itself.
QWidget* ActiveDialog() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<FileSaveDialog*>(widget) != nullptr && widget->isVisible()) return widget;
  }
  return nullptr;
}

// Answers the modal windows that a command opens, in order: each handler
// gets the next modal widget once it is up. The same window may need a
// second answer (the save dialog, after the question it asked was
// declined).
class ModalScript {
 public:
  explicit ModalScript(std::deque<std::function<void(QWidget*)>> handlers)
      : handlers_(std::move(handlers)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }
  ~ModalScript() { EXPECT_TRUE(handlers_.empty()) << handlers_.size() << " modal windows never came"; }

 private:
  void Poll() {
    QWidget* modal = ActiveDialog();
    if (modal == nullptr || modal == last_ || handlers_.empty() || !modal->isVisible()) return;
    last_ = modal;
    // Called from a timer of its own: the handler may open the next modal
    // window, and a timer does not fire again while its handler runs. By
    // then the window may be gone (the save dialog is up for a moment
    // after the question it asked was answered yes): the handler then
    // waits for the next one.
    QTimer::singleShot(0, &timer_, [this, modal = QPointer<QWidget>(modal)] {
      if (modal.isNull() || !modal->isVisible() || handlers_.empty()) return;
      const std::function<void(QWidget*)> handler = std::move(handlers_.front());
      handlers_.pop_front();
      handler(modal);
    });
  }

  std::deque<std::function<void(QWidget*)>> handlers_;
  QTimer timer_;
  // Guarded: the next dialog may well be built at the address of the last.
  QPointer<QWidget> last_;
};

struct ErrorBoxSeen {
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
};

std::function<void(QWidget*)> ReadErrorBox(ErrorBoxSeen* seen) {
  return [seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "expected an error box";
    seen->caption = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    seen->buttons = static_cast<int>(box->buttons().size());
    box->button(QMessageBox::Ok)->click();
  };
}

std::function<void(QWidget*)> RefuseDialog() {
  return [](QWidget* modal) {
    auto* dialog = qobject_cast<FileSaveDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "expected the save dialog";
    QTest::keyClick(dialog, Qt::Key_Escape);
  };
}

// Types `name` into the save dialog, picks file type `type` (from 0) when
// given, and confirms with Enter.
std::function<void(QWidget*)> ConfirmDialog(const QString& name, int type = -1) {
  return [name, type](QWidget* modal) {
    auto* dialog = qobject_cast<FileSaveDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "expected the save dialog";
    if (type >= 0) {
      auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
      ASSERT_NE(combo, nullptr);
      combo->setCurrentIndex(type);
      emit combo->activated(type);
      emit combo->textActivated(combo->itemText(type));
    }
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    // Set rather than typed: typing opens the name completer's popup,
    // which would take the Enter.
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
  };
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    beeps = 0;
    SystemBeep = CountBeep;
    form_ = std::make_unique<TForm1>();
    form_->show();
    QApplication::setActiveWindow(form_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  }
  void TearDown() override { form_.reset(); }

  void SetPattern(const QString& pattern) {
    form_->FilesEdit->setText(pattern);
  }
  QString Memo() const { return form_->ResultMemo->toPlainText(); }
  void Collect() { QTest::mouseClick(form_->CollectButton, Qt::LeftButton); }

  std::unique_ptr<TForm1> form_;
};

TEST(MessageFontTest, EveryControlShowsTheMessageFont) {
  struct Case {
    std::optional<MessageFont> (*source)();
    QString face;
    int size;
  } cases[] = {
      {[] { return std::optional<MessageFont>(MessageFont{"DejaVu Serif", -14}); },
       "DejaVu Serif", 10},
      {[] { return std::optional<MessageFont>(MessageFont{"", -16}); }, "MS Sans Serif", 12},
      {[] { return std::optional<MessageFont>(); }, "Tahoma", 8},
  };
  const auto saved = GetMessageFont;
  for (const Case& c : cases) {
    GetMessageFont = c.source;
    TForm1 form;
    const QList<QWidget*> controls = {form.FilesGroup, form.FilesEdit, form.Panel1,
                                      form.CollectButton, form.Label1, form.ResultMemo};
    for (QWidget* control : controls) {
      EXPECT_EQ(control->font().family(), c.face) << c.face.toStdString();
      EXPECT_EQ(control->font().pointSize(), c.size) << c.face.toStdString();
    }
  }
  GetMessageFont = saved;
}

TEST_F(MainWindowTest, DesignLayoutAndResizing) {
  EXPECT_EQ(form_->windowTitle(), "Form1");
  EXPECT_EQ(form_->size(), QSize(384, 453));
  EXPECT_EQ(form_->FilesGroup->geometry(), QRect(4, 4, 376, 41));
  EXPECT_EQ(form_->Label1->geometry(), QRect(4, 45, 376, 24));
  EXPECT_EQ(form_->Panel1->geometry(), QRect(4, 69, 376, 32));
  EXPECT_EQ(form_->ResultMemo->geometry(), QRect(4, 101, 376, 348));
  EXPECT_EQ(form_->CollectButton->geometry(), QRect(144, 0, 88, 24));
  EXPECT_EQ(form_->Label1->text(), "The * is where various CSN#s go.");
  EXPECT_EQ(form_->FilesGroup->title(), "Log Files");
  EXPECT_EQ(form_->FilesEdit->text(),
            "~/Quorvel/Data Directory/Default/ContTestLog*.txt");
  const int edit_margin = form_->FilesGroup->width() - form_->FilesEdit->width();

  form_->resize(600, 700);
  QTRY_COMPARE(form_->ResultMemo->geometry(), QRect(4, 101, 592, 595));
  EXPECT_EQ(form_->FilesGroup->geometry(), QRect(4, 4, 592, 41));
  EXPECT_EQ(form_->Label1->geometry(), QRect(4, 45, 592, 24));
  EXPECT_EQ(form_->Panel1->geometry(), QRect(4, 69, 592, 32));
  EXPECT_EQ(form_->CollectButton->geometry(), QRect(144, 0, 88, 24));
  EXPECT_EQ(form_->FilesGroup->width() - form_->FilesEdit->width(), edit_margin);
  EXPECT_LT(form_->FilesEdit->y() + form_->FilesEdit->height(), 41);
}

// However small the user makes the window, the Collect button shows its
// whole caption, in the design font and in a large message font alike.
TEST(MainWindowSizeTest, NeverNarrowerThanTheButtonsCaption) {
  const auto saved = GetMessageFont;
  for (const int height : {-11, -16, -32}) {
    GetMessageFont = height == -11 ? saved : height == -16
        ? +[] { return std::optional<MessageFont>(MessageFont{"DejaVu Sans", -16}); }
        : +[] { return std::optional<MessageFont>(MessageFont{"DejaVu Sans", -32}); };
    TForm1 form;
    form.show();
    form.resize(1, 1);
    QTRY_COMPARE(form.size(), form.minimumSize());
    QPushButton* button = form.CollectButton;
    EXPECT_GE(button->width(), button->sizeHint().width()) << height;
    EXPECT_LE(button->mapTo(&form, QPoint(button->width(), 0)).x(),
              form.width() - ui::form::kBorderWidth) << "message font " << height;
    EXPECT_GT(form.ResultMemo->height(), 0) << height;
  }
  GetMessageFont = saved;
}

// Where a window goes on a screen's free area: no larger than fits, frame
// and all, never smaller than its minimum, and moved inside as little as
// it takes, the title bar first.
TEST(ScreenFitTest, FitsTheFrameInsideTheFreeArea) {
  const QMargins frame(2, 20, 2, 2);
  struct Case {
    const char* what;
    QRect place;
    QSize minimum;
    QRect available;
    QRect fitted;
  } cases[] = {
      {"fits already", {100, 100, 384, 453}, {240, 200}, {0, 0, 1024, 768}, {100, 100, 384, 453}},
      {"too tall: shorter, moved up", {100, 100, 384, 453}, {240, 200}, {0, 0, 682, 400},
       {100, 20, 384, 378}},
      {"too wide and tall", {0, 20, 936, 618}, {300, 250}, {0, 0, 682, 400}, {2, 20, 678, 378}},
      {"off the right edge", {900, 50, 200, 100}, {10, 10}, {0, 0, 1024, 768}, {822, 50, 200, 100}},
      {"above the top", {10, -50, 200, 100}, {10, 10}, {0, 0, 1024, 768}, {10, 20, 200, 100}},
      {"free area with a panel", {0, 0, 384, 453}, {240, 200}, {0, 30, 1024, 400},
       {2, 50, 384, 378}},
      {"minimum wins over the screen", {0, 20, 384, 453}, {240, 500}, {0, 0, 682, 400},
       {2, 20, 384, 500}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitInside(c.place, frame, c.minimum, c.available), c.fitted) << c.what;
  }
}

TEST_F(MainWindowTest, StartsInPatternBoxWithAllSelected) {
  QTRY_VERIFY(form_->FilesEdit->hasFocus());
  EXPECT_EQ(form_->FilesEdit->selectedText(), form_->FilesEdit->text());
  QTest::keyClicks(form_->FilesEdit, "new");
  EXPECT_EQ(form_->FilesEdit->text(), "new");
}

TEST_F(MainWindowTest, TabOrderWrapsAround) {
  QTRY_VERIFY(form_->FilesEdit->hasFocus());
  const QWidget* expected[] = {form_->CollectButton, form_->ResultMemo, form_->FilesEdit};
  for (const QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), next);
  }
  // Entered by Tab, the pattern is selected again; backwards wraps too.
  EXPECT_EQ(form_->FilesEdit->selectedText(), form_->FilesEdit->text());
  QTest::keyClick(form_->FilesEdit, Qt::Key_Backtab);
  QTRY_COMPARE(QApplication::focusWidget(), form_->ResultMemo);
}

TEST_F(MainWindowTest, WhichKeysRunACollection) {
  SetPattern("no star here");  // a run then only beeps
  struct Case {
    const char* what;
    QWidget* target;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int runs;
  } cases[] = {
      {"Enter in the pattern box", form_->FilesEdit, Qt::Key_Return, Qt::NoModifier, 1},
      {"keypad Enter in the pattern box", form_->FilesEdit, Qt::Key_Enter, Qt::KeypadModifier, 1},
      {"Shift+Enter", form_->FilesEdit, Qt::Key_Return, Qt::ShiftModifier, 0},
      {"Ctrl+Enter", form_->FilesEdit, Qt::Key_Return, Qt::ControlModifier, 0},
      {"Alt+Enter", form_->FilesEdit, Qt::Key_Return, Qt::AltModifier, 0},
      {"Enter on the button", form_->CollectButton, Qt::Key_Return, Qt::NoModifier, 1},
      {"Shift+Enter on the button", form_->CollectButton, Qt::Key_Return, Qt::ShiftModifier, 0},
      {"Space on the button", form_->CollectButton, Qt::Key_Space, Qt::NoModifier, 1},
      {"Escape", form_->FilesEdit, Qt::Key_Escape, Qt::NoModifier, 0},
      {"Enter in the result display", form_->ResultMemo, Qt::Key_Return, Qt::NoModifier, 0},
  };
  for (const Case& c : cases) {
    c.target->setFocus();
    QTRY_VERIFY(c.target->hasFocus());
    beeps = 0;
    QTest::keyClick(c.target, c.key, c.modifiers);
    EXPECT_EQ(beeps, c.runs) << c.what;
  }
  EXPECT_EQ(Memo(), "\n") << "Enter in the display is a line break";
  EXPECT_EQ(form_->FilesEdit->text(), "no star here");
  beeps = 0;
  Collect();
  EXPECT_EQ(beeps, 1) << "a click";
  EXPECT_EQ(Memo(), "\n");
}

TEST_F(MainWindowTest, RunsAccumulateAfterTypedText) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: d1\r\nTest Result Channel 0 Name: V\r\n"
                              "Test Result Channel 0 Volts DC measured: 1.5\r\n");
  // A byte that is no UTF-8 shows as Latin-1; a UTF-8 character as itself,
  // in the same batch of rows.
  WriteFile(dir / "Log2.txt", "Test Date: d2\r\nTest Result Channel 0 Volts DC measured: \xB5\r\n");
  WriteFile(dir / "Log3.txt", "Test Date: d3\r\nTest Result Channel 0 Volts DC measured: \xC2\xB5\r\n");
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  form_->ResultMemo->setPlainText("my note");
  {
    ModalScript script({RefuseDialog(), RefuseDialog()});
    Collect();
    Collect();
  }
  const QString table = "\"Date\",\"CSN#\",\"V\"\nd1,\"1\",1.5\nd2,\"2\",\u00B5\nd3,\"3\",\u00B5";
  EXPECT_EQ(Memo(), "my note\n" + table + "\n" + table);
  EXPECT_EQ(beeps, 0);
  EXPECT_EQ(testing_support::FolderEntries(dir.path()),
            (std::vector<std::string>{"Log1.txt", "Log2.txt", "Log3.txt"}));
}

TEST_F(MainWindowTest, ErrorInThirdLog) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Result Channel 0 Volts DC measured: 1\n");
  WriteFile(dir / "Log2.txt", "Test Result Channel 0 Volts DC measured: 2\n");
  WriteFile(dir / "Log3.txt", "Test Result Channel 1O Volts DC measured: 3\n");
  WriteFile(dir / "Log4.txt", "Test Result Channel -1 Volts DC measured: 4\n");
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  ErrorBoxSeen seen;
  {
    ModalScript script({ReadErrorBox(&seen)});
    Collect();
  }
  EXPECT_EQ(seen.caption, QApplication::applicationName());
  EXPECT_EQ(seen.text, "'1O' is not a valid integer value.");
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_EQ(Memo(), "\"Date\",\"CSN#\",\"\"\n,\"1\",1\n,\"2\",2");

  // The next Collect works: here it fails at the fourth log, without a
  // period after the parenthesis.
  WriteFile(dir / "Log3.txt", "");
  {
    ModalScript script({ReadErrorBox(&seen)});
    Collect();
  }
  EXPECT_EQ(seen.text, "List index out of bounds (-1)");
  EXPECT_EQ(Memo().count('\n'), 6);
}

TEST_F(MainWindowTest, SaveDialogSettingsAndRememberedType) {
  TempDir dir;
  WriteFile(dir / "data/Log1.txt", "Test Date: d\n");
  SetPattern(QString::fromStdString(dir / "data/Log*.txt"));
  QString title, file_name, directory;
  QStringList filters;
  QStringList selected_types;
  const auto inspect_then = [&](std::function<void(QWidget*)> then) {
    return [&, then](QWidget* modal) {
      auto* dialog = qobject_cast<FileSaveDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      title = dialog->windowTitle();
      // The file types as the user reads them.
      auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
      ASSERT_NE(combo, nullptr);
      filters.clear();
      for (int i = 0; i < combo->count(); ++i) filters << combo->itemText(i);
      selected_types << combo->currentText();
      directory = dialog->directory().absolutePath();
      file_name = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
      then(modal);
    };
  };
  const QString saved = QString::fromStdString(dir / "data/all types");
  {
    ModalScript script({inspect_then(ConfirmDialog(saved, 1)), inspect_then(RefuseDialog()),
                        inspect_then(ConfirmDialog(QString::fromStdString(dir / "data/t2.txt"), 0)),
                        inspect_then(RefuseDialog())});
    Collect();
    Collect();
    Collect();
    Collect();
  }
  EXPECT_EQ(title, QString("Save As") + QChar(0x2026));
  EXPECT_EQ(filters, (QStringList{"Comma-Separated Values(*.csv)", "All Files(*.*)",
                                  "Excel Workbook(*.xlsx)", "HTML Report(*.html)"}));
  EXPECT_EQ(directory, QString::fromStdString(dir / "data"));
  EXPECT_TRUE(QRegularExpression(R"(^\d{8} \d{6}\.csv$)").match(file_name).hasMatch())
      << file_name.toStdString();
  // First run: the first type; then the one confirmed, kept by a refusal.
  EXPECT_EQ(selected_types, (QStringList{"Comma-Separated Values(*.csv)", "All Files(*.*)",
                                         "All Files(*.*)", "Comma-Separated Values(*.csv)"}));
  // ".csv" is added to a name typed without an extension, not to another.
  EXPECT_EQ(ReadFile(dir / "data/all types.csv"), "\"Date\",\"CSN#\"\r\nd,\"1\"\r\n");
  EXPECT_TRUE(Exists(dir / "data/t2.txt"));
  EXPECT_FALSE(Exists(dir / "data/all types"));
}

// Switching the file type never puts a pattern's "*" or "?" into the
// name: "All Files(*.*)" keeps the name as it is, and a name without an
// extension still gets ".csv" whatever the type.
TEST_F(MainWindowTest, FileTypeNeverSpoilsTheName) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: d\n");
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  const QString stamp_csv = R"(\d{8} \d{6}\.csv)";
  struct Case {
    QString typed;           // empty: the proposed name stays
    std::vector<int> types;  // selected in this order, the last one confirmed
    QString saved;           // a regular expression
  } cases[] = {
      {"", {0, 1}, stamp_csv},
      {"", {1, 0}, stamp_csv},
      {"report2.csv", {0, 1}, R"(report2\.csv)"},
      {"report2.csv", {1, 0}, R"(report2\.csv)"},
      {"noext", {0, 1}, R"(noext\.csv)"},
      {"noext", {1, 0}, R"(noext\.csv)"},
      {"report2.txt", {0, 1}, R"(report2\.txt)"},
      // The workbook: its type makes the extension ".xlsx", and the file
      // is a workbook; leaving it makes it ".csv" again.
      {"", {0, 2}, R"(\d{8} \d{6}\.xlsx)"},
      {"", {2, 0}, stamp_csv},
      {"", {2, 1}, R"(\d{8} \d{6}\.xlsx)"},
      {"noext", {0, 2}, R"(noext\.xlsx)"},
      {"noext", {2, 1}, R"(noext\.csv)"},
      {"report2.txt", {0, 2}, R"(report2\.(txt|xlsx))"},
      // The report page likewise, by its type.
      {"", {0, 3}, R"(\d{8} \d{6}\.html)"},
      {"", {3, 0}, stamp_csv},
      {"", {2, 3}, R"(\d{8} \d{6}\.html)"},
      {"noext", {0, 3}, R"(noext\.html)"},
  };
  for (const Case& c : cases) {
    const std::string what = (c.typed.isEmpty() ? "the proposed name" : c.typed.toStdString()) +
                             ", confirmed with type " + std::to_string(c.types.back());
    QStringList names_after_switch;
    {
      ModalScript script({[&](QWidget* modal) {
        auto* dialog = qobject_cast<FileSaveDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(combo, nullptr);
        ASSERT_NE(edit, nullptr);
        if (!c.typed.isEmpty()) edit->setText(c.typed);
        for (int type : c.types) {
          combo->setFocus();
          while (combo->currentIndex() < type) QTest::keyClick(combo, Qt::Key_Down);
          while (combo->currentIndex() > type) QTest::keyClick(combo, Qt::Key_Up);
          names_after_switch << edit->text();
        }
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
      }});
      Collect();
    }
    for (const QString& name : names_after_switch) {
      EXPECT_FALSE(name.contains('*') || name.contains('?')) << what << ": " << name.toStdString();
    }
    const QString saved = form_->SaveEm.FileName;
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(QString::fromStdString(
                                              dir.path())) + c.saved + "$")
                    .match(saved)
                    .hasMatch())
        << what << ": " << saved.toStdString();
    if (saved.endsWith(".xlsx")) {
      EXPECT_EQ(ReadFile(saved.toStdString()).substr(0, 4), std::string("PK\3\4", 4)) << what;
    } else if (saved.endsWith(".html")) {
      EXPECT_EQ(ReadFile(saved.toStdString()).substr(0, 15), "<!DOCTYPE html>") << what;
    } else {
      EXPECT_EQ(ReadFile(saved.toStdString()), "\"Date\",\"CSN#\"\r\nd,\"1\"\r\n") << what;
    }
    std::remove(saved.toLocal8Bit().constData());  // the next proposed name may be the same
  }
}

// The workbook type, once confirmed, is remembered: the next dialog opens
// with it and proposes ".xlsx", and a bare name gets ".xlsx" too.
TEST_F(MainWindowTest, RememberedWorkbookTypeProposesXlsx) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: 2024-03-07\nTest Result Channel 0 Volts DC measured: 1.50\n");
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  QStringList proposed;
  const auto note_then = [&](std::function<void(QWidget*)> then) {
    return [&, then](QWidget* modal) {
      auto* dialog = qobject_cast<FileSaveDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      const QString name = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
      proposed << dialog->findChild<QComboBox*>("fileTypeCombo")->currentText() + " " +
                      name.mid(name.lastIndexOf('.'));
      then(modal);
    };
  };
  {
    ModalScript script({note_then(ConfirmDialog(QString::fromStdString(dir / "first"), 2)),
                        note_then(ConfirmDialog(QString::fromStdString(dir / "second")))});
    Collect();
    Collect();
  }
  EXPECT_EQ(proposed, (QStringList{"Comma-Separated Values(*.csv) .csv",
                                   "Excel Workbook(*.xlsx) .xlsx"}));
  for (const char* name : {"first.xlsx", "second.xlsx"}) {
    EXPECT_EQ(ReadFile(dir / name).substr(0, 4), std::string("PK\3\4", 4)) << name;
  }
  EXPECT_FALSE(Exists(dir / "first.csv"));
}

// The report type writes the run's page; a limits file beside it that
// does not hold shows in the error box, and the page is not written.
TEST_F(MainWindowTest, ReportTypeWritesThePageOrShowsTheLimitsFault) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: 2024-03-07\nTest Result Channel 0 Name: Rail\n"
                              "Test Result Channel 0 Volts DC measured: 1.50\n");
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  {
    ModalScript script({ConfirmDialog(QString::fromStdString(dir / "report"), 3)});
    Collect();
  }
  const std::string page = ReadFile(dir / "report.html");
  EXPECT_EQ(page.substr(0, 15), "<!DOCTYPE html>");
  EXPECT_NE(page.find("<a href=\"#channel-0\">Rail</a>"), std::string::npos);

  WriteFile(dir / "limits.csv", "channel,low,high\nRail,2,1\n");
  ErrorBoxSeen seen;
  {
    ModalScript script({ConfirmDialog(QString::fromStdString(dir / "second"), 3),
                        ReadErrorBox(&seen), RefuseDialog()});
    Collect();
  }
  EXPECT_TRUE(seen.text.startsWith(QString::fromStdString(dir / "limits.csv:2: ")))
      << seen.text.toStdString();
  EXPECT_FALSE(Exists(dir / "second.html"));
}

TEST_F(MainWindowTest, ReplacingAFileAsksFirst) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: new\n");
  WriteFile(dir / "exists.csv", "old\r\n");
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  const QString typed = QString::fromStdString(dir / "exists");
  const auto answer = [](QMessageBox::StandardButton button) {
    return [button](QWidget* modal) {
      auto* question = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(question, nullptr) << "expected the question before replacing";
      question->button(button)->click();
    };
  };
  {
    // Declining returns to the dialog, which is then refused.
    ModalScript script({ConfirmDialog(typed), answer(QMessageBox::No), RefuseDialog()});
    Collect();
  }
  EXPECT_EQ(ReadFile(dir / "exists.csv"), "old\r\n");
  {
    ModalScript script({ConfirmDialog(typed), answer(QMessageBox::Yes)});
    Collect();
  }
  EXPECT_EQ(ReadFile(dir / "exists.csv"), "\"Date\",\"CSN#\"\r\nnew,\"1\"\r\n");
}

// A save that fails shows why and offers the dialog again, in the folder
// and with the name chosen, so that the run is not lost.
TEST_F(MainWindowTest, FailedSaveShowsWhyAndReopensTheDialog) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: new\n");
  WriteFile(dir / "locked.csv", "old\r\n");
  chmod((dir / "locked.csv").c_str(), 0444);
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  ErrorBoxSeen seen;
  QString directory, proposed;
  {
    ModalScript script({ConfirmDialog(QString::fromStdString(dir / "locked.csv")),
                        [](QWidget* modal) {  // the question before replacing
                          qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
                        },
                        ReadErrorBox(&seen),
                        [&](QWidget* modal) {
                          auto* dialog = qobject_cast<FileSaveDialog*>(modal);
                          ASSERT_NE(dialog, nullptr) << "expected the save dialog again";
                          directory = dialog->directory().absolutePath();
                          proposed = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
                          ConfirmDialog(QString::fromStdString(dir / "saved.csv"))(modal);
                        }});
    Collect();
  }
  EXPECT_EQ(seen.text, QString::fromStdString("Cannot create file " + dir / "locked.csv." +
                                              "\nPermission denied"));
  EXPECT_EQ(ReadFile(dir / "locked.csv"), "old\r\n");
  EXPECT_EQ(directory.toStdString() + "/", dir.path());
  EXPECT_EQ(proposed, "locked.csv");
  EXPECT_EQ(ReadFile(dir / "saved.csv"), "\"Date\",\"CSN#\"\r\nnew,\"1\"\r\n");
  EXPECT_EQ(Memo(), "\"Date\",\"CSN#\"\nnew,\"1\"");
}

// The window manager closes the main window while the save dialog is
// open: the dialog goes unconfirmed, nothing is written and the program
// ends.
TEST_F(MainWindowTest, CloseWhileTheDialogIsOpenQuits) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: d\n");
  const std::vector<std::string> before = testing_support::FolderEntries(dir.path());
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  bool gave_up = false;
  QPointer<QWidget> dialog;
  bool dialog_seen = false;
  ModalScript script({[&](QWidget* modal) {
    dialog = modal;
    dialog_seen = qobject_cast<FileSaveDialog*>(modal) != nullptr;
    // Typed into the main window meanwhile: nothing reaches it.
    QTest::keyClicks(form_->FilesEdit, "zz");
    QCoreApplication::postEvent(form_->windowHandle(), new QCloseEvent);
  }});
  QTimer::singleShot(0, [this] { Collect(); });
  QTimer::singleShot(60000, [&] {
    gave_up = true;
    QApplication::quit();
  });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(gave_up) << "the application did not quit";
  EXPECT_FALSE(form_->isVisible());
  EXPECT_TRUE(dialog_seen);
  EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
  EXPECT_EQ(form_->FilesEdit->text().toStdString(), dir / "Log*.txt");
  EXPECT_EQ(testing_support::FolderEntries(dir.path()), before);
}


// The rows of the save dialog's list once its listing has ended, one
// text.
std::string ListedRows(FileSaveDialog& dialog) {
  QStringList rows;
  if (!QTest::qWaitFor([&] { return !dialog.listing()->Listing(); }, 30000)) {
    ADD_FAILURE() << "the listing never ended";
    return "";
  }
  auto* view = dialog.findChild<QListView*>("listView");
  EXPECT_NE(view, nullptr);
  if (view == nullptr) return "";
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    rows << view->model()->index(row, 0).data().toString();
  }
  return rows.join(" | ").toStdString();
}

// The dialog lists the log folder's subfolders and only the files of the
// selected type, in the order of a listing a person reads, hidden entries
// left out (digits one by one, as the run reads its logs): a folder of
// thousands of logs lists a handful of tables.
// Another type lists again; a folder typed as the name is opened.
TEST_F(MainWindowTest, SaveDialogListsFoldersAndOnlyTheFilesOfItsType) {
  TempDir dir;
  for (int i = 0; i < 3000; ++i) WriteFile(dir / ("ContTestLog" + std::to_string(i) + ".txt"), "");
  for (const char* name : {"b10.csv", "B9.CSV", "a.csv", ".hidden.csv", "book.xlsx",
                           "older/x.csv", "Archive/y.csv", ".cache/z.csv"}) {
    WriteFile(dir / name, "");
  }
  FileSaveDialog dialog(form_.get(), "Save", ui::form::kSaveFilter, "csv");
  dialog.show();
  dialog.setDirectory(QString::fromStdString(dir.path()));
  dialog.selectFile("20240307 090502.csv");
  EXPECT_EQ(ListedRows(dialog), "Archive | older | a.csv | b10.csv | B9.CSV");

  dialog.selectType(2);  // the workbook
  EXPECT_EQ(dialog.findChild<QLineEdit*>("fileNameEdit")->text(), "20240307 090502.xlsx");
  EXPECT_EQ(ListedRows(dialog), "Archive | older | book.xlsx");

  dialog.selectType(1);  // every file
  const QStringList all = QString::fromStdString(ListedRows(dialog)).split(" | ");
  ASSERT_EQ(all.size(), 2 + 4 + 3000) << all.mid(0, 10).join(' ').toStdString();
  EXPECT_EQ(all.mid(0, 8).join(" | ").toStdString(),
            "Archive | older | a.csv | b10.csv | B9.CSV | book.xlsx | ContTestLog0.txt | "
            "ContTestLog1.txt");
  EXPECT_EQ(all.back().toStdString(), "ContTestLog999.txt");

  // A folder's name, confirmed, opens it and leaves the dialog up.
  dialog.selectType(0);
  auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
  name->setText("older");
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_EQ(dialog.directory().absolutePath().toStdString() + "/", dir / "older/");
  EXPECT_EQ(ListedRows(dialog), "x.csv");
  EXPECT_EQ(name->text().toStdString(), "");
}


// More files of the type than the dialog keeps: it lists as many as it
// keeps and says that it stops there; a type with fewer files lists them
// all and says nothing.
TEST_F(MainWindowTest, SaveDialogSaysWhereItsListStops) {
  TempDir dir;
  const std::size_t count = FolderListing::kMaxFiles + 1;
  std::string first;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = dir / ("t" + std::to_string(i) + ".csv");
    // Links to a few files (a file system allows some 65,000 to one).
    if (i % 60000 == 0) {
      WriteFile(name, "");
      first = name;
    } else {
      ASSERT_EQ(link(first.c_str(), name.c_str()), 0) << name;
    }
  }
  WriteFile(dir / "book.xlsx", "");
  FileSaveDialog dialog(form_.get(), "Save", ui::form::kSaveFilter, "csv");
  dialog.show();
  dialog.setDirectory(QString::fromStdString(dir.path()));
  const auto state = [&] {
    return dialog.findChild<QLabel*>("listingState")->text().toStdString();
  };
  EXPECT_EQ(QString::fromStdString(ListedRows(dialog)).count(" | ") + 1,
            static_cast<qsizetype>(FolderListing::kMaxFiles));
  EXPECT_TRUE(dialog.listing()->Truncated());
  std::string digits;
  for (char c : state()) {
    if (c >= '0' && c <= '9') digits += c;
  }
  EXPECT_EQ(digits, std::to_string(FolderListing::kMaxFiles)) << state();
  EXPECT_NE(state().find("Only the first"), std::string::npos) << state();

  dialog.selectType(2);  // the workbook
  EXPECT_EQ(ListedRows(dialog), "book.xlsx");
  EXPECT_FALSE(dialog.listing()->Truncated());
  EXPECT_EQ(state(), "");
}


// Points Qt's icon lookup at a folder of one theme, "test", that holds
// only what a test puts there; restores the machine's themes afterwards.
class ProgramIconTest : public ::testing::Test {
 protected:
  ProgramIconTest()
      : search_paths_(QIcon::themeSearchPaths()),
        fallback_paths_(QIcon::fallbackSearchPaths()),
        theme_(QIcon::themeName()) {
    WriteFile(themes_ / "test/index.theme",
              "[Icon Theme]\nName=test\nDirectories=16x16/apps\n\n"
              "[16x16/apps]\nSize=16\nType=Fixed\n");
    QIcon::setThemeSearchPaths({QString::fromStdString(themes_.path())});
    QIcon::setFallbackSearchPaths({});
    QIcon::setThemeName(QStringLiteral("test"));
  }
  ~ProgramIconTest() override {
    QIcon::setThemeSearchPaths(search_paths_);
    QIcon::setFallbackSearchPaths(fallback_paths_);
    QIcon::setThemeName(theme_);
  }

  TempDir themes_;

 private:
  const QStringList search_paths_;
  const QStringList fallback_paths_;
  const QString theme_;
};

TEST_F(ProgramIconTest, BuiltInPicturesWhenTheThemeLacksTheIcon) {
  const QIcon icon = ProgramIcon();
  ASSERT_FALSE(icon.isNull());
  for (const int size : {16, 32, 48, 256}) {
    const QString source = QStringLiteral(LOGCOLLECTOR_ICON_PNGS "/logcollector-%1.png").arg(size);
    const QImage expected = QImage(source).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(expected.isNull()) << source.toStdString();
    EXPECT_EQ(icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32),
              expected)
        << size << " px";
  }
}

TEST_F(ProgramIconTest, TheThemesIconWinsUnderTheDesktopId) {
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(Qt::red);
  std::filesystem::create_directories(themes_ / "test/16x16/apps");
  ASSERT_TRUE(red.save(
      QString::fromStdString(themes_ / ("test/16x16/apps/" + DesktopId().toStdString() + ".png"))));

  const QIcon icon = ProgramIcon();
  EXPECT_EQ(icon.name(), DesktopId());
  EXPECT_EQ(icon.pixmap(QSize(16, 16)).toImage().pixelColor(8, 8), QColor(Qt::red));
}

// A pattern that matches nothing says so in the error box, as the command
// says it, and opens no dialog; a path pasted in quotes is collected.
TEST_F(MainWindowTest, NoMatchingLogSaysWhereAndPastedQuotesGo) {
  TempDir dir;
  WriteFile(dir / "Other.txt", "Test Date: x\n");
  const struct {
    std::string pattern, message;
  } cases[] = {
      {dir / "missing/Log*.txt",
       "no log matches 'Log*.txt' in '" + dir / "missing/" + "' (no such folder)"},
      {dir / "Log*.txt", "no log matches 'Log*.txt' in '" + dir.path() + "' (the folder exists)"},
  };
  for (const auto& c : cases) {
    SetPattern(QString::fromStdString(c.pattern));
    ErrorBoxSeen seen;
    {
      ModalScript script({ReadErrorBox(&seen)});
      Collect();
    }
    EXPECT_EQ(seen.text.toStdString(), c.message);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(Memo(), "");
    EXPECT_EQ(beeps, 0);
  }
  EXPECT_EQ(testing_support::FolderEntries(dir.path()).size(), 1u);

  SetPattern(QString::fromStdString("\"" + dir / "Oth*.txt\""));
  {
    ModalScript script({ConfirmDialog(QString::fromStdString(dir / "pasted.csv"))});
    Collect();
  }
  EXPECT_EQ(ReadFile(dir / "pasted.csv"), "\"Date\",\"CSN#\"\r\nx,\"er\"\r\n");
}

// In the window, a pattern that begins with "~/" is under the user's home
// folder (the tests' own, here): the run, the dialog's folder and the
// proposed name use the expanded folder, and the box keeps the text typed.
TEST_F(MainWindowTest, TildeIsTheHomeFolder) {
  const std::string home = QDir::homePath().toStdString();
  WriteFile(home + "/logs/Log1.txt", "Test Date: at home\n");
  struct Case {
    QString pattern;
    QString memo;       // what the run shows
    std::string folder; // the dialog's folder
  } cases[] = {
      {"~/logs/Log*.txt", "\"Date\",\"CSN#\"\nat home,\"1\"", home + "/logs"},
      {"\"~/logs/Log*.txt\"", "\"Date\",\"CSN#\"\nat home,\"1\"", home + "/logs"},
      // Only a leading "~/" is the home folder: the others match nothing,
      // and the error box names the folder as typed.
      {"~nobody/logs/Log*.txt", "", "~nobody/logs/"},
      {" ~/logs/Log*.txt", "", " ~/logs/"},
  };
  for (const Case& c : cases) {
    form_->ResultMemo->clear();
    SetPattern(c.pattern);
    QString directory, proposed;
    ErrorBoxSeen seen;
    {
      ModalScript script({[&](QWidget* modal) {
        if (qobject_cast<QMessageBox*>(modal) != nullptr) {
          ReadErrorBox(&seen)(modal);
          return;
        }
        auto* dialog = qobject_cast<FileSaveDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        directory = dialog->directory().absolutePath();
        proposed = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
        RefuseDialog()(modal);
      }});
      Collect();
    }
    EXPECT_EQ(Memo(), c.memo) << c.pattern.toStdString();
    if (c.memo.isEmpty()) {
      EXPECT_EQ(seen.text.toStdString(),
                "no log matches 'Log*.txt' in '" + c.folder + "' (no such folder)");
      EXPECT_TRUE(proposed.isEmpty()) << "a dialog opened for " << c.pattern.toStdString();
    } else {
      EXPECT_EQ(directory.toStdString(), c.folder) << c.pattern.toStdString();
      EXPECT_TRUE(QRegularExpression(R"(^\d{8} \d{6}\.csv$)").match(proposed).hasMatch())
          << c.pattern.toStdString() << ": " << proposed.toStdString();
    }
    EXPECT_EQ(form_->FilesEdit->text(), c.pattern);
  }
  // Confirmed as proposed, the file lands in the expanded folder (and
  // never, should the expansion fail, in the test's working folder).
  SetPattern("~/logs/Log*.txt");
  {
    ModalScript script({[&](QWidget* modal) {
      auto* dialog = qobject_cast<FileSaveDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      if (dialog->directory().absolutePath().toStdString() != home + "/logs") {
        RefuseDialog()(modal);
        return;
      }
      QTest::keyClick(dialog->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
    }});
    Collect();
  }
  EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(QString::fromStdString(home)) +
                                 R"(/logs/\d{8} \d{6}\.csv$)")
                  .match(form_->SaveEm.FileName)
                  .hasMatch())
      << form_->SaveEm.FileName.toStdString();
  EXPECT_TRUE(Exists(form_->SaveEm.FileName.toStdString()));
  std::filesystem::remove_all(home + "/logs");
}

// Everything under `folder`, each entry with its kind, size and time of
// last change.
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const auto time = std::filesystem::last_write_time(entry.path()).time_since_epoch().count();
    tree[entry.path().string()] =
        entry.is_directory() ? "folder " + std::to_string(time)
                             : std::to_string(entry.file_size()) + " bytes " + std::to_string(time);
  }
  return tree;
}

// The program keeps no settings: a session with a confirmed and a refused
// dialog changes nothing in the user's home but the result file, leaves
// the configuration folder exactly as it was, and does not read what Qt's
// file dialog would have kept there.
TEST_F(MainWindowTest, NoSettingsAreKept) {
  const std::string home = QDir::homePath().toStdString();
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  WriteFile(home + "/logs/Log1.txt", "Test Date: d\n");
  const std::map<std::string, std::string> home_before = Tree(home);
  const std::map<std::string, std::string> config_before = Tree(config);
  SetPattern("~/logs/Log*.txt");
  QStringList history;
  QString started_in;
  const auto look = [&](std::function<void(QWidget*)> then) {
    return [&, then](QWidget* modal) {
      auto* dialog = qobject_cast<FileSaveDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      // The folders it offers to go to.
      auto* look_in = dialog->findChild<QComboBox*>("lookInCombo");
      ASSERT_NE(look_in, nullptr);
      for (int i = 0; i < look_in->count(); ++i) history << look_in->itemText(i);
      started_in = dialog->directory().absolutePath();
      then(modal);
    };
  };
  {
    ModalScript script({look(ConfirmDialog(QString::fromStdString(home + "/logs/kept.csv"))),
                        look(RefuseDialog())});
    Collect();
    Collect();
  }
  EXPECT_EQ(ReadFile(home + "/logs/kept.csv"), "\"Date\",\"CSN#\"\r\nd,\"1\"\r\n");
  EXPECT_FALSE(history.join(' ').contains("planted")) << history.join(' ').toStdString();
  EXPECT_EQ(started_in.toStdString(), home + "/logs");
  EXPECT_EQ(Tree(config), config_before);
  std::map<std::string, std::string> home_after = Tree(home);
  home_after.erase(home + "/logs/kept.csv");
  home_after[home + "/logs"] = home_before.at(home + "/logs");  // it holds one more file
  EXPECT_EQ(home_after, home_before);
  std::filesystem::remove_all(home + "/logs");
}

// Calls `on_paint` whenever the watched widget paints.
class PaintWatch : public QObject {
 public:
  PaintWatch(QWidget* widget, std::function<void()> on_paint)
      : widget_(widget), on_paint_(std::move(on_paint)) {
    widget_->installEventFilter(this);
  }
  ~PaintWatch() override { widget_->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) on_paint_();
    return false;
  }

 private:
  QWidget* widget_;
  std::function<void()> on_paint_;
};

// A folder on slow storage (here a fifth of a second for every entry read):
// while it is listed the window goes on painting, and once the run has
// lasted half a second a busy bar counts the logs found so far.
TEST_F(MainWindowTest, SlowListingPaintsABusyBarThatCounts) {
  TempDir dir;
  for (int i = 1; i <= 4; ++i) {
    WriteFile(dir / ("Log" + std::to_string(i) + ".txt"), "Test Date: d\n");
  }
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  auto* bar = form_->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  QStringList painted;  // the bar's text at each paint of the busy bar
  PaintWatch watch(bar, [&] {
    if (bar->maximum() == 0) painted << bar->text() + (Memo().isEmpty() ? "" : " +rows");
  });
  testing_support::readdir_delay_ms = 200;
  {
    ModalScript script({[](QWidget* modal) {
      testing_support::readdir_delay_ms = 0;
      RefuseDialog()(modal);
    }});
    Collect();
  }
  testing_support::readdir_delay_ms = 0;
  ASSERT_FALSE(painted.isEmpty());
  for (const QString& text : painted) {
    EXPECT_TRUE(QRegularExpression("^[1-4] logs found$").match(text).hasMatch())
        << text.toStdString();
  }
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(Memo().count('\n'), 4);
}

// The busy bar's count is written as the user's locale writes numbers: in
// German, a thousand and more with a point between the thousands.
TEST_F(MainWindowTest, BusyBarCountsInTheLocalesDigits) {
  TempDir dir;
  for (int i = 1; i <= 1600; ++i) WriteFile(dir / ("Log" + std::to_string(i) + ".txt"), "");
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  auto* bar = form_->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  QStringList painted;
  PaintWatch watch(bar, [&] {
    if (bar->maximum() == 0) painted << bar->text();
  });
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  testing_support::readdir_delay_ms = 1;
  {
    ModalScript script({[](QWidget* modal) {
      testing_support::readdir_delay_ms = 0;
      RefuseDialog()(modal);
    }});
    Collect();
  }
  testing_support::readdir_delay_ms = 0;
  QLocale::setDefault(saved);
  const QRegularExpression grouped("^1\\.\\d{3} logs found$");
  EXPECT_TRUE(std::any_of(painted.begin(), painted.end(),
                          [&](const QString& text) { return grouped.match(text).hasMatch(); }))
      << painted.join(" | ").toStdString();
}

// Closing the window during a long run: the run stops at its next repaint,
// no dialog opens, nothing is written, and the application quits with
// status 0, as at any other time.
TEST_F(MainWindowTest, CloseDuringARunQuits) {
  TempDir dir;
  constexpr int kLogs = 30000;
  for (int i = 0; i < kLogs; ++i) {
    WriteFile(dir / ("Log" + std::to_string(100000 + i) + ".txt"),
              "Test Date: d\nTest Result Channel 0 Volts DC measured: 1.5\n");
  }
  const std::vector<std::string> before = testing_support::FolderEntries(dir.path());
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  qsizetype rows_at_close = -1;
  int changes_after_close = 0;  // batches of rows shown after the request
  QObject::connect(form_->ResultMemo, &TMemo::textChanged, [&] {
    if (rows_at_close >= 0) ++changes_after_close;
  });
  bool modal_seen = false, gave_up = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QWidget* modal = ActiveDialog()) {
      modal_seen = true;
      modal->close();
    }
    if (rows_at_close < 0 && !Memo().isEmpty()) {
      // As the window manager does it: a close event for the window.
      rows_at_close = Memo().count('\n') + 1;
      QCoreApplication::postEvent(form_->windowHandle(), new QCloseEvent);
    }
  });
  watch.start(5);
  QTimer::singleShot(0, [this] { Collect(); });
  QTimer::singleShot(60000, [&] {
    gave_up = true;
    QApplication::quit();
  });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(gave_up) << "the application did not quit";
  EXPECT_FALSE(form_->isVisible());
  EXPECT_FALSE(modal_seen) << "no dialog after a close";
  ASSERT_GT(rows_at_close, 0);
  // The run stopped before its end, at the repaint after the request: at
  // most that repaint's batch of rows came after it.
  EXPECT_LT(Memo().count('\n') + 1, kLogs + 1) << "rows shown at the close: " << rows_at_close;
  EXPECT_LE(changes_after_close, 1);
  EXPECT_EQ(testing_support::FolderEntries(dir.path()), before);
}

// Input as the window system gives it: queued, and handled whenever the
// program next handles events. Keys go to the window that has the focus
// by then.
void QueueKey(Qt::Key key, const QString& text) {
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
        nullptr, type, key, Qt::NoModifier, text);
  }
}
void QueueClick(QWidget* widget) {
  QWindow* window = widget->window()->windowHandle();
  const QPointF local = widget->mapTo(widget->window(), widget->rect().center());
  const QPointF global = widget->mapToGlobal(widget->rect().center());
  for (const Qt::MouseButtons buttons : {Qt::MouseButtons(Qt::LeftButton), Qt::MouseButtons()}) {
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, local, global, buttons, Qt::LeftButton,
        buttons ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease);
  }
}

// Lists the keys and clicks that reach a widget once recording.
class InputWatch : public QObject {
 public:
  InputWatch() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

  bool recording = false;
  QStringList reached;  // "KeyPress to QLineEdit", ...

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (recording && watched->isWidgetType() &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress)) {
      reached << QString("%1 to %2")
                     .arg(event->type() == QEvent::KeyPress ? "KeyPress" : "MouseButtonPress",
                          watched->metaObject()->className());
    }
    return false;
  }
};

// Keys and clicks given while a run goes on reach nothing, during the run
// or after it: the pattern box keeps its text, the display its rows, no
// second run starts, and the save dialog that follows opens with its
// proposed name, unconfirmed.
TEST_F(MainWindowTest, InputDuringARunReachesNothing) {
  TempDir dir;
  // Enough logs that the run lasts several repaints on a fast machine.
  constexpr int kLogs = 12000;
  for (int i = 0; i < kLogs; ++i) {
    WriteFile(dir / ("Log" + std::to_string(100000 + i) + ".txt"), "Test Date: d\n");
  }
  const std::vector<std::string> before = testing_support::FolderEntries(dir.path());
  const QString pattern = QString::fromStdString(dir / "Log*.txt");
  SetPattern(pattern);
  form_->FilesEdit->setFocus();
  QTRY_VERIFY(form_->FilesEdit->hasFocus());
  // Given at each repaint during the run, and as each batch of rows goes
  // in (the last one too, after the last repaint): typing, Enter, and a
  // click on Collect, both queued as the window system does and straight
  // to the widgets.
  InputWatch input;
  int batches = 0, repaints = 0;
  bool giving = false;  // typing into the display changes it too
  const auto give_input = [&] {
    if (giving) return;
    giving = true;
    input.recording = true;
    QueueKey(Qt::Key_Z, "z");
    QueueKey(Qt::Key_Return, "\r");
    QueueClick(form_->CollectButton);
    QTest::keyClick(form_->FilesEdit, Qt::Key_Z);
    QTest::keyClick(form_->ResultMemo, Qt::Key_Z);
    QTest::mouseClick(form_->CollectButton, Qt::LeftButton);
    giving = false;
  };
  QObject::connect(form_->ResultMemo, &TMemo::textChanged, [&] {
    ++batches;
    give_input();
  });
  PaintWatch watch(form_->ResultMemo, [&] {
    if (batches == 0 || ActiveDialog() != nullptr) return;
    ++repaints;
    give_input();
  });
  QString proposed;
  {
    ModalScript script({[&](QWidget* modal) {
      auto* dialog = qobject_cast<FileSaveDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      proposed = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
      dialog->reject();
    }});
    Collect();
  }
  EXPECT_GT(batches, 1);
  EXPECT_GT(repaints, 0);
  EXPECT_EQ(input.reached.join(", ").toStdString(), "");
  EXPECT_TRUE(QRegularExpression(R"(^\d{8} \d{6}\.csv$)").match(proposed).hasMatch())
      << proposed.toStdString();
  EXPECT_EQ(form_->FilesEdit->text().toStdString(), pattern.toStdString());
  EXPECT_EQ(Memo().count('\n'), kLogs);  // the header and a row a log
  EXPECT_FALSE(Memo().contains('z'));
  EXPECT_EQ(testing_support::FolderEntries(dir.path()), before);
}

// Rows wider than the display (64 to 100 channels make 464 characters and
// more): at each repaint of a run and at its end the newest row is in view
// from its first character, wherever the user had scrolled before; and the
// busy cursor shows over the window while the run goes on, and only then.
TEST_F(MainWindowTest, NewestRowInViewFromItsStart) {
  TempDir dir;
  std::string log = "Test Date: 2024-03-07 08:00:00\n";
  for (int channel = 0; channel < 100; ++channel) {
    log += "Test Result Channel " + std::to_string(channel) + " Volts DC measured: 12.3456\n";
  }
  for (int i = 0; i < 3000; ++i) WriteFile(dir / ("Log" + std::to_string(1000 + i) + ".txt"), log);
  SetPattern(QString::fromStdString(dir / "Log*.txt"));
  TMemo* memo = form_->ResultMemo;
  memo->setPlainText(QString(40, '\n') + QString(2000, 'x'));
  QTRY_VERIFY(memo->horizontalScrollBar()->maximum() > 0);
  memo->horizontalScrollBar()->setValue(memo->horizontalScrollBar()->maximum());
  memo->verticalScrollBar()->setValue(0);

  // What the display shows at a repaint: its scroll offsets, whether the
  // last line is in view, and the cursor over the window.
  struct View {
    int left = 0;
    bool last_line_seen = false;
    bool busy = false;
  };
  const auto view = [&] {
    const QRect last = memo->lineRect(memo->lineCount() - 1);
    const QCursor* cursor = QApplication::overrideCursor();
    return View{memo->horizontalScrollBar()->value(), memo->viewport()->rect().contains(last),
                cursor != nullptr && cursor->shape() == Qt::BusyCursor};
  };
  std::vector<View> during;
  PaintWatch watch(memo->viewport(), [&] {
    if (memo->lineCount() > 42 && ActiveDialog() == nullptr) {
      during.push_back(view());
    }
  });
  View at_end;
  {
    ModalScript script({[&](QWidget* modal) {
      at_end = view();
      RefuseDialog()(modal);
    }});
    Collect();
  }
  ASSERT_FALSE(during.empty());
  for (std::size_t i = 0; i < during.size(); ++i) {
    EXPECT_EQ(during[i].left, 0) << "repaint " << i;
    EXPECT_TRUE(during[i].last_line_seen) << "repaint " << i;
    EXPECT_TRUE(during[i].busy) << "repaint " << i;
  }
  EXPECT_EQ(at_end.left, 0);
  EXPECT_TRUE(at_end.last_line_seen);
  EXPECT_FALSE(at_end.busy);
  EXPECT_EQ(memo->lineCount(), 41 + 3001);
}

}  // namespace

int main(int argc, char** argv) {
  // A home of the tests' own, and in it a configuration folder that holds
  // what Qt's file dialog would keep there: the window must neither read
  // nor change it.
  TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  WriteFile(home / ".config/QtProject.conf", kPlantedDialogSettings);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLocal8Bit(ui::ApplicationTitleFor(argv[0])));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
