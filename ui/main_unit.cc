#include "ui/main_unit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "collect/collect_error.h"
#include "collect/collection_run.h"
#include "collect/save.h"
#include "platform/platform.h"

TForm1* Form1 = nullptr;

namespace {

constexpr int kBorder = 4;
constexpr int kButtonLeft = 144;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 24;

std::optional<MessageFont> DesktopMessageFont() {
  const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (font.family().isEmpty()) return std::nullopt;
  int pixels = font.pixelSize();
  if (pixels <= 0) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    pixels = static_cast<int>(std::lround(font.pointSizeF() * dpi / 72.0));
  }
  if (pixels <= 0) return std::nullopt;
  return MessageFont{font.family(), -pixels};
}

void DesktopBeep() { QApplication::beep(); }

// Rows are bytes; they are shown as UTF-8 where they are, and otherwise
// byte for byte as Latin-1, so that no byte is hidden. Most rows are
// ASCII, which both read alike.
QString DisplayText(const std::string& row) {
  const QByteArrayView bytes(row.data(), static_cast<qsizetype>(row.size()));
  if (std::all_of(row.begin(), row.end(), [](char c) { return c >= 0; })) {
    return QString::fromLatin1(bytes);
  }
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(bytes);
  if (utf8.hasError()) text = QString::fromLatin1(bytes);
  return text;
}

// Adds `lines` (separated by '\n') as the memo's new last lines, after
// whatever the memo shows, and keeps the view at the bottom when it was
// there.
void AppendLines(QPlainTextEdit* memo, const QString& lines) {
  QScrollBar* scroll = memo->verticalScrollBar();
  const bool at_bottom = scroll->value() == scroll->maximum();
  QTextCursor cursor(memo->document());
  cursor.movePosition(QTextCursor::End);
  if (!cursor.block().text().isEmpty()) cursor.insertBlock();
  cursor.insertText(lines);
  if (at_bottom) scroll->setValue(scroll->maximum());
}

// Keyboard rules the widgets do not follow by themselves in a window that
// is no dialog, and the place of the progress bar.
class FormRules : public QObject {
 public:
  FormRules(TForm1* form, QProgressBar* progress)
      : QObject(form), form_(form), progress_(progress) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        return EnterPressed(static_cast<QKeyEvent*>(event));
      case QEvent::FocusIn:
        // The whole pattern is selected whenever the box is entered other
        // than by a click, so that typing replaces it.
        if (watched == form_->FilesEdit &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) {
          form_->FilesEdit->selectAll();
        }
        return false;
      case QEvent::Resize:
        if (watched == form_->Panel1) PlaceProgressBar();
        return false;
      default:
        return false;
    }
  }

 private:
  // Enter in the pattern box or on the button clicks the button, as the
  // default button of a dialog would; with Shift, Ctrl or Alt it does
  // nothing at all.
  bool EnterPressed(QKeyEvent* key) {
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    const Qt::KeyboardModifiers held =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (held == Qt::NoModifier) form_->CollectButton->click();
    return true;
  }

  void PlaceProgressBar() {
    const int left = kButtonLeft + kButtonWidth + 8;
    progress_->setGeometry(left, 0, std::max(0, form_->Panel1->width() - left - kBorder),
                           kButtonHeight);
  }

  TForm1* form_;
  QProgressBar* progress_;
};

// Shows a run's rows in the memo as they come, keeps the window painted
// during a long run, and shows its progress once it lasts. Rows reach the
// memo together at each repaint: one insertion lays out and scrolls once,
// where one per row would cost more than the whole run.
class MemoSink : public collect::RunSink {
 public:
  MemoSink(QPlainTextEdit* memo, QProgressBar* progress) : memo_(memo), progress_(progress) {
    clock_.start();
  }
  // Also when an error ends the run: the rows made so far are shown.
  ~MemoSink() override {
    Flush();
    progress_->hide();
  }

  void RowCompleted(const std::string& row) override {
    if (!pending_.isEmpty()) pending_ += '\n';
    pending_ += DisplayText(row);
    KeepPainted();
  }

  void Progress(std::size_t logs_read, std::size_t logs_total) override {
    logs_read_ = logs_read;
    logs_total_ = logs_total;
    KeepPainted();
  }

 private:
  // Paints what changed, at most every 40 ms: no input is taken, so no
  // second run can start, and what the user types waits for the end.
  void KeepPainted() {
    if (clock_.elapsed() - last_paint_ < 40) return;
    Flush();
    // The bar repaints itself on every new value: it gets one per paint.
    if (clock_.elapsed() >= 500) {
      progress_->setMaximum(static_cast<int>(std::min<std::size_t>(logs_total_, INT32_MAX)));
      progress_->setValue(static_cast<int>(std::min<std::size_t>(logs_read_, INT32_MAX)));
      progress_->show();
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    last_paint_ = clock_.elapsed();
  }

  void Flush() {
    if (pending_.isEmpty()) return;
    AppendLines(memo_, pending_);
    pending_.clear();
  }

  QPlainTextEdit* memo_;
  QProgressBar* progress_;
  QString pending_;  // rows not yet in the memo
  std::size_t logs_read_ = 0;
  std::size_t logs_total_ = 0;
  QElapsedTimer clock_;
  qint64 last_paint_ = 0;
};

std::string ToBytes(const QString& text) { return text.toLocal8Bit().toStdString(); }
QString FromBytes(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

std::optional<MessageFont> (*GetMessageFont)() = DesktopMessageFont;
void (*SystemBeep)() = DesktopBeep;

int MessageFontPointSize(int height) {
  return static_cast<int>(std::nearbyint(height * -0.75));
}

int MulDiv(int a, int b, int c) {
  long long product = static_cast<long long>(a) * b;
  long long divisor = c;
  if (divisor < 0) {
    product = -product;
    divisor = -divisor;
  }
  const long long half = divisor / 2;
  return static_cast<int>((product >= 0 ? product + half : product - half) / divisor);
}

void ApplyMessageFont(QFont& font) {
  const std::optional<MessageFont> message = GetMessageFont();
  int size = 0;
  if (message) {
    size = MessageFontPointSize(message->height);
    if (!message->face.isEmpty()) font.setFamily(message->face.left(31));
  } else {
    size = std::abs(font.pointSize());
    font.setFamily("Tahoma");
  }
  font.setPointSize(size);
}

QString ApplicationTitleFor(const QString& executable_path) {
  const QString name = QFileInfo(executable_path).fileName();
  const QString stem = name.left(name.indexOf('.'));
  return stem.left(1) + stem.mid(1).toLower();
}

void ShowErrorBox(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text,
                  QMessageBox::Ok, parent);
  box.exec();
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  Form1 = this;
  setWindowTitle("Form1");
  setAutoFillBackground(true);
  // The design font, replaced by FormCreate.
  QFont design("MS Sans Serif");
  design.setPointSize(8);
  setFont(design);

  Label1 = new QLabel("The * is where various CSN#s go.", this);
  Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Label1->setAutoFillBackground(true);
  Label1->setFixedHeight(24);

  FilesGroup = new QGroupBox("Log Files", this);
  FilesGroup->setFixedHeight(41);
  FilesEdit = new QLineEdit(FilesGroup);
  FilesEdit->setText(QDir::homePath() + "/Quorvel/Data Directory/Default/ContTestLog*.txt");
  FilesEdit->setGeometry(8, 16, 366, 21);

  Panel1 = new QWidget(this);
  Panel1->setFixedHeight(32);
  CollectButton = new QPushButton("Collect", Panel1);
  CollectButton->setGeometry(kButtonLeft, 0, kButtonWidth, kButtonHeight);
  CollectButton->setDefault(true);
  progress_ = new QProgressBar(Panel1);
  progress_->hide();

  ResultMemo = new QPlainTextEdit(this);
  ResultMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  ResultMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ResultMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ResultMemo->setTabChangesFocus(true);

  SaveEm.DefaultExt = "csv";
  SaveEm.Filter = "Comma-Separated Values(*.csv)|*.csv|All Files(*.*)|*.*";
  SaveEm.Title = QString("Save As") + QChar(0x2026);

  // Top to bottom: the group box, the label, the button's band, and the
  // result display taking the rest.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  layout->setSpacing(0);
  layout->addWidget(FilesGroup);
  layout->addWidget(Label1);
  layout->addWidget(Panel1);
  layout->addWidget(ResultMemo, 1);

  setTabOrder(FilesEdit, CollectButton);
  setTabOrder(CollectButton, ResultMemo);

  auto* rules = new FormRules(this, progress_);
  FilesEdit->installEventFilter(rules);
  CollectButton->installEventFilter(rules);
  Panel1->installEventFilter(rules);
  connect(CollectButton, &QPushButton::clicked, this, [this] { CollectButtonClick(CollectButton); });

  resize(376 + 2 * kBorder, 445 + 2 * kBorder);
  FormCreate(this);
  FilesEdit->setFocus();
}

TForm1::~TForm1() {
  FormDestroy(this);
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::FormCreate(QObject*) {
  QFont font = this->font();
  ApplyMessageFont(font);
  setFont(font);
  // The pattern box spans its group box and follows its width.
  auto* group_layout = new QVBoxLayout(FilesGroup);
  group_layout->setContentsMargins(2, 0, 2, 0);
  group_layout->addWidget(FilesEdit, 0, Qt::AlignTop);
}

void TForm1::FormDestroy(QObject*) {}

void TForm1::CollectButtonClick(QObject*) {
  // Input waits while a run works, but a queued click must not start a
  // second run inside the first.
  if (running_) return;
  running_ = true;
  const bool undo = ResultMemo->isUndoRedoEnabled();
  // An undo step per row would cost tens of megabytes on a long run.
  ResultMemo->setUndoRedoEnabled(false);
  try {
    collect::RunResult result;
    {
      MemoSink sink(ResultMemo, progress_);
      result = collect::RunCollection(ToBytes(FilesEdit->text()), sink);
    }
    if (!result.has_star) {
      SystemBeep();
    } else {
      // The stamp tells when the collection finished, not when the user
      // confirmed.
      const platform::LocalTime finished = platform::GetLocalTime();
      SaveEm.InitialDir = FromBytes(collect::InitialFolder(result.folder));
      SaveEm.FileName = FromBytes(collect::SuggestedFileName(result.folder, finished));
      if (SaveEm.Execute(this)) collect::WriteResultFile(ToBytes(SaveEm.FileName), result.rows);
    }
  } catch (const std::exception& error) {
    // The run's own failures (CollectError) and anything else alike: no
    // exception may pass into Qt's event loop.
    ShowErrorBox(this, FromBytes(collect::MessageAsShown(error.what())));
  }
  ResultMemo->setUndoRedoEnabled(undo);
  running_ = false;
}
