// The charts of one channel in the report: a run chart of its values and
// a histogram beside it, each an inline SVG image.
#ifndef LOGCOLLECTOR_REPORT_CHARTS_H_
#define LOGCOLLECTOR_REPORT_CHARTS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "report/channel_stats.h"
#include "report/time_order.h"

namespace report {

// What a channel's charts are drawn from.
struct ChannelChart {
  std::size_t channel = 0;                 // its column, counted from 0
  const std::vector<double>& values;       // one a data row, NaN for none
  const std::vector<std::string>& csns;    // one a data row
  const ChannelStats& stats;
};

// The values in table order, with the median and the band inside which no
// value counts as outlying; outlying values stand out.
void AppendRunChart(const ChannelChart& chart, std::string* page);

// The values' distribution; outlying values join the end bin on their side.
void AppendHistogram(const ChannelChart& chart, std::string* page);

// A small inline SVG (120 x 24 pixels) of `values` (one a data row, NaN for
// none) in the test order `order`: per pixel column the mean of its share
// of the units, so that a drift or a step shows at a glance and the noise
// does not. Its title says what it shows, naming `name` when given; an
// empty picture with a title saying so when there is no number.
std::string Sparkline(const std::vector<double>& values, const TimeOrder& order,
                      const std::string& name = "");

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_CHARTS_H_
