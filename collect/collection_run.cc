#include "collect/collection_run.h"

#include <new>
#include <stdexcept>

#include "collect/collect_error.h"
#include "collect/list_files.h"
#include "collect/log_lines.h"
#include "collect/result_table.h"
#include "collect/sort_names.h"
#include "platform/platform.h"

namespace collect {
namespace {

// Hands each line of a log's content to the line rules; an error names
// the log and the line.
void ApplyLines(const std::string& folder, const std::string& name,
                const std::string& content, bool first_log, LogState* state) {
  LineSplitter lines(content);
  std::string_view line;
  for (std::size_t number = 1; lines.Next(&line); ++number) {
    try {
      ApplyLineRule(line, first_log, state);
    } catch (CollectError& error) {
      error.SetLocation(folder + name, number);
      throw;
    }
  }
}

void Collect(const LogPattern& parts, const PathSyntax& syntax,
             const ReadOptions& reading, RunSink& sink, RunResult* result) {
  std::vector<std::string> log_files =
      ListFiles(parts.folder, parts.file_pattern,
                lfoNoDirectories | lfoRelativeNames, 0, 0, syntax,
                [&sink](std::size_t found) { sink.Listing(found); });
  const std::size_t found = log_files.size();
  SortLogNames(&log_files, platform::Collator(),
               [&sink, found] { sink.Listing(found); });

  LogState state;
  std::string content;  // the log being worked on; its buffer is reused
  const std::size_t total = log_files.size();
  // Its destructor joins the threads that read ahead, also when an error
  // or the sink's exception ends the run.
  LogReader reader(parts.folder, log_files, reading.read, reading.read_ahead);
  sink.Progress(0, total);
  for (std::size_t i = 0; i < total; ++i) {
    const std::string& name = log_files[i];
    const bool first_log = i == 0;
    state.test_date.clear();
    state.channel_values.clear();
    reader.Read(i, &content);
    ApplyLines(parts.folder, name, content, first_log, &state);

    if (first_log) {
      result->rows.push_back(HeaderRow(state.channel_names));
      sink.RowCompleted(result->rows.back());
    }
    const std::string_view csn =
        CutCsn(name, parts.beginning().size(), parts.ending().size());
    result->rows.push_back(DataRow(state.test_date, csn, state.channel_values));
    sink.RowCompleted(result->rows.back());
    sink.Progress(i + 1, total);
  }
}

}  // namespace

LogPattern SplitLogPattern(std::string_view pattern, const PathSyntax& syntax) {
  LogPattern parts;
  const std::size_t last = syntax.LastDelimiter(pattern);
  const std::size_t name_start = last == std::string_view::npos ? 0 : last + 1;
  parts.folder.assign(pattern.substr(0, name_start));
  parts.file_pattern.assign(pattern.substr(name_start));
  parts.star = parts.file_pattern.find('*');
  return parts;
}

std::string_view CutCsn(std::string_view name, std::size_t beginning_length,
                        std::size_t ending_length) {
  if (name.size() <= beginning_length) return {};
  name.remove_prefix(beginning_length);
  if (name.size() <= ending_length) return {};
  name.remove_suffix(ending_length);
  return name;
}

RunResult RunCollection(std::string_view pattern, RunSink& sink,
                        const PathSyntax& syntax, const ReadOptions& reading) {
  const LogPattern parts = SplitLogPattern(pattern, syntax);
  RunResult result;
  result.folder = parts.folder;
  if (!parts.has_star()) return result;
  result.has_star = true;
  try {
    Collect(parts, syntax, reading, sink, &result);
  } catch (const std::bad_alloc&) {
    throw CollectError("Out of memory");
  } catch (const std::length_error&) {
    throw CollectError("Out of memory");
  }
  return result;
}

}  // namespace collect
