#include "report/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "collect/save.h"
#include "collect/utf8.h"
#include "report/channel_stats.h"

namespace report {
namespace {

// The run chart: the values in table order, with the median and the band
// inside which no value counts as outlying.
constexpr int kRunWidth = 640;
constexpr int kRunHeight = 220;
constexpr int kRunLeft = 64;     // plot area
constexpr int kRunRight = 632;   // one pixel column per 568 rows or fewer
constexpr int kPlotTop = 12;
constexpr int kPlotBottom = 188;

// The histogram beside it: a fixed number of bins from min to max.
constexpr int kHistogramWidth = 300;
constexpr int kHistogramLeft = 48;
constexpr int kHistogramBins = 24;
constexpr int kBinWidth = 10;

// Half the band's width in robust standard deviations (MAD / 0.6745): a
// value outside it has a modified z-score above kOutlierScore.
constexpr double kRobustSdPerMad = 1 / 0.6745;

const char kEol[] = "\r\n";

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

void AppendCodePoint(unsigned code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(text, &out);
  return out;
}

// `value` with `decimals` digits after the point, in the C locale's form
// whatever the process locale; "–" for no value.
std::string Fixed(double value, int decimals) {
  if (std::isnan(value)) return "\xE2\x80\x93";
  if (std::isinf(value)) return value > 0 ? "+\xE2\x88\x9E" : "\xE2\x88\x92\xE2\x88\x9E";
  char text[512];
  std::to_chars_result written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (written.ec != std::errc()) written = std::to_chars(text, text + sizeof text, value);
  std::string result(text, written.ptr);
  if (result == "-0" || result.find_first_not_of("-0.") == std::string::npos) {
    if (result.front() == '-') result.erase(0, 1);  // no "-0.000"
  }
  return result;
}

// A median with the values' decimals when it is one of them (or
// rounds to one), else with one digit more: the mean of the middle two.
std::string Median(double value, int decimals) {
  const double scaled = value * std::pow(10.0, decimals);
  const bool exact = std::fabs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, std::fabs(scaled));
  return Fixed(value, exact ? decimals : decimals + 1);
}

// Half of `high` - `low`: finite for any two finite doubles, where the
// difference itself may overflow (from -1e308 to 1e308).
double HalfWidth(double low, double high) { return high * 0.5 - low * 0.5; }

// `value` held within the finite doubles.
double Finite(double value) {
  constexpr double kMax = std::numeric_limits<double>::max();
  return std::clamp(value, -kMax, kMax);
}

// The lower edge of histogram bin `bin` of kHistogramBins from low to high.
double BinEdge(double low, double high, int bin) {
  return low + HalfWidth(low, high) * (2.0 * bin / kHistogramBins);
}

// A coordinate of the charts: one decimal is finer than a pixel.
std::string Coordinate(double value) { return Fixed(value, 1); }

std::string Count(std::size_t count) { return std::to_string(count); }

std::string DateTime(const platform::LocalTime& time) {
  char text[80];
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return text;
}

// The channel as a caption: "3 Rail 5V", or "3" for a channel never named.
std::string ChannelLabel(std::size_t channel, const std::string& name) {
  std::string label = Count(channel);
  if (!name.empty()) label += " " + Escaped(name);
  return label;
}

std::string ChannelAnchor(std::size_t channel) { return "channel-" + Count(channel); }

struct Channel {
  std::size_t index = 0;
  ChannelStats stats;
};

class PageWriter {
 public:
  PageWriter(const ReportHead& head, const std::vector<std::string>& rows)
      : head_(head), rows_(rows), table_(ReadTableColumns(rows)) {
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
      RunChart(channel);
      Histogram(channel);
      Line("</figure>");
    }
  }

  void SvgStart(const char* kind, int width, std::size_t channel) {
    Line(std::string("<svg class=\"") + kind + "\" width=\"" + Count(width) + "\" height=\"" +
         Count(kRunHeight) + "\" viewBox=\"0 0 " + Count(width) + " " + Count(kRunHeight) +
         "\" role=\"img\" aria-label=\"" + kind + " of channel " + Count(channel) + "\">");
  }

  // The plot area's border, drawn over its content: half a pixel outside
  // it, so that it takes whole pixels.
  void Frame(int left, int width) {
    Line("<rect class=\"frame\" x=\"" + Coordinate(left - 0.5) + "\" y=\"" +
         Coordinate(kPlotTop - 0.5) + "\" width=\"" + Count(width + 1) + "\" height=\"" +
         Count(kPlotBottom - kPlotTop + 1) + "\"/>");
  }

  void Text(double x, double y, const char* anchor, const std::string& text) {
    Line("<text x=\"" + Coordinate(x) + "\" y=\"" + Coordinate(y) + "\" text-anchor=\"" +
         anchor + "\">" + text + "</text>");
  }

  void RunChart(const Channel& channel) {
    const ChannelStats& s = channel.stats;
    const std::vector<double>& values = table_.values[channel.index];
    const std::size_t rows = values.size();
    const int plot_width = kRunRight - kRunLeft;
    SvgStart("run chart", kRunWidth, channel.index);
    Line("<rect class=\"plot\" x=\"" + Count(kRunLeft) + "\" y=\"" + Count(kPlotTop) +
         "\" width=\"" + Count(plot_width) + "\" height=\"" + Count(kPlotBottom - kPlotTop) +
         "\"/>");
    if (s.numeric == 0) {
      Line("<text class=\"empty\" x=\"" + Count((kRunLeft + kRunRight) / 2) + "\" y=\"" +
           Count((kPlotTop + kPlotBottom) / 2) +
           "\" text-anchor=\"middle\">no numeric value</text>");
      Frame(kRunLeft, plot_width);
      Line("</svg>");
      return;
    }
    const double half_band = kOutlierScore * kRobustSdPerMad * s.mad;
    const double band_low = Finite(s.median - half_band);
    const double band_high = Finite(s.median + half_band);
    double low = std::min(s.min, band_low);
    double high = std::max(s.max, band_high);
    if (!(high > low)) {
      const double pad = low != 0 ? std::fabs(low) * 0.01 : 1;
      low = Finite(low - pad);
      high = Finite(high + pad);
    }
    const double margin = HalfWidth(low, high) * 0.08;
    low = Finite(low - margin);
    high = Finite(high + margin);
    const double scale = (kPlotBottom - kPlotTop) / HalfWidth(low, high);
    auto y_of = [&](double value) { return kPlotTop + HalfWidth(value, high) * scale; };

    // The band and the median line.
    const double band_top = y_of(band_high);
    Line("<rect class=\"band\" x=\"" + Count(kRunLeft) + "\" y=\"" + Coordinate(band_top) +
         "\" width=\"" + Count(plot_width) + "\" height=\"" +
         Coordinate(y_of(band_low) - band_top) + "\"><title>median \xC2\xB1 3.5 "
         "robust standard deviations: " + Fixed(band_low, s.decimals + 1) + " to " +
         Fixed(band_high, s.decimals + 1) + "</title></rect>");
    Line("<line class=\"median\" x1=\"" + Count(kRunLeft) + "\" x2=\"" + Count(kRunRight) +
         "\" y1=\"" + Coordinate(y_of(s.median)) + "\" y2=\"" + Coordinate(y_of(s.median)) +
         "\"><title>median " + Median(s.median, s.decimals) + "</title></line>");

    // The values, outlying ones aside: each its own point while every row
    // has a pixel column of its own; beyond that, per pixel column the span
    // from the least to the greatest value in it.
    std::vector<char> outlying(rows, 0);
    for (const Outlier& outlier : s.outliers) outlying[outlier.row] = 1;
    if (rows <= static_cast<std::size_t>(plot_width)) {
      const double step = static_cast<double>(plot_width) / static_cast<double>(rows);
      for (std::size_t row = 0; row < rows; ++row) {
        if (std::isnan(values[row]) || outlying[row]) continue;
        Line("<circle class=\"point\" cx=\"" + Coordinate(kRunLeft + (row + 0.5) * step) +
             "\" cy=\"" + Coordinate(y_of(values[row])) + "\" r=\"2.5\"><title>" +
             Escaped(table_.csns[row]) + ": " + Fixed(values[row], s.decimals) +
             "</title></circle>");
      }
    } else {
      for (int column = 0; column < plot_width; ++column) {
        const std::size_t first = rows * column / plot_width;
        const std::size_t last = rows * (column + 1) / plot_width;  // past the end
        std::size_t min_row = rows, max_row = rows;
        for (std::size_t row = first; row < last; ++row) {
          if (std::isnan(values[row]) || outlying[row]) continue;
          if (min_row == rows || values[row] < values[min_row]) min_row = row;
          if (max_row == rows || values[row] > values[max_row]) max_row = row;
        }
        if (min_row == rows) continue;
        const double top = y_of(values[max_row]);
        const double height = std::max(1.0, y_of(values[min_row]) - top);
        Line("<rect class=\"point\" x=\"" + Count(kRunLeft + column) + "\" y=\"" +
             Coordinate(top) + "\" width=\"1\" height=\"" + Coordinate(height) +
             "\"><title>rows " + Count(first + 1) + " to " + Count(last) + ": " +
             Fixed(values[min_row], s.decimals) + " (" + Escaped(table_.csns[min_row]) +
             ") to " + Fixed(values[max_row], s.decimals) + " (" +
             Escaped(table_.csns[max_row]) + ")</title></rect>");
      }
    }
    const double step = static_cast<double>(plot_width) / static_cast<double>(rows);
    for (const Outlier& outlier : s.outliers) {
      Line("<circle class=\"outlier\" cx=\"" + Coordinate(kRunLeft + (outlier.row + 0.5) * step) +
           "\" cy=\"" + Coordinate(y_of(outlier.value)) + "\" r=\"3.5\"><title>" +
           Escaped(table_.csns[outlier.row]) + ": " + Fixed(outlier.value, s.decimals) +
           ", score " + Fixed(outlier.score, 2) + "</title></circle>");
    }

    Frame(kRunLeft, plot_width);
    // Axes: the value range at the left, the rows below.
    Text(kRunLeft - 6, kPlotTop + 4, "end", Fixed(high, s.decimals));
    Text(kRunLeft - 6, kPlotBottom, "end", Fixed(low, s.decimals));
    Text(kRunLeft, kPlotBottom + 16, "start", "row 1");
    Text(kRunRight, kPlotBottom + 16, "end", "row " + Count(rows));
    Line("</svg>");
  }

  void Histogram(const Channel& channel) {
    const ChannelStats& s = channel.stats;
    const int plot_width = kHistogramBins * kBinWidth;
    const int right = kHistogramLeft + plot_width;
    SvgStart("histogram", kHistogramWidth, channel.index);
    Line("<rect class=\"plot\" x=\"" + Count(kHistogramLeft) + "\" y=\"" + Count(kPlotTop) +
         "\" width=\"" + Count(plot_width) + "\" height=\"" + Count(kPlotBottom - kPlotTop) +
         "\"/>");
    if (s.numeric == 0) {
      Frame(kHistogramLeft, plot_width);
      Line("</svg>");
      return;
    }
    // The bins span the values that are not outlying, so that one wild
    // value does not squeeze the rest into a bin or two; outlying values
    // join the end bin on their side, on top of its bar in their colour.
    const std::vector<double>& values = table_.values[channel.index];
    std::vector<char> is_outlier(values.size(), 0);
    for (const Outlier& outlier : s.outliers) is_outlier[outlier.row] = 1;
    double low = s.max, high = s.min;
    for (std::size_t row = 0; row < values.size(); ++row) {
      if (std::isnan(values[row]) || is_outlier[row]) continue;
      low = std::min(low, values[row]);
      high = std::max(high, values[row]);
    }
    const double half_width = HalfWidth(low, high);
    auto bin_of = [&](double value) {
      if (!(half_width > 0)) {
        return value < low ? 0 : value > high ? kHistogramBins - 1 : kHistogramBins / 2;
      }
      const double position = HalfWidth(low, value) / half_width * kHistogramBins;
      return static_cast<int>(std::clamp(std::floor(position), 0.0, kHistogramBins - 1.0));
    };
    std::vector<std::size_t> counts(kHistogramBins, 0), outlying(kHistogramBins, 0);
    for (std::size_t row = 0; row < values.size(); ++row) {
      if (std::isnan(values[row])) continue;
      const int bin = bin_of(values[row]);
      ++counts[bin];
      if (is_outlier[row]) ++outlying[bin];
    }
    const std::size_t most = *std::max_element(counts.begin(), counts.end());
    const double scale = static_cast<double>(kPlotBottom - kPlotTop - 4) / static_cast<double>(most);
    for (int bin = 0; bin < kHistogramBins; ++bin) {
      if (counts[bin] == 0) continue;
      const double height = std::max(1.0, counts[bin] * scale);
      std::string title =
          Count(counts[bin]) + " from " + Fixed(BinEdge(low, high, bin), s.decimals + 1) +
          " to " + Fixed(BinEdge(low, high, bin + 1), s.decimals + 1);
      if (outlying[bin] != 0) title += ", " + Count(outlying[bin]) + " of them outlying beyond";
      const std::string x = Count(kHistogramLeft + bin * kBinWidth + 1);
      Line("<rect class=\"bar\" x=\"" + x + "\" y=\"" + Coordinate(kPlotBottom - height) +
           "\" width=\"" + Count(kBinWidth - 2) + "\" height=\"" + Coordinate(height) +
           "\"><title>" + title + "</title></rect>");
      if (outlying[bin] != 0) {
        Line("<rect class=\"bar outlying\" x=\"" + x + "\" y=\"" +
             Coordinate(kPlotBottom - height) + "\" width=\"" + Count(kBinWidth - 2) +
             "\" height=\"" + Coordinate(std::max(1.0, outlying[bin] * scale)) + "\"><title>" +
             title + "</title></rect>");
      }
    }
    Frame(kHistogramLeft, plot_width);
    Text(kHistogramLeft - 6, kPlotTop + 4, "end", Count(most));
    Text(kHistogramLeft - 6, kPlotBottom, "end", "0");
    Text(kHistogramLeft, kPlotBottom + 16, "start", Fixed(low, s.decimals));
    Text(right, kPlotBottom + 16, "end", Fixed(high, s.decimals));
    Line("</svg>");
  }

  const ReportHead& head_;
  const std::vector<std::string>& rows_;
  const TableColumns table_;
  std::vector<Channel> channels_;
  std::vector<std::string> fields_;
  std::string page_;
};

}  // namespace

void AppendEscaped(std::string_view text, std::string* out) {
  const bool utf8 = collect::IsValidUtf8(text);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&#39;"; break;
      default:
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
          AppendCodePoint(byte == 0x7F ? 0x2421 : 0x2400 + byte, out);
        } else if (byte >= 0x80 && !utf8) {
          AppendCodePoint(byte, out);  // its Latin-1 character
        } else {
          *out += c;
        }
    }
  }
}

std::string BuildReport(const ReportHead& head, const std::vector<std::string>& rows) {
  return PageWriter(head, rows).Build();
}

void WriteReportFile(const std::string& path, std::string page) {
  // The page is one long "row": WriteResultFile adds the last line end.
  std::vector<std::string> lines;
  lines.push_back(std::move(page));
  collect::WriteResultFile(path, lines);
}

}  // namespace report
