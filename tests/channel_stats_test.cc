// The numbers behind the report: which texts are numbers, the table read
// back from its rows, and the statistics of a channel against figures
// worked out by hand.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "report/channel_stats.h"
#include "collect/result_table.h"

namespace {

using report::ChannelStats;
using report::ParseDecimal;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

// The double a correctly rounding conversion makes of `text` (no "+").
double Converted(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// A number is the double nearest its digits, bit for bit (the sign of a
// zero too), however many digits it has and wherever its point stands:
// the figures of a page never depend on how a value was read.
TEST(ParseDecimalTest, TheNearestDouble) {
  std::vector<std::string> texts = {
      "0.1", "0.3", "-0.7", "2.675", "1.005", "4.35", "0.000001", "-0", "-0.0", "0.000",
      "1.0000000000000002", "0.30000000000000004",
      // Whole digits about 2^53, where a double stops holding every one.
      "9007199254740992", "9007199254740993", "9007199254740995", "-9007199254740993",
      "900719925474099.3", "0.9007199254740993",
      // 19 and 20 digits.
      "1234567890123456789", "12345678901234567891", "0.12345678901234567891",
      "18446744073709551615", "18446744073709551617",
      // Powers of ten about 10^22, the largest exact one.
      "1e22", "1e23", "9e22", "1.5e22", "123e21", "1e-22", "1e-23", "7.25e-22",
      "4.9406564584124654e-324", "2.2250738585072014e-308", "1.7976931348623157e308",
  };
  // Values as stations write them: a few digits, 1 to 17 decimals, some
  // with an exponent.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> magnitude(-6, 6);
  std::uniform_int_distribution<int> decimals(0, 17);
  char text[64];
  for (int i = 0; i < 20000; ++i) {
    const double value = std::pow(10.0, magnitude(random)) * (i % 2 ? 1 : -1);
    std::snprintf(text, sizeof text, i % 5 ? "%.*f" : "%.*e", decimals(random), value);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double value = 0;
    int decimals = 0;
    ASSERT_TRUE(ParseDecimal(text, &value, &decimals)) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(Converted(text)))
        << text << " read as " << value;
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
      // B: 5 5 5 7 5. MAD 0, but the channel reads in steps of 2: the 7 is
      // one step off, scoring 0.6745 * 2 / 1, not outlying.
      {"B", 5, 0, 5, 7, 5, 5.4, std::sqrt(3.2 / 4), 0, {}, {}, {}},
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


// The NIST Statistical Reference Datasets for univariate summary statistics
// (https://www.itl.nist.gov/div898/strd/univ/), built to break naive sums:
// the data of Lew.dat, Lottery.dat, Mavro.dat and Michelso.dat copied as
// numbers, in file order, and NumAcc1 to NumAcc4 generated from their
// definitions; with NIST's certified mean and standard deviation (15
// digits). A value such as 10000000.1 is already off by up to 1e-9 as a
// double, so NumAcc3 and NumAcc4 can hold their deviation to 9 and 8
// digits, whatever the arithmetic.
const std::vector<double> kLew = {
    -213, -564, -35, -15, 141, 115, -420, -360, 203, -338, -431, 194,
    -220, -513, 154, -125, -559, 92, -21, -579, -52, 99, -543, -175,
    162, -457, -346, 204, -300, -474, 164, -107, -572, -8, 83, -541,
    -224, 180, -420, -374, 201, -236, -531, 83, 27, -564, -112, 131,
    -507, -254, 199, -311, -495, 143, -46, -579, -90, 136, -472, -338,
    202, -287, -477, 169, -124, -568, 17, 48, -568, -135, 162, -430,
    -422, 172, -74, -577, -13, 92, -534, -243, 194, -355, -465, 156,
    -81, -578, -64, 139, -449, -384, 193, -198, -538, 110, -44, -577,
    -6, 66, -552, -164, 161, -460, -344, 205, -281, -504, 134, -28,
    -576, -118, 156, -437, -381, 200, -220, -540, 83, 11, -568, -160,
    172, -414, -408, 188, -125, -572, -32, 139, -492, -321, 205, -262,
    -504, 142, -83, -574, 0, 48, -571, -106, 137, -501, -266, 190,
    -391, -406, 194, -186, -553, 83, -13, -577, -49, 103, -515, -280,
    201, 300, -506, 131, -45, -578, -80, 138, -462, -361, 201, -211,
    -554, 32, 74, -533, -235, 187, -372, -442, 182, -147, -566, 25,
    68, -535, -244, 194, -351, -463, 174, -125, -570, 15, 72, -550,
    -190, 172, -424, -385, 198, -218, -536, 96,
};
const std::vector<double> kLottery = {
    162, 671, 933, 414, 788, 730, 817, 33, 536, 875, 670, 236, 473, 167,
    877, 980, 316, 950, 456, 92, 517, 557, 956, 954, 104, 178, 794, 278,
    147, 773, 437, 435, 502, 610, 582, 780, 689, 562, 964, 791, 28, 97,
    848, 281, 858, 538, 660, 972, 671, 613, 867, 448, 738, 966, 139, 636,
    847, 659, 754, 243, 122, 455, 195, 968, 793, 59, 730, 361, 574, 522,
    97, 762, 431, 158, 429, 414, 22, 629, 788, 999, 187, 215, 810, 782,
    47, 34, 108, 986, 25, 644, 829, 630, 315, 567, 919, 331, 207, 412,
    242, 607, 668, 944, 749, 168, 864, 442, 533, 805, 372, 63, 458, 777,
    416, 340, 436, 140, 919, 350, 510, 572, 905, 900, 85, 389, 473, 758,
    444, 169, 625, 692, 140, 897, 672, 288, 312, 860, 724, 226, 884, 508,
    976, 741, 476, 417, 831, 15, 318, 432, 241, 114, 799, 955, 833, 358,
    935, 146, 630, 830, 440, 642, 356, 373, 271, 715, 367, 393, 190, 669,
    8, 861, 108, 795, 269, 590, 326, 866, 64, 523, 862, 840, 219, 382,
    998, 4, 628, 305, 747, 247, 34, 747, 729, 645, 856, 974, 24, 568,
    24, 694, 608, 480, 410, 729, 947, 293, 53, 930, 223, 203, 677, 227,
    62, 455, 387, 318, 562, 242, 428, 968,
};
const std::vector<double> kMavro = {
    2.00180, 2.00170, 2.00180, 2.00190, 2.00180, 2.00170, 2.00150, 2.00140, 2.00150, 2.00150,
    2.00170, 2.00180, 2.00180, 2.00190, 2.00190, 2.00210, 2.00200, 2.00160, 2.00140, 2.00130,
    2.00130, 2.00150, 2.00150, 2.00160, 2.00150, 2.00140, 2.00130, 2.00140, 2.00150, 2.00140,
    2.00150, 2.00160, 2.00150, 2.00160, 2.00190, 2.00200, 2.00200, 2.00210, 2.00220, 2.00230,
    2.00240, 2.00250, 2.00270, 2.00260, 2.00260, 2.00260, 2.00270, 2.00260, 2.00250, 2.00240,
};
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

// NumAccN: `first`, then 500 pairs of `low` and `high`.
std::vector<double> NumAcc(double first, double low, double high) {
  std::vector<double> values = {first};
  for (int i = 0; i < 500; ++i) {
    values.push_back(low);
    values.push_back(high);
  }
  return values;
}

TEST(ComputeChannelStatsTest, CertifiedValues) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double mean, sd;
    double mean_tolerance, sd_tolerance;  // relative
  } cases[] = {
      // Lower difficulty.
      {"Lew", kLew, -177.435000000000, 277.332168044316, 1e-15, 1e-14},
      {"Lottery", kLottery, 518.958715596330, 291.699727470969, 1e-15, 1e-14},
      {"Mavro", kMavro, 2.00185600000000, 0.000429123454003053, 1e-15, 1e-12},
      {"Michelso", kMichelso, 299.852400000000, 0.0790105478190518, 1e-15, 1e-13},
      {"NumAcc1", {10000001, 10000003, 10000002}, 10000002, 1, 1e-15, 1e-15},
      // Average difficulty.
      {"NumAcc2", NumAcc(1.2, 1.1, 1.3), 1.2, 0.1, 1e-15, 1e-13},
      {"NumAcc3", NumAcc(1000000.2, 1000000.1, 1000000.3), 1000000.2, 0.1, 1e-15, 1e-9},
      // Higher difficulty.
      {"NumAcc4", NumAcc(10000000.2, 10000000.1, 10000000.3), 10000000.2, 0.1, 1e-15, 1e-8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChannelStats s = report::ComputeChannelStats(c.values, 0);
    EXPECT_NEAR(s.mean, c.mean, std::fabs(c.mean) * c.mean_tolerance);
    EXPECT_NEAR(s.sd, c.sd, c.sd * c.sd_tolerance);
    EXPECT_GE(s.mean, s.min);
    EXPECT_LE(s.mean, s.max);
  }
}

TEST(ComputeChannelStatsTest, NumbersThatHold) {
  constexpr double kMax = std::numeric_limits<double>::max();
  // 20,000 equal values: a plain sum gives 23.8939999999871, below them all,
  // and a deviation of 1.3e-11.
  const ChannelStats equal = report::ComputeChannelStats(std::vector<double>(20000, 23.894), 3);
  EXPECT_EQ(equal.mean, 23.894);
  EXPECT_EQ(equal.sd, 0);
  EXPECT_TRUE(equal.all_equal);
  EXPECT_FALSE(report::ComputeChannelStats({1, 2}, 0).all_equal);

  struct Case {
    std::vector<double> values;
    double mean, sd, median, mad;
  } cases[] = {
      // A plain sum overflows to +inf.
      {{1e308, 1.5e308}, 1.25e308, 0.25e308 * std::sqrt(2.0), 1.25e308, 0.25e308},
      // Deviations (2e308) and squares beyond the largest double.
      {{-1e308, 1e308}, 0, 1e308 * std::sqrt(2.0), 0, 1e308},
      {{-kMax, kMax, -kMax, kMax, 0}, 0, kMax, 0, kMax},
      {{kMax, kMax, kMax}, kMax, 0, kMax, 0},
      // Tiny values: squares below the smallest double.
      {{1e-300, 3e-300}, 2e-300, 1e-300 * std::sqrt(2.0), 2e-300, 1e-300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.values[0] << ", " << c.values[1]);
    const ChannelStats s = report::ComputeChannelStats(c.values, 0);
    EXPECT_NEAR(s.mean, c.mean, std::fabs(c.mean) * 1e-15);
    EXPECT_NEAR(s.sd, c.sd, c.sd * 1e-15);
    EXPECT_NEAR(s.median, c.median, std::fabs(c.median) * 1e-15);
    EXPECT_NEAR(s.mad, c.mad, c.mad * 1e-15);
    EXPECT_TRUE(std::isfinite(s.mean) && std::isfinite(s.sd) && std::isfinite(s.mad));
    EXPECT_GE(s.mean, s.min);
    EXPECT_LE(s.mean, s.max);
    for (const report::Outlier& outlier : s.outliers) EXPECT_FALSE(std::isnan(outlier.score));
  }
}

TEST(OutlierThresholdTest, GrowsWithTheCount) {
  // The two-sided normal quantile for 0.01 / count (Python's
  // statistics.NormalDist().inv_cdf(1 - 0.005 / count)), at least 3.5.
  struct Case {
    std::size_t count;
    double threshold;
  } cases[] = {
      {0, 3.5},       {1, 3.5},        {21, 3.5},
      {22, 3.5062047266172045},        {100, 3.89059188641312},
      {1000, 4.417173413467605},       {20000, 5.026312836029865},
      {100000, 5.326723886278399},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(report::OutlierThreshold(c.count), c.threshold, 1e-9) << c.count;
  }
}

TEST(ReadingStepTest, SmallestDifferenceBetweenDistinctValues) {
  struct Case {
    std::vector<double> values;
    double step;
  } cases[] = {
      {{2.500, 2.501, 2.500, 2.499, 2.500, 2.503}, 0.001},
      {{5, 5, 5}, 0},
      {{}, 0},
      {{7}, 0},
      {{-1e308, 1e308}, kInf},  // 2e308: held at the largest double
  };
  for (const Case& c : cases) {
    std::vector<double> values = c.values;
    const double step = report::ReadingStep(values);
    if (std::isinf(c.step)) {
      EXPECT_EQ(step, std::numeric_limits<double>::max());
    } else {
      EXPECT_NEAR(step, c.step, 1e-12);
    }
  }
}

// Normal values from a fixed generator (Box-Muller over the mt19937 stream,
// which every standard library draws alike).
std::vector<double> NormalValues(std::size_t count, double mean, double sd, unsigned seed) {
  std::mt19937 generator(seed);
  const auto uniform = [&] { return (generator() + 0.5) / 4294967296.0; };
  std::vector<double> values;
  while (values.size() < count) {
    const double radius = std::sqrt(-2 * std::log(uniform()));
    const double angle = 2 * 3.141592653589793 * uniform();
    values.push_back(mean + sd * radius * std::cos(angle));
    values.push_back(mean + sd * radius * std::sin(angle));
  }
  values.resize(count);
  return values;
}

TEST(ComputeChannelStatsTest, ALongStableRunListsOnlyTheUnitsFarOut) {
  // 20,000 units of a stable rail read to 0.1 mV: at 3.5 it would list
  // about 9 units; five far-out units are all it lists now.
  std::vector<double> rail = NormalValues(20000, 5.0, 0.01, 7);
  for (double& value : rail) value = std::round(value * 10000) / 10000;
  const std::size_t far[] = {1234, 5000, 9999, 15000, 19999};
  for (std::size_t i = 0; i < std::size(far); ++i) rail[far[i]] = 5.0 + (i % 2 ? -1 : 1) * 0.12;
  const ChannelStats s = report::ComputeChannelStats(rail, 4);
  EXPECT_NEAR(s.threshold, 5.026, 0.001);
  ASSERT_EQ(s.outliers.size(), std::size(far));
  for (std::size_t i = 0; i < std::size(far); ++i) {
    EXPECT_EQ(s.outliers[i].row, far[i]);
    EXPECT_NEAR(std::fabs(s.outliers[i].score), 12, 0.3);
  }
}

TEST(ComputeChannelStatsTest, CoarseChannelFlagsOnlyValuesManyStepsOff) {
  // A 2.5 V reference read to 1 mV whose noise (0.4 mV) is below the step:
  // most readings are 2.500 and the MAD is 0. Units one or two steps off
  // are no outliers (half a step is the least spread); one 20 steps off is.
  std::vector<double> reference = NormalValues(20000, 2.5, 0.0004, 11);
  for (double& value : reference) value = std::round(value * 1000) / 1000;
  reference[777] = 2.520;
  const ChannelStats s = report::ComputeChannelStats(reference, 3);
  EXPECT_EQ(s.mad, 0);
  EXPECT_NEAR(s.spread, 0.0005, 1e-12);
  ASSERT_EQ(s.outliers.size(), 1u);
  EXPECT_EQ(s.outliers[0].row, 777u);
  EXPECT_NEAR(s.outliers[0].score, 0.6745 * 0.020 / 0.0005, 1e-6);
  // All equal: nothing to score against, nothing outlying.
  const ChannelStats flat = report::ComputeChannelStats(std::vector<double>(50, 2.5), 3);
  EXPECT_EQ(flat.spread, 0);
  EXPECT_TRUE(flat.outliers.empty());
}

TEST(ReadTableColumnsTest, DecimalsMostValuesHave) {
  // One value written as a long float, and a firmware that changed from 3
  // to 4 decimals for the fewer units: the channel shows 3.
  const report::TableColumns table = report::ReadTableColumns(std::vector<std::string>{
      R"("Date","CSN#","Rail","Late")",
      R"(d,"1",3.300,1.50)",
      R"(d,"2",3.2999999999999998,1.5)",
      R"(d,"3",3.301,1)",
      R"(d,"4",3.3005,n/a)",
      R"(d,"5",3.299,)",
  });
  // Late: one value each with 2, 1 and 0 decimals: the most of the tied.
  EXPECT_EQ(table.decimals, (std::vector<int>{3, 2}));
  struct Case {
    std::vector<std::size_t> counts;
    int decimals;
  } cases[] = {
      {{}, 0}, {{0, 0, 0}, 0}, {{5, 1}, 0}, {{0, 0, 3, 3}, 3}, {{1, 9, 2}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(report::MostCommonDecimals(c.counts), c.decimals);
}
TEST(ReadTableColumnsTest, ManyRowsEachInItsPlace) {
  // 9,000 rows (read in parts): channel B empty on every 7th, a quoted
  // value on every 11th, and on a few rows far apart a third and a fourth
  // field that the header never names.
  std::vector<std::string> rows = {R"("Date","CSN#","A","B")"};
  for (int row = 0; row < 9000; ++row) {
    std::string line = "d" + std::to_string(row) + ",\"U" + std::to_string(row) + "\"," +
                       std::to_string(row) + "." + std::to_string(row % 10) + ",";
    if (row % 7 != 0) line += row % 11 == 0 ? "\"2.25\"" : "2.125";
    if (row == 10 || row == 4100 || row == 8999) line += ",7,x";
    if (row == 6000) line += ",8.5,9";
    rows.push_back(line);
  }
  const report::TableColumns table = report::ReadTableColumns(rows);
  EXPECT_EQ(table.channel_names, (std::vector<std::string>{"A", "B", "", ""}));
  ASSERT_EQ(table.values.size(), 4u);
  ASSERT_EQ(table.dates.size(), 9000u);
  ASSERT_EQ(table.csns.size(), 9000u);
  for (std::size_t row = 0; row < 9000; ++row) {
    ASSERT_EQ(table.dates[row], "d" + std::to_string(row));
    ASSERT_EQ(table.csns[row], "U" + std::to_string(row));
    ASSERT_EQ(table.values[0][row], std::stod(std::to_string(row) + "." + std::to_string(row % 10)));
    if (row % 7 == 0) {
      ASSERT_TRUE(std::isnan(table.values[1][row])) << row;
    } else {
      ASSERT_EQ(table.values[1][row], row % 11 == 0 ? 2.25 : 2.125) << row;
    }
    const bool extra = row == 10 || row == 4100 || row == 8999;
    const double third = extra ? 7 : row == 6000 ? 8.5 : kNaN;
    const double fourth = row == 6000 ? 9 : kNaN;
    ASSERT_TRUE(table.values[2][row] == third || (std::isnan(third) && std::isnan(table.values[2][row]))) << row;
    ASSERT_TRUE(table.values[3][row] == fourth || (std::isnan(fourth) && std::isnan(table.values[3][row]))) << row;
  }
  // Three decimals on B: 2.125 on most rows, 2.25 on the fewer.
  EXPECT_EQ(table.decimals, (std::vector<int>{1, 3, 0, 0}));
  EXPECT_EQ(table.decimal_counts[1][3] + table.decimal_counts[1][2], 9000u - 1286u);
  EXPECT_EQ(table.decimal_counts[2][0] + table.decimal_counts[2][1], 4u);
}

TEST(ComputeChannelStatsTest, MedianAndMadOfManyAsASortGives) {
  // The median and the MAD of many numbers against those of a sorted copy:
  // normal draws, read in steps (many ties), stuck at one value for most,
  // numbers far out at 512 evenly spaced places (where a sample of them
  // might look) and every 40th, and half ones, half twos with the twos at
  // those places.
  std::mt19937_64 random(34);
  std::normal_distribution<double> normal(5, 0.1);
  const auto reference = [](std::vector<double> numbers) {
    std::sort(numbers.begin(), numbers.end());
    const std::size_t n = numbers.size();
    const auto median = [](const std::vector<double>& sorted) {
      const std::size_t m = sorted.size() / 2;
      return sorted.size() % 2 ? sorted[m] : sorted[m - 1] + (sorted[m] * 0.5 - sorted[m - 1] * 0.5);
    };
    const double centre = median(numbers);
    std::vector<double> deviations(n);
    for (std::size_t i = 0; i < n; ++i) deviations[i] = std::fabs(numbers[i] * 0.5 - centre * 0.5);
    std::sort(deviations.begin(), deviations.end());
    return std::pair<double, double>{centre, median(deviations) * 2};
  };
  for (const std::size_t n : {4095u, 4096u, 20000u, 20001u}) {
    for (int kind = 0; kind < 5; ++kind) {
      std::vector<double> values(n);
      std::vector<char> spaced(n, 0);
      for (std::size_t j = 0; j < 512; ++j) spaced[j * n / 512] = 1;
      for (std::size_t i = 0; i < n; ++i) {
        const double draw = normal(random);
        values[i] = kind == 0   ? draw
                    : kind == 1 ? std::round(draw * 100) / 100
                    : kind == 2 ? (i % 10 < 7 ? 5.0 : draw)
                    : kind == 3 ? (spaced[i] || i % 40 == 0 ? 1000 + draw : draw)
                                : 2.0;
      }
      if (kind == 4) {
        for (std::size_t i = 0, ones = 0; ones < n / 2; ++i) {
          if (spaced[i]) continue;
          values[i] = 1.0;
          ++ones;
        }
      }
      const ChannelStats stats = report::ComputeChannelStats(values, 3);
      const auto [median, mad] = reference(values);
      EXPECT_EQ(stats.median, median) << n << " kind " << kind;
      EXPECT_EQ(stats.mad, mad) << n << " kind " << kind;
    }
  }
}

}  // namespace
