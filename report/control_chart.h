// The control chart of one channel: its values in test order, with control
// limits taken from the first units (the baseline), and the signals that a
// small rule set raises against those limits: a point beyond the limits, a
// run on one side of the centre, a run rising or falling, and 2 of 3
// points far out on one side.
//
// A short run is charted unit by unit (individuals and moving ranges). A
// run of 200 units or more is charted in subgroups in test order (their
// means and standard deviations), about 40 of them, of 5 to 50 units:
// per-unit rules tested over thousands of units raise false signals on a
// stable channel by chance alone, a mean of several units moves further
// for the same shift, and a baseline of at least 20 subgroups places the
// centre closely enough. And since a report tests the whole run at
// once, not the next point as it comes, each rule's reach grows with the
// number of points so that a stable channel raises a false signal in about
// one run of a thousand per rule: from beyond 3 sigma, 9 in a row on one
// side, 6 in a row rising or falling and 2 of 3 beyond 2 sigma, the classic
// rules for a chart read point by point, to beyond 4.7 sigma, 20 in a row,
// 10 rising and 2 of 3 beyond 3.2 sigma for 400 subgroups (RulesFor).
//
// The spread chart under it has rules of its own, since a process whose
// spread grows or collapses may keep its mean: a spread beyond either of
// its limits, and a run on one side of its centre. And a reading that sticks
// (a meter that repeats its last value, a contact that reads a rail) is
// named as such when more identical readings follow each other than the
// channel's resolution and spread make likely.
//
// The baseline is estimated robustly: units of it that lie far from its
// median (a unit without contact reading 0.000) are left out of its centre
// and sigma, so that one bad unit cannot widen the limits for the whole
// run; they stay on the chart, where they show as signals.
#ifndef LOGCOLLECTOR_REPORT_CONTROL_CHART_H_
#define LOGCOLLECTOR_REPORT_CONTROL_CHART_H_

#include <cstddef>
#include <string>
#include <vector>

#include "report/time_order.h"

namespace report {

// A run of this many units or more is charted in subgroups; a shorter one
// unit by unit.
inline constexpr std::size_t kSubgroupFrom = 200;
// A subgrouped run has about this many points: its subgroups hold the
// run's units over it, from kSmallestSubgroup to kSubgroupSize units. So
// that a shift of half a sigma in the last part of a run of a few hundred
// units moves its points as far as at 20,000, and nothing changes
// abruptly with one unit more.
inline constexpr std::size_t kChartPoints = 40;
inline constexpr std::size_t kSmallestSubgroup = 5;
// The largest subgroup, from 2,000 units on.
inline constexpr std::size_t kSubgroupSize = 50;
// On a run charted in subgroups, the baseline holds at least this many.
inline constexpr std::size_t kBaselineSubgroups = 20;
// Below this many units in the baseline none is left out of it: its
// median and spread are too rough to judge a unit by.
inline constexpr std::size_t kRobustBaselineFrom = 10;

// How a run of `units` numbers is charted with limits from the first
// `baseline` of them (at least 2; on a subgrouped run at least
// kBaselineSubgroups subgroups, whole ones; all units when fewer).
struct ChartLayout {
  std::size_t subgroup = 1;  // units per point
  std::size_t points = 0;
  std::size_t baseline_points = 0;
  std::size_t baseline_units = 0;
};
ChartLayout LayoutFor(std::size_t units, std::size_t baseline);

enum class Rule {
  kBeyondLimit,   // a point beyond a control limit
  kRunOnOneSide,  // points in a row on one side of the centre
  kTrend,         // points in a row rising or falling
  kTwoOfThree,    // 2 of 3 points beyond a wider band on one side
  kSpreadBeyondLimit,  // a spread (moving range, subgroup deviation) beyond its limit
  kSpreadRun,          // spreads in a row on one side of their centre
  kStuck,              // identical readings in a row, more than chance makes
};

// What the rules look for on a chart of `points` points: never narrower
// or shorter than the classic rule set, and wider and longer as the points
// grow, so that a stable process raises each signal with a chance of about
// 1 in 1,000 a run. With limits from `baseline_points` points, whose centre
// is itself off by a standard error of 1 / sqrt(baseline_points) of a
// point's sigma, the reach allows for a centre two such errors off.
struct ControlRules {
  double limit_sigmas = 3;     // kBeyondLimit: beyond this many sigmas
  std::size_t run = 9;         // kRunOnOneSide: this many in a row
  std::size_t trend = 6;       // kTrend: this many in a row (5 steps)
  double two_of_three = 2;     // kTwoOfThree: 2 of 3 beyond this many
};
ControlRules RulesFor(std::size_t points, std::size_t baseline_points = 0);

// One signal of a channel's chart, where it started.
struct Signal {
  Rule rule = Rule::kBeyondLimit;
  std::size_t point = 0;   // the chart's point (unit or subgroup) it starts at
  std::size_t points = 1;  // how many points it spans
  std::size_t row = 0;     // the data row (from 0) of the first unit there
  // What it is, e.g. "9 in a row above the centre", "beyond the upper
  // control limit", "12 subgroup means in a row rising", "stuck at 10.000
  // for 300 units" (whose row is that of the first stuck unit).
  std::string text;
};

// True for the rules of the spread chart.
bool OnSpreadChart(Rule rule);

// A channel's control chart: points in test order with the data row of
// each point's first unit, the centre and sigma of a point from the
// baseline, and the spread chart under it (moving ranges of individuals,
// standard deviations of subgroups) with its centre and limits.
struct ControlChart {
  std::size_t subgroup = 1;             // units per point (LayoutFor)
  std::vector<double> points;           // values or subgroup means
  std::vector<std::size_t> sizes;       // units per point (the last may be short)
  std::vector<std::size_t> first_rows;  // data row of each point's first unit
  std::vector<double> spreads;          // moving ranges (NaN first) or std. devs
  std::size_t baseline_points = 0;
  std::size_t baseline_units = 0;
  // Units of the baseline left out of its centre and sigma: their modified
  // z-score among the baseline's units is beyond OutlierThreshold of its
  // count. They stay among the points.
  std::size_t baseline_left_out = 0;
  double centre = 0;
  double sigma = 0;  // of one unit (within subgroups, or MR-bar / 1.128)
  double spread_centre = 0, spread_low = 0, spread_high = 0;  // for a full point
  // Stretches of identical readings longer than chance makes (kStuck), in
  // test order.
  std::vector<Signal> stuck;

  // Sigma of point `i`'s value: sigma over the root of its size.
  double PointSigma(std::size_t i) const;
};

// The chart of the numbers of `values` (one a data row, NaN for none) in
// the test order `order`, its limits from the first `baseline` units with
// a number (on a subgrouped run at least kBaselineSubgroups subgroups,
// whole subgroups; all units when fewer). No point without numbers. A
// stuck value is named with `decimals` decimals (its shortest form for -1).
ControlChart BuildControlChart(const std::vector<double>& values, const TimeOrder& order,
                               std::size_t baseline, int decimals = -1);

// The signals of `chart`, by their first point: of the means' chart and of
// the spread chart none when the baseline has no spread (sigma 0) or fewer
// than 2 points; stuck stretches always.
std::vector<Signal> FindSignals(const ControlChart& chart);

// The same for a channel's column.
std::vector<Signal> FindSignals(const std::vector<double>& values, const TimeOrder& order,
                                std::size_t baseline);

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_CONTROL_CHART_H_
