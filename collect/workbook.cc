/*
 * Writes a table of rows as an Excel workbook, a zip archive of XML parts. MeasureTable first
 * reads all rows and throws if one does not fit, before WriteWorkbook creates the target.
 * WorkbookWriter then reads the rows twice more: once for the sheets, where text cells get only a
 * number, and once for the shared strings those numbers point to. Both passes have to meet the
 * texts in the same order. The styles come after the sheets, for the number looks are collected
 * while cells are written. The target is complete only once Commit has succeeded.
 */
#include "collect/workbook.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "collect/collect_error.h"
#include "collect/result_table.h"
#include "collect/utf8.h"
#include "collect/workbook_cell.h"
#include "collect/zip_writer.h"
#include "platform/platform.h"

namespace collect {
namespace {

// The widest a column is made, in characters.
constexpr std::size_t kMaxColumnWidth = 60;
// zlib's level for the parts: level 3 deflates a sheet in about half the
// time of the default (6) for a file a seventh larger; 1 and 2 make it
// a quarter to a third larger.
constexpr int kDeflateLevel = 3;
// The threads that deflate, while this one writes the sheet's text.
unsigned DeflateThreads() {
  // hardware_concurrency gives 0 when the number of cores is unknown, which counts as one core
  // here. Two cores give 2 threads, sixteen give 4.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(cores, 4u);
}
// The sheet's text goes to the deflater in blocks of about this size.
constexpr std::size_t kXmlBlock = 1 << 16;

// The cell styles, by their index in styles.xml: the ones every workbook
// has, then one per number look met, in the order met.
enum Style : int {
  // These are positions in the cellXfs list that WriteStyles emits, so a change here needs the
  // same change there. WriteSheets also writes styles 1 and 2 as literal digits in its XML.
  kStyleDefault = 0,
  kStyleHeader = 1,     // bold
  kStyleValueText = 2,  // a value that stays text, right-aligned
  kStyleFirstDate = 3,  // one per DateLook
  // The 5 is the size of kDateLooks, so the first number look met gets style 8.
  kStyleFirstNumber = kStyleFirstDate + 5,
};
// WriteStyles emits the date styles in this order, while WriteSheets adds the look's enum value to
// kStyleFirstDate. The order here must therefore follow the values of DateLook.
constexpr std::array<DateLook, 5> kDateLooks = {DateLook::kDate, DateLook::kDateMinutes,
                                                DateLook::kDateSeconds, DateLook::kDateTMinutes,
                                                DateLook::kDateTSeconds};

constexpr const char kXmlDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
constexpr const char kMainNamespace[] =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char kRelationshipsNamespace[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// What the table needs of a workbook, found before the target is touched:
// its columns, their widths and that every row and text fits.
struct TableShape {
  // The rows after the first, which is the header.
  std::size_t data_rows = 0;
  std::size_t columns = 0;  // the header's or the widest row's
  std::vector<std::size_t> widths;  // in characters, of each column's longest text
};

// One ill-formed byte makes the whole field count by bytes: C3 A9 alone is valid UTF-8, but C3 A9
// FF counts as 3 characters.
std::size_t CharactersOf(std::string_view field) {
  // Texts that are not UTF-8 are read as Windows-1252: a character a byte.
  return IsValidUtf8(field) ? CharacterCount(field) : field.size();
}

// Throws CollectError at the first row or text over a limit. The messages count rows and columns
// from 1, with the header as row 1.
TableShape MeasureTable(const TextList& rows, const WorkbookLimits& limits) {
  TableShape shape;
  std::vector<std::string> fields;
  std::size_t table_row = 0;
  for (std::string_view row : rows) {
    const std::size_t count = SplitRow(row, &fields);
    if (count > limits.columns) {
      throw CollectError("Row " + std::to_string(table_row + 1) + " has " +
                         std::to_string(count) + " columns; a workbook holds at most " +
                         std::to_string(limits.columns));
    }
    if (table_row == 0) shape.columns = count;
    for (std::size_t column = 0; column < count; ++column) {
      const std::string& field = fields[column];
      // An empty field neither widens its column nor adds one to the table.
      if (field.empty()) continue;
      // The count is compared with the limit first, so CellFor is asked only about data fields
      // that exceed it. Header fields are written as text whatever they look like, so for them the
      // count alone decides.
      const std::size_t characters = CharactersOf(field);
      // Numbers and dates are short; only a text can be too long.
      if (characters > limits.text_characters &&
          (table_row == 0 || CellFor(column, field).type == CellType::kText)) {
        throw CollectError("Row " + std::to_string(table_row + 1) + ", column " +
                           std::to_string(column + 1) + " holds a text of " +
                           std::to_string(characters) +
                           " characters; a workbook cell holds at most " +
                           std::to_string(limits.text_characters));
      }
      if (table_row == 0) continue;  // the header is not measured
      // The list reaches just to the last column with a non-empty data field; columns skipped on
      // the way get width 0.
      if (column >= shape.widths.size()) shape.widths.resize(column + 1, 0);
      shape.widths[column] = std::max(shape.widths[column], characters);
    }
    ++table_row;
  }
  // A table without rows has no header either, and 0 - 1 would wrap around to a huge count.
  shape.data_rows = table_row > 0 ? table_row - 1 : 0;
  // A header of 3 columns and a data field in the fifth give 5 columns. Empty fields at the end of
  // a data row do not count.
  shape.columns = std::max(shape.columns, shape.widths.size());
  return shape;
}

// "A", "B", ... "Z", "AA", ... for column 0, 1, ...
std::string ColumnName(std::size_t column) {
  // The letters are digits from 1 to 26 with no zero, hence the n - 1 in both places. Column 27
  // starts with n = 28: 27 % 26 = 1 gives B, then n = 1 gives A in front of it, so the name is AB.
  std::string name;
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) {
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return name;
}

// The longest 64-bit number has 20 digits, so the buffer suffices and the error code of to_chars
// needs no look.
void AppendNumber(std::uint64_t number, std::string* out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out->append(digits, end);
}

// `text` as an XML attribute's value between double quotes.
std::string AttributeText(std::string_view text) {
  // WriteStyles passes format codes through here; a bare double quote in one would end the
  // attribute early.
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A text of the table as element content: UTF-8 (see TextAsUtf8) in the
// workbook's form.
void AppendText(std::string_view field, std::string* converted, std::string* xml) {
  // `converted` is work space lent by the caller, so that one string can serve many calls.
  AppendWorkbookXml(TextAsUtf8(field, converted), xml);
}

// The key of a number look among the styles met.
std::size_t NumberLookKey(const NumberLook& look) {
  // Bit 0 is the plus, bits 1 to 5 the decimals, bits 6 and 7 the exponent's digits and bit 8 its
  // plus. Keys are distinct and below 512, the size of number_styles_, as long as decimals is at
  // most 31 and exponent_digits at most 3. A plus with 2 decimals and no exponent gives 1 | 4 = 5.
  return (look.plus ? 1 : 0) | std::size_t(look.decimals) << 1 |
         std::size_t(look.exponent_digits) << 6 | (look.exponent_plus ? 1 << 8 : 0);
}

// Writes one workbook through one call of Write. The large parts are built in xml_ and handed on
// in blocks, and each of them must leave xml_ empty for the next. The rows, info, shape and file
// are only referred to and must outlive the writer.
class WorkbookWriter {
 public:
  WorkbookWriter(const TextList& rows, const WorkbookInfo& info, const WorkbookLimits& limits,
                 const TableShape& shape, platform::ReplacementFile* file)
      : rows_(rows),
        info_(info),
        shape_(shape),
        zip_([file](std::string_view bytes) { return file->Write(bytes); }, kDeflateLevel,
             DeflateThreads()) {
    // One row of each sheet goes to the header. A limit below 2 is raised to 2, which leaves one
    // data row a sheet and keeps the division below from dividing by zero.
    const std::size_t per_sheet = std::max<std::size_t>(limits.rows_per_sheet, 2) - 1;
    // Rounds up: 9 data rows at 4 a sheet make (9 + 3) / 4 = 3 sheets. A table without data still
    // gets one sheet.
    sheets_ = shape_.data_rows == 0 ? 1 : (shape_.data_rows + per_sheet - 1) / per_sheet;
    rows_per_sheet_ = per_sheet;
    for (std::size_t column = 0; column < shape_.columns; ++column) {
      column_names_.push_back(ColumnName(column));
    }
    // -1 marks a look that has no style yet; see NumberStyle.
    number_styles_.fill(-1);
    // FlushXml looks at the size only after a row or text has been added, so the buffer runs past
    // kXmlBlock by that much. The extra 4 kB take up an ordinary overrun; a longer one makes the
    // string grow.
    xml_.reserve(kXmlBlock + (1 << 12));
  }

  // The package parts need only the number of sheets and can go first. WriteSheets has to precede
  // the other two: it counts the shared strings and collects the number looks they write out.
  void Write() {
    WritePackageParts();
    WriteSheets();
    WriteSharedStrings();
    WriteStyles();
    zip_.Finish();
  }

 private:
  // Rows on sheet `sheet` (from 0), the header's included.
  std::size_t SheetRows(std::size_t sheet) const {
    // With 9 data rows at 4 a sheet, sheet 2 has 8 before it and holds 1 + 1 = 2 rows. The inner
    // min keeps the unsigned subtraction from wrapping.
    const std::size_t before = sheet * rows_per_sheet_;
    return 1 + std::min(rows_per_sheet_, shape_.data_rows - std::min(before, shape_.data_rows));
  }

  // Gives Results, Results (2), Results (3) and so on. None of these characters needs escaping in
  // XML, so callers insert the name as it is.
  std::string SheetName(std::size_t sheet) const {
    return sheet == 0 ? std::string("Results") : "Results (" + std::to_string(sheet + 1) + ")";
  }

  // "A1:X20001": the header and the rows of a sheet over every column.
  std::string SheetRange(std::size_t sheet, bool absolute) const {
    // The absolute form is $A$1:$X$20001. Needs at least one column, for back() of an empty list
    // is undefined; callers test column_names_ first.
    const std::string mark = absolute ? "$" : "";
    return mark + "A" + mark + "1:" + mark + column_names_.back() + mark +
           std::to_string(SheetRows(sheet));
  }

  // For parts small enough to be built whole in memory; the sheets and the shared strings go
  // through xml_ instead.
  void Part(const std::string& name, std::string_view xml) {
    zip_.Begin(name);
    zip_.Write(xml);
  }

  void WritePackageParts() {
    std::string types = kXmlDeclaration;
    types +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/docProps/app.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" "
        "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    // Sheets count from 0 in the code and from 1 in part names. These names must match those
    // WriteSheets passes to Begin.
    for (std::size_t sheet = 0; sheet < sheets_; ++sheet) {
      types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(sheet + 1) +
               ".xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    types +=
        "<Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
        "</Types>";
    Part("[Content_Types].xml", types);

    Part("_rels/.rels",
         std::string(kXmlDeclaration) +
             "<Relationships "
             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
             "2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
             "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
             "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
             "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
             "2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
             "</Relationships>");

    std::string converted;
    std::string app = kXmlDeclaration;
    app +=
        "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "extended-properties\"><Application>";
    AppendText(info_.creator, &converted, &app);
    app += "</Application></Properties>";
    Part("docProps/app.xml", app);

    std::string core = kXmlDeclaration;
    core +=
        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
        "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>";
    AppendText(info_.title, &converted, &core);
    core += "</dc:title><dc:creator>";
    AppendText(info_.creator, &converted, &core);
    core += "</dc:creator></cp:coreProperties>";
    Part("docProps/core.xml", core);

    std::string workbook = kXmlDeclaration;
    workbook += "<workbook xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
                kRelationshipsNamespace +
                "\"><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" "
                "windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews><sheets>";
    // The r:id given here is resolved through xl/_rels/workbook.xml.rels, written below, so both
    // loops must number the sheets alike.
    for (std::size_t sheet = 0; sheet < sheets_; ++sheet) {
      const std::string number = std::to_string(sheet + 1);
      workbook += "<sheet name=\"" + SheetName(sheet) + "\" sheetId=\"" + number +
                  "\" r:id=\"rId" + number + "\"/>";
    }
    workbook += "</sheets>";
    if (!column_names_.empty()) {
      // The filters' ranges, which Excel keeps as hidden names.
      workbook += "<definedNames>";
      // localSheetId counts from 0, unlike sheetId. The sheet's name stands between apostrophes
      // because a later sheet's name has a blank and parentheses in it.
      for (std::size_t sheet = 0; sheet < sheets_; ++sheet) {
        workbook += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" +
                    std::to_string(sheet) + "\" hidden=\"1\">'" + SheetName(sheet) + "'!" +
                    SheetRange(sheet, true) + "</definedName>";
      }
      workbook += "</definedNames>";
    }
    workbook += "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
    Part("xl/workbook.xml", workbook);

    std::string relations = kXmlDeclaration;
    relations +=
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    const std::string type = std::string(kRelationshipsNamespace) + "/";
    // The sheets take rId1 onwards, and the styles and shared strings the next two: with 3 sheets
    // these are rId4 and rId5.
    for (std::size_t sheet = 0; sheet < sheets_; ++sheet) {
      const std::string number = std::to_string(sheet + 1);
      relations += "<Relationship Id=\"rId" + number + "\" Type=\"" + type +
                   "worksheet\" Target=\"worksheets/sheet" + number + ".xml\"/>";
    }
    relations += "<Relationship Id=\"rId" + std::to_string(sheets_ + 1) + "\" Type=\"" + type +
                 "styles\" Target=\"styles.xml\"/>";
    relations += "<Relationship Id=\"rId" + std::to_string(sheets_ + 2) + "\" Type=\"" + type +
                 "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    relations += "</Relationships>";
    Part("xl/_rels/workbook.xml.rels", relations);
  }

  // `always` is for the end of a part: a rest left in xml_ would otherwise land in the part begun
  // next.
  void FlushXml(bool always) {
    if (xml_.size() >= kXmlBlock || always) {
      zip_.Write(xml_);
      xml_.clear();
    }
  }

  // A single iterator runs through the rows of all sheets. The data rows that SheetRows allots add
  // up to shape_.data_rows, so it reaches the end just as the last sheet is full.
  void WriteSheets() {
    auto row = rows_.begin();
    const auto end = rows_.end();
    std::vector<std::string> header;
    if (row != end) {
      SplitRow(*row, &header);
      ++row;
    }
    // The header's texts are the first shared strings, on every sheet.
    std::vector<std::size_t> header_strings(header.size());
    // An empty header field gets no number; its entry stays 0 and is not used, as the cell is
    // written without a value.
    for (std::size_t column = 0; column < header.size(); ++column) {
      if (!header[column].empty()) header_strings[column] = strings_++;
    }
    // Kept apart because each sheet refers to the header's strings again, which the total in
    // WriteSharedStrings must count.
    header_strings_ = strings_;

    std::vector<std::string> fields;
    std::string converted;
    for (std::size_t sheet = 0; sheet < sheets_; ++sheet) {
      zip_.Begin("xl/worksheets/sheet" + std::to_string(sheet + 1) + ".xml");
      StartSheet(sheet);
      // The header row.
      xml_ += "<row r=\"1\">";
      for (std::size_t column = 0; column < header.size(); ++column) {
        xml_ += "<c r=\"" + column_names_[column] + "1\" s=\"1\"";
        if (header[column].empty()) {
          xml_ += "/>";
        } else {
          xml_ += " t=\"s\"><v>";
          AppendNumber(header_strings[column], &xml_);
          xml_ += "</v></c>";
        }
      }
      xml_ += "</row>";
      // The count includes the header, so it is also the number of the sheet's last row.
      const std::size_t last = SheetRows(sheet);
      for (std::size_t sheet_row = 2; sheet_row <= last; ++sheet_row, ++row) {
        const std::size_t count = SplitRow(*row, &fields);
        xml_ += "<row r=\"";
        AppendNumber(sheet_row, &xml_);
        xml_ += "\">";
        for (std::size_t column = 0; column < count; ++column) {
          const std::string& field = fields[column];
          // WriteSharedStrings asks CellFor again about the same column and field, and both must
          // find the same cells to be text.
          const WorkbookCell cell = CellFor(column, field);
          // A cell left out makes no gap in the reading, since those written carry their own
          // reference, such as C7.
          if (cell.type == CellType::kEmpty) continue;
          xml_ += "<c r=\"";
          xml_ += column_names_[column];
          AppendNumber(sheet_row, &xml_);
          switch (cell.type) {
            case CellType::kEmpty:
              break;
            case CellType::kText:
              // Text is right-aligned from the third column on; the first two columns keep the
              // default style.
              xml_ += column >= 2 ? "\" s=\"2\" t=\"s\"><v>" : "\" t=\"s\"><v>";
              // A text that occurs twice takes two numbers. After a header of 3 texts, numbered 0
              // to 2, the first text cell gets 3.
              AppendNumber(strings_++, &xml_);
              break;
            case CellType::kNumber: {
              xml_ += "\" s=\"";
              // May add a new style, which is why the styles part cannot be written before the
              // sheets.
              AppendNumber(NumberStyle(cell.number_look), &xml_);
              xml_ += "\"><v>";
              // The log's own text is the number's exact decimal; the
              // format's numbers take no "+".
              std::string_view text = field;
              // +1.50 is stored as 1.50; that it had a plus is part of the look and so of the
              // style chosen above.
              if (text.front() == '+') text.remove_prefix(1);
              xml_ += text;
              break;
            }
            case CellType::kDateTime: {
              xml_ += "\" s=\"";
              AppendNumber(kStyleFirstDate + static_cast<int>(cell.date_look), &xml_);
              xml_ += "\"><v>";
              // to_chars writes a decimal point in any locale, as the format demands, and no
              // closing NUL, so the end is taken from its result.
              char digits[32];
              const auto made =
                  std::to_chars(digits, digits + sizeof digits, DateSerial(cell.date));
              xml_.append(digits, made.ptr);
              break;
            }
          }
          xml_ += "</v></c>";
        }
        xml_ += "</row>";
        // Flushing between rows keeps the memory in use near one block plus one row, however long
        // the sheet is.
        FlushXml(false);
      }
      xml_ += "</sheetData>";
      // The same range as the sheet's hidden _FilterDatabase name in the workbook part, there in
      // absolute form.
      if (!column_names_.empty()) xml_ += "<autoFilter ref=\"" + SheetRange(sheet, false) + "\"/>";
      xml_ +=
          "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
          "header=\"0.3\" footer=\"0.3\"/></worksheet>";
      FlushXml(true);
    }
  }

  // Writes a sheet's XML up to the open sheetData element, which WriteSheets fills and closes. The
  // format fixes the order of the elements: dimension, views, default row height, columns, data.
  void StartSheet(std::size_t sheet) {
    xml_ += kXmlDeclaration;
    xml_ += "<worksheet xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
            kRelationshipsNamespace + "\"><dimension ref=\"";
    xml_ += column_names_.empty() ? std::string("A1") : SheetRange(sheet, false);
    xml_ += "\"/><sheetViews><sheetView ";
    if (sheet == 0) xml_ += "tabSelected=\"1\" ";
    xml_ +=
        "workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
        "state=\"frozen\"/><selection pane=\"bottomLeft\"/></sheetView></sheetViews>"
        "<sheetFormatPr defaultRowHeight=\"15\"/>";
    bool any_width = false;
    for (std::size_t column = 0; column < shape_.widths.size(); ++column) {
      // The format allows no empty cols element, so it is opened at the first column and left out
      // when no data field holds anything.
      if (!any_width) xml_ += "<cols>";
      any_width = true;
      // Excel's width of a column of n characters of its default font:
      // their pixels and a margin of 5, in whole pixels, as characters.
      const double characters = double(std::min(shape_.widths[column], kMaxColumnWidth) + 2);
      // A longest text of 10 characters gives 12 * 7 + 5.5 = 89.5, cut to 89 pixels, and 89 / 7 is
      // a width of about 12.71. A text of 200 is capped at 60 and counts as 62.
      const double width = std::floor(characters * 7 + 0.5 + 5) / 7;
      char digits[32];
      const auto made = std::to_chars(digits, digits + sizeof digits, width);
      const std::string number = std::to_string(column + 1);
      xml_ += "<col min=\"" + number + "\" max=\"" + number + "\" width=\"" +
              std::string(digits, made.ptr) + "\" customWidth=\"1\"/>";
    }
    if (any_width) xml_ += "</cols>";
    xml_ += "<sheetData>";
  }

  std::size_t NumberStyle(const NumberLook& look) {
    int& style = number_styles_[NumberLookKey(look)];
    if (style < 0) {
      // The size is taken before the look is added, so it is the look's own place in
      // number_looks_: the first look gets style 8, the second 9. WriteStyles relies on this
      // order.
      style = kStyleFirstNumber + static_cast<int>(number_looks_.size());
      number_looks_.push_back(look);
    }
    return static_cast<std::size_t>(style);
  }

  // The texts of the cells in the order the sheets numbered them: the
  // header's once, then each text cell's, as often as it occurs (no text
  // is looked up, so that no table of them grows with the rows).
  void WriteSharedStrings() {
    zip_.Begin("xl/sharedStrings.xml");
    xml_ += kXmlDeclaration;
    xml_ += "<sst xmlns=\"" + std::string(kMainNamespace) + "\" count=\"";
    // The count is of references, not entries. A header of 3 texts and 10 text cells on 2 sheets
    // make 13 entries and 13 + 3 = 16 references.
    AppendNumber(strings_ + header_strings_ * (sheets_ - 1), &xml_);
    xml_ += "\" uniqueCount=\"";
    AppendNumber(strings_, &xml_);
    xml_ += "\">";
    std::vector<std::string> fields;
    std::string converted;
    bool header = true;
    for (std::string_view row : rows_) {
      const std::size_t count = SplitRow(row, &fields);
      for (std::size_t column = 0; column < count; ++column) {
        const std::string& field = fields[column];
        // Must pick the same fields as WriteSheets, in the same order; one more or fewer would
        // shift the text of every later cell. Header fields count as text even when they look like
        // numbers.
        if (field.empty() || (!header && CellFor(column, field).type != CellType::kText)) {
          continue;
        }
        const std::string_view text = TextAsUtf8(field, &converted);
        // Blanks at either end are kept only where the text says so.
        const bool blank_ends = text.front() == ' ' || text.back() == ' ' ||
                                text.front() == '\t' || text.back() == '\t' ||
                                text.front() == '\n' || text.back() == '\n' ||
                                text.front() == '\r' || text.back() == '\r';
        xml_ += blank_ends ? "<si><t xml:space=\"preserve\">" : "<si><t>";
        AppendWorkbookXml(text, &xml_);
        xml_ += "</t></si>";
        FlushXml(false);
      }
      header = false;
    }
    xml_ += "</sst>";
    FlushXml(true);
  }

  void WriteStyles() {
    std::string styles = kXmlDeclaration;
    styles += "<styleSheet xmlns=\"" + std::string(kMainNamespace) + "\"><numFmts count=\"";
    styles += std::to_string(kDateLooks.size() + number_looks_.size()) + "\">";
    int id = 164;  // the first of a workbook's own formats
    // Hands out ids in order of the calls: the five date formats get 164 to 168, the number looks
    // 169 onwards. Afterwards id is one past the last, which ends the loop over the cell styles
    // below.
    const auto add_format = [&](const std::string& code) {
      styles += "<numFmt numFmtId=\"" + std::to_string(id++) + "\" formatCode=\"" +
                AttributeText(code) + "\"/>";
    };
    for (DateLook look : kDateLooks) add_format(DateFormat(look));
    for (const NumberLook& look : number_looks_) add_format(NumberFormat(look));
    // Font 1, the bold one, is the header's. Excel reserves the first two fills, so both are
    // listed although the styles use only fill 0.
    styles +=
        "</numFmts><fonts count=\"2\">"
        "<font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
        "<scheme val=\"minor\"/></font>"
        "<font><b/><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"
        "<family val=\"2\"/><scheme val=\"minor\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
        "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"";
    styles += std::to_string(kStyleFirstNumber + number_looks_.size()) + "\">";
    // The three fixed styles, in the order of the Style enum: default, header, right-aligned text.
    styles +=
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
        "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
        "applyFont=\"1\"/>"
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
        "applyAlignment=\"1\"><alignment horizontal=\"right\"/></xf>";
    // One style per format, in order of the ids, so format 164 becomes style 3 and format 169
    // style 8.
    for (int format = 164; format < id; ++format) {
      styles += "<xf numFmtId=\"" + std::to_string(format) +
                "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
    }
    styles +=
        "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
        "builtinId=\"0\"/></cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\" "
        "defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
        "</styleSheet>";
    Part("xl/styles.xml", styles);
  }

  const TextList& rows_;
  const WorkbookInfo& info_;
  const TableShape& shape_;
  ZipWriter zip_;
  std::size_t sheets_ = 1;
  // Data rows only, without the header.
  std::size_t rows_per_sheet_ = 1;
  std::vector<std::string> column_names_;
  // Text of the part being written that zip_ has not been given yet.
  std::string xml_;
  std::size_t strings_ = 0;         // shared strings numbered so far
  std::size_t header_strings_ = 0;  // of them the header's
  // The style of each look by its NumberLookKey, which has nine bits, hence 512 entries.
  std::array<int, 512> number_styles_;
  std::vector<NumberLook> number_looks_;
};

void WriteWorkbook(const std::string& path, const TextList& rows, const WorkbookInfo& info,
                   const WorkbookLimits& limits) {
  const TableShape shape = MeasureTable(rows, limits);
  platform::ReplacementFile file;
  if (file.Create(path) != platform::WriteResult::kOk) {
    throw CollectError("Cannot create file " + path);
  }
  // The writer is a temporary, destroyed at the end of this statement. Its zip writer, which holds
  // a pointer to `file`, is thus gone before Commit.
  WorkbookWriter(rows, info, limits, shape, &file).Write();
  switch (file.Commit()) {
    case platform::WriteResult::kOk:
      return;
    case platform::WriteResult::kCannotCreate:
      throw CollectError("Cannot create file " + path);
    case platform::WriteResult::kWriteFailed:
      throw CollectError("Stream write error");
  }
}

}  // namespace

void WriteWorkbookFile(const std::string& path, const TextList& rows, const WorkbookInfo& info,
                       const WorkbookLimits& limits) {
  try {
    // A CollectError passes through unchanged; only a failed allocation is turned into one, so
    // that callers can handle both alike.
    WriteWorkbook(path, rows, info, limits);
  } catch (const std::bad_alloc&) {
    throw CollectError("Out of memory");
  }
}

}  // namespace collect
