#include "report/channel_stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace report {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The median of `numbers`, which it reorders; NaN when empty.
double Median(std::vector<double>& numbers) {
  if (numbers.empty()) return kNaN;
  const std::size_t middle = numbers.size() / 2;
  std::nth_element(numbers.begin(), numbers.begin() + middle, numbers.end());
  const double upper = numbers[middle];
  if (numbers.size() % 2 == 1) return upper;
  // The lower middle is the largest of the half before it.
  const double lower = *std::max_element(numbers.begin(), numbers.begin() + middle);
  return lower + (upper - lower) / 2;
}

}  // namespace

bool ParseDecimal(std::string_view text, double* value, int* decimals) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t integer_start = i;
  while (i < n && text[i] == '0') ++i;
  const std::size_t significant_start = i;
  while (i < n && IsDigit(text[i])) ++i;
  bool has_digits = i > integer_start;
  // Where the first significant digit stands: above 0 in the integer part,
  // 0 or below in the fraction (for telling a tiny number from a huge one).
  long magnitude = static_cast<long>(std::min<std::size_t>(i - significant_start, 100000));
  int fraction_digits = 0;
  if (i < n && text[i] == '.') {
    ++i;
    const std::size_t fraction_start = i;
    if (magnitude == 0) {
      while (i < n && text[i] == '0') ++i;
      magnitude = -static_cast<long>(std::min<std::size_t>(i - fraction_start, 100000));
    }
    while (i < n && IsDigit(text[i])) ++i;
    fraction_digits = static_cast<int>(std::min<std::size_t>(i - fraction_start, 100000));
    has_digits = has_digits || i > fraction_start;
  }
  if (!has_digits) return false;
  long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t exponent_start = i;
    for (; i < n && IsDigit(text[i]); ++i) {
      exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);
    }
    if (i == exponent_start) return false;
    if (negative) exponent = -exponent;
  }
  if (i != n) return false;

  // from_chars takes no "+" and reads in the C locale's form whatever the
  // process locale is.
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  double number = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc::result_out_of_range && magnitude + exponent <= 0) {
    number = 0;  // too small for a double: it is 0 to every digit shown
  } else if (error != std::errc() || end != digits.data() + digits.size() ||
             !std::isfinite(number)) {
    return false;  // too large for a double
  }
  *value = number;
  *decimals = static_cast<int>(std::clamp<long>(fraction_digits - exponent, 0, 15));
  return true;
}

namespace {

// Calls `field` with each field of `row`, quoting undone. A bare field is
// handed over in place; a quoted one is unquoted into *scratch first.
template <typename FieldFunction>
void ForEachField(std::string_view row, std::string* scratch, FieldFunction field) {
  std::size_t i = 0;
  while (true) {
    if (i < row.size() && row[i] == '"') {
      // Quoted: up to the quote that is not doubled.
      scratch->clear();
      for (++i; i < row.size(); ++i) {
        if (row[i] != '"') {
          *scratch += row[i];
        } else if (i + 1 < row.size() && row[i + 1] == '"') {
          *scratch += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      // Anything between the closing quote and the comma belongs to it.
      const std::size_t comma = std::min(row.find(',', i), row.size());
      scratch->append(row.substr(i, comma - i));
      field(std::string_view(*scratch));
      i = comma;
    } else {
      const std::size_t comma = std::min(row.find(',', i), row.size());
      field(row.substr(i, comma - i));
      i = comma;
    }
    if (i >= row.size()) return;
    ++i;  // the comma
  }
}

}  // namespace

void SplitTableRow(std::string_view row, std::vector<std::string>* fields) {
  std::size_t count = 0;
  std::string scratch;
  ForEachField(row, &scratch, [&](std::string_view text) {
    if (count == fields->size()) fields->emplace_back();
    (*fields)[count++].assign(text);
  });
  fields->resize(count);
}

double ModifiedZScore(double value, double median, double mad) {
  if (mad == 0) {
    if (value == median) return 0;
    return value > median ? std::numeric_limits<double>::infinity()
                          : -std::numeric_limits<double>::infinity();
  }
  return 0.6745 * (value - median) / mad;
}

TableColumns ReadTableColumns(const std::vector<std::string>& rows) {
  TableColumns table;
  if (rows.empty()) return table;
  std::vector<std::string> fields;
  SplitTableRow(rows[0], &fields);
  for (std::size_t i = 2; i < fields.size(); ++i) {
    table.channel_names.push_back(std::move(fields[i]));
  }
  const std::size_t row_count = rows.size() - 1;
  table.dates.reserve(row_count);
  table.csns.reserve(row_count);
  auto add_channels = [&](std::size_t count) {
    while (table.values.size() < count) {
      table.values.emplace_back(row_count, kNaN);
      table.decimals.push_back(0);
    }
  };
  add_channels(table.channel_names.size());
  std::string scratch;
  for (std::size_t row = 0; row < row_count; ++row) {
    std::size_t field = 0;
    ForEachField(rows[row + 1], &scratch, [&](std::string_view text) {
      if (field == 0) {
        table.dates.emplace_back(text);
      } else if (field == 1) {
        table.csns.emplace_back(text);
      } else {
        add_channels(field - 1);
        double value;
        int decimals;
        if (ParseDecimal(text, &value, &decimals)) {
          table.values[field - 2][row] = value;
          int& most = table.decimals[field - 2];
          most = std::max(most, decimals);
        }
      }
      ++field;
    });
    if (field < 2) table.csns.emplace_back();
  }
  table.channel_names.resize(table.values.size());
  return table;
}

ChannelStats ComputeChannelStats(const std::vector<double>& values, int decimals) {
  ChannelStats stats;
  stats.decimals = decimals;
  std::vector<double> numbers;
  numbers.reserve(values.size());
  for (std::size_t row = 0; row < values.size(); ++row) {
    if (std::isnan(values[row])) {
      if (stats.other_rows.size() < kListedOtherValues) stats.other_rows.push_back(row);
      ++stats.other;
    } else {
      numbers.push_back(values[row]);
    }
  }
  stats.numeric = numbers.size();
  if (numbers.empty()) {
    stats.min = stats.max = stats.median = stats.mean = stats.sd = stats.mad = kNaN;
    return stats;
  }
  const auto [min, max] = std::minmax_element(numbers.begin(), numbers.end());
  stats.min = *min;
  stats.max = *max;
  // Mean and deviation in two passes, from the mean: no loss to
  // cancellation when the values sit far from 0 (a 24 V rail).
  double sum = 0;
  for (double number : numbers) sum += number;
  stats.mean = sum / static_cast<double>(numbers.size());
  if (numbers.size() > 1) {
    double squares = 0;
    for (double number : numbers) squares += (number - stats.mean) * (number - stats.mean);
    stats.sd = std::sqrt(squares / static_cast<double>(numbers.size() - 1));
  } else {
    stats.sd = kNaN;
  }
  stats.median = Median(numbers);
  for (double& number : numbers) number = std::fabs(number - stats.median);
  stats.mad = Median(numbers);

  for (std::size_t row = 0; row < values.size(); ++row) {
    const double value = values[row];
    if (std::isnan(value)) continue;
    const double score = ModifiedZScore(value, stats.median, stats.mad);
    if (std::fabs(score) > kOutlierScore) stats.outliers.push_back({row, value, score});
  }
  return stats;
}

}  // namespace report
