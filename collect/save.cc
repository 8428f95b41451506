#include "collect/save.h"

#include <cstdio>
#include <new>

#include "collect/collect_error.h"

namespace collect {

std::string TimeStamp(const platform::LocalTime& time) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%.4d%.2d%.2d %.2d%.2d%.2d", time.year,
                time.month, time.day, time.hour, time.minute, time.second);
  return stamp;
}

std::string SuggestedFileName(std::string_view folder,
                              const platform::LocalTime& time,
                              const PathSyntax& syntax) {
  return syntax.WithSeparators(folder) + TimeStamp(time) + ".csv";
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
void WriteRows(const std::string& path, const Rows& rows) {
  // Rows go out in large pieces, so that the table is never held twice.
  // The piece is allocated before the file is created: memory that runs
  // out must not leave a file half made, least of all one rewritten in
  // place.
  constexpr std::size_t kChunk = 1 << 20;
  std::string chunk;
  chunk.reserve(kChunk + 256);
  const std::string cannot_create = "Cannot create file " + path;

  platform::ReplacementFile file;
  if (file.Create(path) != platform::WriteResult::kOk) throw CollectError(cannot_create);
  for (std::string_view row : rows) {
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
void WriteResultFileOf(const std::string& path, const Rows& rows) {
  try {
    WriteRows(path, rows);
  } catch (const std::bad_alloc&) {
    // Nothing is allocated once the file is made (see WriteRows): a
    // temporary file is gone by now, and a target is untouched.
    throw CollectError("Out of memory");
  }
}

}  // namespace

void WriteResultFile(const std::string& path, const TextList& rows) {
  WriteResultFileOf(path, rows);
}

void WriteResultFile(const std::string& path, const std::vector<std::string>& rows) {
  WriteResultFileOf(path, rows);
}

}  // namespace collect
