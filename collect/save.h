// Saving a run's table: the proposed name of the result file and the file
// itself.
#ifndef LOGCOLLECTOR_COLLECT_SAVE_H_
#define LOGCOLLECTOR_COLLECT_SAVE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/path_syntax.h"
#include "collect/text_list.h"
#include "platform/platform.h"

namespace collect {

// "YYYYMMDD hhmmss", each number padded with zeros to its width (a number
// wider than that keeps all its digits).
std::string TimeStamp(const platform::LocalTime& time);

// The kinds of result file: the comma-separated table, and the workbook
// for spreadsheets (collect/workbook.h).
enum class ResultFormat { kCsv, kWorkbook };

// ".csv" or ".xlsx".
std::string_view ExtensionOf(ResultFormat format);

// kWorkbook for a name ending in ".xlsx" in any letter case, else kCsv.
ResultFormat FormatOfName(std::string_view path);

// The result file proposed for a run: its folder (as split from the
// pattern, possibly empty), then the time stamp and the format's extension.
// On Windows a "/" in the folder is written "\\", as the save dialog wants
// it.
std::string SuggestedFileName(std::string_view folder,
                              const platform::LocalTime& time,
                              ResultFormat format = ResultFormat::kCsv,
                              const PathSyntax& syntax = kNativePaths);

// The folder a save dialog starts in: the run's folder without its final
// separator ("/", and on Windows "\\" too), unless that separator is all
// there is ("/") or follows another delimiter ("C:\\"). An empty folder and
// one that ends in a drive's colon stay as they are. On Windows a "/" is
// written "\\", as in SuggestedFileName.
std::string InitialFolder(std::string_view folder,
                          const PathSyntax& syntax = kNativePaths);

// How the result file's fields are written: exactly as the rows hold them,
// or, for a spreadsheet that would run a text as a formula, with such texts
// guarded (AppendFormulaSafeRow).
enum class CsvFields { kExact, kFormulaSafe };

// Writes the result file at `path`: each row followed by CR LF, nothing
// else, bytes unchanged (unless `fields` asks for them guarded). An existing file is replaced only once the whole
// text is safely on disk, except where platform::ReplacementFile must
// rewrite it in place (a folder the user may not create files in, other
// hard links, another user's file). Throws CollectError "Cannot create file %s" when the file
// cannot be created (folder missing or not writable, path not valid,
// target read-only, not writable or a folder), "Stream write error" when
// the text cannot be written in full, and "Out of memory" when memory runs
// out; an existing file is then unchanged (unless rewritten in place) and
// no temporary file is left.
void WriteResultFile(const std::string& path, const TextList& rows,
                     CsvFields fields = CsvFields::kExact);
void WriteResultFile(const std::string& path, const std::vector<std::string>& rows,
                     CsvFields fields = CsvFields::kExact);

// Writes a result file under the suggested name (SuggestedFileName), or,
// when something of that name is there, under the first free one of
// "STAMP (2).csv", "STAMP (3).csv"... (the format's extension): an existing
// file is never replaced. The name is taken in one step before `write`
// writes the file there, so that two runs saving at once never get the
// same one. Returns the path used. Throws "Cannot create file" naming the
// first name that could not be taken, and passes on what `write` throws
// (as WriteResultFile does); no file is left behind then.
std::string WriteNewResultFile(std::string_view folder, const platform::LocalTime& time,
                               ResultFormat format,
                               const std::function<void(const std::string& path)>& write);
// The same for the comma-separated table of `rows`.
std::string WriteNewResultFile(std::string_view folder, const platform::LocalTime& time,
                               const TextList& rows);

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_SAVE_H_
