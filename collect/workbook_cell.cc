/*
 * Sorts a result field into an empty, text, number or date cell by its column and its characters,
 * and makes the format strings, date serials and escaped text that go with it. CellFor hands the
 * field to a date or a number parser; both move a cursor through the text and settle for a text
 * cell at the first misfit. The look they record is what NumberFormat and DateFormat turn into a
 * format. Texts go through TextAsUtf8 first, since CharacterCount and AppendWorkbookXml read their
 * input as UTF-8.
 */
#include "collect/workbook_cell.h"

#include <charconv>

#include "collect/utf8.h"

namespace collect {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `*at` as a number.
bool ReadDigits(std::string_view text, std::size_t* at, int count, int* value) {
  // Tested first so that the loop can index freely. On failure `*at` and `*value` stay as they
  // were.
  if (*at + count > text.size()) return false;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[*at + i];
    if (!IsDigit(c)) return false;
    result = result * 10 + (c - '0');
  }
  *at += count;
  *value = result;
  return true;
}

bool Expect(std::string_view text, std::size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

// `month` indexes the table unchecked and must be 1 to 12; DateCell tests that before it calls.
// February has 29 days in 2000 and 2024, 28 in 2100.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

WorkbookCell DateCell(std::string_view text) {
  WorkbookCell cell;
  // Text until proven otherwise: each early return below gives a text cell, and the type changes
  // only once the whole field has been read.
  cell.type = CellType::kText;
  DateTime d;
  std::size_t at = 0;
  if (!ReadDigits(text, &at, 4, &d.year) || !Expect(text, &at, '-') ||
      !ReadDigits(text, &at, 2, &d.month) || !Expect(text, &at, '-') ||
      !ReadDigits(text, &at, 2, &d.day)) {
    return cell;
  }
  // Before 1901 spreadsheets disagree about the calendar (1900 is taken
  // for a leap year); no test station logs such dates.
  if (d.year < 1901 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > DaysInMonth(d.year, d.month)) {
    return cell;
  }
  DateLook look = DateLook::kDate;
  // A field that ends after the day is a bare date. A separator demands hours and minutes, so
  // "2024-03-07 " stays text.
  if (at < text.size()) {
    const bool t = text[at] == 'T';
    if (!t && text[at] != ' ') return cell;
    ++at;
    if (!ReadDigits(text, &at, 2, &d.hour) || !Expect(text, &at, ':') ||
        !ReadDigits(text, &at, 2, &d.minute) || d.hour > 23 || d.minute > 59) {
      return cell;
    }
    look = t ? DateLook::kDateTMinutes : DateLook::kDateMinutes;
    if (at < text.size()) {
      if (!Expect(text, &at, ':') || !ReadDigits(text, &at, 2, &d.second) || d.second > 59) {
        return cell;
      }
      look = t ? DateLook::kDateTSeconds : DateLook::kDateSeconds;
    }
    // Anything left over, such as a zone or a fraction of a second, would be lost in a date cell.
    if (at != text.size()) return cell;
  }
  cell.type = CellType::kDateTime;
  cell.date = d;
  cell.date_look = look;
  return cell;
}

// The digits from `*at` on: how many, and how many are significant (all
// from the first that is not 0 on, or all when `significant_started`).
struct DigitRun {
  int count = 0;
  int significant = 0;
  // Also true for a run without digits, so a missing fraction counts as zero in the test for a
  // negative zero.
  bool all_zero = true;
};

// The fraction continues the count of the whole part: in "0.050" its significant digits are 2 (the
// 5 and the last 0), in "1.050" they are 3.
DigitRun ReadDigitRun(std::string_view text, std::size_t* at, bool significant_started) {
  DigitRun run;
  for (; *at < text.size() && IsDigit(text[*at]); ++*at) {
    ++run.count;
    if (text[*at] != '0') {
      run.all_zero = false;
      significant_started = true;
    }
    if (significant_started) ++run.significant;
  }
  return run;
}

// "-12.50" gives 2 whole and 2 fraction digits, 4 of them significant, so it is a number with 2
// decimals.
WorkbookCell ValueCell(std::string_view text) {
  WorkbookCell cell;
  cell.type = CellType::kText;
  std::size_t at = 0;
  NumberLook look;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    // Only the plus goes into the look; a minus belongs to the value itself.
    look.plus = text[at] == '+';
    negative = text[at] == '-';
    ++at;
  }
  const std::size_t digits_begin = at;
  const DigitRun whole = ReadDigitRun(text, &at, false);
  if (whole.count == 0) return cell;
  // "007" shows as 7; "0.5" is fine.
  if (whole.count > 1 && text[digits_begin] == '0') return cell;
  DigitRun fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    fraction = ReadDigitRun(text, &at, !whole.all_zero);
    if (fraction.count == 0) return cell;  // "5." shows as 5
  }
  const int significant = whole.significant + fraction.significant;
  // A spreadsheet shows at most 15 significant digits and at most 15
  // decimals of them (LibreOffice shows 1E-29 under "0.000...01" as
  // "0.000...00"), and a negative zero as 0.
  if (significant > 15 || fraction.count > 15) return cell;
  if (negative && whole.all_zero && fraction.all_zero) return cell;
  look.decimals = fraction.count;

  // Only a capital "E" is taken; "1e5" fails the test for leftover characters below and stays
  // text.
  if (at < text.size() && text[at] == 'E') {
    // Shown normalised: one digit 1 to 9 before the point.
    if (whole.count != 1 || whole.all_zero) return cell;
    ++at;
    bool exponent_negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      look.exponent_plus = text[at] == '+';
      exponent_negative = text[at] == '-';
      ++at;
    }
    const std::size_t exponent_begin = at;
    const DigitRun exponent = ReadDigitRun(text, &at, false);
    if (exponent.count == 0 || exponent.count > 3) return cell;
    if (exponent_negative && exponent.all_zero) return cell;  // "E-0" shows as "E0"
    int exponent_value = 0;
    // from_chars accepts no "+", hence the start after the sign. Three digits at most cannot
    // overflow an int.
    std::from_chars(text.data() + exponent_begin, text.data() + at, exponent_value);
    if (exponent_value > 300) return cell;
    // A format's "E-" shows a positive exponent bare, its "E+" with "+".
    look.exponent_digits = exponent.count;
  }
  if (at != text.size()) return cell;
  cell.type = CellType::kNumber;
  cell.number_look = look;
  return cell;
}

}  // namespace

// The test for an empty field precedes the choice by column, so a missing date or CSN is an empty
// cell, not an empty text.
WorkbookCell CellFor(std::size_t column, std::string_view text) {
  if (text.empty()) return WorkbookCell();
  switch (column) {
    case 0:
      return DateCell(text);
    case 1: {
      WorkbookCell cell;
      cell.type = CellType::kText;
      return cell;
    }
    default:
      return ValueCell(text);
  }
}

std::string NumberFormat(const NumberLook& look) {
  std::string format;
  // Quoted, so that the plus is a literal in the format. "+1.5" gives "\"+\"0.0".
  if (look.plus) format += "\"+\"";
  format += '0';
  if (look.decimals > 0) {
    format += '.';
    format.append(look.decimals, '0');
  }
  if (look.exponent_digits > 0) {
    format += look.exponent_plus ? "E+" : "E-";
    format.append(look.exponent_digits, '0');
  }
  return format;
}

std::string DateFormat(DateLook look) {
  switch (look) {
    case DateLook::kDate:
      return "yyyy-mm-dd";
    case DateLook::kDateMinutes:
      return "yyyy-mm-dd hh:mm";
    case DateLook::kDateSeconds:
      return "yyyy-mm-dd hh:mm:ss";
    case DateLook::kDateTMinutes:
      return "yyyy-mm-dd\"T\"hh:mm";
    case DateLook::kDateTSeconds:
      return "yyyy-mm-dd\"T\"hh:mm:ss";
  }
  return "yyyy-mm-dd";
}

// The result views either `text` or `*buffer`, so both must outlive it, and `text` must not lie in
// `*buffer`, which is cleared first. One malformed byte makes the whole text be converted
// bytewise.
std::string_view TextAsUtf8(std::string_view text, std::string* buffer) {
  if (IsValidUtf8(text)) return text;
  buffer->clear();
  for (const char c : text) AppendUtf8(LegacyCharacter(static_cast<unsigned char>(c)), buffer);
  return *buffer;
}

std::string_view RowAsUtf8(std::string_view row, std::string* buffer) {
  if (IsValidUtf8(row)) return row;
  buffer->clear();
  std::string converted;
  std::size_t start = 0;
  bool quoted = false;
  // Runs one step past the end so that the last field is converted too. A doubled quote inside a
  // quoted field flips `quoted` twice and leaves it unchanged.
  for (std::size_t at = 0; at <= row.size(); ++at) {
    if (at < row.size() && row[at] == '"') quoted = !quoted;
    if (at == row.size() || (row[at] == ',' && !quoted)) {
      *buffer += TextAsUtf8(row.substr(start, at - start), &converted);
      if (at < row.size()) *buffer += ',';
      start = at + 1;
    }
  }
  return *buffer;
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Bytes of the form 10xxxxxx continue a character and are not counted.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

namespace {

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when the "_" at `at` begins what a reader takes for a character's
// code: "_x", hex digits, "_". Four digits make the code; LibreOffice
// reads fewer too ("_x12_"), and a few more are taken to be safe.
bool CodeLookalikeAt(std::string_view text, std::size_t at) {
  if (at + 3 >= text.size() || text[at + 1] != 'x') return false;
  std::size_t end = at + 2;
  while (end < text.size() && end - at < 10 && IsHexDigit(text[end])) ++end;
  // At least one hex digit is needed, and the loop above passes at most eight.
  return end > at + 2 && end < text.size() && text[end] == '_';
}

void AppendCode(unsigned code, std::string* xml) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char escaped[] = {'_', 'x', kHex[(code >> 12) & 15], kHex[(code >> 8) & 15],
                          kHex[(code >> 4) & 15], kHex[code & 15], '_'};
  xml->append(escaped, sizeof escaped);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long DaysFromCivil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long year_of_era = year - era * 400;
  // Days before the month in a year from March: 0 for March, (153 + 2) / 5 = 31 for April.
  const long long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

// Plain bytes are copied in runs: for "a<b" the "<" first flushes "a", then adds its entity, and
// the last append brings "b".
void AppendWorkbookXml(std::string_view text, std::string* xml) {
  std::size_t plain = 0;  // the start of the bytes not yet appended
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const char* entity = nullptr;
    unsigned code = 0;
    std::size_t length = 1;
    if (byte == '&') {
      entity = "&amp;";
    } else if (byte == '<') {
      entity = "&lt;";
    } else if (byte == '>') {
      entity = "&gt;";
    } else if (byte < 0x20 && byte != '\t' && byte != '\n') {
      code = byte;
    } else if (byte == 0xEF && at + 2 < text.size() && text[at + 1] == '\xBF' &&
               (text[at + 2] == '\xBE' || text[at + 2] == '\xBF')) {
      code = text[at + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
      length = 3;
    } else if (byte == '_' && CodeLookalikeAt(text, at)) {
      // Only the underscore is coded and the rest follows as plain text: "_x0041_" becomes
      // "_x005F_x0041_".
      code = '_';
    } else {
      continue;
    }
    xml->append(text.data() + plain, at - plain);
    if (entity != nullptr) {
      xml->append(entity);
    } else {
      AppendCode(code, xml);
    }
    // Skips the other two bytes of U+FFFE or U+FFFF, which the code already stands for.
    at += length - 1;
    plain = at + 1;
  }
  xml->append(text.data() + plain, text.size() - plain);
}

double DateSerial(const DateTime& date) {
  // 1899-12-30 is day 0, so 1901-01-01 is 367.
  const long long days = DaysFromCivil(date.year, date.month, date.day) -
                         DaysFromCivil(1899, 12, 30);
  const long long seconds = date.hour * 3600LL + date.minute * 60LL + date.second;
  // Both exact in a double; the one division rounds once.
  return double(days * 86400 + seconds) / 86400.0;
}

}  // namespace collect
