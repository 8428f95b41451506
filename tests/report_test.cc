// The report page: texts from the logs escaped, bytes that are not UTF-8
// shown as Windows-1252, one chart per channel, and charts of many rows kept
// small. The page's structure is checked by a real parser in
// report_page_test.py and a real browser in report_in_browser.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <regex>
#include <map>
#include <set>

#include "collect/result_table.h"
#include "report/capability.h"
#include "report/control_chart.h"
#include "report/limits.h"
#include "report/report.h"
#include "tests/normal_draws.h"

namespace {

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The part of the page from `from` to the next `to`.
std::string Part(const std::string& page, const std::string& from, const std::string& to) {
  const std::size_t start = page.find(from);
  if (start == std::string::npos) return "";
  return page.substr(start, page.find(to, start) - start);
}

const report::ReportHead kHead = {"logs/ContTestLog*.txt", {2024, 3, 7, 9, 5, 17},
                                   "logcollector-cli 1.0.0"};

TEST(AppendEscapedTest, Texts) {
  struct Case {
    std::string text, html;
  } cases[] = {
      {"Rail 3V3", "Rail 3V3"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a&b\"c'd", "a&amp;b&quot;c&#39;d"},
      {"&amp;", "&amp;amp;"},
      // UTF-8 stays as it is.
      {"\xCE\xA9 5V \xE2\x82\xAC", "\xCE\xA9 5V \xE2\x82\xAC"},
      // Not UTF-8: every byte its Windows-1252 character, the valid-looking
      // sequence too, as the workbook and the windows show such a text.
      {"Spannung \xE9", "Spannung \xC3\xA9"},
      {"\x93Rail\x94 \x80\x96\x81", "\xE2\x80\x9CRail\xE2\x80\x9D \xE2\x82\xAC\xE2\x80\x93\xC2\x81"},
      {"\xCE\xA9\xE9", "\xC3\x8E\xC2\xA9\xC3\xA9"},
      {"\xC0\x80", "\xC3\x80\xE2\x82\xAC"},          // an overlong NUL
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // a surrogate
      {"\xFF<", "\xC3\xBF&lt;"},
      // Controls a page may not hold become their pictures; a tab stays.
      {"a\tb", "a\tb"},
      {"\x01\r\x1F\x7F", "\xE2\x90\x81\xE2\x90\x8D\xE2\x90\x9F\xE2\x90\xA1"},
  };
  for (const Case& c : cases) {
    std::string html;
    report::AppendEscaped(c.text, &html);
    EXPECT_EQ(html, c.html) << c.text;
  }
}

TEST(BuildReportTest, TextsFromTheLogsShowAsText) {
  std::vector<std::string> rows = {
      collect::HeaderRow({"<script>alert(1)</script>", "Spannung \xE9", "<img src=x>"}),
      collect::DataRow("<b>2024</b>", "A&1", {"1.0", "<i>", "2"}),
      collect::DataRow("2024", "K\"<'>", {"1.1", "3", "2"}),
      collect::DataRow("2024", "\xD6l", {"9.9", "3", "2"}),
  };
  for (int i = 0; i < 6; ++i) {
    rows.push_back(
        collect::DataRow("2024", "U" + std::to_string(i), {"1.0" + std::to_string(i), "3", "2"}));
  }
  const std::string page = report::BuildReport(kHead, rows);

  // Nothing from the logs becomes markup.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_EQ(page.find("K\""), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x&gt;"), std::string::npos);
  EXPECT_NE(page.find("K&quot;&lt;&#39;&gt;"), std::string::npos);
  // The CSN of the outlying 9.9, with its date, in the outlier table.
  EXPECT_NE(page.find("<tr><td>\xC3\x96l</td><td>2024</td>"), std::string::npos);
  EXPECT_NE(page.find("Spannung \xC3\xA9"), std::string::npos);
  // The one text value, listed under its channel.
  EXPECT_NE(page.find("A&amp;1 (&#8220;&lt;i&gt;&#8221;)"), std::string::npos);

  // UTF-8, a policy that allows no script and no outside resource, and one
  // chart pair per channel.
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'unsafe-inline'"),
            std::string::npos);
  EXPECT_EQ(CountOf(page, "<figure "), 3u);
  EXPECT_EQ(CountOf(page, "<svg class=\"run chart\""), 3u);
  EXPECT_EQ(CountOf(page, "<svg class=\"histogram\""), 3u);
  EXPECT_EQ(page.find("://"), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  // Every line ends in CR LF, the last one but for the end the writer adds.
  EXPECT_EQ(CountOf(page, "\n"), CountOf(page, "\r\n"));
  EXPECT_EQ(page.substr(page.size() - 9), "\r\n</html>");
}

TEST(BuildReportTest, HeadAndNumbers) {
  const std::vector<std::string> rows = {
      collect::HeaderRow({"Rail"}),
      collect::DataRow("d", "A", {"2.500"}), collect::DataRow("d", "B", {"2.502"}),
      collect::DataRow("d", "C", {"2.497"}), collect::DataRow("d", "D", {"2.501"}),
  };
  const std::string page = report::BuildReport(kHead, rows);
  EXPECT_NE(page.find("<dd id=\"pattern\">logs/ContTestLog*.txt</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dd id=\"logs\">4</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dd id=\"channels\">1</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dd>2024-03-07 09:05:17</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dd>logcollector-cli 1.0.0</dd>"), std::string::npos);
  // Min, median (the mean of 2.500 and 2.501: one digit more), mean, the
  // deviation (n - 1) and max, in the values' precision.
  EXPECT_NE(page.find("<td class=\"n\">4</td><td class=\"n\">0</td><td class=\"n\">2.497</td>"
                      "<td class=\"n\">2.5005</td><td class=\"n\">2.5000</td>"
                      "<td class=\"n\">0.0022</td><td class=\"n\">2.502</td>"
                      "<td class=\"n\" title=\"modified z-score beyond 3.50\">0</td>"),
            std::string::npos)
      << page;
}

TEST(BuildReportTest, NoLog) {
  const std::string page = report::BuildReport(kHead, {});
  EXPECT_NE(page.find("<dd id=\"logs\">0</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dd id=\"channels\">0</dd>"), std::string::npos);
  EXPECT_EQ(page.find("<svg"), std::string::npos);
}

TEST(BuildReportTest, RangeTooWideForADouble) {
  // From -1e308 to 1.7e308 the width overflows a double: the charts still
  // place every value.
  const std::vector<std::string> rows = {
      collect::HeaderRow({"Wide"}), collect::DataRow("d", "A", {"1e308"}),
      collect::DataRow("d", "B", {"-1e308"}), collect::DataRow("d", "C", {"0"}),
      collect::DataRow("d", "D", {"1.7e308"})};
  const std::string page = report::BuildReport(kHead, rows);
  EXPECT_EQ(CountOf(page, "<rect class=\"bar\""), 4u);
  EXPECT_EQ(CountOf(page, "<circle class=\"point\""), 4u);
  // Every coordinate is a plain number.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\b(x|y|cx|cy|x1|x2|y1|y2|width|height)="[^"0-9-])")));
  EXPECT_EQ(page.find("nan"), std::string::npos);
  EXPECT_EQ(page.find("inf"), std::string::npos);
}

TEST(BuildReportTest, ManyRowsDrawTheirDensity) {
  std::vector<std::string> rows = {collect::HeaderRow({"Rail"})};
  const int kRows = 50000;
  for (int i = 0; i < kRows; ++i) {
    const std::string value = i == 31337 ? "9.000" : i == 40000 ? "" : "3.3" + std::to_string(i % 10);
    rows.push_back(collect::DataRow("d", "U" + std::to_string(i), {value}));
  }
  const std::string page = report::BuildReport(kHead, rows);
  // Per shade one path of cells; no unit drawn as its own point.
  const std::size_t shades = CountOf(page, "<path class=\"density\"");
  EXPECT_GE(shades, 1u);
  EXPECT_LE(shades, 4u);
  EXPECT_EQ(CountOf(page, "<circle class=\"point\""), 0u);
  // The outlying unit lies beyond the axis: a marker at its edge, named.
  EXPECT_EQ(CountOf(Part(page, "<svg class=\"run chart\"", "</svg>"), "<path class=\"beyond\""), 1u);
  EXPECT_NE(page.find("<title>U31337, d: 9.00, outlying, beyond the axis</title>"),
            std::string::npos);
  // A band of columns names its units and their range.
  EXPECT_TRUE(std::regex_search(
      page, std::regex("<title>14\\d\\d units from U0, d to U14\\d\\d, d: 3\\.30 to 3\\.39</title>")));
  // The histogram: a bar per reading, and the outlier in the end bin on
  // its side, in the outliers' colour.
  EXPECT_EQ(CountOf(page, "<rect class=\"bar\""), 11u);
  EXPECT_EQ(CountOf(page, "<rect class=\"bar beyond\""), 1u);
  EXPECT_LT(page.size(), 200000u);
}

// The numbers of attribute `name` of every element that starts with
// `start` (such as "<circle class=\"point\""), in page order.
std::vector<double> Attributes(const std::string& page, const std::string& start,
                               const std::string& name) {
  std::vector<double> values;
  for (std::size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
    const std::size_t end = page.find('>', at);
    const std::size_t attribute = page.find(" " + name + "=\"", at);
    if (attribute < end) values.push_back(std::stod(page.substr(attribute + name.size() + 3)));
  }
  return values;
}

TEST(ChartsTest, ByTestTimeWithTheUndatedLast) {
  const std::vector<std::string> rows = {
      collect::HeaderRow({"Rail 5V"}),
      collect::DataRow("2024-03-07 10:00:00", "A", {"1.0"}),
      collect::DataRow("2024-03-05 08:00:00", "B", {"1.2"}),
      collect::DataRow("unknown", "C", {"1.1"}),
      collect::DataRow("2024-03-06 09:30:00", "D", {"1.3"}),
  };
  const std::string page = report::BuildReport(kHead, rows);
  EXPECT_NE(page.find("<dd id=\"tested\">2024-03-05 08:00:00 to 2024-03-07 10:00:00; 1 units "
                      "without a parsable date, charted last</dd>"),
            std::string::npos);
  // Every point's title has its date; the points stand in test order.
  const std::string run_chart = Part(page, "<svg class=\"run chart\"", "</svg>");
  std::vector<std::string> order;
  for (const char* unit : {"B, 2024-03-05 08:00:00: 1.2", "D, 2024-03-06 09:30:00: 1.3",
                           "A, 2024-03-07 10:00:00: 1.0", "C, unknown: 1.1"}) {
    EXPECT_NE(run_chart.find(std::string("<title>") + unit + "</title>"), std::string::npos)
        << unit;
  }
  EXPECT_LT(run_chart.find("<title>B, "), run_chart.find("<title>D, "));
  EXPECT_LT(run_chart.find("<title>D, "), run_chart.find("<title>A, "));
  EXPECT_LT(run_chart.find("<title>A, "), run_chart.find("<title>C, "));
  const std::vector<double> x = Attributes(run_chart, "<circle class=\"point\"", "cx");
  ASSERT_EQ(x.size(), 4u);  // in test order: B, D, A, then C
  EXPECT_LT(x[0], x[1]);
  EXPECT_LT(x[1], x[2]);
  EXPECT_LT(x[2], x[3]);
  // B and D lie 25.5 hours apart, D and A 24.5.
  EXPECT_NEAR((x[1] - x[0]) / (x[2] - x[1]), 25.5 / 24.5, 0.02);
  // Day ticks, and the undated units marked off.
  EXPECT_NE(run_chart.find(">03-06</text>"), std::string::npos);
  EXPECT_NE(run_chart.find(">03-07</text>"), std::string::npos);
  EXPECT_NE(run_chart.find(">undated 1</text>"), std::string::npos);
}

TEST(ChartsTest, HistogramBinsHoldWholeReadingSteps) {
  // 40 readings 0.001 apart, 25 units each: every bin holds as many
  // readings, so every bar is as high; 24 bins over them would alternate.
  std::vector<std::string> rows = {collect::HeaderRow({"Rail"})};
  for (int unit = 0; unit < 1000; ++unit) {
    char value[16];
    std::snprintf(value, sizeof value, "3.%03d", 300 + unit % 40);
    rows.push_back(collect::DataRow("d", "U" + std::to_string(unit), {value}));
  }
  const std::string histogram = Part(report::BuildReport(kHead, rows), "<svg class=\"histogram\"", "</svg>");
  const std::vector<double> counts = Attributes(histogram, "<rect class=\"bar\"", "data-count");
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(std::set<double>(counts.begin(), counts.end()).size(), 1u) << histogram;
  EXPECT_NE(histogram.find("bins of 0.002 (2 reading steps)"), std::string::npos) << histogram;

  // A 1 mV reference: a bar per reading, centred on it.
  rows = {collect::HeaderRow({"Ref 2V5"})};
  for (int unit = 0; unit < 300; ++unit) {
    rows.push_back(collect::DataRow("d", "U" + std::to_string(unit),
                                    {unit % 10 == 0 ? "2.499" : unit % 10 == 1 ? "2.501" : "2.500"}));
  }
  const std::string reference = Part(report::BuildReport(kHead, rows), "<svg class=\"histogram\"", "</svg>");
  EXPECT_NE(reference.find("<title>240 from 2.4995 to 2.5005</title>"), std::string::npos) << reference;
  EXPECT_NE(reference.find("<title>30 from 2.5005 to 2.5015</title>"), std::string::npos);
  // The normal curve over it.
  EXPECT_NE(reference.find("<polyline class=\"normal\""), std::string::npos);
}

TEST(ChartsTest, AnAllEqualChannelSaysSo) {
  std::vector<std::string> rows = {collect::HeaderRow({"Ref"})};
  for (int unit = 0; unit < 5; ++unit) {
    rows.push_back(collect::DataRow("d", "U" + std::to_string(unit), {"2.500"}));
  }
  const std::string page = report::BuildReport(kHead, rows);
  for (const char* chart : {"<svg class=\"run chart\"", "<svg class=\"histogram\""}) {
    const std::string svg = Part(page, chart, "</svg>");
    EXPECT_NE(svg.find(">every value is 2.500 (5)</text>"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("<circle"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("<rect class=\"bar\""), std::string::npos) << svg;
  }
}

TEST(ChartsTest, AWildValueSitsAtTheEdgeAndSqueezesNothing) {
  std::vector<std::string> rows = {collect::HeaderRow({"Rail"})};
  for (int unit = 0; unit < 200; ++unit) {
    rows.push_back(collect::DataRow("d", "U" + std::to_string(unit),
                                    {unit == 99 ? "1000.00" : "1.0" + std::to_string(unit % 10)}));
  }
  const std::string run_chart =
      Part(report::BuildReport(kHead, rows), "<svg class=\"run chart\"", "</svg>");
  EXPECT_NE(run_chart.find("<path class=\"beyond\""), std::string::npos);
  EXPECT_NE(run_chart.find("<title>U99, d: 1000.00, outlying, beyond the axis</title>"),
            std::string::npos);
  // The other values spread over most of the plot's height (176 pixels).
  const std::vector<double> y = Attributes(run_chart, "<circle class=\"point\"", "cy");
  ASSERT_EQ(y.size(), 199u);
  EXPECT_GT(*std::max_element(y.begin(), y.end()) - *std::min_element(y.begin(), y.end()), 90);
}

TEST(ChartsTest, LimitsDrawnAndFailingUnitsSquare) {
  std::vector<std::string> rows = {collect::HeaderRow({"Rail 5V", "Other"})};
  for (int unit = 0; unit < 50; ++unit) {
    rows.push_back(collect::DataRow("d", "U" + std::to_string(unit),
                                    {unit == 7 ? "5.21" : "5.0" + std::to_string(unit % 10), "1"}));
  }
  report::SpecLimits limits;
  limits.file = "limits.csv";
  limits.channels.push_back({"Rail 5V", 4.9, 5.2, 5.0, 2, "", ""});
  report::ReportOptions options;
  options.limits = &limits;
  const std::string page = report::BuildReport(kHead, rows, options);
  const std::string run_chart = Part(page, "<svg class=\"run chart\"", "</svg>");
  EXPECT_NE(run_chart.find("<title>lower test limit 4.90</title>"), std::string::npos);
  EXPECT_NE(run_chart.find("<title>upper test limit 5.20</title>"), std::string::npos);
  EXPECT_NE(run_chart.find("test limits from 4.90 to 5.20"), std::string::npos);
  // The failing unit a square, the others circles.
  EXPECT_EQ(CountOf(run_chart, "<rect class=\"failing\""), 1u);
  EXPECT_NE(run_chart.find("<title>U7, d: 5.21, out of its limits</title></rect>"), std::string::npos);
  EXPECT_EQ(CountOf(run_chart, "<circle class=\"point\""), 49u);
  const std::string histogram = Part(page, "<svg class=\"histogram\"", "</svg>");
  EXPECT_EQ(CountOf(histogram, "<line class=\"limit\""), 2u);
  // A channel without limits draws none.
  EXPECT_EQ(CountOf(page, "<line class=\"limit\""), 4u);
}

TEST(ChartsTest, OutlyingUnitsDifferInShape) {
  std::vector<std::string> rows = {collect::HeaderRow({"Rail"})};
  for (int unit = 0; unit < 20; ++unit) {
    rows.push_back(collect::DataRow("d", "U" + std::to_string(unit),
                                    {unit == 3 ? "1.30" : "1.0" + std::to_string(unit % 10)}));
  }
  const std::string run_chart =
      Part(report::BuildReport(kHead, rows), "<svg class=\"run chart\"", "</svg>");
  // A triangle, not a circle of another colour.
  EXPECT_NE(run_chart.find("<path class=\"outlier\" d=\"M"), std::string::npos) << run_chart;
  EXPECT_EQ(CountOf(run_chart, "<circle class=\"point\""), 19u);
}

TEST(ChartsTest, GroupsInTheirColours) {
  std::vector<std::string> rows = {collect::HeaderRow({"Sense"})};
  report::ReportOptions options;
  options.group_key = "Station ID";
  for (int unit = 0; unit < 20; ++unit) {
    rows.push_back(collect::DataRow("d", "U" + std::to_string(unit), {unit % 2 ? "3.31" : "3.29"}));
    options.groups.push_back(unit % 2 ? "NEST-B" : "NEST-A");
  }
  const std::string run_chart =
      Part(report::BuildReport(kHead, rows, options), "<svg class=\"run chart\"", "</svg>");
  EXPECT_EQ(CountOf(run_chart, "r=\"2.5\" fill=\"#0b3d91\""), 10u);
  EXPECT_EQ(CountOf(run_chart, "r=\"2.5\" fill=\"#8a3b00\""), 10u);
  EXPECT_NE(run_chart.find("<title>U1, d (NEST-B): 3.31</title>"), std::string::npos);
  EXPECT_NE(run_chart.find("\xE2\x96\xA0 NEST-A</tspan>"), std::string::npos);
  EXPECT_NE(run_chart.find("\xE2\x96\xA0 NEST-B</tspan>"), std::string::npos);
}

// A drifting column of 300 units a minute apart: values creeping up from
// 5.000 by 0.1 per unit in thousandths, with a small wobble.
std::vector<std::string> DriftRows() {
  std::vector<std::string> rows = {collect::HeaderRow({"Rail 5V", "Steady"})};
  for (int unit = 0; unit < 300; ++unit) {
    char date[32], drift[16], steady[16];
    std::snprintf(date, sizeof date, "2024-03-07 %02d:%02d:00", 8 + unit / 60, unit % 60);
    std::snprintf(drift, sizeof drift, "%.3f", 5 + 0.0001 * unit + 0.002 * ((unit * 7) % 5));
    std::snprintf(steady, sizeof steady, "%.3f", 1 + 0.002 * ((unit * 7) % 5));
    rows.push_back(collect::DataRow(date, "A" + std::to_string(1000 + unit), {drift, steady}));
  }
  return rows;
}

TEST(ChartsTest, SignalsListedAfterTheSummaryAndNamedInTheCharts) {
  const std::string page = report::BuildReport(kHead, DriftRows());
  const std::size_t signals = page.find("<h2 id=\"signals\">");
  ASSERT_NE(signals, std::string::npos);
  EXPECT_LT(page.find("<h2 id=\"summary\">"), signals);
  EXPECT_LT(signals, page.find("<h2 id=\"outliers\">"));
  EXPECT_TRUE(std::regex_search(
      page, std::regex("<li data-channel=\"0\"><a href=\"#channel-0\">0 Rail 5V</a>: \\d+ "
                       "subgroup means in a row above the centre from unit A1\\d+, 2024-03-07 "
                       "\\d\\d:\\d\\d:00</li>")))
      << Part(page, "<h2 id=\"signals\">", "<h2 id=\"outliers\">");
  EXPECT_EQ(page.find("<li data-channel=\"1\""), std::string::npos);
  EXPECT_NE(page.find("<p id=\"quiet\">No signal on the other 1 channels.</p>"), std::string::npos);
  // The charts' text alternatives name the channel and say what they show.
  EXPECT_NE(page.find("<svg class=\"run chart\" width=\"640\" height=\"236\" viewBox=\"0 0 640 "
                      "236\" role=\"img\" aria-label=\"Run chart of Rail 5V\">"),
            std::string::npos);
  const std::string control = Part(page, "<svg class=\"control chart\"", "</svg>");
  EXPECT_NE(control.find("aria-label=\"Control chart of Rail 5V\""), std::string::npos);
  EXPECT_TRUE(std::regex_search(control, std::regex("<desc>The means of subgroups of 7 units of "
                                                    "Rail 5V in test order, 43 points; centre "
                                                    "5\\.\\d+, control limits .* from the first "
                                                    "140 units; \\d+ signals?, the first ")))
      << control;
  EXPECT_NE(control.find("<circle class=\"signal\""), std::string::npos);
  const std::string steady = Part(page, "aria-label=\"Control chart of Steady\"", "</svg>");
  EXPECT_NE(steady.find("; no signal."), std::string::npos);
  EXPECT_EQ(steady.find("<circle class=\"signal\""), std::string::npos);
}

// The `name` attribute's number of each element beginning `start` in
// `svg`, with the element's text (up to its next "<").
std::vector<std::pair<double, std::string>> Elements(const std::string& svg, const std::string& start,
                                                     const std::string& name) {
  std::vector<std::pair<double, std::string>> found;
  for (std::size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1)) {
    const std::size_t end = svg.find('>', at);
    const std::size_t attribute = svg.find(" " + name + "=\"", at);
    if (attribute > end) continue;
    found.emplace_back(std::stod(svg.substr(attribute + name.size() + 3)),
                       svg.substr(end + 1, svg.find('<', end) - end - 1));
  }
  return found;
}

TEST(ChartsTest, ControlChartReadsWithoutHovering) {
  // 100 units charted one by one, limits from the first 50: a step of
  // about 1.4 sigma over units 60 to 89 (a run above the centre), and two
  // units far beyond any reasonable axis, 96 above and 98 below.
  std::vector<std::string> rows = {collect::HeaderRow({"Rail"})};
  for (int unit = 0; unit < 100; ++unit) {
    char date[32], value[16];
    std::snprintf(date, sizeof date, "2024-03-07 %02d:%02d:00", 8 + unit / 60, unit % 60);
    double v = 5 + 0.001 * ((unit * 7) % 5) + (unit >= 60 && unit < 90 ? 0.003 : 0);
    if (unit == 95) v = 6;
    if (unit == 97) v = 4;
    std::snprintf(value, sizeof value, "%.3f", v);
    rows.push_back(collect::DataRow(date, "U" + std::to_string(unit), {value}));
  }
  report::ReportOptions options;
  options.baseline = 50;
  const std::string control =
      Part(report::BuildReport(kHead, rows, options), "<svg class=\"control chart\"", "</svg>");
  const std::string means =
      control.substr(0, control.find("<rect class=\"plot\"", control.find("<rect class=\"plot\"") + 1));
  const auto x_of = [](double point) { return 64 + (point + 0.5) * 568 / 100; };

  // Round values on the value axis, placed where the data put them: the
  // centre line lies where the axis puts the centre's value.
  const auto ticks = Elements(means, "<text class=\"axis\"", "y");
  ASSERT_GE(ticks.size(), 3u) << means;
  std::vector<std::pair<double, double>> value_at;  // value, y
  for (const auto& [y, text] : ticks) value_at.emplace_back(std::stod(text), y - 4);
  const auto [v0, y0] = value_at.front();
  const auto [v1, y1] = value_at.back();
  const double step = value_at[1].first - v0;
  for (std::size_t i = 1; i < value_at.size(); ++i) {
    EXPECT_NEAR(value_at[i].first - value_at[i - 1].first, step, 1e-9) << means;
  }
  const auto centre = Elements(means, "<line class=\"centre\"", "y1");
  ASSERT_EQ(centre.size(), 1u);
  const std::string centre_title = Part(means, "<line class=\"centre\"", "</title>");
  const double centre_value = std::stod(centre_title.substr(centre_title.find("centre ") + 7));
  EXPECT_NEAR(y0 + (centre_value - v0) / (v1 - v0) * (y1 - y0), centre.front().first, 1.0) << means;
  // The limits' values stand on their lines, for a printout.
  EXPECT_TRUE(std::regex_search(means, std::regex("<text class=\"line-label\"[^>]*>UCL 5\\.\\d{4}</text>")));
  EXPECT_TRUE(std::regex_search(means, std::regex("<text class=\"line-label\"[^>]*>LCL 4\\.99\\d\\d</text>")));

  // The units beyond the frame: each a marker at its edge, counted.
  EXPECT_EQ(CountOf(means, "<path class=\"beyond\""), 2u) << means;
  EXPECT_NE(means.find("<title>unit 96, from unit U95, 2024-03-07 09:35:00: 6.000, beyond the frame"),
            std::string::npos);
  EXPECT_NE(means.find("<title>unit 98, from unit U97, 2024-03-07 09:37:00: 4.000, beyond the frame"),
            std::string::npos);
  EXPECT_NE(means.find(">\xE2\x96\xB2 1 above the frame</text>"), std::string::npos);
  EXPECT_NE(means.find(">\xE2\x96\xBC 1 below the frame</text>"), std::string::npos);
  EXPECT_NE(control.find("; 2 values beyond the frame (1 above, 1 below), marked at its edge."),
            std::string::npos);

  // The run above the centre (from unit 59, which happens to read above
  // it too) is marked from its first unit to its last.
  bool run_marked = false;
  for (std::size_t at = means.find("<rect class=\"extent\""); at != std::string::npos;
       at = means.find("<rect class=\"extent\"", at + 1)) {
    const std::string rect = means.substr(at, means.find("</rect>", at) - at);
    std::smatch run;
    if (!std::regex_search(rect, run, std::regex("(\\d+) in a row above the centre from unit U(\\d+)"))) {
      continue;
    }
    const int first = std::stoi(run[2]), last = first + std::stoi(run[1]) - 1;
    EXPECT_GE(first, 58);
    EXPECT_GE(last, 89);
    const double x = std::stod(rect.substr(rect.find(" x=\"") + 4));
    const double width = std::stod(rect.substr(rect.find(" width=\"") + 8));
    EXPECT_LE(x, x_of(first)) << rect;
    EXPECT_GT(x, x_of(first - 1)) << rect;
    EXPECT_GE(x + width, x_of(last)) << rect;
    EXPECT_LT(x + width, x_of(last + 1)) << rect;
    run_marked = true;
  }
  EXPECT_TRUE(run_marked) << means;
}

TEST(ChartsTest, TwoGroupsOfValuesStayTwoBands) {
  // 10,000 units alternating between about 1.0 and about 2.0: no density
  // cell covers the middle (1.5, the plot's middle row at y 100), where a
  // span from the least to the greatest value per column would.
  std::vector<std::string> rows = {collect::HeaderRow({"Sense"})};
  for (int unit = 0; unit < 10000; ++unit) {
    const int wobble = unit % 3;
    const std::string value = unit % 2 ? "2.0" + std::to_string(wobble) : "1.0" + std::to_string(2 - wobble);
    rows.push_back(collect::DataRow("d", "U" + std::to_string(unit), {value}));
  }
  const std::string run_chart =
      Part(report::BuildReport(kHead, rows), "<svg class=\"run chart\"", "</svg>");
  std::size_t above = 0, below = 0;
  // Strokes: "M65 40v6" starts a column, "m0 10v4" goes on down it.
  const std::regex stroke("([Mm])([\\d.]+) (\\d+)v(\\d+)");
  int y = 0;
  for (std::sregex_iterator it(run_chart.begin(), run_chart.end(), stroke), end; it != end; ++it) {
    const int top = (*it)[1] == "M" ? std::stoi((*it)[3]) : y + std::stoi((*it)[3]);
    const int height = std::stoi((*it)[4]);
    y = top + height;
    EXPECT_FALSE(top <= 100 && top + height > 100) << it->str();
    (top + height <= 100 ? above : below) += 1;
  }
  EXPECT_GT(above, 200u);
  EXPECT_GT(below, 200u);
}

// The run chart's density cells as painted, later strokes over earlier
// ones: each cell's top-left corner (x, y) and its colour.
std::map<std::pair<double, int>, std::string> PaintedCells(const std::string& run_chart) {
  std::map<std::pair<double, int>, std::string> cells;
  const std::regex path("<path class=\"density\"[^>]* stroke=\"([^\"]+)\"[^>]* d=\"([^\"]+)\"");
  const std::regex stroke("([Mm])([\\d.]+) (\\d+)v(\\d+)");
  for (std::sregex_iterator p(run_chart.begin(), run_chart.end(), path), end; p != end; ++p) {
    const std::string colour = (*p)[1], d = (*p)[2];
    double x = 0;
    int y = 0;
    for (std::sregex_iterator it(d.begin(), d.end(), stroke); it != end; ++it) {
      if ((*it)[1] == "M") {
        x = std::stod((*it)[2]);
        y = std::stoi((*it)[3]);
      } else {
        y += std::stoi((*it)[3]);
      }
      for (const int top = y; y < top + std::stoi((*it)[4]); ++y) cells[{x, y}] = colour;
    }
  }
  return cells;
}

TEST(ChartsTest, GroupsPaintTheirDensityWithoutHiddenStrokes) {
  // 8,000 units on four stations in turn: ST1 reads about 7, the other
  // three about 5, side by side, so that only ST4's strokes show there.
  std::vector<std::string> rows = {collect::HeaderRow({"Sense"})};
  report::ReportOptions grouped;
  grouped.group_key = "Station ID";
  Normal normal(34);
  for (int unit = 0; unit < 8000; ++unit) {
    char value[16];
    std::snprintf(value, sizeof value, "%.3f", (unit % 4 ? 5 : 7) + 0.2 * normal());
    rows.push_back(collect::DataRow("d", "U" + std::to_string(unit), {value}));
    grouped.groups.push_back("ST" + std::to_string(unit % 4 + 1));
  }
  const std::string plain_chart =
      Part(report::BuildReport(kHead, rows), "<svg class=\"run chart\"", "</svg>");
  const std::string grouped_chart =
      Part(report::BuildReport(kHead, rows, grouped), "<svg class=\"run chart\"", "</svg>");
  const auto plain = PaintedCells(plain_chart);
  const auto painted = PaintedCells(grouped_chart);
  // Every unit's cell is painted, grouped or not; ST1's cells (the upper
  // band, y up to 100) in ST1's colours, which the plain chart uses too.
  std::set<std::string> first_colours;
  for (const auto& [cell, colour] : plain) first_colours.insert(colour);
  ASSERT_EQ(painted.size(), plain.size());
  std::size_t upper = 0;
  for (const auto& [cell, colour] : plain) {
    ASSERT_EQ(painted.count(cell), 1u) << cell.first << " " << cell.second;
    const bool first = first_colours.count(painted.at(cell)) != 0;
    EXPECT_EQ(first, cell.second < 100) << cell.first << " " << cell.second;
    upper += cell.second < 100;
  }
  EXPECT_GT(upper, 150u);
  EXPECT_GT(plain.size() - upper, 600u);
  // Strokes that a later group covers are left out: the four groups cost
  // the density about what the plain chart's costs, not a band per group.
  std::size_t plain_bytes = 0, grouped_bytes = 0;
  const std::regex path("<path class=\"density\"[^>]*>");
  for (std::sregex_iterator p(plain_chart.begin(), plain_chart.end(), path), end; p != end; ++p) {
    plain_bytes += p->length();
  }
  for (std::sregex_iterator p(grouped_chart.begin(), grouped_chart.end(), path), end; p != end; ++p) {
    grouped_bytes += p->length();
  }
  EXPECT_LT(grouped_bytes, plain_bytes * 13 / 10) << grouped_bytes << " against " << plain_bytes;
}

TEST(BuildReportTest, LimitsFailuresAndYield) {
  const std::vector<std::string> rows = {
      collect::HeaderRow({"Rail 5V", "Ref", "Free", "Flat"}),
      collect::DataRow("d", "U1", {"5.00", "2.50", "1", "2.5"}),
      collect::DataRow("d", "U2", {"5.20", "2.50", "1", "2.5"}),
      collect::DataRow("d", "U3", {"", "2.30", "9", "2.5"}),
      collect::DataRow("d", "U4", {"5.01", "n/a", "1", "2.5"}),
      collect::DataRow("d", "U5", {"4.99", "2.51", "1", "2.5"}),
      collect::DataRow("d", "U6", {"5.00"}),
  };
  const report::SpecLimits limits = report::ParseLimits(
      "channel,low,high\nRail 5V,4.90,5.10\nRef,2.40,\nUnknown,1,2\n", "dir/limits.csv");
  report::ReportOptions options;
  options.limits = &limits;
  const std::string page = report::BuildReport(kHead, rows, options);
  EXPECT_NE(page.find("<dd id=\"limits\">dir/limits.csv (2 channels limited)</dd>"),
            std::string::npos);
  EXPECT_NE(page.find("<dd id=\"yield\">2 of 6 units pass (33.33&#160;%)</dd>"),
            std::string::npos);
  // Every failing unit with each channel it fails and why, an empty or
  // text value or none at all included.
  const std::string mark = "<span class=\"mark\">&#10007;</span>&#160;";
  const std::string rail = "<a href=\"#channel-0\">0 Rail 5V</a>";
  const std::string ref = "<a href=\"#channel-1\">1 Ref</a>";
  const std::string expected[] = {
      "<tr><td>U2</td><td>d</td><td>" + rail + "</td><td>" + mark + "5.20 (above 5.10)</td></tr>",
      "<tr><td>U3</td><td>d</td><td>" + rail + "<br>" + ref + "</td><td>" + mark + "empty<br>" +
          mark + "2.30 (below 2.40)</td></tr>",
      "<tr><td>U4</td><td>d</td><td>" + ref + "</td><td>" + mark +
          "text &#8220;n/a&#8221;</td></tr>",
      "<tr><td>U6</td><td>d</td><td>" + ref + "</td><td>" + mark + "no value</td></tr>",
  };
  std::size_t at = page.find("<table class=\"failing\">");
  ASSERT_NE(at, std::string::npos);
  for (const std::string& row : expected) {
    const std::size_t found = page.find(row, at);
    EXPECT_NE(found, std::string::npos) << row;
    if (found != std::string::npos) at = found;  // in this order
  }
  EXPECT_EQ(CountOf(page, "<tr><td>U1</td>") + CountOf(page, "<tr><td>U5</td>"), 0u);
  // Per channel: limits, failures, yield; a one-sided limit gives its side.
  EXPECT_NE(page.find("<td class=\"n\">4.90</td><td class=\"n\">5.10</td><td class=\"n flag\">" +
                      mark + "2</td><td class=\"n\">66.66&#160;%</td>"),
            std::string::npos);
  EXPECT_NE(page.find("title=\"4 values, lower limit only\""), std::string::npos);
  // An all-equal channel says so.
  EXPECT_NE(page.find("Flat</a> <span class=\"note\">(all 5 equal)</span>"), std::string::npos);
  // Without limits: no failing units, no yield.
  const std::string plain = report::BuildReport(kHead, rows);
  EXPECT_EQ(plain.find("id=\"failing\""), std::string::npos);
  EXPECT_EQ(plain.find("id=\"yield\""), std::string::npos);
}

TEST(BuildReportTest, YieldIsCutNotRounded) {
  // 57 of 100 is 57.00 % (0.57 * 10000 is 5699.999... as a double); 1,999
  // of 2,000 is 99.95 %, never rounded up to a yield it does not have.
  struct Case {
    int units, failing;
    std::string yield;
  } cases[] = {{100, 43, "57 of 100 units pass (57.00&#160;%)"},
               {2000, 1, "1999 of 2000 units pass (99.95&#160;%)"}};
  const report::SpecLimits limits = report::ParseLimits("channel,low,high\nA,,1\n", "l.csv");
  report::ReportOptions options;
  options.limits = &limits;
  for (const Case& c : cases) {
    std::vector<std::string> rows = {collect::HeaderRow({"A"})};
    for (int i = 0; i < c.units; ++i) {
      rows.push_back(collect::DataRow("d", "U" + std::to_string(i), {i < c.failing ? "2" : "0"}));
    }
    const std::string page = report::BuildReport(kHead, rows, options);
    EXPECT_NE(page.find("<dd id=\"yield\">" + c.yield + "</dd>"), std::string::npos) << c.yield;
  }
}

TEST(BuildReportTest, SummaryAndTriageWorstFirst) {
  // Three limited channels: B's values sit near its limit (Ppk 0.7, not
  // capable) but none fails; A is capable (Ppk 23) but one unit has no
  // value; C is capable (Ppk 20) and clean.
  std::vector<std::string> rows = {collect::HeaderRow({"A", "B", "C"})};
  for (int i = 0; i < 40; ++i) {
    const std::string noise = std::to_string(i % 5);
    rows.push_back(collect::DataRow("d", "U" + std::to_string(i),
                                    {i == 7 ? "" : "1.0" + noise,
                                     "1.9" + std::to_string(5 + i % 5), "1.1" + noise}));
  }
  const report::SpecLimits limits =
      report::ParseLimits("channel,low,high\nA,0,2\nB,0,2\nC,0,2\n", "l.csv");
  report::ReportOptions options;
  options.limits = &limits;
  const std::string page = report::BuildReport(kHead, rows, options);
  const auto order_in = [&](const std::string& table) {
    const std::size_t start = page.find("<table class=\"" + table + "\">");
    const std::size_t end = page.find("</table>", start);
    std::string order;
    for (std::size_t at = page.find("<tr><td", start); at < end;
         at = page.find("<tr><td", at + 1)) {
      order += page[page.find("href=\"#channel-", at) + 15];
    }
    return order;
  };
  // Triage by what needs action: A's unit without a value fails, before B,
  // whose units all pass however near its limit they sit.
  EXPECT_EQ(order_in("triage"), "012");
  // The summary by Ppk alone.
  EXPECT_EQ(order_in("summary"), "120");
}

TEST(BuildReportTest, OutliersPerChannelCappedAndGroupedByUnit) {
  // 60 units; channel A has 25 far out (20 listed, 5 counted), and U0 is
  // far out on A (farthest) and on B: one row for it.
  std::vector<std::string> rows = {collect::HeaderRow({"A", "B"})};
  for (int i = 0; i < 60; ++i) {
    const std::string noise = "1.0" + std::to_string(i % 3);
    const std::string a = i == 0 ? "50.00" : i < 25 ? std::to_string(5 + i) + ".00" : noise;
    rows.push_back(collect::DataRow("d", "U" + std::to_string(i), {a, i == 0 ? "7.00" : noise}));
  }
  const std::string page = report::BuildReport(kHead, rows);
  const std::size_t table = page.find("<table class=\"outliers\">");
  ASSERT_NE(table, std::string::npos);
  const std::string listed = page.substr(table, page.find("</table>", table) - table);
  EXPECT_EQ(CountOf(listed, "<tr><td>U") + CountOf(listed, "<tr class=\"beyond\"><td>U"), 20u);
  // The largest scores come first; U0's row names both its channels.
  EXPECT_LT(listed.find("<td>U0</td>"), listed.find("<td>U24</td>"));
  EXPECT_LT(listed.find("<td>U24</td>"), listed.find("<td>U23</td>"));
  EXPECT_NE(listed.find("<td>U0</td><td>d</td><td><a href=\"#channel-0\">0 A</a><br>"
                        "<a href=\"#channel-1\">1 B</a></td>"),
            std::string::npos);
  EXPECT_NE(listed.find("<a href=\"#channel-0\">0 A</a>: 5 more outlying units, not listed"),
            std::string::npos);
  EXPECT_EQ(listed.find("<td>U4</td>"), std::string::npos);  // among the 5 not listed
  // Printed, a long list keeps its first rows.
  EXPECT_EQ(CountOf(listed, "<tr class=\"beyond\">"), 10u);
  EXPECT_NE(page.find("@media print {"), std::string::npos);
  EXPECT_NE(page.find("  tr.beyond { display: none; }"), std::string::npos);
}

// `units` readings of a normal process around `mean` with deviation `sd`,
// written with `decimals` digits, from a fixed seed: the same on every
// machine (the standard's engines are fully specified; its distributions
// are not, so the normal values are made here by Box and Muller).
std::vector<std::string> NormalReadings(std::size_t units, double mean, double sd, int decimals,
                                        unsigned seed) {
  std::mt19937 engine(seed);
  const auto uniform = [&] { return (engine() + 0.5) / 4294967296.0; };
  std::vector<std::string> readings;
  for (std::size_t i = 0; i < units; ++i) {
    const double z = std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, mean + sd * z);
    readings.push_back(text);
  }
  return readings;
}

// The table of `columns` (one a channel, each a reading a unit), the units
// a minute apart in row order.
std::vector<std::string> TableOf(const std::vector<std::string>& names,
                                 const std::vector<std::vector<std::string>>& columns) {
  std::vector<std::string> rows = {collect::HeaderRow(names)};
  for (std::size_t unit = 0; unit < columns[0].size(); ++unit) {
    std::vector<std::string> values;
    for (const auto& column : columns) values.push_back(column[unit]);
    char date[64];
    std::snprintf(date, sizeof date, "2024-03-%.2zu %.2zu:%.2zu:00", 1 + unit / 1440,
                  unit / 60 % 24, unit % 60);
    rows.push_back(collect::DataRow(date, "U" + std::to_string(unit), values));
  }
  return rows;
}

// The text between `from` and the next `to` after it.
std::string Between(const std::string& page, const std::string& from, const std::string& to) {
  const std::size_t start = page.find(from);
  if (start == std::string::npos) return "";
  return page.substr(start, page.find(to, start) - start);
}

TEST(FormatTest, SharesAndIndicesAreCutNeverRoundedUp) {
  struct Case {
    double share;
    int decimals;
    std::string text;
  } shares[] = {
      {1999.0 / 2000, 1, "99.9&#160;%"},   // one failure is never 100.0 %
      {1999.0 / 2000, 2, "99.95&#160;%"},
      {0.9966, 1, "99.6&#160;%"},
      {0.9996, 2, "99.96&#160;%"},        // 0.9996 is a hair below itself
      {0.57, 2, "57.00&#160;%"},
      {1, 1, "100.0&#160;%"},
      {0, 1, "0.0&#160;%"},
  };
  for (const Case& c : shares) {
    EXPECT_EQ(report::CutPercent(c.share, c.decimals), c.text) << c.share;
  }
  struct Index {
    double value;
    std::string text;
  } indices[] = {
      {1.3296, "1.32"}, {0.9996, "0.99"}, {1.33, "1.33"}, {1.0, "1.00"},
      {2.679, "2.67"},  {-0.123, "-0.13"}, {0.004, "0.00"},
  };
  for (const Index& c : indices) EXPECT_EQ(report::CutIndex(c.value), c.text) << c.value;
}

TEST(BuildReportTest, GroupYieldsAreCut) {
  // Two stations: ST1 fails 1 unit of 2,000 (99.95 %), ST2 5 of 1,500
  // (99.67 %); neither may read as more than it is.
  std::vector<std::string> readings, groups;
  for (int unit = 0; unit < 3500; ++unit) {
    const bool st1 = unit < 2000;
    const bool fails = st1 ? unit == 10 : unit % 300 == 7;
    readings.push_back(fails ? "9.0" : "1." + std::to_string(unit % 10));
    groups.push_back(st1 ? "ST1" : "ST2");
  }
  const std::vector<std::string> rows = TableOf({"A"}, {readings});
  const report::SpecLimits limits = report::ParseLimits("channel,low,high\nA,0,2\n", "l.csv");
  report::ReportOptions options;
  options.limits = &limits;
  options.group_key = "Station";
  options.groups = groups;
  const std::string page = report::BuildReport(kHead, rows, options);
  const std::string table = Between(page, "id=\"groups\"", "</table>");
  EXPECT_NE(table.find("<td>ST1</td><td class=\"n\">2000</td><td class=\"n\">2000</td>"),
            std::string::npos);
  EXPECT_NE(table.find("<td class=\"n\">99.9&#160;%</td>"), std::string::npos) << table;
  EXPECT_NE(table.find("<td class=\"n\">99.6&#160;%</td>"), std::string::npos) << table;
  EXPECT_EQ(table.find("100.0"), std::string::npos);
  EXPECT_EQ(table.find("99.7"), std::string::npos);
}

TEST(BuildReportTest, IndicesMarkedAgainstBothThresholds) {
  // Three channels of the same 40 readings (1 +/- 0.1 alternating: mean 1,
  // standard deviation 0.10127) against limits that put Ppk at 0.82
  // (below 1.00: strongly marked), 1.13 (below 1.33: marked) and 3.29
  // (not marked).
  std::vector<std::string> readings;
  for (int unit = 0; unit < 40; ++unit) readings.push_back(unit % 2 ? "1.10" : "0.90");
  const std::vector<std::string> rows = TableOf({"Poor", "Fair", "Good"},
                                                 {readings, readings, readings});
  const report::SpecLimits limits = report::ParseLimits(
      "channel,low,high\nPoor,0.75,1.25\nFair,0.6537,1.3463\nGood,0,2\n", "l.csv");
  report::ReportOptions options;
  options.limits = &limits;
  const std::string page = report::BuildReport(kHead, rows, options);
  const std::string strong = "<span class=\"mark\">&#10007;</span>&#160;";
  const std::string weak = "<span class=\"mark\">&#9651;</span>&#160;";
  struct Case {
    std::string channel, ppk;
  } cases[] = {
      {"0 Poor", "<td class=\"n flag\" title=\"40 values\">" + strong + "0.82"},
      {"1 Fair", "<td class=\"n low\" title=\"40 values\">" + weak + "1.13"},
      {"2 Good", "<td class=\"n\" title=\"40 values\">3.29"},
  };
  for (const Case& c : cases) {
    const std::string row = Between(page, c.channel + "</a></td><td class=\"spark\">", "</tr>");
    EXPECT_NE(row.find(c.ppk), std::string::npos) << c.channel << ": " << row;
  }
  // The page says both thresholds.
  EXPECT_NE(page.find("&#9651;</span>&#160;below 1.33"), std::string::npos);
  EXPECT_NE(page.find("&#10007;</span>&#160;below 1.00"), std::string::npos);
}

TEST(BuildReportTest, IndicesShowTheirLowerConfidenceBound) {
  // The normal approximation: at 31 values a Cpk of 1.33 may be as low as
  // 1.03; at 2,000 values 1.33 stays near itself.
  struct Case {
    double index;
    std::size_t values;
    double bound;
  } cases[] = {{1.33, 31, 1.0309}, {1.33, 2000, 1.2933}, {0.5, 10, 0.2399}, {2.0, 100, 1.7598}};
  for (const Case& c : cases) {
    EXPECT_NEAR(report::IndexLowerBound(c.index, c.values), c.bound, 5e-4) << c.index;
  }
  EXPECT_TRUE(std::isnan(report::IndexLowerBound(1.0, 1)));
  // On the page: 40 alternating readings, Ppk 1.1398 from 40 values (fewer
  // than 100: marked) may be as low as 0.91; 150 such readings give Ppk
  // 1.1504 and a bound of 1.03, unmarked.
  for (const auto& [units, cell] :
       {std::pair{40, "1.13&#8224; <span class=\"bound\">(&#8805;&#160;0.91)</span>"},
        std::pair{150, "1.15 <span class=\"bound\">(&#8805;&#160;1.03)</span>"}}) {
    std::vector<std::string> readings;
    for (int unit = 0; unit < units; ++unit) readings.push_back(unit % 2 ? "1.10" : "0.90");
    const std::vector<std::string> rows = TableOf({"Fair"}, {readings});
    const report::SpecLimits limits =
        report::ParseLimits("channel,low,high\nFair,0.6537,1.3463\n", "l.csv");
    report::ReportOptions options;
    options.limits = &limits;
    const std::string page = report::BuildReport(kHead, rows, options);
    const std::string row = Between(page, "0 Fair</a></td><td class=\"spark\">", "</tr>");
    EXPECT_NE(row.find(cell), std::string::npos) << units << ": " << row;
  }
}

TEST(BuildReportTest, SparklinesDrawnToScaleWithEachPointsRange) {
  // Two stable channels of 2,000 units (sigma 0.01), one with limits 10
  // sigma out, one without; in both 300 units from unit 800 on stuck at
  // 5.000. The noise keeps to a small part of the picture (its means
  // moved across all of its 20 pixels when scaled to their own range),
  // and the stuck stretch leaves a gap in the strokes of the units' range.
  std::vector<std::string> limited = NormalReadings(2000, 5, 0.01, 3, 5);
  std::vector<std::string> free = NormalReadings(2000, 5, 0.01, 3, 6);
  for (std::size_t unit = 800; unit < 1100; ++unit) limited[unit] = free[unit] = "5.000";
  const std::vector<std::string> rows = TableOf({"Limited", "Free"}, {limited, free});
  const report::SpecLimits limits =
      report::ParseLimits("channel,low,high\nLimited,4.9,5.1\n", "l.csv");
  report::ReportOptions options;
  options.limits = &limits;
  const std::string page = report::BuildReport(kHead, rows, options);
  struct Case {
    std::string channel, range;
    double most_span;  // of the means' line, in pixels
  } cases[] = {
      {"0 Limited", "drawn from 4.9000 to 5.1000 (the test limits)", 2.5},
      {"1 Free", "drawn from 4.9", 6.0},
  };
  // The text after `from` up to the next `to`.
  const auto after = [](const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t start = text.find(from);
    if (start == std::string::npos) return std::string();
    return text.substr(start + from.size(), text.find(to, start + from.size()) - start - from.size());
  };
  for (const Case& c : cases) {
    const std::string spark =
        Between(Between(page, c.channel + "</a></td><td class=\"spark\">", "</tr>"), "<svg", "</svg>");
    EXPECT_NE(spark.find(c.range), std::string::npos) << spark;
    std::vector<double> ys;
    const std::string points = after(spark, "<polyline points=\"", "\"");
    for (std::size_t at = points.find(','); at != std::string::npos; at = points.find(',', at + 1)) {
      ys.push_back(std::stod(points.substr(at + 1)));
    }
    ASSERT_EQ(ys.size(), 116u) << spark;
    const auto [low, high] = std::minmax_element(ys.begin(), ys.end());
    EXPECT_LE(*high - *low, c.most_span) << c.channel << ": " << points;
    // Each column's range a stroke "Mx y1Vy2", within the picture; none
    // where every unit of a column reads the same.
    const std::string strokes = after(spark, "<path class=\"spark-range\" d=\"", "\"");
    std::vector<double> xs;
    for (std::size_t at = strokes.find('M'); at != std::string::npos; at = strokes.find('M', at + 1)) {
      double x = 0, top = 0, bottom = 0;
      ASSERT_EQ(std::sscanf(strokes.c_str() + at, "M%lf %lfV%lf", &x, &top, &bottom), 3) << strokes;
      EXPECT_GE(top, 2);
      EXPECT_LE(bottom, 22);
      EXPECT_LT(top, bottom);
      xs.push_back(x);
    }
    ASSERT_GE(xs.size(), 90u) << c.channel << ": " << spark;
    // The widest gap between strokes: the stuck units, 40 % to 55 % of
    // the way along 116 pixels from x 2.
    double gap_from = 0, gap = 0;
    for (std::size_t i = 1; i < xs.size(); ++i) {
      if (xs[i] - xs[i - 1] > gap) gap = xs[i] - xs[i - 1], gap_from = xs[i - 1];
    }
    EXPECT_GE(gap, 10) << c.channel << ": " << strokes;
    EXPECT_NEAR(gap_from, 2 + 116 * 0.4, 2) << c.channel;
    EXPECT_NEAR(gap_from + gap, 2 + 116 * 0.55, 2) << c.channel;
  }
}

TEST(BuildReportTest, LimitsShownAsTheFileWritesThem) {
  // Readings of 3 decimals, limits of 4: a failure reads "above 5.0145",
  // not "above 5.014" (which 5.015 would not even pass).
  std::vector<std::string> readings = NormalReadings(50, 4.980, 0.004, 3, 11);
  readings[20] = "5.015";
  readings[30] = "4.946";
  const std::vector<std::string> rows = TableOf({"Rail"}, {readings});
  const report::SpecLimits limits =
      report::ParseLimits("channel,low,high\nRail, 4.9465 ,5.0145\n", "l.csv");
  report::ReportOptions options;
  options.limits = &limits;
  const std::string page = report::BuildReport(kHead, rows, options);
  for (const std::string& text :
       {std::string("5.015 (above 5.0145)"), std::string("4.946 (below 4.9465)"),
        std::string("<td class=\"n\">4.9465</td><td class=\"n\">5.0145</td>")}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(page.find("5.014)"), std::string::npos);
  EXPECT_EQ(page.find(">5.014<"), std::string::npos);
}

TEST(BuildReportTest, TriageRanksWhatNeedsAction) {
  // 400 units, sigma 0.01 around 5.000, limits 4.9 to 5.1. Glitch: one
  // reading of 9.000 (one failure; its Ppk falls to 0.16 while the other
  // 399 have 3.3). Loss: 40 units without a value (10 % of the yield).
  // Shift: +3 sigma from unit 240 on (signals, no failure). Clean: nothing.
  std::vector<std::string> glitch = NormalReadings(400, 5, 0.01, 3, 1);
  glitch[150] = "9.000";
  std::vector<std::string> loss = NormalReadings(400, 5, 0.01, 3, 2);
  for (std::size_t unit = 5; unit < 400; unit += 10) loss[unit] = "";
  std::vector<std::string> shift = NormalReadings(240, 5, 0.01, 3, 3);
  for (const std::string& value : NormalReadings(160, 5.03, 0.01, 3, 4)) shift.push_back(value);
  const std::vector<std::string> clean = NormalReadings(400, 5, 0.01, 3, 5);
  const std::vector<std::string> rows =
      TableOf({"Clean", "Shift", "Glitch", "Loss"}, {clean, shift, glitch, loss});
  const report::SpecLimits limits = report::ParseLimits(
      "channel,low,high\nClean,4.9,5.1\nShift,4.9,5.1\nGlitch,4.9,5.1\nLoss,4.9,5.1\n", "l.csv");
  report::ReportOptions options;
  options.limits = &limits;
  const std::string page = report::BuildReport(kHead, rows, options);
  const std::string triage = Between(page, "<table class=\"triage\">", "</table>");
  std::string order;
  for (std::size_t at = triage.find("<tr><td"); at != std::string::npos;
       at = triage.find("<tr><td", at + 1)) {
    order += triage[triage.find("href=\"#channel-", at) + 15];
  }
  EXPECT_EQ(order, "3210");  // Loss, Glitch, Shift, Clean
  // Beside the glitch's Ppk, the robust one of the other readings.
  const std::string row = Between(triage, "2 Glitch</a>", "</tr>");
  EXPECT_NE(row.find("robust 3."), std::string::npos) << row;
  EXPECT_EQ(Between(triage, "0 Clean</a>", "</tr>").find("robust"), std::string::npos);
}

TEST(BuildReportTest, FlaggedUnitsOneRowPerFinding) {
  // Every way to fail, with the value as the table holds it; quotes in a
  // CSN doubled. Per channel its failures, then its outlying units.
  const std::vector<std::string> rows = {
      collect::HeaderRow({"Rail 5V", "Ref"}),
      collect::DataRow("d1", "U1", {"5.00", "2.50"}),
      collect::DataRow("d2", "U\"2", {"5.20", "2.50"}),
      collect::DataRow("d3", "U3", {"", "2.30"}),
      collect::DataRow("d4", "U4", {"5.01", "n/a"}),
      collect::DataRow("d5", "U5", {"4.99", "2.51"}),
      collect::DataRow("d6", "U6", {"5.00"}),
  };
  const report::SpecLimits limits =
      report::ParseLimits("channel,low,high\nRail 5V,4.90,5.10\nRef,2.40,\n", "l.csv");
  report::ReportOptions options;
  options.limits = &limits;
  options.flagged_link = "flagged units.csv";
  std::vector<std::string> flagged;
  const std::string page = report::BuildReport(kHead, rows, options, &flagged);
  const std::vector<std::string> expected = {
      report::kFlaggedHeader,
      "\"U\"\"2\",\"d2\",\"Rail 5V\",\"5.20\",\"failed high\"",
      "\"U3\",\"d3\",\"Rail 5V\",\"\",\"failed: empty\"",
      "\"U\"\"2\",\"d2\",\"Rail 5V\",\"5.20\",\"outlier\"",  // also far from the rest
      "\"U3\",\"d3\",\"Ref\",\"2.30\",\"failed low\"",
      "\"U4\",\"d4\",\"Ref\",\"n/a\",\"failed: text\"",
      "\"U6\",\"d6\",\"Ref\",\"\",\"failed: no value\"",
      "\"U3\",\"d3\",\"Ref\",\"2.30\",\"outlier\"",
  };
  EXPECT_EQ(flagged, expected);
  EXPECT_NE(page.find("<dd id=\"flagged\"><a href=\"flagged units.csv\">"), std::string::npos);
  EXPECT_EQ(report::BuildReport(kHead, rows, {}).find("id=\"flagged\""), std::string::npos);

  // None capped: 25 outlying units on one channel (20 listed on the page)
  // and a signal, each with its row.
  std::vector<std::string> many = NormalReadings(300, 1, 0.01, 3, 9);
  for (int unit = 100; unit < 125; ++unit) many[unit] = "2.000";
  std::vector<std::string> lines;
  report::BuildReport(kHead, TableOf({"A"}, {many}), {}, &lines);
  std::size_t outliers = 0, signals = 0;
  for (const std::string& line : lines) {
    outliers += line.ends_with(",\"2.000\",\"outlier\"");
    signals += line.find(",\"signal: ") != std::string::npos;
  }
  EXPECT_EQ(outliers, 25u);
  EXPECT_GE(signals, 1u);
  EXPECT_EQ(lines.size(), 1 + outliers + signals);
}

TEST(BuildReportTest, ParetoOfFailuresAtTheTop) {
  // Of 6 units, Ref fails 3 (U3, U4, U6) and Rail 5V 2 (U2, U3): Ref first,
  // half of the units and 3 of the 5 failures; then Rail 5V.
  const std::vector<std::string> rows = {
      collect::HeaderRow({"Rail 5V", "Ref", "Free"}),
      collect::DataRow("d", "U1", {"5.00", "2.50", "1"}),
      collect::DataRow("d", "U2", {"5.20", "2.50", "1"}),
      collect::DataRow("d", "U3", {"", "2.30", "9"}),
      collect::DataRow("d", "U4", {"5.01", "n/a", "1"}),
      collect::DataRow("d", "U5", {"4.99", "2.51", "1"}),
      collect::DataRow("d", "U6", {"5.00", "", "1"}),
  };
  const report::SpecLimits limits = report::ParseLimits(
      "channel,low,high\nRail 5V,4.90,5.10\nRef,2.40,\nFree,0,10\n", "l.csv");
  report::ReportOptions options;
  options.limits = &limits;
  const std::string page = report::BuildReport(kHead, rows, options);
  const std::string pareto = Between(page, "<table class=\"pareto\">", "</table>");
  const std::string expected[] = {
      "<tr><td><a href=\"#channel-1\">1 Ref</a></td><td class=\"n\">3</td>"
      "<td class=\"n\">50.00&#160;%</td><td class=\"n\">60.00&#160;%</td>",
      "<tr><td><a href=\"#channel-0\">0 Rail 5V</a></td><td class=\"n\">2</td>"
      "<td class=\"n\">33.33&#160;%</td><td class=\"n\">100.00&#160;%</td>",
  };
  std::size_t at = 0;
  for (const std::string& row : expected) {
    at = pareto.find(row, at);
    EXPECT_NE(at, std::string::npos) << row << "\n" << pareto;
  }
  EXPECT_EQ(pareto.find("2 Free"), std::string::npos);  // fails nothing
  // At the top: after the yield, before the triage.
  EXPECT_LT(page.find("id=\"yield\""), page.find("id=\"pareto\""));
  EXPECT_LT(page.find("id=\"pareto\""), page.find("id=\"triage\""));
}

TEST(BuildReportTest, ManyChannelsChartOnDemand) {
  // Up to 50 channels every chart is shown; past 50 each channel's charts
  // are behind its name, closed, with the charts and their anchors kept.
  for (const std::size_t channels : {50u, 51u}) {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> columns;
    for (std::size_t channel = 0; channel < channels; ++channel) {
      names.push_back("C" + std::to_string(channel));
      columns.push_back(NormalReadings(30, 1, 0.01, 3, static_cast<unsigned>(channel)));
    }
    const std::string page = report::BuildReport(kHead, TableOf(names, columns));
    const bool on_demand = channels > 50;
    EXPECT_EQ(CountOf(page, "<details class=\"channel\"><summary>Channel "),
              on_demand ? channels : 0u) << channels;
    EXPECT_EQ(CountOf(page, "<details class=\"channel\" open"), 0u);
    EXPECT_EQ(CountOf(page, "<figure class=\"channel\" id=\"channel-"), channels);
    EXPECT_EQ(CountOf(page, "</details>"), on_demand ? channels : 0u);
  }
}

TEST(BuildReportTest, ReachStatedAsDrawn) {
  // 400 units, limits from the first 100: the page says the reach its
  // control limits are drawn at, to the thousandth.
  const std::string page =
      report::BuildReport(kHead, TableOf({"A"}, {NormalReadings(400, 1, 0.01, 3, 4)}));
  const report::ChartLayout layout = report::LayoutFor(400, 100);
  const report::ControlRules rules = report::RulesFor(layout.points, layout.baseline_points);
  char reach[32];
  std::snprintf(reach, sizeof reach, "%.3f", rules.limit_sigmas);
  ASSERT_NE(std::fabs(rules.limit_sigmas * 10 - std::round(rules.limit_sigmas * 10)), 0.0);
  EXPECT_NE(page.find(std::string("A signal is a point beyond ") + reach + "&#160;&#963;"),
            std::string::npos) << reach;
  EXPECT_NE(page.find(std::string("upper control limit ")), std::string::npos);
  EXPECT_NE(page.find(std::string("(") + reach + "\xCF\x83)"), std::string::npos) << reach;
}

std::string Decimals(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The triage row of channel `channel`, from its link to the row's end.
std::string TriageRow(const std::string& page, std::size_t channel) {
  const std::size_t table = page.find("<table class=\"triage\">");
  const std::size_t at = page.find("<a href=\"#channel-" + std::to_string(channel) + "\"", table);
  if (table == std::string::npos || at == std::string::npos) return "";
  return page.substr(at, page.find("</tr>", at) - at);
}

// A run of 4 stations of 2,008 units each, tested in turn, a minute apart,
// with a problem planted on each channel but the first; the triage names
// each where it is and nowhere else.
TEST(BuildReportTest, PlantedProblemsNamedInTriage) {
  constexpr int kUnits = 4 * 2008;
  const std::vector<std::string> names = {"Stable", "Stuck", "Station", "Nests", "Coarse",
                                          "Baseline"};
  std::vector<std::string> rows = {collect::HeaderRow(names)};
  report::ReportOptions options;
  options.group_key = "Station ID";
  Normal normal(17);
  for (int i = 0; i < kUnits; ++i) {
    // ST3 alone tests units 6000 to 6399.
    const std::string station =
        i >= 6000 && i < 6400 ? "ST3" : "ST" + std::to_string(i % 4 + 1);
    options.groups.push_back(station);
    // Two nests in turn on every station.
    const double nest = (i / 4) % 2 == 0 ? -3.5 : 3.5;
    const std::vector<std::string> fields = {
        Decimals(5 + 0.01 * normal(), 4),
        i >= 3000 && i < 3300 ? "10.000" : Decimals(10 + 0.02 * normal(), 3),
        Decimals(3.3 + 0.01 * (normal() + (station == "ST3" ? 1.5 : 0)), 4),
        Decimals(3.3 + 0.01 * (normal() + nest), 4),
        Decimals(2.5 + 0.0004 * normal(), 3),
        i == 40 ? "0.000" : Decimals(5 + 0.015 * (normal() + (i >= 4800 ? 1 : 0)), 3),
    };
    char date[32];
    std::snprintf(date, sizeof date, "2024-03-%02d %02d:%02d:00", 4 + i / 1440, i / 60 % 24,
                  i % 60);
    rows.push_back(collect::DataRow(date, "C" + std::to_string(i), fields));
  }
  const std::string page = report::BuildReport(kHead, rows, options);
  struct Finding {
    std::size_t channel;
    std::string text;
  };
  const Finding findings[] = {
      {1, "stuck at 10.000 for 300 units from unit C3000, 2024-03-06 02:00:00"},
      // 1.5 planted, measured to 0.03.
      {2, "stations differ: ST3 +1."},
      {3, "two populations: check fixtures or nests; try --group-by"},
      {4, "coarse reading: 3 distinct values within &#177;3&#963;, fewer than 5"},
  };
  for (std::size_t channel = 0; channel < names.size(); ++channel) {
    const std::string row = TriageRow(page, channel);
    ASSERT_FALSE(row.empty()) << names[channel];
    const std::string cell = row.substr(std::min(row.rfind("<td"), row.size()));
    bool planted = false;
    for (const Finding& finding : findings) {
      if (finding.channel != channel) continue;
      planted = true;
      EXPECT_NE(cell.find(finding.text), std::string::npos) << names[channel] << ": " << cell;
      if (channel == 2) {
        EXPECT_TRUE(std::regex_search(cell, std::regex("\\+1\\.[45]&#963;"))) << cell;
      }
      // That finding alone.
      EXPECT_EQ(cell.find("<br>"), std::string::npos) << names[channel] << ": " << cell;
    }
    if (!planted) {
      EXPECT_EQ(cell, "<td></td>") << names[channel];
    }
  }
  // The stuck stretch lies on the centre: only the spread chart shows it.
  EXPECT_NE(page.find("1 Stuck</a>: 6 subgroup spreads in a row beyond the lower control "
                      "limit from unit C3000"),
            std::string::npos);
  // ST3's batch shows on the chart, named as its doing.
  EXPECT_TRUE(std::regex_search(
      page, std::regex("2 Station</a>: [^<]* from unit C6[0-3]\\d\\d, [^<]* \\(ST3: "
                       "(9\\d|100)&#160;% of its units\\)</li>")))
      << Part(page, "<h2 id=\"signals\">", "<h2 id=\"outliers\">");
  // The unit without contact is left out of the baseline and charted; the
  // step at unit 4800 is found, and no run before it.
  // (The station shifted on a quarter of the units may lose one too.)
  const std::string left_out = Part(page, "<p id=\"left-out\">", "</p>");
  EXPECT_NE(left_out.find("<a href=\"#channel-5\">5 Baseline</a>: 1 unit"), std::string::npos)
      << Part(page, "<h2 id=\"signals\">", "<h2 id=\"outliers\">");
  const std::regex run("5 Baseline</a>: (\\d+) subgroup means in a row (above|below) the centre "
                       "from unit C(\\d+)");
  std::size_t step_runs = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), run); it != std::sregex_iterator();
       ++it) {
    EXPECT_EQ((*it)[2], "above") << it->str();
    EXPECT_GE(std::stoi((*it)[3]), 4700) << it->str();
    ++step_runs;
  }
  EXPECT_EQ(step_runs, 1u);
}
}  // namespace

