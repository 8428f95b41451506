#include "report/time_order.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "collect/workbook_cell.h"

namespace report {
namespace {

// Days from 0001-01-01 to `year`-`month`-`day` in the proleptic Gregorian
// calendar.
long long DaysFromCivil(int year, int month, int day) {
  // Counted from March, so that the leap day ends a year.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = y / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<long long>(era) * 146097 + day_of_era - 306;
}

}  // namespace

TimeOrder OrderByTestTime(const std::vector<std::string>& dates) {
  TimeOrder order;
  order.seconds.assign(dates.size(), std::numeric_limits<double>::quiet_NaN());
  std::vector<std::size_t> dated;
  dated.reserve(dates.size());
  for (std::size_t row = 0; row < dates.size(); ++row) {
    // The date column's rule of the workbook: a date there is a date here.
    const collect::WorkbookCell cell = collect::CellFor(0, dates[row]);
    if (cell.type != collect::CellType::kDateTime) continue;
    const collect::DateTime& d = cell.date;
    order.seconds[row] = static_cast<double>(DaysFromCivil(d.year, d.month, d.day) * 86400 +
                                             d.hour * 3600 + d.minute * 60 + d.second);
    dated.push_back(row);
  }
  std::stable_sort(dated.begin(), dated.end(), [&](std::size_t a, std::size_t b) {
    return order.seconds[a] < order.seconds[b];
  });
  order.undated = dates.size() - dated.size();
  order.rows = std::move(dated);
  for (std::size_t row = 0; row < dates.size(); ++row) {
    if (std::isnan(order.seconds[row])) order.rows.push_back(row);
  }
  return order;
}

}  // namespace report
