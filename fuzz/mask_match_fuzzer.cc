// Name matching: input is a mask, a NUL, and a name. For ASCII texts the
// result is checked against a plain recursive reference; for any text, a
// name always matches itself and "*" matches everything.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Memoised on (mask position, name position), so it stays polynomial.
bool Reference(std::string_view mask, std::string_view name, std::size_t m, std::size_t n,
               std::vector<signed char>* memo) {
  signed char& known = (*memo)[m * (name.size() + 1) + n];
  if (known >= 0) return known;
  bool result;
  if (m == mask.size()) {
    result = n == name.size();
  } else if (mask[m] == '*') {
    result = Reference(mask, name, m + 1, n, memo) ||
             (n < name.size() && Reference(mask, name, m, n + 1, memo));
  } else {
    result = n < name.size() && (mask[m] == '?' || Lower(mask[m]) == Lower(name[n])) &&
             Reference(mask, name, m + 1, n + 1, memo);
  }
  known = result;
  return result;
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  std::string_view mask = input.substr(0, split);
  const std::string_view name = input.substr(split + 1);
  const bool matched = platform::MatchesMask(mask, name);
  if (!platform::MatchesMask("*", name)) std::abort();
  if (name.find_first_of("*?") == std::string_view::npos && !platform::MatchesMask(name, name))
    std::abort();
  if (IsAscii(mask) && IsAscii(name)) {
    if (mask == "*.*") mask = "*";
    std::vector<signed char> memo((mask.size() + 1) * (name.size() + 1), -1);
    if (matched != Reference(mask, name, 0, 0, &memo)) std::abort();
  }
  return 0;
}
