#include "collect/collection_run.h"

#include <new>
#include <stdexcept>

#include "collect/collect_error.h"
#include "collect/list_files.h"
#include "collect/log_lines.h"
#include "collect/result_table.h"
#include "collect/sort_names.h"
#include "collect/utf8.h"
#include "platform/platform.h"

namespace collect {
namespace {

// Hands the lines of a log's content to the line rules; an error names the
// log and the line.
void ApplyLines(const std::string& folder, std::string_view name,
                const std::string& content, bool first_log, LogState* state) {
  std::size_t line_number = 0;
  try {
    ApplyLogLines(content, first_log, state, &line_number);
  } catch (CollectError& error) {
    error.SetLocation(folder + std::string(name), line_number);
    throw;
  }
}


void Collect(const LogPattern& parts, const PathSyntax& syntax,
             const ReadOptions& reading, RunSink& sink, RunResult* result) {
  // The names stay to the end of the run: kept end to end they cost a
  // third of what a string each costs, so they are kept so from the start.
  TextList listed;
  for (const std::string& name :
       ListFiles(parts.folder, parts.file_pattern,
                 lfoNoDirectories | lfoRelativeNames, 0, 0, syntax,
                 [&sink](std::size_t found) { sink.Listing(found); })) {
    listed.push_back(name);
  }
  const std::size_t found = listed.size();
  const TextList log_files = SortLogNames(
      listed, platform::Collator(), [&sink, found] { sink.Listing(found); });
  listed = TextList();
  platform::ReleaseFreedMemory();  // the listing's strings, the sort's keys

  sink.KeepRows(result->rows.Storage());
  // Where the logs read ahead are digested by the threads that read them,
  // the first log stays the run's: its channel names make the header.
  const DigestFunction digest_ahead = [&](std::size_t index, const std::string& content,
                                          LogDigest* digest) {
    if (index == 0) return false;
    thread_local LogState state;
    DigestLog(parts, syntax, reading.group_key, log_files[index], content, false, &state, digest);
    return true;
  };
  LogState state;       // for the logs the run digests itself
  LogDigest digest;     // the log being worked on; its buffers are reused
  std::string content;  // likewise
  const std::size_t total = log_files.size();
  // Its destructor joins the threads that read ahead, also when an error
  // or the sink's exception ends the run.
  LogReader reader(parts.folder, log_files, reading.read, reading.read_ahead,
                   reading.read_ahead.digest_ahead ? digest_ahead : nullptr);
  sink.Progress(0, total);
  for (std::size_t i = 0; i < total; ++i) {
    const bool first_log = i == 0;
    if (!reader.Read(i, &content, &digest)) {
      DigestLog(parts, syntax, reading.group_key, log_files[i], content, first_log, &state,
                &digest);
    }
    if (first_log) {
      result->rows.push_back(HeaderRow(state.channel_names));
      sink.RowCompleted(result->rows.back());
    }
    result->rows.push_back(digest.row);
    if (!reading.group_key.empty()) result->groups.push_back(digest.group);
    sink.RowCompleted(result->rows.back());
    sink.Progress(i + 1, total);
  }
  result->names = log_files;
}

// The length of the character at the front of `text` (not empty): a whole
// well-formed UTF-8 sequence, or else its first byte alone.
std::size_t Utf8CharacterLength(std::string_view text) {
  const std::size_t length = Utf8SequenceLength(text);
  return length == 0 ? 1 : length;
}

std::size_t Utf8CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += Utf8CharacterLength(text.substr(i))) ++count;
  return count;
}

// The byte offset at which the character numbered `index` (from 0) begins.
std::size_t Utf8CharacterOffset(std::string_view text, std::size_t index) {
  std::size_t offset = 0;
  for (; index > 0 && offset < text.size(); --index) {
    offset += Utf8CharacterLength(text.substr(offset));
  }
  return offset;
}

}  // namespace

void DigestLog(const LogPattern& parts, const PathSyntax& syntax, const std::string& group_key,
               std::string_view name, const std::string& content, bool first_log,
               LogState* state, LogDigest* digest) {
  // Emptied with their room kept: the views were of the previous log.
  state->test_date = {};
  state->channel_values.clear();
  ApplyLines(parts.folder, name, content, first_log, state);
  const std::string_view csn = CutCsn(name, parts.beginning(), parts.ending(), syntax);
  DataRow(state->test_date, csn, state->channel_values, &digest->row);
  if (!group_key.empty()) digest->group.assign(KeyedValue(content, group_key));
}

LogPattern SplitLogPattern(std::string_view pattern, const PathSyntax& syntax) {
  LogPattern parts;
  const std::size_t last = syntax.LastDelimiter(pattern);
  const std::size_t name_start = last == std::string_view::npos ? 0 : last + 1;
  parts.folder.assign(pattern.substr(0, name_start));
  parts.file_pattern.assign(pattern.substr(name_start));
  parts.star = parts.file_pattern.find('*');
  return parts;
}

std::string_view CutCsn(std::string_view name, std::string_view beginning,
                        std::string_view ending, const PathSyntax& syntax) {
  const auto length = [&](std::string_view text) {
    return syntax.utf8_names ? Utf8CharacterCount(text) : text.size();
  };
  const std::size_t name_length = length(name);
  const std::size_t beginning_length = length(beginning);
  const std::size_t ending_length = length(ending);
  if (name_length <= beginning_length + ending_length) return {};
  if (!syntax.utf8_names || name_length == name.size()) {
    return name.substr(beginning_length, name.size() - beginning_length - ending_length);
  }
  const std::size_t start = Utf8CharacterOffset(name, beginning_length);
  const std::size_t end = Utf8CharacterOffset(name, name_length - ending_length);
  return name.substr(start, end - start);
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

std::string NoMatchMessage(std::string_view pattern, const PathSyntax& syntax) {
  const LogPattern parts = SplitLogPattern(pattern, syntax);
  const std::string where =
      parts.folder.empty() ? "the current folder" : "'" + parts.folder + "'";
  platform::FolderId id;
  const char* state = "the folder exists";
  if (!platform::GetFolderId(parts.folder, &id)) {
    state = "no such folder";
  } else {
    // A folder that can be searched at all yields "." for "*".
    platform::FolderSearch search;
    platform::FoundEntry entry;
    if (!search.First(parts.folder + "*", &entry)) state = "the folder cannot be read";
  }
  return "no log matches '" + parts.file_pattern + "' in " + where + " (" + state + ")";
}

}  // namespace collect
