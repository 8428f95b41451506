// The report's figures per group of units: groups told apart by their
// key's value, each with its own figures and units within limits, and the
// page's section of them.
#include "report/groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
