// The report of a run: one self-contained HTML page that charts every
// channel of the table and names the units whose values lie far from the
// rest. It needs no script, no network and no other file, and can be
// mailed as it is.
#ifndef LOGCOLLECTOR_REPORT_REPORT_H_
#define LOGCOLLECTOR_REPORT_REPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "collect/text_list.h"
#include "platform/platform.h"
#include "report/format.h"
#include "report/limits.h"

namespace report {

// What the page's head says about the run.
struct ReportHead {
  std::string pattern;           // the log pattern as given
  platform::LocalTime finished;  // when the collection finished
  std::string program;           // name and version of the program
};

// What the user adds to a report beyond the table.
struct ReportOptions {
  const SpecLimits* limits = nullptr;  // none: no failures, yield or capability
  // The control limits come from this many units, the first in time order.
  std::size_t baseline = 100;
  // The log line (KEY of "KEY: value") whose values split the channels
  // into groups, "" for none; then `groups` holds each data row's value.
  std::string group_key;
  std::vector<std::string> groups;
  // Above 0: the page asks the browser to load it again after this many
  // seconds, for a page that is rewritten while a folder is followed.
  int refresh_seconds = 0;
  // The address of the file of flagged units (FlaggedRows) relative to the
  // page, "" for none: the page links to it.
  std::string flagged_link;
};

// The header row of the file of flagged units.
inline constexpr char kFlaggedHeader[] = "\"CSN\",\"Date\",\"Channel\",\"Value\",\"Why\"";

// The page for the rows of a successful run (the header row, then the
// data rows; none when no log matched): a head, a summary table with one
// row per channel, the outlying units (modified z-score above
// kOutlierScore in magnitude), the empty and text values per channel, and
// per channel a run chart and a histogram drawn as inline SVG. Lines end
// in CR LF; the last one has no line end. Every text taken from the logs
// is escaped; a text that is not valid UTF-8 is shown byte for byte as
// Windows-1252. The page is UTF-8 and its policy allows no script and no
// outside resource.
//
// With `flagged`, also sets it to the rows of a CSV file of every finding
// of the page, none capped: kFlaggedHeader, then one row per unit and
// finding: its CSN, date, channel (name, or number for a channel never
// named), its value as the table holds it, and why: "failed low", "failed
// high", "failed: empty", "failed: text", "failed: no value", "outlier"
// or "signal: " and the signal (its first unit). Per channel in channel
// order: failures, outliers, signals, each in test order.
//
// The rows are read where they are, never copied.
std::string BuildReport(const ReportHead& head, const collect::TextList& rows,
                        const ReportOptions& options = {},
                        std::vector<std::string>* flagged = nullptr);

// Writes `page` to `path` as WriteResultFile writes the result file (and
// through it): in place of an earlier file only once it is whole, with the
// same errors, "Cannot create file %s" and "Stream write error".
void WriteReportFile(const std::string& path, std::string page);

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_REPORT_H_
