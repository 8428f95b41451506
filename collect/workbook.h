// Saving a run's table as a workbook for spreadsheets (.xlsx): one sheet
// "Results" whose cells are typed by CellFor (collect/workbook_cell.h), so
// that it opens right in every locale.
#ifndef LOGCOLLECTOR_COLLECT_WORKBOOK_H_
#define LOGCOLLECTOR_COLLECT_WORKBOOK_H_

#include <cstddef>
#include <string>

#include "collect/text_list.h"

namespace collect {

// The workbook's document properties.
struct WorkbookInfo {
  std::string title;
  std::string creator;  // the program and its version
};

// What one sheet holds. Tests make them small; a spreadsheet's own limits
// are the defaults.
struct WorkbookLimits {
  std::size_t rows_per_sheet = 1048576;  // the header row included
  std::size_t columns = 16384;
  std::size_t text_characters = 32767;
};

// Writes `rows` (the header row and the data rows, as RunCollection makes
// them) as a workbook at `path`: row 1 the header's fields, bold, frozen,
// with an autofilter over the table; each data row's fields typed by
// CellFor, texts that are not UTF-8 read as Windows-1252 (see TextAsUtf8),
// values that stay text right-aligned like the numbers; column widths
// after their longest text (capped); the title and the creator as the
// document's properties. Data rows beyond one sheet's limit continue on
// "Results (2)", "Results (3)"..., each beginning with the header row.
//
// Texts are shared strings in the workbook's form (AppendWorkbookXml), the
// title too; numbers are their field's own text, dates the serial nearest
// their exact value, so the same table gives the same bytes everywhere.
//
// The file is saved as WriteResultFile saves the CSV (collect/save.h):
// streamed into the same one new file beside the target, nothing written
// anywhere else, every write checked, with the same errors: "Cannot create
// file %s", "Stream write error", "Out of memory". A table wider than
// `limits.columns` or with a text longer than `limits.text_characters`
// throws CollectError naming the row and column, before the target is
// touched.
void WriteWorkbookFile(const std::string& path, const TextList& rows,
                       const WorkbookInfo& info,
                       const WorkbookLimits& limits = WorkbookLimits());

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_WORKBOOK_H_
