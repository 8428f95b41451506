#include "ui/qt/main_unit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ui/form_description.h"
#include "ui/qt/queued_input.h"
#include "ui/qt/result_memo.h"
#include "ui/qt/screen_fit.h"
#include "ui/window_rules.h"

TForm1* Form1 = nullptr;

// The run's progress: logs read of the total; while the folder is listed,
// a busy bar that counts the names found so far.
class RunProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

  void ShowListing(std::size_t names_found) {
    names_found_ = names_found;
    setRange(0, 0);
    update();  // a busy bar repaints by itself, but not for a new count
  }
  void ShowReading(std::size_t logs_read, std::size_t logs_total) {
    setRange(0, static_cast<int>(std::min<std::size_t>(logs_total, INT32_MAX)));
    setValue(static_cast<int>(std::min<std::size_t>(logs_read, INT32_MAX)));
  }

  // Qt shows no text on a busy bar; this one shows the count, its digits
  // grouped as the user's locale groups them.
  QString text() const override {
    if (minimum() == 0 && maximum() == 0) {
      const QString count = QLocale().toString(static_cast<qulonglong>(names_found_));
      return QString("%1 logs found").arg(count);
    }
    return QProgressBar::text();
  }

 private:
  std::size_t names_found_ = 0;
};

namespace {

namespace form = ui::form;

// The window as screen readers see it: a window that says when it is busy
// with a run, which takes no input until it ends.
constexpr char kBusyProperty[] = "logcollectorBusy";

class FormAccessible : public QAccessibleWidget {
 public:
  explicit FormAccessible(QWidget* form) : QAccessibleWidget(form, QAccessible::Window) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.busy = widget()->property(kBusyProperty).toBool();
    return state;
  }
};

QAccessibleInterface* FormFactory(const QString&, QObject* object) {
  auto* form = dynamic_cast<TForm1*>(object);
  return form != nullptr ? new FormAccessible(form) : nullptr;
}

void MarkBusy(QWidget* form, bool busy) {
  form->setProperty(kBusyProperty, busy);
  QAccessible::State changed;
  changed.busy = true;
  QAccessibleStateChangeEvent event(form, changed);
  QAccessible::updateAccessibility(&event);
}

QRect ToRect(const form::Place& place) {
  return QRect(place.left, place.top, place.width, place.height);
}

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
  return MessageFont{font.family().toStdString(), -pixels};
}

void DesktopBeep() { QApplication::beep(); }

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
    const QRect button = form_->CollectButton->geometry();
    const int left = button.right() + 1 + 8;
    progress_->setGeometry(left, button.top(),
                           std::max(0, form_->Panel1->width() - left - form::kBorderWidth),
                           button.height());
  }

  TForm1* form_;
  QProgressBar* progress_;
};

std::string ToBytes(const QString& text) { return text.toLocal8Bit().toStdString(); }
QString FromBytes(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The pattern box's text as the run takes it: a path pasted in quotes
// loses them (ui::PatternWithoutQuotes), and a leading "~/" is the user's
// home folder, as in the desktop's file dialogs. Nothing else is
// expanded; blanks stay.
std::string PatternWithHome(const QString& typed) {
  const QString text = FromBytes(ui::PatternWithoutQuotes(ToBytes(typed)));
  if (!text.startsWith("~/")) return ToBytes(text);
  QByteArray home = QFile::encodeName(QDir::homePath());
  if (home.endsWith('/')) home.chop(1);  // a home of "/"
  return home.toStdString() + ToBytes(text.mid(1));
}

// This program keeps no settings: what it knows at start is what it was
// built with. Qt's own file dialog would keep its folder history and last
// folder in a settings file of the user's (QtProject.conf) and read them
// back at the next start; Qt's settings get a place that can never hold a
// file, so that nothing is written there and nothing read.
void KeepNoSettings() {
  static const QString kNowhere = QStringLiteral("/dev/null");
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
      QSettings::setPath(format, scope, kNowhere);
    }
  }
}

// The Collect command's window, over the form's controls, for the length
// of one command. While the run goes on it drops the user's input to every
// window of the program, and keeps a request to close the form from
// closing it under the run: the command ends the run at its next repaint
// and the form closes then.
class QtCollectWindow : public QObject, public ui::CollectWindow {
 public:
  QtCollectWindow(TForm1* form, RunProgressBar* progress) : form_(form), progress_(progress) {
    form_->installEventFilter(this);
  }
  ~QtCollectWindow() override {
    if (busy_) ShowBusy(false);
    form_->removeEventFilter(this);
  }

  void AppendRows(std::span<const std::string_view> rows,
                  const std::shared_ptr<const void>& storage) override {
    form_->ResultMemo->appendLines(rows, storage);
  }

  void ShowProgress(std::size_t done, std::size_t total, bool listing) override {
    if (listing) {
      progress_->ShowListing(done);  // the total is not known yet
    } else {
      progress_->ShowReading(done, total);
    }
    progress_->show();
  }

  void HideProgress() override { progress_->hide(); }

  // Everything is handled, input too (and dropped): under X, Qt counts the
  // window manager's request to close as input.
  void ProcessPaintMessages() override { QCoreApplication::processEvents(); }

  bool CloseRequested() const override { return close_requested_; }

  void ShowBusy(bool busy) override {
    if (busy == busy_) return;
    busy_ = busy;
    MarkBusy(form_, busy);
    if (busy) {
      QApplication::setOverrideCursor(Qt::BusyCursor);
      QCoreApplication::instance()->installEventFilter(this);
    } else {
      QCoreApplication::instance()->removeEventFilter(this);
      QApplication::restoreOverrideCursor();
    }
  }

  // The input still on its way is handled while ShowBusy's filter drops it.
  void DiscardUserInput() override { HandleQueuedEvents(form_->windowHandle()); }

  void Beep() override { SystemBeep(); }

  bool ExecuteSaveDialog(const std::string& initial_dir, std::string* file_name) override {
    form_->SaveEm.InitialDir = FromBytes(initial_dir);
    form_->SaveEm.FileName = FromBytes(*file_name);
    if (!form_->SaveEm.Execute(form_)) return false;
    *file_name = ToBytes(form_->SaveEm.FileName);
    return true;
  }

  void ShowError(const std::string& text) override { ShowErrorBox(form_, FromBytes(text)); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == form_ && event->type() == QEvent::Close) {
      close_requested_ = true;
      event->ignore();
      return true;
    }
    return busy_ && IsUserInput(*event);
  }

 private:
  TForm1* form_;
  RunProgressBar* progress_;
  bool close_requested_ = false;
  bool busy_ = false;  // the run goes on: input is dropped
};

}  // namespace

std::optional<MessageFont> (*GetMessageFont)() = DesktopMessageFont;
void (*SystemBeep)() = DesktopBeep;

void ApplyMessageFont(QFont& font) {
  const ui::FontChoice choice = ui::ChooseMessageFont(
      GetMessageFont(), font.family().toStdString(), font.pointSize());
  font.setFamily(QString::fromStdString(choice.face));
  font.setPointSize(choice.point_size);
}

void ShowErrorBox(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text,
                  QMessageBox::Ok, parent);
  box.exec();
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  Form1 = this;
  static const bool accessible = (QAccessible::installFactory(FormFactory), true);
  (void)accessible;
  KeepNoSettings();
  setWindowTitle(form::kCaption);
  setAutoFillBackground(true);
  // The design font, replaced by FormCreate.
  QFont design(form::kDesignFace);
  design.setPointSize(-ui::MulDiv(form::kDesignFontHeight, 72, form::kDesignDpi));
  setFont(design);

  Label1 = new QLabel(form::kLabelCaption, this);
  Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Label1->setAutoFillBackground(true);
  Label1->setFixedHeight(form::kLabelPlace.height);

  FilesGroup = new QGroupBox(form::kFilesGroupCaption, this);
  FilesGroup->setFixedHeight(form::kFilesGroupPlace.height);
  FilesEdit = new QLineEdit(FilesGroup);
  FilesEdit->setText("~/Quorvel/Data Directory/Default/ContTestLog*.txt");
  FilesEdit->setGeometry(ToRect(form::kFilesEditPlace));

  Panel1 = new QWidget(this);
  Panel1->setFixedHeight(form::kPanelPlace.height);
  CollectButton = new QPushButton(form::kCollectButtonCaption, Panel1);
  CollectButton->setGeometry(ToRect(form::kCollectButtonPlace));
  CollectButton->setDefault(true);
  progress_ = new RunProgressBar(Panel1);
  progress_->setAccessibleName("Run progress");
  progress_->hide();

  ResultMemo = new TMemo(this);
  ResultMemo->setAccessibleName("Results");
  ResultMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ResultMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  SaveEm.DefaultExt = form::kSaveDefaultExt;
  SaveEm.Filter = form::kSaveFilter;
  SaveEm.Title = QString("Save As") + QChar(0x2026);

  // Top to bottom: the group box, the label, the button's band, and the
  // result display taking the rest.
  auto* layout = new QVBoxLayout(this);
  const int border = form::kBorderWidth;
  layout->setContentsMargins(border, border, border, border);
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

  resize(form::kInnerWidth + 2 * border, form::kInnerHeight + 2 * border);
  FormCreate(this);
  FitToScreenWhenShown(this);
  FilesEdit->setFocus();
  PrepareSaveDialog();
}

void TForm1::PrepareSaveDialog() {
  // Once the event loop is idle: the window shows first.
  QTimer::singleShot(0, this, [this] { SaveEm.Prepare(this); });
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
  // The window is never so narrow that the button's caption is cut: the
  // button is as wide as its caption needs in the font it now has, and
  // the panel keeps room for it where it stands.
  const form::Place& button = form::kCollectButtonPlace;
  CollectButton->resize(std::max(button.width, CollectButton->sizeHint().width()),
                        CollectButton->height());
  Panel1->setMinimumWidth(button.left + CollectButton->width());
}

void TForm1::FormDestroy(QObject*) {}

void TForm1::CollectButtonClick(QObject*) {
  ui::CollectOutcome outcome;
  {
    QtCollectWindow window(this, progress_);
    outcome = ui::RunCollectCommand(PatternWithHome(FilesEdit->text()), window);
  }
  // Closing the window during a run ends the program, as at any other time.
  if (outcome == ui::CollectOutcome::kClosed) {
    close();
    return;
  }
  PrepareSaveDialog();  // the one shown is gone
}
