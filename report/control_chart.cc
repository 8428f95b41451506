#include "report/control_chart.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "report/channel_stats.h"
#include "report/format.h"

namespace report {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The chance, per rule and run, that a stable process raises the signal.
constexpr double kFalseSignalChance = 0.001;

// d2 for ranges of 2: sigma = average moving range / 1.128.
constexpr double kD2 = 1.128;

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
// sigma. std::lgamma sets the C library's global signgam, so the channels'
// charts, worked out on several threads, take their turns at it.
double C4(std::size_t n) {
  static std::mutex lgamma_turn;
  const double k = static_cast<double>(n);
  const std::lock_guard<std::mutex> turn(lgamma_turn);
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

// The standard deviation of subgroup `i` in its own sigmas from the centre
// c4 sigma: sigma sqrt(1 - c4^2) for its size. NaN below 2 units.
double SubgroupSpreadZ(const ControlChart& chart, std::size_t i) {
  if (chart.sizes[i] < 2) return kNaN;
  const double c4 = C4(chart.sizes[i]);
  return (chart.spreads[i] - c4 * chart.sigma) / (chart.sigma * std::sqrt(1 - c4 * c4));
}

// What the moving ranges are held to. A range over sigma sqrt 2 is the
// size of a standard normal value: beyond the means' reach with the same
// chance. Sigma itself comes from the baseline's ranges, off by about
// 0.9 / sqrt(ranges) of itself; the reach allows for a sigma two such
// errors low. Runs are on either side of the median range (0.954 sigma);
// neighbouring ranges share a value, so their runs come half as long
// again as runs of single values.
struct MovingRangeReach {
  double high = 0;    // the upper limit
  double median = 0;  // the runs' centre
  std::size_t run = 9;
};
MovingRangeReach ReachOfMovingRanges(const ControlChart& chart) {
  const double n = static_cast<double>(std::max<std::size_t>(chart.points.size(), 1));
  const double ranges = static_cast<double>(std::max<std::size_t>(chart.baseline_points, 2) - 1);
  const double low_by = std::min(0.5, 2 * 0.9 / std::sqrt(ranges));
  const double scale = std::sqrt(2.0) * chart.sigma;
  MovingRangeReach reach;
  reach.high = scale * UpperQuantile(kFalseSignalChance / (2 * n)) / (1 - low_by);
  reach.median = scale * 0.6745;
  // A sigma low by `low_by` puts a range above the median with this chance.
  const double side = std::erfc(0.6745 * (1 - low_by) / std::sqrt(2.0));
  reach.run = std::max<std::size_t>(
      9, static_cast<std::size_t>(
             std::ceil(1.5 * std::log(2 * n / kFalseSignalChance) / -std::log(side))));
  return reach;
}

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
    if (chart_.subgroup > 1) {
      SubgroupSpreads();
    } else {
      MovingRanges();
    }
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
    std::snprintf(sigmas, sizeof sigmas, "%.3f", band);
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

  // Spreads in a row on one side of `centre` (NaN breaks a run), at least
  // `run` of them, and spreads below `low` or, at least `least_high` in a
  // row, beyond `high`. `what` names one, `many` several.
  void SpreadRules(const std::vector<double>& spreads, double low, double centre, double high,
                   std::size_t least_high, std::size_t run, const std::string& what,
                   const std::string& many, const char* centre_name) {
    const std::size_t n = spreads.size();
    for (std::size_t i = 0; i < n;) {
      const double s = spreads[i];
      const int side = s > high ? 1 : s < low ? -1 : 0;
      if (side == 0) {
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < n && (side > 0 ? spreads[end] > high : spreads[end] < low)) ++end;
      if (side > 0 && end - i < least_high) {
        i = end;
        continue;
      }
      Add(Rule::kSpreadBeyondLimit, i, end - i,
          (end - i == 1 ? what + " " : std::to_string(end - i) + " " + many + " in a row ") +
              "beyond the " + (side > 0 ? "upper" : "lower") + " control limit");
      i = end;
    }
    for (std::size_t i = 0; i < n;) {
      const int side = spreads[i] > centre ? 1 : spreads[i] < centre ? -1 : 0;
      std::size_t end = i + 1;
      while (end < n && side != 0 && (side > 0 ? spreads[end] > centre : spreads[end] < centre)) {
        ++end;
      }
      if (side != 0 && end - i >= run) {
        Add(Rule::kSpreadRun, i, end - i,
            std::to_string(end - i) + " " + many + " in a row " + (side > 0 ? "above" : "below") +
                " " + centre_name);
      }
      i = end;
    }
  }

  // A subgroup's standard deviation is near normal for 50 units, with mean
  // c4 sigma and deviation sigma sqrt(1 - c4^2): in those sigmas the same
  // reach as the means' (SubgroupSpreadZ).
  void SubgroupSpreads() {
    std::vector<double> z(chart_.spreads.size(), kNaN);
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = SubgroupSpreadZ(chart_, i);
    // One wild unit widens its subgroup's spread alone; the outlier list
    // names it. A spread that grows widens several in a row.
    SpreadRules(z, -rules_.limit_sigmas, 0, rules_.limit_sigmas, 2, rules_.run,
                "subgroup spread", "subgroup spreads", "the centre");
  }

  void MovingRanges() {
    const MovingRangeReach reach = ReachOfMovingRanges(chart_);
    SpreadRules(chart_.spreads, -1, reach.median, chart_.spread_high, 1, reach.run,
                "moving range", "moving ranges", "their median");
  }

  const ControlChart& chart_;
  const ControlRules rules_;
  std::vector<double> z_;
  std::string noun_;
  std::vector<Signal> signals_;
};

// The chance that two readings next to each other are equal on a channel
// of spread `sigma` read in steps of `step`: their difference d, normal
// with sigma sqrt 2, falls within one step with chance 1 - |d| / step for
// a step that lies anywhere. 1 without a spread or a step.
double EqualNeighboursChance(double step, double sigma) {
  if (!(sigma > 0) || !(step > 0) || !std::isfinite(step / sigma)) return 1;
  const double a = step / (std::sqrt(2.0) * sigma);
  const double p = std::erf(a / std::sqrt(2.0)) +
                   2 / a * std::expm1(-a * a / 2) / std::sqrt(2 * 3.141592653589793);
  return std::clamp(p, 0.0, 1.0);
}

// `value` with `decimals` decimals, or in its shortest form for -1.
std::string ValueText(double value, int decimals) {
  if (decimals >= 0) return Fixed(value, decimals);
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Appends to chart->stuck each stretch of identical readings in test order
// (`rows`) longer than chance makes: L readings of a value in a row start
// at one of n places with chance about p^(L - 1), p the larger of the
// chance that neighbours are equal at the channel's resolution and spread
// (its step, the least difference of neighbours, and the chart's sigma)
// and the share of the run's readings with that value, which a channel
// read in coarse steps (a reference at 2.500 most of the time) has. Flagged
// where n p^(L - 1) is below the chance of a false signal, and L at least 3.
void FindStuckStretches(const std::vector<double>& values, const std::vector<std::size_t>& rows,
                        int decimals, ControlChart* chart) {
  const std::size_t n = rows.size();
  if (n < 3) return;
  double step = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const double difference = std::fabs(values[rows[i]] / 2 - values[rows[i - 1]] / 2) * 2;
    if (difference > 0 && (step == 0 || difference < step)) step = difference;
  }
  const double count = static_cast<double>(n);
  // The least length that p makes unlikely.
  const auto least_length = [&](double p) -> double {
    if (p >= 1) return std::numeric_limits<double>::infinity();
    if (p <= 0) return 3;
    return std::max(3.0, 1 + std::floor(std::log(kFalseSignalChance / count) / std::log(p)) + 1);
  };
  const double resolution_chance =
      chart->sigma > 0 ? EqualNeighboursChance(step, chart->sigma) : 0;
  const double shortest = least_length(resolution_chance);
  struct Stretch {
    std::size_t first, length;
  };
  std::vector<Stretch> stretches;
  for (std::size_t i = 0; i < n;) {
    std::size_t end = i + 1;
    while (end < n && values[rows[end]] == values[rows[i]]) ++end;
    if (static_cast<double>(end - i) >= shortest) stretches.push_back({i, end - i});
    i = end;
  }
  if (stretches.empty()) return;
  std::unordered_map<double, std::size_t> readings;
  for (const Stretch& stretch : stretches) readings[values[rows[stretch.first]]] = 0;
  for (std::size_t row : rows) {
    const auto at = readings.find(values[row]);
    if (at != readings.end()) ++at->second;
  }
  for (const Stretch& stretch : stretches) {
    const double value = values[rows[stretch.first]];
    const double share = static_cast<double>(readings[value]) / count;
    if (static_cast<double>(stretch.length) < least_length(std::max(resolution_chance, share))) {
      continue;
    }
    const std::size_t first_point = stretch.first / chart->subgroup;
    const std::size_t last_point = (stretch.first + stretch.length - 1) / chart->subgroup;
    chart->stuck.push_back({Rule::kStuck, first_point, last_point - first_point + 1,
                            rows[stretch.first],
                            "stuck at " + ValueText(value, decimals) + " for " +
                                Count(stretch.length) + " units"});
  }
}

}  // namespace

bool OnSpreadChart(Rule rule) {
  return rule == Rule::kSpreadBeyondLimit || rule == Rule::kSpreadRun;
}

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

ChartLayout LayoutFor(std::size_t units, std::size_t baseline) {
  ChartLayout layout;
  baseline = std::max<std::size_t>(baseline, 2);
  if (units < kSubgroupFrom) {
    layout.points = units;
    layout.baseline_points = std::min(baseline, units);
    layout.baseline_units = layout.baseline_points;
    return layout;
  }
  layout.subgroup = std::clamp(units / kChartPoints, kSmallestSubgroup, kSubgroupSize);
  layout.points = (units + layout.subgroup - 1) / layout.subgroup;
  layout.baseline_points =
      std::min(units / layout.subgroup,
               std::max(kBaselineSubgroups, (baseline + layout.subgroup - 1) / layout.subgroup));
  layout.baseline_units = layout.baseline_points * layout.subgroup;
  return layout;
}

double ControlChart::PointSigma(std::size_t i) const {
  return sigma / std::sqrt(static_cast<double>(sizes[i]));
}

ControlChart BuildControlChart(const std::vector<double>& values, const TimeOrder& order,
                               std::size_t baseline, int decimals) {
  ControlChart chart;
  std::vector<std::size_t> rows;  // the rows with a number, in test order
  rows.reserve(order.rows.size());
  for (std::size_t row : order.rows) {
    if (row < values.size() && !std::isnan(values[row])) rows.push_back(row);
  }
  if (rows.empty()) return chart;
  const ChartLayout layout = LayoutFor(rows.size(), baseline);

  // The baseline's units that lie within its robust bound.
  const auto kept_in_baseline = [&](std::size_t units) {
    std::vector<double> first(units);
    for (std::size_t i = 0; i < units; ++i) first[i] = values[rows[i]];
    std::vector<char> kept(units, 1);
    if (units < kRobustBaselineFrom) return kept;
    for (const Outlier& outlier : ComputeChannelStats(first, 0).outliers) kept[outlier.row] = 0;
    chart.baseline_left_out =
        units - static_cast<std::size_t>(std::count(kept.begin(), kept.end(), 1));
    return kept;
  };

  chart.subgroup = layout.subgroup;
  chart.baseline_points = layout.baseline_points;
  chart.baseline_units = layout.baseline_units;
  if (layout.subgroup == 1) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      chart.points.push_back(values[rows[i]]);
      chart.sizes.push_back(1);
      chart.first_rows.push_back(rows[i]);
      chart.spreads.push_back(i == 0 ? kNaN
                                     : std::fabs(values[rows[i]] / 2 - values[rows[i - 1]] / 2) * 2);
    }
    const std::vector<char> kept = kept_in_baseline(chart.baseline_points);
    // The ranges of the kept units next to each other among themselves.
    Moments moments;
    Moments ranges;
    double previous = kNaN;
    for (std::size_t i = 0; i < chart.baseline_points; ++i) {
      if (!kept[i]) continue;
      const double value = chart.points[i];
      moments.Add(value);
      if (!std::isnan(previous)) ranges.Add(std::fabs(value / 2 - previous / 2) * 2);
      previous = value;
    }
    chart.centre = moments.Mean();
    const double average_range = ranges.count == 0 ? 0 : ranges.Mean();
    chart.sigma = average_range / kD2;
    chart.spread_centre = average_range;
    chart.spread_high = ReachOfMovingRanges(chart).high;
  } else {
    const std::size_t size = layout.subgroup;
    for (std::size_t first = 0; first < rows.size(); first += size) {
      const std::size_t last = std::min(rows.size(), first + size);
      Moments moments;
      for (std::size_t i = first; i < last; ++i) moments.Add(values[rows[i]]);
      chart.points.push_back(moments.Mean());
      chart.sizes.push_back(last - first);
      chart.first_rows.push_back(rows[first]);
      chart.spreads.push_back(moments.Sd());
    }
    const std::vector<char> kept = kept_in_baseline(chart.baseline_units);
    // The centre from the kept units, sigma from each subgroup's kept ones.
    Moments all;
    Moments sigmas;
    for (std::size_t point = 0; point < chart.baseline_points; ++point) {
      Moments subgroup;
      for (std::size_t i = point * size; i < (point + 1) * size; ++i) {
        if (!kept[i]) continue;
        all.Add(values[rows[i]]);
        subgroup.Add(values[rows[i]]);
      }
      if (subgroup.count >= 2) sigmas.Add(subgroup.Sd() / C4(subgroup.count));
    }
    chart.centre = all.Mean();
    const double c4 = C4(size);
    chart.sigma = sigmas.count == 0 ? 0 : sigmas.Mean();
    // As B3 and B4, at the means' reach instead of 3 sigma.
    const double reach = RulesFor(chart.points.size(), chart.baseline_points).limit_sigmas *
                         chart.sigma * std::sqrt(1 - c4 * c4);
    chart.spread_centre = c4 * chart.sigma;
    chart.spread_low = std::max(0.0, chart.spread_centre - reach);
    chart.spread_high = chart.spread_centre + reach;
  }
  FindStuckStretches(values, rows, decimals, &chart);
  return chart;
}

std::vector<Signal> FindSignals(const ControlChart& chart) {
  std::vector<Signal> signals;
  if (chart.points.size() >= 2 && chart.sigma > 0 && std::isfinite(chart.sigma)) {
    signals = RuleScan(chart).Scan();
  }
  if (chart.stuck.empty()) return signals;
  signals.insert(signals.end(), chart.stuck.begin(), chart.stuck.end());
  std::stable_sort(signals.begin(), signals.end(),
                   [](const Signal& a, const Signal& b) { return a.point < b.point; });
  return signals;
}

std::vector<Signal> FindSignals(const std::vector<double>& values, const TimeOrder& order,
                                std::size_t baseline) {
  return FindSignals(BuildControlChart(values, order, baseline));
}

}  // namespace report
