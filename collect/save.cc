#include "collect/save.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "collect/collect_error.h"
#include "collect/result_table.h"

namespace collect {

std::string TimeStamp(const platform::LocalTime& time) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%.4d%.2d%.2d %.2d%.2d%.2d", time.year,
                time.month, time.day, time.hour, time.minute, time.second);
  return stamp;
}

std::string_view ExtensionOf(ResultFormat format) {
  return format == ResultFormat::kWorkbook ? ".xlsx" : ".csv";
}

ResultFormat FormatOfName(std::string_view path) {
  constexpr std::string_view kWorkbook = ".xlsx";
  if (path.size() < kWorkbook.size()) return ResultFormat::kCsv;
  const std::string_view ending = path.substr(path.size() - kWorkbook.size());
  for (std::size_t i = 0; i < kWorkbook.size(); ++i) {
    const char c = ending[i];
    const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (lower != kWorkbook[i]) return ResultFormat::kCsv;
  }
  return ResultFormat::kWorkbook;
}

std::string SuggestedFileName(std::string_view folder,
                              const platform::LocalTime& time,
                              ResultFormat format, const PathSyntax& syntax) {
  return syntax.WithSeparators(folder) + TimeStamp(time) + std::string(ExtensionOf(format));
}

std::string InitialFolder(std::string_view folder, const PathSyntax& syntax) {
  const std::size_t size = folder.size();
  // A final folder separator goes; a drive's colon stays ("C:").
  if (size > 1 && syntax.EndsInDelimiter(folder) && folder.back() != ':' &&
      !syntax.EndsInDelimiter(folder.substr(0, size - 1))) {
    folder.remove_suffix(1);
  }
  return syntax.WithSeparators(folder);
}

namespace {

template <typename Rows>
void WriteRows(const std::string& path, const Rows& rows, CsvFields fields) {
  // Rows go out in large pieces, so that the table is never held twice.
  // The piece is allocated before the file is created: memory that runs
  // out must not leave a file half made, least of all one rewritten in
  // place.
  constexpr std::size_t kChunk = 1 << 20;
  std::string chunk;
  chunk.reserve(kChunk + 256);
  // Room for the longest row guarded, likewise made beforehand.
  std::string guarded;
  if (fields == CsvFields::kFormulaSafe) {
    std::size_t longest = 0;
    for (std::string_view row : rows) longest = std::max(longest, row.size());
    guarded.reserve(3 * longest + 3);
  }
  const std::string cannot_create = "Cannot create file " + path;

  platform::ReplacementFile file;
  if (file.Create(path) != platform::WriteResult::kOk) throw CollectError(cannot_create);
  for (std::string_view row : rows) {
    if (fields == CsvFields::kFormulaSafe) {
      guarded.clear();
      AppendFormulaSafeRow(row, &guarded);
      row = guarded;
    }
    if (chunk.size() + row.size() + 2 > chunk.capacity()) {
      if (!file.Write(chunk)) throw CollectError("Stream write error");
      chunk.clear();
    }
    if (row.size() + 2 > chunk.capacity()) {
      // A row longer than the piece goes out on its own.
      if (!file.Write(row) || !file.Write("\r\n")) throw CollectError("Stream write error");
      continue;
    }
    chunk += row;
    chunk += "\r\n";
  }
  if (!file.Write(chunk)) throw CollectError("Stream write error");
  switch (file.Commit()) {
    case platform::WriteResult::kOk:
      return;
    case platform::WriteResult::kCannotCreate:
      throw CollectError(cannot_create);
    case platform::WriteResult::kWriteFailed:
      throw CollectError("Stream write error");
  }
}

template <typename Rows>
void WriteResultFileOf(const std::string& path, const Rows& rows,
                       CsvFields fields = CsvFields::kExact) {
  try {
    WriteRows(path, rows, fields);
  } catch (const std::bad_alloc&) {
    // Nothing is allocated once the file is made (see WriteRows): a
    // temporary file is gone by now, and a target is untouched.
    throw CollectError("Out of memory");
  }
}

}  // namespace

void WriteResultFile(const std::string& path, const TextList& rows, CsvFields fields) {
  WriteResultFileOf(path, rows, fields);
}

void WriteResultFile(const std::string& path, const std::vector<std::string>& rows,
                     CsvFields fields) {
  WriteResultFileOf(path, rows, fields);
}

std::string WriteNewResultFile(std::string_view folder, const platform::LocalTime& time,
                               const TextList& rows) {
  return WriteNewResultFile(folder, time, ResultFormat::kCsv,
                            [&rows](const std::string& path) { WriteResultFileOf(path, rows); });
}

std::string WriteNewResultFile(std::string_view folder, const platform::LocalTime& time,
                               ResultFormat format,
                               const std::function<void(const std::string& path)>& write) {
  const std::string stem = std::string(folder) + TimeStamp(time);
  const std::string_view extension = ExtensionOf(format);
  std::string path = stem + std::string(extension);
  // Held until the table is in place: an interrupt before that removes the
  // empty file that took the name.
  platform::NewFileClaim claim;
  // Past a few thousand names something else is wrong with the folder.
  for (int number = 2;; ++number) {
    const platform::NewFileResult taken = platform::CreateNewFile(path, &claim);
    if (taken == platform::NewFileResult::kCreated) break;
    if (taken == platform::NewFileResult::kCannotCreate || number > 9999) {
      throw CollectError("Cannot create file " + path);
    }
    path = stem + " (" + std::to_string(number) + ")" + std::string(extension);
  }
  try {
    write(path);
  } catch (...) {
    // The name was ours and empty: give it back.
    std::remove(path.c_str());
    throw;
  }
  return path;
}

}  // namespace collect
