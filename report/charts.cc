#include "report/charts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "report/format.h"

namespace report {
namespace {

// The run chart and the control chart: one plot area as wide.
constexpr int kRunWidth = 640;
constexpr int kRunHeight = 236;
constexpr int kRunLeft = 64;     // plot area
constexpr int kRunRight = 632;   // one pixel column per unit up to 568 units
constexpr int kPlotTop = 12;
constexpr int kPlotBottom = 188;

// The density of many units: cells of this many pixels a side.
constexpr int kCell = 3;
// Hover titles of a density: one per this many pixel columns.
constexpr int kHoverColumns = 16;

// The histogram beside the run chart: this many bins, about.
constexpr int kHistogramWidth = 300;
constexpr int kHistogramLeft = 48;
constexpr int kHistogramRight = 288;
constexpr int kHistogramBins = 40;

// The control chart: the points above, their spread below.
constexpr int kControlHeight = 290;
constexpr int kSpreadTop = 200;
constexpr int kSpreadBottom = 258;
// Signals marked on the control chart; the page lists them all.
constexpr std::size_t kMarkedSignals = 40;

// The axis spans the values between these quantiles, widened by half
// their span on each side: a few wild values do not squeeze the rest.
constexpr double kAxisQuantile = 0.001;
constexpr double kAxisReach = 0.5;

// Groups' colours: each at least 7:1 against the plot's background, and
// its density's lightest shade still 3:1.
constexpr const char* kGroupColours[] = {"#0b3d91", "#8a3b00", "#1b5e20",
                                         "#5b2a86", "#005f66", "#3a4458"};
constexpr std::size_t kColours = std::size(kGroupColours);
// A density's shades, from the fewest values in a cell to the most: the
// colour mixed with the plot's background (#f4f6fa) in these parts.
constexpr double kShades[] = {0.58, 0.72, 0.86, 1.0};
constexpr int kShadeCount = static_cast<int>(std::size(kShades));

std::string Mixed(const char* colour, double part) {
  const int background[3] = {0xF4, 0xF6, 0xFA};
  char text[8];
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    const int value = std::stoi(std::string(colour + 1 + 2 * i, 2), nullptr, 16);
    rgb[i] = static_cast<int>(std::lround(value * part + background[i] * (1 - part)));
  }
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

// Appends a whole number to `out` as Count writes it: the density's
// strokes are many, and a string of its own for each number cost more than
// the rest of drawing them.
void AppendNumber(int number, std::string* out) {
  char text[16];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, number);
  out->append(text, written.ptr);
}

// A reach in sigmas as drawn, to the thousandth: "5.157σ", never a
// rounded "5.2σ" that the chart does not draw.
std::string Sigmas(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f\xCF\x83", value);
  return text;
}

// "2024-03-07" for a day counted from 0001-01-01.
std::string DayText(long long days) {
  const long long z = days + 306;  // from 0000-03-01
  const long long era = z / 146097;
  const long long day_of_era = z - era * 146097;
  const long long year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long month_index = (5 * day_of_year + 2) / 153;
  const long long day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const long long month = month_index < 10 ? month_index + 3 : month_index - 9;
  const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", year, month, day);
  return text;
}

// The values at quantiles `q` and 1 - `q` (q small) of the numbers among
// `values` (NaN skipped, `count` of them): the k-th smallest and the k-th
// largest, each the top of a heap of the k most extreme met so far. For
// the axis's small q the heaps stay small, so one pass over the values
// does what two selections over a copy of them did.
std::pair<double, double> Quantiles(const std::vector<double>& values, std::size_t count, double q) {
  const auto at = [&](double quantile) {
    return static_cast<std::size_t>(quantile * static_cast<double>(count - 1));
  };
  const std::size_t keep_low = at(q) + 1, keep_high = count - at(1 - q);
  std::vector<double> smallest, largest;  // a max-heap and a min-heap
  smallest.reserve(keep_low);
  largest.reserve(keep_high);
  for (double value : values) {
    if (std::isnan(value)) continue;
    if (smallest.size() < keep_low) {
      smallest.push_back(value);
      std::push_heap(smallest.begin(), smallest.end());
    } else if (value < smallest.front()) {
      std::pop_heap(smallest.begin(), smallest.end());
      smallest.back() = value;
      std::push_heap(smallest.begin(), smallest.end());
    }
    if (largest.size() < keep_high) {
      largest.push_back(value);
      std::push_heap(largest.begin(), largest.end(), std::greater<>());
    } else if (value > largest.front()) {
      std::pop_heap(largest.begin(), largest.end(), std::greater<>());
      largest.back() = value;
      std::push_heap(largest.begin(), largest.end(), std::greater<>());
    }
  }
  return {smallest.front(), largest.front()};
}

// The reading step of `numbers`: the smallest difference between two
// distinct ones, a whole number of units of their last decimal (`decimals`
// of them); 0 when all are equal. Numbers of up to 9 decimals over a span
// of up to 2^24 such units are marked in a bitmap of that span, so that
// the step costs no sort.
double ReadingStep(const std::vector<double>& numbers, int decimals) {
  if (numbers.empty()) return 0;
  if (decimals <= 9) {
    const double scale = std::pow(10.0, decimals);
    const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
    const double first = std::round(*low * scale), last = std::round(*high * scale);
    if (last - first < (1 << 24) && std::fabs(first) < 1e15 && std::fabs(last) < 1e15) {
      std::vector<char> present(static_cast<std::size_t>(last - first) + 1, 0);
      for (double value : numbers) {
        present[static_cast<std::size_t>(std::round(value * scale) - first)] = 1;
      }
      std::size_t smallest = 0, previous = 0;
      for (std::size_t i = 1; i < present.size(); ++i) {
        if (!present[i]) continue;
        if (smallest == 0 || i - previous < smallest) smallest = i - previous;
        previous = i;
      }
      return static_cast<double>(smallest) / scale;
    }
  }
  std::vector<double> sorted = numbers;
  std::sort(sorted.begin(), sorted.end());
  double step = 0;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const double difference = sorted[i] / 2 - sorted[i - 1] / 2;
    if (difference > 0 && (step == 0 || difference < step)) step = difference;
  }
  step *= 2;
  if (decimals <= 12 && step > 0) {
    const double unit = std::pow(10.0, -decimals);
    step = std::max(unit, std::round(step / unit) * unit);
  }
  return step;
}

// A value axis from `low` to `high` (which differ) drawn from `top` to
// `bottom`.
struct ValueAxis {
  double low = 0, high = 1;
  double top = kPlotTop, bottom = kPlotBottom;

  double Y(double value) const {
    return top + HalfWidth(std::clamp(value, low, high), high) / HalfWidth(low, high) *
                     (bottom - top);
  }
  bool Beyond(double value) const { return value < low || value > high; }
};

// Round values for a value axis from `low` to `high`: about `count` of
// them, in steps of 1, 2 or 5 times a power of ten, with the decimals such
// a step needs. None for an axis that is not finite or has no span.
struct AxisTicks {
  std::vector<double> values;
  int decimals = 0;
};

AxisTicks TicksFor(double low, double high, int count) {
  AxisTicks ticks;
  const double span = HalfWidth(low, high) * 2;
  if (!(span > 0) || !std::isfinite(span) || !std::isfinite(low) || !std::isfinite(high)) {
    return ticks;
  }
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double ratio = raw / power;
  const double step = power * (ratio <= 1 ? 1 : ratio <= 2 ? 2 : ratio <= 5 ? 5 : 10);
  if (!(step > 0) || !std::isfinite(step)) return ticks;
  ticks.decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 12);
  const double first = std::ceil(low / step);
  for (double k = first; k * step <= high && ticks.values.size() <= 2 * static_cast<std::size_t>(count) + 2; ++k) {
    ticks.values.push_back(k * step);
  }
  return ticks;
}

// The numbers of a column, in any order.
std::vector<double> Numbers(const std::vector<double>& values) {
  std::vector<double> numbers;
  numbers.reserve(values.size());
  for (double value : values) {
    if (!std::isnan(value)) numbers.push_back(value);
  }
  return numbers;
}

// The run chart's and the histogram's value range: the robust span of the
// numbers, with the test limits where they lie near it.
ValueAxis RobustAxis(const ChannelChart& chart, double top, double bottom) {
  const std::size_t count = static_cast<std::size_t>(
      std::count_if(chart.values.begin(), chart.values.end(), [](double v) { return !std::isnan(v); }));
  const ChannelStats& s = chart.stats;
  double low = s.min, high = s.max;
  if (count > 20) {
    const auto [q_low, q_high] = Quantiles(chart.values, count, kAxisQuantile);
    const double reach = HalfWidth(q_low, q_high) * 2 * kAxisReach;
    low = std::max(low, Finite(q_low - reach));
    high = std::min(high, Finite(q_high + reach));
  }
  if (chart.limits != nullptr) {
    const double span = HalfWidth(low, high) * 2;
    for (const std::optional<double>& limit : {chart.limits->low, chart.limits->high}) {
      if (!limit) continue;
      if (*limit < low && *limit >= low - 2 * span) low = *limit;
      if (*limit > high && *limit <= high + 2 * span) high = *limit;
    }
  }
  if (!(high > low)) {
    const double pad = low != 0 ? std::fabs(low) * 0.01 : 1;
    low = Finite(low - pad);
    high = Finite(high + pad);
  }
  const double margin = HalfWidth(low, high) * 0.1;
  return {Finite(low - margin), Finite(high + margin), top, bottom};
}

// Where each data row stands on the run chart's x-axis: by test time where
// the date parses (at least two distinct times), the undated units after
// them in table order; by table order when no two dates differ.
struct TimeAxis {
  std::vector<double> x;  // per data row, NaN for a row without a number
  bool by_time = false;
  double undated_left = kRunRight;  // where the undated units begin
  double first = 0, last = 0;       // seconds of the first and last test
};

TimeAxis PlaceRows(const ChannelChart& chart) {
  const TimeOrder& order = chart.order;
  const std::size_t rows = chart.values.size();
  const std::size_t dated = order.rows.size() - order.undated;
  TimeAxis axis;
  axis.x.assign(rows, std::nan(""));
  const double width = kRunRight - kRunLeft;
  if (dated >= 2 && order.seconds[order.rows[dated - 1]] > order.seconds[order.rows[0]]) {
    axis.by_time = true;
    axis.first = order.seconds[order.rows[0]];
    axis.last = order.seconds[order.rows[dated - 1]];
    // The undated units take their share of the width, 24 pixels at least.
    const double undated_width =
        order.undated == 0
            ? 0
            : std::max(24.0, width * static_cast<double>(order.undated) / static_cast<double>(rows));
    axis.undated_left = kRunRight - undated_width;
    const double dated_width = axis.undated_left - kRunLeft - (order.undated == 0 ? 0 : 4);
    for (std::size_t i = 0; i < dated; ++i) {
      const std::size_t row = order.rows[i];
      axis.x[row] = kRunLeft + 0.5 +
                    (order.seconds[row] - axis.first) / (axis.last - axis.first) * (dated_width - 1);
    }
    for (std::size_t i = dated; i < order.rows.size(); ++i) {
      axis.x[order.rows[i]] = axis.undated_left + (static_cast<double>(i - dated) + 0.5) *
                                                      undated_width /
                                                      static_cast<double>(order.undated);
    }
  } else {
    for (std::size_t row = 0; row < rows; ++row) {
      axis.x[row] = kRunLeft + (static_cast<double>(row) + 0.5) * width / static_cast<double>(rows);
    }
  }
  return axis;
}

// How a unit's value stands: an ordinary point, outlying or failing.
enum class Mark { kPoint, kOutlying, kFailing };

bool Fails(const ChannelLimits* limits, double value) {
  return limits != nullptr &&
         ((limits->low && value < *limits->low) || (limits->high && value > *limits->high));
}

// Writes one chart's SVG into the page, a line at a time.
class Svg {
 public:
  Svg(const ChannelChart& chart, std::string* page) : c_(chart), s_(chart.stats), page_(page) {}

  void Line(std::string_view text) {
    *page_ += text;
    *page_ += kEol;
  }

  // The channel as the text alternatives name it.
  std::string Named() const {
    return c_.name.empty() ? "channel " + Count(c_.channel) : Escaped(c_.name);
  }

  void Start(const char* kind, int width, int height, const std::string& label,
             const std::string& description) {
    Line(std::string("<svg class=\"") + kind + "\" width=\"" + Count(width) + "\" height=\"" +
         Count(height) + "\" viewBox=\"0 0 " + Count(width) + " " + Count(height) +
         "\" role=\"img\" aria-label=\"" + label + "\">");
    Line("<title>" + label + "</title>");
    Line("<desc>" + description + "</desc>");
  }

  void Plot(int left, int right, double top, double bottom) {
    Line("<rect class=\"plot\" x=\"" + Count(left) + "\" y=\"" + Coordinate(top) +
         "\" width=\"" + Count(right - left) + "\" height=\"" + Coordinate(bottom - top) + "\"/>");
  }

  // The plot area's border, drawn over its content: half a pixel outside
  // it, so that it takes whole pixels.
  void Frame(int left, int right, double top, double bottom) {
    Line("<rect class=\"frame\" x=\"" + Coordinate(left - 0.5) + "\" y=\"" +
         Coordinate(top - 0.5) + "\" width=\"" + Count(right - left + 1) + "\" height=\"" +
         Coordinate(bottom - top + 1) + "\"/>");
  }

  void Text(double x, double y, const char* anchor, const std::string& text,
            const char* kind = nullptr) {
    Line(std::string("<text") + (kind ? std::string(" class=\"") + kind + "\"" : "") + " x=\"" +
         Coordinate(x) + "\" y=\"" + Coordinate(y) + "\" text-anchor=\"" + anchor + "\">" + text +
         "</text>");
  }

  void HorizontalLine(const char* kind, int left, int right, double y, const std::string& title) {
    Line(std::string("<line class=\"") + kind + "\" x1=\"" + Count(left) + "\" x2=\"" +
         Count(right) + "\" y1=\"" + Coordinate(y) + "\" y2=\"" + Coordinate(y) + "\"><title>" +
         title + "</title></line>");
  }

  void VerticalLine(const char* kind, double x, double top, double bottom,
                    const std::string& title) {
    Line(std::string("<line class=\"") + kind + "\" x1=\"" + Coordinate(x) + "\" x2=\"" +
         Coordinate(x) + "\" y1=\"" + Coordinate(top) + "\" y2=\"" + Coordinate(bottom) +
         "\"><title>" + title + "</title></line>");
  }

  // A unit's mark: a circle, a triangle when outlying, a square when it
  // fails its limits, in its group's colour when not ordinary.
  void Marker(Mark mark, double x, double y, const std::string& fill, const std::string& title) {
    const std::string t = "<title>" + title + "</title>";
    switch (mark) {
      case Mark::kPoint:
        Line("<circle class=\"point\" cx=\"" + Coordinate(x) + "\" cy=\"" + Coordinate(y) +
             "\" r=\"2.5\"" + fill + ">" + t + "</circle>");
        break;
      case Mark::kOutlying:
        Line("<path class=\"outlier\" d=\"M" + Coordinate(x) + " " + Coordinate(y - 4.5) +
             "l4 7h-8z\">" + t + "</path>");
        break;
      case Mark::kFailing:
        Line("<rect class=\"failing\" x=\"" + Coordinate(x - 3.5) + "\" y=\"" +
             Coordinate(y - 3.5) + "\" width=\"7\" height=\"7\">" + t + "</rect>");
        break;
    }
  }

  // A value beyond the axis: a wedge at the plot's edge pointing out.
  void EdgeMarker(double x, bool above, const std::string& title) {
    EdgeMarker(x, above ? kPlotTop + 1 : kPlotBottom - 1, above, title);
  }
  void EdgeMarker(double x, double y, bool above, const std::string& title) {
    Line("<path class=\"beyond\" d=\"M" + Coordinate(x) + " " + Coordinate(y) + "l-4 " +
         (above ? "6" : "-6") + "h8z\"><title>" + title + "</title></path>");
  }

  std::string FillOf(std::size_t row) const {
    if (c_.group_of_row.empty()) return "";
    return std::string(" fill=\"") + kGroupColours[std::min(c_.group_of_row[row], kColours - 1)] +
           "\"";
  }

  std::string Unit(std::size_t row) const {
    std::string unit = Escaped(c_.csns[row]);
    if (!c_.dates[row].empty()) unit += ", " + Escaped(c_.dates[row]);
    if (!c_.group_of_row.empty()) unit += " (" + Escaped(c_.group_names[c_.group_of_row[row]]) + ")";
    return unit;
  }

  std::string Value(double value) const { return Fixed(value, s_.decimals); }

  // The test limits, as a phrase for the text alternative.
  std::string LimitsText() const {
    if (c_.limits == nullptr) return "";
    std::string text = "; test limits";
    if (c_.limits->low) text += " from " + LimitShown(*c_.limits, false, s_.decimals);
    if (c_.limits->high) text += " to " + LimitShown(*c_.limits, true, s_.decimals);
    return text;
  }

  // The signals, as a sentence for the text alternative.
  std::string SignalsText() const {
    if (c_.signals.empty()) return "; no signal";
    std::string text = "; " + Count(c_.signals.size()) + " signal" +
                       (c_.signals.size() == 1 ? "" : "s") + ", the first " +
                       Escaped(c_.signals.front().text) + " from unit " +
                       Escaped(c_.csns[c_.signals.front().row]);
    return text;
  }

  // A channel whose numbers are all equal, or that has none: said so in
  // place of an axis.
  bool SaidInstead(int left, int right, double top, double bottom) {
    std::string text;
    if (s_.numeric == 0) {
      text = "no numeric value";
    } else if (s_.min == s_.max) {
      text = "every value is " + Value(s_.min) + " (" + Count(s_.numeric) + ")";
    } else {
      return false;
    }
    Text((left + right) / 2.0, (top + bottom) / 2, "middle", text, "empty");
    Frame(left, right, top, bottom);
    Line("</svg>");
    return true;
  }

  void RunChart();
  void Histogram();
  void ControlChart();

  // The run chart's and the histogram's value axis, worked out once.
  const ValueAxis& Axis() {
    if (!axis_) axis_ = RobustAxis(c_, kPlotTop, kPlotBottom);
    return *axis_;
  }

 private:
  void TimeTicks(const TimeAxis& axis);
  void Density(const TimeAxis& axis, const ValueAxis& y, const std::vector<Mark>& marks);

  const ChannelChart& c_;
  const ChannelStats& s_;
  std::string* page_;
  std::optional<ValueAxis> axis_;
};

void Svg::TimeTicks(const TimeAxis& axis) {
  const TimeOrder& order = c_.order;
  const std::size_t dated = order.rows.size() - order.undated;
  const double label_y = kPlotBottom + 15, end_y = kPlotBottom + 29;
  if (!axis.by_time) {
    Text(kRunLeft, label_y, "start", "row 1");
    Text(kRunRight, label_y, "end", "row " + Count(c_.values.size()) + " (table order)");
    return;
  }
  const double dated_right = axis.undated_left - (order.undated == 0 ? 0 : 4);
  auto x_of = [&](double seconds) {
    return kRunLeft + 0.5 + (seconds - axis.first) / (axis.last - axis.first) * (dated_right - kRunLeft - 1);
  };
  const long long first_day = static_cast<long long>(std::floor(axis.first / 86400));
  const long long last_day = static_cast<long long>(std::floor(axis.last / 86400));
  const long long every = std::max<long long>(1, (last_day - first_day + 9) / 10);
  for (long long day = first_day + 1; day <= last_day; day += every) {
    const double x = x_of(static_cast<double>(day) * 86400);
    Line("<line class=\"tick\" x1=\"" + Coordinate(x) + "\" x2=\"" + Coordinate(x) + "\" y1=\"" +
         Count(kPlotTop) + "\" y2=\"" + Count(kPlotBottom + 4) + "\"/>");
    Text(x, label_y, "middle", DayText(day).substr(5));
  }
  Text(kRunLeft, end_y, "start", Escaped(c_.dates[order.rows.front()]));
  Text(dated_right, end_y, "end", Escaped(c_.dates[order.rows[dated - 1]]));
  if (order.undated != 0) {
    VerticalLine("undated", axis.undated_left - 2, kPlotTop, kPlotBottom + 4,
                 Count(order.undated) + " units without a parsable date, in table order");
    Text((axis.undated_left + kRunRight) / 2, label_y, "middle",
         "undated " + Count(order.undated), "undated-label");
  }
}

void Svg::Density(const TimeAxis& axis, const ValueAxis& y, const std::vector<Mark>& marks) {
  const int columns = (kRunRight - kRunLeft) / kCell;
  const int cells = (kPlotBottom - kPlotTop) / kCell;
  const std::size_t groups =
      c_.group_of_row.empty() ? 1 : std::min(kColours, c_.group_names.size());
  std::vector<std::vector<std::size_t>> counts(
      groups, std::vector<std::size_t>(static_cast<std::size_t>(columns) * cells, 0));
  const std::size_t rows = c_.values.size();
  for (std::size_t row = 0; row < rows; ++row) {
    const double value = c_.values[row];
    if (std::isnan(value) || marks[row] != Mark::kPoint || y.Beyond(value)) continue;
    const int column = std::clamp(static_cast<int>((axis.x[row] - kRunLeft) / kCell), 0, columns - 1);
    const int cell = std::clamp(static_cast<int>((y.Y(value) - kPlotTop) / kCell), 0, cells - 1);
    const std::size_t group = c_.group_of_row.empty() ? 0 : std::min(c_.group_of_row[row], kColours - 1);
    ++counts[group][static_cast<std::size_t>(column) * cells + cell];
  }
  // The groups are painted in order, each cell's stroke opaque: a cell
  // that a later group also fills is hidden. Such a cell is drawn by
  // neither of its neighbours' strokes unless one passes through it anyway,
  // so that hidden cells cost the page no bytes. The colours on the page
  // are the same either way.
  std::vector<std::vector<char>> hidden(groups);
  std::vector<char> filled_later(static_cast<std::size_t>(columns) * cells, 0);
  for (std::size_t group = groups; group-- > 0;) {
    hidden[group] = filled_later;
    for (std::size_t i = 0; i < filled_later.size(); ++i) {
      if (counts[group][i] != 0) filled_later[i] = 1;
    }
  }
  for (std::size_t group = 0; group < groups; ++group) {
    // Per shade one path of vertical strokes as wide as a cell, a column
    // at a time, each run of cells of that shade a stroke: "M65 40v6" at a
    // column's first, "m0 10v4" (down from the last one's end) after it.
    // A cell's shade is its count against its column's most.
    std::vector<std::string> paths(kShadeCount);
    std::vector<int> last_column(kShadeCount, -1), last_end(kShadeCount, 0);
    const std::vector<std::size_t>& count = counts[group];
    for (int column = 0; column < columns; ++column) {
      const std::size_t* cell_count = &count[static_cast<std::size_t>(column) * cells];
      const char* cell_hidden = &hidden[group][static_cast<std::size_t>(column) * cells];
      const std::size_t most = *std::max_element(cell_count, cell_count + cells);
      if (most == 0) continue;
      // kHiddenCell: whatever is drawn there, a later group covers it.
      constexpr int kHiddenCell = -2;
      auto shade_of = [&](int cell) {
        if (cell_hidden[cell]) return kHiddenCell;
        if (cell_count[cell] == 0) return -1;
        return static_cast<int>((cell_count[cell] * kShadeCount - 1) / most);
      };
      for (int cell = 0; cell < cells;) {
        const int shade = shade_of(cell);
        int end = cell + 1;
        if (shade >= 0) {
          // On through hidden cells while the stroke goes on beyond them,
          // ending at its last cell that shows.
          for (int next = end; next < cells; ++next) {
            const int next_shade = shade_of(next);
            if (next_shade == shade) {
              end = next + 1;
            } else if (next_shade != kHiddenCell) {
              break;
            }
          }
        } else {
          while (end < cells && shade_of(end) == shade) ++end;
        }
        if (shade >= 0) {
          const int top = kPlotTop + cell * kCell;
          std::string& path = paths[shade];
          if (last_column[shade] == column) {
            path += "m0 ";
            AppendNumber(top - last_end[shade], &path);
          } else {
            // A column's middle, a whole pixel and a half (the cells are an
            // odd number of pixels wide): "65.5".
            static_assert(kCell % 2 == 1);
            path += 'M';
            AppendNumber(kRunLeft + column * kCell + kCell / 2, &path);
            path += ".5 ";
            AppendNumber(top, &path);
          }
          path += 'v';
          AppendNumber((end - cell) * kCell, &path);
          last_column[shade] = column;
          last_end[shade] = kPlotTop + end * kCell;
        }
        cell = end;
      }
    }
    const char* colour = c_.group_of_row.empty() ? kGroupColours[0] : kGroupColours[group];
    for (int shade = 0; shade < kShadeCount; ++shade) {
      if (paths[shade].empty()) continue;
      Line("<path class=\"density\" data-shade=\"" + Count(shade + 1) + "\" stroke=\"" +
           Mixed(colour, kShades[shade]) + "\" stroke-width=\"" + Count(kCell) + "\" d=\"" +
           paths[shade] + "\"/>");
    }
  }
  // Hover titles, a band of pixel columns each: its units' dates and
  // values.
  const int bands = (kRunRight - kRunLeft) / kHoverColumns;
  struct Band {
    std::size_t count = 0, first = 0, last = 0;
    double low = 0, high = 0;
  };
  std::vector<Band> band(bands);
  for (std::size_t row : c_.order.rows) {
    const double value = c_.values[row];
    if (std::isnan(value)) continue;
    Band& b = band[std::clamp(static_cast<int>((axis.x[row] - kRunLeft) / kHoverColumns), 0, bands - 1)];
    if (b.count == 0) {
      b.first = row;
      b.low = b.high = value;
    }
    ++b.count;
    b.last = row;
    b.low = std::min(b.low, value);
    b.high = std::max(b.high, value);
  }
  for (int i = 0; i < bands; ++i) {
    const Band& b = band[i];
    if (b.count == 0) continue;
    Line("<rect class=\"hover\" x=\"" + Count(kRunLeft + i * kHoverColumns) + "\" y=\"" +
         Count(kPlotTop) + "\" width=\"" + Count(kHoverColumns) + "\" height=\"" +
         Count(kPlotBottom - kPlotTop) + "\"><title>" + Count(b.count) + " units from " +
         Unit(b.first) + " to " + Unit(b.last) + ": " + Value(b.low) + " to " + Value(b.high) +
         "</title></rect>");
  }
}

void Svg::RunChart() {
  const std::size_t rows = c_.values.size();
  const TimeAxis time = PlaceRows(c_);
  const std::size_t dated = c_.order.rows.size() - c_.order.undated;
  std::string description = Count(s_.numeric) + " values of " + Named();
  if (time.by_time) {
    description += " by test time from " + Escaped(c_.dates[c_.order.rows.front()]) + " to " +
                   Escaped(c_.dates[c_.order.rows[dated - 1]]);
    if (c_.order.undated != 0) {
      description += ", then " + Count(c_.order.undated) + " units without a date";
    }
  } else {
    description += " in table order";
  }
  if (s_.numeric != 0) {
    description += s_.min == s_.max ? "; every value is " + Value(s_.min)
                                    : "; from " + Value(s_.min) + " to " + Value(s_.max) +
                                          ", median " + Median(s_.median, s_.decimals);
  }
  description += "; " + Count(s_.outliers.size()) + " outlying" + LimitsText() + SignalsText() + ".";
  Start("run chart", kRunWidth, kRunHeight, "Run chart of " + Named(), description);
  Plot(kRunLeft, kRunRight, kPlotTop, kPlotBottom);
  if (SaidInstead(kRunLeft, kRunRight, kPlotTop, kPlotBottom)) return;
  const ValueAxis y = Axis();

  std::vector<Mark> marks(rows, Mark::kPoint);
  for (const Outlier& outlier : s_.outliers) marks[outlier.row] = Mark::kOutlying;
  for (std::size_t row = 0; row < rows; ++row) {
    if (!std::isnan(c_.values[row]) && Fails(c_.limits, c_.values[row])) marks[row] = Mark::kFailing;
  }
  HorizontalLine("median", kRunLeft, kRunRight, y.Y(s_.median),
                 "median " + Median(s_.median, s_.decimals));
  if (c_.limits != nullptr) {
    for (const auto& [limit, which] : {std::pair{c_.limits->low, "lower"},
                                       std::pair{c_.limits->high, "upper"}}) {
      if (limit && !y.Beyond(*limit)) {
        HorizontalLine("limit", kRunLeft, kRunRight, y.Y(*limit),
                       std::string(which) + " test limit " +
                           LimitShown(*c_.limits, which[0] == 'u', s_.decimals));
      }
    }
  }
  // Up to one unit per pixel column, each its own point; beyond, their
  // density. Units that are outlying, failing or beyond the axis are
  // always drawn, the first of them up to a bound that keeps the page
  // small.
  const bool points = s_.numeric <= static_cast<std::size_t>(kRunRight - kRunLeft);
  if (!points) Density(time, y, marks);
  constexpr std::size_t kMostMarks = 400;
  std::size_t drawn = 0;
  for (std::size_t row : c_.order.rows) {
    const double value = c_.values[row];
    if (std::isnan(value) || (!points && marks[row] == Mark::kPoint && !y.Beyond(value))) continue;
    if (marks[row] != Mark::kPoint || y.Beyond(value)) {
      if (drawn == kMostMarks) continue;
      ++drawn;
    }
    std::string title = Unit(row) + ": " + Value(value);
    if (marks[row] == Mark::kOutlying) title += ", outlying";
    if (marks[row] == Mark::kFailing) title += ", out of its limits";
    if (y.Beyond(value)) {
      EdgeMarker(time.x[row], value > y.high, title + ", beyond the axis");
    } else {
      Marker(marks[row], time.x[row], y.Y(value), FillOf(row), title);
    }
  }
  Frame(kRunLeft, kRunRight, kPlotTop, kPlotBottom);
  Text(kRunLeft - 6, kPlotTop + 4, "end", Value(y.high));
  Text(kRunLeft - 6, kPlotBottom, "end", Value(y.low));
  TimeTicks(time);
  if (!c_.group_names.empty()) {
    std::string legend = "<text class=\"legend\" x=\"" + Count(kRunRight) + "\" y=\"" +
                         Count(kRunHeight - 2) + "\" text-anchor=\"end\">";
    for (std::size_t group = 0; group < c_.group_names.size() && group < kColours; ++group) {
      legend += std::string("<tspan fill=\"") + kGroupColours[group] + "\">\xE2\x96\xA0 " +
                Escaped(c_.group_names[group]) + (group + 1 == kColours && c_.group_names.size() > kColours ? " and others" : "") + "</tspan> ";
    }
    Line(legend + "</text>");
  }
  Line("</svg>");
}

void Svg::Histogram() {
  const std::vector<double> numbers = Numbers(c_.values);
  double step = ReadingStep(numbers, s_.decimals);
  Start("histogram", kHistogramWidth, kRunHeight, "Histogram of " + Named(), "");
  // The description follows the bins: written in place below.
  const std::size_t description_at = page_->rfind("<desc></desc>");
  Plot(kHistogramLeft, kHistogramRight, kPlotTop, kPlotBottom);
  if (SaidInstead(kHistogramLeft, kHistogramRight, kPlotTop, kPlotBottom)) {
    page_->replace(description_at, 13, "<desc>" + std::string(s_.numeric == 0 ? "No numeric value of " + Named() : "Every value of " + Named() + " is " + Value(s_.min)) + ".</desc>");
    return;
  }
  const ValueAxis axis = Axis();
  double width = std::max(step, std::ceil(HalfWidth(axis.low, axis.high) * 2 /
                                          (kHistogramBins * step)) * step);
  // Bins start half a step before a value, so that each holds whole
  // readings.
  const double anchor = numbers.front() - step / 2;  // any reading will do
  double origin = anchor - std::ceil(HalfWidth(axis.low, anchor) * 2 / width) * width;
  // Counted as a double first: over a span near the largest doubles the
  // count itself may be no number an int can hold.
  const bool measurable = std::isfinite(width) && std::isfinite(origin) && width > 0;
  const double count = measurable ? std::ceil(HalfWidth(origin, axis.high) * 2 / width) : 0;
  int bins = !measurable || !std::isfinite(count) || count > 4 * kHistogramBins ? 0
             : count < 1                                                     ? 1
                                                                             : static_cast<int>(count);
  if (bins == 0 || bins > 4 * kHistogramBins) {
    // Values too far apart for a double's steps: even bins over the axis.
    bins = kHistogramBins;
    origin = axis.low;
    width = HalfWidth(axis.low, axis.high) / kHistogramBins * 2;
    step = width;
  }
  // A bin's lower edge, and the upper edge of the last, kept finite.
  auto edge = [&](int bin) { return Finite((origin / 2 + bin * (width / 2)) * 2); };
  const double end = edge(bins);
  const double plot_width = kHistogramRight - kHistogramLeft;
  auto x_of = [&](double value) {
    return kHistogramLeft + std::clamp(HalfWidth(origin, value) / HalfWidth(origin, end), 0.0, 1.0) * plot_width;
  };
  std::vector<std::size_t> counts(bins, 0), beyond(bins, 0);
  for (double value : numbers) {
    const double position = HalfWidth(origin, value) / (width / 2);
    // A value the bins cannot place (a span of no width) joins the first.
    const int bin = std::isnan(position)
                        ? 0
                        : static_cast<int>(std::clamp(std::floor(position), 0.0, bins - 1.0));
    ++counts[bin];
    if (position < 0 || position >= bins) ++beyond[bin];
  }
  const std::size_t most = *std::max_element(counts.begin(), counts.end());
  const double scale = (kPlotBottom - kPlotTop - 4) / static_cast<double>(most);
  const double bar = plot_width / bins;
  for (int bin = 0; bin < bins; ++bin) {
    if (counts[bin] == 0) continue;
    const double height = std::max(1.0, counts[bin] * scale);
    std::string title = Count(counts[bin]) + " from " + Fixed(edge(bin), s_.decimals + 1) +
                        " to " + Fixed(edge(bin + 1), s_.decimals + 1);
    if (beyond[bin] != 0) title += ", " + Count(beyond[bin]) + " of them beyond the axis";
    const std::string x = Coordinate(kHistogramLeft + bin * bar + (bar > 3 ? 0.5 : 0));
    const std::string w = Coordinate(bar > 3 ? bar - 1 : bar);
    Line("<rect class=\"bar\" data-count=\"" + Count(counts[bin]) + "\" x=\"" + x + "\" y=\"" +
         Coordinate(kPlotBottom - height) + "\" width=\"" + w + "\" height=\"" +
         Coordinate(height) + "\"><title>" + title + "</title></rect>");
    if (beyond[bin] != 0) {
      Line("<rect class=\"bar beyond\" x=\"" + x + "\" y=\"" + Coordinate(kPlotBottom - height) +
           "\" width=\"" + w + "\" height=\"" + Coordinate(std::max(1.0, beyond[bin] * scale)) +
           "\"><title>" + title + "</title></rect>");
    }
  }
  // The normal curve of the mean and the standard deviation, as counts
  // per bin.
  if (s_.sd > 0 && std::isfinite(s_.sd)) {
    std::string curve;
    for (int px = 0; px <= plot_width; px += 3) {
      const double value = origin + (end - origin) * px / plot_width;
      const double z = (value - s_.mean) / s_.sd;
      const double expected = static_cast<double>(s_.numeric) * width / s_.sd *
                              std::exp(-z * z / 2) / std::sqrt(2 * 3.141592653589793);
      if (!curve.empty()) curve += ' ';
      curve += Coordinate(kHistogramLeft + px) + "," +
               Coordinate(std::max<double>(kPlotTop, kPlotBottom - expected * scale));
    }
    Line("<polyline class=\"normal\" points=\"" + curve + "\"><title>normal curve of mean " +
         Fixed(s_.mean, s_.decimals + 1) + " and standard deviation " + Fixed(s_.sd, s_.decimals + 1) +
         "</title></polyline>");
  }
  if (c_.limits != nullptr) {
    for (const auto& [limit, which] : {std::pair{c_.limits->low, "lower"},
                                       std::pair{c_.limits->high, "upper"}}) {
      if (limit && *limit >= origin && *limit <= end) {
        VerticalLine("limit", x_of(*limit), kPlotTop, kPlotBottom,
                     std::string(which) + " test limit " +
                           LimitShown(*c_.limits, which[0] == 'u', s_.decimals));
      }
    }
  }
  Frame(kHistogramLeft, kHistogramRight, kPlotTop, kPlotBottom);
  Text(kHistogramLeft - 6, kPlotTop + 4, "end", Count(most));
  Text(kHistogramLeft - 6, kPlotBottom, "end", "0");
  Text(kHistogramLeft, kPlotBottom + 15, "start", Fixed(origin, s_.decimals + 1));
  Text(kHistogramRight, kPlotBottom + 15, "end", Fixed(end, s_.decimals + 1));
  const std::size_t steps = static_cast<std::size_t>(std::lround(width / step));
  Text(kHistogramLeft, kPlotBottom + 29, "start",
       "bins of " + Fixed(width, s_.decimals) + " (" + Count(steps) + " reading step" + (steps == 1 ? "" : "s") + ")");
  std::size_t beyond_count = 0;
  for (std::size_t count : beyond) beyond_count += count;
  page_->replace(description_at, 13,
                 "<desc>Distribution of the " + Count(s_.numeric) + " values of " + Named() + " in " +
                     Count(bins) + " bins of " + Fixed(width, s_.decimals) + " from " +
                     Fixed(origin, s_.decimals + 1) + " to " + Fixed(end, s_.decimals + 1) +
                     ", the most " + Count(most) + " in a bin" +
                     (beyond_count ? "; " + Count(beyond_count) + " beyond the axis in the end bins" : "") +
                     "; mean " + Fixed(s_.mean, s_.decimals + 1) + ", standard deviation " +
                     Fixed(s_.sd, s_.decimals + 1) + LimitsText() + ".</desc>");
  Line("</svg>");
}

void Svg::ControlChart() {
  const report::ControlChart& k = c_.control;
  const std::size_t n = k.points.size();
  const bool subgroups = k.subgroup > 1;
  const ControlRules rules = RulesFor(n, k.baseline_points);
  const double point_sigma = k.sigma / std::sqrt(static_cast<double>(k.subgroup));
  const double upper = k.centre + rules.limit_sigmas * point_sigma;
  const double lower = k.centre - rules.limit_sigmas * point_sigma;
  const bool charted = n != 0 && k.sigma > 0 && std::isfinite(k.sigma) && std::isfinite(k.centre);
  const std::string kind = subgroups ? "means of subgroups of " + Count(k.subgroup) + " units" : "individual values";
  // The axis spans the limits and the points, at most three limit widths
  // beyond the limits; points further out sit at the edge, each marked
  // there and counted.
  auto axis_of = [&](const std::vector<double>& values, double low, double high, double top, double bottom) {
    const double reach = (high - low) * 3;
    double a = low, b = high;
    for (double v : values) {
      if (std::isnan(v)) continue;
      a = std::min(a, std::max(v, low - reach));
      b = std::max(b, std::min(v, high + reach));
    }
    if (!(b > a)) b = a + 1;
    const double margin = HalfWidth(a, b) * 0.1;
    return ValueAxis{Finite(a - margin), Finite(b + margin), top, bottom};
  };
  const ValueAxis y = charted ? axis_of(k.points, lower, upper, kPlotTop, kPlotBottom) : ValueAxis{};
  const ValueAxis spread =
      charted ? axis_of(k.spreads, k.spread_low, k.spread_high, kSpreadTop, kSpreadBottom) : ValueAxis{};
  struct Clipped {
    std::size_t above = 0, below = 0;
  };
  const auto clipped_of = [&](const std::vector<double>& values, const ValueAxis& axis) {
    Clipped clipped;
    if (!charted) return clipped;
    for (double v : values) {
      if (std::isnan(v) || !axis.Beyond(v)) continue;
      ++(v > axis.high ? clipped.above : clipped.below);
    }
    return clipped;
  };
  const Clipped points_clipped = clipped_of(k.points, y);
  const Clipped spreads_clipped = clipped_of(k.spreads, spread);
  const auto clipped_text = [](const Clipped& clipped, const std::string& what) -> std::string {
    if (clipped.above + clipped.below == 0) return "";
    std::string text = "; " + Count(clipped.above + clipped.below) + " " + what + " beyond the frame (";
    if (clipped.above != 0) text += Count(clipped.above) + " above";
    if (clipped.above != 0 && clipped.below != 0) text += ", ";
    if (clipped.below != 0) text += Count(clipped.below) + " below";
    return text + "), marked at its edge";
  };
  std::string description;
  if (n == 0) {
    description = "No numeric value of " + Named() + ".";
  } else {
    description = "The " + kind + " of " + Named() + " in test order, " + Count(n) + " points; centre " +
                  Fixed(k.centre, s_.decimals + 1) + ", control limits " + Fixed(lower, s_.decimals + 1) +
                  " to " + Fixed(upper, s_.decimals + 1) + " (" + Sigmas(rules.limit_sigmas) +
                  ") from the first " + Count(k.baseline_units) + " units" +
                  (k.baseline_left_out == 0 ? std::string()
                                            : " (" + Count(k.baseline_left_out) + " of them left out)") +
                  SignalsText() + clipped_text(points_clipped, subgroups ? "means" : "values") +
                  ". Below it the " + (subgroups ? "standard deviations of the subgroups" : "moving ranges") +
                  clipped_text(spreads_clipped, subgroups ? "deviations" : "ranges") + ".";
  }
  Line("<svg class=\"control chart\" width=\"" + Count(kRunWidth) + "\" height=\"" +
       Count(kControlHeight) + "\" viewBox=\"0 0 " + Count(kRunWidth) + " " +
       Count(kControlHeight) + "\" role=\"img\" aria-label=\"Control chart of " + Named() + "\">");
  Line("<title>Control chart of " + Named() + "</title>");
  Line("<desc>" + description + "</desc>");
  Plot(kRunLeft, kRunRight, kPlotTop, kPlotBottom);
  if (!charted) {
    Text((kRunLeft + kRunRight) / 2.0, (kPlotTop + kPlotBottom) / 2.0, "middle",
         n == 0 ? "no numeric value" : "no spread in the first " + Count(k.baseline_units) + " units: no control limits",
         "empty");
    Frame(kRunLeft, kRunRight, kPlotTop, kPlotBottom);
    Line("</svg>");
    return;
  }
  const double plot_width = kRunRight - kRunLeft;
  const double point_width = plot_width / static_cast<double>(n);
  auto x_of = [&](std::size_t i) { return kRunLeft + (static_cast<double>(i) + 0.5) * point_width; };
  const int point_decimals = s_.decimals + (subgroups ? 1 : 0);
  auto series = [&](const std::vector<double>& values, const ValueAxis& axis, const char* kind) {
    // A line through the points; beyond a point per pixel column, per
    // column the span of its points.
    std::string d;
    if (n <= plot_width) {
      for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(values[i])) continue;
        d += d.empty() ? 'M' : 'L';
        d += Coordinate(x_of(i));
        d += ' ';
        d += Coordinate(axis.Y(values[i]));
      }
    } else {
      // Columns of two pixels: a line a pixel wide through many points
      // shows no more.
      const int columns = static_cast<int>(plot_width) / 2;
      for (int column = 0; column < columns; ++column) {
        const std::size_t first = n * column / static_cast<std::size_t>(columns);
        const std::size_t last = n * (column + 1) / static_cast<std::size_t>(columns);
        double low = std::nan(""), high = std::nan("");
        for (std::size_t i = first; i < last; ++i) {
          if (std::isnan(values[i])) continue;
          low = std::isnan(low) ? values[i] : std::min(low, values[i]);
          high = std::isnan(high) ? values[i] : std::max(high, values[i]);
        }
        if (std::isnan(low)) continue;
        // Whole pixels, a pixel long at least.
        const double top = std::floor(axis.Y(high));
        d += 'M';
        d += Count(static_cast<std::size_t>(kRunLeft + 2 * column + 1));
        d += ' ';
        d += Count(static_cast<std::size_t>(top));
        d += 'V';
        d += Count(static_cast<std::size_t>(std::max(std::ceil(axis.Y(low)), top + 1)));
      }
    }
    Line(std::string("<path class=\"") + kind + "\" d=\"" + d + "\"/>");
  };
  // The points beyond the frame: a wedge at its edge pointing out, one for
  // the points of a few pixels side by side, its title naming them.
  auto mark_clipped = [&](const std::vector<double>& values, const ValueAxis& axis, int decimals) {
    for (std::size_t i = 0; i < n;) {
      if (std::isnan(values[i]) || !axis.Beyond(values[i])) {
        ++i;
        continue;
      }
      const bool above = values[i] > axis.high;
      std::size_t end = i + 1;
      double low = values[i], high = values[i];
      while (end < n && !std::isnan(values[end]) && axis.Beyond(values[end]) &&
             (values[end] > axis.high) == above && x_of(end) - x_of(i) < 6) {
        low = std::min(low, values[end]);
        high = std::max(high, values[end]);
        ++end;
      }
      const std::string unit = ", from unit " + Unit(k.first_rows[i]) + ": ";
      std::string title = end - i == 1 ? (subgroups ? "subgroup " : "unit ") + Count(i + 1) + unit +
                                             Fixed(values[i], decimals)
                                       : Count(end - i) + (subgroups ? " subgroups " : " units ") +
                                             Count(i + 1) + " to " + Count(end) + unit +
                                             Fixed(low, decimals) + " to " + Fixed(high, decimals);
      EdgeMarker((x_of(i) + x_of(end - 1)) / 2, above ? axis.top + 1 : axis.bottom - 1, above,
                 title + ", beyond the frame");
      i = end;
    }
  };
  // Round values on the axis, with a tick each.
  auto axis_values = [&](const ValueAxis& axis, int count) {
    const AxisTicks ticks = TicksFor(axis.low, axis.high, count);
    for (double value : ticks.values) {
      const double at = axis.Y(value);
      Line("<line class=\"tick\" x1=\"" + Count(kRunLeft - 4) + "\" x2=\"" + Count(kRunLeft) +
           "\" y1=\"" + Coordinate(at) + "\" y2=\"" + Coordinate(at) + "\"/>");
      Text(kRunLeft - 6, at + 4, "end", Fixed(value, ticks.decimals), "axis");
    }
  };
  // A line's name and value at the plot's right end (its left end when
  // `left`, so that the centre's label does not crowd the limits'), above
  // the line (below it when `below`), or on its other side where that side
  // has no room in the plot or another label stands there; left out where
  // neither has.
  struct Label {
    bool left;
    double top, bottom;
  };
  std::vector<Label> labelled;
  auto line_label = [&](const ValueAxis& axis, double value, const std::string& name,
                        bool below = false, bool left = false) {
    constexpr double kLabelHeight = 12;
    const double line = axis.Y(value);
    for (const bool under : {below, !below}) {
      const double top = under ? line + 2 : line - 2 - kLabelHeight;
      const double bottom = top + kLabelHeight;
      if (top < axis.top || bottom > axis.bottom) continue;
      if (std::any_of(labelled.begin(), labelled.end(), [&](const Label& other) {
            return other.left == left && top < other.bottom && other.top < bottom;
          })) {
        continue;
      }
      labelled.push_back({left, top, bottom});
      Text(left ? kRunLeft + 3 : kRunRight - 3, bottom - 2, left ? "start" : "end",
           name + " " + Fixed(value, s_.decimals + 1), "line-label");
      return;
    }
  };
  // The baseline's points, shaded.
  const double baseline_right = kRunLeft + static_cast<double>(k.baseline_points) * point_width;
  Line("<rect class=\"baseline\" x=\"" + Count(kRunLeft) + "\" y=\"" + Count(kPlotTop) + "\" width=\"" +
       Coordinate(baseline_right - kRunLeft) + "\" height=\"" + Count(kPlotBottom - kPlotTop) +
       "\"><title>the baseline: the first " + Count(k.baseline_units) + " units, whose limits apply throughout</title></rect>");
  HorizontalLine("centre", kRunLeft, kRunRight, y.Y(k.centre), "centre " + Fixed(k.centre, s_.decimals + 1));
  HorizontalLine("control", kRunLeft, kRunRight, y.Y(upper),
                 "upper control limit " + Fixed(upper, s_.decimals + 1) + " (" + Sigmas(rules.limit_sigmas) + ")");
  HorizontalLine("control", kRunLeft, kRunRight, y.Y(lower),
                 "lower control limit " + Fixed(lower, s_.decimals + 1) + " (" + Sigmas(rules.limit_sigmas) + ")");
  series(k.points, y, "series");
  // Each signal circled where it starts on its chart (the spread's below),
  // and the points it spans boxed.
  const auto mark_signals = [&](bool spread_chart, const std::vector<double>& points,
                                const ValueAxis& axis) {
    for (std::size_t i = 0; i < c_.signals.size() && i < kMarkedSignals; ++i) {
      const Signal& signal = c_.signals[i];
      if (OnSpreadChart(signal.rule) != spread_chart || signal.point >= n) continue;
      const std::string title = Escaped(signal.text) + " from unit " + Unit(signal.row);
      const std::size_t last = std::min(n, signal.point + std::max<std::size_t>(signal.points, 1)) - 1;
      if (last > signal.point) {
        double top = axis.bottom, bottom = axis.top;
        for (std::size_t p = signal.point; p <= last; ++p) {
          if (std::isnan(points[p])) continue;
          top = std::min(top, axis.Y(points[p]));
          bottom = std::max(bottom, axis.Y(points[p]));
        }
        top = std::max(axis.top, top - 5);
        bottom = std::min(axis.bottom, std::max(bottom + 5, top + 1));
        const double left = x_of(signal.point) - std::min(point_width / 2, 4.0);
        const double right = x_of(last) + std::min(point_width / 2, 4.0);
        Line("<rect class=\"extent\" x=\"" + Coordinate(left) + "\" y=\"" + Coordinate(top) +
             "\" width=\"" + Coordinate(right - left) + "\" height=\"" + Coordinate(bottom - top) +
             "\" data-first=\"" + Count(signal.point) + "\" data-last=\"" + Count(last) + "\"><title>" +
             title + ", " + (subgroups ? "subgroups " : "units ") + Count(signal.point + 1) + " to " +
             Count(last + 1) + "</title></rect>");
      }
      if (std::isnan(points[signal.point])) continue;
      Line("<circle class=\"signal\" cx=\"" + Coordinate(x_of(signal.point)) + "\" cy=\"" +
           Coordinate(axis.Y(points[signal.point])) + "\" r=\"5\"><title>" + title +
           "</title></circle>");
    }
  };
  mark_signals(false, k.points, y);
  mark_clipped(k.points, y, point_decimals);
  // Hover titles: the units of each band of pixel columns.
  // Wider bands than the run chart's: its hover names every unit's date.
  const int bands = static_cast<int>(plot_width) / (2 * kHoverColumns);
  for (int band = 0; band < bands; ++band) {
    const std::size_t first = n * band / static_cast<std::size_t>(bands);
    const std::size_t last = n * (band + 1) / static_cast<std::size_t>(bands);
    if (first == last) continue;
    double low = k.points[first], high = k.points[first];
    for (std::size_t i = first; i < last; ++i) {
      low = std::min(low, k.points[i]);
      high = std::max(high, k.points[i]);
    }
    Line("<rect class=\"hover\" x=\"" + Count(kRunLeft + band * 2 * kHoverColumns) + "\" y=\"" + Count(kPlotTop) +
         "\" width=\"" + Count(2 * kHoverColumns) + "\" height=\"" + Count(kSpreadBottom - kPlotTop) + "\"><title>" +
         (subgroups ? "subgroups " : "units ") + Count(first + 1) + (last - first > 1 ? " to " + Count(last) : "") +
         ", from unit " + Unit(k.first_rows[first]) + ": " + Fixed(low, point_decimals) +
         (last - first > 1 ? " to " + Fixed(high, point_decimals) : "") + "</title></rect>");
  }
  Frame(kRunLeft, kRunRight, kPlotTop, kPlotBottom);
  axis_values(y, 5);
  line_label(y, upper, "UCL");
  line_label(y, k.centre, "CL", false, true);
  line_label(y, lower, "LCL", true);
  Text(4, (kPlotTop + kPlotBottom) / 2.0 + 4, "start", subgroups ? "X\xCC\x84" : "X");
  const auto clipped_counts = [&](const Clipped& clipped, double above_y, double below_x,
                                  double below_y, const char* below_anchor) {
    if (clipped.above != 0) {
      Text(kRunRight, above_y, "end", "\xE2\x96\xB2 " + Count(clipped.above) + " above the frame",
           "clipped");
    }
    if (clipped.below != 0) {
      Text(below_x, below_y, below_anchor,
           "\xE2\x96\xBC " + Count(clipped.below) + " below the frame", "clipped");
    }
  };
  clipped_counts(points_clipped, kPlotTop - 2, kRunLeft, kPlotBottom + 11, "start");

  // The spread under it.
  Plot(kRunLeft, kRunRight, kSpreadTop, kSpreadBottom);
  HorizontalLine("centre", kRunLeft, kRunRight, spread.Y(k.spread_centre),
                 std::string(subgroups ? "average standard deviation " : "average moving range ") +
                     Fixed(k.spread_centre, s_.decimals + 1));
  HorizontalLine("control", kRunLeft, kRunRight, spread.Y(k.spread_high),
                 "upper limit " + Fixed(k.spread_high, s_.decimals + 1));
  if (k.spread_low > 0) {
    HorizontalLine("control", kRunLeft, kRunRight, spread.Y(k.spread_low),
                   "lower limit " + Fixed(k.spread_low, s_.decimals + 1));
  }
  series(k.spreads, spread, "series");
  mark_signals(true, k.spreads, spread);
  mark_clipped(k.spreads, spread, s_.decimals + 1);
  Frame(kRunLeft, kRunRight, kSpreadTop, kSpreadBottom);
  axis_values(spread, 2);
  line_label(spread, k.spread_high, "UCL");
  line_label(spread, k.spread_centre, "CL", false, true);
  if (k.spread_low > 0) line_label(spread, k.spread_low, "LCL", true);
  Text(4, (kSpreadTop + kSpreadBottom) / 2.0 + 4, "start", subgroups ? "S" : "MR");
  clipped_counts(spreads_clipped, kSpreadTop - 2, (kRunLeft + kRunRight) / 2.0, kSpreadBottom + 15,
                 "middle");
  Text(kRunLeft, kSpreadBottom + 15, "start", subgroups ? "subgroup 1" : "unit 1");
  Text(kRunRight, kSpreadBottom + 15, "end",
       (subgroups ? "subgroup " : "unit ") + Count(n) + " in test order");
  Line("</svg>");
}

}  // namespace

void AppendCharts(const ChannelChart& chart, std::string* page) {
  Svg svg(chart, page);
  svg.RunChart();
  svg.Histogram();
  svg.ControlChart();
}

void AppendRunChart(const ChannelChart& chart, std::string* page) { Svg(chart, page).RunChart(); }

void AppendHistogram(const ChannelChart& chart, std::string* page) { Svg(chart, page).Histogram(); }

void AppendControlChart(const ChannelChart& chart, std::string* page) {
  Svg(chart, page).ControlChart();
}

}  // namespace report

namespace report {

SparkRange SparkRangeFor(const ChannelLimits* limits, const ControlChart& control) {
  constexpr double kSigmas = 4;
  SparkRange range;
  const bool has_sigma =
      control.sigma > 0 && std::isfinite(control.sigma) && std::isfinite(control.centre);
  const bool has_low = limits != nullptr && limits->low.has_value();
  const bool has_high = limits != nullptr && limits->high.has_value();
  const double low = has_low ? *limits->low : 0, high = has_high ? *limits->high : 0;
  if (has_low && has_high && high > low) {
    range = {low, high, "the test limits"};
  } else if (has_sigma) {
    range.low = Finite(control.centre - kSigmas * control.sigma);
    range.high = Finite(control.centre + kSigmas * control.sigma);
    range.text = "the baseline\xE2\x80\x99s centre \xC2\xB1" "4\xCF\x83";
    if (has_low) range.low = std::min(range.low, low);
    if (has_high) range.high = std::max(range.high, high);
    if (has_low || has_high) range.text += " and the test limit";
  }
  return range;
}

std::string Sparkline(const std::vector<double>& values, const TimeOrder& order,
                      const std::string& name, const SparkRange& range) {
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
  // Per column the mean of its units, halved so that no sum overflows,
  // and the least and the greatest of them.
  const std::size_t columns = std::min<std::size_t>(kWidth - 2 * kPad, numbers.size());
  std::vector<double> means(columns), lows(columns), highs(columns);
  for (std::size_t column = 0; column < columns; ++column) {
    const std::size_t first = numbers.size() * column / columns;
    const std::size_t last = numbers.size() * (column + 1) / columns;
    double half_mean = 0;
    lows[column] = highs[column] = numbers[first];
    for (std::size_t i = first; i < last; ++i) {
      half_mean += (numbers[i] / 2 - half_mean) / static_cast<double>(i - first + 1);
      lows[column] = std::min(lows[column], numbers[i]);
      highs[column] = std::max(highs[column], numbers[i]);
    }
    means[column] = half_mean * 2;
  }
  double low = range.low, high = range.high;
  std::string over = "drawn from " + Fixed(low, 4) + " to " + Fixed(high, 4) + " (" + range.text + ")";
  if (!(high > low) || !std::isfinite(low) || !std::isfinite(high)) {
    low = *std::min_element(lows.begin(), lows.end());
    high = *std::max_element(highs.begin(), highs.end());
    over = "drawn over its own range";
  }
  const double half_range = HalfWidth(low, high);
  const std::size_t per_column = (numbers.size() + columns - 1) / columns;
  svg += what + " in test order, the mean" + (per_column > 1 ? " and the range" : "") + " of every " +
         Count(per_column) + " units: " + Fixed(means.front(), 4) + " at the start, " +
         Fixed(means.back(), 4) + " at the end, means from " +
         Fixed(*std::min_element(means.begin(), means.end()), 4) + " to " +
         Fixed(*std::max_element(means.begin(), means.end()), 4) + "; " + over + "</title>";
  const auto x_of = [&](std::size_t column) {
    return kPad + (columns == 1 ? (kWidth - 2 * kPad) / 2.0
                                : (kWidth - 2.0 * kPad) * static_cast<double>(column) / (columns - 1));
  };
  const auto y_of = [&](double value) {
    if (!(half_range > 0)) return kHeight / 2.0;
    return kPad + (kHeight - 2.0 * kPad) * HalfWidth(std::clamp(value, low, high), high) / half_range;
  };
  // The ranges, a stroke each; beyond the drawn range a mark at the edge.
  std::string strokes, beyond;
  for (std::size_t column = 0; column < columns; ++column) {
    const std::string x = Coordinate(x_of(column));
    if (highs[column] > lows[column]) {
      strokes += "M" + x + " " + Coordinate(y_of(highs[column])) + "V" + Coordinate(y_of(lows[column]));
    }
    if (highs[column] > high) beyond += "M" + x + " 0v" + Count(kPad);
    if (lows[column] < low) beyond += "M" + x + " " + Count(kHeight - kPad) + "v" + Count(kPad);
  }
  if (!strokes.empty()) {
    svg += "<path class=\"spark-range\" d=\"" + strokes + "\" stroke=\"#a9bde0\" stroke-width=\"1\"/>";
  }
  if (!beyond.empty()) {
    svg += "<path class=\"spark-beyond\" d=\"" + beyond + "\" stroke=\"#c62828\" stroke-width=\"1.5\"/>";
  }
  svg += "<polyline points=\"";
  for (std::size_t column = 0; column < columns; ++column) {
    if (column != 0) svg += ' ';
    svg += Coordinate(x_of(column)) + "," + Coordinate(y_of(means[column]));
  }
  return svg + "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.2\"/></svg>";
}

}  // namespace report
