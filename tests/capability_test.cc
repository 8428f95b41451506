// Failures, yield and the capability indices of a channel against its
// test limits, checked against a published example and against
// figures worked out independently from the definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "report/capability.h"
#include "report/channel_stats.h"
#include "report/limits.h"
#include "report/time_order.h"

namespace {

using report::Capability;
using report::ChannelLimits;
using report::LimitSides;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ChannelLimits Limits(std::optional<double> low, std::optional<double> high) {
  ChannelLimits limits;
  limits.channel = "c";
  limits.low = low;
  limits.high = high;
  return limits;
}

// Time order: every row, as given.
report::TimeOrder InOrder(std::size_t rows) {
  report::TimeOrder order;
  for (std::size_t row = 0; row < rows; ++row) order.rows.push_back(row);
  return order;
}

TEST(ComputeIndicesTest, PublishedExampleAndOneSidedLimits) {
  // NIST/SEMATECH e-Handbook of Statistical Methods, 6.1.6 "What is
  // Process Capability?": USL 20, LSL 8, mean 16, sigma 2 give Cp 1.0 and
  // Cpk min(4/6, 8/6) = 0.6667. Here sigma within 2 and overall 4.
  struct Case {
    std::optional<double> low, high;
    LimitSides sides;
    double cp, cpk, pp, ppk;
  } cases[] = {
      {8, 20, LimitSides::kBoth, 1.0, 4.0 / 6, 0.5, 4.0 / 12},
      // One side: only its index, as Cpk (Cpl, Cpu) and Ppk.
      {8, std::nullopt, LimitSides::kLowOnly, kNaN, 8.0 / 6, kNaN, 8.0 / 12},
      {std::nullopt, 20, LimitSides::kHighOnly, kNaN, 4.0 / 6, kNaN, 4.0 / 12},
      // The mean beyond a limit: a negative index.
      {17, 20, LimitSides::kBoth, 0.25, -1.0 / 6, 0.125, -1.0 / 12},
      {std::nullopt, std::nullopt, LimitSides::kNone, kNaN, kNaN, kNaN, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low.value_or(kNaN) << " " << c.high.value_or(kNaN));
    Capability capability;
    report::ComputeIndices(Limits(c.low, c.high), 16, 4, 2, &capability);
    EXPECT_EQ(capability.sides, c.sides);
    const double got[] = {capability.cp, capability.cpk, capability.pp, capability.ppk};
    const double expected[] = {c.cp, c.cpk, c.pp, c.ppk};
    for (int i = 0; i < 4; ++i) {
      if (std::isnan(expected[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << i << ": " << got[i];
      } else {
        EXPECT_NEAR(got[i], expected[i], 1e-12) << i;
      }
    }
  }
  // No spread: no index rather than an infinite one.
  Capability flat;
  report::ComputeIndices(Limits(8, 20), 16, 0, 0, &flat);
  EXPECT_TRUE(std::isnan(flat.cp) && std::isnan(flat.cpk) && std::isnan(flat.ppk));
  // Limits and mean at the ends of the doubles: finite indices.
  Capability wide;
  report::ComputeIndices(Limits(-1.7e308, 1.7e308), 1e308, 1e307, 1e307, &wide);
  EXPECT_NEAR(wide.cp, 1.7e308 / 3e307, 1e-9);  // 3.4e308 / 6e307
  EXPECT_NEAR(wide.cpk, 0.7e308 / 3e307, 1e-9);
}

TEST(SigmaWithinTest, MovingRangesInTimeOrder) {
  // Tested in the order rows 0, 2, 1, 3, 4; row 3 has no number, so 3 and
  // 6 are neighbours: ranges 1, 1, 3. In table order they would be 2, 1,
  // 4 (and a drift drawn twice).
  const std::vector<double> values = {1, 3, 2, kNaN, 6};
  std::size_t pairs = 0;
  EXPECT_NEAR(report::SigmaWithin(values, {0, 2, 1, 3, 4}, &pairs), (5.0 / 3) / 1.128, 1e-12);
  EXPECT_EQ(pairs, 3u);
  // Dates that parse give that order.
  const report::TimeOrder order = report::OrderByTestTime(
      {"2024-03-07 08:00", "2024-03-07 10:00", "2024-03-07 09:00", "", "2024-03-07 11:00"});
  EXPECT_NEAR(report::SigmaWithin(values, order.rows, &pairs), (5.0 / 3) / 1.128, 1e-12);

  EXPECT_TRUE(std::isnan(report::SigmaWithin({kNaN, 4, kNaN}, {0, 1, 2}, &pairs)));
  EXPECT_EQ(pairs, 0u);
  // A range that overflows a double (2e308): still finite.
  EXPECT_NEAR(report::SigmaWithin({-1e308, 1e308}, {0, 1}, &pairs), 1e308 / 1.128 * 2, 1e294);
}

// Michelson's 100 determinations of the speed of light (NIST StRD
// Michelso.dat, in file order, the order they were made). Cp, Cpk, Pp and
// Ppk against limits 299.5 and 300.1 worked out in exact rational
// arithmetic from the definitions (mean 299.8524; average moving range
// 5.2/99; standard deviation 0.0790105478190518, NIST's certified value).
const std::vector<double> kMichelso = {
    299.85, 299.74, 299.90, 300.07, 299.93, 299.85, 299.95, 299.98, 299.98, 299.88,
    300.00, 299.98, 299.93, 299.65, 299.76, 299.81, 300.00, 300.00, 299.96, 299.96,
    299.96, 299.94, 299.96, 299.94, 299.88, 299.80, 299.85, 299.88, 299.90, 299.84,
    299.83, 299.79, 299.81, 299.88, 299.88, 299.83, 299.80, 299.79, 299.76, 299.80,
    299.88, 299.88, 299.88, 299.86, 299.72, 299.72, 299.62, 299.86, 299.97, 299.95,
    299.88, 299.91, 299.85, 299.87, 299.84, 299.84, 299.85, 299.84, 299.84, 299.84,
    299.89, 299.81, 299.81, 299.82, 299.80, 299.77, 299.76, 299.74, 299.75, 299.76,
    299.91, 299.92, 299.89, 299.86, 299.88, 299.72, 299.84, 299.85, 299.85, 299.78,
    299.89, 299.84, 299.78, 299.81, 299.76, 299.81, 299.79, 299.81, 299.82, 299.85,
    299.87, 299.87, 299.81, 299.74, 299.81, 299.94, 299.95, 299.80, 299.81, 299.87,
};

TEST(ComputeCapabilityTest, MichelsonAgainstLimits) {
  const report::ChannelStats stats = report::ComputeChannelStats(kMichelso, 2);
  struct Case {
    std::optional<double> low, high;
    double cp, cpk, pp, ppk;
    std::size_t failures;
  } cases[] = {
      {299.5, 300.1, 2.147538461538461, 1.7724350769230766, 1.2656537988955323,
       1.044586268688446, 0},
      {299.5, std::nullopt, kNaN, 2.522641846153846, kNaN, 1.4867213291026187, 0},
      // 300.07 lies above 300.05; 299.62 and 299.65 below 299.7, while
      // 299.72 (three times) and a value on a limit pass.
      {299.7, 300.05, kNaN, kNaN, kNaN, kNaN, 3},
      {299.72, 300.07, kNaN, kNaN, kNaN, kNaN, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low.value_or(kNaN) << " " << c.high.value_or(kNaN));
    const Capability capability = report::ComputeCapability(
        kMichelso, InOrder(kMichelso.size()), Limits(c.low, c.high), stats.mean, stats.sd);
    EXPECT_EQ(capability.values, 100u);
    EXPECT_EQ(capability.moving_ranges, 99u);
    EXPECT_NEAR(capability.sigma_within, 5.2 / 99 / 1.128, 1e-14);
    EXPECT_NEAR(capability.sigma_overall, 0.0790105478190518, 1e-14);
    EXPECT_EQ(capability.failing_rows.size(), c.failures);
    EXPECT_DOUBLE_EQ(capability.yield, (100.0 - c.failures) / 100);
    if (!std::isnan(c.cpk)) {
      if (std::isnan(c.cp)) {
        EXPECT_TRUE(std::isnan(capability.cp) && std::isnan(capability.pp));
      } else {
        EXPECT_NEAR(capability.cp, c.cp, 1e-12);
        EXPECT_NEAR(capability.pp, c.pp, 1e-12);
      }
      EXPECT_NEAR(capability.cpk, c.cpk, 1e-12);
      EXPECT_NEAR(capability.ppk, c.ppk, 1e-12);
    }
  }
}

TEST(ComputeCapabilityTest, EmptyAndTextValuesFail) {
  // Rows 1 and 3 have no number (empty, text or missing field alike); row 4
  // lies above the limit; row 0 sits on it.
  const std::vector<double> values = {5.25, kNaN, 5.0, kNaN, 5.26, 4.9};
  const Capability capability =
      report::ComputeCapability(values, InOrder(values.size()), Limits(std::nullopt, 5.25),
                                5.1, 0.15);
  EXPECT_EQ(capability.failing_rows, (std::vector<std::size_t>{1, 3, 4}));
  EXPECT_EQ(capability.values, 4u);
  EXPECT_EQ(capability.rows, 6u);
  EXPECT_DOUBLE_EQ(capability.yield, 0.5);
  // Without a limit nothing fails.
  const Capability none = report::ComputeCapability(
      values, InOrder(values.size()), Limits(std::nullopt, std::nullopt), 5.1, 0.15);
  EXPECT_TRUE(none.failing_rows.empty());
  EXPECT_EQ(none.yield, 1);
}

}  // namespace
