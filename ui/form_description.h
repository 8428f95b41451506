// What the main window is made of, as both windows build it: its texts,
// the design font and the places of its controls in pixels at 96 pixels
// per inch. Each toolkit scales and lays these out its own way; the values
// live here once.
#ifndef LOGCOLLECTOR_UI_FORM_DESCRIPTION_H_
#define LOGCOLLECTOR_UI_FORM_DESCRIPTION_H_

namespace ui::form {

// A control's place in its parent: left, top, width, height.
struct Place {
  int left, top, width, height;
};

inline constexpr int kDesignDpi = 96;

inline constexpr char kCaption[] = "Form1";
// The outer size of the window and the inner area its controls fill, inside
// a border of kBorderWidth on every side.
inline constexpr int kOuterWidth = 392;
inline constexpr int kOuterHeight = 480;
inline constexpr int kInnerWidth = 376;
inline constexpr int kInnerHeight = 445;
inline constexpr int kBorderWidth = 4;

inline constexpr char kDesignFace[] = "MS Sans Serif";
inline constexpr int kDesignFontHeight = -11;  // pixels: 8 points at 96 per inch

// The bands stacked from the top; the result display takes the rest.
inline constexpr Place kFilesGroupPlace{0, 0, kInnerWidth, 41};
inline constexpr Place kLabelPlace{0, 41, kInnerWidth, 24};
inline constexpr Place kPanelPlace{0, 65, kInnerWidth, 32};
inline constexpr Place kResultMemoPlace{0, 97, kInnerWidth, 348};
// Inside the group box and the panel.
inline constexpr Place kFilesEditPlace{8, 16, 366, 21};
inline constexpr Place kCollectButtonPlace{144, 0, 88, 24};

inline constexpr char kFilesGroupCaption[] = "Log Files";
inline constexpr char kLabelCaption[] = "The * is where various CSN#s go.";
inline constexpr char kCollectButtonCaption[] = "Collect";

// The save dialog's file types and default extension.
inline constexpr char kSaveFilter[] =
    "Comma-Separated Values(*.csv)|*.csv|All Files(*.*)|*.*|Excel Workbook(*.xlsx)|*.xlsx|"
    "HTML Report(*.html)|*.html";
inline constexpr char kSaveDefaultExt[] = "csv";

}  // namespace ui::form

#endif  // LOGCOLLECTOR_UI_FORM_DESCRIPTION_H_
