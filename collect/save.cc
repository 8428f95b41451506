#include "collect/save.h"

#include <cstdio>

#include "collect/collect_error.h"

namespace collect {

std::string TimeStamp(const platform::LocalTime& time) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%.4d%.2d%.2d %.2d%.2d%.2d", time.year,
                time.month, time.day, time.hour, time.minute, time.second);
  return stamp;
}

std::string SuggestedFileName(std::string_view folder,
                              const platform::LocalTime& time) {
  return std::string(folder) + TimeStamp(time) + ".csv";
}

std::string InitialFolder(std::string_view folder, const PathSyntax& syntax) {
  const std::size_t size = folder.size();
  // A final folder separator goes; a drive's colon stays ("C:").
  if (size > 1 && syntax.EndsInDelimiter(folder) && folder.back() != ':' &&
      !syntax.EndsInDelimiter(folder.substr(0, size - 1))) {
    folder.remove_suffix(1);
  }
  return std::string(folder);
}

void WriteResultFile(const std::string& path,
                     const std::vector<std::string>& rows) {
  platform::ReplacementFile file;
  if (file.Create(path) != platform::WriteResult::kOk) {
    throw CollectError("Cannot create file " + path);
  }
  // Rows go out in large pieces, so that the table is never held twice.
  constexpr std::size_t kChunk = 1 << 20;
  std::string chunk;
  chunk.reserve(kChunk + 256);
  for (const std::string& row : rows) {
    chunk += row;
    chunk += "\r\n";
    if (chunk.size() >= kChunk) {
      if (!file.Write(chunk)) throw CollectError("Stream write error");
      chunk.clear();
    }
  }
  if (!file.Write(chunk)) throw CollectError("Stream write error");
  switch (file.Commit()) {
    case platform::WriteResult::kOk:
      return;
    case platform::WriteResult::kCannotCreate:
      throw CollectError("Cannot create file " + path);
    case platform::WriteResult::kWriteFailed:
      throw CollectError("Stream write error");
  }
}

}  // namespace collect
