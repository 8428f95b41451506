#include "collect/workbook_cell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect/result_table.h"
#include "collect/save.h"

namespace collect {
namespace {

// A data row split again gives the fields it was made of, whatever their
// quoting; the number of fields counts the empty ones.
TEST(SplitRowTest, GivesBackTheFieldsOfADataRow) {
  const std::vector<std::vector<std::string>> cases = {
      {"2024-03-07", "A1", "1.5", "", "2"},
      {"", "", ""},
      {"a,b", "say \"hi\"", "\"", "\"\"", "x\r\ny", ","},
      {"", "csn", "", ""},
      {"d", "c"},
  };
  std::vector<std::string> fields = {"left", "over", "from", "before", "x", "y", "z"};
  for (const std::vector<std::string>& row : cases) {
    const std::vector<std::string> values(row.begin() + 2, row.end());
    const std::size_t count = SplitRow(DataRow(row[0], row[1], values), &fields);
    ASSERT_EQ(count, row.size());
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + count), row);
  }
  const std::size_t count = SplitRow(HeaderRow({"Rail \"5V\", main", ""}), &fields);
  EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + count),
            (std::vector<std::string>{"Date", "CSN#", "Rail \"5V\", main", ""}));
}

TEST(FormatOfNameTest, XlsxInAnyCaseIsAWorkbook) {
  const struct {
    const char* name;
    ResultFormat format;
  } cases[] = {
      {"a.xlsx", ResultFormat::kWorkbook}, {"A.XLSX", ResultFormat::kWorkbook},
      {"dir.csv/a.XlSx", ResultFormat::kWorkbook}, {".xlsx", ResultFormat::kWorkbook},
      {"a.csv", ResultFormat::kCsv}, {"a.xlsx.csv", ResultFormat::kCsv},
      {"a.xls", ResultFormat::kCsv}, {"xlsx", ResultFormat::kCsv}, {"", ResultFormat::kCsv},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatOfName(c.name), c.format) << c.name;
}

TEST(SuggestedFileNameTest, EndsInTheFormatsExtension) {
  const platform::LocalTime time = {2024, 3, 7, 8, 5, 9};
  // The folder in this system's own form ("logs\\" on Windows).
  const std::string folder = std::string("logs") + kNativePaths.separator;
  EXPECT_EQ(SuggestedFileName("logs/", time), folder + "20240307 080509.csv");
  EXPECT_EQ(SuggestedFileName("logs/", time, ResultFormat::kWorkbook),
            folder + "20240307 080509.xlsx");
}

// A value becomes a number only where a spreadsheet would show the very
// text it came from; anything it would change stays text.
TEST(CellForTest, ValuesThatStayText) {
  const struct {
    const char* text;
    CellType type;
  } cases[] = {
      // Plain numbers.
      {"12.5", CellType::kNumber}, {"-0.25", CellType::kNumber}, {"0", CellType::kNumber},
      {"123456789012345", CellType::kNumber},    // 15 digits: exact in a double
      {"0.000000000000001", CellType::kNumber},  // 15 decimals
      // A serial or code with a leading zero would lose it.
      {"007", CellType::kText}, {"00", CellType::kText}, {"-01.5", CellType::kText},
      // 16 significant digits would be rounded to 15.
      {"1234567890123456", CellType::kText}, {"1.234567890123456", CellType::kText},
      {"0.0000000000000001", CellType::kText},
      // A negative zero would show as 0.
      {"-0", CellType::kText}, {"-0.00", CellType::kText},
      // Not numbers at all.
      {"1.2.3", CellType::kText}, {"5V", CellType::kText}, {".5", CellType::kText},
      {"1.", CellType::kText}, {" 1", CellType::kText}, {"0x10", CellType::kText},
      {"", CellType::kEmpty},
  };
  for (const auto& c : cases) EXPECT_EQ(CellFor(2, c.text).type, c.type) << c.text;
  // A CSN is text whatever it looks like.
  EXPECT_EQ(CellFor(1, "007").type, CellType::kText);
  EXPECT_EQ(CellFor(1, "12.5").type, CellType::kText);
}

// The formats show the text the cell came from (the workbook test checks
// this for every case through an independent reader).
TEST(CellForTest, FormatsOfNumbersAndDates) {
  const struct {
    const char* text;
    const char* format;
  } numbers[] = {
      {"24", "0"},          {"1.20", "0.00"},          {"+1.5", "\"+\"0.0"},
      {"1E3", "0E-0"},      {"2.50E+03", "0.00E+00"},  {"-1.5E-003", "0.0E-000"},
  };
  for (const auto& c : numbers) {
    const WorkbookCell cell = CellFor(2, c.text);
    ASSERT_EQ(cell.type, CellType::kNumber) << c.text;
    EXPECT_EQ(NumberFormat(cell.number_look), c.format) << c.text;
  }
  const WorkbookCell date = CellFor(0, "2024-02-29T23:59");
  ASSERT_EQ(date.type, CellType::kDateTime);
  EXPECT_EQ(DateFormat(date.date_look), "yyyy-mm-dd\"T\"hh:mm");
  EXPECT_EQ(date.date.day, 29);
  EXPECT_EQ(CellFor(1, "12").type, CellType::kText);
  EXPECT_EQ(CellFor(1, "").type, CellType::kEmpty);
}

// A text that is not UTF-8 reads as Windows-1252 (Latin-1 with printable
// characters in 0x80-0x9F); a CSV row is read field by field, so that a
// UTF-8 name keeps its characters beside one that is not UTF-8.
TEST(TextAsUtf8Test, Windows1252WhereNotUtf8) {
  const struct {
    const char* text;
    const char* utf8;
  } texts[] = {
      {"\xc3\x84rger", "\xc3\x84rger"},
      {"12\xb5V \xff", "12\xc2\xb5V \xc3\xbf"},
      {"\x80 \x84\x85 \x96\x97", "\xe2\x82\xac \xe2\x80\x9e\xe2\x80\xa6 \xe2\x80\x93\xe2\x80\x94"},
      {"\x8a\x9f\x99", "\xc5\xa0\xc5\xb8\xe2\x84\xa2"},
      // The bytes 1252 leaves free: the controls Windows reads them as.
      {"\x81\x8d\x8f\x90\x9d", "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"},
      {"caf\xe9 \xc3", "caf\xc3\xa9 \xc3\x83"},
  };
  std::string buffer;
  for (const auto& c : texts) EXPECT_EQ(TextAsUtf8(c.text, &buffer), c.utf8) << c.text;

  const struct {
    const char* row;
    const char* utf8;
  } rows[] = {
      {"Date,CSN#,\"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d\"",
       "Date,CSN#,\"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d\""},
      {"2024-03-07,caf\xc3\xa9,\x80 5V", "2024-03-07,caf\xc3\xa9,\xe2\x82\xac 5V"},
      {"\"a,\xe9\",\"\"\"\xc3\xa9\",\xc3\xa9\x85,",
       "\"a,\xc3\xa9\",\"\"\"\xc3\xa9\",\xc3\x83\xc2\xa9\xe2\x80\xa6,"},
  };
  for (const auto& c : rows) EXPECT_EQ(RowAsUtf8(c.row, &buffer), c.utf8) << c.row;
  EXPECT_EQ(CharacterCount("\xc3\x84rger \xe2\x82\xac"), 7u);
}

// Each text in the form a workbook holds it: what XML 1.0 cannot hold as
// the format's code, what merely looks like a code with its "_" coded.
TEST(AppendWorkbookXmlTest, CodesWhatXmlCannotHold) {
  const struct {
    const char* text;
    const char* xml;
  } cases[] = {
      {"plain 1.5 V", "plain 1.5 V"},
      {"a<b & c>d", "a&lt;b &amp; c&gt;d"},
      {"a\x01" "b\x1f", "a_x0001_b_x001F_"},
      {"tab\tline\nreturn\r", "tab\tline\nreturn_x000D_"},
      {"\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "_xFFFE__xFFFF_\xef\xbf\xbd"},
      {"\x7f\xc2\x85\xc3\x84", "\x7f\xc2\x85\xc3\x84"},
      {"_x0041_", "_x005F_x0041_"},
      {"__x005F_x0041__", "__x005F_x005F_x005F_x0041__"},
      {"_x12_ _xABCDEF01_ _x123456789_ _x_ _xG1_",
       "_x005F_x12_ _x005F_xABCDEF01_ _x123456789_ _x_ _xG1_"},
      {"ends _x00", "ends _x00"},
  };
  for (const auto& c : cases) {
    std::string xml = "<";
    AppendWorkbookXml(c.text, &xml);
    EXPECT_EQ(xml, std::string("<") + c.xml) << c.text;
  }
  std::string xml;
  AppendWorkbookXml(std::string_view("a\0b", 3), &xml);
  EXPECT_EQ(xml, "a_x0000_b");
}

// The serial is the double nearest days and seconds over a day's seconds.
TEST(DateSerialTest, NearestDoubleOfTheExactValue) {
  EXPECT_EQ(DateSerial({1901, 1, 1, 0, 0, 0}), 367.0);
  EXPECT_EQ(DateSerial({2024, 3, 7, 0, 0, 0}), 45358.0);
  EXPECT_EQ(DateSerial({2024, 3, 7, 12, 0, 0}), 45358.5);
  EXPECT_EQ(DateSerial({2024, 3, 7, 8, 0, 0}), (45358.0 * 86400 + 8 * 3600) / 86400);
  EXPECT_EQ(DateSerial({9999, 12, 31, 23, 59, 59}), (2958465.0 * 86400 + 86399) / 86400);
}

}  // namespace
}  // namespace collect
