/*
 * Turns the collected table of units and channels into one self-contained HTML page, and on
 * request into the CSV rows of the flagged units. Everything is worked out once, while the
 * PageWriter is constructed: the columns are read, the units put in test order, each channel's
 * figures computed in parallel, then the channels ranked. The section methods afterwards only read
 * those results and append text to one shared string, in the order Build calls them, which is the
 * order on the page. The rankings are pointers into the channel vector, so that vector must keep
 * its size and place once it is filled. Build moves the page out and can therefore run once per
 * writer.
 */
#include "report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <utility>

#include "collect/save.h"
#include "report/capability.h"
#include "report/channel_stats.h"
#include "report/charts.h"
#include "report/control_chart.h"
#include "report/format.h"
#include "report/groups.h"
#include "report/parallel.h"
#include "report/shape.h"
#include "report/time_order.h"

namespace report {
namespace {

// Head writes this text line by line and relies on a line end after the last rule. The class
// beyond has two uses: inside an svg it colours a mark red, on a table row it hides the row in
// print. PrintedRow sets the second, so renaming the class means changing both places.
const char kStyle[] = R"(body { font: 14px/1.4 "DejaVu Sans", Verdana, Arial, sans-serif; color: #1c2330; background: #fff; margin: 24px; }
h1 { font-size: 22px; margin: 0 0 8px; }
h2 { font-size: 18px; margin: 28px 0 8px; border-bottom: 1px solid #c9d1de; }
dl.head { display: grid; grid-template-columns: max-content auto; gap: 2px 16px; margin: 0; }
dl.head dt { color: #566179; }
dl.head dd { margin: 0; }
table { border-collapse: collapse; }
th, td { padding: 3px 10px; border-bottom: 1px solid #e2e7ef; text-align: left; vertical-align: top; }
th { background: #eef2f8; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.flag { color: #b3261e; font-weight: bold; }
td.low { color: #8a4b00; }
.bound { color: #566179; font-size: 12px; white-space: nowrap; }
.mark { font-weight: bold; }
.note { color: #566179; font-size: 12px; }
tr.more td { color: #566179; font-style: italic; }
td.spark { padding: 0 6px; vertical-align: middle; }
.print-only { display: none; }
a { color: #1f4fa8; }
.rule { color: #566179; max-width: 60em; }
figure { margin: 16px 0; break-inside: avoid; page-break-inside: avoid; }
figcaption { font-weight: bold; margin-bottom: 4px; }
svg { font: 11px "DejaVu Sans", Verdana, Arial, sans-serif; vertical-align: top; }
svg .plot { fill: #f4f6fa; }
svg .median { stroke: #51627f; stroke-dasharray: 5 3; }
svg .point { fill: #1f5fbf; }
svg .outlier, svg .beyond { fill: #c62828; }
svg .failing { fill: #b3261e; stroke: #1c2330; stroke-width: 1; }
svg .hover { fill: transparent; }
svg .limit { stroke: #b3261e; stroke-width: 1.5; stroke-dasharray: 8 3; }
svg .tick { stroke: #c9d1de; }
svg .undated { stroke: #566179; stroke-dasharray: 2 2; }
svg .baseline { fill: #e4ebf6; }
svg .centre { stroke: #51627f; }
svg .control { stroke: #51627f; stroke-dasharray: 4 3; }
svg .density { fill: none; }
svg .series { fill: none; stroke: #1f5fbf; stroke-width: 1.2; }
svg .signal { fill: none; stroke: #c62828; stroke-width: 2; }
svg .extent { fill: none; stroke: #c62828; stroke-dasharray: 3 2; }
svg .clipped { fill: #c62828; }
svg .line-label { paint-order: stroke; stroke: #f4f6fa; stroke-width: 3px; stroke-linejoin: round; }
svg .normal { fill: none; stroke: #3a4458; stroke-width: 1.2; }
svg .bar { fill: #6f8fc4; }
svg .bar.beyond { fill: #c62828; }
svg text { fill: #3a4458; }
svg .empty { fill: #566179; }
svg .frame { fill: none; stroke: #9aa7bd; stroke-width: 1; shape-rendering: crispEdges; }
ul.signals { padding-left: 20px; margin: 4px 0; }
figure.channel { display: flex; flex-wrap: wrap; gap: 4px 12px; align-items: flex-start; }
figure.channel figcaption { flex-basis: 100%; }
details.channel > summary { font-weight: bold; cursor: pointer; margin: 6px 0; }
@media print {
  @page { margin: 12mm; }
  body { margin: 0; font-size: 8pt; line-height: 1.3; }
  a { color: inherit; text-decoration: none; }
  h2 { margin: 14px 0 6px; break-after: avoid; page-break-after: avoid; }
  tr { break-inside: avoid; page-break-inside: avoid; }
  th, td { padding: 1px 5px; }
  .bound, .note { font-size: 8pt; }
  /* An index and its bound on one line: a triage row as high as its
     sparkline. */
  table.triage td.n, table.triage td:first-child { white-space: nowrap; }
  td.spark svg { display: block; }
  /* The channels' table, a column for each figure, is wider than a
     portrait page at a readable size: it prints across the paper. */
  @page wide { size: landscape; }
  section.summary { page: wide; }
  table.summary th, table.summary td { padding: 1px 3px; }
  table.summary td { white-space: nowrap; }
  /* The triage above prints every channel's bounds: here they would
     widen the table past a Letter page. */
  table.summary .bound { display: none; }
  tr.beyond { display: none; }
  .print-only { display: block; }
  .rule { max-width: none; }
  /* Two channels to a page: a figure is kept whole, and one as high as
     half a page's printable height at most. */
  figure.channel { margin: 0 0 6px; display: grid; grid-template-columns: 64fr 30fr; gap: 2px 8px; }
  figure.channel figcaption { grid-column: 1 / 3; margin: 0; }
  figure.channel svg { width: 100%; height: auto; }
  figure.channel svg.control { grid-column: 1 / 3; width: 64%; }
  /* Charts waiting behind a closed channel name print all the same. */
  details.channel > summary { display: none; }
  details.channel::details-content { content-visibility: visible; display: contents; }
}
)";

// At most this many outlying units are listed per channel (the largest
// scores), the rest counted.
constexpr std::size_t kListedOutliers = 20;
// At most this many failing units are listed, the earliest tested first.
constexpr std::size_t kListedFailingUnits = 200;
// Printed, a long list shows its first rows only.
constexpr std::size_t kPrintedRows = 10;

// Stands for "no figure". Comparisons with it are false, so a NaN index passes the threshold tests
// of IndexCell and WorseThan without being marked as too low.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The marks that tell failing and outlying cells from the others without
// their colour.
const char kFailMark[] = "<span class=\"mark\">&#10007;</span>&#160;";     // ✗
const char kOutlierMark[] = "<span class=\"mark\">&#9670;</span>&#160;";  // ◆

// All that is worked out about one channel. The constructor of PageWriter fills it on one thread
// per channel, the groups excepted, and the sections only read it. Without limits the capability
// stays as constructed, so limits has to be looked at before its figures are shown as a result.
struct Channel {
  // The channel's column in table_.values and its place in channels_, which are the same number.
  // It is also the last tie-break of the rankings.
  std::size_t index = 0;
  ChannelStats stats;
  // Points into the caller's SpecLimits, which has to outlive the writer.
  const ChannelLimits* limits = nullptr;  // null: the channel has none
  Capability capability;
  // Ppk from the median and the MAD, where one value dominates the
  // standard deviation; else NaN.
  double robust_ppk = std::numeric_limits<double>::quiet_NaN();
  // The signals below are found in this chart and the sparkline takes its range from it, so it is
  // built before them.
  ControlChart control;
  std::vector<Signal> signals;
  Shape shape;
  GroupDifference groups;  // with --group-by
  std::string sparkline;   // the triage's, drawn with the rest
};

// Up to this many channels the charts are shown; past it each channel's
// charts are behind its name.
constexpr std::size_t kOpenChartChannels = 50;

// Signals listed per channel; the rest counted.
constexpr std::size_t kListedSignals = 5;

// A share from 0 to 1 as a percentage that never rounds a failure away:
// 19,999 of 20,000 is 99.99 %, not 100.00 %.
std::string Percent(double share) {
  // NaN stands for the share of no units at all. It has no digits to cut, so it goes to Fixed.
  if (std::isnan(share)) return Fixed(share, 0);
  return CutPercent(share, 2);
}

// Below this index a channel is not capable: its spread or its centre puts
// units near a limit. Below kIncapableIndex the limits lie closer than
// 3 sigma: units fail.
constexpr double kCapablePpk = 1.33;
// At 1.00 the nearer limit lies exactly 3 sigma from the centre. The rule texts on the page spell
// 1.33 and 1.00 out, so a change to either constant has to be made there too.
constexpr double kIncapableIndex = 1.00;
const char kLowIndexMark[] = "<span class=\"mark\">&#9651;</span>&#160;";  // △
// An index from fewer than kFewValuesForIndex values.
const char kFewValuesMark[] = "&#8224;";  // †

// A robust Ppk: the median for the mean, the MAD (times 1.4826, sigma for
// normal values) for the standard deviation, so that one wild reading
// cannot sink it. NaN without limits or spread.
double RobustPpk(const ChannelStats& stats, const ChannelLimits& limits) {
  // With a median of 5.00 and a MAD of 0.02, sigma is 0.02965. Limits of 4.90 and 5.20 then give
  // 0.10 / 0.08896 = 1.12 and 0.20 / 0.08896 = 2.25, and the smaller, 1.12, is the result.
  const double sigma = 1.4826 * stats.mad;
  // Written as a negated comparison so that a NaN sigma is turned away along with zero, before the
  // divisions below.
  if (!(sigma > 0)) return kNaN;
  double index = std::numeric_limits<double>::infinity();
  if (limits.low) index = std::min(index, (stats.median - *limits.low) / (3 * sigma));
  if (limits.high) index = std::min(index, (*limits.high - stats.median) / (3 * sigma));
  // The index is still infinite when neither limit was there to lower it.
  return std::isinf(index) ? kNaN : index;
}

// True when one value of `values` (NaN for none) holds at least a third of
// the squared deviations from `mean`: then it alone sets the standard
// deviation and Ppk with it.
bool OneValueDominates(const std::vector<double>& values, double mean) {
  // For 1, 1, 1 and 5 the mean is 2 and the squares are 1, 1, 1 and 9: three times 9 is 27, at
  // least the total of 12, so the 5 dominates. Ten values that lie evenly 1 above and 1 below
  // their mean give 3 against 10, and none does. With three values or fewer the answer is true as
  // soon as they differ.
  double total = 0, largest = 0;
  for (const double value : values) {
    if (std::isnan(value)) continue;
    const double square = (value - mean) * (value - mean);
    total += square;
    largest = std::max(largest, square);
  }
  // A total of zero means that the values are all equal, or that there are none: nothing dominates
  // then.
  return total > 0 && largest * 3 >= total;
}

// Summary order, worst first: the lower Ppk, a channel without one after
// all that have one, then channel order.
bool LowerPpk(const Channel& a, const Channel& b) {
  // NaN must not reach the plain comparison: it would be neither less nor greater than any number
  // and break the strict order a sort needs. So the first test separates channels with and without
  // a Ppk, and only two real numbers are compared. The index settles the rest, and as no two
  // channels share one, the order never depends on where the sort started.
  const double pa = a.capability.ppk, pb = b.capability.ppk;
  if (std::isnan(pa) != std::isnan(pb)) return !std::isnan(pa);
  if (!std::isnan(pa) && pa != pb) return pa < pb;
  return a.index < b.index;
}

// Triage order, worst first, by what needs action: the more failing units
// (the yield lost, empty and text values included); then the more signals;
// then the channels that are not capable, by Ppk; then the more outlying
// units; then by Ppk. A Ppk sunk by one wild reading is one failure, not a
// channel losing a tenth of its units.
bool WorseThan(const Channel& a, const Channel& b) {
  // Each step decides only when the two channels differ in it. A channel with 2 failing units and
  // a Ppk of 1.50 thus comes before one with 1 failing unit and a Ppk of 0.30, as the Ppk is not
  // looked at.
  const std::size_t fa = a.capability.failing_rows.size(), fb = b.capability.failing_rows.size();
  if (fa != fb) return fa > fb;
  const std::size_t sa = a.signals.size(), sb = b.signals.size();
  if (sa != sb) return sa > sb;
  // A NaN Ppk is not below the bound, so a channel without an index is not counted among the
  // incapable ones.
  const bool a_incapable = a.capability.ppk < kCapablePpk;
  const bool b_incapable = b.capability.ppk < kCapablePpk;
  if (a_incapable != b_incapable) return a_incapable;
  // The two flags are equal at this point, so this one speaks for both channels.
  if (a_incapable) return LowerPpk(a, b);
  if (a.stats.outliers.size() != b.stats.outliers.size()) {
    return a.stats.outliers.size() > b.stats.outliers.size();
  }
  return LowerPpk(a, b);
}

// Keeps references to the head, the rows and the options, which must live as long as the writer.
// It also keeps pointers into its own channels_, so it is to be used in place: the pointers of a
// copy would still lead into the first writer.
class PageWriter {
 public:
  PageWriter(const ReportHead& head, const collect::TextList& rows,
             const ReportOptions& options)
      : head_(head),
        rows_(rows),
        options_(options),
        table_(ReadTableColumns(rows)),
        order_(OrderByTestTime(table_.dates)) {
    // The vector gets its full size before the threads start. Each then writes to its own element
    // only, which needs no lock, and the pointers taken further down stay valid because nothing
    // resizes it again.
    channels_.resize(table_.values.size());
    // The steps inside depend on each other: the statistics feed the capability and the shape, the
    // control chart feeds the signals, and the sparkline needs both the limits and the control
    // chart for its range. What runs here may not touch the shared buffers fields_ and page_.
    ForEachIndex(channels_.size(), [&](std::size_t i) {
      Channel& channel = channels_[i];
      channel.index = i;
      channel.stats = ComputeChannelStats(table_.values[i], table_.decimals[i]);
      if (options_.limits != nullptr) {
        const ChannelLimits* limits = options_.limits->Find(table_.channel_names[i]);
        // A line of the limits file that gives only a nominal value limits nothing. Such a channel
        // is treated as one without limits: it shows dashes in the tables and is missing from
        // limited_.
        if (limits != nullptr && (limits->low || limits->high)) {
          channel.limits = limits;
          channel.capability = ComputeCapability(table_.values[i], order_, *limits,
                                                 channel.stats.mean, channel.stats.sd);
          // The robust figure is worked out only where the ordinary Ppk hangs on a single reading.
          // Elsewhere it stays NaN, and IndexCell then leaves it out.
          if (OneValueDominates(table_.values[i], channel.stats.mean)) {
            channel.robust_ppk = RobustPpk(channel.stats, *limits);
          }
        }
      }
      channel.control =
          BuildControlChart(table_.values[i], order_, options_.baseline, table_.decimals[i]);
      channel.signals = FindSignals(channel.control);
      channel.shape = ComputeShape(table_.values[i], order_.rows, channel.stats);
      channel.sparkline = Sparkline(table_.values[i], order_, table_.channel_names[i],
                                    SparkRangeFor(channel.limits, channel.control));
    });
    // Not with the rest: its test's log-gamma sets the C library's signgam.
    if (!options_.group_key.empty()) {
      // The index from groups to units is the same for each channel, so it is built once, outside
      // the loop.
      const UnitGroups groups = IndexUnitGroups(options_.groups, table_.csns.size());
      for (Channel& channel : channels_) {
        channel.groups = TestGroupMeans(table_.values[channel.index], groups);
      }
    }
    // Worst first, for the triage table and, with limits, the summary.
    by_rank_.reserve(channels_.size());
    // The addresses are taken only now that channels_ has its final size.
    for (const Channel& channel : channels_) by_rank_.push_back(&channel);
    std::stable_sort(by_rank_.begin(), by_rank_.end(),
                     [](const Channel* a, const Channel* b) { return WorseThan(*a, *b); });
    // Sorting the copy again by Ppk gives the summary its own order and leaves the triage order as
    // it is. LowerPpk leaves no ties, so the order of the copy has no influence on the result.
    by_ppk_ = by_rank_;
    std::stable_sort(by_ppk_.begin(), by_ppk_.end(),
                     [](const Channel* a, const Channel* b) { return LowerPpk(*a, *b); });
    for (const Channel& channel : channels_) {
      if (channel.limits != nullptr) limited_.push_back(&channel);
    }
    // Needed before Signals and Charts, which read the group of each row.
    GroupRows();
  }

  // The rows of the file of flagged units (BuildReport).
  std::vector<std::string> Flagged() {
    // A unit gets one row for each finding, so the same serial can come up several times. The rows
    // go channel by channel, and within a channel the failures come first, then the outliers, then
    // the signals.
    std::vector<std::string> lines = {kFlaggedHeader};
    // The inverse of order_.rows, so that two rows can be compared by test time in one step. If
    // the test order is rows 2, 0, 1, then rank[2] is 0, rank[0] is 1 and rank[1] is 2.
    std::vector<std::size_t> rank(table_.csns.size());  // a row's place in test order
    for (std::size_t i = 0; i < order_.rows.size(); ++i) rank[order_.rows[i]] = i;
    const auto by_test_time = [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; };
    // One buffer for the loop below and for add, which overwrites it: the reason for a finding
    // must be put into words before add is called.
    std::string text;
    for (const Channel& channel : channels_) {
      const std::string& name = table_.channel_names[channel.index];
      // A channel without a name is written by its number, so that its rows can still be told
      // apart.
      const std::string label = name.empty() ? Count(channel.index) : name;
      const auto add = [&](std::size_t row, const std::string& why) {
        // FieldText leaves the buffer alone when the row has no such field. Without the test on
        // has_field below, the row would show the text read for an earlier unit.
        const bool has_field = FieldText(row, channel.index, &text);
        lines.push_back(CsvField(table_.csns[row]) + "," + CsvField(table_.dates[row]) + "," +
                        CsvField(label) + "," + CsvField(has_field ? text : "") + "," +
                        CsvField(why));
      };
      if (channel.limits != nullptr) {
        // Sorted as a copy, because the channel's own list is read again by the page's sections.
        std::vector<std::size_t> failing = channel.capability.failing_rows;
        std::stable_sort(failing.begin(), failing.end(), by_test_time);
        for (const std::size_t row : failing) {
          const double value = table_.values[channel.index][row];
          const ChannelLimits& limits = *channel.limits;
          std::string why;
          // The order of the tests matters. A missing field, an empty one and a text all have no
          // number, so they are told apart here before the value is held against the limits.
          if (!FieldText(row, channel.index, &text)) {
            why = "failed: no value";
          } else if (std::isnan(value)) {
            why = text.empty() ? "failed: empty" : "failed: text";
          } else {
            // The row is known to fail, so a number that is not below the low limit must be above
            // the high one. With limits of 4.9 and 5.1, a 4.8 is "failed low" and a 5.3 is "failed
            // high".
            why = limits.low && value < *limits.low ? "failed low" : "failed high";
          }
          add(row, why);
        }
      }
      std::vector<std::size_t> outlying;
      for (const Outlier& outlier : channel.stats.outliers) outlying.push_back(outlier.row);
      std::stable_sort(outlying.begin(), outlying.end(), by_test_time);
      for (const std::size_t row : outlying) add(row, "outlier");
      // A signal may span many units but gives a single row, for the unit the page names after
      // "from". Signals keep the order in which FindSignals returned them.
      for (const Signal& signal : channel.signals) add(signal.row, "signal: " + signal.text);
    }
    return lines;
  }

  // The order of these calls is the order of the sections on the page. The summary gets a section
  // element of its own because the print style puts it on a landscape page.
  std::string Build() {
    Head();
    Pareto();
    Triage();
    Line("<section class=\"summary\">");
    Summary();
    Line("</section>");
    FailingUnits();
    Signals();
    Outliers();
    OtherValues();
    // Written elsewhere but appended to the same page_, so it takes its place between the sections
    // like the methods of this class.
    AppendGroups(table_, options_, &page_);
    Charts();
    Line("</body>");
    // Added without a line end, as WriteReportFile leaves the last one to the function that writes
    // the file.
    page_ += "</html>";
    // A member is not moved on return by itself: without std::move the whole page would be copied
    // here.
    return std::move(page_);
  }

 private:
  // Adds the text as it stands. Whatever comes from the logs, the options or the limits file has
  // to go through Escaped before it gets here.
  void Line(std::string_view text) {
    page_ += text;
    page_ += kEol;
  }

  // The field of `channel` in data row `row` as the table holds it; false
  // when the row stops before it.
  bool FieldText(std::size_t row, std::size_t channel, std::string* text) {
    // Row 0 of rows_ is the header, hence the 1 added to a data row, and the serial and the test
    // date stand before the channels, hence the 2 below. Data row 0 and channel 3 mean field 5 of
    // rows_[1], which needs at least six fields. The split goes into the shared fields_, so this
    // must not be called from several threads.
    SplitTableRow(rows_[row + 1], &fields_);
    // A row that stops early is not an error. The caller's text keeps its former content then, so
    // the result has to be checked wherever a field may be missing.
    if (channel + 2 >= fields_.size()) return false;
    *text = fields_[channel + 2];
    return true;
  }

  // `text` as one CSV field: between double quotes, inner ones doubled.
  static std::string CsvField(std::string_view text) {
    // The quotes are put around every field, needed or not, so commas and line ends inside a text
    // cannot split the row. The text a"b becomes "a""b".
    std::string field = "\"";
    for (const char c : text) {
      if (c == '"') field += '"';
      field += c;
    }
    return field + "\"";
  }

  // A link to the channel's charts, captioned with its number and name.
  std::string ChannelLink(std::size_t channel) const {
    // The target is the id that Charts gives the channel's figure. Both come from ChannelAnchor,
    // which keeps them the same.
    return "<a href=\"#" + ChannelAnchor(channel) + "\">" +
           ChannelLabel(channel, table_.channel_names[channel]) + "</a>";
  }

  // " class=\"beyond\"" for a row that printing leaves out.
  static const char* PrintedRow(std::size_t listed) {
    // The count starts at 0, so rows 0 to 9 are printed. The others stay visible on the screen,
    // since only the print style hides them.
    return listed < kPrintedRows ? "" : " class=\"beyond\"";
  }

  // Not the same as having a limits file: the file may give no channel a low or a high limit. The
  // index columns follow this test, while the yield and the list of failing units follow the
  // presence of the file.
  bool HasLimits() const { return !limited_.empty(); }

  void Head() {
    Line("<!DOCTYPE html>");
    Line("<html lang=\"en\">");
    Line("<head>");
    Line("<meta charset=\"utf-8\">");
    // Nothing on the page may run or load: not even a text from a log that
    // escaping had missed.
    Line("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">");
    Line("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    // With 0 the page does not reload itself.
    if (options_.refresh_seconds > 0) {
      Line("<meta http-equiv=\"refresh\" content=\"" + std::to_string(options_.refresh_seconds) +
           "\">");
    }
    Line("<title>Report: " + Escaped(head_.pattern) + "</title>");
    page_ += "<style>";
    page_ += kEol;
    // The style is cut at its line ends so that each line gets the page's own kEol. The loop ends
    // only because the text closes with a line end: on a rest without one, find returns npos, npos
    // + 1 wraps to 0 and nothing more would be removed.
    for (std::string_view style = kStyle; !style.empty();) {
      const std::size_t end = style.find('\n');
      Line(style.substr(0, end));
      style.remove_prefix(end + 1);
    }
    Line("</style>");
    Line("</head>");
    Line("<body>");
    Line("<h1>Report of a log collection</h1>");
    Line("<dl class=\"head\">");
    Line("<dt>Pattern</dt><dd id=\"pattern\">" + Escaped(head_.pattern) + "</dd>");
    Line("<dt>Logs</dt><dd id=\"logs\">" + Count(table_.csns.size()) + "</dd>");
    Line("<dt>Channels</dt><dd id=\"channels\">" + Count(channels_.size()) + "</dd>");
    Line("<dt>Tested</dt><dd id=\"tested\">" + TestedRange() + "</dd>");
    if (options_.limits != nullptr) {
      Line("<dt>Limits</dt><dd id=\"limits\">" + Escaped(options_.limits->file) + " (" +
           Count(limited_.size()) + " channels limited)</dd>");
      // FailingRows holds a unit once, however many channels it fails, so such a unit lowers the
      // yield by one. With 20 units of which 3 fail somewhere, 17 of 20 pass. An empty table has
      // no share to show and passes NaN on.
      const std::size_t units = table_.csns.size();
      const std::size_t passing = units - FailingRows().size();
      Line("<dt>Yield</dt><dd id=\"yield\">" + Count(passing) + " of " + Count(units) +
           " units pass (" + Percent(units == 0 ? kNaN : double(passing) / double(units)) +
           ")</dd>");
    }
    // The link appears only when the caller names a file for the flagged units. The name is
    // escaped twice, as it stands both in an attribute and in the text.
    if (!options_.flagged_link.empty()) {
      Line("<dt>Flagged units</dt><dd id=\"flagged\"><a href=\"" +
           Escaped(options_.flagged_link) + "\">" + Escaped(options_.flagged_link) +
           "</a>: every failing, outlying and signalling unit, one row per finding</dd>");
    }
    Line("<dt>Collected</dt><dd>" + DateTime(head_.finished) + "</dd>");
    Line("<dt>Program</dt><dd>" + Escaped(head_.program) + "</dd>");
    Line("</dl>");
  }

  // The channels that fail units, the most first, with their share of the
  // units and the running share of all failures: where the yield goes.
  void Pareto() {
    // The section is left out altogether without limits, and also when no channel fails a unit,
    // rather than shown empty.
    if (options_.limits == nullptr) return;
    std::vector<const Channel*> failing;
    std::size_t total = 0;
    for (const Channel* channel : limited_) {
      const std::size_t count = channel->capability.failing_rows.size();
      if (count == 0) continue;
      failing.push_back(channel);
      total += count;
    }
    if (failing.empty()) return;
    // A stable sort, so channels that fail equally many units stay in channel order.
    std::stable_sort(failing.begin(), failing.end(), [](const Channel* a, const Channel* b) {
      return a->capability.failing_rows.size() > b->capability.failing_rows.size();
    });
    // Neither this nor the divisors below can be zero: a failing channel has at least one failing
    // unit, and that unit is a row of the table.
    const double units = static_cast<double>(table_.csns.size());
    const double most = static_cast<double>(failing.front()->capability.failing_rows.size());
    Line("<h2 id=\"pareto\">Failures by channel</h2>");
    Line("<p class=\"rule\">The channels that fail units, the most first: the units each "
         "fails, their share of all " + Count(table_.csns.size()) + " units, and the running "
         "share of all " + Count(total) + " failures (a unit failing two channels counts in "
         "each).</p>");
    Line("<table class=\"pareto\">");
    Line("<thead><tr><th>Channel</th><th>Failing units</th><th>Of the units</th>"
         "<th>Running share</th><th></th></tr></thead>");
    Line("<tbody>");
    // The two shares have different bases. With 100 units and channels failing 6, 3 and 1 of them,
    // the shares of the units are 6, 3 and 1 %, while the running shares of the 10 failures are
    // 60, 90 and 100 %.
    std::size_t running = 0;
    for (const Channel* channel : failing) {
      const std::size_t count = channel->capability.failing_rows.size();
      running += count;
      // The longest bar is 120 wide and the others are in proportion: 6, 3 and 1 failures give
      // 120, 60 and 20. The lower bound of 1 keeps a channel visible whose share would be a
      // fraction of a pixel.
      const double width = std::max(1.0, 120 * static_cast<double>(count) / most);
      Line("<tr><td>" + ChannelLink(channel->index) + "</td><td class=\"n\">" + Count(count) +
           "</td><td class=\"n\">" + Percent(static_cast<double>(count) / units) +
           "</td><td class=\"n\">" +
           Percent(static_cast<double>(running) / static_cast<double>(total)) +
           "</td><td><svg class=\"bar\" width=\"120\" height=\"10\" role=\"img\" "
           "aria-label=\"" + Count(count) + " failing units\"><rect class=\"bar\" x=\"0\" "
           "y=\"0\" width=\"" + Coordinate(width) + "\" height=\"10\"/></svg></td></tr>");
    }
    Line("</tbody>");
    Line("</table>");
  }

  // One row per channel, worst first, each linking to its charts: what to
  // look at first.
  void Triage() {
    Line("<h2 id=\"triage\">Triage</h2>");
    if (channels_.empty()) {
      Line("<p>No channel.</p>");
      return;
    }
    // Without limits there are no failures and no Ppk to rank by, so the text names only the two
    // criteria that are left.
    Line(HasLimits() ? "<p class=\"rule\">Worst first, by what needs action: the most failing "
                       "units (the yield lost); then the most signals; then the channels whose "
                       "Ppk is below 1.33, by Ppk; then the most outlying units. Where one value "
                       "alone sets the standard deviation, a robust Ppk (from the median and "
                       "the MAD) stands beside the ordinary one.</p>"
                     : "<p class=\"rule\">Worst first: the most signals and outlying units.</p>");
    if (HasLimits()) Line(IndexRule());
    Line("<table class=\"triage\">");
    Line("<thead><tr><th>Channel</th><th>Trend</th><th>Cpk</th><th>Ppk</th><th>Failures</th>"
         "<th>Signals</th><th>Outlying</th><th>Findings</th></tr></thead>");
    Line("<tbody>");
    for (const Channel* channel : by_rank_) {
      const Capability& c = channel->capability;
      const std::size_t failures = c.failing_rows.size();
      const std::size_t outlying = channel->stats.outliers.size();
      // For a channel without limits the failures show a dash rather than 0, because its units
      // were held against nothing. The true passed with Cpk adds the count of moving ranges to the
      // hover text, as Cpk rests on them and Ppk does not.
      Line("<tr><td>" + ChannelLink(channel->index) + "</td><td class=\"spark\">" +
           channel->sparkline +
           "</td>" +
           IndexCell(channel->capability.cpk, *channel, true) +
           IndexCell(channel->capability.ppk, *channel, false, channel->robust_ppk) +
           (channel->limits == nullptr ? std::string("<td class=\"n\">&#8211;</td>")
                                       : CountCell(failures, kFailMark)) +
           CountCell(channel->signals.size(), kOutlierMark) +
           CountCell(outlying, kOutlierMark) + "<td>" + Findings(*channel) + "</td></tr>");
    }
    Line("</tbody>");
    Line("</table>");
  }

  // What the rules and tests found beyond the counts, one a line: stuck
  // readings, groups that differ, two populations, too coarse a reading.
  std::string Findings(const Channel& channel) const {
    std::vector<std::string> found;
    for (const Signal& signal : channel.signals) {
      // Only stuck readings are spelled out here. The other kinds of signal are in the count
      // beside this cell and in the section on signals.
      if (signal.rule == Rule::kStuck) {
        found.push_back(Escaped(signal.text) + " from " + UnitAt(signal.row));
      }
    }
    if (GroupsDiffer(channel.groups, channels_.size())) {
      // The sign is always printed, as it tells the direction of the shift. A leading hyphen is
      // then replaced by a real minus sign: a shift of -2.34 is shown as 2.3 with that sign before
      // it.
      char shift[32];
      std::snprintf(shift, sizeof shift, "%+.1f", channel.groups.shift);
      std::string text = shift;
      if (text[0] == '-') text = "&#8722;" + text.substr(1);
      found.push_back("stations differ: " +
                      (channel.groups.group.empty() ? std::string("<i>(none)</i>")
                                                    : Escaped(channel.groups.group)) +
                      " " + text + "&#963;");
    }
    if (channel.shape.two_populations) {
      found.push_back("two populations: check fixtures or nests; try --group-by");
    }
    if (channel.shape.coarse) {
      found.push_back("coarse reading: " + Count(channel.shape.distinct) +
                      " distinct values within &#177;3&#963;, fewer than " +
                      Count(kDistinctCategories) + ": Cpk and the rules are unreliable");
    }
    // A channel without findings returns an empty text, and its cell stays blank.
    std::string cell;
    for (const std::string& line : found) {
      if (!cell.empty()) cell += "<br>";
      cell += line;
    }
    return cell;
  }

  // A count, marked and bold when above 0.
  static std::string CountCell(std::size_t count, const char* mark) {
    if (count == 0) return "<td class=\"n\">0</td>";
    return std::string("<td class=\"n flag\">") + mark + Count(count) + "</td>";
  }

  // What the marks of the indices mean, and how sure they are.
  static std::string IndexRule() {
    // Shared by the triage and the summary, so that both explain the marks in the same words.
    return std::string("<p class=\"rule\" id=\"index-rule\">Indices are cut to two decimals, "
                       "never rounded up: ") +
           kLowIndexMark + "below 1.33 (not capable), " + kFailMark +
           "below 1.00 (the limits closer than 3&#160;&#963;: units fail). Beside each Cpk "
           "and Ppk, (&#8805;&#160;x) is its 95&#160;% lower confidence bound (normal "
           "approximation); " + kFewValuesMark + " marks an index from fewer than " +
           Count(kFewValuesForIndex) + " values.</p>";
  }

  // A capability index, cut to two decimals; below 1.33 marked, below 1
  // (the limits closer than 3 sigma) marked strongly. Its title says what
  // it is computed from: the values, and for `within` (Cp, Cpk) the moving
  // ranges. Cpk and Ppk (`bounded`) show their lower confidence bound; a
  // `robust` index (not NaN) stands beside.
  static std::string IndexCell(double index, const Channel& channel, bool within = false,
                               double robust = kNaN, bool bounded = true) {
    // The attribute is built first and stays empty for a channel without limits. It says how many
    // values stand behind the index, because an index from a handful of values looks just like one
    // from thousands.
    std::string title;
    const Capability& c = channel.capability;
    if (channel.limits != nullptr) {
      title = " title=\"" + Count(c.values) + " values";
      if (within) title += ", " + Count(c.moving_ranges) + " moving ranges";
      if (c.sides == LimitSides::kLowOnly) title += ", lower limit only";
      if (c.sides == LimitSides::kHighOnly) title += ", upper limit only";
      title += "\"";
    }
    // Cut rather than rounded so that the figure and its mark agree: 1.3299 shows as 1.32 with the
    // mark for a low index, where rounding would show 1.33 and still mark it.
    std::string text = CutIndex(index);
    if (!std::isnan(index)) {
      if (c.values < kFewValuesForIndex) text += kFewValuesMark;
      // Cp and Pp pass false here, so the bound stands beside Cpk and Ppk only.
      if (bounded) {
        text += " <span class=\"bound\">(&#8805;&#160;" +
                CutIndex(IndexLowerBound(index, c.values)) + ")</span>";
      }
    }
    if (!std::isnan(robust)) {
      text += "<br><span class=\"note\">robust " + CutIndex(robust) + "</span>";
    }
    // The stricter test comes first, since an index below 1.00 is below 1.33 as well. So 0.97 gets
    // the failing mark, 1.05 the low one and 1.40 none. A NaN fails both comparisons and ends in
    // the plain cell.
    if (index < kIncapableIndex) {
      return "<td class=\"n flag\"" + title + ">" + kFailMark + text + "</td>";
    }
    if (index < kCapablePpk) {
      return "<td class=\"n low\"" + title + ">" + kLowIndexMark + text + "</td>";
    }
    return "<td class=\"n\"" + title + ">" + text + "</td>";
  }

  // One row of figures per channel. The columns for limits appear as soon as one channel has
  // limits, and the channels without any then fill them with dashes.
  void Summary() {
    Line("<h2 id=\"summary\">Channels</h2>");
    if (channels_.empty()) {
      Line("<p>No channel.</p>");
      return;
    }
    if (HasLimits()) {
      Line("<p class=\"rule\">Sorted by Ppk, worst first. Cp and Cpk take sigma within, the "
           "average moving range of the values in the order they were tested / 1.128; Pp and "
           "Ppk the standard deviation of all values (the counts of values and moving ranges "
           "in each index's hover text). With one limit only, Cpk and Ppk are "
           "that side's index (Cpu or Cpl, Ppu or Ppl). A unit fails a channel when its value "
           "lies beyond a limit or is empty or a text.</p>");
      Line(IndexRule());
    }
    Line("<table class=\"summary\">");
    std::string head =
        "<thead><tr><th>Channel</th><th>Name</th><th>Numbers</th><th>Empty or text</th>"
        "<th>Min</th><th>Median</th><th>Mean</th><th>Std. dev.</th><th>Max</th>";
    // These eight headings must match the eight cells that LimitCells returns, in number and in
    // order, or the columns after them shift.
    if (HasLimits()) {
      head += "<th>Low</th><th>High</th><th>Failures</th><th>Yield</th><th>Cp</th>"
              "<th>Cpk</th><th>Pp</th><th>Ppk</th>";
    }
    head += "<th>Outlying</th></tr></thead>";
    Line(head);
    Line("<tbody>");
    std::vector<const Channel*> listed;
    for (const Channel& channel : channels_) listed.push_back(&channel);
    // Channel order holds without limits, where there is no Ppk to sort by.
    if (HasLimits()) listed = by_ppk_;
    for (const Channel* channel : listed) {
      const ChannelStats& s = channel->stats;
      const std::string href = "<a href=\"#" + ChannelAnchor(channel->index) + "\">";
      std::string name = Escaped(table_.channel_names[channel->index]);
      std::string row = "<tr><td class=\"n\">" + href + Count(channel->index) + "</a></td><td>" +
                        href + name + "</a>";
      // All the same: no spread to speak of, and the chart has no axis.
      if (s.all_equal) row += " <span class=\"note\">(all " + Count(s.numeric) + " equal)</span>";
      // The mean and the deviation get one digit more than the values.
      row += "</td><td class=\"n\">" + Count(s.numeric) + "</td><td class=\"n\">" +
             Count(s.other) + "</td><td class=\"n\">" + Fixed(s.min, s.decimals) +
             "</td><td class=\"n\">" + Median(s.median, s.decimals) + "</td><td class=\"n\">" +
             Fixed(s.mean, s.decimals + 1) + "</td><td class=\"n\">" +
             Fixed(s.sd, s.decimals + 1) + "</td><td class=\"n\">" + Fixed(s.max, s.decimals) +
             "</td>";
      if (HasLimits()) row += LimitCells(*channel);
      // Both choices close the class attribute with their own quote, so the title that follows
      // must start with a space. The threshold shown is the channel's own, as it depends on its
      // count of values.
      row += "<td class=\"n" + std::string(s.outliers.empty() ? "\"" : " flag\"") +
             " title=\"modified z-score beyond " + Fixed(s.threshold, 2) + "\">" +
             (s.outliers.empty() ? "" : kOutlierMark) + Count(s.outliers.size()) + "</td></tr>";
      Line(row);
    }
    Line("</tbody>");
    Line("</table>");
  }

  // The cells between the maximum and the outlying units. The flag passed to LimitShown picks the
  // low limit when false and the high one when true.
  std::string LimitCells(const Channel& channel) const {
    if (channel.limits == nullptr) {
      std::string none;
      // One dash for each of the eight columns that Summary adds for limits, so that rows with and
      // without limits stay aligned.
      for (int i = 0; i < 8; ++i) none += "<td class=\"n\">&#8211;</td>";
      return none;
    }
    const ChannelLimits& l = *channel.limits;
    const Capability& c = channel.capability;
    const int decimals = channel.stats.decimals;
    return "<td class=\"n\">" + LimitShown(l, false, decimals) + "</td><td class=\"n\">" +
           LimitShown(l, true, decimals) + "</td>" + CountCell(c.failing_rows.size(), kFailMark) +
           "<td class=\"n\">" + Percent(c.yield) + "</td>" +
           IndexCell(c.cp, channel, true, kNaN, false) + IndexCell(c.cpk, channel, true) +
           IndexCell(c.pp, channel, false, kNaN, false) + IndexCell(c.ppk, channel);
  }

  // The data rows that fail any limited channel, in row order.
  const std::vector<std::size_t>& FailingRows() {
    // Worked out on the first call and kept, as both the yield in the head and the list of failing
    // units need it. Marking the rows first and collecting them afterwards removes duplicates and
    // sorts in one pass: channels failing rows 5 and 2 and row 5 give 2, 5.
    if (!failing_rows_computed_) {
      std::vector<char> fails(table_.csns.size(), 0);
      for (const Channel* channel : limited_) {
        for (std::size_t row : channel->capability.failing_rows) fails[row] = 1;
      }
      for (std::size_t row = 0; row < fails.size(); ++row) {
        if (fails[row]) failing_rows_.push_back(row);
      }
      failing_rows_computed_ = true;
    }
    return failing_rows_;
  }

  void FailingUnits() {
    // Tied to the limits file, not to HasLimits: a file was given, so the reader gets an answer
    // even when no unit fails.
    if (options_.limits == nullptr) return;
    Line("<h2 id=\"failing\">Failing units</h2>");
    const std::vector<std::size_t>& failing = FailingRows();
    if (failing.empty()) {
      Line("<p>None: every unit is within the limits of every limited channel.</p>");
      return;
    }
    // The earliest tested first.
    std::vector<char> fails(table_.csns.size(), 0);
    // FailingRows is in row order but the table is in test order. The marks let the loop walk
    // order_.rows and pick out the failing units without a search.
    for (std::size_t row : failing) fails[row] = 1;
    Line("<table class=\"failing\">");
    Line("<thead><tr><th>CSN</th><th>Test date</th><th>Channels out</th><th>Values</th>"
         "</tr></thead>");
    Line("<tbody>");
    std::size_t listed = 0;
    std::string text;
    for (std::size_t row : order_.rows) {
      if (!fails[row]) continue;
      // Tested only once a further failing unit has turned up, so listed is exactly the number of
      // rows written, which the counts below the table rely on.
      if (listed == kListedFailingUnits) break;
      std::string channels, values;
      for (const Channel* channel : limited_) {
        const double value = table_.values[channel->index][row];
        // The mark says only that the unit fails somewhere, so each limited channel is asked again
        // and just those that fail it are shown.
        if (WithinLimits(value, *channel->limits)) continue;
        if (!channels.empty()) {
          channels += "<br>";
          values += "<br>";
        }
        channels += ChannelLink(channel->index);
        // The same cases in the same order as in Flagged, so that the page and the file of flagged
        // units name the same reason.
        if (!FieldText(row, channel->index, &text)) {
          values += kFailMark + std::string("no value");
        } else if (std::isnan(value)) {
          values += kFailMark + (text.empty() ? std::string("empty")
                                              : "text &#8220;" + Escaped(text) + "&#8221;");
        } else {
          // Decides both the word and the limit shown beside it. A 4.8 against a low limit of 4.9
          // reads as below 4.9. When the value is not below, it can only be above, and the high
          // limit is shown.
          const bool below = channel->limits->low && value < *channel->limits->low;
          values += kFailMark + Escaped(text) + (below ? " (below " : " (above ") +
                    LimitShown(*channel->limits, !below, channel->stats.decimals) + ")";
        }
      }
      Line(std::string("<tr") + PrintedRow(listed) + "><td>" + Escaped(table_.csns[row]) +
           "</td><td>" + Escaped(table_.dates[row]) + "</td><td>" + channels + "</td><td>" +
           values + "</td></tr>");
      ++listed;
    }
    // With 230 failing units, 200 are listed and this row counts the other 30.
    if (failing.size() > listed) {
      Line("<tr class=\"more\"><td colspan=\"4\">" + Count(failing.size() - listed) +
           " more failing units, not listed</td></tr>");
    }
    Line("</tbody>");
    Line("</table>");
    // Printed only, since on the screen the rows past the tenth are there to be seen.
    if (listed > kPrintedRows) {
      Line("<p class=\"print-only\">Printed: the first " + Count(kPrintedRows) + " of " +
           Count(failing.size()) + " failing units.</p>");
    }
  }

  void Outliers() {
    Line("<h2 id=\"outliers\">Outlying units</h2>");
    Line("<p class=\"rule\">A value is outlying when its modified z-score, "
         "0.6745&#160;&#215;&#160;(value&#160;&#8722;&#160;median)&#160;/&#160;MAD, exceeds a "
         "threshold that grows with the count of values: 3.5 for a few dozen, 4.4 at 1,000, "
         "5.0 at 20,000, so that a stable channel has a chance of 1 in 100 to list any unit "
         "(MAD: the median of the absolute deviations from the median, at least half the "
         "channel's reading step). Per channel the " + Count(kListedOutliers) +
         " largest scores are listed; a unit outlying on several channels has one row.</p>");
    // One outlier chosen for the table, with the channel it belongs to. The pointer leads into the
    // channel's statistics, which do not change while the page is written.
    struct Entry {
      std::size_t channel;
      const Outlier* outlier;
    };
    // Per channel its largest scores; the rest counted.
    std::vector<Entry> entries;
    std::vector<std::pair<std::size_t, std::size_t>> more;  // channel, count not listed
    for (const Channel& channel : channels_) {
      std::vector<const Outlier*> largest;
      for (const Outlier& outlier : channel.stats.outliers) largest.push_back(&outlier);
      const std::size_t listed = std::min(largest.size(), kListedOutliers);
      // Only the listed ones have to be in order. The rest stay unsorted behind them, as nothing
      // but their number is used.
      std::partial_sort(largest.begin(), largest.begin() + listed, largest.end(),
                        [](const Outlier* a, const Outlier* b) {
                          // The score carries a sign for low and high values, so its size is
                          // compared: a score of -7.2 ranks before one of 5.1.
                          return std::fabs(a->score) > std::fabs(b->score);
                        });
      for (std::size_t i = 0; i < listed; ++i) entries.push_back({channel.index, largest[i]});
      if (largest.size() > listed) more.emplace_back(channel.index, largest.size() - listed);
    }
    if (entries.empty()) {
      Line("<p>None.</p>");
      return;
    }
    // One row per unit, its channels by score; the units by their largest
    // score.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::fabs(a.outlier->score) > std::fabs(b.outlier->score);
    });
    // As the entries are sorted, the first one met for a unit carries its largest score, and units
    // takes over that order. Scores of 9.0 for row 7, -6.5 for row 3 and 4.1 for row 7 again give
    // the rows 7 and 3, with 9.0 and 4.1 together in the first. The map holds pointers into
    // entries, which therefore must not grow any more.
    std::vector<std::size_t> units;  // rows, in the order of their first entry
    std::unordered_map<std::size_t, std::vector<const Entry*>> of_unit;
    for (const Entry& entry : entries) {
      std::vector<const Entry*>& list = of_unit[entry.outlier->row];
      if (list.empty()) units.push_back(entry.outlier->row);
      list.push_back(&entry);
    }
    Line("<table class=\"outliers\">");
    Line("<thead><tr><th>CSN</th><th>Test date</th><th>Channel</th><th>Value</th>"
         "<th>Score</th></tr></thead>");
    Line("<tbody>");
    std::string value;
    std::size_t listed = 0;
    for (std::size_t row : units) {
      std::string channels, values, scores;
      for (const Entry* entry : of_unit[row]) {
        if (!channels.empty()) {
          channels += "<br>";
          values += "<br>";
          scores += "<br>";
        }
        FieldText(row, entry->channel, &value);
        channels += ChannelLink(entry->channel);
        values += Escaped(value);
        scores += kOutlierMark + Fixed(entry->outlier->score, 2);
      }
      // The row number is passed before it is raised, so the first row counts as 0. After the loop
      // it is the number of units listed, which the note for print uses.
      Line(std::string("<tr") + PrintedRow(listed++) + "><td>" + Escaped(table_.csns[row]) +
           "</td><td>" + Escaped(table_.dates[row]) + "</td><td>" + channels +
           "</td><td class=\"n\">" + values + "</td><td class=\"n flag\">" + scores +
           "</td></tr>");
    }
    // Counted by channel and not by unit: a unit whose score was cut off on one channel may still
    // be listed above for another.
    for (const auto& [channel, count] : more) {
      Line("<tr class=\"more\"><td colspan=\"5\">" + ChannelLink(channel) + ": " + Count(count) +
           " more outlying units, not listed</td></tr>");
    }
    Line("</tbody>");
    Line("</table>");
    if (listed > kPrintedRows) {
      Line("<p class=\"print-only\">Printed: the " + Count(kPrintedRows) + " units with the "
           "largest scores of " + Count(listed) + " listed.</p>");
    }
  }

  void OtherValues() {
    Line("<h2 id=\"other\">Empty and text values</h2>");
    // The table is opened by the first channel that has such a value, so a run without any gets a
    // plain sentence instead of an empty table.
    bool any = false;
    std::string value;
    for (const Channel& channel : channels_) {
      const ChannelStats& s = channel.stats;
      if (s.other == 0) continue;
      if (!any) {
        Line("<table class=\"other\">");
        Line("<thead><tr><th>Channel</th><th>Count</th><th>First units</th></tr></thead>");
        Line("<tbody>");
        any = true;
      }
      std::string units;
      // The list of rows may be shorter than the count, s.other. Where it is, dots after the last
      // unit say that there are more.
      for (std::size_t row : s.other_rows) {
        if (!units.empty()) units += ", ";
        units += Escaped(table_.csns[row]);
        // A row that ends before this channel is told apart from one whose field is there but
        // empty, as the two have different causes in the log.
        if (!FieldText(row, channel.index, &value)) {
          units += " (no field)";
        } else if (value.empty()) {
          units += " (empty)";
        } else {
          units += " (&#8220;" + Escaped(value) + "&#8221;)";
        }
      }
      if (s.other > s.other_rows.size()) units += ", &#8230;";
      Line("<tr><td><a href=\"#" + ChannelAnchor(channel.index) + "\">" +
           ChannelLabel(channel.index, table_.channel_names[channel.index]) +
           "</a></td><td class=\"n\">" + Count(s.other) + "</td><td>" + units + "</td></tr>");
    }
    if (any) {
      Line("</tbody>");
      Line("</table>");
    } else {
      Line("<p>None: every channel holds a number in every row.</p>");
    }
  }

  // The dates of the first and the last unit in test order, and how many
  // units have no date that parses.
  std::string TestedRange() const {
    // Units without a date that parses stand at the end of the test order, so the dated ones are
    // the first rows. With 10 units of which 2 are undated, the range runs from the first to the
    // eighth. When none is dated there is no last dated row to look up, and that case is taken
    // first.
    const std::size_t dated = order_.rows.size() - order_.undated;
    std::string range;
    if (dated == 0) {
      range = "no parsable test date";
    } else {
      range = Escaped(table_.dates[order_.rows.front()]) + " to " +
              Escaped(table_.dates[order_.rows[dated - 1]]);
    }
    // When no unit has a date, the sentence above has already said so.
    if (order_.undated != 0 && dated != 0) {
      range += "; " + Count(order_.undated) + " units without a parsable date, charted last";
    }
    return range;
  }

  // Each data row's group, numbered in the order the groups first appear.
  void GroupRows() {
    // Groups count only when there is one for each unit. Otherwise both members stay empty, which
    // DrivingGroup and the charts take as having no groups.
    if (options_.groups.size() != table_.csns.size()) return;
    // By a map: a key such as the serial makes as many groups as units.
    std::unordered_map<std::string_view, std::size_t> number_of;
    // For the groups A, B, A the names become A, B and the rows 0, 1, 0. The map's keys are views
    // of the strings in options_.groups, which stay where they are, and not of those in
    // group_names_, which move as that vector grows.
    for (const std::string& value : options_.groups) {
      const auto [at, added] = number_of.try_emplace(value, group_names_.size());
      if (added) group_names_.push_back(value);
      group_of_row_.push_back(at->second);
    }
  }

  // Where the unit of data row `row` stands: "unit A1641, 2024-03-07 10:48".
  std::string UnitAt(std::size_t row) const {
    std::string unit = "unit " + Escaped(table_.csns[row]);
    if (!table_.dates[row].empty()) unit += ", " + Escaped(table_.dates[row]);
    return unit;
  }

  // With groups, the group that most of a signal's units belong to, when
  // it holds at least half of them and half as much again as its share of
  // the run: " (ST3: 92 % of its units)"; "" otherwise.
  std::string DrivingGroup(const Channel& channel, const Signal& signal) const {
    // Signals are given in points of the control chart, while groups belong to units. The points
    // are therefore turned back into units first, and the groups counted afterwards.
    if (group_of_row_.empty()) return "";
    // The channel's units with a number in test order, as the chart has them.
    std::vector<std::size_t> numbered;
    const std::vector<double>& values = table_.values[channel.index];
    for (std::size_t row : order_.rows) {
      if (row < values.size() && !std::isnan(values[row])) numbered.push_back(row);
    }
    // A point stands for this many units in a row. With subgroups of 5, a signal at point 4 over 2
    // points covers the places 20 to 29 of the list. Both ends are cut to the length of the list,
    // so the last points cannot reach past it.
    const std::size_t size = channel.control.subgroup;
    const std::size_t first = std::min(signal.point * size, numbered.size());
    const std::size_t last = std::min((signal.point + signal.points) * size, numbered.size());
    // A single unit always belongs wholly to one group and would say nothing. The test also keeps
    // the divisions below from dividing by zero.
    if (last - first < 2) return "";
    std::vector<std::size_t> in_signal(group_names_.size()), in_run(group_names_.size());
    for (std::size_t row : numbered) ++in_run[group_of_row_[row]];
    for (std::size_t at = first; at < last; ++at) ++in_signal[group_of_row_[numbered[at]]];
    // On a tie the first largest count wins, which is the group that appears first in the table.
    const std::size_t most = static_cast<std::size_t>(
        std::max_element(in_signal.begin(), in_signal.end()) - in_signal.begin());
    const double share = static_cast<double>(in_signal[most]) / static_cast<double>(last - first);
    const double run_share =
        static_cast<double>(in_run[most]) / static_cast<double>(numbered.size());
    // A group with 11 of 12 units in a signal and 30 % of the run is named, as 0.92 is above both
    // 0.5 and 0.45. One with 60 % of the signal and 50 % of the run is not, as 0.6 is below 0.75:
    // it is merely the largest station.
    if (share < 0.5 || share < 1.5 * run_share) return "";
    const std::string& group = group_names_[most];
    // Rounded down, so 11 of 12 reads 91 % and a full 100 % means every unit of the signal.
    return " (" + (group.empty() ? std::string("<i>(none)</i>") : Escaped(group)) + ": " +
           Count(static_cast<std::size_t>(std::floor(share * 100))) + "&#160;% of its units)";
  }

  void Signals() {
    Line("<h2 id=\"signals\">Signals</h2>");
    // The layout and the rules are asked for here only to put the right numbers into the text
    // below. The signals listed further down come from each channel's own control chart, built in
    // the constructor.
    const std::size_t units = table_.csns.size();
    const ChartLayout layout = LayoutFor(units, options_.baseline);
    const bool subgroups = layout.subgroup > 1;
    const ControlRules rules = RulesFor(layout.points, layout.baseline_points);
    // The reach is the limit divided by the root of the subgroup size, since the mean of that many
    // units scatters less by this factor. A limit of 3.2 sigma with subgroups of 4 gives 3.2 / 2 =
    // 1.60; unit by unit the two are equal.
    char limit[32], band[32], reach[32];
    // As drawn: a reach of 5.157 sigma is not said as 5.2.
    std::snprintf(limit, sizeof limit, "%.3f", rules.limit_sigmas);
    std::snprintf(band, sizeof band, "%.3f", rules.two_of_three);
    // The shift of the units' mean that takes a point to the limit.
    std::snprintf(reach, sizeof reach, "%.2f",
                  rules.limit_sigmas / std::sqrt(static_cast<double>(layout.subgroup)));
    Line(std::string("<p class=\"rule\">Each channel's values in test order are charted ") +
         (subgroups ? "in subgroups of " + Count(layout.subgroup) +
                          " units (their means and standard deviations; about " +
                          Count(kChartPoints) + " subgroups to a run, of " +
                          Count(kSmallestSubgroup) + " to " + Count(kSubgroupSize) +
                          " units), with limits from the first " +
                          Count(layout.baseline_units) + " units, in whole subgroups"
                    : "unit by unit (individuals and moving ranges), with limits from the "
                      "first " + Count(options_.baseline) + " units") +
         ". A signal is a point beyond " + limit + "&#160;&#963; of the centre, " +
         Count(rules.run) + " in a row on one side of it, " + Count(rules.trend) +
         " in a row rising or falling, or 2 of 3 beyond " + band +
         "&#160;&#963; on one side: the classic rules, widened with the number of points and "
         "for the baseline's own error so that a stable channel raises each by chance in "
         "about one run of a thousand. At this run's size a lasting shift of the units' mean "
         "by " + reach + "&#160;&#963; puts a point beyond a limit with a chance of one half; "
         "smaller ones show as runs when they last. The spread chart under it (" +
         (subgroups ? std::string("the subgroups' standard deviations")
                    : std::string("the moving ranges")) +
         ") signals a spread beyond its limits and a run on one side of its centre, with the "
         "same chance. A stretch of identical readings is named (&#8220;stuck at&#8221;) when "
         "it is longer than the channel's resolution and spread make likely. Units of the "
         "baseline far from its median (a modified z-score beyond the outlier threshold of its "
         "count) are left out of its centre and sigma, so that one bad unit cannot widen the "
         "limits for the whole run; they stay on the chart.</p>");
    // Gathered before anything is written, so that the paragraph appears only when some channel
    // had units left out.
    std::string left_out;
    for (const Channel& channel : channels_) {
      const std::size_t count = channel.control.baseline_left_out;
      if (count == 0) continue;
      left_out += std::string(left_out.empty() ? "" : "; ") + ChannelLink(channel.index) + ": " +
                  Count(count) + (count == 1 ? " unit" : " units");
    }
    if (!left_out.empty()) {
      Line("<p id=\"left-out\">Left out of the baseline&#8217;s limits: " + left_out + ".</p>");
    }
    // Channels without a signal are counted rather than listed, and the count goes into the
    // closing sentence.
    std::size_t quiet = 0;
    bool any = false;
    for (const Channel& channel : channels_) {
      if (channel.signals.empty()) {
        ++quiet;
        continue;
      }
      if (!any) Line("<ul class=\"signals\">");
      any = true;
      const std::string name = "<a href=\"#" + ChannelAnchor(channel.index) + "\">" +
                               ChannelLabel(channel.index, table_.channel_names[channel.index]) +
                               "</a>";
      // Takes the first signals in the order FindSignals gave them. The remainder is counted in an
      // entry of its own.
      const std::size_t listed = std::min(kListedSignals, channel.signals.size());
      for (std::size_t i = 0; i < listed; ++i) {
        const Signal& signal = channel.signals[i];
        Line("<li data-channel=\"" + Count(channel.index) + "\">" + name + ": " +
             Escaped(signal.text) + " from " + UnitAt(signal.row) +
             DrivingGroup(channel, signal) + "</li>");
      }
      if (channel.signals.size() > listed) {
        Line("<li data-channel=\"" + Count(channel.index) + "\" class=\"more\">" + name + ": " +
             Count(channel.signals.size() - listed) + " more</li>");
      }
    }
    if (any) Line("</ul>");
    // The cases exclude each other: no channel at all, channels but no signal, or signals on some
    // with the others quiet. When every channel has a signal, nothing is added.
    if (channels_.empty()) {
      Line("<p>No channel.</p>");
    } else if (!any) {
      Line("<p id=\"quiet\">None: every channel stays in control.</p>");
    } else if (quiet != 0) {
      Line("<p id=\"quiet\">No signal on the other " + Count(quiet) + " channels.</p>");
    }
  }

  void Charts() {
    Line("<h2 id=\"charts\">Charts</h2>");
    if (channels_.empty()) Line("<p>No channel.</p>");
    // Past kOpenChartChannels channels each channel's charts wait, closed,
    // until asked for: the page opens at once and a browser draws only
    // what is shown. A link to a channel opens its charts.
    const bool on_demand = channels_.size() > kOpenChartChannels;
    // A single switch for the whole page: with 50 channels all charts are open, with 51 each one
    // is folded away.
    if (on_demand) {
      Line("<p class=\"rule\">" + Count(channels_.size()) + " channels: each channel&#8217;s "
           "charts open when its name is clicked.</p>");
    }
    // Each channel's charts are drawn into a text of their own, on as many
    // threads as there are cores, then joined in channel order.
    std::vector<std::string> charts(channels_.size());
    // Each thread writes to its own element of charts and otherwise only reads what the
    // constructor left. Line and FieldText are out of bounds here, as they change members that the
    // threads share.
    ForEachIndex(channels_.size(), [&](std::size_t i) {
      const Channel& channel = channels_[i];
      const std::string& name = table_.channel_names[channel.index];
      // The limits are looked up again by name instead of taken from the channel, whose pointer is
      // null when the file gives neither a low nor a high limit. The chart thus gets such a line
      // too, with its nominal value.
      const ChannelChart chart{channel.index,
                               name,
                               table_.values[channel.index],
                               table_.csns,
                               table_.dates,
                               channel.stats,
                               order_,
                               channel.control,
                               channel.signals,
                               options_.limits != nullptr ? options_.limits->Find(name) : nullptr,
                               group_of_row_,
                               group_names_};
      AppendCharts(chart, &charts[i]);
    });
    // The page grows once to hold them all, not by doubling (each time a
    // copy of all before) as they join it.
    std::size_t size = page_.size() + 64;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      // The name is counted twice, for the summary line and for the caption, and 256 allows for
      // the markup around them. The sum is an estimate: if it falls short, the string grows as
      // usual and the page is no different.
      size += charts[i].size() + 2 * table_.channel_names[i].size() + 256;
    }
    page_.reserve(size);
    for (const Channel& channel : channels_) {
      const std::string& name = table_.channel_names[channel.index];
      if (on_demand) {
        Line("<details class=\"channel\"><summary>Channel " + ChannelLabel(channel.index, name) +
             "</summary>");
      }
      // The id is the target of the links in the tables above, so it has to stay on an element
      // that is written for each channel, folded or not.
      Line("<figure class=\"channel\" id=\"" + ChannelAnchor(channel.index) + "\">");
      Line("<figcaption>Channel " + ChannelLabel(channel.index, name) + "</figcaption>");
      page_ += charts[channel.index];
      std::string().swap(charts[channel.index]);  // freed as it joins the page
      Line("</figure>");
      if (on_demand) Line("</details>");
    }
  }

  // The first three members are references to what the caller passed in, and nothing of it is
  // copied here.
  const ReportHead& head_;
  const collect::TextList& rows_;
  const ReportOptions& options_;
  // Members are initialised in the order they are declared: this one must stay before order_,
  // which is computed from its dates.
  const TableColumns table_;
  const TimeOrder order_;
  // Holds for each data row an index into group_names_.
  std::vector<std::size_t> group_of_row_;  // empty without groups
  std::vector<std::string> group_names_;
  // Filled by the constructor and not resized afterwards, as the three lists below point into it.
  std::vector<Channel> channels_;
  std::vector<const Channel*> by_rank_;  // worst first (WorseThan)
  std::vector<const Channel*> by_ppk_;   // the lowest Ppk first
  std::vector<const Channel*> limited_;  // channels with limits, in channel order
  std::vector<std::size_t> failing_rows_;
  // A flag of its own, because an empty list of failing rows is also a valid result.
  bool failing_rows_computed_ = false;
  // Scratch space of FieldText, kept between calls so that its memory is reused. It holds the row
  // that was split last.
  std::vector<std::string> fields_;
  std::string page_;
};

}  // namespace

// The arguments have to live only for the length of the call, as the writer is local to it. A null
// flagged means that no such rows are wanted; otherwise its former content is replaced, not added
// to.
std::string BuildReport(const ReportHead& head, const collect::TextList& rows,
                        const ReportOptions& options, std::vector<std::string>* flagged) {
  PageWriter writer(head, rows, options);
  if (flagged != nullptr) *flagged = writer.Flagged();
  return writer.Build();
}

// Takes the page by value so that a caller who moves it in pays for no copy: it is moved on into
// the single line.
void WriteReportFile(const std::string& path, std::string page) {
  // The page is one long "row": WriteResultFile adds the last line end.
  std::vector<std::string> lines;
  lines.push_back(std::move(page));
  collect::WriteResultFile(path, lines);
}

}  // namespace report
