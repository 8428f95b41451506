// Name matching of the folder search: case ignored, "*" and "?" wildcards.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

// Glob match of `name` against `mask`, characters compared after `fold`.
// The greedy scan remembers the last "*" and, on a mismatch, lets it
// swallow one more character; this never takes more than |mask| x |name|
// steps.
template <typename Char, typename Fold>
bool GlobMatch(const Char* mask, std::size_t mask_len, const Char* name,
               std::size_t name_len, Fold fold) {
  std::size_t m = 0;
  std::size_t n = 0;
  std::size_t star = std::string::npos;  // position in mask after the last '*'
  std::size_t star_name = 0;             // name position that '*' resumes at
  while (n < name_len) {
    if (m < mask_len && mask[m] == Char('*')) {
      star = ++m;
      star_name = n;
    } else if (m < mask_len && (mask[m] == Char('?') || fold(mask[m]) == fold(name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string::npos) {
      m = star;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (m < mask_len && mask[m] == Char('*')) ++m;
  return m == mask_len;
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Code points of `text`, case-folded. A byte that starts no valid UTF-8
// sequence becomes a value above the Unicode range, so that it matches only
// the same byte.
void FoldedCodePoints(std::string_view text, std::vector<UChar32>* out) {
  out->clear();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      i = start + 1;
      out->push_back(0x110000 + bytes[start]);
    } else {
      out->push_back(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    }
  }
}

}  // namespace

bool MatchesMask(std::string_view mask, std::string_view name) {
  if (mask == "*.*") mask = "*";
  if (IsAscii(mask) && IsAscii(name)) {
    return GlobMatch(mask.data(), mask.size(), name.data(), name.size(),
                     AsciiLower);
  }
  std::vector<UChar32> folded_mask;
  std::vector<UChar32> folded_name;
  FoldedCodePoints(mask, &folded_mask);
  FoldedCodePoints(name, &folded_name);
  return GlobMatch(folded_mask.data(), folded_mask.size(), folded_name.data(),
                   folded_name.size(), [](UChar32 c) { return c; });
}

}  // namespace platform
