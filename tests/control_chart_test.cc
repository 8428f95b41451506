// The control chart: its limits from the baseline, each rule on small
// planted cases, and on long synthetic runs no signal from a stable
// channel while a drift, a step and a stuck stretch each raise one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "report/charts.h"
#include "report/control_chart.h"

namespace {

using report::Rule;

// A chart of `points` with centre 0 and a point sigma of 1.
report::ControlChart UnitChart(const std::vector<double>& points) {
  report::ControlChart chart;
  chart.points = points;
  chart.sizes.assign(points.size(), 1);
  for (std::size_t i = 0; i < points.size(); ++i) chart.first_rows.push_back(100 + i);
  chart.sigma = 1;
  return chart;
}

// Points that alternate +0.5, -0.5: no rule fires on them.
std::vector<double> Quiet(std::size_t count) {
  std::vector<double> points;
  for (std::size_t i = 0; i < count; ++i) points.push_back(i % 2 == 0 ? 0.5 : -0.5);
  return points;
}

TEST(RulesForTest, ClassicForFewPointsWiderForMany) {
  struct Case {
    std::size_t points, baseline_points;
    double limit;
    std::size_t run, trend;
    double two_of_three;
  } cases[] = {
      {1, 0, 3.29, 11, 7, 2.23},
      {40, 0, 4.21, 17, 9, 2.87},
      {400, 0, 4.71, 20, 10, 3.22},
      {100000, 0, 5.73, 28, 12, 3.94},
      // A centre from 20 subgroups may be 0.45 sigma off, from 100 units
      // 0.2: wider limits, longer runs.
      {400, 20, 5.16, 35, 10, 3.67},
      {1000, 100, 5.09, 27, 10, 3.55},
  };
  for (const Case& c : cases) {
    const report::ControlRules rules = report::RulesFor(c.points, c.baseline_points);
    EXPECT_NEAR(rules.limit_sigmas, c.limit, 0.01) << c.points;
    EXPECT_EQ(rules.run, c.run) << c.points;
    EXPECT_EQ(rules.trend, c.trend) << c.points;
    EXPECT_NEAR(rules.two_of_three, c.two_of_three, 0.01) << c.points;
  }
}

TEST(FindSignalsTest, EachRuleOnPlantedPoints) {
  constexpr std::size_t kPoints = 40;
  const report::ControlRules rules = report::RulesFor(kPoints);
  struct Expected {
    Rule rule;
    std::size_t point, points;
    std::string text;
  };
  struct Case {
    const char* what;
    std::vector<double> points;
    std::vector<Expected> signals;
  };
  // The band's reach as the page states it and the chart draws it, to
  // the thousandth: never a rounded "2.9" for 2.87.
  char band[16];
  std::snprintf(band, sizeof band, "%.3f", rules.two_of_three);
  const std::string two_of_three = std::string("2 of 3 beyond ") + band + "\xCF\x83 ";
  std::vector<Case> cases;
  cases.push_back({"quiet", Quiet(kPoints), {}});
  {
    std::vector<double> p = Quiet(kPoints);
    p[10] = rules.limit_sigmas + 0.1;
    cases.push_back({"one beyond", p, {{Rule::kBeyondLimit, 10, 1, "beyond the upper control limit"}}});
    p[10] = rules.limit_sigmas - 0.1;
    cases.push_back({"one just inside", p, {}});
  }
  {
    std::vector<double> p = Quiet(kPoints);
    p[20] = p[21] = -rules.limit_sigmas - 1;
    cases.push_back({"two beyond below", p,
                     {{Rule::kBeyondLimit, 20, 2, "2 in a row beyond the lower control limit"},
                      {Rule::kTwoOfThree, 20, 3, two_of_three + "below the centre"}}});
  }
  for (std::size_t length : {rules.run, rules.run - 1}) {
    std::vector<double> p = Quiet(kPoints);
    for (std::size_t i = 5; i < 5 + length; ++i) p[i] = 0.5;
    p[4] = p[5 + length] = -0.5;
    std::vector<Expected> signals;
    if (length == rules.run) {
      signals.push_back({Rule::kRunOnOneSide, 5, length,
                         std::to_string(length) + " in a row above the centre"});
    }
    cases.push_back({length == rules.run ? "run" : "run one short", p, signals});
  }
  for (int direction : {1, -1}) {
    for (std::size_t length : {rules.trend, rules.trend - 1}) {
      std::vector<double> p = Quiet(kPoints);
      for (std::size_t k = 0; k < length; ++k) {
        p[7 + k] = direction * (-0.3 + 0.01 * static_cast<double>(k));
      }
      // Both neighbours end it: point 6 and the one after it lie beyond.
      p[6] = direction * 0.5;
      p[7 + length] = direction * -0.5;
      std::vector<Expected> signals;
      if (length == rules.trend) {
        signals.push_back({Rule::kTrend, 7, length,
                           std::to_string(length) + " in a row " +
                               (direction > 0 ? "rising" : "falling")});
      }
      cases.push_back({direction > 0 ? "rising" : "falling", p, signals});
    }
  }
  {
    std::vector<double> p = Quiet(kPoints);
    p[10] = p[12] = rules.two_of_three + 0.1;
    cases.push_back({"2 of 3", p,
                     {{Rule::kTwoOfThree, 10, 3, two_of_three + "above the centre"}}});
    p[12] = 0.5;
    p[13] = -0.5;
    cases.push_back({"1 of 3", p, {}});
  }
  for (const Case& c : cases) {
    const std::vector<report::Signal> found = report::FindSignals(UnitChart(c.points));
    ASSERT_EQ(found.size(), c.signals.size()) << c.what;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].rule, c.signals[i].rule) << c.what;
      EXPECT_EQ(found[i].point, c.signals[i].point) << c.what;
      EXPECT_EQ(found[i].points, c.signals[i].points) << c.what;
      EXPECT_EQ(found[i].row, 100 + c.signals[i].point) << c.what;
      EXPECT_EQ(found[i].text, c.signals[i].text) << c.what;
    }
  }
}

TEST(BuildControlChartTest, IndividualsInTestOrderWithBaselineLimits) {
  // Rows 0..4 tested in the order 3, 1, 4, 0 and then the undated 2; row 5
  // has no number.
  const std::vector<double> values = {4, 2, 10, 1, 8, NAN};
  report::TimeOrder order;
  order.rows = {3, 1, 5, 4, 0, 2};
  const report::ControlChart chart = report::BuildControlChart(values, order, 3);
  EXPECT_EQ(chart.subgroup, 1u);
  EXPECT_EQ(chart.points, (std::vector<double>{1, 2, 8, 4, 10}));
  EXPECT_EQ(chart.first_rows, (std::vector<std::size_t>{3, 1, 4, 0, 2}));
  EXPECT_EQ(chart.baseline_points, 3u);
  // The first three: mean 11/3, moving ranges 1 and 6.
  EXPECT_DOUBLE_EQ(chart.centre, 11.0 / 3);
  EXPECT_DOUBLE_EQ(chart.spread_centre, 3.5);
  EXPECT_DOUBLE_EQ(chart.sigma, 3.5 / 1.128);
  // The ranges' upper limit at the reach of 5 points (3.719 sigmas of a
  // range over sigma sqrt 2), for a sigma from 2 ranges that may be half
  // the true one.
  EXPECT_NEAR(chart.spread_high, std::sqrt(2.0) * 3.5 / 1.128 * 3.719 / 0.5, 0.01);
  EXPECT_TRUE(std::isnan(chart.spreads[0]));
  EXPECT_EQ(chart.spreads[4], 6);
  // A baseline beyond the run takes all of it.
  EXPECT_EQ(report::BuildControlChart(values, order, 100).baseline_points, 5u);
}

// A column of `units` values from N(10, 0.02) in table order = test order,
// with `plant` applied to each unit by its place in the run.
template <typename Plant>
std::vector<double> Column(std::size_t units, Plant plant, unsigned seed = 11) {
  std::mt19937_64 random(seed);
  std::vector<double> values(units);
  for (std::size_t i = 0; i < units; ++i) {
    // Box-Muller, so that every standard library draws the same numbers.
    const double u1 = (static_cast<double>(random() >> 11) + 1) / 9007199254740993.0;
    const double u2 = static_cast<double>(random() >> 11) / 9007199254740992.0;
    const double z = std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    values[i] = plant(i, 10 + 0.02 * z);
  }
  return values;
}

report::TimeOrder TableOrder(std::size_t units) {
  report::TimeOrder order;
  for (std::size_t i = 0; i < units; ++i) order.rows.push_back(i);
  return order;
}

TEST(BuildControlChartTest, LongRunsInSubgroupsWithABaselineOfTwentyAtLeast) {
  const std::size_t units = 2010;
  const auto values = Column(units, [](std::size_t, double v) { return v; });
  const report::ControlChart chart = report::BuildControlChart(values, TableOrder(units), 100);
  EXPECT_EQ(chart.subgroup, 50u);
  ASSERT_EQ(chart.points.size(), 41u);
  EXPECT_EQ(chart.sizes.back(), 10u);
  EXPECT_EQ(chart.first_rows[1], 50u);
  EXPECT_EQ(chart.baseline_points, 20u);
  EXPECT_NEAR(chart.sigma, 0.02, 0.002);
  // As B3 and B4 for subgroups of 50 (c4 = 0.994911), at the means'
  // reach of 4.67 sigmas instead of 3.
  EXPECT_NEAR(chart.spread_centre / chart.sigma, 0.994911, 1e-6);
  const double reach = report::RulesFor(41, 20).limit_sigmas;
  EXPECT_NEAR(reach, 4.67, 0.01);
  EXPECT_NEAR(chart.spread_low / chart.spread_centre, 1 - reach * 0.100755 / 0.994911, 0.001);
  EXPECT_NEAR(chart.spread_high / chart.spread_centre, 1 + reach * 0.100755 / 0.994911, 0.001);
  EXPECT_EQ(report::BuildControlChart(values, TableOrder(units), 1500).baseline_points, 30u);
}

// About 40 subgroups to a run from 200 units on, of 5 to 50 units, so
// that one unit more never changes the chart's reach abruptly; the
// baseline at least 20 of them.
TEST(LayoutForTest, SubgroupsGrowWithTheRun) {
  struct Case {
    std::size_t units, baseline, subgroup, points, baseline_points;
  } cases[] = {
      {5, 3, 1, 5, 3},
      {199, 100, 1, 199, 100},
      {200, 100, 5, 40, 20},
      {300, 100, 7, 43, 20},
      {1500, 100, 37, 41, 20},
      {1999, 100, 49, 41, 20},
      {2000, 100, 50, 40, 20},
      {2010, 1500, 50, 41, 30},
      {20000, 100, 50, 400, 20},
      {20000, 0, 50, 400, 20},
      // A baseline beyond the run: all its whole subgroups.
      {250, 5000, 6, 42, 41},
  };
  for (const Case& c : cases) {
    const report::ChartLayout layout = report::LayoutFor(c.units, c.baseline);
    EXPECT_EQ(layout.subgroup, c.subgroup) << c.units;
    EXPECT_EQ(layout.points, c.points) << c.units;
    EXPECT_EQ(layout.baseline_points, c.baseline_points) << c.units;
    EXPECT_EQ(layout.baseline_units, c.baseline_points * c.subgroup) << c.units;
  }
  const auto values = Column(1999, [](std::size_t, double v) { return v; });
  const report::ControlChart chart = report::BuildControlChart(values, TableOrder(1999), 100);
  EXPECT_EQ(chart.subgroup, 49u);
  EXPECT_EQ(chart.points.size(), 41u);
  EXPECT_EQ(chart.sizes.back(), 39u);
}

TEST(FindSignalsTest, LongRunsFlagTheProblemsAndNotTheStableChannels) {
  struct Case {
    const char* what;
    std::size_t units;
    std::function<double(std::size_t, double)> plant;
    bool signals;
  };
  const auto stable = [](std::size_t, double v) { return v; };
  const Case cases[] = {
      {"stable 500", 500, stable, false},
      {"stable 3000", 3000, stable, false},
      {"stable 20000", 20000, stable, false},
      // The first 1,000 units, the baseline, 0.6 of a subgroup mean's sigma
      // low: the rest is not a run above the centre.
      {"a baseline a little low", 20000,
       [](std::size_t i, double v) { return i < 1000 ? v - 0.0017 : v; }, false},
      {"drift of 3 sigma", 20000,
       [](std::size_t i, double v) { return v + 0.06 * static_cast<double>(i) / 20000; }, true},
      {"step of 1.5 sigma at 60 %", 20000,
       [](std::size_t i, double v) { return i >= 12000 ? v + 0.03 : v; }, true},
      {"stuck a sigma high for 200", 20000,
       [](std::size_t i, double v) { return i >= 6666 && i < 6866 ? 10.02 : v; }, true},
      {"drift on a short run", 3000,
       [](std::size_t i, double v) { return v + 0.06 * static_cast<double>(i) / 3000; }, true},
      {"step on a short run", 3000,
       [](std::size_t i, double v) { return i >= 1800 ? v + 0.03 : v; }, true},
      {"stuck on a short run", 3000,
       [](std::size_t i, double v) { return i >= 1000 && i < 1200 ? 10.02 : v; }, true},
  };
  for (const Case& c : cases) {
    for (unsigned seed : {1u, 2u, 3u}) {
      const auto values = Column(c.units, c.plant, seed);
      const auto signals = report::FindSignals(values, TableOrder(c.units), 100);
      EXPECT_EQ(!signals.empty(), c.signals)
          << c.what << " seed " << seed << ": " << signals.size() << " signals, first "
          << (signals.empty() ? "" : signals.front().text);
    }
  }
}

// `value` read to `decimals` decimals, as a meter shows it.
double Read(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// The signals of one rule among `signals`.
std::vector<report::Signal> OfRule(const std::vector<report::Signal>& signals, Rule rule) {
  std::vector<report::Signal> found;
  for (const report::Signal& signal : signals) {
    if (signal.rule == rule) found.push_back(signal);
  }
  return found;
}

std::string Texts(const std::vector<report::Signal>& signals) {
  std::string texts;
  for (const report::Signal& signal : signals) {
    texts += "\n  " + std::to_string(signal.point) + ": " + signal.text;
  }
  return texts;
}

// A reading stuck at the centre moves no mean: only its spread (none) and
// the repeated value show it, on a short run and a long one alike. A
// spread that grows to three times shows on the spread chart.
TEST(FindSignalsTest, StuckReadingsAndGrowingSpreadShowOnTheSpread) {
  struct Case {
    const char* what;
    std::size_t units;
    std::function<double(std::size_t, double)> plant;
    Rule rule;
    std::string text;  // of the first signal of `rule`; "" for any
    std::size_t row;   // its row, for a text
  };
  const auto stuck = [](std::size_t from, std::size_t length) {
    return [=](std::size_t i, double v) {
      return i >= from && i < from + length ? 10.0 : Read(v, 3);
    };
  };
  const auto growing = [](std::size_t units) {
    return [=](std::size_t i, double v) {
      return 10 + (v - 10) * (1 + 2 * static_cast<double>(i) / static_cast<double>(units));
    };
  };
  const Case cases[] = {
      {"stuck 300 of 20,000", 20000, stuck(6010, 300), Rule::kStuck,
       "stuck at 10.000 for 300 units", 6010},
      {"stuck 300 of 20,000: no spread", 20000, stuck(6010, 300), Rule::kSpreadBeyondLimit,
       "", 0},
      {"stuck 300 of 2,000", 2000, stuck(1200, 300), Rule::kStuck,
       "stuck at 10.000 for 300 units", 1200},
      {"stuck 40 of 500", 500, stuck(300, 40), Rule::kStuck, "stuck at 10.000 for 40 units", 300},
      {"spread 1x to 3x, 20,000", 20000, growing(20000), Rule::kSpreadBeyondLimit, "", 0},
      {"spread 1x to 3x, 20,000: a run", 20000, growing(20000), Rule::kSpreadRun, "", 0},
      {"spread 1x to 3x, 1,500", 1500, growing(1500), Rule::kSpreadBeyondLimit, "", 0},
  };
  for (const Case& c : cases) {
    for (unsigned seed : {1u, 2u, 3u}) {
      const auto values = Column(c.units, c.plant, seed);
      const report::ControlChart chart =
          report::BuildControlChart(values, TableOrder(c.units), 100, 3);
      const auto signals = report::FindSignals(chart);
      const auto found = OfRule(signals, c.rule);
      ASSERT_FALSE(found.empty()) << c.what << " seed " << seed << Texts(signals);
      EXPECT_TRUE(report::OnSpreadChart(c.rule) ==
                  (c.rule == Rule::kSpreadBeyondLimit || c.rule == Rule::kSpreadRun));
      if (c.text.empty()) continue;
      EXPECT_EQ(found.front().text, c.text) << c.what << " seed " << seed;
      EXPECT_EQ(found.front().row, c.row) << c.what << " seed " << seed;
      EXPECT_EQ(found.front().point, c.row / chart.subgroup) << c.what << " seed " << seed;
    }
  }
}

// Stable channels raise nothing on either chart and no stuck stretch, at
// every size and resolution: read to 4 decimals, to 3 (10.000 comes up
// one time in 50). A reference read in steps wider than its noise (2.500
// four times in five, dozens of times in a row) is no stuck reading; its
// charts are not to be trusted (the report says so) and are not judged.
TEST(FindSignalsTest, StableChannelsStayQuietOnTheSpreadAndRepeats) {
  struct Case {
    const char* what;
    std::function<double(std::size_t, double)> plant;
    int decimals;
    bool only_stuck;
  };
  const Case cases[] = {
      {"4 decimals", [](std::size_t, double v) { return Read(v, 4); }, 4, false},
      {"3 decimals", [](std::size_t, double v) { return Read(v, 3); }, 3, false},
      {"coarse steps", [](std::size_t, double v) { return Read(2.5 + (v - 10) * 0.02, 3); }, 3,
       true},
  };
  for (const Case& c : cases) {
    for (std::size_t units : {150u, 300u, 1999u, 2000u, 20000u}) {
      for (unsigned seed : {4u, 5u, 6u}) {
        const auto values = Column(units, c.plant, seed);
        auto signals = report::FindSignals(
            report::BuildControlChart(values, TableOrder(units), 100, c.decimals));
        if (c.only_stuck) signals = OfRule(signals, Rule::kStuck);
        EXPECT_TRUE(signals.empty())
            << c.what << ", " << units << " units, seed " << seed << Texts(signals);
      }
    }
  }
}

// One unit without contact (0.000) in the baseline is left out of its
// limits, which stay those of the process, and stays on the chart; the
// step of 1 sigma later in the run is found where it is.
TEST(BuildControlChartTest, OneBadUnitDoesNotSpoilTheBaseline) {
  struct Case {
    std::size_t units, step_from;
  };
  for (const Case& c : {Case{1500, 900}, Case{20000, 12000}}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      const auto values = Column(
          c.units,
          [&](std::size_t i, double v) {
            if (i == 40) return 0.0;
            return Read(5 + (v - 10) * 0.75 + (i >= c.step_from ? 0.015 : 0), 3);
          },
          seed);
      const report::ControlChart chart =
          report::BuildControlChart(values, TableOrder(c.units), 100, 3);
      const std::string what = std::to_string(c.units) + " units, seed " + std::to_string(seed);
      EXPECT_EQ(chart.baseline_left_out, 1u) << what;
      EXPECT_NEAR(chart.sigma, 0.015, 0.0015) << what;
      EXPECT_NEAR(chart.centre, 5, 0.004) << what;
      const auto signals = report::FindSignals(chart);
      // The bad unit's point beyond the lower limit, kept on the chart.
      ASSERT_FALSE(signals.empty()) << what;
      EXPECT_EQ(signals.front().rule, Rule::kBeyondLimit) << what << Texts(signals);
      EXPECT_EQ(signals.front().point, 40 / chart.subgroup) << what << Texts(signals);
      EXPECT_EQ(chart.points[40 / chart.subgroup] < chart.centre, true) << what;
      // The step, and nothing else before it.
      bool step = false;
      for (const report::Signal& signal : signals) {
        if (signal.point == 40 / chart.subgroup) continue;
        EXPECT_GE((signal.point + 5) * chart.subgroup, c.step_from) << what << Texts(signals);
        step = step || signal.text.find("above") != std::string::npos ||
               signal.text.find("upper") != std::string::npos;
      }
      EXPECT_TRUE(step) << what << Texts(signals);
    }
  }
}

TEST(SparklineTest, MeansInTestOrder) {
  const std::vector<double> values = {3, 1, NAN, 2};
  report::TimeOrder order;
  order.rows = {1, 3, 0, 2};
  const std::string svg = report::Sparkline(values, order, "Rail <5V>");
  EXPECT_NE(svg.find("<title>Rail &lt;5V&gt; in test order, the mean of every 1 units: "
                     "1.0000 at the start, 3.0000 at the end, means from 1.0000 to 3.0000; drawn over "
                     "its own range</title>"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find("points=\"2.0,22.0 60.0,12.0 118.0,2.0\""), std::string::npos) << svg;
  EXPECT_NE(report::Sparkline({NAN}, order).find("<title>The values: no number</title>"),
            std::string::npos);
}

}  // namespace
