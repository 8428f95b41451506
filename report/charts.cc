#include "report/charts.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "report/format.h"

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

// The lower edge of histogram bin `bin` of kHistogramBins from low to high.
double BinEdge(double low, double high, int bin) {
  return low + HalfWidth(low, high) * (2.0 * bin / kHistogramBins);
}

// Writes one chart's SVG into the page, a line at a time.
class Svg {
 public:
  explicit Svg(std::string* page) : page_(page) {}

  void Line(std::string_view text) {
    *page_ += text;
    *page_ += kEol;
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

  void RunChart(const ChannelChart& channel) {
    const ChannelStats& s = channel.stats;
    const std::vector<double>& values = channel.values;
    const std::size_t rows = values.size();
    const int plot_width = kRunRight - kRunLeft;
    SvgStart("run chart", kRunWidth, channel.channel);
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
             Escaped(channel.csns[row]) + ": " + Fixed(values[row], s.decimals) +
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
             Fixed(values[min_row], s.decimals) + " (" + Escaped(channel.csns[min_row]) +
             ") to " + Fixed(values[max_row], s.decimals) + " (" +
             Escaped(channel.csns[max_row]) + ")</title></rect>");
      }
    }
    const double step = static_cast<double>(plot_width) / static_cast<double>(rows);
    for (const Outlier& outlier : s.outliers) {
      Line("<circle class=\"outlier\" cx=\"" + Coordinate(kRunLeft + (outlier.row + 0.5) * step) +
           "\" cy=\"" + Coordinate(y_of(outlier.value)) + "\" r=\"3.5\"><title>" +
           Escaped(channel.csns[outlier.row]) + ": " + Fixed(outlier.value, s.decimals) +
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

  void Histogram(const ChannelChart& channel) {
    const ChannelStats& s = channel.stats;
    const int plot_width = kHistogramBins * kBinWidth;
    const int right = kHistogramLeft + plot_width;
    SvgStart("histogram", kHistogramWidth, channel.channel);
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
    const std::vector<double>& values = channel.values;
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

 private:
  std::string* page_;
};

}  // namespace

void AppendRunChart(const ChannelChart& chart, std::string* page) { Svg(page).RunChart(chart); }

void AppendHistogram(const ChannelChart& chart, std::string* page) { Svg(page).Histogram(chart); }

}  // namespace report

namespace report {

std::string Sparkline(const std::vector<double>& values, const TimeOrder& order,
                      const std::string& name) {
  constexpr int kWidth = 120, kHeight = 24, kPad = 2;
  std::vector<double> numbers;
  numbers.reserve(order.rows.size());
  for (std::size_t row : order.rows) {
    if (row < values.size() && !std::isnan(values[row])) numbers.push_back(values[row]);
  }
  const std::string what = name.empty() ? std::string("The values") : Escaped(name);
  std::string svg = "<svg class=\"spark\" width=\"" + Count(kWidth) + "\" height=\"" +
                    Count(kHeight) + "\" viewBox=\"0 0 " + Count(kWidth) + " " +
                    Count(kHeight) + "\" role=\"img\"><title>";
  if (numbers.empty()) return svg + what + ": no number</title></svg>";
  // Per column the mean of its units, halved so that no sum overflows.
  const std::size_t columns = std::min<std::size_t>(kWidth - 2 * kPad, numbers.size());
  std::vector<double> means(columns);
  for (std::size_t column = 0; column < columns; ++column) {
    const std::size_t first = numbers.size() * column / columns;
    const std::size_t last = numbers.size() * (column + 1) / columns;
    double half_mean = 0;
    for (std::size_t i = first; i < last; ++i) {
      half_mean += (numbers[i] / 2 - half_mean) / static_cast<double>(i - first + 1);
    }
    means[column] = half_mean * 2;
  }
  const auto [low, high] = std::minmax_element(means.begin(), means.end());
  const double half_range = HalfWidth(*low, *high);
  svg += what + " in test order, the mean of every " +
         Count((numbers.size() + columns - 1) / columns) + " units: " + Fixed(means.front(), 4) +
         " at the start, " + Fixed(means.back(), 4) + " at the end, from " + Fixed(*low, 4) +
         " to " + Fixed(*high, 4) + "</title><polyline points=\"";
  for (std::size_t column = 0; column < columns; ++column) {
    const double x = kPad + (columns == 1 ? (kWidth - 2 * kPad) / 2.0
                                          : (kWidth - 2.0 * kPad) * column / (columns - 1));
    const double y = half_range > 0 ? kPad + (kHeight - 2.0 * kPad) *
                                                 HalfWidth(means[column], *high) / half_range
                                    : kHeight / 2.0;
    if (column != 0) svg += ' ';
    svg += Coordinate(x) + "," + Coordinate(y);
  }
  return svg + "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.2\"/></svg>";
}

}  // namespace report
