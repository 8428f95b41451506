#include "report/control_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace report {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The chance, per rule and run, that a stable process raises the signal.
constexpr double kFalseSignalChance = 0.001;

// d2 for ranges of 2: sigma = average moving range / 1.128.
constexpr double kD2 = 1.128;
// D4 for ranges of 2: the moving range's upper limit over its average.
constexpr double kD4 = 3.267;

// The z above which a standard normal value lies with chance `p`.
double UpperQuantile(double p) {
  double low = 0, high = 40;
  for (int i = 0; i < 100; ++i) {
    const double middle = (low + high) / 2;
    if (0.5 * std::erfc(middle / std::sqrt(2.0)) > p) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return (low + high) / 2;
}

// c4(n): the mean of a sample standard deviation of n normal values over
// sigma.
double C4(std::size_t n) {
  const double k = static_cast<double>(n);
  return std::sqrt(2 / (k - 1)) * std::exp(std::lgamma(k / 2) - std::lgamma((k - 1) / 2));
}

// Mean and standard deviation (n - 1) by Welford's method, on halves so
// that values near the largest double do not overflow.
struct Moments {
  std::size_t count = 0;
  double half_mean = 0, half_m2 = 0;

  void Add(double value) {
    ++count;
    const double delta = value / 2 - half_mean;
    half_mean += delta / static_cast<double>(count);
    half_m2 += delta * (value / 2 - half_mean);
  }
  double Mean() const { return count == 0 ? kNaN : half_mean * 2; }
  double Sd() const {
    return count < 2 ? kNaN : 2 * std::sqrt(half_m2 / static_cast<double>(count - 1));
  }
};

// Writes the signals of one chart, a rule at a time.
class RuleScan {
 public:
  explicit RuleScan(const ControlChart& chart)
      : chart_(chart), rules_(RulesFor(chart.points.size(), chart.baseline_points)) {
    z_.reserve(chart.points.size());
    for (std::size_t i = 0; i < chart.points.size(); ++i) {
      z_.push_back((chart.points[i] - chart.centre) / chart.PointSigma(i));
    }
    noun_ = chart.subgroup > 1 ? " subgroup means" : "";
  }

  std::vector<Signal> Scan() {
    BeyondLimits();
    RunsOnOneSide();
    Trends();
    TwoOfThree();
    std::stable_sort(signals_.begin(), signals_.end(),
                     [](const Signal& a, const Signal& b) { return a.point < b.point; });
    return std::move(signals_);
  }

 private:
  void Add(Rule rule, std::size_t first, std::size_t count, std::string text) {
    signals_.push_back({rule, first, count, chart_.first_rows[first], std::move(text)});
  }

  std::string InARow(std::size_t count) const {
    return std::to_string(count) + noun_ + " in a row ";
  }

  static int Side(double z) { return z > 0 ? 1 : z < 0 ? -1 : 0; }

  // Points in a row beyond the same limit make one signal.
  void BeyondLimits() {
    const std::size_t n = z_.size();
    for (std::size_t i = 0; i < n;) {
      const int side = std::fabs(z_[i]) > rules_.limit_sigmas ? Side(z_[i]) : 0;
      if (side == 0) {
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < n && std::fabs(z_[end]) > rules_.limit_sigmas && Side(z_[end]) == side) ++end;
      const std::string limit = side > 0 ? "upper" : "lower";
      Add(Rule::kBeyondLimit, i, end - i,
          (end - i == 1 ? std::string() : InARow(end - i)) + "beyond the " + limit +
              " control limit");
      i = end;
    }
  }

  // A run counts whole: from where it starts to where it ends.
  void RunsOnOneSide() {
    const std::size_t n = z_.size();
    for (std::size_t i = 0; i < n;) {
      const int side = Side(z_[i]);
      std::size_t end = i + 1;
      while (end < n && side != 0 && Side(z_[end]) == side) ++end;
      if (side != 0 && end - i >= rules_.run) {
        Add(Rule::kRunOnOneSide, i, end - i,
            InARow(end - i) + (side > 0 ? "above" : "below") + " the centre");
      }
      i = end;
    }
  }

  void Trends() {
    const std::vector<double>& p = chart_.points;
    const std::size_t n = p.size();
    for (std::size_t i = 0; i + 1 < n;) {
      const int direction = p[i + 1] > p[i] ? 1 : p[i + 1] < p[i] ? -1 : 0;
      std::size_t end = i + 1;  // the last point of the trend
      while (direction != 0 && end + 1 < n &&
             (direction > 0 ? p[end + 1] > p[end] : p[end + 1] < p[end])) {
        ++end;
      }
      if (direction != 0 && end - i + 1 >= rules_.trend) {
        Add(Rule::kTrend, i, end - i + 1,
            InARow(end - i + 1) + (direction > 0 ? "rising" : "falling"));
      }
      i = direction == 0 ? i + 1 : end;
    }
  }

  // Windows of 3 that overlap make one signal, from the first point out.
  void TwoOfThree() {
    const std::size_t n = z_.size();
    const double band = rules_.two_of_three;
    char sigmas[16];
    std::snprintf(sigmas, sizeof sigmas, "%.1f", band);
    for (int side : {1, -1}) {
      bool open = false;
      std::size_t first = 0, last = 0;
      auto close = [&] {
        if (!open) return;
        Add(Rule::kTwoOfThree, first, last - first + 1,
            std::string("2 of 3") + noun_ + " beyond " + sigmas + "\xCF\x83 " +
                (side > 0 ? "above" : "below") + " the centre");
        open = false;
      };
      for (std::size_t i = 2; i < n; ++i) {
        std::size_t out = 0, first_out = i;
        for (std::size_t j = i - 2; j <= i; ++j) {
          if (z_[j] * side > band) {
            ++out;
            first_out = std::min(first_out, j);
          }
        }
        if (out >= 2) {
          if (open && first_out <= last + 1) {
            last = i;
          } else {
            close();
            open = true;
            first = first_out;
            last = i;
          }
        }
      }
      close();
    }
  }

  const ControlChart& chart_;
  const ControlRules rules_;
  std::vector<double> z_;
  std::string noun_;
  std::vector<Signal> signals_;
};

}  // namespace

ControlRules RulesFor(std::size_t points, std::size_t baseline_points) {
  const double n = static_cast<double>(std::max<std::size_t>(points, 1));
  // How far the centre may be off, in a point's sigmas.
  const double off =
      baseline_points == 0 ? 0 : 2 / std::sqrt(static_cast<double>(baseline_points));
  ControlRules rules;
  // One side or the other, at any of the points.
  rules.limit_sigmas = std::max(3.0, UpperQuantile(kFalseSignalChance / (2 * n)) + off);
  // A run of r on one side starts at a point with chance p^r, p the
  // chance of a point on the side the centre is off towards (1/2 for a
  // centre that is right), on one side or the other.
  const double side = 1 - 0.5 * std::erfc(off / std::sqrt(2.0));
  rules.run = std::max<std::size_t>(
      9, static_cast<std::size_t>(
             std::ceil(std::log(2 * n / kFalseSignalChance) / -std::log(side))));
  // t values in a row rise (or fall) with chance 1 / t!.
  double factorial = 720;
  while (factorial < 2 * n / kFalseSignalChance) {
    ++rules.trend;
    factorial *= static_cast<double>(rules.trend);
  }
  // 2 of 3 beyond z on one side with chance about 3 p(z)^2, on two sides.
  rules.two_of_three =
      std::max(2.0, UpperQuantile(std::sqrt(kFalseSignalChance / (6 * n))) + off);
  return rules;
}

double ControlChart::PointSigma(std::size_t i) const {
  return sigma / std::sqrt(static_cast<double>(sizes[i]));
}

ControlChart BuildControlChart(const std::vector<double>& values, const TimeOrder& order,
                               std::size_t baseline) {
  ControlChart chart;
  std::vector<std::size_t> rows;  // the rows with a number, in test order
  rows.reserve(order.rows.size());
  for (std::size_t row : order.rows) {
    if (row < values.size() && !std::isnan(values[row])) rows.push_back(row);
  }
  if (rows.empty()) return chart;
  baseline = std::max<std::size_t>(baseline, 2);

  if (rows.size() < kSubgroupFrom) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      chart.points.push_back(values[rows[i]]);
      chart.sizes.push_back(1);
      chart.first_rows.push_back(rows[i]);
      chart.spreads.push_back(i == 0 ? kNaN
                                     : std::fabs(values[rows[i]] / 2 - values[rows[i - 1]] / 2) * 2);
    }
    chart.baseline_points = std::min(baseline, rows.size());
    chart.baseline_units = chart.baseline_points;
    Moments moments;
    Moments ranges;
    for (std::size_t i = 0; i < chart.baseline_points; ++i) {
      moments.Add(chart.points[i]);
      if (i > 0) ranges.Add(chart.spreads[i]);
    }
    chart.centre = moments.Mean();
    const double average_range = ranges.count == 0 ? 0 : ranges.Mean();
    chart.sigma = average_range / kD2;
    chart.spread_centre = average_range;
    chart.spread_high = kD4 * average_range;
    return chart;
  }

  chart.subgroup = kSubgroupSize;
  for (std::size_t first = 0; first < rows.size(); first += kSubgroupSize) {
    const std::size_t last = std::min(rows.size(), first + kSubgroupSize);
    Moments moments;
    for (std::size_t i = first; i < last; ++i) moments.Add(values[rows[i]]);
    chart.points.push_back(moments.Mean());
    chart.sizes.push_back(last - first);
    chart.first_rows.push_back(rows[first]);
    chart.spreads.push_back(moments.Sd());
  }
  const std::size_t full = rows.size() / kSubgroupSize;
  chart.baseline_points =
      std::min(full, std::max(kBaselineSubgroups, (baseline + kSubgroupSize - 1) / kSubgroupSize));
  chart.baseline_units = chart.baseline_points * kSubgroupSize;
  Moments means, deviations;
  for (std::size_t i = 0; i < chart.baseline_points; ++i) {
    means.Add(chart.points[i]);
    deviations.Add(chart.spreads[i]);
  }
  chart.centre = means.Mean();
  const double c4 = C4(kSubgroupSize);
  const double average_sd = deviations.Mean();
  chart.sigma = average_sd / c4;
  // B3 and B4: the standard deviation's limits over its average.
  const double spread = 3 * std::sqrt(1 - c4 * c4) / c4;
  chart.spread_centre = average_sd;
  chart.spread_low = std::max(0.0, 1 - spread) * average_sd;
  chart.spread_high = (1 + spread) * average_sd;
  return chart;
}

std::vector<Signal> FindSignals(const ControlChart& chart) {
  if (chart.points.size() < 2 || !(chart.sigma > 0) || !std::isfinite(chart.sigma)) return {};
  return RuleScan(chart).Scan();
}

std::vector<Signal> FindSignals(const std::vector<double>& values, const TimeOrder& order,
                                std::size_t baseline) {
  return FindSignals(BuildControlChart(values, order, baseline));
}

}  // namespace report
