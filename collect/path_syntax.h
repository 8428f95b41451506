// How a system writes paths, as far as splitting a log pattern and joining
// folder names need to know.
#ifndef LOGCOLLECTOR_COLLECT_PATH_SYNTAX_H_
#define LOGCOLLECTOR_COLLECT_PATH_SYNTAX_H_

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace collect {

struct PathSyntax {
  // Put between a folder and what follows it when the folder does not
  // already end in one of the delimiters.
  char separator;
  // The characters after which a file name begins: the last of them in a
  // pattern ends its folder part.
  std::string_view delimiters;
  // True for a byte that begins a two-byte character of the system's code
  // page; the byte after it is never a delimiter, even where it has the
  // value of one. Null where texts are not double-byte.
  bool (*is_lead_byte)(char) = nullptr;
  // True where file names are UTF-8 and a character is a code point (the
  // name matching counts them so); false where one byte is one character.
  bool utf8_names = false;

  // The position of the last delimiter in `text`, or npos.
  std::size_t LastDelimiter(std::string_view text) const {
    if (is_lead_byte == nullptr) return text.find_last_of(delimiters);
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (is_lead_byte(text[i]) && i + 1 < text.size()) {
        ++i;  // the pair is one character, never a delimiter
      } else if (delimiters.find(text[i]) != std::string_view::npos) {
        last = i;
      }
    }
    return last;
  }

  bool EndsInDelimiter(std::string_view text) const {
    return !text.empty() && LastDelimiter(text) == text.size() - 1;
  }

  // `text` with each "/" written as `separator`, where "/" is only another
  // way to write it (Windows): the form the system's own dialogs accept
  // and show. Unchanged where "/" is the separator. No double-byte code
  // page has "/" as the second byte of a character.
  std::string WithSeparators(std::string_view text) const {
    std::string written(text);
    if (separator != '/') std::replace(written.begin(), written.end(), '/', separator);
    return written;
  }
};

inline constexpr PathSyntax kPosixPaths{'/', "/", nullptr, true};
// Windows: "/" separates folders as well as "\\" does (the system accepts
// both, and users type both), a drive letter's colon ends a folder too
// ("C:Log*.txt"), and in a double-byte code page a "\\" byte may be the
// second half of a character.
inline constexpr PathSyntax kWindowsPaths{'\\', "\\/:", platform::IsLeadByte};

#ifdef _WIN32
inline constexpr PathSyntax kNativePaths = kWindowsPaths;
#else
inline constexpr PathSyntax kNativePaths = kPosixPaths;
#endif

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_PATH_SYNTAX_H_
