// The collection run: from a log pattern to the rows of the result table.
// The window and the command-line tool both call RunCollection and differ
// only in what they do with the rows.
#ifndef LOGCOLLECTOR_COLLECT_COLLECTION_RUN_H_
#define LOGCOLLECTOR_COLLECT_COLLECTION_RUN_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collect/log_lines.h"
#include "collect/log_reader.h"
#include "collect/path_syntax.h"
#include "collect/text_list.h"

namespace collect {

// A log pattern cut into its parts: "logs/ContTestLog*.txt" has the folder
// "logs/" and the file-name pattern "ContTestLog*.txt", whose first "*"
// stands where the CSN stands in a log's name.
struct LogPattern {
  std::string folder;        // up to and including the last delimiter
  std::string file_pattern;  // all after it
  std::size_t star = std::string::npos;  // first "*" in file_pattern

  bool has_star() const { return star != std::string::npos; }
  // The file-name pattern before and after its first "*".
  std::string_view beginning() const {
    return std::string_view(file_pattern).substr(0, star);
  }
  std::string_view ending() const {
    return std::string_view(file_pattern).substr(star + 1);
  }
};

// Splits `pattern` after the last of `syntax`'s delimiters; without one the
// folder is empty. Nothing is trimmed or expanded.
LogPattern SplitLogPattern(std::string_view pattern,
                           const PathSyntax& syntax = kNativePaths);

// The CSN in a log's `name`: what is left when as many characters as the
// `beginning` has are cut from the front and as many as the `ending` has
// from the back. The characters themselves are not compared. Characters
// are counted as the name matching counts them: where names are UTF-8
// (see PathSyntax), a whole UTF-8 sequence is one character and a byte
// that begins none is one too; elsewhere one byte is one character.
std::string_view CutCsn(std::string_view name, std::string_view beginning,
                        std::string_view ending, const PathSyntax& syntax = kNativePaths);

// Receives a run's rows and progress as they happen. A sink may throw to
// stop the run; the exception then leaves RunCollection unchanged.
class RunSink {
 public:
  virtual ~RunSink() = default;
  // A row is complete: the header row after the first log, then the data
  // row of every log. `row` is the row as the run's table keeps it, where
  // it stays for as long as the table's storage lives (see KeepRows).
  virtual void RowCompleted(std::string_view row) = 0;
  // Called once, before the first row, with what keeps the bytes of the
  // run's table in place. A sink that holds on to it may keep views of the
  // rows in place of copies, also once an error has ended the run.
  virtual void KeepRows(std::shared_ptr<const void> /*storage*/) {}
  // `logs_read` of `logs_total` logs have been read; called once with 0
  // before the first log, then after each log.
  virtual void Progress(std::size_t /*logs_read*/, std::size_t /*logs_total*/) {}
  // Before the first log: the folder is being listed and the names sorted,
  // and `names_found` matching names are known so far. Called after every
  // name the listing finds and every few thousand names while they are
  // sorted, so an implementation must be cheap, keeping a clock of its
  // own if it wants to do more now and then.
  virtual void Listing(std::size_t /*names_found*/) {}
};

struct RunResult {
  // False when the pattern's file-name part holds no "*": nothing was done.
  bool has_star = false;
  std::string folder;             // the pattern's folder part
  TextList rows;  // the header row and the data rows
  // With ReadOptions::group_key, per data row the log's value of that key
  // (see KeyedValue), "" where it has none; else empty.
  std::vector<std::string> groups;
  // The logs' names in the order of their rows, once every log is read.
  TextList names;
};

// How a run reads its logs. The defaults serve every caller; tests replace
// the read to delay, fail or throw.
struct ReadOptions {
  ReadLogFunction read = ReadLogFromDisk;
  ReadAheadSettings read_ahead;
  // The key of a "KEY: value" line whose value each log's row is grouped
  // by, for the report; "" reads none. The rows do not change.
  std::string group_key;
};

// What the run makes of one log's `content` besides the header: its data
// row, and its group when `group_key` is set. The first log's channel
// names go to *state too. Throws CollectError as RunCollection does, the
// error naming the log and the line.
void DigestLog(const LogPattern& parts, const PathSyntax& syntax, const std::string& group_key,
               std::string_view name, const std::string& content, bool first_log,
               LogState* state, LogDigest* digest);

// Performs one collection run over `pattern`: lists the logs that match
// its file-name part in its folder (an empty folder is the current one),
// reads them in the order of SortLogNames and builds a header row from the
// first log's channel names and a data row per log. Each row goes to
// `sink` as soon as it is complete.
//
// Throws CollectError when a log cannot be opened ("Cannot open file %s"
// with the folder and name as opened), when a line breaks a rule (see
// ApplyLineRule; the error then names the log and the line), and as
// "Out of memory" when memory runs out. Rows handed to the sink before
// the error stay the sink's.
//
// Where reads are slow, logs are read ahead of their turn by a few threads
// (see LogReader); the rows, their order, the progress calls and the error
// are those of reading one log after another. However the run ends, those
// threads have been joined when RunCollection returns or throws.
RunResult RunCollection(std::string_view pattern, RunSink& sink,
                        const PathSyntax& syntax = kNativePaths,
                        const ReadOptions& reading = ReadOptions());

// What a run that matched no log says: "no log matches 'FILE_PATTERN' in
// 'FOLDER' (STATE)", the folder as the pattern wrote it ("the current
// folder" when it names none), the state "no such folder", "the folder
// cannot be read" or "the folder exists": a share that is not mounted and
// a mistyped folder look alike from the outside. The command prints it;
// the windows show it in their error box.
std::string NoMatchMessage(std::string_view pattern, const PathSyntax& syntax = kNativePaths);

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_COLLECTION_RUN_H_
