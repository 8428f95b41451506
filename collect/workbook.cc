#include "collect/workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string_view>
#include <vector>

#include "collect/collect_error.h"
#include "collect/collection_run.h"
#include "collect/result_table.h"
#include "collect/workbook_cell.h"
#include "platform/platform.h"

namespace collect {
namespace {

// The widest a column is made, in characters.
constexpr std::size_t kMaxColumnWidth = 60;

// The library prints numbers with the C library's printf: in a process
// whose numeric locale writes decimal commas (the window's, which takes
// the user's locale) they would come out as "23,894" and spoil the file.
// The C locale's numbers are in force while a workbook is written.
class CNumericLocale {
 public:
  CNumericLocale() {
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    if (current != nullptr && std::strcmp(current, "C") != 0) {
      saved_ = current;
      std::setlocale(LC_NUMERIC, "C");
    }
  }
  ~CNumericLocale() {
    if (!saved_.empty()) std::setlocale(LC_NUMERIC, saved_.c_str());
  }
  CNumericLocale(const CNumericLocale&) = delete;
  CNumericLocale& operator=(const CNumericLocale&) = delete;

 private:
  std::string saved_;
};

// A file that is removed when this goes away.
class RemovedFile {
 public:
  explicit RemovedFile(std::string path) : path_(std::move(path)) {}
  ~RemovedFile() { std::remove(path_.c_str()); }
  RemovedFile(const RemovedFile&) = delete;
  RemovedFile& operator=(const RemovedFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The folder for the workbook in the making: the target's own, or where
// no file can be made there, the system's temporary folder. Returns the
// file's path, created empty, or "" when neither folder takes one.
std::string MakeScratchFile(const std::string& target_folder) {
  std::uint64_t random = 0;
  try {
    std::random_device device;
    random = (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
  }
  random ^= static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  char name[64];
  std::snprintf(name, sizeof name, ".logcollector-%016llx.xlsx.part",
                static_cast<unsigned long long>(random));

  std::vector<std::string> folders = {target_folder};
  try {
    std::string system = std::filesystem::temp_directory_path().string();
    if (!system.empty() && system.back() != '/' && system.back() != '\\') {
      system += std::filesystem::path::preferred_separator;
    }
    folders.push_back(system);
  } catch (...) {
    // No temporary folder known, or none the narrow path can spell.
  }
  for (const std::string& folder : folders) {
    std::string path = folder + name;
    if (std::FILE* probe = std::fopen(path.c_str(), "wb")) {
      std::fclose(probe);
      return path;
    }
  }
  return "";
}

// A workbook writes a character it cannot hold (a control character) as
// "_xHHHH_", which the library does for us, and a spreadsheet reads every
// such sequence back as that character. A text that holds one literally
// ("_x0041_") would show changed: its "_" is written as "_x005F_" instead,
// which every reader takes back as "_".
// Returns false, leaving *escaped alone, when `text` holds none.
bool EscapeCodeLookalikes(std::string_view text, std::string* escaped) {
  const auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  // Four hex digits make the code; LibreOffice reads fewer too ("_x12_"),
  // and a few more are escaped to be safe.
  const auto lookalike_at = [&](std::size_t at) {
    if (at + 3 >= text.size() || text[at] != '_' || text[at + 1] != 'x') return false;
    std::size_t end = at + 2;
    while (end < text.size() && end - at < 10 && is_hex(text[end])) ++end;
    return end > at + 2 && end < text.size() && text[end] == '_';
  };
  bool found = false;
  for (std::size_t at = 0; at < text.size() && !found; ++at) found = lookalike_at(at);
  if (!found) return false;
  escaped->clear();
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (lookalike_at(at)) {
      *escaped += "_x005F_";  // the "_" itself
    } else {
      *escaped += text[at];
    }
  }
  return true;
}

// "Cannot create file" for failures to make a file, "Out of memory", and
// "Stream write error" for every other failure of the library.
[[noreturn]] void ThrowLibraryError(lxw_error error, const std::string& path) {
  switch (error) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
      throw std::bad_alloc();
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
      throw CollectError("Cannot create file " + path);
    default:
      throw CollectError("Stream write error");
  }
}

// Builds one workbook, row by row, in the library's constant-memory mode:
// each row goes to a temporary file as it is written, so that a million
// rows need no more memory than one.
class WorkbookBuilder {
 public:
  WorkbookBuilder(const std::string& file, const std::string& target,
                  const WorkbookInfo& info, const WorkbookLimits& limits)
      : target_(target), limits_(limits) {
    tmpdir_ = SplitLogPattern(file).folder;
    if (tmpdir_.empty()) tmpdir_.push_back('.');  // the current folder
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir_.data();
    workbook_ = workbook_new_opt(file.c_str(), &options);
    if (workbook_ == nullptr) throw std::bad_alloc();
    title_ = info.title;
    creator_ = info.creator;
    lxw_doc_properties properties = {};
    properties.title = title_.data();
    properties.author = creator_.data();
    Check(workbook_set_properties(workbook_, &properties));

    header_format_ = AddFormat();
    format_set_bold(header_format_);
    value_text_format_ = AddFormat();
    format_set_align(value_text_format_, LXW_ALIGN_RIGHT);
    for (DateLook look : {DateLook::kDate, DateLook::kDateMinutes, DateLook::kDateSeconds,
                          DateLook::kDateTMinutes, DateLook::kDateTSeconds}) {
      lxw_format* format = AddFormat();
      format_set_num_format(format, DateFormat(look).c_str());
      date_formats_[static_cast<int>(look)] = format;
    }
  }

  ~WorkbookBuilder() {
    if (workbook_ == nullptr) return;
    // Given up before the close: the sheets' own temporary files are
    // closed here, since the library leaves them open.
    for (lxw_worksheet* sheet : sheets_) {
      if (sheet->optimize_tmpfile != nullptr) std::fclose(sheet->optimize_tmpfile);
      sheet->optimize_tmpfile = nullptr;
      sheet->file = nullptr;
    }
    lxw_workbook_free(workbook_);
  }

  WorkbookBuilder(const WorkbookBuilder&) = delete;
  WorkbookBuilder& operator=(const WorkbookBuilder&) = delete;

  void AddRow(std::string_view row) {
    const std::size_t count = SplitRow(row, &fields_);
    const std::size_t table_row = rows_seen_++;
    if (count > limits_.columns) {
      throw CollectError("Row " + std::to_string(table_row + 1) + " has " +
                         std::to_string(count) + " columns; a workbook holds at most " +
                         std::to_string(limits_.columns));
    }
    if (table_row == 0) {
      header_.assign(fields_.begin(), fields_.begin() + count);
      StartSheet();
      return;
    }
    if (sheet_row_ == limits_.rows_per_sheet) StartSheet();
    lxw_worksheet* sheet = sheets_.back();
    for (std::size_t column = 0; column < count; ++column) {
      const std::string& field = fields_[column];
      const WorkbookCell cell = CellFor(column, field);
      switch (cell.type) {
        case CellType::kEmpty:
          break;
        case CellType::kText: {
          lxw_format* format = column >= 2 ? value_text_format_ : nullptr;
          WriteText(sheet, table_row, column, field, format);
          break;
        }
        case CellType::kNumber:
          Check(worksheet_write_number(sheet, sheet_row_, Column(column), cell.number,
                                       NumberFormatFor(cell.number_look)));
          Measure(column, field.size());
          break;
        case CellType::kDateTime: {
          lxw_datetime date = {cell.date.year, cell.date.month,  cell.date.day,
                               cell.date.hour, cell.date.minute, double(cell.date.second)};
          Check(worksheet_write_datetime(sheet, sheet_row_, Column(column), &date,
                                         date_formats_[static_cast<int>(cell.date_look)]));
          Measure(column, field.size());
          break;
        }
      }
    }
    ++sheet_row_;
  }

  // Finishes every sheet and writes the workbook's file.
  void Close() {
    if (sheets_.empty()) StartSheet();
    FinishSheet();
    for (lxw_worksheet* sheet : sheets_) {
      for (std::size_t column = 0; column < widths_.size(); ++column) {
        const double width = double(std::min(widths_[column], kMaxColumnWidth) + 2);
        Check(worksheet_set_column(sheet, Column(column), Column(column), width, nullptr));
      }
    }
    lxw_workbook* workbook = workbook_;
    workbook_ = nullptr;  // freed by the close, whatever it returns
    sheets_.clear();
    const lxw_error error = workbook_close(workbook);
    if (error != LXW_NO_ERROR) ThrowLibraryError(error, target_);
  }

 private:
  static lxw_col_t Column(std::size_t column) { return static_cast<lxw_col_t>(column); }

  lxw_format* AddFormat() {
    lxw_format* format = workbook_add_format(workbook_);
    if (format == nullptr) throw std::bad_alloc();
    return format;
  }

  void Check(lxw_error error) const {
    if (error != LXW_NO_ERROR) ThrowLibraryError(error, target_);
  }

  void Measure(std::size_t column, std::size_t characters) {
    if (column >= widths_.size()) widths_.resize(column + 1, 0);
    widths_[column] = std::max(widths_[column], characters);
  }

  // Writes a text cell; `table_row` counts from 0, the header's row.
  void WriteText(lxw_worksheet* sheet, std::size_t table_row, std::size_t column,
                 const std::string& field, lxw_format* format) {
    std::string_view text = TextAsUtf8(field, &converted_);
    // Only a text of more bytes than the limit can have more characters.
    const std::size_t characters =
        text.size() > limits_.text_characters ? CharacterCount(text) : text.size();
    if (characters > limits_.text_characters) {
      throw CollectError("Row " + std::to_string(table_row + 1) + ", column " +
                         std::to_string(column + 1) + " holds a text of " +
                         std::to_string(characters) +
                         " characters; a workbook cell holds at most " +
                         std::to_string(limits_.text_characters));
    }
    const char* c_text = text.data() == field.data() ? field.c_str() : converted_.c_str();
    if (text.find("_x") != std::string_view::npos && EscapeCodeLookalikes(text, &escaped_)) {
      c_text = escaped_.c_str();
    }
    Check(worksheet_write_string(sheet, sheet_row_, Column(column), c_text, format));
    Measure(column, text.size() == characters ? characters : CharacterCount(text));
  }

  lxw_format* NumberFormatFor(const NumberLook& look) {
    const std::size_t key = (look.plus ? 1 : 0) | std::size_t(look.decimals) << 1 |
                            std::size_t(look.exponent_digits) << 6 |
                            (look.exponent_plus ? 1 << 8 : 0);
    lxw_format*& format = number_formats_[key];
    if (format == nullptr) {
      format = AddFormat();
      format_set_num_format(format, NumberFormat(look).c_str());
    }
    return format;
  }

  // Ends the sheet being written, if any, and begins the next with the
  // header row.
  void StartSheet() {
    FinishSheet();
    const std::string name = sheets_.empty()
                                 ? std::string("Results")
                                 : "Results (" + std::to_string(sheets_.size() + 1) + ")";
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, name.c_str());
    if (sheet == nullptr) throw CollectError("Cannot create file " + target_);
    sheets_.push_back(sheet);
    sheet_row_ = 0;
    worksheet_freeze_panes(sheet, 1, 0);
    for (std::size_t column = 0; column < header_.size(); ++column) {
      if (header_[column].empty()) {
        Check(worksheet_write_blank(sheet, 0, Column(column), header_format_));
      } else {
        WriteText(sheet, 0, column, header_[column], header_format_);
      }
    }
    sheet_row_ = 1;
  }

  // Puts the autofilter over the header and the rows of the sheet written.
  void FinishSheet() {
    if (sheets_.empty()) return;
    const std::size_t columns = std::max(header_.size(), widths_.size());
    if (columns == 0) return;
    Check(worksheet_autofilter(sheets_.back(), 0, 0, static_cast<lxw_row_t>(sheet_row_ - 1),
                               Column(columns - 1)));
  }

  std::string target_;
  WorkbookLimits limits_;
  std::string tmpdir_;
  std::string title_;
  std::string creator_;
  lxw_workbook* workbook_ = nullptr;
  std::vector<lxw_worksheet*> sheets_;
  lxw_format* header_format_ = nullptr;
  lxw_format* value_text_format_ = nullptr;
  std::array<lxw_format*, 5> date_formats_ = {};
  std::array<lxw_format*, 512> number_formats_ = {};
  std::vector<std::string> header_;
  std::vector<std::string> fields_;
  std::string converted_;
  std::string escaped_;
  std::vector<std::size_t> widths_;
  std::size_t rows_seen_ = 0;
  std::size_t sheet_row_ = 0;  // the next row of the sheet being written
};

void CopyInto(const std::string& from, const std::string& path) {
  // Allocated before the target is touched.
  std::vector<char> buffer(1 << 20);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(from.c_str(), "rb"),
                                                    &std::fclose);
  if (!in) throw CollectError("Stream write error");
  platform::ReplacementFile file;
  if (file.Create(path) != platform::WriteResult::kOk) {
    throw CollectError("Cannot create file " + path);
  }
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0;) {
    if (!file.Write(std::string_view(buffer.data(), got))) throw CollectError("Stream write error");
  }
  if (std::ferror(in.get())) throw CollectError("Stream write error");
  switch (file.Commit()) {
    case platform::WriteResult::kOk:
      return;
    case platform::WriteResult::kCannotCreate:
      throw CollectError("Cannot create file " + path);
    case platform::WriteResult::kWriteFailed:
      throw CollectError("Stream write error");
  }
}

void WriteWorkbook(const std::string& path, const TextList& rows, const WorkbookInfo& info,
                   const WorkbookLimits& limits) {
  const std::string cannot_create = "Cannot create file " + path;
  const std::string folder = SplitLogPattern(path).folder;
  platform::FolderId folder_id;
  if (!platform::GetFolderId(folder, &folder_id)) throw CollectError(cannot_create);
  const std::string scratch_path = MakeScratchFile(folder);
  if (scratch_path.empty()) throw CollectError(cannot_create);
  const RemovedFile scratch(scratch_path);
  {
    const CNumericLocale c_numbers;
    WorkbookBuilder builder(scratch.path(), path, info, limits);
    for (std::string_view row : rows) builder.AddRow(row);
    builder.Close();
  }
  CopyInto(scratch.path(), path);
}

}  // namespace

void WriteWorkbookFile(const std::string& path, const TextList& rows, const WorkbookInfo& info,
                       const WorkbookLimits& limits) {
  try {
    WriteWorkbook(path, rows, info, limits);
  } catch (const std::bad_alloc&) {
    throw CollectError("Out of memory");
  }
}

}  // namespace collect
