/*
 * Reads a table of test limits per channel and stops with a CollectError at the first thing wrong.
 * ReadLimitsFile loads the bytes and hands them to ParseLimits, which takes the header first and
 * then one channel a line. CheckChannelsKnown is a separate step after parsing, since it needs the
 * channel names of the logs; the line kept in each ChannelLimits lets it still point to the right
 * place. Names are compared byte for byte throughout.
 */
#include "report/limits.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "collect/collect_error.h"
#include "platform/platform.h"
#include "report/channel_stats.h"

namespace report {
namespace {

// An error at `line` of the limits file `file`.
collect::CollectError ErrorAt(const std::string& file, std::size_t line,
                              const std::string& message) {
  collect::CollectError error(message);
  error.SetLocation(file, line);
  return error;
}

// True when `text` begins as UTF-16 does: a byte order mark, or ASCII
// characters each beside a zero byte (a spreadsheet's "Unicode text").
bool LooksLikeUtf16(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
  if (text.size() < 4) return false;
  const auto zero = [&text](std::size_t i) { return text[i] == '\0'; };
  // Two characters are enough to tell: "c" 0 "h" 0 is the little-endian form, 0 "c" 0 "h" the
  // big-endian one. The other two bytes must not be zero, so a run of zeros does not match.
  return (zero(1) && zero(3) && !zero(0) && !zero(2)) ||
         (zero(0) && zero(2) && !zero(1) && !zero(3));
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// Changes ASCII letters only, whatever the locale; the bytes of other characters pass as they are.
std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The limit in `field`: none for an empty field, else a number as the
// report reads the logs' values.
std::optional<double> LimitIn(const std::string& field, const char* what,
                              const std::string& file, std::size_t line) {
  // A field of blanks means no limit on that side, which differs from a limit of 0.
  if (Trimmed(field).empty()) return std::nullopt;
  double value;
  int decimals;
  if (!ParseDecimal(field, &value, &decimals)) {
    throw ErrorAt(file, line,
                  std::string(what) + " '" + collect::VisibleText(field) + "' is not a number");
  }
  return value;
}

}  // namespace

const ChannelLimits* SpecLimits::Find(std::string_view name) const {
  for (const ChannelLimits& limits : channels) {
    // The pointer goes into `channels`, so it holds only as long as that vector is not changed.
    if (limits.channel == name) return &limits;
  }
  return nullptr;
}

SpecLimits ReadLimitsFile(const std::string& path) {
  std::string text;
  if (!platform::ReadWholeFile(path, &text)) {
    throw collect::CollectError("Cannot open file " + path);
  }
  return ParseLimits(text, path);
}

SpecLimits ParseLimits(std::string_view text, const std::string& file) {
  SpecLimits limits;
  limits.file = file;
  if (LooksLikeUtf16(text)) {
    throw ErrorAt(file, 1,
                  "the file looks like UTF-16 text; save it as CSV in the logs' own encoding "
                  "(the channel names must match theirs byte for byte)");
  }
  // A spreadsheet saves "CSV UTF-8" with a byte order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::unordered_map<std::string, std::size_t> line_of;  // channel -> its line
  std::vector<std::string> fields;
  bool has_nominal = false;
  bool header_seen = false;
  std::size_t line = 0;
  while (!text.empty()) {
    // Counted before blank lines are skipped, so that the numbers in messages match those an
    // editor shows.
    ++line;
    std::size_t end = text.find_first_of("\r\n");
    // Without a line end `end` is npos, and the row is all that is left. The row views the
    // caller's bytes, so it stays valid when `text` moves on.
    std::string_view row = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      // CR LF, LF or CR.
      const std::size_t next = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n'
                                   ? end + 2
                                   : end + 1;
      text.remove_prefix(next);
    }
    if (Trimmed(row).empty()) continue;
    SplitTableRow(row, &fields);
    if (!header_seen) {
      std::vector<std::string> names;
      // The header may differ in case and in blanks around its names, but not in the order of its
      // columns.
      for (const std::string& field : fields) names.push_back(Lowered(Trimmed(field)));
      const std::vector<std::string> three = {"channel", "low", "high"};
      const std::vector<std::string> four = {"channel", "low", "high", "nominal"};
      if (names != three && names != four) {
        throw ErrorAt(file, line,
                      "the first line must be the header channel,low,high or "
                      "channel,low,high,nominal");
      }
      has_nominal = names == four;
      header_seen = true;
      continue;
    }
    // Only surplus fields are dropped. Under a three-column header, a row of five with the last
    // two blank is cut to three, while an empty third field stays and means no high limit.
    const std::size_t expected = has_nominal ? 4 : 3;
    // A spreadsheet may leave empty fields at the end of a row.
    while (fields.size() > expected && Trimmed(fields.back()).empty()) fields.pop_back();
    if (fields.size() != expected) {
      throw ErrorAt(file, line,
                    std::to_string(fields.size()) + " fields where the header has " +
                        std::to_string(expected));
    }
    ChannelLimits channel;
    // Taken untrimmed, unlike the header's names: a blank at either end is part of the name and
    // has to be in the logs' name too.
    channel.channel = fields[0];
    channel.line = line;
    if (channel.channel.empty()) throw ErrorAt(file, line, "no channel name");
    channel.low = LimitIn(fields[1], "low", file, line);
    channel.high = LimitIn(fields[2], "high", file, line);
    // Keeps the file's own digits for LimitShown, so that a limit written "5.00" is not shown with
    // another number of decimals.
    if (channel.low) channel.low_text = Trimmed(fields[1]);
    if (channel.high) channel.high_text = Trimmed(fields[2]);
    if (has_nominal) channel.nominal = LimitIn(fields[3], "nominal", file, line);
    // Equal limits are allowed, and a channel with just one limit has nothing to compare. The
    // nominal value is not checked against either.
    if (channel.low && channel.high && *channel.low > *channel.high) {
      throw ErrorAt(file, line,
                    "low " + collect::VisibleText(Trimmed(fields[1])) + " is above high " +
                        collect::VisibleText(Trimmed(fields[2])));
    }
    // emplace does not overwrite, so for a repeated channel `where` still holds the line of its
    // first entry, which the message names.
    const auto [where, added] = line_of.emplace(channel.channel, line);
    if (!added) {
      throw ErrorAt(file, line,
                    "channel '" + collect::VisibleText(channel.channel) +
                        "' has its limits on line " +
                        std::to_string(where->second) + " already");
    }
    limits.channels.push_back(std::move(channel));
  }
  // Reached by an empty file or one of blank lines. A header with no rows after it is accepted and
  // gives no channels.
  if (!header_seen) {
    throw ErrorAt(file, 1,
                  "the first line must be the header channel,low,high or "
                  "channel,low,high,nominal");
  }
  return limits;
}

void CheckChannelsKnown(const SpecLimits& limits, const std::vector<std::string>& channel_names) {
  // Checks one direction only: a name in the limits file that the logs lack is an error, while a
  // channel of the logs without limits passes.
  for (const ChannelLimits& channel : limits.channels) {
    if (std::find(channel_names.begin(), channel_names.end(), channel.channel) ==
        channel_names.end()) {
      throw ErrorAt(limits.file, channel.line,
                    "the logs have no channel named '" +
                        collect::VisibleText(channel.channel) + "'");
    }
  }
}

}  // namespace report
