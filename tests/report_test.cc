// The report page: texts from the logs escaped, bytes that are not UTF-8
// shown as Latin-1, one chart per channel, and charts of many rows kept
// small. The page's structure is checked by a real parser in
// report_page_test.py and a real browser in report_in_browser.py.
#include <gtest/gtest.h>

#include <regex>

#include "report/report.h"
#include "collect/result_table.h"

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
                      "<td class=\"n\">0</td>"),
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

}  // namespace
