// The result display as screen readers see it: an editable, multi-line
// text with the text, caret, selection and edit calls of Qt's
// accessibility interfaces, its lines the rows. Offsets count UTF-16 units
// of the display's text with its lines joined by '\n'.
#ifndef LOGCOLLECTOR_UI_QT_RESULT_MEMO_ACCESSIBLE_H_
#define LOGCOLLECTOR_UI_QT_RESULT_MEMO_ACCESSIBLE_H_

// Registers the interface with Qt's accessibility, once; every result
// display calls it when it is made.
void InstallResultMemoAccessibility();

#endif  // LOGCOLLECTOR_UI_QT_RESULT_MEMO_ACCESSIBLE_H_
