#include "report/report.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "collect/save.h"
#include "report/channel_stats.h"
#include "report/charts.h"
#include "report/format.h"
#include "report/groups.h"

namespace report {
namespace {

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
a { color: #1f4fa8; }
.rule { color: #566179; max-width: 60em; }
figure { margin: 16px 0; break-inside: avoid; page-break-inside: avoid; }
figcaption { font-weight: bold; margin-bottom: 4px; }
svg { font: 11px "DejaVu Sans", Verdana, Arial, sans-serif; vertical-align: top; }
svg .plot { fill: #f4f6fa; }
svg .band { fill: #dde7f6; }
svg .median { stroke: #51627f; stroke-dasharray: 5 3; }
svg .point { fill: #1f5fbf; }
svg .outlier { fill: #c62828; }
svg .bar { fill: #6f8fc4; }
svg .bar.outlying { fill: #c62828; }
svg text { fill: #3a4458; }
svg .empty { fill: #8a94a6; }
svg .frame { fill: none; stroke: #9aa7bd; stroke-width: 1; shape-rendering: crispEdges; }
@media print {
  body { margin: 0; font-size: 11px; }
  a { color: inherit; text-decoration: none; }
  h2 { break-after: avoid; page-break-after: avoid; }
  tr { break-inside: avoid; page-break-inside: avoid; }
}
)";

struct Channel {
  std::size_t index = 0;
  ChannelStats stats;
};

class PageWriter {
 public:
  PageWriter(const ReportHead& head, const std::vector<std::string>& rows,
             const ReportOptions& options)
      : head_(head), rows_(rows), options_(options), table_(ReadTableColumns(rows)) {
    channels_.reserve(table_.values.size());
    for (std::size_t i = 0; i < table_.values.size(); ++i) {
      channels_.push_back({i, ComputeChannelStats(table_.values[i], table_.decimals[i])});
    }
  }

  std::string Build() {
    Head();
    Summary();
    Outliers();
    OtherValues();
    AppendGroups(table_, options_, &page_);
    Charts();
    Line("</body>");
    page_ += "</html>";
    return std::move(page_);
  }

 private:
  void Line(std::string_view text) {
    page_ += text;
    page_ += kEol;
  }

  // The field of `channel` in data row `row` as the table holds it; false
  // when the row stops before it.
  bool FieldText(std::size_t row, std::size_t channel, std::string* text) {
    SplitTableRow(rows_[row + 1], &fields_);
    if (channel + 2 >= fields_.size()) return false;
    *text = fields_[channel + 2];
    return true;
  }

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
    Line("<title>Report: " + Escaped(head_.pattern) + "</title>");
    page_ += "<style>";
    page_ += kEol;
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
    Line("<dt>Collected</dt><dd>" + DateTime(head_.finished) + "</dd>");
    Line("<dt>Program</dt><dd>" + Escaped(head_.program) + "</dd>");
    Line("</dl>");
  }

  void Summary() {
    Line("<h2 id=\"summary\">Channels</h2>");
    if (channels_.empty()) {
      Line("<p>No channel.</p>");
      return;
    }
    Line("<table class=\"summary\">");
    Line("<thead><tr><th>Channel</th><th>Name</th><th>Numbers</th><th>Empty or text</th>"
         "<th>Min</th><th>Median</th><th>Mean</th><th>Std. dev.</th><th>Max</th>"
         "<th>Outlying</th></tr></thead>");
    Line("<tbody>");
    for (const Channel& channel : channels_) {
      const ChannelStats& s = channel.stats;
      const std::string href = "<a href=\"#" + ChannelAnchor(channel.index) + "\">";
      // The mean and the deviation get one digit more than the values.
      Line("<tr><td class=\"n\">" + href + Count(channel.index) + "</a></td><td>" + href +
           Escaped(table_.channel_names[channel.index]) + "</a></td><td class=\"n\">" +
           Count(s.numeric) + "</td><td class=\"n\">" + Count(s.other) +
           "</td><td class=\"n\">" + Fixed(s.min, s.decimals) + "</td><td class=\"n\">" +
           Median(s.median, s.decimals) + "</td><td class=\"n\">" +
           Fixed(s.mean, s.decimals + 1) + "</td><td class=\"n\">" +
           Fixed(s.sd, s.decimals + 1) + "</td><td class=\"n\">" + Fixed(s.max, s.decimals) +
           "</td><td class=\"n" + (s.outliers.empty() ? "" : " flag") + "\">" +
           Count(s.outliers.size()) + "</td></tr>");
    }
    Line("</tbody>");
    Line("</table>");
  }

  void Outliers() {
    Line("<h2 id=\"outliers\">Outlying units</h2>");
    Line("<p class=\"rule\">A value is outlying when its modified z-score, "
         "0.6745&#160;&#215;&#160;(value&#160;&#8722;&#160;median)&#160;/&#160;MAD, "
         "exceeds 3.5 in magnitude (MAD: the median of the absolute deviations from the "
         "median); in a channel whose MAD is 0, every value other than the median is.</p>");
    struct Entry {
      std::size_t channel;
      const Outlier* outlier;
    };
    std::vector<Entry> entries;
    for (const Channel& channel : channels_) {
      for (const Outlier& outlier : channel.stats.outliers) {
        entries.push_back({channel.index, &outlier});
      }
    }
    if (entries.empty()) {
      Line("<p>None.</p>");
      return;
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::fabs(a.outlier->score) > std::fabs(b.outlier->score);
    });
    Line("<table class=\"outliers\">");
    Line("<thead><tr><th>CSN</th><th>Test date</th><th>Channel</th><th>Value</th>"
         "<th>Score</th></tr></thead>");
    Line("<tbody>");
    std::string value;
    for (const Entry& entry : entries) {
      const std::size_t row = entry.outlier->row;
      FieldText(row, entry.channel, &value);
      Line("<tr><td>" + Escaped(table_.csns[row]) + "</td><td>" + Escaped(table_.dates[row]) +
           "</td><td><a href=\"#" + ChannelAnchor(entry.channel) + "\">" +
           ChannelLabel(entry.channel, table_.channel_names[entry.channel]) +
           "</a></td><td class=\"n\">" + Escaped(value) + "</td><td class=\"n\">" +
           Fixed(entry.outlier->score, 2) + "</td></tr>");
    }
    Line("</tbody>");
    Line("</table>");
  }

  void OtherValues() {
    Line("<h2 id=\"other\">Empty and text values</h2>");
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
      for (std::size_t row : s.other_rows) {
        if (!units.empty()) units += ", ";
        units += Escaped(table_.csns[row]);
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

  void Charts() {
    Line("<h2 id=\"charts\">Charts</h2>");
    if (channels_.empty()) Line("<p>No channel.</p>");
    for (const Channel& channel : channels_) {
      Line("<figure class=\"channel\" id=\"" + ChannelAnchor(channel.index) + "\">");
      Line("<figcaption>Channel " +
           ChannelLabel(channel.index, table_.channel_names[channel.index]) + "</figcaption>");
      const ChannelChart chart{channel.index, table_.values[channel.index], table_.csns,
                               channel.stats};
      AppendRunChart(chart, &page_);
      AppendHistogram(chart, &page_);
      Line("</figure>");
    }
  }

  const ReportHead& head_;
  const std::vector<std::string>& rows_;
  const ReportOptions& options_;
  const TableColumns table_;
  std::vector<Channel> channels_;
  std::vector<std::string> fields_;
  std::string page_;
};

}  // namespace

std::string BuildReport(const ReportHead& head, const std::vector<std::string>& rows,
                        const ReportOptions& options) {
  return PageWriter(head, rows, options).Build();
}

void WriteReportFile(const std::string& path, std::string page) {
  // The page is one long "row": WriteResultFile adds the last line end.
  std::vector<std::string> lines;
  lines.push_back(std::move(page));
  collect::WriteResultFile(path, lines);
}

}  // namespace report
