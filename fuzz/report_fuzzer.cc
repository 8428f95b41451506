// The report page over any table: rows from the input, one a line, the
// first the header. The page must be whole UTF-8 with one chart pair per
// channel, and no text of the table may turn into markup. Short inputs
// also check the number rule against a plain reference: the grammar as a
// regular expression, the value from strtod in the C locale.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "collect/collect_error.h"
#include "report/channel_stats.h"
#include "report/limits.h"
#include "report/report.h"

namespace {

void CheckNumberRule(const std::string& text) {
  static const std::regex number("[ \t]*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?[ \t]*");
  double value = 0;
  int decimals = 0;
  const bool parsed = report::ParseDecimal(text, &value, &decimals);
  if (!std::regex_match(text, number)) {
    if (parsed) std::abort();
    return;
  }
  const double reference = std::strtod(text.c_str(), nullptr);
  if (std::isinf(reference)) {
    if (parsed) std::abort();  // too large for a double
  } else if (!parsed || (value != reference && !(value == 0 && std::fabs(reference) < 1e-300))) {
    std::abort();
  }
  if (parsed && (decimals < 0 || decimals > 15)) std::abort();
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (size <= 64 && input.find('\n') == std::string::npos) CheckNumberRule(input);

  std::vector<std::string> rows;
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    rows.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  // The input as a limits file too: refused with a line within it, or
  // limits that hold (low at most high), which the page then checks.
  report::SpecLimits limits;
  bool limits_read = false;
  try {
    limits = report::ParseLimits(input, "fuzz.csv");
    limits_read = true;
  } catch (const collect::CollectError& error) {
    if (error.line_number() == 0 || error.log_path() != "fuzz.csv") std::abort();
  }
  for (const report::ChannelLimits& channel : limits.channels) {
    if (channel.low && channel.high && *channel.low > *channel.high) std::abort();
  }
  report::ReportOptions options;
  if (limits_read) options.limits = &limits;
  const std::string page = report::BuildReport({"fuzz*", {}, "fuzz"}, rows, options);
  const std::size_t channels = report::ReadTableColumns(rows).values.size();
  if (CountOf(page, "<figure ") != channels) std::abort();
  if (CountOf(page, "<svg class=\"run chart\"") != channels) std::abort();
  // The page's own markup is all there is: tags it writes hold no "<" of
  // the table, so the elements that could run or load never appear.
  for (const char* tag : {"<script", "<img", "<iframe", "<object", "<link", "<base"}) {
    if (page.find(tag) != std::string::npos) std::abort();
  }
  for (const unsigned char c : page) {
    if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) std::abort();
  }
  // The page is UTF-8: escaping it keeps its bytes above 0x7F as they are
  // (text that is not UTF-8 would double each of them).
  std::string text = page;
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  std::string escaped;
  report::AppendEscaped(text, &escaped);
  auto high_bytes = [](const std::string& text) {
    std::size_t count = 0;
    for (const unsigned char c : text) count += c >= 0x80;
    return count;
  };
  if (high_bytes(escaped) != high_bytes(text)) std::abort();
  return 0;
}
