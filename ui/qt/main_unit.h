// The main window: the log pattern box, the Collect button, the result
// display and the save dialog. The window only calls the collection core;
// what a run does is decided there.
#ifndef LOGCOLLECTOR_UI_QT_MAIN_UNIT_H_
#define LOGCOLLECTOR_UI_QT_MAIN_UNIT_H_

#include <QString>
#include <QWidget>
#include <optional>

#include "ui/qt/save_dialog.h"
#include "ui/window_rules.h"

class QFont;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class RunProgressBar;
class TMemo;

class TForm1 : public QWidget {
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QGroupBox* FilesGroup;
  QLineEdit* FilesEdit;
  QWidget* Panel1;
  QPushButton* CollectButton;
  QLabel* Label1;
  TMemo* ResultMemo;
  TSaveDialog SaveEm;

  // Runs once the controls exist, before the window is shown: gives the
  // window the desktop's message font and lets FilesEdit span its box.
  void FormCreate(QObject* Sender);
  // Runs when the window goes. Nothing to do: Qt's parents free their
  // children.
  void FormDestroy(QObject* Sender);
  // The Collect command: one collection run over the pattern in
  // FilesEdit, its rows appended to ResultMemo as they are made, then the
  // save dialog. A pattern without "*" only beeps. An error ends the run
  // with a message box; the rows shown so far stay.
  void CollectButtonClick(QObject* Sender);

 private:
  // Has the save dialog built for the next run while nobody waits.
  void PrepareSaveDialog();

  // Shown in Panel1, right of the button, while a long run works.
  RunProgressBar* progress_ = nullptr;
};

// The one main window, from its construction until the program ends.
extern TForm1* Form1;

// Sets `font` to the desktop's message font face at the size that font's
// pixel height gives (MessageFontPointSize); when the desktop names no
// message font, to "Tahoma" at the font's current size. Only face and size
// change.
void ApplyMessageFont(QFont& font);

// The desktop's message font. Empty when the desktop does not tell.
using MessageFont = ui::MessageFont;
// Where ApplyMessageFont asks; tests put another source in.
extern std::optional<MessageFont> (*GetMessageFont)();

// Sounds the desktop's beep; tests put another function in.
extern void (*SystemBeep)();

// The program's error box: `text`, the error icon, one OK button, and the
// application's title as its caption. Modal to `parent`.
void ShowErrorBox(QWidget* parent, const QString& text);

#endif  // LOGCOLLECTOR_UI_QT_MAIN_UNIT_H_
