// The report page: texts from the logs escaped, bytes that are not UTF-8
// shown as Latin-1, one chart per channel, and charts of many rows kept
// small. The page's structure is checked by a real parser in
// report_page_test.py and a real browser in report_in_browser.py.
#include <gtest/gtest.h>

#include <regex>

#include "collect/result_table.h"
#include "report/limits.h"
#include "report/report.h"

namespace {

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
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
      // Not UTF-8: every byte its Latin-1 character, the valid-looking
      // sequence too, as the window shows such a text.
      {"Spannung \xE9", "Spannung \xC3\xA9"},
      {"\xCE\xA9\xE9", "\xC3\x8E\xC2\xA9\xC3\xA9"},
      {"\xC0\x80", "\xC3\x80\xC2\x80"},              // an overlong NUL
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate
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

TEST(BuildReportTest, ManyRowsDrawOnePixelColumnEach) {
  std::vector<std::string> rows = {collect::HeaderRow({"Rail"})};
  const int kRows = 50000;
  for (int i = 0; i < kRows; ++i) {
    const std::string value = i == 31337 ? "9.000" : i == 40000 ? "" : "3.3" + std::to_string(i % 10);
    rows.push_back(collect::DataRow("d", "U" + std::to_string(i), {value}));
  }
  const std::string page = report::BuildReport(kHead, rows);
  const std::size_t columns = CountOf(page, "<rect class=\"point\"");
  EXPECT_GT(columns, 500u);
  EXPECT_LE(columns, 568u);
  EXPECT_EQ(CountOf(page, "<circle class=\"point\""), 0u);
  // The outlying unit is still drawn, and named in its column's place.
  EXPECT_EQ(CountOf(page, "<circle class=\"outlier\""), 1u);
  // The values show the decimals most of them have, "9.000" as 9.00.
  EXPECT_NE(page.find("<title>U31337: 9.00, score "), std::string::npos);
  // A column's title names the rows it stands for and its extremes.
  EXPECT_TRUE(std::regex_search(page, std::regex("<title>rows 1 to 8\\d: 3\\.30 \\(U0\\) to "
                                                 "3\\.39 \\(U9\\)</title>")));
  // The histogram spans the values that are not outlying; the outlier
  // joins the last bin, on top of its bar in the outliers' colour.
  EXPECT_EQ(CountOf(page, "<rect class=\"bar\""), 10u);
  EXPECT_EQ(CountOf(page, "<rect class=\"bar outlying\""), 1u);
  EXPECT_LT(page.size(), 200000u);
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
  // capable); A is capable (Ppk 23) but one unit has no value; C is capable
  // (Ppk 20) and clean.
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
  EXPECT_EQ(order_in("triage"), "102");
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
}  // namespace
