// The test-time order of the units: dates of every ISO-style shape, units
// of one time kept in table order, and units without a date at the end.
#include <gtest/gtest.h>

#include <cmath>

#include "report/time_order.h"

namespace {

TEST(OrderByTestTimeTest, ByDateThenTableOrderWithUndatedLast) {
  const std::vector<std::string> dates = {
      "2024-03-08 07:00",     // 0
      "",                     // 1 no date
      "2024-03-07T23:59:59",  // 2
      "2024-03-08",           // 3 midnight, before 0
      "07.03.2024",           // 4 not ISO
      "2024-03-08 07:00:00",  // 5 the same time as 0
      "2024-02-30",           // 6 no such day
      "2000-02-29 00:00",     // 7 a leap day
  };
  const report::TimeOrder order = report::OrderByTestTime(dates);
  EXPECT_EQ(order.rows, (std::vector<std::size_t>{7, 2, 3, 0, 5, 1, 4, 6}));
  EXPECT_EQ(order.undated, 3u);
  EXPECT_TRUE(std::isnan(order.seconds[1]));
  EXPECT_EQ(order.seconds[0] - order.seconds[3], 7 * 3600.0);
  EXPECT_EQ(order.seconds[3] - order.seconds[2], 1.0);
  // Days across a leap day and a century that is not a leap year.
  const report::TimeOrder span =
      report::OrderByTestTime({"2000-02-28", "2000-03-01", "2100-02-28", "2100-03-01"});
  EXPECT_EQ(span.seconds[1] - span.seconds[0], 2 * 86400.0);
  EXPECT_EQ(span.seconds[3] - span.seconds[2], 1 * 86400.0);
}

}  // namespace
