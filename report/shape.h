// A channel's shape beyond its mean and spread: whether its values look
// like one population or two (two nests or fixtures that measure apart),
// and whether it is read finely enough for its charts and indices to mean
// anything.
#ifndef LOGCOLLECTOR_REPORT_SHAPE_H_
#define LOGCOLLECTOR_REPORT_SHAPE_H_

#include <cstddef>
#include <limits>
#include <vector>

#include "report/channel_stats.h"

namespace report {

// Sarle's bimodality coefficient of the numbers of `values` (NaN for
// none): (g^2 + 1) / (k + 3 (n - 1)^2 / ((n - 2)(n - 3))), g the sample
// skewness and k the excess kurtosis. About 1/3 for a normal population,
// 5/9 for a uniform one, and more for two peaks: 0.72 for two equal
// normal populations 6 sigma apart. NaN below 4 numbers or without spread.
double BimodalityCoefficient(const std::vector<double>& values);

// Above this coefficient the values have two peaks: beyond what any
// single-peaked population (the uniform one the flattest) reaches.
inline constexpr double kTwoPeaks = 0.6;

// How many distinct numbers of `values` lie within [low, high], counted up
// to `enough` (then `enough`).
std::size_t DistinctWithin(const std::vector<double>& values, double low, double high,
                           std::size_t enough);

// A channel needs at least this many distinct readings within its spread
// (mean +- 3 standard deviations) for its indices and rules to hold: the
// number of distinct categories of a measurement system analysis.
inline constexpr std::size_t kDistinctCategories = 5;

// All of it is judged without the channel's outlying units: one unit far
// out is not a second population, and would flatten every figure below.
struct Shape {
  std::size_t numbers = 0;  // not outlying
  double bimodality = std::numeric_limits<double>::quiet_NaN();
  // Sigma within (average moving range / 1.128, in test order) over the
  // standard deviation: about 1 for a stable channel, below for a drift,
  // above where neighbours come from two populations in turn.
  double within_over_overall = std::numeric_limits<double>::quiet_NaN();
  double mean = std::numeric_limits<double>::quiet_NaN();
  double sd = std::numeric_limits<double>::quiet_NaN();
  std::size_t distinct = 0;  // within mean +- 3 sd, up to kDistinctCategories
  // Two peaks, or a sigma within well above the overall one: more than
  // chance makes at this count (1.15 + 2 / sqrt(numbers)).
  bool two_populations = false;
  // Fewer than kDistinctCategories distinct readings within the spread.
  bool coarse = false;
};

// The shape of a channel's `values` (NaN for none), its rows in test order
// `order` (every row once) and `stats` its figures (their outliers left
// out). Needs at least 30 numbers to judge two populations.
Shape ComputeShape(const std::vector<double>& values, const std::vector<std::size_t>& order,
                   const ChannelStats& stats);

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_SHAPE_H_
