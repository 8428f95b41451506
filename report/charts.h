// The charts of one channel in the report: a run chart of its values and
// a histogram beside it, each an inline SVG image.
#ifndef LOGCOLLECTOR_REPORT_CHARTS_H_
#define LOGCOLLECTOR_REPORT_CHARTS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "report/channel_stats.h"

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

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_CHARTS_H_
