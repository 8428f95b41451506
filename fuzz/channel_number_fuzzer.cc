// The channel number conversion against a deliberately plain reference of
// its rules: decimal with an optional sign, or hexadecimal after "$", "x",
// "X", "0x" or "0X" as a 32-bit pattern.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "collect/log_lines.h"

namespace {

std::optional<std::int32_t> Reference(const std::string& text) {
  static const std::regex decimal("[+-]?[0-9]+");
  static const std::regex hexadecimal("(\\$|x|X|0x|0X)([0-9A-Fa-f]+)");
  std::smatch match;
  if (std::regex_match(text, decimal)) {
    // Leading zeros could hide the size from strtoll's range check: drop
    // them first.
    const bool negative = text[0] == '-';
    std::string digits = text.substr(text[0] == '+' || text[0] == '-' ? 1 : 0);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() > 10) return std::nullopt;
    const long long value = std::stoll(digits) * (negative ? -1 : 1);
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
  if (std::regex_match(text, match, hexadecimal)) {
    std::string digits = match[2];
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() > 8) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::stoull(digits, nullptr, 16)));
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64) return 0;  // the reference's regex is slow on long texts
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (collect::ParseChannelNumber(text) != Reference(text)) std::abort();
  return 0;
}
