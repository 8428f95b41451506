/*
 * Prepares message text for display: one function may close it with a full stop, the other turns
 * control characters into printable hex escapes.
 */
#include "collect/collect_error.h"

namespace collect {

std::string MessageAsShown(std::string_view message) {
  std::string shown(message);
  // Without the cast, a last byte of 0x80 or more would compare as negative where char is signed,
  // and text ending in "é" would get no full stop.
  if (!shown.empty() && static_cast<unsigned char>(shown.back()) > '.') {
    shown += '.';
  }
  return shown;
}

std::string VisibleText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  const auto append_escaped = [&shown](unsigned char byte) {
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 15];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      append_escaped(byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A C1 control, which a terminal reading UTF-8 obeys as it does ESC.
      append_escaped(byte);
      // The increment consumes the second byte here, or the next pass would append it again, raw.
      append_escaped(static_cast<unsigned char>(text[++i]));
    } else {
      shown += text[i];
    }
  }
  return shown;
}

}  // namespace collect
