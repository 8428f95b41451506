// The figures of a run's table that the report shows: the table read back
// from its rows into one column of numbers per channel, and per channel
// the summary statistics and the units whose value lies far from the rest.
#ifndef LOGCOLLECTOR_REPORT_CHANNEL_STATS_H_
#define LOGCOLLECTOR_REPORT_CHANNEL_STATS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "collect/text_list.h"

namespace report {

// Reads `text` as a decimal number in the C locale's form: an optional
// sign, digits with an optional "." and further digits (".5" and "5." are
// numbers too), an optional exponent ("e" or "E", optional sign, digits),
// with blanks (spaces and tabs) around it ignored. Sets *value and
// *decimals (the digits after "." less the exponent, from 0 to 15) and
// returns true; returns false, leaving both alone, for everything else:
// empty or blank text, words, "inf", "nan", hexadecimal, a decimal comma,
// and a number too large for a double.
bool ParseDecimal(std::string_view text, double* value, int* decimals);

// Splits one row of the result table into its fields, undoing the quoting
// of HeaderRow and DataRow: HeaderRow's and DataRow's fields come back
// unchanged. `fields` is cleared first; its strings' storage is reused.
void SplitTableRow(std::string_view row, std::vector<std::string>* fields);

// The modified z-score of `value`: 0.6745 * (value - median) / spread,
// `spread` being the channel's robust spread (see ChannelStats::spread).
// When spread is 0 a value equal to the median scores 0 and any other value
// +infinity or -infinity, so that it counts as outlying. Finite for any
// finite value, median and spread above 0, however far apart.
double ModifiedZScore(double value, double median, double spread);

// The least modified z-score, in magnitude, that counts as outlying: never
// below this, however few the values.
inline constexpr double kOutlierScore = 3.5;

// The modified z-score above which one of `count` values counts as
// outlying: the two-sided normal quantile for a chance of 1 in 100 that any
// of `count` values from a stable, normal channel lies beyond it (Bonferroni:
// 0.01 / count for each), and never below kOutlierScore. It grows slowly
// with the count, 4.4 at 1,000 values, 5.0 at 20,000 and 5.3 at 100,000,
// so that a long stable run lists about no unit while a unit far out is
// still listed.
double OutlierThreshold(std::size_t count);

// The smallest difference between two distinct values of `numbers` (which
// it sorts): the step in which the channel is read, 0.001 for a reading in
// millivolts. 0 when there are fewer than two distinct values.
double ReadingStep(std::vector<double>& numbers);

// How many of a channel's empty or text values are listed by row.
inline constexpr std::size_t kListedOtherValues = 5;

struct Outlier {
  std::size_t row = 0;  // data row, counted from 0
  double value = 0;
  double score = 0;     // modified z-score
};

struct ChannelStats {
  std::size_t numeric = 0;  // rows with a number in this channel
  std::size_t other = 0;    // rows with an empty field, no field or text
  // The following are NaN without numbers; the standard deviation (with
  // n - 1, as a spreadsheet's STDEV) also with a single number. The mean
  // lies within [min, max]; none of them overflows for values near the
  // largest double, and sums are compensated, so that 20,000 equal values
  // have that value as their mean and a deviation of 0.
  double min = 0, max = 0, median = 0, mean = 0, sd = 0;
  double mad = 0;       // median absolute deviation from the median
  // The spread the scores are measured in: the MAD, but at least half the
  // reading step, so that a channel read in coarse steps (a reference that
  // reads 2.500 most of the time, MAD 0) does not make every unit one step
  // off outlying. The floor only ever applies where the MAD is 0: above 0,
  // the MAD is never less than half the smallest step between values.
  double spread = 0;
  double threshold = kOutlierScore;  // OutlierThreshold(numeric)
  bool all_equal = false;            // at least one number, all the same
  int decimals = 0;     // the count of decimals most of the numbers have
  std::vector<Outlier> outliers;         // in row order
  std::vector<std::size_t> other_rows;   // the first kListedOtherValues rows
};

// The run's table, read back from its rows: per channel its name and one
// value a data row.
struct TableColumns {
  std::vector<std::string> channel_names;  // "" for a channel never named
  std::vector<std::string> dates;          // one a data row
  std::vector<std::string> csns;           // one a data row
  // [channel][row]: the number, or NaN where the field is empty, missing
  // or not a number.
  std::vector<std::vector<double>> values;
  std::vector<int> decimals;               // per channel, as ChannelStats
  // [channel][d]: how many of the channel's numbers have d decimals.
  std::vector<std::vector<std::size_t>> decimal_counts;
};

// Reads the rows of a run (the header row, then the data rows; none when
// no log matched). A channel is every column that the header names or any
// data row has; a row that stops short has no value in the later ones.
// The rows are read where they are, never copied.
TableColumns ReadTableColumns(const collect::TextList& rows);

// The count of decimals that most of `counts` have ([d]: how many numbers
// have d decimals); of two equally common counts the larger; 0 for none.
int MostCommonDecimals(const std::vector<std::size_t>& counts);

// The statistics of one channel's column (NaN for no number).
ChannelStats ComputeChannelStats(const std::vector<double>& values, int decimals);

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_CHANNEL_STATS_H_
