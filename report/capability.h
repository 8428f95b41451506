// How a channel meets its test limits: the units out of limits,
// the yield, and the capability indices, short term (Cp, Cpk: sigma within,
// from the moving ranges of the values in the order they were tested) and
// overall (Pp, Ppk: the sample standard deviation).
#ifndef LOGCOLLECTOR_REPORT_CAPABILITY_H_
#define LOGCOLLECTOR_REPORT_CAPABILITY_H_

#include <cstddef>
#include <limits>
#include <vector>

#include "report/limits.h"
#include "report/time_order.h"

namespace report {

// The expected range of two normal values in standard deviations: d2 for
// subgroups of 2, which turns the average moving range into sigma.
inline constexpr double kD2ForTwo = 1.128;

// Which limits a channel has; the indices follow.
enum class LimitSides {
  kBoth,      // Cp, Cpk, Pp, Ppk
  kLowOnly,   // Cpk is Cpl, Ppk is Ppl; Cp and Pp are NaN
  kHighOnly,  // Cpk is Cpu, Ppk is Ppu; Cp and Pp are NaN
  kNone,      // a row of the file with neither limit: nothing
};

struct Capability {
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  LimitSides sides = LimitSides::kNone;
  std::size_t values = 0;         // numbers the indices are computed from
  std::size_t moving_ranges = 0;  // pairs of numbers next to each other in time
  double mean = kNone;
  double sigma_within = kNone;   // average moving range / kD2ForTwo; NaN without a pair
  double sigma_overall = kNone;  // the standard deviation (n - 1); NaN below 2 values
  // NaN where the sigma is NaN or 0, the side is missing, or no limit.
  double cp = kNone, cpk = kNone, pp = kNone, ppk = kNone;
  // Rows that fail: a number beyond a limit, or no number at all (an empty
  // field, no field or a text); in row order.
  std::vector<std::size_t> failing_rows;
  std::size_t rows = 0;  // every data row
  // The share of rows that pass, from 0 to 1 (NaN without rows).
  double yield = kNone;
};

// True when `value` (NaN for no number) lies within `limits`: a limit
// itself passes.
bool WithinLimits(double value, const ChannelLimits& limits);

// The average moving range / kD2ForTwo of `values` (NaN for none) taken in
// `order` (every row once; rows without a number are passed over, so the
// numbers either side of one make a pair). Sets *pairs to the count of
// moving ranges; NaN when there are none.
double SigmaWithin(const std::vector<double>& values, const std::vector<std::size_t>& order,
                   std::size_t* pairs);

// The indices of a channel with `mean` and standard deviation `sd` (over
// `values` numbers) and the sigma within, against `limits`. Cp = (high -
// low) / 6 sigma, Cpk = min(high - mean, mean - low) / 3 sigma; with one
// limit only that side's index, as Cpk (Ppk).
void ComputeIndices(const ChannelLimits& limits, double mean, double sd, double sigma_within,
                    Capability* capability);

// Everything above for one channel's column (NaN for no number), its rows
// in `order` (OrderByTestTime), its mean and standard deviation.
Capability ComputeCapability(const std::vector<double>& values, const TimeOrder& order,
                             const ChannelLimits& limits, double mean, double sd);

// The 95 % lower confidence bound of a capability index (Cpk or Ppk)
// estimated from `values` numbers, by the normal approximation:
// index - 1.645 sqrt(1 / 9n + index^2 / 2(n - 1)). NaN for a NaN index or
// fewer than 2 values.
double IndexLowerBound(double index, std::size_t values);

// Below this many values an index is too uncertain to act on alone.
inline constexpr std::size_t kFewValuesForIndex = 100;

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_CAPABILITY_H_
