// The charts of one channel in the report: a run chart of its values and
// a histogram beside it, and its control chart under them, each an inline
// SVG image with a text alternative that names the channel and says what
// it shows.
#ifndef LOGCOLLECTOR_REPORT_CHARTS_H_
#define LOGCOLLECTOR_REPORT_CHARTS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "report/channel_stats.h"
#include "report/control_chart.h"
#include "report/limits.h"
#include "report/time_order.h"

namespace report {

// What a channel's charts are drawn from.
struct ChannelChart {
  std::size_t channel = 0;                 // its column, counted from 0
  const std::string& name;                 // its header name, "" for none
  const std::vector<double>& values;       // one a data row, NaN for none
  const std::vector<std::string>& csns;    // one a data row
  const std::vector<std::string>& dates;   // one a data row, as the table has it
  const ChannelStats& stats;
  const TimeOrder& order;
  const ControlChart& control;
  const std::vector<Signal>& signals;      // of `control`
  const ChannelLimits* limits;             // null: no test limits
  // Per data row the index of its group in `group_names`; empty without
  // grouping.
  const std::vector<std::size_t>& group_of_row;
  const std::vector<std::string>& group_names;
};

// The three charts below, in that order (their value range worked out once).
void AppendCharts(const ChannelChart& chart, std::string* page);

// The values by test time (day ticks below; units without a date at the
// end in table order), with the median, the test limits and the
// values outside the robust axis range as markers at its edge; outlying
// units as triangles, failing ones as squares. Up to one unit per pixel
// column each unit is a point whose title names its CSN, date and value;
// beyond, per pixel column the count of values per pixel row, shaded, so
// that two groups of values stay two bands. Each group in its colour.
void AppendRunChart(const ChannelChart& chart, std::string* page);

// The values' distribution over the robust axis range, in bins a whole
// number of reading steps wide (the smallest difference between two of
// its values), with the normal curve of the mean and standard deviation
// and the test limits; values beyond the range join the end bin
// on their side, in the outliers' colour.
void AppendHistogram(const ChannelChart& chart, std::string* page);

// The control chart: the points of `control` (values, or subgroup means)
// with the centre and the limits from the baseline, the signals marked
// where they start, and the moving ranges or standard deviations under it.
void AppendControlChart(const ChannelChart& chart, std::string* page);

// The value range a sparkline is drawn over, so that the same picture
// means the same on every channel: the test limits; where a channel has
// one limit or none, its baseline's centre 4 sigma out on that side (the
// limit too when it lies beyond). Empty (low == high) when there is
// neither a limit nor a sigma. `text` says which, for its title.
struct SparkRange {
  double low = 0, high = 0;
  std::string text;
};
SparkRange SparkRangeFor(const ChannelLimits* limits, const ControlChart& control);

// A small inline SVG (120 x 24 pixels) of `values` (one a data row, NaN for
// none) in the test order `order`, over `range` (over its own values'
// range when `range` is empty): per pixel column the least and the
// greatest of its share of the units as a stroke, and their mean as a
// line through them, so that a drift or a step shows at a glance, a
// stable channel's noise stays small, and a stretch of one repeated
// reading leaves a gap in the strokes. A value beyond `range` is held at
// its edge, marked there. Its title says what it shows, naming `name`
// when given; an empty picture with a title saying so when there is no
// number.
std::string Sparkline(const std::vector<double>& values, const TimeOrder& order,
                      const std::string& name = "", const SparkRange& range = {});

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_CHARTS_H_
