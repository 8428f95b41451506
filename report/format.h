// How the report writes numbers and texts into its page: every figure in
// the C locale's form whatever the process locale, every text from the
// logs escaped.
#ifndef LOGCOLLECTOR_REPORT_FORMAT_H_
#define LOGCOLLECTOR_REPORT_FORMAT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "report/limits.h"

namespace report {

// Lines of the page end in CR LF.
inline constexpr char kEol[] = "\r\n";

// `text` as HTML text or attribute value: "&", "<", ">", '"' and "'" as
// character references; a text that is not valid UTF-8 with each byte as
// its Windows-1252 character; control characters (other than tab) as their
// visible pictures (U+2400 on), since a page may not hold them raw.
void AppendEscaped(std::string_view text, std::string* out);
std::string Escaped(std::string_view text);

// `value` with `decimals` digits after the point; "–" for no value (NaN),
// "+∞" and "−∞" for the infinities, never "-0.000".
std::string Fixed(double value, int decimals);

// A median with the values' decimals when it is one of them (or rounds to
// one), else with one digit more: the mean of the middle two.
std::string Median(double value, int decimals);

// A share from 0 to 1 as a percentage with `decimals` digits, cut, never
// rounded up: one failure in 2,000 units is "99.95 %" (or "99.9 %"), never
// "100.0 %". "–" for no value (NaN). The space before "%" is a no-break one.
std::string CutPercent(double share, int decimals);

// A capability index cut to two decimals, never rounded up to a threshold:
// 1.3296 is "1.32", 0.9996 "0.99", -0.123 "-0.13".
std::string CutIndex(double value);

// A test limit of `limits` (its upper one when `upper`) as the limits file
// writes it, escaped; with `decimals` digits when it has no text; "none"
// for no such limit.
std::string LimitShown(const ChannelLimits& limits, bool upper, int decimals);

// A coordinate of the charts: one decimal is finer than a pixel.
std::string Coordinate(double value);

std::string Count(std::size_t count);

// "2024-03-07 09:05:17".
std::string DateTime(const platform::LocalTime& time);

// Half of `high` - `low`: finite for any two finite doubles, where the
// difference itself may overflow (from -1e308 to 1e308). Inline: charts
// place every unit by it.
inline double HalfWidth(double low, double high) { return high * 0.5 - low * 0.5; }

// `value` held within the finite doubles.
double Finite(double value);

// The channel as a caption: "3 Rail 5V", or "3" for a channel never named
// (the name escaped).
std::string ChannelLabel(std::size_t channel, const std::string& name);

// The id of a channel's charts on the page: "channel-3".
std::string ChannelAnchor(std::size_t channel);

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_FORMAT_H_
