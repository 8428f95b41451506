// The numbers behind the report: which texts are numbers, the table read
// back from its rows, and the statistics of a channel against figures
// worked out by hand.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "report/channel_stats.h"
#include "collect/result_table.h"

namespace {

using report::ChannelStats;
using report::ParseDecimal;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ParseDecimalTest, Numbers) {
  struct Case {
    const char* text;
    double value;
    int decimals;
  } cases[] = {
      {"1", 1, 0},
      {"23.894", 23.894, 3},
      {"2.500", 2.5, 3},
      {"-1.5", -1.5, 1},
      {"+2.", 2, 0},
      {".5", 0.5, 1},
      {"007", 7, 0},
      // Blanks around the number are no part of it.
      {" 3.25\t", 3.25, 2},
      {"\t\t-0.001  ", -0.001, 3},
      // Exponents move the decimals.
      {"1e3", 1000, 0},
      {"1.5E-2", 0.015, 3},
      {"2.5e+1", 25, 0},
      {"12.345e1", 123.45, 2},
      // Too small for a double: 0 to every digit a page shows.
      {"1e-400", 0, 15},
  };
  for (const Case& c : cases) {
    double value = -99;
    int decimals = -99;
    ASSERT_TRUE(ParseDecimal(c.text, &value, &decimals)) << c.text;
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    EXPECT_EQ(decimals, c.decimals) << c.text;
  }
}

TEST(ParseDecimalTest, Texts) {
  const char* const texts[] = {
      "", " ", "\t", "-", "+", ".", "-.", "e5", "1e", "1e+", "1.2.3", "+-1", "--1",
      "1 2",      // a blank inside
      "1,5",      // a decimal comma is not the C locale's
      "0x1A", "$1F", "inf", "-inf", "nan", "NaN", "Infinity",
      "4.9 V", "n/a", "FAIL", "1e400",  // too large for a double
      "\xC2\xA0" "1",                   // a no-break space is not a blank
  };
  for (const char* text : texts) {
    double value = -99;
    int decimals = -99;
    EXPECT_FALSE(ParseDecimal(text, &value, &decimals)) << text;
    EXPECT_EQ(value, -99) << text;
    EXPECT_EQ(decimals, -99) << text;
  }
}

TEST(SplitTableRowTest, UndoesTheQuotingOfTheRows) {
  const std::vector<std::string> names = {"Supply 24V", "", "a,b", "say \"hi\"", "\"", ",,"};
  const std::vector<std::string> values = {"1.5", "", "1,5", "x\"y", "\"\"", " 2 ", "<&>"};
  std::vector<std::string> fields;

  report::SplitTableRow(collect::HeaderRow(names), &fields);
  std::vector<std::string> expected = {"Date", "CSN#"};
  expected.insert(expected.end(), names.begin(), names.end());
  EXPECT_EQ(fields, expected);

  report::SplitTableRow(collect::DataRow("2024-03-07, 09:05", "K\"1,7", values), &fields);
  expected = {"2024-03-07, 09:05", "K\"1,7"};
  expected.insert(expected.end(), values.begin(), values.end());
  EXPECT_EQ(fields, expected);

  report::SplitTableRow(collect::DataRow("", "", {}), &fields);
  EXPECT_EQ(fields, (std::vector<std::string>{"", ""}));
}

TEST(ModifiedZScoreTest, Rule) {
  EXPECT_DOUBLE_EQ(report::ModifiedZScore(100, 3, 1), 0.6745 * 97);
  EXPECT_DOUBLE_EQ(report::ModifiedZScore(1, 3, 1), -0.6745 * 2);
  // A MAD of 0: the median scores 0, anything else without bound.
  EXPECT_EQ(report::ModifiedZScore(5, 5, 0), 0);
  EXPECT_EQ(report::ModifiedZScore(7, 5, 0), kInf);
  EXPECT_EQ(report::ModifiedZScore(4.999, 5, 0), -kInf);
}

// Five logs, worked out by hand below. U3 has a channel the header does not
// name; U5 stops before channel C.
const std::vector<std::string> kRows = {
    R"("Date","CSN#","A","B","C")",
    R"(d1,"U1",1.0,5,2.50)",
    R"(d2,"U2",2.0,5,)",
    R"(d3,"U3",3.0,5,n/a,0.5)",
    R"(d4,"U4",4.0,7,2.75)",
    R"(d5,"U5",100,5)",
};

TEST(ReadTableColumnsTest, OneColumnPerChannel) {
  const report::TableColumns table = report::ReadTableColumns(kRows);
  EXPECT_EQ(table.channel_names, (std::vector<std::string>{"A", "B", "C", ""}));
  EXPECT_EQ(table.csns, (std::vector<std::string>{"U1", "U2", "U3", "U4", "U5"}));
  EXPECT_EQ(table.dates, (std::vector<std::string>{"d1", "d2", "d3", "d4", "d5"}));
  ASSERT_EQ(table.values.size(), 4u);
  EXPECT_EQ(table.values[0], (std::vector<double>{1, 2, 3, 4, 100}));
  EXPECT_EQ(table.decimals, (std::vector<int>{1, 0, 2, 1}));
  const std::vector<double>& c = table.values[2];
  EXPECT_EQ(c[0], 2.5);
  EXPECT_TRUE(std::isnan(c[1]) && std::isnan(c[2]) && std::isnan(c[4]));
  EXPECT_EQ(c[3], 2.75);

  EXPECT_TRUE(report::ReadTableColumns({}).values.empty());
}

TEST(ComputeChannelStatsTest, HandComputedTable) {
  const report::TableColumns table = report::ReadTableColumns(kRows);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* channel;
    std::size_t numeric, other;
    double min, max, median, mean, sd, mad;
    std::vector<std::size_t> outlier_rows;
    std::vector<double> scores;
    std::vector<std::size_t> other_rows;
  } cases[] = {
      // A: 1 2 3 4 100. Median 3; deviations 2 1 0 1 97, MAD 1; mean 22;
      // squares from the mean 441 + 400 + 361 + 324 + 6084 = 7610, / 4.
      // Only 100 lies beyond 3.5: 0.6745 * 97 = 65.4265 (4 scores 0.6745).
      {"A", 5, 0, 1, 100, 3, 22, std::sqrt(7610.0 / 4), 1, {4}, {65.4265}, {}},
      // B: 5 5 5 7 5. MAD 0: the 7 is outlying, without bound.
      {"B", 5, 0, 5, 7, 5, 5.4, std::sqrt(3.2 / 4), 0, {3}, {kInf}, {}},
      // C: 2.50 and 2.75; empty, text and a missing field are other values.
      // An even count: the median is the mean of the middle two.
      {"C", 2, 3, 2.5, 2.75, 2.625, 2.625, std::sqrt(2 * 0.125 * 0.125), 0.125, {}, {},
       {1, 2, 4}},
      // The channel only U3 has: one number, no deviation, nothing outlying.
      {"(unnamed)", 1, 4, 0.5, 0.5, 0.5, 0.5, nan, 0, {}, {}, {0, 1, 3, 4}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.channel);
    const ChannelStats s = report::ComputeChannelStats(table.values[i], table.decimals[i]);
    EXPECT_EQ(s.numeric, c.numeric);
    EXPECT_EQ(s.other, c.other);
    EXPECT_DOUBLE_EQ(s.min, c.min);
    EXPECT_DOUBLE_EQ(s.max, c.max);
    EXPECT_DOUBLE_EQ(s.median, c.median);
    EXPECT_DOUBLE_EQ(s.mean, c.mean);
    if (std::isnan(c.sd)) {
      EXPECT_TRUE(std::isnan(s.sd)) << s.sd;
    } else {
      EXPECT_NEAR(s.sd, c.sd, 1e-12);
    }
    EXPECT_DOUBLE_EQ(s.mad, c.mad);
    ASSERT_EQ(s.outliers.size(), c.outlier_rows.size());
    for (std::size_t k = 0; k < s.outliers.size(); ++k) {
      EXPECT_EQ(s.outliers[k].row, c.outlier_rows[k]);
      EXPECT_EQ(s.outliers[k].value, table.values[i][c.outlier_rows[k]]);
      if (std::isinf(c.scores[k])) {
        EXPECT_EQ(s.outliers[k].score, c.scores[k]);
      } else {
        EXPECT_NEAR(s.outliers[k].score, c.scores[k], 1e-9);
      }
    }
    EXPECT_EQ(s.other_rows, c.other_rows);
  }
}

TEST(ComputeChannelStatsTest, EdgeColumns) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // No number at all: every figure is NaN, every row listed up to the limit.
  const ChannelStats none = report::ComputeChannelStats(std::vector<double>(7, nan), 0);
  EXPECT_EQ(none.numeric, 0u);
  EXPECT_EQ(none.other, 7u);
  EXPECT_EQ(none.other_rows.size(), report::kListedOtherValues);
  EXPECT_TRUE(std::isnan(none.min) && std::isnan(none.median) && std::isnan(none.mad));
  EXPECT_TRUE(none.outliers.empty());

  // Two bad units among ten: the robust spread does not let the first hide
  // the second (a mean and standard deviation would: |z| < 3 for both).
  std::vector<double> rail = {3.30, 3.31, 3.29, 3.30, 3.31, 3.29, 3.30, 3.31, 9.0, 4.5};
  const ChannelStats two = report::ComputeChannelStats(rail, 2);
  ASSERT_EQ(two.outliers.size(), 2u);
  EXPECT_EQ(two.outliers[0].row, 8u);
  EXPECT_EQ(two.outliers[1].row, 9u);

  // Median 0 and MAD 1: the bound lies at 3.5 / 0.6745 either side.
  const double bound = report::kOutlierScore / 0.6745;
  const ChannelStats edge =
      report::ComputeChannelStats({-1, -1, 0, 0, 0, 1, 1, bound * 0.999, -bound * 1.001}, 0);
  EXPECT_DOUBLE_EQ(edge.median, 0);
  EXPECT_DOUBLE_EQ(edge.mad, 1);
  ASSERT_EQ(edge.outliers.size(), 1u);
  EXPECT_EQ(edge.outliers[0].row, 8u);
}

}  // namespace
