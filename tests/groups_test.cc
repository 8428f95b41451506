// The report's figures per group of units: groups told apart by their
// key's value, each with its own figures and units within limits, and the
// page's section of them.
#include "report/groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "collect/result_table.h"

namespace report {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(IncompleteBetaTest, KnownValues) {
  struct Case {
    double x, a, b, value;
  } cases[] = {
      {0.5, 2, 3, 0.6875},                  // 11/16
      {0.3, 1, 1, 0.3},                     // the uniform distribution
      {0.2, 0.5, 0.5, 0.2951672353008665},  // 2/pi asin(sqrt(0.2))
      // The tail of F = 13.5 on 1 and 4 degrees of freedom: the two-sided
      // p of t = 3.674 on 4.
      {4 / 17.5, 2, 0.5, 0.0213116411287},
      {0, 2, 3, 0},
      {1, 2, 3, 1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(IncompleteBeta(c.x, c.a, c.b), c.value, 1e-10) << c.x << " " << c.a << " " << c.b;
  }
  // Far in the tail, as a long run's F test lands: 0, not NaN.
  EXPECT_EQ(IncompleteBeta(1e-6, 4000, 1.5), 0);
}

// Four stations of 2,008 units each, tested in turn, N(0, 1) with a shift
// planted on one station: flagged with the station and its shift when it
// is real and large enough, never on a stable channel.
TEST(TestGroupMeansTest, PlantedStationShifts) {
  struct Case {
    const char* what;
    std::string station;  // shifted
    double shift;
    bool flagged;
  };
  const Case cases[] = {
      {"ST3 +1.5 sigma", "ST3", 1.5, true},
      {"ST2 -0.8 sigma", "ST2", -0.8, true},
      {"none", "", 0, false},
      // Certain at 8,032 units, too small to act on.
      {"ST1 +0.2 sigma", "ST1", 0.2, false},
  };
  constexpr std::size_t kUnits = 4 * 2008;
  std::vector<std::string> stations;
  for (std::size_t i = 0; i < kUnits; ++i) stations.push_back("ST" + std::to_string(i % 4 + 1));
  const UnitGroups groups = IndexUnitGroups(stations, kUnits);
  for (const Case& c : cases) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
      std::mt19937_64 random(seed);
      std::normal_distribution<double> normal;
      std::vector<double> values;
      for (std::size_t i = 0; i < kUnits; ++i) {
        values.push_back(3.3 + 0.01 * (normal(random) + (stations[i] == c.station ? c.shift : 0)));
      }
      const GroupDifference difference = TestGroupMeans(values, groups);
      EXPECT_EQ(difference.groups, 4u);
      // 48 channels tested.
      EXPECT_EQ(GroupsDiffer(difference, 48), c.flagged)
          << c.what << " seed " << seed << ": p " << difference.p << ", " << difference.group
          << " " << difference.shift;
      if (c.station.empty()) continue;
      EXPECT_EQ(difference.group, c.station) << c.what << " seed " << seed;
      // Against the other three stations' mean.
      EXPECT_NEAR(difference.shift, c.shift, 0.07) << c.what << " seed " << seed;
      if (c.flagged) {
        EXPECT_LT(difference.p, 1e-20) << c.what;
      }
    }
  }
}

TEST(TestGroupMeansTest, HandComputedAndDegenerate) {
  // Groups {1, 2, 3} and {4, 5, 6}: F = 13.5 on 1 and 4, pooled sigma 1,
  // A 3 below B.
  const UnitGroups two = IndexUnitGroups({"A", "A", "A", "B", "B", "B"}, 6);
  const GroupDifference difference = TestGroupMeans({1, 2, 3, 4, 5, 6}, two);
  EXPECT_EQ(difference.groups, 2u);
  EXPECT_NEAR(difference.p, 0.0213116411287, 1e-10);
  EXPECT_EQ(difference.group, "A");
  EXPECT_NEAR(difference.shift, -3, 1e-12);
  // p 0.0213 is above 1 %: not flagged even for one channel.
  EXPECT_FALSE(GroupsDiffer(difference, 1));
  // One group, no number, no spread within groups: no test.
  struct Case {
    const char* what;
    std::vector<std::string> groups;
    std::vector<double> values;
  } cases[] = {
      {"one group", {"A", "A", "A"}, {1, 2, 3}},
      {"no number", {"A", "B", "B"}, {kNaN, kNaN, kNaN}},
      {"one number a group", {"A", "B"}, {1, 2}},
      {"no spread within", {"A", "A", "B", "B"}, {1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    const GroupDifference none =
        TestGroupMeans(c.values, IndexUnitGroups(c.groups, c.groups.size()));
    EXPECT_TRUE(std::isnan(none.p)) << c.what;
    EXPECT_FALSE(GroupsDiffer(none, 1)) << c.what;
  }
}

TEST(ComputeGroupStatsTest, GroupsByValueWithTheUnitsOutOfLimits) {
  ChannelLimits limits;
  limits.channel = "Rail";
  limits.low = 1.0;
  limits.high = 3.0;
  // B: 2, 4 (out), A: 1, 3, text; no group: 2, and the row beyond the list.
  const std::vector<double> values = {2, 1, kNaN, 4, 3, 2, 2};
  const std::vector<std::string> groups = {"B", "A", "A", "B", "A", ""};
  const UnitGroups indexed = IndexUnitGroups(groups, values.size());
  EXPECT_EQ(indexed.names, (std::vector<std::string>{"A", "B", ""}));
  EXPECT_EQ(indexed.units, (std::vector<std::size_t>{3, 2, 2}));
  EXPECT_EQ(indexed.rows, (std::vector<std::size_t>{1, 2, 4, 0, 3, 5, 6}));
  const std::vector<GroupStats> stats = ComputeGroupStats(values, indexed, &limits);
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[0].group, "A");
  EXPECT_EQ(stats[0].units, 3u);
  EXPECT_EQ(stats[0].numeric, 2u);
  EXPECT_DOUBLE_EQ(stats[0].mean, 2.0);
  EXPECT_DOUBLE_EQ(stats[0].sd, std::sqrt(2.0));
  EXPECT_EQ(stats[0].within, 2u);  // the text value fails
  EXPECT_DOUBLE_EQ(stats[0].ppk, 1 / (3 * std::sqrt(2.0)));
  EXPECT_EQ(stats[1].group, "B");
  EXPECT_EQ(stats[1].units, 2u);
  EXPECT_EQ(stats[1].within, 1u);
  EXPECT_EQ(stats[2].group, "");  // last, whatever sorts before it
  EXPECT_EQ(stats[2].units, 2u);
  EXPECT_EQ(stats[2].within, 2u);
  EXPECT_DOUBLE_EQ(stats[2].sd, 0.0);
  EXPECT_TRUE(std::isnan(stats[2].ppk));  // no spread: no index

  const std::vector<GroupStats> unlimited = ComputeGroupStats(values, indexed, nullptr);
  EXPECT_EQ(unlimited[0].within, 0u);
  EXPECT_TRUE(std::isnan(unlimited[0].ppk));
}

std::vector<std::string> NestRows(std::vector<std::string>* groups) {
  std::vector<std::string> rows = {collect::HeaderRow({"Sense 3V3", "Rail <5V>"})};
  for (int i = 0; i < 10; ++i) {
    const bool b = i % 2 == 1;
    rows.push_back(collect::DataRow("2024-03-07", "U" + std::to_string(i),
                                    {b ? "3.310" : "3.290", i == 4 ? "N/A" : "5.00" + std::to_string(i)}));
    groups->push_back(i == 9 ? "" : b ? "NEST-B" : "NEST-A");
  }
  return rows;
}

const ReportHead kHead = {"logs/ContTestLog*.txt", {2024, 3, 7, 9, 5, 17}, "logcollector-cli 1.0.0"};

TEST(AppendGroupsTest, OneRowPerChannelAndGroup) {
  ReportOptions options;
  const std::vector<std::string> rows = NestRows(&options.groups);
  EXPECT_EQ(BuildReport(kHead, rows, options).find("id=\"groups\""), std::string::npos);

  options.group_key = "Station <ID>";
  std::string page = BuildReport(kHead, rows, options);
  EXPECT_NE(page.find("<h2 id=\"groups\">Groups by &#8220;Station &lt;ID&gt;&#8221;</h2>"),
            std::string::npos);
  EXPECT_EQ(page.find("Yield"), std::string::npos);  // no limits
  // The two nests apart, each at its own mean; the unit without a line last.
  EXPECT_NE(page.find("<tr><td rowspan=\"3\"><a href=\"#channel-0\">0 Sense 3V3</a></td>"
                      "<td>NEST-A</td><td class=\"n\">5</td><td class=\"n\">5</td>"
                      "<td class=\"n\">3.2900</td><td class=\"n\">0.0000</td></tr>\r\n"
                      "<tr><td>NEST-B</td><td class=\"n\">4</td><td class=\"n\">4</td>"
                      "<td class=\"n\">3.3100</td><td class=\"n\">0.0000</td></tr>\r\n"
                      "<tr><td><i>(none)</i></td><td class=\"n\">1</td><td class=\"n\">1</td>"
                      "<td class=\"n\">3.3100</td><td class=\"n\">\xE2\x80\x93</td></tr>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<a href=\"#channel-1\">1 Rail &lt;5V&gt;</a></td><td>NEST-A</td>"
                      "<td class=\"n\">5</td><td class=\"n\">4</td>"),
            std::string::npos);

  // With limits on one channel: its yield and Ppk; none for the other.
  SpecLimits test_limits;
  test_limits.file = "limits.csv";
  ChannelLimits rail;
  rail.channel = "Rail <5V>";
  rail.low = 4.9;
  rail.high = 5.1;
  test_limits.channels.push_back(rail);
  options.limits = &test_limits;
  page = BuildReport(kHead, rows, options);
  EXPECT_NE(page.find("<td>NEST-A</td><td class=\"n\">5</td><td class=\"n\">4</td>"
                      "<td class=\"n\">5.0040</td><td class=\"n\">0.0037</td>"
                      "<td class=\"n\">80.0&#160;%</td><td class=\"n\">8.76</td></tr>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td>NEST-A</td><td class=\"n\">5</td><td class=\"n\">5</td>"
                      "<td class=\"n\">3.2900</td><td class=\"n\">0.0000</td>"
                      "<td class=\"n\">\xE2\x80\x93</td><td class=\"n\">\xE2\x80\x93</td></tr>"),
            std::string::npos);
}

TEST(AppendGroupsTest, AKeyOfEveryUnitShowsTheLargestGroups) {
  ReportOptions options;
  options.group_key = "Unit Serial";
  std::vector<std::string> rows = {collect::HeaderRow({"Rail"})};
  for (int i = 0; i < 1000; ++i) {
    rows.push_back(collect::DataRow("d", "U" + std::to_string(i), {"1.0"}));
    options.groups.push_back(i < 30 ? "big" : "S" + std::to_string(i));
  }
  const std::string page = BuildReport(kHead, rows, options);
  EXPECT_NE(page.find("<td>big</td><td class=\"n\">30</td>"), std::string::npos);
  EXPECT_EQ(CountOf(page, "<td>S"), 19u);
  EXPECT_NE(page.find("<td colspan=\"5\">and 951 more groups of 951 units in all</td>"),
            std::string::npos);
}

TEST(AppendGroupsTest, NoLog) {
  ReportOptions options;
  options.group_key = "Station ID";
  EXPECT_NE(BuildReport(kHead, {}, options).find("<p>No unit.</p>"), std::string::npos);
}

}  // namespace
}  // namespace report
