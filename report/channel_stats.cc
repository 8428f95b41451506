#include "report/channel_stats.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>

#include "report/format.h"
#include "report/parallel.h"

namespace report {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every whole number up to 2^53 is exact in a double, and so is every
// power of ten up to 10^22.
constexpr std::uint64_t kExactWholeNumbers = std::uint64_t{1} << 53;
constexpr long kExactPowersOfTen = 22;
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The `k`-th smallest of `numbers` (from 0) in *kth and the one before it
// in *before (k > 0), as a selection over all of them would give, found
// from a sample instead: the sample's order brackets the k-th, one pass
// counts the numbers below the bracket and gathers those within it at the
// front, and the selection runs over those few. False (nothing set) when
// the bracket misses, or for too few numbers to be worth it. The numbers
// are reordered either way.
bool MiddleBySample(std::vector<double>& numbers, std::size_t k, double* before, double* kth) {
  constexpr std::size_t kSample = 512;
  constexpr std::size_t kReach = 40;  // sample ranks either side of k's
  const std::size_t n = numbers.size();
  if (n < 8 * kSample || k == 0 || k >= n) return false;
  double sample[kSample];
  for (std::size_t i = 0; i < kSample; ++i) sample[i] = numbers[i * n / kSample];
  std::sort(sample, sample + kSample);
  const std::size_t rank = k * kSample / n;
  const double low = sample[rank > kReach ? rank - kReach : 0];
  const double high = sample[std::min(kSample - 1, rank + kReach)];
  // Without a branch on each number, which no predictor would guess: each
  // is swapped with the first after those within, which moves on by one
  // when it is within itself.
  std::size_t below = 0, within = 0;
  double* data = numbers.data();
  for (std::size_t i = 0; i < n; ++i) {
    const double number = data[i];
    below += number < low;
    data[i] = data[within];
    data[within] = number;
    within += static_cast<std::size_t>(number >= low) & static_cast<std::size_t>(number <= high);
  }
  if (k < below || k >= below + within) return false;
  double* const at = data + (k - below);
  std::nth_element(data, at, data + within);
  *kth = *at;
  if (k > below) {
    *before = *std::max_element(data, at);
  } else {
    // The one before is the largest below the bracket.
    double most = -std::numeric_limits<double>::infinity();
    for (std::size_t i = within; i < n; ++i) {
      if (data[i] < low) most = std::max(most, data[i]);
    }
    *before = most;
  }
  return true;
}

// The median of `numbers`, which it may reorder; NaN when empty.
double Median(std::vector<double>& numbers) {
  if (numbers.empty()) return kNaN;
  const std::size_t middle = numbers.size() / 2;
  double upper = 0, lower = 0;
  if (!MiddleBySample(numbers, middle, &lower, &upper)) {
    std::nth_element(numbers.begin(), numbers.begin() + middle, numbers.end());
    upper = numbers[middle];
    if (numbers.size() % 2 == 1) return upper;
    // The lower middle is the largest of the half before it.
    lower = *std::max_element(numbers.begin(), numbers.begin() + middle);
  }
  if (numbers.size() % 2 == 1) return upper;
  // Halved before the difference, which may overflow (-1e308 and 1e308).
  return lower + (upper * 0.5 - lower * 0.5);
}

// Sums with Neumaier's compensation: the rounding error of each addition is
// kept aside and added at the end, so that a long sum of values far from 0
// loses no digits (20,000 times 23.894). Overflows to a non-finite sum only
// when the exact sum exceeds the largest double.
class CompensatedSum {
 public:
  void Add(double value) {
    const double total = sum_ + value;
    if (std::fabs(sum_) >= std::fabs(value)) {
      compensation_ += (sum_ - total) + value;
    } else {
      compensation_ += (value - total) + sum_;
    }
    sum_ = total;
  }
  double Sum() const { return std::isfinite(sum_) ? sum_ + compensation_ : sum_; }

 private:
  double sum_ = 0;
  double compensation_ = 0;
};

// The mean of `numbers` (at least one), within [min, max] whatever the
// rounding. Where the sum would overflow the values are scaled down by a
// power of two first, which is exact.
double MeanOf(const std::vector<double>& numbers, double min, double max) {
  const double count = static_cast<double>(numbers.size());
  CompensatedSum sum;
  for (double number : numbers) sum.Add(number);
  double mean = sum.Sum() / count;
  if (!std::isfinite(mean)) {
    const double scale = std::ldexp(1.0, -std::ilogb(count) - 1);  // below 1 / count
    CompensatedSum scaled;
    for (double number : numbers) scaled.Add(number * scale);
    mean = scaled.Sum() / count / scale;
  }
  return std::clamp(mean, min, max);
}

// The standard deviation (n - 1) of `numbers` (at least two) around
// `mean`. The deviations are scaled to at most 1 in magnitude before they
// are squared where their squares could overflow or underflow.
double DeviationOf(const std::vector<double>& numbers, double mean) {
  double largest = 0;  // the largest deviation, halved so that it is finite
  for (double number : numbers) {
    largest = std::max(largest, std::fabs(number * 0.5 - mean * 0.5));
  }
  if (largest == 0) return 0;
  const double denominator = static_cast<double>(numbers.size() - 1);
  CompensatedSum squares;
  if (largest < 1e150 && largest > 1e-150) {
    for (double number : numbers) squares.Add((number - mean) * (number - mean));
    return std::sqrt(squares.Sum() / denominator);
  }
  for (double number : numbers) {
    const double scaled = (number * 0.5 - mean * 0.5) / largest;
    squares.Add(scaled * scaled);
  }
  // 2 * largest * sqrt(...) in an order that overflows only when the
  // deviation itself is beyond the largest double.
  return largest * std::sqrt(squares.Sum() / denominator) * 2;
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
  // The significant digits as a whole number, exact while there are at
  // most 19 of them (the count says whether it is).
  std::uint64_t mantissa = 0;
  for (; i < n && IsDigit(text[i]); ++i) mantissa = mantissa * 10 + (text[i] - '0');
  std::size_t significant_digits = i - significant_start;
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
    const std::size_t fraction_significant = i;
    for (; i < n && IsDigit(text[i]); ++i) mantissa = mantissa * 10 + (text[i] - '0');
    significant_digits += i - fraction_significant;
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
  const int shown = static_cast<int>(std::clamp<long>(fraction_digits - exponent, 0, 15));

  // A table's values are mostly a few digits with a point: the digits as
  // a whole number and the power of ten are then both exact doubles, and
  // one division (or product) rounds as the full conversion does.
  const long power = exponent - fraction_digits;
  if (FLT_EVAL_METHOD == 0 && significant_digits <= 19 && mantissa <= kExactWholeNumbers &&
      power >= -kExactPowersOfTen && power <= kExactPowersOfTen) {
    const double whole = static_cast<double>(mantissa);
    const double number = power < 0 ? whole / kPowersOfTen[-power] : whole * kPowersOfTen[power];
    *value = text.front() == '-' ? -number : number;
    *decimals = shown;
    return true;
  }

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
  *decimals = shown;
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

double ModifiedZScore(double value, double median, double spread) {
  if (spread == 0) {
    if (value == median) return 0;
    return value > median ? std::numeric_limits<double>::infinity()
                          : -std::numeric_limits<double>::infinity();
  }
  const double deviation = value - median;
  if (std::isfinite(deviation)) return 0.6745 * deviation / spread;
  // The deviation overflows: both halved, and the score held finite.
  return Finite(0.6745 * ((value * 0.5 - median * 0.5) / (spread * 0.5)));
}

double OutlierThreshold(std::size_t count) {
  // The chance that one value of a normal channel lies beyond z either
  // side is erfc(z / sqrt(2)); solved for 0.01 / count by bisection, which
  // erfc's steady fall makes safe.
  constexpr double kFamilyChance = 0.01;
  const double chance = kFamilyChance / static_cast<double>(std::max<std::size_t>(count, 1));
  double low = 0, high = 40;
  for (int i = 0; i < 100; ++i) {
    const double middle = (low + high) / 2;
    if (std::erfc(middle / std::sqrt(2.0)) > chance) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return std::max(kOutlierScore, high);
}

double ReadingStep(std::vector<double>& numbers) {
  std::sort(numbers.begin(), numbers.end());
  double step = 0;
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] == numbers[i - 1]) continue;
    // Halved: the difference of two finite doubles may overflow.
    const double difference = numbers[i] * 0.5 - numbers[i - 1] * 0.5;
    if (step == 0 || difference < step) step = difference;
  }
  return Finite(step * 2);
}

int MostCommonDecimals(const std::vector<std::size_t>& counts) {
  int most = 0;
  for (std::size_t d = 0; d < counts.size(); ++d) {
    if (counts[d] > 0 && counts[d] >= counts[most]) most = static_cast<int>(d);
  }
  return most;
}

TableColumns ReadTableColumns(const collect::TextList& rows) {
  TableColumns table;
  if (rows.empty()) return table;
  std::vector<std::string> fields;
  SplitTableRow(rows[0], &fields);
  for (std::size_t i = 2; i < fields.size(); ++i) {
    table.channel_names.push_back(std::move(fields[i]));
  }
  const std::size_t row_count = rows.size() - 1;
  const std::size_t named = table.channel_names.size();
  table.dates.resize(row_count);
  table.csns.resize(row_count);
  table.values.assign(named, std::vector<double>(row_count, kNaN));
  // The rows are read in blocks, each on whichever thread is free: every
  // row's fields go to their own places. Each block counts its decimals
  // apart, and keeps aside the values of channels that only a data row
  // has (the header is shorter): those columns are made once all blocks
  // are read.
  struct Beyond {
    std::size_t channel, row;
    double value;
  };
  struct Block {
    std::vector<std::size_t> decimal_counts;  // [channel * 16 + d]
    std::vector<Beyond> beyond;
    std::vector<std::size_t> beyond_counts;   // [(channel - named) * 16 + d]
  };
  constexpr std::size_t kBlockRows = 2048;
  std::vector<Block> blocks((row_count + kBlockRows - 1) / kBlockRows);
  ForEachIndex(blocks.size(), [&](std::size_t b) {
    Block& block = blocks[b];
    block.decimal_counts.assign(named * 16, 0);
    std::string scratch;
    const std::size_t end = std::min(row_count, (b + 1) * kBlockRows);
    for (std::size_t row = b * kBlockRows; row < end; ++row) {
      std::size_t field = 0;
      ForEachField(rows[row + 1], &scratch, [&](std::string_view text) {
        if (field == 0) {
          table.dates[row] = text;
        } else if (field == 1) {
          table.csns[row] = text;
        } else {
          const std::size_t channel = field - 2;
          if (channel >= named && block.beyond_counts.size() < (channel - named + 1) * 16) {
            block.beyond_counts.resize((channel - named + 1) * 16, 0);
          }
          double value;
          int decimals;
          if (ParseDecimal(text, &value, &decimals)) {
            if (channel < named) {
              table.values[channel][row] = value;
              ++block.decimal_counts[channel * 16 + decimals];
            } else {
              block.beyond.push_back({channel, row, value});
              ++block.beyond_counts[(channel - named) * 16 + decimals];
            }
          }
        }
        ++field;
      });
    }
  });
  std::size_t channels = named;
  for (const Block& block : blocks) channels = std::max(channels, named + block.beyond_counts.size() / 16);
  table.values.resize(channels, std::vector<double>(row_count, kNaN));
  table.decimal_counts.assign(channels, std::vector<std::size_t>(16, 0));
  for (const Block& block : blocks) {
    for (std::size_t i = 0; i < block.decimal_counts.size(); ++i) {
      table.decimal_counts[i / 16][i % 16] += block.decimal_counts[i];
    }
    for (std::size_t i = 0; i < block.beyond_counts.size(); ++i) {
      table.decimal_counts[named + i / 16][i % 16] += block.beyond_counts[i];
    }
    for (const Beyond& beyond : block.beyond) table.values[beyond.channel][beyond.row] = beyond.value;
  }
  table.channel_names.resize(channels);
  table.decimals.resize(channels);
  // One long value ("3.2999999999999998") among thousands of "3.300" does
  // not make the whole channel show 16 decimals.
  for (std::size_t channel = 0; channel < channels; ++channel) {
    table.decimals[channel] = MostCommonDecimals(table.decimal_counts[channel]);
  }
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
  stats.all_equal = stats.min == stats.max;
  stats.mean = MeanOf(numbers, stats.min, stats.max);
  stats.sd = numbers.size() > 1 ? DeviationOf(numbers, stats.mean) : kNaN;
  stats.median = Median(numbers);
  // The deviations halved, so that none overflows; the MAD doubled back.
  for (double& number : numbers) number = std::fabs(number * 0.5 - stats.median * 0.5);
  stats.mad = Finite(Median(numbers) * 2);
  stats.spread = stats.mad;
  if (stats.mad == 0) {
    // Most values sit on the median: the channel is read in steps coarser
    // than its noise. Half a step is the least spread a reading can show.
    numbers.clear();
    for (double value : values) {
      if (!std::isnan(value)) numbers.push_back(value);
    }
    stats.spread = ReadingStep(numbers) / 2;
  }
  stats.threshold = OutlierThreshold(stats.numeric);

  for (std::size_t row = 0; row < values.size(); ++row) {
    const double value = values[row];
    if (std::isnan(value)) continue;
    const double score = ModifiedZScore(value, stats.median, stats.spread);
    if (std::fabs(score) > stats.threshold) stats.outliers.push_back({row, value, score});
  }
  return stats;
}

}  // namespace report
