/*
 * Judges one channel's column of values against its limits and measures how much room the spread
 * leaves. ComputeCapability drives it: one pass in row order finds the failing rows and the yield,
 * then SigmaWithin walks the same values in test order, and ComputeIndices needs its result. NaN
 * stands for "no number" on the way in and "no result" on the way out.
 */
#include "report/capability.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "report/format.h"

namespace report {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// (to - from) / (3 * sigma), for any two finite values: halved first, as
// the difference may overflow. NaN for a sigma that is NaN or 0.
double SidesIndex(double from, double to, double sigma) {
  // Written as a negated comparison because a NaN sigma compares false and so is caught here too.
  if (!(sigma > 0)) return kNaN;
  return HalfWidth(from, to) / (1.5 * sigma);
}

}  // namespace

bool WithinLimits(double value, const ChannelLimits& limits) {
  // NaN compares false with both limits, so without this test a missing number would pass.
  if (std::isnan(value)) return false;
  if (limits.low && value < *limits.low) return false;
  if (limits.high && value > *limits.high) return false;
  return true;
}

double SigmaWithin(const std::vector<double>& values, const std::vector<std::size_t>& order,
                   std::size_t* pairs) {
  // The ranges halved, so that none overflows; their sum is compensated
  // (Neumaier) as the mean's is.
  double sum = 0, compensation = 0;
  std::size_t count = 0;
  double previous = kNaN;
  for (const std::size_t row : order) {
    const double value = values[row];
    // `previous` is kept, so 1.0, NaN, 1.2, 1.1 gives two ranges, 0.2 and 0.1, and a sigma of 0.15
    // / 1.128, about 0.133.
    if (std::isnan(value)) continue;
    if (!std::isnan(previous)) {
      const double range = std::fabs(value * 0.5 - previous * 0.5);
      const double total = sum + range;
      // Neither term is negative, so they are compared without fabs.
      compensation += sum >= range ? (sum - total) + range : (range - total) + sum;
      sum = total;
      ++count;
    }
    previous = value;
  }
  *pairs = count;
  if (count == 0) return kNaN;
  // 2 * average / d2, divided first so that it stays finite.
  return Finite((sum + compensation) / static_cast<double>(count) / kD2ForTwo * 2);
}

void ComputeIndices(const ChannelLimits& limits, double mean, double sd, double sigma_within,
                    Capability* capability) {
  Capability& c = *capability;
  c.mean = mean;
  c.sigma_overall = sd;
  c.sigma_within = sigma_within;
  // Cleared first, since a one-sided channel writes no potential index and a NaN mean writes none
  // at all.
  c.cp = c.cpk = c.pp = c.ppk = kNaN;
  c.sides = limits.low && limits.high ? LimitSides::kBoth
            : limits.low              ? LimitSides::kLowOnly
            : limits.high             ? LimitSides::kHighOnly
                                      : LimitSides::kNone;
  if (std::isnan(mean)) return;
  const auto indices = [&](double sigma, double* potential, double* actual) {
    switch (c.sides) {
      // With limits 1 and 4, mean 3 and sigma 0.25, the potential is 4 / 2 = 2 and the actual is
      // min(1.33, 2.67) = 1.33.
      case LimitSides::kBoth:
        // (high - low) / 6 sigma: the half-width over 3 sigma.
        *potential = SidesIndex(*limits.low, *limits.high, sigma) / 2;
        *actual = std::min(SidesIndex(mean, *limits.high, sigma),
                           SidesIndex(*limits.low, mean, sigma));
        break;
      case LimitSides::kLowOnly:
        *actual = SidesIndex(*limits.low, mean, sigma);
        break;
      case LimitSides::kHighOnly:
        *actual = SidesIndex(mean, *limits.high, sigma);
        break;
      case LimitSides::kNone:
        break;
    }
  };
  indices(sigma_within, &c.cp, &c.cpk);
  indices(sd, &c.pp, &c.ppk);
}

Capability ComputeCapability(const std::vector<double>& values, const TimeOrder& order,
                             const ChannelLimits& limits, double mean, double sd) {
  Capability capability;
  capability.rows = values.size();
  for (std::size_t row = 0; row < values.size(); ++row) {
    if (!std::isnan(values[row])) ++capability.values;
    if (!WithinLimits(values[row], limits)) capability.failing_rows.push_back(row);
  }
  if (limits.low || limits.high) {
    capability.yield =
        values.empty() ? kNaN
                       : static_cast<double>(values.size() - capability.failing_rows.size()) /
                             static_cast<double>(values.size());
  } else {
    // Rows without a number were listed above even though there is no limit.
    capability.failing_rows.clear();  // no limit: nothing fails
    capability.yield = values.empty() ? kNaN : 1;
  }
  const double within = SigmaWithin(values, order.rows, &capability.moving_ranges);
  ComputeIndices(limits, mean, sd, within, &capability);
  return capability;
}

double IndexLowerBound(double index, std::size_t values) {
  // One value would make n - 1 zero in the division below.
  if (std::isnan(index) || values < 2) return Capability::kNone;
  const double n = static_cast<double>(values);
  // An index of 1.33 from 100 values gives about 1.33 - 0.165 = 1.165.
  return index - 1.645 * std::sqrt(1 / (9 * n) + index * index / (2 * (n - 1)));
}

}  // namespace report
