// The test log format: splitting a log into lines, and the line rules that
// take the test date and the channel names and values from them.
//
// A log is bytes; every text taken from it is kept byte for byte.
// Data lines look like:
//   Test Date: 2024-03-07 09:05
//   Test Result Channel 0 Name: Supply 5V
//   Test Result Channel 0 Volts DC measured: 5.012
#ifndef LOGCOLLECTOR_COLLECT_LOG_LINES_H_
#define LOGCOLLECTOR_COLLECT_LOG_LINES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace collect {

// True when `text` begins with `prefix`, byte for byte (case counts). An
// empty prefix begins every text.
bool BeginsWith(std::string_view prefix, std::string_view text);

// Yields the lines of a log's content, as views into it. Lines end at CR,
// LF or CR LF; a line end at the very end adds no empty line; a NUL byte
// ends the content. Nothing is trimmed or converted.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view content) : content_(content) {}
  // Sets *line to the next line; false when there is none.
  bool Next(std::string_view* line);

 private:
  std::string_view content_;
  std::size_t position_ = 0;
};

// All lines of `content`, as LineSplitter yields them.
std::vector<std::string_view> SplitLines(std::string_view content);

// The channel number written in `text`: decimal with an optional sign
// ("-3", "007"), or hexadecimal after "$", "x", "X", "0x" or "0X" taken as a
// 32-bit two's-complement pattern ("$FFFFFFFF" is -1). Nothing else is
// allowed, not even a blank. Empty when `text` is no 32-bit integer.
std::optional<std::int32_t> ParseChannelNumber(std::string_view text);

// The highest channel number a log may use. The channel lists grow to the
// highest number met, so without a bound one line could ask for gigabytes.
inline constexpr std::int32_t kMaxChannelNumber = 65535;

// What the line rules fill in while a run reads its logs. The date and the
// values are views into the content of the log being read: no byte of it
// is copied until its row is made, and they are valid only as long as that
// content. The channel names outlive their log and are copies.
struct LogState {
  std::string_view test_date;                     // of the log being read
  std::vector<std::string> channel_names;         // set by the first log only
  std::vector<std::string_view> channel_values;   // of the log being read
};

// Applies the line rules to one line of a log. `first_log` is true while
// the run reads its first log, the only one whose channel names count.
// Throws CollectError when a channel number is not an integer ("'%s' is not
// a valid integer value"), when a value or a first-log name is stored at a
// negative channel number ("List index out of bounds (%d)"), or when a
// channel number is above kMaxChannelNumber; the line then changes nothing
// that the run will use.
void ApplyLineRule(std::string_view line, bool first_log, LogState* state);

// Applies the line rules to every line of a log's content in turn, with
// the outcome of LineSplitter and ApplyLineRule line by line: the run's
// way of reading a log. Channel lines in their usual form are taken in one
// pass that looks at each byte once; every other line goes through
// ApplyLineRule. When a line breaks a rule the CollectError is passed on
// with *line_number set to that line's number, counted from 1.
void ApplyLogLines(std::string_view content, bool first_log, LogState* state,
                   std::size_t* line_number);

// The value of the line "KEY: value" in a log's content, for a report that
// splits the units into groups by it (a test nest, a fixture): the first
// line, before the first channel line, that begins with `key` (exactly, in
// this letter case) followed by ":", its rest with the blanks (spaces and
// tabs) around it taken away. Empty when no such line comes first, and for
// an empty key. Lines are those of LineSplitter.
std::string_view KeyedValue(std::string_view content, std::string_view key);

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_LOG_LINES_H_
