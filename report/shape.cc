#include "report/shape.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace report {

double BimodalityCoefficient(const std::vector<double>& values) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The mean as a sum of each value's share (no sum overflows), without a
  // division for each value that the next one waits on.
  std::size_t count = 0;
  double least = std::numeric_limits<double>::infinity(), greatest = -least;
  for (double value : values) {
    if (std::isnan(value)) continue;
    ++count;
    least = std::min(least, value);
    greatest = std::max(greatest, value);
  }
  // All equal: no spread, where the sum's rounding would make one.
  if (count < 4 || least == greatest) return kNaN;
  const double share = 1 / static_cast<double>(count);
  double mean = 0;
  for (double value : values) {
    if (!std::isnan(value)) mean += value * share;
  }
  double m2 = 0, m3 = 0, m4 = 0;
  for (double value : values) {
    if (std::isnan(value)) continue;
    const double d = value - mean;
    m2 += d * d;
    m3 += d * d * d;
    m4 += d * d * d * d;
  }
  const double n = static_cast<double>(count);
  m2 /= n;
  m3 /= n;
  m4 /= n;
  if (!(m2 > 0) || !std::isfinite(m4)) return kNaN;
  // The sample skewness and excess kurtosis corrected for bias.
  const double g1 = m3 / std::pow(m2, 1.5);
  const double skewness = g1 * std::sqrt(n * (n - 1)) / (n - 2);
  const double g2 = m4 / (m2 * m2) - 3;
  const double kurtosis = (n - 1) / ((n - 2) * (n - 3)) * ((n + 1) * g2 + 6);
  return (skewness * skewness + 1) / (kurtosis + 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3)));
}

std::size_t DistinctWithin(const std::vector<double>& values, double low, double high,
                           std::size_t enough) {
  std::vector<double> seen;
  for (double value : values) {
    if (!(value >= low && value <= high)) continue;
    if (std::find(seen.begin(), seen.end(), value) != seen.end()) continue;
    seen.push_back(value);
    if (seen.size() >= enough) break;
  }
  return seen.size();
}

Shape ComputeShape(const std::vector<double>& values, const std::vector<std::size_t>& order,
                   const ChannelStats& stats) {
  Shape shape;
  std::vector<char> use(values.size(), 1);
  for (const Outlier& outlier : stats.outliers) use[outlier.row] = 0;
  // The rest's moving ranges in test order; then their mean (a sum of each
  // value's share, so that no sum overflows) and deviation (n - 1) in two
  // passes, without a division for each value that the next one waits on.
  double ranges = 0, previous = 0;
  std::size_t pairs = 0;
  for (std::size_t row : order) {
    if (row >= values.size() || !use[row] || std::isnan(values[row])) continue;
    const double value = values[row];
    if (shape.numbers > 0) {
      ranges += std::fabs(value - previous);
      ++pairs;
    }
    previous = value;
    ++shape.numbers;
  }
  if (shape.numbers < 2) return shape;
  std::vector<double> kept;
  kept.reserve(shape.numbers);
  const double share = 1 / static_cast<double>(shape.numbers);
  double mean = 0;
  for (std::size_t row = 0; row < values.size(); ++row) {
    if (use[row] && !std::isnan(values[row])) {
      kept.push_back(values[row]);
      mean += values[row] * share;
    }
  }
  // All equal: no spread, where the sum's rounding would make one.
  const auto [least, greatest] = std::minmax_element(kept.begin(), kept.end());
  if (*least == *greatest) {
    shape.mean = *least;
    shape.sd = 0;
    return shape;
  }
  double m2 = 0;
  for (const double value : kept) m2 += (value - mean) * (value - mean);
  shape.mean = mean;
  shape.sd = std::sqrt(m2 / static_cast<double>(shape.numbers - 1));
  if (!(shape.sd > 0) || !std::isfinite(shape.sd)) return shape;
  shape.distinct = DistinctWithin(kept, mean - 3 * shape.sd, mean + 3 * shape.sd,
                                  kDistinctCategories);
  shape.coarse = shape.distinct < kDistinctCategories;
  shape.bimodality = BimodalityCoefficient(kept);
  shape.within_over_overall = ranges / static_cast<double>(pairs) / 1.128 / shape.sd;
  if (shape.numbers >= 30) {
    const double chance = 1.15 + 2 / std::sqrt(static_cast<double>(shape.numbers));
    shape.two_populations = shape.bimodality > kTwoPeaks || shape.within_over_overall > chance;
  }
  return shape;
}

}  // namespace report
