// The order in which units were tested, from the test dates of the table:
// the charts and the control limits follow it, not the order of the file
// names (serials without zero padding, lots tested side by side).
#ifndef LOGCOLLECTOR_REPORT_TIME_ORDER_H_
#define LOGCOLLECTOR_REPORT_TIME_ORDER_H_

#include <cstddef>
#include <string>
#include <vector>

namespace report {

struct TimeOrder {
  // Data rows (counted from 0) by test time, the earliest first; rows of
  // equal time in table order; then the rows whose date does not parse,
  // in table order.
  std::vector<std::size_t> rows;
  // Per data row: the test time in seconds from 0001-01-01 00:00:00, or
  // NaN when its date does not parse.
  std::vector<double> seconds;
  std::size_t undated = 0;  // rows whose date does not parse
};

// Orders the data rows by their dates, read as ISO-style dates or
// date-times ("2024-03-07", "2024-03-07 08:00", "2024-03-07T08:00:00").
TimeOrder OrderByTestTime(const std::vector<std::string>& dates);

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_TIME_ORDER_H_
