/*
 * Turns numbers, texts, names and times into the strings the report's page is built from. Texts
 * from outside pass through AppendEscaped, which replaces the markup characters. Floating-point
 * figures end in Fixed; the median, percentage and index forms only choose the digits or cut the
 * value before it. The results are finished HTML pieces, so escaping one again would spoil its
 * references. No state is shared, and the calls need no order.
 */
#include "report/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "collect/utf8.h"

namespace report {
namespace {

// Writes at most three UTF-8 bytes, so the code must not exceed 0xFFFF. For example 0x2400 becomes
// E2 90 80.
void AppendCodePoint(unsigned code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

void AppendEscaped(std::string_view text, std::string* out) {
  // Decided once for the whole text: a single malformed byte makes every byte from 0x80 up count
  // as a character of its own, even where some of them form a valid sequence.
  const bool utf8 = collect::IsValidUtf8(text);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&#39;"; break;
      default:
        // A line feed (0x0A) becomes 0x240A. DEL lies outside that run of pictures and needs its
        // own code.
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
          AppendCodePoint(byte == 0x7F ? 0x2421 : 0x2400 + byte, out);
        } else if (byte >= 0x80 && !utf8) {
          // Its Windows-1252 character, as the workbook and the windows show it.
          AppendCodePoint(collect::LegacyCharacter(byte), out);
        } else {
          *out += c;
        }
    }
  }
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(text, &out);
  return out;
}

std::string Fixed(double value, int decimals) {
  if (std::isnan(value)) return "\xE2\x80\x93";
  if (std::isinf(value)) return value > 0 ? "+\xE2\x88\x9E" : "\xE2\x88\x92\xE2\x88\x9E";
  char text[512];
  // The largest double has 309 digits before the point, so about 200 decimals still fit. Beyond
  // that to_chars reports an error and the shortest form is written instead.
  std::to_chars_result written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (written.ec != std::errc()) written = std::to_chars(text, text + sizeof text, value);
  std::string result(text, written.ptr);
  // Only zeros, sign and point are left when a small negative value rounds away: -0.004 with two
  // decimals gives "-0.00", shown as "0.00".
  if (result == "-0" || result.find_first_not_of("-0.") == std::string::npos) {
    if (result.front() == '-') result.erase(0, 1);  // no "-0.000"
  }
  return result;
}

std::string Median(double value, int decimals) {
  const double scaled = value * std::pow(10.0, decimals);
  // With one decimal, the mean of 2.5 and 2.6 scales to 25.5, which is not whole, so it is written
  // as "2.55". The tolerance absorbs the error of binary fractions and grows with the value.
  const bool exact = std::fabs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, std::fabs(scaled));
  return Fixed(value, exact ? decimals : decimals + 1);
}

namespace {

// `value` cut down to `decimals` digits. The nudge keeps a value that is a
// hair below itself as a double (0.9996 is 0.99959999...) at its own digits.
double CutDown(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double scaled = value * scale;
  // floor goes towards minus infinity, so a negative value moves away from zero.
  const double cut = std::floor(scaled + 1e-9 * std::max(1.0, std::fabs(scaled)));
  return cut / scale;
}

}  // namespace

std::string CutPercent(double share, int decimals) {
  if (!std::isfinite(share)) return Fixed(share, decimals);
  return Fixed(CutDown(share * 100, decimals), decimals) + "&#160;%";
}

std::string CutIndex(double value) {
  if (!std::isfinite(value)) return Fixed(value, 2);
  return Fixed(CutDown(value, 2), 2);
}

std::string LimitShown(const ChannelLimits& limits, bool upper, int decimals) {
  const std::optional<double>& value = upper ? limits.high : limits.low;
  const std::string& text = upper ? limits.high_text : limits.low_text;
  if (!value) return "none";
  return text.empty() ? Fixed(*value, decimals) : Escaped(text);
}

std::string Coordinate(double value) { return Fixed(value, 1); }

std::string Count(std::size_t count) { return std::to_string(count); }

std::string DateTime(const platform::LocalTime& time) {
  char text[80];
  // Six ints of at most 11 characters, five separators and the final zero take 72 bytes, so the
  // buffer holds them all.
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return text;
}

double Finite(double value) {
  constexpr double kMax = std::numeric_limits<double>::max();
  return std::clamp(value, -kMax, kMax);
}

std::string ChannelLabel(std::size_t channel, const std::string& name) {
  std::string label = Count(channel);
  if (!name.empty()) {
    // Appended in two steps: `" " + Escaped(name)` inlines into a copy that
    // GCC 12 takes for an overlapping one (-Wrestrict, a known false alarm),
    // and a warning that is always there hides a new one.
    label += ' ';
    label += Escaped(name);
  }
  return label;
}

std::string ChannelAnchor(std::size_t channel) { return "channel-" + Count(channel); }

}  // namespace report
