// How a field of the result table becomes a cell of a workbook: the one
// rule that decides each cell's type and how it shows. A cell is a number
// or a date only when a spreadsheet shows exactly the field's text;
// anything else is a text cell holding that text.
#ifndef LOGCOLLECTOR_COLLECT_WORKBOOK_CELL_H_
#define LOGCOLLECTOR_COLLECT_WORKBOOK_CELL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace collect {

enum class CellType { kEmpty, kText, kNumber, kDateTime };

// How a number cell shows its value: an optional "+" before it, the digits
// after the point, and for a value written with an exponent the exponent's
// least digits and whether a positive exponent shows its "+".
struct NumberLook {
  bool plus = false;
  int decimals = 0;
  int exponent_digits = 0;  // 0: no exponent
  bool exponent_plus = false;

  bool operator==(const NumberLook&) const = default;
};

// The shapes of ISO-style dates that become date-time cells.
enum class DateLook {
  kDate,              // 2024-03-07
  kDateMinutes,       // 2024-03-07 08:00
  kDateSeconds,       // 2024-03-07 08:00:00
  kDateTMinutes,      // 2024-03-07T08:00
  kDateTSeconds,      // 2024-03-07T08:00:00
};

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct WorkbookCell {
  CellType type = CellType::kEmpty;
  NumberLook number_look;  // kNumber: its value is the text itself
  DateTime date;      // kDateTime
  DateLook date_look = DateLook::kDate;
};

// The cell for field `column` of a data row (0 the date, 1 the CSN, then
// the values) holding `text`:
// - the date is a date-time for a valid ISO-style date, optionally with a
//   time of hours and minutes, optionally seconds, after a blank or a "T"
//   (years 1901 to 9999), and text otherwise;
// - the CSN is always text;
// - a value is a number when it is a plain decimal (optional "-", digits
//   without a leading zero before another digit, optional "." and digits;
//   not a negative zero) of at most 15 significant digits and 15 decimals,
//   optionally with a leading "+" or an exponent ("E", optional sign,
//   digits; a mantissa of one digit 1 to 9 before its point, and no
//   negative zero exponent), and text otherwise.
// An empty field is an empty cell in every column.
WorkbookCell CellFor(std::size_t column, std::string_view text);

// The spreadsheet number format that shows a number of `look` exactly as
// its text was written ("0.000", "\"+\"0.0", "0.00E+00").
std::string NumberFormat(const NumberLook& look);
// The number format that shows a date of `look` as it was written
// ("yyyy-mm-dd hh:mm:ss").
std::string DateFormat(DateLook look);

// `text` as UTF-8: unchanged when it is well-formed UTF-8, else each byte
// taken as its Windows-1252 character (see LegacyCharacter).
std::string_view TextAsUtf8(std::string_view text, std::string* buffer);

// A row of the CSV table as UTF-8, each field as TextAsUtf8 takes it: the
// window shows a row's texts as the workbook holds them, a UTF-8 name
// beside one that is not.
std::string_view RowAsUtf8(std::string_view row, std::string* buffer);

// The number of characters (Unicode code points) of UTF-8 `text`.
std::size_t CharacterCount(std::string_view text);

// Appends UTF-8 `text` (as TextAsUtf8 gives it) as the content of an XML
// element of a workbook, in a form every reader takes back as `text`:
// "&", "<" and ">" as entities; each character XML 1.0 cannot hold (the
// control characters but tab and line feed, U+FFFE, U+FFFF) and the
// carriage return (which XML reads back as a line feed) as the workbook's
// code "_xHHHH_"; and the "_" of a text that looks like such a code
// ("_x0041_") as "_x005F_".
void AppendWorkbookXml(std::string_view text, std::string* xml);

// The spreadsheet's serial number of `date`: the days since 1899-12-30
// and the time as a fraction of a day, as the double nearest that exact
// value.
double DateSerial(const DateTime& date);

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_WORKBOOK_CELL_H_
